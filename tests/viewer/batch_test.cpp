// SPDX-License-Identifier: MIT
// Batch conversion on fixture trees: one output per input under -O, folders
// walked with -r and their layout kept, failures counted and named, nothing
// replaced without --force and never an input, no half file after a kill,
// and the same tree whatever the number of jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "viewer_run.h"

namespace {

namespace fs = std::filesystem;
using viewer::letter;
using viewer::view;

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file below `root`, hidden ones too, by its path under `root`.
std::map<std::string, std::string> tree(const fs::path &root)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return files;
}

// A tree of letters in folders, with one file that is no letter and a
// symbolic link that is no file of the tree.
class Batch : public testing::Test {
protected:
    void SetUp() override
    {
        in = dir.path() + "/in";
        out = dir.path() + "/out";
        fs::create_directories(in + "/sub/deep");
        dir.write("in/a.ltr", letter("Letter A\n"));
        dir.write("in/sub/b.ltr", letter("Letter B\r\nsecond line\r\n"));
        dir.write("in/sub/deep/c.LTR", letter("Letter C\n"));
        dir.write("in/sub/notes", "no letter, no header");
        fs::create_symlink("a.ltr", in + "/link.ltr");
    }

    // The text the viewer shows for `file` by itself.
    std::string shown(const std::string &file) { return view({file}).out; }

    viewer::FixtureDir dir;
    std::string in, out;
};

TEST_F(Batch, RecursiveKeepsTheLayoutAndCountsTheFailure)
{
    viewer::Result r = view({"-r", "-O", out, in});
    EXPECT_EQ(r.status, 1);
    const std::map<std::string, std::string> expected = {
        {"in/a.txt", shown(in + "/a.ltr")},
        {"in/sub/b.txt", shown(in + "/sub/b.ltr")},
        {"in/sub/deep/c.txt", shown(in + "/sub/deep/c.LTR")},
    };
    EXPECT_EQ(tree(out), expected);
    EXPECT_EQ(r.err, "zavar-view: " + in + "/sub/notes: not a letter (incomplete header)\n"
                     "3 converted, 1 failed\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Batch, FilesGivenOneByOneGoStraightIntoTheDirectory)
{
    viewer::Result r = view({"-O", out, in + "/a.ltr", in + "/sub/b.ltr", in + "/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"a.txt", "Letter A\n"},
                                                              {"b.txt", "Letter B\nsecond line\n"}}));
    EXPECT_EQ(r.err, "zavar-view: " + in + "/sub: Is a directory\n2 converted, 1 failed\n");
}

TEST_F(Batch, EachFormatHasItsExtension)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "a.txt"}, {{"-t", "html"}, "a.html"}, {{"--format=json"}, "a.json"}, {{"--trace"}, "a.trace"}};
    for (const auto &[options, name] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-q", "-O", out, in + "/a.ltr"});
        ASSERT_EQ(view(args).status, 0);
        std::vector<std::string> single = options;
        single.push_back(in + "/a.ltr");
        EXPECT_EQ(readFile(out + "/" + name), view(single).out);
    }
}

