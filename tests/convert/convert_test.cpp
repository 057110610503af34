// SPDX-License-Identifier: MIT
// The conversion library as its hosts use it: every refusal of a plan is a
// value with its path, existing outputs are refused, kept or replaced as
// asked, and the number of jobs follows the processors this process may
// use and the limit of open files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert.h"

namespace {

namespace fs = std::filesystem;
using zavar::convert::Outcome;

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string letter(const std::string &body) { return "X;5,Y\r\n" + body; }

class Convert : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(zavar::convert::loadFilter(ZAVAR_FILTER_PATH, filter, error)) << error;
    }
    static void TearDownTestSuite() { zavar::convert::unloadFilter(filter); }

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zavar-convert-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        writeFile(root / "in/a.ltr", letter("Letter A\n"));
        writeFile(root / "in/sub/a.ltr", letter("Another A\n"));
        writeFile(root / "in/notes", "no header");
        settings.codePage.name.clear();
        std::string error;
        ASSERT_TRUE(zavar::render::loadCodePage("cp437", settings.codePage, error)) << error;
    }
    void TearDown() override { fs::remove_all(root); }

    zavar::convert::Request request(std::vector<std::string> files, zavar::convert::OutputMode existing)
    {
        zavar::convert::Request r;
        r.files = std::move(files);
        r.outputDir = (root / "out").string();
        r.existing = existing;
        return r;
    }

    static zavar::convert::Filter filter;
    fs::path root;
    zavar::render::Settings settings;
};

zavar::convert::Filter Convert::filter;

// Each refusal of a plan, as a code with the path it concerns, in the
// words every host shows.
TEST_F(Convert, PlanRefusalsAreValuesWithTheirPaths)
{
    const std::string in = (root / "in").string(), out = (root / "out").string();
    writeFile(root / "out/taken.txt", "there");
    writeFile(root / "in/taken.ltr", letter("taken\n"));
    zavar::convert::Plan plan = zavar::convert::planBatch(request(
        {"-", in + "/missing.ltr", in + "/a.ltr", in + "/sub/a.ltr", in + "/taken.ltr"},
        zavar::convert::OutputMode::fresh));
    struct Expected {
        Outcome outcome;
        int error;
        std::string path, reason;
    };
    const Expected expected[] = {
        {Outcome::standardInput, 0, "-", "standard input has no name to give its output; use --output"},
        {Outcome::systemError, ENOENT, in + "/missing.ltr", std::strerror(ENOENT)},
        {Outcome::converted, 0, "", ""},
        {Outcome::sameOutput, 0, in + "/sub/a.ltr",
         "its output " + out + "/a.txt is also the output of " + in + "/a.ltr"},
        {Outcome::exists, EEXIST, out + "/taken.txt", std::strerror(EEXIST)},
    };
    ASSERT_EQ(plan.jobs.size(), std::size(expected));
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        SCOPED_TRACE(plan.jobs[i].input);
        const zavar::convert::Result &got = plan.jobs[i].planned;
        EXPECT_EQ(got.outcome, expected[i].outcome);
        EXPECT_EQ(got.error, expected[i].error);
        EXPECT_EQ(got.path, expected[i].path);
        EXPECT_EQ(zavar::convert::reason(got), expected[i].reason);
    }
    EXPECT_EQ(plan.failed, 4u);
    EXPECT_EQ(plan.messages.size(), 4u);
    // The reason a job gives names a path only when it is neither its input nor its output.
    EXPECT_EQ(zavar::convert::reason(plan.jobs[4].planned, plan.jobs[4].input, plan.jobs[4].output),
              std::strerror(EEXIST));
    EXPECT_EQ(zavar::convert::reason(plan.jobs[4].planned, "other", "other.txt"),
              out + "/taken.txt: " + std::strerror(EEXIST));
}

