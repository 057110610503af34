// SPDX-License-Identifier: MIT
// The renderer: output routines that turn one stream's filter calls into
// text, HTML, JSON Lines or a trace, written into a Sink.  The command-line
// viewer, the web module and the tests all render through this, so their
// output cannot drift apart.
#ifndef ZAVAR_RENDER_RENDER_H
#define ZAVAR_RENDER_RENDER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "charset.h"
#include "entry_points.h"
#include "sink.h"

namespace zavar::render {

// pdf: the lines of text, each opened by a mark that names its dot
// command, for the PDF writer beside the renderer (pdf/).
enum class Format { text, html, json, trace, pdf };

// The format named `name` ("text", "html", "json", "trace", "pdf"); false
// if none.
bool parseFormat(std::string_view name, Format &format);
// The file name extension of a format's output: ".txt", ".html", ...
const char *formatExtension(Format format);

struct Options {
    Format format = Format::text;
    const CodePage *codePage = nullptr;  // required except for trace
    uint32_t page = 0;                   // 0: the whole letter; else from 1
    uint32_t pageLines = 66;             // lines per page, at least 1
    std::string_view title;              // the HTML document's title
};

// Why a letter could not be rendered in full.
enum class Status {
    done,          // rendered (a page past the end renders no lines)
    notLetter,     // the input ended inside the header
    noMemory,      // no stream record or reader
    outputFailed,  // the sink's drain refused the output
};

// One stream of one letter, rendered in the chosen format.  Lifecycle:
// construct, open(), then any number of readPage()/seek() calls, finish().
// renderLetter() below does all of it for a host that shows one document.
class Renderer {
public:
    Renderer(const EntryPoints &filter, const Options &options, Sink &sink);
    // A renderer of lines as records: each line goes to `lines` as it ends,
    // its text as the text format shows it.  options.format is not used.
    Renderer(const EntryPoints &filter, const Options &options, LineSink &lines);
    ~Renderer();  // releases the stream; the HostFile stays the caller's
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // Wraps `host`, registers the routines, opens the stream (the header)
    // and announces its section; writes the document's head (HTML).
    // Returns done, notLetter or noMemory.
    Status open(HostFile *host);

    // Reads one page (pageLines lines, or to the end) from where the
    // stream stands.  With `show` false it only counts the page's lines.
    // Returns true when the page filled and more may follow, false when
    // the letter ended (or the output failed).
    bool readPage(bool show = true);

    // Reads the pages before page `page` (from 1) without showing them,
    // each time resuming where one ended, as a scrolling viewer comes back
    // to a place.  False when the letter ended before page `page`.
    bool skipTo(uint32_t page);

    // Where the stream stands: a page start after readPage returned true.
    uint32_t tell() const;
    // Moves the stream to a place from tell(); false when the host's seek
    // failed.  `linesBefore` is how many lines of the letter come before
    // that place: lines() restarts there, and JSON numbers lines from it.
    bool seek(uint32_t position, uint32_t linesBefore);

    // Lines ended so far: the next line's number is lines() + 1.
    uint32_t lines() const;
    // The FileInfo that open() received: the format's name.
    const FileInfo &fileInfo() const;

    // Writes the document's tail (HTML) and drains the sink.  Returns
    // outputFailed when any drain failed, else done.
    Status finish();

    struct State;  // the output routines' own record

private:
    State *state_;
};

// The pages of `pageLines` lines that a letter of `lines` lines fills: at
// least 1, as a letter without lines shows one empty page, its first.
uint32_t pageCount(uint32_t lines, uint32_t pageLines);

// Renders the letter that `host` holds, as options.page asks, from open
// to finish.  The caller keeps and closes `host`.
Status renderLetter(const EntryPoints &filter, HostFile *host, const Options &options, Sink &sink);

}  // namespace zavar::render

#endif