TEST_F(Batch, ExistingOutputsAreKeptUnlessForced)
{
    ASSERT_EQ(view({"-q", "-O", out, in + "/a.ltr", in + "/sub/b.ltr"}).status, 0);
    dir.write("out/a.txt", "mine");
    viewer::Result again = view({"-O", out, in + "/a.ltr", in + "/sub/b.ltr"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zavar-view: " + out + "/a.txt: File exists\nzavar-view: " + out +
                             "/b.txt: File exists\n0 converted, 2 failed\n");
    EXPECT_EQ(readFile(out + "/a.txt"), "mine");
    viewer::Result forced = view({"--force", "-O", out, in + "/a.ltr"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "1 converted, 0 failed\n");
    EXPECT_EQ(readFile(out + "/a.txt"), "Letter A\n");
}

// A second run with -n after an interrupted one: what stands is left as
// it is and counted as skipped, the rest converted, status 0 unless
// something failed; an input is still never replaced.
TEST_F(Batch, NoClobberSkipsWhatStandsAndConvertsTheRest)
{
    ASSERT_EQ(view({"-q", "-r", "-O", out, in}).status, 1);
    dir.write("out/in/a.txt", "mine");
    std::filesystem::remove(out + "/in/sub/b.txt");
    viewer::Result resumed = view({"-q", "-n", "-r", "-O", out, in});
    EXPECT_EQ(resumed.status, 1);
    EXPECT_EQ(resumed.err, "zavar-view: " + in + "/sub/notes: not a letter (incomplete header)\n"
                           "1 converted, 2 skipped, 1 failed\n");
    EXPECT_EQ(readFile(out + "/in/a.txt"), "mine");
    EXPECT_EQ(readFile(out + "/in/sub/b.txt"), shown(in + "/sub/b.ltr"));
    const std::pair<std::vector<std::string>, std::string> kept[] = {
        {{"--no-clobber", "-O", out + "/in", in + "/a.ltr", in + "/sub/deep/c.LTR"}, "1 converted, 1 skipped"},
        {{"-n", "-j", "3", "-O", out + "/in", in + "/a.ltr", in + "/sub/deep/c.LTR"}, "0 converted, 2 skipped"},
    };
    for (const auto &[args, counts] : kept) {
        viewer::Result again = view(args);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, counts + ", 0 failed\n");
    }
    EXPECT_EQ(readFile(out + "/in/c.txt"), shown(in + "/sub/deep/c.LTR"));
    dir.write("in/memo.txt", letter("memo\n"));
    viewer::Result self = view({"-n", "-O", in, in + "/memo.txt"});
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "zavar-view: " + in + "/memo.txt: input file is output file\n0 converted, 0 skipped, 1 failed\n");
}

// Neither --force nor a folder inside the one walked lets an output take
// the place of an input.
TEST_F(Batch, NoOutputReplacesAnInput)
{
    dir.write("in/memo.txt", letter("memo\n"));
    viewer::Result self = view({"--force", "-O", in, in + "/memo.txt"});
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "zavar-view: " + in + "/memo.txt: input file is output file\n0 converted, 1 failed\n");
    EXPECT_EQ(readFile(in + "/memo.txt"), letter("memo\n"));

    dir.write("in/a.txt", letter("another input\n"));
    viewer::Result other = view({"--force", "-O", in, in + "/a.ltr", in + "/a.txt"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(readFile(in + "/a.txt"), letter("another input\n"));
    EXPECT_NE(other.err.find("zavar-view: " + in + "/a.txt: is an input file: not replaced\n"), std::string::npos)
        << other.err;
}

TEST_F(Batch, AnOutputDirectoryInsideTheTreeIsNotWalked)
{
    std::string inside = in + "/converted";
    viewer::Result first = view({"-r", "-O", inside, in});
    viewer::Result second = view({"--force", "-r", "-O", inside, in});
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(second.err.substr(second.err.find('\n') + 1), "3 converted, 1 failed\n");
    EXPECT_EQ(tree(inside).size(), 3u);
}

// Converted into itself, a folder's earlier outputs are no inputs later.
TEST_F(Batch, AFolderConvertedIntoItselfIsNotWalkedAgain)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        viewer::Result r = view({"--force", "-r", "-O", in, in});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(viewer::lines(r.err).back(), "3 converted, 1 failed");
    }
    EXPECT_EQ(tree(in + "/in").size(), 3u);
    EXPECT_FALSE(fs::exists(in + "/in/in"));
}

