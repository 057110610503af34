#include "document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "posix_file.h"
#include "session.h"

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

// Reads up to the end of the page asked for, or of the letter.  Each page
// before it is read quietly; where it ends is remembered and reading
// resumes there, as a scrolling viewer comes back to a place.
void readBody(const Filter &filter, CharFile *chr, PclProc *proc, Session &s, uint32_t wanted)
{
    for (uint32_t page = 1;; ++page) {
        s.quiet = wanted != 0 && page != wanted;
        s.pageFull = false;
        filter.streamRead(chr, proc);
        if (!s.pageFull || page == wanted || s.out->failed())
            return;
        uint32_t pageEnd = 0;
        filter.streamTell(chr, &pageEnd);
        // The page ended at a line end inside the block in memory, so even
        // a pipe, which cannot seek, comes back there.
        filter.streamSeek(chr, &pageEnd);
    }
}

// Output that can no longer be written stops the reading within a block,
// even in the middle of a long line.
void stopReading(void *host) { zavar::host::cancelReads(static_cast<HostFile *>(host)); }

// Open, section and body of a stream whose reader is ready.  Returns false
// when the file holds no letter.
bool runStream(const Filter &filter, HostFile *host, CharFile *chr, PclProc *proc, const ViewOptions &options,
               Output &out)
{
    Session session{&out, options.charset, options.trace};
    session.pageLines = options.page != 0 ? options.pageLines : 0;
    session.quiet = options.page > 1;
    registerSession(filter, session, proc);
    out.onFailure(stopReading, host);
    FileInfo info;
    bool letter = filter.streamOpen(chr, 0, 0, &info, proc) != -1;
    if (letter) {
        filter.streamSection(chr, proc);
        readBody(filter, chr, proc, session, options.page);
    }
    filter.streamClose(0, 0);
    out.onFailure(nullptr, nullptr);
    return letter;
}

}  // namespace

void complain(Output &out, const char *what, const char *why)
{
    out.flush();
    std::fprintf(stderr, "zavar-view: %s: %s\n", what, why);
}

bool showFile(const Filter &filter, const char *name, const ViewOptions &options, Output &out)
{
    HostFile *host = openInput(name);
    if (host == nullptr) {
        complain(out, name, std::strerror(errno));
        return false;
    }
    bool shown = false;
    CharFile *chr = nullptr;
    PclProc *proc = filter.allocProc();
    if (proc != nullptr)
        filter.localUp(host, &chr, proc);
    if (chr != nullptr) {
        bool letter = runStream(filter, host, chr, proc, options, out);
        filter.localDown(chr, &host, proc);
        // The filter takes a failed read for the end of the input: the
        // host tells the user why it ended.
        int error = zavar::host::readError(host);
        if (error != 0 && !out.failed())
            complain(out, name, std::strerror(error));
        else if (!letter)
            complain(out, name, "not a letter (incomplete header)");
        shown = letter && error == 0;
    } else {
        complain(out, name, std::strerror(ENOMEM));
    }
    if (proc != nullptr)
        filter.freeProc(proc);
    host->xClose(host);
    return shown;
}

}  // namespace zavar::view
