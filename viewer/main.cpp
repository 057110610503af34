// SPDX-License-Identifier: MIT
// zavar-view: shows letters through the filter library, loaded at run time
// the way a document-viewing host loads it, or converts them into files.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "batch.h"
#include "beside_executable.h"
#include "command_line.h"
#include "descriptor_sink.h"
#include "document.h"
#include "filter_loader.h"
#include "info.h"
#include "output_file.h"
#include "quote.h"

using namespace zavar::view;
using namespace zavar::convert;

namespace {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else is opened, so no file the viewer opens takes their place
// and gets its output or messages.  Each is opened the other way round from
// its use, as gnulib's stdopen does: reading a closed standard input or
// writing a closed output fails as it would have, with EBADF.
bool openStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd)
            return false;
    return true;
}

// Removes the temporary files of outputs being written, then lets the
// signal end the program as it would have (the handler is reset on entry).
void endWithoutTemporaries(int signal)
{
    removeTemporaries();
    std::raise(signal);
}

// The signals that end the program remove the temporary files first; an
// ignored one stays ignored.
void removeTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = endWithoutTemporaries;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : endingSignals) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

int usageError(const std::string &reason, const char *program)
{
    if (!reason.empty())
        complain(reason);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
    return 2;
}

// Status 0 when everything written to `stream` reached it, else 1.
int written(FILE *stream)
{
    if (std::fflush(stream) == 0 && !std::ferror(stream))
        return 0;
    endIfPipeClosed(errno);
    complain(std::string("write error: ") + std::strerror(errno));
    return 1;
}

// The regular file that standard output writes to, if it is one.
const FileId *regularOutput(FileId &id)
{
    struct stat status;
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    id = fileId(status);
    return &id;
}

// The filter's identity and information on standard output.
bool showInfo(const Filter &filter)
{
    std::string info;
    writeInfo(filter, info);
    DescriptorSink out(STDOUT_FILENO);
    if (out.drain(info.data(), info.size()))
        return true;
    complain(std::string("write error: ") + std::strerror(out.error()));
    return false;
}

// Shows the files one after the other on standard output; the first write
// that fails ends the run.
int showAll(const Filter &filter, const CommandLine &command)
{
    DescriptorSink out(STDOUT_FILENO);
    FileId id;
    const FileId *output = regularOutput(id);
    int status = 0;
    for (const std::string &name : command.files) {
        if (out.failed())
            break;
        if (!showFile(filter, name, command.view, out, output))
            status = 1;
    }
    if (!out.failed())
        return status;
    complain(std::string("write error: ") + std::strerror(out.error()));
    return 1;
}

// Names the code page of each file on standard output.
int detectAll(const Filter &filter, const CommandLine &command)
{
    DescriptorSink out(STDOUT_FILENO);
    int status = 0;
    for (const std::string &name : command.files) {
        std::string line;
        if (!detectFile(filter, name, *command.view.detector, line))
            status = 1;
        else if (!out.drain(line.data(), line.size()))
            break;
    }
    if (!out.failed())
        return status;
    complain(std::string("write error: ") + std::strerror(out.error()));
    return 1;
}

// A PDF is binary: on a terminal it would only garble the screen, so it
// goes there no more than a compressor's output does.
bool binaryToTerminal(const CommandLine &command)
{
    const bool toStandardOutput = command.outputDir.empty() && (command.outputFile.empty() || command.outputFile == "-");
    return command.view.format == zavar::render::Format::pdf && !command.info && toStandardOutput &&
           ::isatty(STDOUT_FILENO) == 1;
}

int run(CommandLine &command)
{
    if (binaryToTerminal(command)) {
        complain("PDF output not written to a terminal; use --output=FILE or redirect it");
        return 1;
    }
    std::string why;
    if (!loadPdfResources(command.view, why)) {
        complain(why);
        return 1;
    }
    Filter filter;
    std::string error;
    bool loaded = command.filterPath.empty() ? loadDefaultFilter(besideExecutable(), filter, error)
                                             : loadFilter(command.filterPath, filter, error);
    if (!loaded) {
        complain("cannot load filter " + quoteName(command.filterPath.empty() ? defaultFilterName() : command.filterPath) +
                 ": " + error);
        return 1;
    }
    int status;
    if (command.info && !showInfo(filter))
        status = 1;
    else if (command.detect)
        status = detectAll(filter, command);
    else if (!command.outputDir.empty())
        status = convertAll(filter, command);
    else if (!command.outputFile.empty() && command.outputFile != "-")
        status = zavar::view::convertToFile(filter, command.view, command.files.front(), command.outputFile) ? 0 : 1;
    else
        status = showAll(filter, command);
    unloadFilter(filter);
    return status;
}

int view(int argc, char **argv)
{
    const char *program = programName(argc > 0 ? argv[0] : nullptr);
    setProgramName(program);
    CommandLine command;
    std::string error;
    if (!parseCommandLine(argc, argv, command, error))
        return usageError(error, program);
    if (command.help || command.version) {
        command.help ? writeHelp(stdout, program) : writeVersion(stdout);
        return written(stdout);
    }
    return run(command);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!openStandardDescriptors())
        return 1;
    removeTemporariesOnSignals();
    // The locale says which characters of a name print as they are.
    std::setlocale(LC_CTYPE, "");
    // Running out of memory is an error like any other, not a crash.
    try {
        return view(argc, argv);
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return 1;
    }
}