TEST_F(Batch, TwoInputsWithOneOutputName)
{
    viewer::Result r = view({"-O", out, in + "/sub/deep/c.LTR", in + "/a.ltr", dir.write("c.ltr", letter("x\n"))});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: " + dir.path() + "/c.ltr: its output " + out + "/c.txt is also the output of " +
                         in + "/sub/deep/c.LTR\n2 converted, 1 failed\n");
    EXPECT_EQ(readFile(out + "/c.txt"), "Letter C\n");
}

// Names met in a folder's walk reach the messages and the progress line
// quoted: none can move the cursor, recolour the terminal or start a line.
TEST_F(Batch, NamesFromTheWalkAreQuotedInMessagesAndProgress)
{
    const std::string hostile = "x\033]0;owned\a\nzavar-view: forged";
    fs::create_directories(in + "/" + hostile);
    dir.write("in/" + hostile + "/a.ltr", letter("hostile\n"));
    dir.write("in/" + hostile + "/b.ltr", "no letter");
    dir.write("in/" + hostile + "/a.txt", letter("same output as a.ltr\n"));
    const std::string quoted = "'" + in + "/x'$'\\033'']0;owned'$'\\a\\n''zavar-view: forged";
    const std::string output = "'" + out + "/x'$'\\033'']0;owned'$'\\a\\n''zavar-view: forged/a.txt'";
    const std::string command = "LC_ALL=C \"$0\" -q --force -r -O \"$1\" \"$2\"";
    viewer::Result r = viewer::run({"sh", "-c", command, viewer::viewerPath(), out, in + "/" + hostile});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: " + quoted + "/a.txt': its output " + output + " is also the output of " + quoted +
                         "/a.ltr'\nzavar-view: " + quoted + "/b.ltr': not a letter (incomplete header)\n"
                         "1 converted, 2 failed\n");
    // On a terminal: the progress line's own "\r\033[K" are the only escapes.
    const std::string onTerminal = "LC_ALL=C " + std::string(viewer::viewerPath()) + " -j 1 --force -r -O " + out + " '" +
                                   in + "'";
    viewer::Result shown = viewer::run({"script", "-qec", onTerminal, "/dev/null"});
    EXPECT_NE(shown.out.find(" KiB, " + quoted + "/b.ltr'"), std::string::npos) << shown.out;
    size_t escapes = 0, erasures = 0;
    for (size_t at = 0; (at = shown.out.find('\033', at)) != std::string::npos; ++at)
        escapes += 1, erasures += shown.out.compare(at, 3, "\033[K") == 0;
    EXPECT_EQ(escapes, erasures) << shown.out;
}

