// SPDX-License-Identifier: MIT
// The record the output routines share for one stream.  The cursor, its
// limit and the byte table come first, so a character call reaches all it
// needs from the user values in one step.
#ifndef ZAVAR_RENDER_STATE_H
#define ZAVAR_RENDER_STATE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "render.h"

namespace zavar::render {

// One byte's output form in one format: up to 7 bytes, stored as one word
// so a character is a single 8-byte copy; `length` is how many count.
struct Glyph {
    char bytes[7];
    uint8_t length;
};
static_assert(sizeof(Glyph) == 8);

// Fills the byte table of `format` from the code page: UTF-8 (or the raw
// byte), escaped as the format needs.
void buildGlyphs(Format format, const CodePage &page, Glyph (&glyphs)[256]);

// The code point that `text` (not empty) starts with and its length in
// bytes.  What is no UTF-8 (a byte that starts no sequence, or the longest
// start of one that breaks off) is one U+FFFD, as Unicode recommends.
char32_t decodeUtf8(std::string_view text, size_t &length);

// `bytes` read as UTF-8, HTML-escaped, with U+FFFD for what is no UTF-8
// and for control characters.
std::string htmlText(std::string_view bytes);

struct Renderer::State {
    State(const EntryPoints &filter, const Options &options, Sink &sink);

    // Hot: every character call touches exactly these.
    char *next;   // where the next byte goes
    char *limit;  // beyond this a glyph may not fit: make room first
    Glyph glyphs[256];

    const EntryPoints &filter;
    const Options options;
    Sink &sink;
    char *const base;
    char *const end;

    // The current line.  Its bytes stay in the buffer while it is short, so
    // its trailing spaces can be dropped and its opening still changed.
    bool lineOpened = false;
    char *lineOpen = nullptr;  // its opening, while that is in the buffer
    char *lineText = nullptr;  // its first text byte; base once some drained
    size_t debt = 0;           // its trailing spaces drained from the buffer
    bool textDrained = false;  // a byte other than a space has been drained
    bool marked = false;       // trace and quiet pages: a character not a space
    char command[4] = {};      // the dot command of the line, once known
    int commandLength = 0;

    // Pages.
    uint32_t lines = 0;        // lines ended so far in the letter
    uint32_t linesOnPage = 0;
    uint32_t pageLines = 0;    // 0: read to the end
    bool pageFull = false;
    // Trace and counted pages: a page that filled at a line break waits for
    // the filter's next call, so that the letter's closing end break stays
    // on the page it ends.  Anything else begins the next page, whose calls
    // are not shown; the read stops at its break and returns to resumeAt.
    bool peeking = false;
    bool passedPage = false;
    uint32_t resumeAt = 0;

    CharFile *reader = nullptr;
    PclProc *proc = nullptr;
    HostFile *host = nullptr;
    FileInfo info = {};
    bool headWritten = false;  // the HTML document's head, so its tail follows
    LineSink *lineSink = nullptr;  // lines as records, in place of text

    // Room for `n` more bytes, n at most kRoomMost.
    static constexpr size_t kRoomMost = 64;
    char *room(size_t n)
    {
        if (size_t(end - next) < n) [[unlikely]]
            makeRoom();
        return next;
    }
    void write(std::string_view bytes)
    {
        for (size_t n; !bytes.empty(); bytes.remove_prefix(n)) {
            n = std::min(bytes.size(), kRoomMost);
            std::memcpy(room(n), bytes.data(), n);
            next += n;
        }
    }
    void writeNumber(uint32_t value);

    // Drains what the buffer holds before the current line, keeping the
    // line (or, for a long one, its trailing spaces) at the buffer's start.
    void makeRoom();
    // Drains everything; the current line must have been closed.
    void drainAll();
    bool failed() const { return sink.failed(); }

private:
    void drainUpTo(char *upTo);
    void moveToBase(char *from);
};

}  // namespace zavar::render

#endif