// An output that stands already: refused, kept (counted as skipped, left
// as it is) or replaced, by the plan and by the conversion alike.
TEST_F(Convert, ExistingOutputsAreRefusedKeptOrReplaced)
{
    using zavar::convert::OutputMode;
    const std::string input = (root / "in/a.ltr").string(), output = (root / "out/a.txt").string();
    struct Case {
        OutputMode mode;
        Outcome planned, converted;
        std::string left;
    };
    const Case cases[] = {
        {OutputMode::fresh, Outcome::exists, Outcome::exists, "mine"},
        {OutputMode::keep, Outcome::skipped, Outcome::skipped, "mine"},
        {OutputMode::replace, Outcome::converted, Outcome::converted, "Letter A\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        writeFile(output, "mine");
        zavar::convert::Plan plan = zavar::convert::planBatch(request({input}, c.mode));
        ASSERT_EQ(plan.jobs.size(), 1u);
        EXPECT_EQ(plan.jobs[0].planned.outcome, c.planned);
        EXPECT_EQ(plan.skipped, c.planned == Outcome::skipped ? 1u : 0u);
        EXPECT_EQ(plan.failed, c.planned == Outcome::exists ? 1u : 0u);
        zavar::convert::Result done = zavar::convert::convertToFile(filter, settings, input, output, c.mode);
        EXPECT_EQ(done.outcome, c.converted);
        EXPECT_EQ(done.failed(), c.converted == Outcome::exists);
        EXPECT_EQ(readFile(output), c.left);
    }
    // Without an output there, each mode converts.
    for (OutputMode mode : {OutputMode::fresh, OutputMode::keep}) {
        fs::remove(output);
        EXPECT_EQ(zavar::convert::convertToFile(filter, settings, input, output, mode).outcome, Outcome::converted);
        EXPECT_EQ(readFile(output), "Letter A\n");
    }
}

// What the input itself gives: a letter, no letter, nothing to read; no
// output is left by a failure.
TEST_F(Convert, InputOutcomesLeaveNoOutputOnFailure)
{
    struct Case {
        std::string input;
        Outcome outcome;
        int error;
    };
    const Case cases[] = {
        {"in/a.ltr", Outcome::converted, 0},
        {"in/notes", Outcome::notLetter, 0},
        {"in/none.ltr", Outcome::systemError, ENOENT},
        {"in/sub", Outcome::systemError, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const fs::path output = root / "out" / (fs::path(c.input).filename().string() + ".txt");
        fs::create_directories(output.parent_path());
        zavar::convert::Result r = zavar::convert::convertToFile(filter, settings, (root / c.input).string(),
                                                                 output.string(), zavar::convert::OutputMode::fresh);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.path, c.outcome == Outcome::converted ? "" : (root / c.input).string());
        EXPECT_EQ(fs::exists(output), c.outcome == Outcome::converted);
    }
}

// An output directory that cannot be made fails every input with its reason.
TEST_F(Convert, AnOutputDirectoryThatCannotBeMadeFailsEveryInput)
{
    writeFile(root / "out", "a file");
    zavar::convert::Plan plan = zavar::convert::planBatch(
        request({(root / "in/a.ltr").string(), (root / "in/notes").string()}, zavar::convert::OutputMode::fresh));
    ASSERT_EQ(plan.messages.size(), 1u);
    EXPECT_EQ(plan.messages[0].outcome, Outcome::systemError);
    EXPECT_EQ(plan.messages[0].error, ENOTDIR);
    EXPECT_EQ(plan.messages[0].path, (root / "out").string());
    EXPECT_EQ(plan.failed, 2u);
    for (const zavar::convert::Job &job : plan.jobs)
        EXPECT_EQ(zavar::convert::reason(job.planned, job.input, job.output),
                  (root / "out").string() + ": " + std::strerror(ENOTDIR));
}

// In a child process, so that this one keeps its own affinity and limits.
template <class Check>
void inChild(Check check)
{
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        ::_exit(check() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The default number of jobs is the processors this process may run on,
// not the machine's; an explicit one stands, within the open-file limit.
TEST(Jobs, FollowTheAffinityAndTheOpenFileLimit)
{
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(zavar::convert::usableProcessors(), unsigned(CPU_COUNT(&mine)));
    inChild([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        zavar::convert::Result refusal;
        return ::sched_setaffinity(0, sizeof one, &one) == 0 && zavar::convert::usableProcessors() == 1 &&
               zavar::convert::batchThreads(0, refusal) == 1 && zavar::convert::batchThreads(3, refusal) == 3;
    });
    inChild([] {
        struct rlimit low = {5, 5};
        zavar::convert::Result refusal;
        return ::setrlimit(RLIMIT_NOFILE, &low) == 0 && zavar::convert::batchThreads(8, refusal) == 0 &&
               refusal.outcome == Outcome::noRoom &&
               zavar::convert::reason(refusal) == "the limit of 5 open files leaves no room for one job";
    });
}

}  // namespace