TEST_F(Batch, StandardInputNeedsAnOutputName)
{
    viewer::Result r = view({"-O", out, "-"}, viewer::feeding(letter("x\n")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: -: standard input has no name to give its output; use --output\n"
                     "0 converted, 1 failed\n");
}

// Every letter fails, each file given and each in the folders walked.
TEST_F(Batch, AnOutputDirectoryThatIsAFileFailsEveryInput)
{
    std::string file = dir.write("file", "");
    viewer::Result r = view({"-r", "-O", file, in + "/a.ltr", in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: " + file + ": Not a directory\n0 converted, 5 failed\n");
}

// On a terminal (script(1) gives the viewer one) a progress line counts the
// files and bytes done, unless -q; the summary line comes either way.  One
// job, so that the last file done is the last given.
TEST_F(Batch, ProgressOnlyOnATerminalWithoutQuiet)
{
    const std::string command = std::string(viewer::viewerPath()) + " -j 1 --force -O " + out + " " + in +
                                "/a.ltr " + in + "/sub/b.ltr";
    viewer::Result shown = viewer::run({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\r\033[K2/2 files, 0 KiB, " + in + "/sub/b.ltr"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("2 converted, 0 failed"), std::string::npos) << shown.out;
    viewer::Result quiet = viewer::run({"script", "-qec", command + " -q", "/dev/null"});
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find(" files, "), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("2 converted, 0 failed"), std::string::npos) << quiet.out;
}

// Many letters of many sizes, some over several reader blocks.
TEST_F(Batch, OneJobAndEightJobsGiveTheSameTree)
{
    for (int i = 0; i < 60; ++i) {
        std::string body;
        for (int line = 0; line < i * i; ++line)
            body += "line " + std::to_string(line) + " of letter " + std::to_string(i) + "\r\n";
        fs::create_directories(in + "/many" + std::to_string(i % 4));
        dir.write("in/many" + std::to_string(i % 4) + "/" + std::to_string(i) + ".ltr", letter(body));
    }
    viewer::Result one = view({"-j", "1", "-r", "-O", dir.path() + "/one", in});
    viewer::Result eight = view({"-j8", "-r", "-O", dir.path() + "/eight", in});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    std::map<std::string, std::string> oneTree = tree(dir.path() + "/one");
    EXPECT_EQ(oneTree.size(), 63u);
    EXPECT_EQ(oneTree, tree(dir.path() + "/eight"));
    EXPECT_EQ(oneTree["in/many3/59.txt"], shown(in + "/many3/59.ltr"));
    // The failures are the same files, in whatever order they finished.
    std::vector<std::string> oneErr = viewer::lines(one.err), eightErr = viewer::lines(eight.err);
    std::sort(oneErr.begin(), oneErr.end());
    std::sort(eightErr.begin(), eightErr.end());
    EXPECT_EQ(oneErr, eightErr);
    EXPECT_EQ(one.err.substr(one.err.rfind('\n', one.err.size() - 2) + 1), "63 converted, 1 failed\n");
}

TEST_F(Batch, OutputFileReplacedOnlyByACompleteOutput)
{
    std::string target = dir.write("target.txt", "old");
    viewer::Result bad = view({"-o", target, in + "/sub/notes"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(readFile(target), "old");
    viewer::Result good = view({"--output", target, in + "/a.ltr"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(readFile(target), "Letter A\n");
    EXPECT_EQ(view({"-o", "-", in + "/a.ltr"}).out, "Letter A\n");
    EXPECT_EQ(tree(dir.path()).count("target.txt"), 1u);
}

// The files the process `pid` has open in `folder`: what each descriptor
// leads to, and the file's size.
std::vector<std::pair<std::string, off_t>> openFilesIn(pid_t pid, const std::string &folder)
{
    std::vector<std::pair<std::string, off_t>> files;
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(fd.path(), error).string();
        struct stat status;
        if (!error && target.rfind(folder + "/", 0) == 0 && ::stat(fd.path().c_str(), &status) == 0)
            files.emplace_back(target, status.st_size);
    }
    return files;
}

// The descriptors above 2 that the process `pid` has open without
// close-on-exec, by what they lead to.
std::vector<std::string> inheritable(pid_t pid)
{
    std::vector<std::string> found;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator(proc + "/fdinfo", error)) {
        if (std::stoi(fd.path().filename().string()) <= 2)
            continue;
        std::ifstream info(fd.path());
        std::string key;
        unsigned long flags = 0;
        while (info >> key && key != "flags:")
            info.ignore(1 << 12, '\n');
        info >> std::oct >> flags;
        if ((flags & O_CLOEXEC) == 0)
            found.push_back(fs::read_symlink(proc + "/fd/" + fd.path().filename().string(), error).string());
    }
    return found;
}

// The settings that preload the file faults, with `setting` among them.
std::vector<std::string> faults(const std::string &setting)
{
    // The preloaded library stands before a sanitizer's runtime.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    return {"LD_PRELOAD=" ZAVAR_FILE_FAULTS_LIB, "ASAN_OPTIONS=" + options, setting};
}

viewer::RunOptions withFaults(const std::string &setting)
{
    viewer::RunOptions options;
    options.environment = faults(setting);
    return options;
}

// Killed while it writes a large output, the viewer leaves nothing in the
// output directory: no half file, no temporary one.  A SIGKILL is covered
// by the unnamed file; where there are none, the signals that ask a program
// to end remove the hidden temporary file before they end it.  Meanwhile
// every descriptor it opened is close-on-exec.
TEST_F(Batch, AKillLeavesNoPartialOutput)
{
    // A viewer that dies early must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    std::string fifo = in + "/large.ltr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(out);
    const std::vector<std::string> outputs[] = {
        {"-O", out, fifo}, {"-o", out + "/large.txt", fifo}, {"--output=" + out + "/large.txt", "-"}};
    const std::pair<int, bool> kills[] = {{SIGKILL, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}};
    for (const auto &[signal, named] : kills)
        for (const std::vector<std::string> &args : outputs) {
            SCOPED_TRACE(args[0] + (named ? " without unnamed files, signal " : ", signal ") +
                         std::to_string(signal));
            pid_t pid = ::fork();
            if (pid == 0) {
                int null = ::open("/dev/null", O_RDWR);
                ::dup2(args.back() == "-" ? ::open(fifo.c_str(), O_RDONLY) : null, 0);
                ::dup2(null, 1);
                // Whatever the viewer has open above 2 is then its own.
                ::close_range(3, ~0u, 0);
                for (int ending : {SIGTERM, SIGINT, SIGHUP})
                    std::signal(ending, SIG_DFL);
                if (named)
                    for (const std::string &setting : faults("ZAVAR_NO_TMPFILE=1"))
                        ::setenv(setting.substr(0, setting.find('=')).c_str(),
                                 setting.substr(setting.find('=') + 1).c_str(), 1);
                std::vector<char *> argv{const_cast<char *>(viewer::viewerPath())};
                for (const std::string &arg : args)
                    argv.push_back(const_cast<char *>(arg.c_str()));
                argv.push_back(nullptr);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            // The letter comes through the FIFO as the viewer asks for it, so
            // it is sure to be in the middle when it is killed.
            int writer = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
            std::string lines;
            while (lines.size() < (1 << 20))
                lines += "a line of the large letter that is being converted\r\n";
            std::string chunk = letter(lines);
            std::vector<std::pair<std::string, off_t>> files;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while ((files.empty() || files.front().second == 0) && std::chrono::steady_clock::now() < deadline) {
                ASSERT_EQ(::write(writer, chunk.data(), chunk.size()), ssize_t(chunk.size()));
                files = openFilesIn(pid, out);
                chunk = lines;
            }
            ASSERT_FALSE(files.empty()) << "the output was never written";
            EXPECT_GT(files.front().second, 0);
            // An unnamed file shows as deleted; a temporary one by its name.
            EXPECT_EQ(files.front().first.ends_with(" (deleted)"), !named) << files.front().first;
            EXPECT_EQ(tree(out).size(), named ? 1u : 0u);
            EXPECT_EQ(inheritable(pid), std::vector<std::string>{});
            ::kill(pid, signal);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ::close(writer);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_TRUE(tree(out).empty());
        }
}

// A close that fails, as a network file system reports a write that failed
// late, leaves no output under its name, names it, and fails the run.
TEST_F(Batch, AFailedCloseLeavesNoOutput)
{
    fs::create_directories(out);
    std::string kept = dir.write("out/kept.txt", "old");
    viewer::RunOptions failing = withFaults("ZAVAR_FAIL_CLOSE=" + fs::canonical(out).string());
    viewer::Result one = view({"-o", kept, in + "/a.ltr"}, failing);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "zavar-view: " + kept + ": Input/output error\n");
    viewer::Result batch = view({"-j", "1", "-O", out, in + "/a.ltr", in + "/sub/b.ltr"}, failing);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "zavar-view: " + out + "/a.txt: Input/output error\nzavar-view: " + out +
                             "/b.txt: Input/output error\n0 converted, 2 failed\n");
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"kept.txt", "old"}}));
    // The same without unnamed files, through a temporary name.
    failing.environment.push_back("ZAVAR_NO_TMPFILE=1");
    EXPECT_EQ(view({"-o", kept, in + "/a.ltr"}, failing).err, one.err);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"kept.txt", "old"}}));
}

