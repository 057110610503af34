// SPDX-License-Identifier: MIT
// The output routines of each format and the stream they are registered on.
#include "render.h"

#include <iterator>

#include "state.h"

namespace zavar::render {
namespace {

using State = Renderer::State;

// The record travels as two 32-bit halves, the high one 0 where pointers
// are 32 bits wide.
void splitPointer(State *s, uint32_t &low, uint32_t &high)
{
    const uint64_t bits = reinterpret_cast<uintptr_t>(s);
    low = uint32_t(bits);
    high = uint32_t(bits >> 32);
}

State &joinPointer(uint32_t low, uint32_t high)
{
    return *reinterpret_cast<State *>(uintptr_t((uint64_t(high) << 32) | low));
}

// --- Lines of text, HTML and JSON -----------------------------------------

constexpr std::string_view kHtmlOpening = "<span class=\"ln\">";
constexpr size_t kHtmlClassAt = kHtmlOpening.find("ln");  // the class, patched for a dot line
// A line for the PDF writer opens with this mark; its last two bytes become
// the dot command's letters, in lower case, as the HTML class does.
constexpr std::string_view kPdfOpening = "\x1e  ";

void openLine(State &s)
{
    s.room(State::kRoomMost);
    s.lineOpened = true;
    s.lineOpen = s.next;
    s.debt = 0;
    s.textDrained = false;
    s.commandLength = 0;
    if (s.options.format == Format::html) {
        s.write(kHtmlOpening);
    } else if (s.options.format == Format::pdf) {
        s.write(kPdfOpening);
    } else if (s.options.format == Format::json) {
        s.write("{\"line\": ");
        s.writeNumber(s.lines + 1);
        s.write(", \"text\": \"");
    }
    s.lineText = s.next;
}

// Takes back the opening of a line that turned out to hold nothing.
void retractLine(State &s)
{
    s.next = s.lineOpen != nullptr ? s.lineOpen : s.lineText;
    s.debt = 0;
    s.lineOpened = false;
}

void closeLine(State &s)
{
    s.lineOpened = false;
    // Spaces held back inside the line's text go out before the next line
    // begins to be held.
    if (s.debt != 0)
        s.drainAll();
    if (s.lineSink != nullptr) {
        s.drainAll();
        s.lineSink->endLine(s.lines + 1, {s.command, s.commandLength == 3 ? 3u : 0u});
    } else if (s.options.format == Format::text || s.options.format == Format::pdf) {
        *s.room(1) = '\n';
        ++s.next;
    } else if (s.options.format == Format::html) {
        s.write("</span>\n");
    } else {
        s.write("\", \"command\": ");
        if (s.commandLength == 3) {
            s.write("\"");
            s.write({s.command, 3});
            s.write("\"");
        } else {
            s.write("null");
        }
        s.write("}\n");
    }
}

// A line has ended in any format: counts it, and answers non-zero to stop
// the read at the end of a page or when the output has gone.
int32_t lineEnded(State &s)
{
    ++s.lines;
    if (s.failed())
        return 1;
    if (s.pageLines != 0 && ++s.linesOnPage == s.pageLines) {
        s.linesOnPage = 0;
        s.pageFull = true;
        return 1;
    }
    return 0;
}

// A line break always ends the line; the end-of-input break ends it only
// when it holds text.  The spaces that end a line are never written.
int32_t endLine(State &s, uint32_t type)
{
    if (!s.lineOpened)
        openLine(s);
    char *p = s.next;
    while (p > s.lineText && p[-1] == ' ')
        --p;
    s.next = p;
    if (p == s.lineText)
        s.debt = 0;
    if (type != SO_BREAK_LINE && p == s.lineText && !s.textDrained) {
        retractLine(s);
        return s.failed() ? 1 : 0;
    }
    closeLine(s);
    const int32_t answer = lineEnded(s);
    if (answer == 0)
        openLine(s);
    return answer;
}

// The hot path: one table lookup and one 8-byte copy.  The full buffer is
// left to a call at the very end, so the common path saves no registers.
inline void copyGlyph(State &s, char *p, uint32_t c)
{
    const Glyph &g = s.glyphs[c & 0xFF];
    std::memcpy(p, &g, sizeof g);
    s.next = p + g.length;
}

[[gnu::noinline]] int32_t putAfterRoom(State &s, uint32_t c)
{
    s.makeRoom();
    copyGlyph(s, s.next, c);
    return 0;
}

inline int32_t putGlyph(State &s, uint32_t c)
{
    char *p = s.next;
    if (p > s.limit) [[unlikely]]
        return putAfterRoom(s, c);
    copyGlyph(s, p, c);
    return 0;
}

// The first three tagged characters of a line are its dot command.
void noteCommand(State &s, uint32_t c)
{
    s.command[s.commandLength++] = char(c);
    if (s.commandLength != 3 || s.lineOpen == nullptr)
        return;
    const size_t at = s.options.format == Format::html ? kHtmlClassAt
                      : s.options.format == Format::pdf ? 1 : 0;
    if (at != 0) {
        s.lineOpen[at] = char(s.command[1] | 0x20);
        s.lineOpen[at + 1] = char(s.command[2] | 0x20);
    }
}

int32_t showChar(uint32_t c, uint32_t u1, uint32_t u2) { return putGlyph(joinPointer(u1, u2), c); }

int32_t showTaggedChar(uint32_t c, uint32_t, uint32_t u1, uint32_t u2)
{
    State &s = joinPointer(u1, u2);
    if (s.commandLength < 3) [[unlikely]]
        noteCommand(s, c);
    return putGlyph(s, c);
}

int32_t showBreak(uint32_t type, uint32_t, uint32_t u1, uint32_t u2)
{
    return endLine(joinPointer(u1, u2), type);
}

int32_t ignore1(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t ignore2(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

// --- Counting only: pages before the one shown, and the trace -------------

// When a page fills, the filter does not know whether the input has ended
// with the line it stopped at; a later read would send the end of the
// input again.  So a page that fills at a line break answers 0 once and
// looks at the next call: the filter's extra end break when the input
// ended (it belongs to this page, the last), else the first call of the
// next page, which is not shown and whose break stops the read.  A page
// that fills at the end break is the letter's last: the read goes on to
// the extra end break.
int32_t countBreak(State &s, uint32_t type)
{
    if (s.passedPage)
        return 1;
    if (s.peeking) {
        s.peeking = false;
        if (type == SO_BREAK_END) {
            s.pageFull = false;
            return s.failed() ? 1 : 0;
        }
        s.passedPage = true;
        return 1;
    }
    const bool ends = type == SO_BREAK_LINE || s.marked;
    s.marked = false;
    if (!ends)
        return s.failed() ? 1 : 0;
    const int32_t answer = lineEnded(s);
    if (!s.pageFull)
        return answer;
    if (type == SO_BREAK_END) {
        s.pageFull = false;
        return 0;
    }
    // Only the trace shows the calls; the other formats' pages hold the
    // same lines either way, and need not read ahead (and return).
    if (s.options.format != Format::trace)
        return answer;
    s.filter.streamTell(s.reader, &s.resumeAt);
    s.peeking = true;
    return 0;
}

// A call other than a break while the page looks past its end: the next
// page has begun, and nothing more of this read is shown.
bool pastPage(State &s)
{
    if (s.peeking) {
        s.peeking = false;
        s.passedPage = true;
    }
    return s.passedPage;
}

int32_t quietChar(uint32_t c, uint32_t u1, uint32_t u2)
{
    State &s = joinPointer(u1, u2);
    if (!pastPage(s))
        s.marked |= c != ' ';
    return 0;
}

int32_t quietTaggedChar(uint32_t c, uint32_t, uint32_t u1, uint32_t u2) { return quietChar(c, u1, u2); }

int32_t quietBreak(uint32_t type, uint32_t, uint32_t u1, uint32_t u2)
{
    return countBreak(joinPointer(u1, u2), type);
}

void traceCall(State &s, int number, std::initializer_list<uint32_t> args)
{
    s.writeNumber(uint32_t(number));
    for (uint32_t a : args) {
        s.write(" ");
        s.writeNumber(a);
    }
    s.write("\n");
}

// Character calls also mark the line, so pages count the same lines in
// every format.
template <int Number>
int32_t trace1(uint32_t a, uint32_t u1, uint32_t u2)
{
    State &s = joinPointer(u1, u2);
    if (pastPage(s))
        return 0;
    traceCall(s, Number, {a});
    if (Number == SO_CHAR)
        s.marked |= a != ' ';
    return 0;
}

template <int Number>
int32_t trace2(uint32_t a, uint32_t b, uint32_t u1, uint32_t u2)
{
    State &s = joinPointer(u1, u2);
    if (Number == SO_BREAK ? s.passedPage || (s.peeking && a != SO_BREAK_END) : pastPage(s))
        return Number == SO_BREAK ? countBreak(s, a) : 0;
    traceCall(s, Number, {a, b});
    if (Number == SO_TAGGEDCHAR)
        s.marked |= a != ' ';
    return Number == SO_BREAK ? countBreak(s, a) : 0;
}

// --- Registration -----------------------------------------------------------

template <typename Fn>
SoRoutine so(Fn fn)
{
    return reinterpret_cast<SoRoutine>(fn);
}

// Every routine number the filter calls gets a routine of its own shape:
// none is left to the placeholder, which takes no arguments.
struct Routines {
    SoRoutine ch, tagged, settingB, settingA, settingC, lineBreak, section;
};

constexpr int16_t kNumbers[] = {SO_CHAR, SO_TAGGEDCHAR, SO_SETTING_B, SO_SETTING_A,
                                SO_SETTING_C, SO_BREAK, SO_SECTION};

const Routines kShow = {so(showChar), so(showTaggedChar), so(ignore1), so(ignore1),
                        so(ignore2), so(showBreak), so(ignore1)};
const Routines kQuiet = {so(quietChar), so(quietTaggedChar), so(ignore1), so(ignore1),
                         so(ignore2), so(quietBreak), so(ignore1)};
const Routines kTrace = {so(trace1<SO_CHAR>), so(trace2<SO_TAGGEDCHAR>), so(trace1<SO_SETTING_B>),
                         so(trace1<SO_SETTING_A>), so(trace2<SO_SETTING_C>), so(trace2<SO_BREAK>),
                         so(trace1<SO_SECTION>)};

void registerRoutines(State &s, const Routines &r)
{
    const SoRoutine routines[] = {r.ch, r.tagged, r.settingB, r.settingA, r.settingC, r.lineBreak, r.section};
    static_assert(std::size(routines) == std::size(kNumbers));
    for (size_t i = 0; i < std::size(kNumbers); ++i)
        s.filter.setSoRtn(kNumbers[i], routines[i], s.proc);
    uint32_t low, high;
    splitPointer(&s, low, high);
    s.filter.setUser(low, high, s.proc);
}

void registerFor(State &s, bool show)
{
    if (!show)
        registerRoutines(s, kQuiet);
    else
        registerRoutines(s, s.options.format == Format::trace ? kTrace : kShow);
}

// --- The HTML document around the lines -------------------------------------

constexpr std::string_view kHtmlHead1 =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";
constexpr std::string_view kHtmlHead2 =
    "</title>\n"
    "<style>\n"
    "body { margin: 2rem auto; padding: 0 1rem; max-width: 90ch; background: #fbfaf6; color: #1d1d1b; }\n"
    "pre.letter { font: 1rem/1.4 ui-monospace, \"DejaVu Sans Mono\", Menlo, Consolas, monospace;"
    " white-space: pre-wrap; overflow-wrap: anywhere; }\n"
    "pre.letter .gr, pre.letter .eg, pre.letter .fo, pre.letter .ff { color: #7a4b00; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<pre class=\"letter\">";
constexpr std::string_view kHtmlTail = "</pre>\n</body>\n</html>\n";

}  // namespace

// --- Renderer -------------------------------------------------------------

Renderer::Renderer(const EntryPoints &filter, const Options &options, Sink &sink)
    : state_(new State(filter, options, sink))
{
}

namespace {

Options asText(Options options)
{
    options.format = Format::text;
    return options;
}

}  // namespace

Renderer::Renderer(const EntryPoints &filter, const Options &options, LineSink &lines)
    : state_(new State(filter, asText(options), lines))
{
    state_->lineSink = &lines;
}

Renderer::~Renderer()
{
    State &s = *state_;
    if (s.reader != nullptr) {
        s.filter.streamClose(0, 0);
        s.filter.localDown(s.reader, &s.host, s.proc);
    }
    if (s.proc != nullptr)
        s.filter.freeProc(s.proc);
    delete state_;
}

Status Renderer::open(HostFile *host)
{
    State &s = *state_;
    s.host = host;
    s.proc = s.filter.allocProc();
    if (s.proc == nullptr)
        return Status::noMemory;
    s.filter.localUp(host, &s.reader, s.proc);
    if (s.reader == nullptr)
        return Status::noMemory;
    // Only the page shown is written: the section call belongs to page 1.
    registerFor(s, s.options.page <= 1);
    if (s.filter.streamOpen(s.reader, 0, 0, &s.info, s.proc) == -1)
        return Status::notLetter;
    s.filter.streamSection(s.reader, s.proc);
    if (s.options.format == Format::html) {
        s.write(kHtmlHead1);
        // A file's name may hold any bytes: the document holds UTF-8 only.
        s.write(htmlText(s.options.title));
        s.write(kHtmlHead2);
        s.headWritten = true;
    }
    s.pageLines = s.options.page != 0 ? s.options.pageLines : 0;
    return Status::done;
}

bool Renderer::readPage(bool show)
{
    State &s = *state_;
    registerFor(s, show);
    const bool lines = show && s.options.format != Format::trace;
    if (lines)
        openLine(s);
    s.pageFull = false;
    s.linesOnPage = 0;
    s.marked = false;
    s.peeking = s.passedPage = false;
    s.filter.streamRead(s.reader, s.proc);
    if (s.passedPage)
        s.filter.streamSeek(s.reader, &s.resumeAt);
    s.peeking = s.passedPage = false;
    if (lines && s.lineOpened)
        retractLine(s);
    if (show)
        s.drainAll();
    return s.pageFull && !s.failed();
}

uint32_t Renderer::tell() const
{
    uint32_t position = 0;
    state_->filter.streamTell(state_->reader, &position);
    return position;
}

bool Renderer::seek(uint32_t position, uint32_t linesBefore)
{
    state_->lines = linesBefore;
    return state_->filter.streamSeek(state_->reader, &position) == 0;
}

uint32_t Renderer::lines() const { return state_->lines; }

const FileInfo &Renderer::fileInfo() const { return state_->info; }

Status Renderer::finish()
{
    State &s = *state_;
    if (s.lineOpened)
        retractLine(s);
    if (s.headWritten)
        s.write(kHtmlTail);
    s.drainAll();
    return s.failed() ? Status::outputFailed : Status::done;
}

Status renderLetter(const EntryPoints &filter, HostFile *host, const Options &options, Sink &sink)
{
    Renderer renderer(filter, options, sink);
    Status status = renderer.open(host);
    if (status != Status::done)
        return status;
    if (renderer.skipTo(options.page))
        renderer.readPage(true);
    return renderer.finish();
}

bool Renderer::skipTo(uint32_t page)
{
    bool reached = true;
    for (uint32_t n = 1; n < page && reached; ++n) {
        reached = readPage(false);
        if (reached)
            seek(tell(), lines());
    }
    return reached;
}

uint32_t pageCount(uint32_t lines, uint32_t pageLines)
{
    return lines == 0 ? 1 : lines / pageLines + (lines % pageLines != 0);
}

bool parseFormat(std::string_view name, Format &format)
{
    static constexpr std::pair<std::string_view, Format> kNames[] = {
        {"text", Format::text}, {"html", Format::html}, {"json", Format::json}, {"trace", Format::trace},
        {"pdf", Format::pdf}};
    for (const auto &[n, f] : kNames)
        if (n == name) {
            format = f;
            return true;
        }
    return false;
}

const char *formatExtension(Format format)
{
    switch (format) {
    case Format::html: return ".html";
    case Format::json: return ".json";
    case Format::trace: return ".trace";
    case Format::pdf: return ".pdf";
    default: return ".txt";
    }
}

}  // namespace zavar::render
