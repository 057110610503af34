// SPDX-License-Identifier: MIT
// Batch conversion against a shell loop of one viewer per file, on 2,000
// small letters, and 8 jobs against 1 on 8 large letters: generated letters
// in a fresh folder under DIR (the current directory unless given), so that
// the outputs go to the disk a user's would; the large ones a second time
// with their outputs on tmpfs (/dev/shm).  For reference, what the machine
// gives eight equal jobs that only compute: sha256sum of the large letters,
// and a counting loop in awk, one after another and side by side.  Median
// wall times of alternating rounds, and of their ratios round by round.
//
//   batch_bench VIEWER [ROUNDS [DIR]]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "letter_text.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSeed = 20241222;
constexpr int kSmallLetters = 2000;
constexpr size_t kSmallBytes = 3000;
constexpr int kLargeLetters = 8;
constexpr size_t kLargeBytes = 40'000'000;
constexpr double kLoopTarget = 20;
constexpr double kJobsTarget = 6;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The kind of file system `dir` lies on, as df -T names the common ones.
std::string fileSystem(const fs::path &dir)
{
    struct statfs about;
    if (statfs(dir.c_str(), &about) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(about.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(about.f_type));
        return hex;
    }
    }
}

// A fresh folder under `parent`; empty when it cannot be made.
fs::path freshFolder(const fs::path &parent)
{
    std::string pattern = (parent / "zavar-batch-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

bool writeLetters(const fs::path &dir, int count, size_t bytes)
{
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        std::ofstream out(dir / ("letter" + std::to_string(i) + ".ltr"), std::ios::binary);
        out << bench::makeLetter(bytes, kSeed + uint64_t(i));
        if (!out)
            return false;
    }
    return true;
}

// Runs `argv` with standard output on /dev/null into a fresh `output`
// directory; the wall time, or a negative one when it failed.
double timed(const std::vector<std::string> &argv, const fs::path &output)
{
    fs::remove_all(output);
    fs::create_directories(output);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // What is printed so far is not the child's to print again.
    std::fflush(stdout);
    const double start = now();
    pid_t child = fork();
    if (child == 0) {
        // The status tells a failure; the summary lines would only clutter.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Contest {
    std::string what;
    std::vector<std::string> slow, fast;  // command lines, each writing into `output`
    double target;
    fs::path output;
    std::vector<double> slowTimes = {}, fastTimes = {}, ratios = {};
};

// Runs every contest's two commands in turn, one round of all the contests
// after another, so that each figure sees the machine as the others do;
// one warming round first.  Prints the medians of the times and of their
// ratios round by round, which pairing keeps meaningful while the machine's
// speed drifts.  False when a run failed.
bool race(std::vector<Contest> &contests, int rounds, bool &targetsMet)
{
    for (int round = 0; round <= rounds; ++round)
        for (Contest &c : contests) {
            double s = timed(c.slow, c.output), f = timed(c.fast, c.output);
            if (s < 0 || f < 0) {
                std::fprintf(stderr, "batch_bench: a run of %s failed\n", c.what.c_str());
                return false;
            }
            if (round > 0) {
                c.slowTimes.push_back(s);
                c.fastTimes.push_back(f);
                c.ratios.push_back(s / f);
            }
        }
    for (const Contest &c : contests) {
        const double ratio = median(c.ratios);
        std::printf("%s: %.3f s against %.3f s, %.1fx", c.what.c_str(), median(c.slowTimes),
                    median(c.fastTimes), ratio);
        if (c.target > 0)
            std::printf(" (target at least %.0fx)\n", c.target);
        else
            std::printf(" (for reference)\n");
        targetsMet = targetsMet && ratio >= c.target;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: batch_bench VIEWER [ROUNDS [DIR]]\n");
        return 2;
    }
    const std::string viewer = fs::absolute(argv[1]).string();
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path dir = freshFolder(argc == 4 ? fs::path(argv[3]) : fs::current_path());
    if (dir.empty()) {
        std::perror("batch_bench: mkdtemp");
        return 1;
    }
    // The same outputs on tmpfs, where there is one, for comparison.
    fs::path memory = fileSystem("/dev/shm") == "tmpfs" ? freshFolder("/dev/shm") : fs::path();
    const fs::path small = dir / "small", large = dir / "large", out = dir / "out";
    const std::string onDisk = " (outputs on " + fileSystem(dir) + ", " + dir.string() + ")";
    bool ok = writeLetters(small, kSmallLetters, kSmallBytes) && writeLetters(large, kLargeLetters, kLargeBytes);
    const std::string loop = "for f in \"$1\"/*.ltr; do n=${f##*/}; \"$0\" \"$f\" > \"$2/${n%.ltr}.txt\" || exit; done";
    auto jobs = [&](const char *count, const fs::path &to) {
        return std::vector<std::string>{viewer, "-q", "-j", count, "-r", "-O", to.string(), large.string()};
    };
    std::vector<Contest> contests = {
        {"2000 small letters, a shell loop of one viewer each against one -O run" + onDisk,
         {"sh", "-c", loop, viewer, small.string(), out.string()},
         {viewer, "-q", "-r", "-O", out.string(), small.string()},
         kLoopTarget,
         out},
        {"8 large letters, -O with -j 1 against -j 8" + onDisk, jobs("1", out), jobs("8", out), kJobsTarget, out},
    };
    if (!memory.empty())
        contests.push_back({"8 large letters, -O with -j 1 against -j 8 (outputs on tmpfs, " + memory.string() + ")",
                            jobs("1", memory / "out"), jobs("8", memory / "out"), kJobsTarget, memory / "out"});
    else
        std::printf("no tmpfs at /dev/shm: the large letters' outputs only on the disk\n");
    // What the machine gives eight equal jobs that only compute, in the same rounds.
    std::vector<std::string> oneByOne = {"sh", "-c", "for f; do sha256sum \"$f\" || exit; done", "sh"},
                             sideBySide = {"sh", "-c", "for f; do sha256sum \"$f\" & done; wait", "sh"};
    for (int i = 0; i < kLargeLetters; ++i) {
        oneByOne.push_back((large / ("letter" + std::to_string(i) + ".ltr")).string());
        sideBySide.push_back(oneByOne.back());
    }
    contests.push_back({"the machine itself: sha256sum of the 8 large letters, one after another against side by side",
                        oneByOne, sideBySide, 0, out});
    // And eight jobs that touch almost no memory: a counting loop.
    const std::string count = "awk 'BEGIN { for (i = 0; i < 5e6; i++) s += i }'";
    contests.push_back({"the machine itself: 8 counting loops in awk, one after another against side by side",
                        {"sh", "-c", "for i in 1 2 3 4 5 6 7 8; do " + count + " || exit; done"},
                        {"sh", "-c", "for i in 1 2 3 4 5 6 7 8; do " + count + " & done; wait"}, 0, out});
    bool targetsMet = true;
    ok = ok && race(contests, rounds, targetsMet);
    fs::remove_all(dir);
    if (!memory.empty())
        fs::remove_all(memory);
    if (ok)
        std::printf("batch targets %s\n", targetsMet ? "met" : "not met");
    return ok ? 0 : 1;
}