// Under a low limit on open files every letter still converts at any -j;
// a limit too low for one job is said as such.
TEST_F(Batch, JobsStayWithinTheLimitOfOpenFiles)
{
    for (int i = 0; i < 40; ++i)
        dir.write("in/sub/deep/" + std::to_string(i) + ".ltr", letter("letter " + std::to_string(i) + "\n"));
    const std::string limited = "ulimit -n \"$1\" && exec \"$0\" -q -j 32 -r -O \"$2\" \"$3\"";
    viewer::Result r = viewer::run({"bash", "-c", limited, viewer::viewerPath(), "32", out, in + "/sub/deep"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "41 converted, 0 failed\n");
    EXPECT_EQ(tree(out).size(), 41u);
    viewer::Result tiny = viewer::run({"bash", "-c", limited, viewer::viewerPath(), "5", out + "2", in + "/sub/deep"});
    EXPECT_EQ(tiny.status, 1);
    EXPECT_EQ(tiny.err, "zavar-view: the limit of 5 open files leaves no room for one job\n0 converted, 41 failed\n");
}

// A link that another user planted in a shared sticky folder is refused as
// the kernel refuses it to the shell's >, and what it leads to is left alone.
TEST_F(Batch, APlantedLinkIsFollowedOnlyAsTheKernelAllows)
{
    int protectedLinks = 0;
    std::ifstream("/proc/sys/fs/protected_symlinks") >> protectedLinks;
    if (::geteuid() != 0 || protectedLinks != 1)
        GTEST_SKIP() << "needs root and fs.protected_symlinks = 1";
    const std::string shared = dir.path() + "/shared", link = shared + "/out.txt";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::string victim = dir.write("victim", "precious");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    viewer::Result r = view({"-o", link, in + "/a.ltr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: " + link + ": Permission denied\n");
    EXPECT_EQ(readFile(victim), "precious");
}

// As root a replaced file keeps its owner and group too.
TEST_F(Batch, AReplacedFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives files to others";
    std::string target = dir.write("target.txt", "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(view({"-o", target, in + "/a.ltr"}).status, 0);
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(readFile(target), "Letter A\n");
}

// A copy of the viewer alone in a folder finds the library where the
// dynamic loader looks, and says where it looked when it is nowhere.
TEST(Library, FoundBySonameWhenNotBesideTheViewer)
{
    viewer::FixtureDir dir;
    std::string copy = dir.path() + "/zavar-view";
    fs::copy_file(viewer::viewerPath(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    std::string libraryDir = fs::path(ZAVAR_FILTER_PATH).parent_path().string();
    viewer::RunOptions options;
    options.environment = {"LD_LIBRARY_PATH=" + libraryDir};
    viewer::Result found = viewer::run({copy, "--info"}, options);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(viewer::lines(found.out).at(0), "library: " + libraryDir + "/" ZAVAR_FILTER_SONAME);

    if (viewer::run({"sh", "-c", "/sbin/ldconfig -p | grep -q " ZAVAR_FILTER_SONAME}).status == 0)
        GTEST_SKIP() << "a library is installed where the loader looks";
    options.environment = {"LD_LIBRARY_PATH"};
    viewer::Result missing = viewer::run({copy, "--info"}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("zavar-view: cannot load filter " ZAVAR_FILTER_SONAME ": not beside the executable (" + dir.path() + "/", 0),
              0u)
        << missing.err;
    EXPECT_NE(missing.err.find(") nor on the loader's search path (" ZAVAR_FILTER_SONAME ": "), std::string::npos)
        << missing.err;
}

}  // namespace
