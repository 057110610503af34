// The host side of one stream: the output routines the viewer registers
// and the state they share, reached through the two user values.
#ifndef ZAVAR_VIEW_SESSION_H
#define ZAVAR_VIEW_SESSION_H

#include <cstdint>

#include "charset.h"
#include "filter_loader.h"
#include "output.h"

namespace zavar::view {

struct Session {
    Output *out;
    const CharsetTable *charset;
    bool trace;          // write the calls themselves instead of text
    bool quiet = false;  // a page before the one shown: count, write nothing
    uint32_t pageLines = 0;  // 0: no pages, read to the end
    uint32_t linesOnPage = 0;
    bool pageFull = false;   // the last break was answered non-zero
    // The text line being built: its trailing spaces are held back, so the
    // spaces that end a line are never written.
    uint32_t pendingSpaces = 0;
    bool lineHasText = false;
};

// Registers the output routines of the session's mode and the user values
// that lead back to `session`.  Call after VwLocalUp.
void registerSession(const Filter &filter, Session &session, PclProc *proc);

}  // namespace zavar::view

#endif
