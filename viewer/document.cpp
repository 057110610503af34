#include "document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix_file.h"
#include "session.h"

namespace zavar::view {
namespace {

HostFile *openInput(const char *name)
{
    if (std::strcmp(name, "-") == 0)
        return zavar::host::adoptDescriptor(0);
    return zavar::host::openFile(name);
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
        // On a pipe the host seek fails; the reader then stays at the
        // place told and reads on from the pipe, which stands there too.
        filter.streamSeek(chr, &pageEnd);
    }
}

// Open, section and body of a stream whose reader is ready.
bool runStream(const Filter &filter, const char *name, CharFile *chr, PclProc *proc,
               const ViewOptions &options, Output &out)
{
    Session session{&out, options.charset, options.trace};
    session.pageLines = options.page != 0 ? options.pageLines : 0;
    session.quiet = options.page > 1;
    registerSession(filter, session, proc);
    FileInfo info;
    bool letter = filter.streamOpen(chr, 0, 0, &info, proc) != -1;
    if (letter) {
        filter.streamSection(chr, proc);
        readBody(filter, chr, proc, session, options.page);
    } else {
        complain(out, name, "not a letter (incomplete header)");
    }
    filter.streamClose(0, 0);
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
        shown = runStream(filter, name, chr, proc, options, out);
        filter.localDown(chr, &host, proc);
    } else {
        complain(out, name, std::strerror(ENOMEM));
    }
    if (proc != nullptr)
        filter.freeProc(proc);
    host->xClose(host);
    return shown;
}

}  // namespace zavar::view
