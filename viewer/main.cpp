// zavar-view: shows letters through the filter library, loaded at run time
// the way a document-viewing host loads it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "command_line.h"
#include "document.h"
#include "filter_loader.h"
#include "info.h"
#include "descriptor_sink.h"

using namespace zavar::view;

namespace {

int usageError(const std::string &reason)
{
    std::fprintf(stderr, "zavar-view: %s\n", reason.c_str());
    writeUsage(stderr);
    return 2;
}

// Status 0 when everything written to `stream` reached it, else 1.
int written(FILE *stream)
{
    if (std::fflush(stream) == 0 && !std::ferror(stream))
        return 0;
    std::fprintf(stderr, "zavar-view: write error: %s\n", std::strerror(errno));
    return 1;
}

int run(const CommandLine &command, DescriptorSink &out)
{
    Filter filter;
    std::string path = command.filterPath.empty() ? defaultFilterPath() : command.filterPath;
    std::string error;
    if (!loadFilter(path, filter, error)) {
        complain(("cannot load filter " + path).c_str(), error.c_str());
        return 1;
    }
    int status = 0;
    if (command.info) {
        std::string info;
        writeInfo(filter, info);
        out.drain(info.data(), info.size());
    }
    for (const char *name : command.files) {
        if (out.failed())
            break;
        if (!showFile(filter, name, command.view, out))
            status = 1;
    }
    unloadFilter(filter);
    return status;
}

int view(int argc, char **argv)
{
    CommandLine command;
    std::string error;
    if (!parseCommandLine(argc, argv, command, error))
        return usageError(error);
    if (command.help) {
        writeUsage(stdout);
        return written(stdout);
    }
    if (command.version) {
        std::printf("zavar-view %s\n", ZAVAR_VIEW_VERSION);
        return written(stdout);
    }
    // A closed pipe shows up as EPIPE from write, and ends the output quietly.
    std::signal(SIGPIPE, SIG_IGN);
    DescriptorSink out(STDOUT_FILENO);
    int status = run(command, out);
    if (out.failed() && !out.closed()) {
        std::fprintf(stderr, "zavar-view: write error: %s\n", std::strerror(out.error()));
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Running out of memory is an error like any other, not a crash.
    try {
        return view(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("zavar-view: out of memory\n", stderr);
        return 1;
    }
}
