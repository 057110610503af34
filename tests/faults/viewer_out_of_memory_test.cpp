// SPDX-License-Identifier: MIT
// The viewer with its k-th allocation failing, for every k: it exits with
// its error status or shows the letter exactly as without the failure; it
// never dies of a signal, and under the sanitizers never leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Outcome {
    bool exited = false;
    int status = -1;  // exit status, or the signal number
    std::string out, err;
    long allocations = -1;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the viewer on `letter` with allocation `k` failing (0: none).
Outcome view(const std::string &dir, const std::string &letter, long k)
{
    const std::string out = dir + "/out", err = dir + "/err", count = dir + "/count";
    std::vector<std::string> env = {
        "LD_PRELOAD=" ZAVAR_FAIL_ALLOCATION_LIB, "ZAVAR_FAIL_ALLOCATION=" + std::to_string(k),
        "ZAVAR_ALLOCATION_COUNT=" + count,
        // The preloaded allocator stands before a sanitizer's runtime.
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
        // The C locale loads nothing: glibc's setlocale(3) loses a few bytes of
        // its own when one of its allocations fails, which LeakSanitizer could
        // tell from the viewer's only with the C library's debugging symbols.
        "LC_ALL=C"};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string viewer = ZAVAR_VIEW_PROGRAM;
    char *argv[] = {viewer.data(), const_cast<char *>(letter.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    unlink(count.c_str());
    pid_t pid;
    Outcome o;
    if (posix_spawn(&pid, viewer.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        return o;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    o.exited = WIFEXITED(status);
    o.status = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    std::string n = slurp(count);
    o.allocations = n.empty() ? -1 : std::stol(n);
    return o;
}

// The one line the viewer writes when an allocation fails: in its own code,
// for the letter's reader, or in the loader while the filter loads, which
// then gives the loader's own reason.
bool memoryErrorLine(const std::string &err, const std::string &letter)
{
    const std::string loading = "zavar-view: cannot load filter ";
    const bool oneLine = !err.empty() && err.find('\n') == err.size() - 1;
    return err == "zavar-view: out of memory\n" || err == "zavar-view: " + letter + ": Cannot allocate memory\n" ||
           (oneLine && err.compare(0, loading.size(), loading) == 0);
}

// A scratch directory, removed with everything in it however the test ends.
struct ScratchDir {
    ScratchDir()
    {
        char pattern[] = "/tmp/zavar-oom-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~ScratchDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path;
};

TEST(ViewerOutOfMemory, EveryAllocationFailingInTurn)
{
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string dir = scratch.path, letter = dir + "/memo.ltr";
    std::ofstream(letter, std::ios::binary) << "PC;3,Memo\r\nDear reader,\r\n .FO footer\r\ncaf\xE9\nend";

    const Outcome clean = view(dir, letter, 0);
    ASSERT_TRUE(clean.exited && clean.status == 0) << clean.status;
    ASSERT_GT(clean.allocations, 0);
    ASSERT_NE(clean.out.find("Dear reader"), std::string::npos);

    int failedRuns = 0;
    for (long k = 1; k <= clean.allocations; ++k) {
        const Outcome o = view(dir, letter, k);
        EXPECT_TRUE(o.exited) << "allocation " << k << ": killed by signal " << o.status;
        if (!o.exited)
            continue;
        if (o.status == 0) {
            EXPECT_EQ(o.out, clean.out) << "allocation " << k;
            EXPECT_EQ(o.err, "") << "allocation " << k;
        } else {
            EXPECT_EQ(o.status, 1) << "allocation " << k;
            EXPECT_TRUE(memoryErrorLine(o.err, letter)) << "allocation " << k << ": " << o.err;
            ++failedRuns;
        }
    }
    // A sanitizer's allocator takes the program's allocations before the
    // preloaded one sees them; then nothing here was tested.
    if (failedRuns == 0)
        GTEST_SKIP() << "no allocation of the viewer could be made to fail in this build";
}

}  // namespace
