// The viewer's text conversion against tr stripping the same control bytes:
// generated letters in a temporary directory, runs alternating in one
// invocation, the median time ratio and the viewer's peak resident memory.
//
//   viewer_vs_tr VIEWER [ROUNDS]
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
constexpr double kTimeTarget = 1.5;
constexpr long kMemoryTargetKiB = 8 * 1024;

struct Run {
    double seconds;
    long peakKiB;
};

// Writes a letter of at least `bytes` bytes, a chunk at a time.
bool writeLetter(const std::string &path, size_t bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    bench::LetterText text(kSeed);
    std::string chunk;
    text.appendHeader(chunk);
    size_t written = 0;
    while (written < bytes) {
        while (chunk.size() < (1u << 20))
            text.appendLine(chunk);
        written += std::fwrite(chunk.data(), 1, chunk.size(), out);
        chunk.clear();
    }
    return std::fclose(out) == 0;
}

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
bool plausibleOutput(size_t viewerBytes, size_t trBytes)
{
    return viewerBytes >= trBytes - trBytes / 20 && viewerBytes <= trBytes + trBytes / 20;
}

// Alternates viewer and tr on one letter; prints one line; false if a run
// failed.  Both runs of the first round only warm the page cache and count
// the bytes each writes.
bool compare(const char *viewer, const std::string &letter, size_t bytes, int rounds, bool &targetsMet)
{
    const std::vector<const char *> viewerArgs = {viewer, letter.c_str(), nullptr};
    const std::vector<const char *> trArgs = {"tr", "-d", "\\000-\\011\\013-\\037", nullptr};
    std::vector<double> ratios, viewerTimes, trTimes;
    long peakKiB = 0;
    for (int round = 0; round <= rounds; ++round) {
        Run v, t;
        size_t viewerBytes = 0, trBytes = 0;
        const bool counted = round == 0;
        if (!run(viewerArgs, nullptr, v, counted ? &viewerBytes : nullptr) ||
            !run(trArgs, letter.c_str(), t, counted ? &trBytes : nullptr)) {
            std::fprintf(stderr, "viewer_vs_tr: a run on %s failed\n", letter.c_str());
            return false;
        }
        if (counted && !plausibleOutput(viewerBytes, trBytes)) {
            std::fprintf(stderr, "viewer_vs_tr: the viewer wrote %zu bytes for %s, tr %zu\n", viewerBytes,
                         letter.c_str(), trBytes);
            return false;
        }
        peakKiB = std::max(peakKiB, v.peakKiB);
        if (round == 0)
            continue;
        ratios.push_back(v.seconds / t.seconds);
        viewerTimes.push_back(v.seconds);
        trTimes.push_back(t.seconds);
    }
    const double ratio = median(ratios);
    std::printf("letter of %zu MB: viewer %.3f s, tr %.3f s, median ratio viewer/tr %.2f (target at most %.1f); "
                "viewer peak RSS %.1f MB (target at most 8)\n",
                bytes / 1'000'000, median(viewerTimes), median(trTimes), ratio, kTimeTarget, peakKiB / 1024.0);
    targetsMet = targetsMet && ratio <= kTimeTarget && peakKiB <= kMemoryTargetKiB;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: viewer_vs_tr VIEWER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zavar-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("viewer_vs_tr: mkdtemp");
        return 1;
    }

    bool ok = true, targetsMet = true;
    for (size_t bytes : {kBigLetter, kBigLetter / 10}) {
        const std::string letter = dir + "/letter-" + std::to_string(bytes) + ".ltr";
        ok = writeLetter(letter, bytes) && compare(argv[1], letter, bytes, rounds, targetsMet);
        unlink(letter.c_str());
        if (!ok)
            break;
    }
    rmdir(dir.c_str());
    if (ok)
        std::printf("viewer targets %s\n", targetsMet ? "met" : "not met");
    return ok ? 0 : 1;
}
