// SPDX-License-Identifier: MIT
#include "viewer_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace viewer {
namespace {

// Both ends are close-on-exec, so the command keeps only the copies that child() makes as
// descriptors 0, 1 and 2. Without that it would also hold the write end of its own input and never
// see end of file there.
void pipeOrThrow(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

// Entries apply in order, so a later one for the same name wins.
void changeEnvironment(const std::vector<std::string> &changes)
{
    for (const std::string &change : changes) {
        // Only the first '=' splits: "A=b=c" sets A to "b=c", "A=" sets it to an empty value, and
        // "A" alone removes it.
        size_t equals = change.find('=');
        if (equals == std::string::npos)
            ::unsetenv(change.c_str());
        else
            ::setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
    }
}

// Runs in the forked process only and never returns. dup2 clears close-on-exec on its copies, so
// these three survive the exec. When exec fails, status 127 is what a shell reports too, and _exit
// leaves stdio buffers copied from the parent unflushed.
[[noreturn]] void child(const std::vector<std::string> &argv, const RunOptions &options, int in, int out, int err)
{
    changeEnvironment(options.environment);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The pointers lead into `argv`, which has to stay unchanged until the exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// The path must exist already, as nothing is created or truncated here. The caller closes the
// result when it is not the pipe end.
int outputDescriptor(const RunOptions &options, int pipeEnd)
{
    if (options.outputPath.empty())
        return pipeEnd;
    int fd = ::open(options.outputPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + options.outputPath);
    return fd;
}

// Feeds the input and drains both outputs together, so no pipe fills up.
void pump(int in, int out, int err, const RunOptions &options, Result &result)
{
    size_t fed = 0;
    struct pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    // Closing at once gives the command end of file straight away; poll skips entries whose
    // descriptor is negative.
    if (options.input.empty()) {
        ::close(in);
        fds[0].fd = -1;
    }
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            // No more than poll promised room for: a larger write would
            // block while the command waits for its output to be read.
            ssize_t n = ::write(in, options.input.data() + fed, std::min<size_t>(options.input.size() - fed, PIPE_BUF));
            fed += n > 0 ? size_t(n) : 0;
            // A failed write, as when the command closed its input, ends the feeding just as the
            // last byte does.
            if (n < 0 || fed == options.input.size()) {
                ::close(in);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            // A hang-up counts as an event too: read then returns what is left, and 0 after that.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            std::string &to = i == 1 ? result.out : result.err;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                to.append(buffer, size_t(n));
            // The output may run past the limit by up to one buffer. Closing our end makes the
            // command's next write to the pipe fail.
            bool enough = i == 1 && options.closeOutputAfter != 0 && to.size() >= options.closeOutputAfter;
            if (n <= 0 || enough) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
}

}  // namespace

// Makes the pipes, forks, and lets pump() carry the data until both outputs are closed, and only
// then waits. The parent has to close its copies of the child's ends first, or the outputs would
// never reach end of file and pump() would not return.
Result run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int in[2], out[2], err[2];
    pipeOrThrow(in);
    pipeOrThrow(out);
    pipeOrThrow(err);
    int childOut = outputDescriptor(options, out[1]);
    pid_t pid = ::fork();
    if (pid == 0)
        child(argv, options, in[0], childOut, err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With an output path the pipe loses its last writer once the exec is done, so `result.out`
    // stays empty.
    if (childOut != out[1])
        ::close(childOut);
    // Our own writes to a child that stopped reading must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    Result result;
    pump(in[1], out[0], err[0], options, result);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; an end by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunOptions feeding(std::string input)
{
    RunOptions options;
    options.input = std::move(input);
    return options;
}

const char *viewerPath() { return ZAVAR_VIEW_PATH; }

bool emulated() { return ZAVAR_VIEW_EMULATOR[0] != '\0'; }

Result view(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv;
    std::string_view emulator = ZAVAR_VIEW_EMULATOR;
    // The emulator command is split at '|', so its words may hold spaces: "a|b c" gives "a" and "b
    // c". Both min calls keep the last word, which has no '|' after it, within the text.
    while (!emulator.empty()) {
        size_t end = std::min(emulator.find('|'), emulator.size());
        argv.emplace_back(emulator.substr(0, end));
        emulator.remove_prefix(std::min(end + 1, emulator.size()));
    }
    argv.push_back(ZAVAR_VIEW_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

// letter("Hi") gives "X;5,Y\r\nHi"; no line end is added after the body.
std::string letter(const std::string &body, const std::string &number)
{
    return "X;" + number + ",Y\r\n" + body;
}

FixtureDir::FixtureDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zavar-view-XXXXXX").string();
    // mkdtemp puts the real name over the X's in place, so `pattern` holds the path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

FixtureDir::~FixtureDir()
{
    // The error is dropped because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string FixtureDir::write(const std::string &name, const std::string &bytes)
{
    std::string file = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b". A final "\n" adds no empty line, and empty text gives no
    // lines.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

}  // namespace viewer
