#include "document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "posix_file.h"

namespace zavar::view {
namespace {

// Standard input is read through a copy of its descriptor, so that closing
// the file leaves it open for a later "-".
HostFile *openInput(const char *name)
{
    if (std::strcmp(name, "-") != 0)
        return zavar::host::openFile(name);
    int fd = ::dup(STDIN_FILENO);
    return fd < 0 ? nullptr : zavar::host::adoptDescriptor(fd);
}

// The HTML title: the file's own name, without its folders.
const char *titleOf(const char *name)
{
    if (std::strcmp(name, "-") == 0)
        return "standard input";
    const char *slash = std::strrchr(name, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
}

}  // namespace

void complain(const char *what, const char *why) { std::fprintf(stderr, "zavar-view: %s: %s\n", what, why); }

bool showFile(const Filter &filter, const char *name, const ViewOptions &options, DescriptorSink &out)
{
    HostFile *host = openInput(name);
    if (host == nullptr) {
        complain(name, std::strerror(errno));
        return false;
    }
    render::Options render{options.format, &options.codePage, options.page, options.pageLines, titleOf(name)};
    out.setReading(host);
    render::Status status = render::renderLetter(filter.entry, host, render, out);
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
