// SPDX-License-Identifier: MIT
// The viewer in each format against a host whose output routines only
// count: generated letters in a temporary directory, runs alternating in
// one invocation, the median time ratios and the viewer's peak resident
// memory.
//
//   viewer_formats VIEWER COUNTING_HOST [ROUNDS]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "letter_text.h"

namespace {

constexpr uint64_t kSeed = 20240501;
constexpr size_t kBigLetter = 200'000'000;
constexpr double kTextTarget = 1.3;
constexpr double kFormatTarget = 1.5;
constexpr long kMemoryTargetKiB = 8 * 1024;

struct Run {
    double seconds;
    long peakKiB;
};

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reads `fd` to its end and closes it; the byte count.
size_t drain(int fd)
{
    static char buffer[1 << 16];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        total += n > 0 ? static_cast<size_t>(n) : 0;
    close(fd);
    return total;
}

// Runs `argv` with standard input from `input` (or /dev/null) and output to
// /dev/null, or counted into `outputBytes` when given; the wall time and the
// child's peak resident memory.  True when the child exited with status 0.
bool run(const std::vector<const char *> &argv, const char *input, Run &result, size_t *outputBytes = nullptr)
{
    int pipeFds[2] = {-1, -1};
    if (outputBytes != nullptr && pipe(pipeFds) != 0)
        return false;
    const double start = now();
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int in = open(input != nullptr ? input : "/dev/null", O_RDONLY);
        int out = outputBytes != nullptr ? pipeFds[1] : open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(127);
        execvp(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    if (outputBytes != nullptr) {
        close(pipeFds[1]);
        *outputBytes = drain(pipeFds[0]);
    }
    int status;
    rusage usage;
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return false;
    result.seconds = now() - start;
    result.peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The viewer drops the header line and widens the accents that tr keeps as
// single bytes: its text is within a few percent of tr's, never far off as
// a run that stopped early would be.
bool plausibleText(size_t viewerBytes, size_t trBytes)
{
    return viewerBytes >= trBytes - trBytes / 20 && viewerBytes <= trBytes + trBytes / 20;
}

struct Contender {
    const char *name;
    std::vector<const char *> argv;
    std::vector<double> seconds;
    long peakKiB = 0;
    size_t outputBytes = 0;
};

double medianRatio(const Contender &a, const Contender &b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.seconds.size(); ++i)
        ratios.push_back(a.seconds[i] / b.seconds[i]);
    return median(ratios);
}

// Runs the counting host and the viewer in each format in turn, round after
// round, on one letter; prints its figures.  The first round only warms the
// page cache and counts what each writes.
bool compare(const char *viewer, const char *counter, const std::string &letter, size_t bytes, int rounds,
             bool &targetsMet)
{
    const char *file = letter.c_str();
    std::vector<Contender> c = {
        {"counting host", {counter, file, nullptr}, {}},
        {"text", {viewer, file, nullptr}, {}},
        {"html", {viewer, "--format", "html", file, nullptr}, {}},
        {"json", {viewer, "--format", "json", file, nullptr}, {}},
    };
    for (int round = 0; round <= rounds; ++round)
        for (Contender &one : c) {
            Run r;
            if (!run(one.argv, nullptr, r, round == 0 ? &one.outputBytes : nullptr)) {
                std::fprintf(stderr, "viewer_formats: %s on %s failed\n", one.name, file);
                return false;
            }
            one.peakKiB = std::max(one.peakKiB, r.peakKiB);
            if (round > 0)
                one.seconds.push_back(r.seconds);
        }
    Run tr;
    size_t trBytes = 0;
    if (!run({"tr", "-d", "\\000-\\011\\013-\\037", nullptr}, file, tr, &trBytes) ||
        !plausibleText(c[1].outputBytes, trBytes) || c[2].outputBytes <= c[1].outputBytes ||
        c[3].outputBytes <= c[1].outputBytes) {
        std::fprintf(stderr, "viewer_formats: implausible output sizes for %s\n", file);
        return false;
    }
    const double text = medianRatio(c[1], c[0]), html = medianRatio(c[2], c[1]), json = medianRatio(c[3], c[1]);
    std::printf("letter of %zu MB: counting host %.3f s, text %.3f s, html %.3f s, json %.3f s (medians)\n",
                bytes / 1'000'000, median(c[0].seconds), median(c[1].seconds), median(c[2].seconds),
                median(c[3].seconds));
    std::printf("  text / counting host %.2f (target at most %.1f); html / text %.2f, json / text %.2f "
                "(target at most %.1f)\n",
                text, kTextTarget, html, json, kFormatTarget);
    long peak = 0;
    for (size_t i = 1; i < c.size(); ++i)
        peak = std::max(peak, c[i].peakKiB);
    std::printf("  viewer peak RSS: text %.1f MB, html %.1f MB, json %.1f MB (target at most 8)\n",
                c[1].peakKiB / 1024.0, c[2].peakKiB / 1024.0, c[3].peakKiB / 1024.0);
    targetsMet = targetsMet && text <= kTextTarget && html <= kFormatTarget && json <= kFormatTarget &&
                 peak <= kMemoryTargetKiB;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: viewer_formats VIEWER COUNTING_HOST [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zavar-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("viewer_formats: mkdtemp");
        return 1;
    }

    bool ok = true, targetsMet = true;
    for (size_t bytes : {kBigLetter, kBigLetter / 10}) {
        const std::string letter = dir + "/letter-" + std::to_string(bytes) + ".ltr";
        ok = bench::writeLetter(letter, bytes, kSeed) && compare(argv[1], argv[2], letter, bytes, rounds, targetsMet);
        unlink(letter.c_str());
        if (!ok)
            break;
    }
    rmdir(dir.c_str());
    if (ok)
        std::printf("viewer targets %s\n", targetsMet ? "met" : "not met");
    return ok ? 0 : 1;
}
