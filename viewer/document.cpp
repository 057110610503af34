// SPDX-License-Identifier: MIT
#include "document.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "posix_file.h"
#include "quote.h"

namespace zavar::view {
namespace {

const char *program = "zavar-view";
std::atomic<bool> progressShown{false};
thread_local CaughtMessages *caught = nullptr;

// Keeps the message in the innermost catcher of this thread, if one stands.
bool catchMessage(const std::string &what, const std::string &why)
{
    if (caught == nullptr)
        return false;
    if (caught->why.empty()) {
        caught->what = what;
        caught->why = why;
    }
    return true;
}

// Standard input is read through a copy of its descriptor, which shares its
// offset: closing the copy leaves it open for a later "-", which reads on
// from where this one stopped.
HostFile *openInput(const std::string &name)
{
    if (name != "-")
        return zavar::host::openFile(name.c_str());
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : zavar::host::adoptDescriptor(fd);
}

// The HTML title: the file's own name, without its folders.
std::string titleOf(const std::string &name)
{
    if (name == "-")
        return "standard input";
    size_t slash = name.rfind('/');
    return slash != std::string::npos && slash + 1 < name.size() ? name.substr(slash + 1) : name;
}

bool isFile(HostFile *host, const FileId &file)
{
    struct stat status;
    return zavar::host::statFile(host, &status) == 0 && S_ISREG(status.st_mode) && fileId(status) == file;
}

// A PDF is dated by its letter's file.
pdf::Letter letterOf(HostFile *host)
{
    struct stat status;
    const bool regular = zavar::host::statFile(host, &status) == 0 && S_ISREG(status.st_mode);
    return {host, regular ? status.st_mtime : std::time_t(-1), [host] { return zavar::host::readError(host) != 0; }};
}

}  // namespace

void setProgramName(const char *name) { program = name; }

void setProgressShown(bool shown) { progressShown = shown; }

CaughtMessages::CaughtMessages() : outer_(caught) { caught = this; }

CaughtMessages::~CaughtMessages() { caught = outer_; }

void complain(const std::string &line)
{
    if (catchMessage({}, line))
        return;
    // One call per message, so messages from several threads never mix.
    std::fprintf(stderr, "%s%s: %s\n", progressShown ? "\r\033[K" : "", program, line.c_str());
}

void complain(const std::string &file, const std::string &why)
{
    if (!catchMessage(file, why))
        complain(quoteName(file) + ": " + why);
}

bool showFile(const Filter &filter, const std::string &name, const ViewOptions &options, DescriptorSink &out,
              const FileId *output)
{
    HostFile *host = openInput(name);
    if (host == nullptr) {
        complain(name, std::strerror(errno));
        return false;
    }
    if (output != nullptr && isFile(host, *output)) {
        complain(name, "input file is output file");
        host->xClose(host);
        return false;
    }
    const std::string title = titleOf(name);
    render::Options render{options.format, &options.codePage, options.page, options.pageLines, title};
    out.setReading(host);
    render::Status status = options.format == render::Format::pdf
                                ? pdf::renderPdf(filter.entry, letterOf(host), render, *options.pdf, out)
                                : render::renderLetter(filter.entry, host, render, out);
    out.setReading(nullptr);
    // The filter takes a failed read for the end of the input: the host
    // tells the user why it ended.
    int error = zavar::host::readError(host);
    if (status == render::Status::noMemory)
        complain(name, std::strerror(ENOMEM));
    else if (error != 0 && !out.failed())
        complain(name, std::strerror(error));
    else if (status == render::Status::notLetter)
        complain(name, "not a letter (incomplete header)");
    host->xClose(host);
    // A failed output is the caller's to report, once, not this file's.
    if (out.failed())
        return status != render::Status::notLetter && status != render::Status::noMemory;
    return status == render::Status::done && error == 0;
}

}  // namespace zavar::view
