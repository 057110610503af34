// SPDX-License-Identifier: MIT
// The web module's host: file routines over a file that the JavaScript side
// reads (the page's File through FileReaderSync, or a buffer in Node) in
// windows of 1 MiB, and the C functions that side calls to render letters
// through the renderer, a page at a time or whole.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "code_pages.h"
#include "options.h"
#include "render.h"
#include "sample.h"
#include "window_file.h"

using namespace zavar::render;

namespace {

// Reads `size` bytes at `position` of the JavaScript side's file `source`
// into `dest`: answers how many it placed (fewer at the end of the file or
// of a block that side keeps; 0 only at the end), or -1 when the file
// could not be read.
EM_JS(int32_t, readWindow, (int32_t source, uint32_t position, uint8_t *dest, uint32_t size), {
    return Module.zavarReadWindow(source, position >>> 0, dest, size >>> 0);
});

// One call into JavaScript per window: the filter reads 2 KiB at a time.
constexpr uint32_t kWindowSize = 1 << 20;

// A HostFile over a JavaScript file.  Its position is its own; the window
// holds the bytes from windowStart that the last call brought in.
struct WindowFile {
    HostFile base;  // first: the filter sees only these slots
    int32_t source;
    uint32_t size;
    uint32_t position = 0;
    uint32_t windowStart = 0;
    uint32_t windowLength = 0;
    bool readFailed = false;
    std::unique_ptr<uint8_t[]> window;

    WindowFile(int32_t source, uint32_t size);
};

WindowFile &fileOf(HostFile *host) { return *reinterpret_cast<WindowFile *>(host); }

// The session owns the file: the filter never closes what it did not open.
int32_t closeFile(HostFile *) { return 0; }

bool fillWindow(WindowFile &f)
{
    const uint32_t wanted = std::min(kWindowSize, f.size - f.position);
    const int32_t got = readWindow(f.source, f.position, f.window.get(), wanted);
    if (got < 0) {
        f.readFailed = true;
        return false;
    }
    f.windowStart = f.position;
    f.windowLength = uint32_t(got);
    return true;
}

int32_t readFile(HostFile *host, void *dest, uint32_t wanted, uint32_t *got)
{
    WindowFile &f = fileOf(host);
    *got = 0;
    if (f.position >= f.size)
        return 0;
    const bool inWindow = f.position >= f.windowStart && f.position - f.windowStart < f.windowLength;
    if (!inWindow && !fillWindow(f))
        return 1;
    const uint32_t offset = f.position - f.windowStart;
    const uint32_t count = std::min(wanted, f.windowLength - offset);
    std::memcpy(dest, f.window.get() + offset, count);
    f.position += count;
    *got = count;
    return 0;
}

int32_t seekFile(HostFile *host, int32_t origin, int32_t offset)
{
    WindowFile &f = fileOf(host);
    int64_t target;
    if (origin == VW_SEEK_SET)
        target = uint32_t(offset);
    else if (origin == VW_SEEK_CUR)
        target = int64_t(f.position) + offset;
    else if (origin == VW_SEEK_END)
        target = int64_t(f.size) + offset;
    else
        return 1;
    if (target < 0 || target > int64_t(UINT32_MAX))
        return 1;
    f.position = uint32_t(target);
    return 0;
}

int32_t tellFile(HostFile *host, uint32_t *position)
{
    *position = fileOf(host).position;
    return 0;
}

// A page has no other files to open beside the letter.
int32_t openFile(HostFile **, int32_t, const void *, int32_t) { return 1; }

WindowFile::WindowFile(int32_t source, uint32_t size)
    : base{closeFile, readFile, nullptr, seekFile, tellFile, nullptr, openFile}, source(source), size(size),
      window(new uint8_t[std::max(1u, std::min(size, kWindowSize))])
{
}

// The output, in memory that malloc gives: when the module's memory can
// grow no further, malloc answers null and the rendering ends with
// noMemory, where a std::string would abort the module.
struct Output {
    char *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool outOfMemory = false;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { std::free(data); }

    bool append(const char *bytes, size_t count)
    {
        if (size + count > capacity) {
            const size_t wanted = std::max(size + count, capacity + capacity / 2);
            auto *grown = static_cast<char *>(std::realloc(data, wanted));
            if (grown == nullptr) {
                outOfMemory = true;
                return false;
            }
            data = grown;
            capacity = wanted;
        }
        std::memcpy(data + size, bytes, count);
        size += count;
        return true;
    }
};

bool appendOutput(void *output, const char *bytes, size_t size)
{
    return static_cast<Output *>(output)->append(bytes, size);
}

// What a session takes before it reads anything: the record, the file's
// window, the sink's buffer and the renderer's own, with room to spare.
// The constructors' allocations cannot fail softly, so this much is asked
// of malloc first and given back.
constexpr size_t kSessionRoom = 4 * kWindowSize;

bool roomForSession()
{
    void *room = std::malloc(kSessionRoom);
    std::free(room);
    return room != nullptr;
}

// What the JavaScript side is told, as numbers.
enum Outcome : int32_t {
    opened = 0,       // rendered, or open for reading pages
    notLetter = 1,    // the file ended inside the header
    noMemory = 2,
    outputFailed = 3,
    readFailed = 4,   // the file could not be read
    badOptions = 5,   // see zavar_error
};

// A value in a message, each control character as \xNN (as Python's
// repr shows it): a NUL would end the message where JavaScript reads it.
std::string shown(const std::string &value)
{
    std::string text;
    for (unsigned char c : value) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += c < 0x20 || c == 0x7f ? std::string(escaped) : std::string(1, char(c));
    }
    return text;
}

// The Node API's names of the options, for its messages.
const char *optionName(Option option)
{
    switch (option) {
    case Option::format: return "format";
    case Option::charset: return "charset";
    case Option::page: return "page";
    case Option::pageLines: return "pageLines";
    }
    return "?";
}

const EntryPoints &filter()
{
    static const EntryPoints entry = [] {
        EntryPoints e{};
        takeEntryPoints(VwGetRtns, e);
        return e;
    }();
    return entry;
}

}  // namespace

namespace zavar::web {

const EntryPoints &filterEntryPoints() { return filter(); }

OptionError settle(Given given, Settings &settings)
{
    given.builtIn = builtInCodePages();
    given.builtInOnly = true;
    return render::settle(given, settings);
}

void WindowFileDeleter::operator()(HostFile *file) const { delete &fileOf(file); }

WindowFilePtr newWindowFile(int32_t source, uint32_t size)
{
    auto *file = new (std::nothrow) WindowFile(source, size);
    return WindowFilePtr(file != nullptr ? &file->base : nullptr);
}

bool windowFileFailed(const HostFile *file) { return reinterpret_cast<const WindowFile *>(file)->readFailed; }

}  // namespace zavar::web

// The detector of charset 'auto', over the pages the module has, built in
// ones included.
const zavar::detect::Detector &detector()
{
    static const zavar::detect::Detector shared(zavar::web::builtInCodePages());
    return shared;
}

// One letter with one set of options: either open for reading pages, or
// rendered whole.
struct Session {
    Session(int32_t source, uint32_t size) : file(source, size) {}

    WindowFile file;
    CodePage codePage;
    Options options;
    std::string title;
    std::string error;
    Output output;
    Sink sink{appendOutput, &output};
    std::optional<Renderer> renderer;
    bool detect = false;                         // charset 'auto'
    std::optional<zavar::detect::SampledLetter> sampled;
    zavar::detect::Detection found;

    // The file the renderer reads: with 'auto', the sampled letter, whose
    // page the options then name; how sure only when `answer` asks.
    HostFile *host(zavar::detect::Answer answer = zavar::detect::Answer::page)
    {
        if (!detect)
            return &file.base;
        sampled.emplace(filter(), &file.base);
        found = detector().detect(sampled->text(), answer);
        if (found.page != nullptr)
            options.codePage = found.page;
        return sampled->host();
    }

    // Lines as records: each line's command and text go into the output,
    // and three 32-bit numbers into `records` (its number, the command's
    // bytes, the text's bytes).
    Output records;
    std::optional<LineSink> lineSink;

    Outcome outcome(Status status) const
    {
        if (file.readFailed)
            return readFailed;
        if (output.outOfMemory)
            return noMemory;
        switch (status) {
        case Status::done: return opened;
        case Status::notLetter: return notLetter;
        case Status::noMemory: return noMemory;
        default: return outputFailed;
        }
    }
};

namespace {

bool takeLine(void *session, const Line &line)
{
    auto &s = *static_cast<Session *>(session);
    const uint32_t record[] = {line.number, uint32_t(line.command.size()), uint32_t(line.text.size())};
    return s.records.append(reinterpret_cast<const char *>(record), sizeof record) &&
           s.output.append(line.command.data(), line.command.size()) &&
           s.output.append(line.text.data(), line.text.size());
}

}  // namespace

extern "C" {

// A session over file `source` of `size` bytes (files past 4 GiB are read
// to the last 32-bit position).  `page` 0 renders the whole letter; pages
// hold `pageLines` lines.  The strings come with their lengths, so that a
// NUL in one is refused rather than cut at.  Null when no memory is left;
// zavar_error tells whether the options were usable.
EMSCRIPTEN_KEEPALIVE Session *zavar_new(int32_t source, double size, const char *format, uint32_t formatLength,
                                        const char *charset, uint32_t charsetLength, uint32_t page,
                                        uint32_t pageLines, const char *title, uint32_t titleLength)
{
    const uint32_t clamped = size >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(size);
    if (!roomForSession())
        return nullptr;
    auto *s = new (std::nothrow) Session(source, clamped);
    if (s == nullptr)
        return nullptr;
    s->title.assign(title, titleLength);
    Given given;
    given.format = std::string_view(format, formatLength);
    given.charset = std::string_view(charset, charsetLength);
    given.page = page;
    given.pageLines = pageLines;
    Settings settings;
    if (OptionError refused = zavar::web::settle(given, settings)) {
        s->error = "invalid value '" + shown(refused.value) + "' for option " + optionName(refused.option) + ": " +
                   refused.why;
        return s;
    }
    // The PDF writer (fonts found by fontconfig) stays with the native hosts.
    if (settings.format == Format::pdf) {
        s->error = "invalid value 'pdf' for option format: the pdf format is made by the native hosts only";
        return s;
    }
    s->codePage = settings.codePage;
    s->options = settings.options(s->title);
    s->options.codePage = settings.hasCodePage() ? &s->codePage : nullptr;
    s->detect = settings.detect;
    return s;
}

// Why the session's options cannot be used; empty when they can.
EMSCRIPTEN_KEEPALIVE const char *zavar_error(const Session *s) { return s->error.c_str(); }

// Whether `name` is a character set this module converts.
EMSCRIPTEN_KEEPALIVE int32_t zavar_knows_charset(const char *name)
{
    Given given;
    given.charset = name;
    Settings settings;
    return zavar::web::settle(given, settings) ? 0 : 1;
}

// The pages of `pageLines` lines that a letter of `lines` lines fills.
EMSCRIPTEN_KEEPALIVE uint32_t zavar_page_count(uint32_t lines, uint32_t pageLines)
{
    return pageCount(lines, pageLines);
}

// Renders the whole session as its options ask, into the output.
EMSCRIPTEN_KEEPALIVE int32_t zavar_render(Session *s)
{
    if (!s->error.empty())
        return badOptions;
    return s->outcome(renderLetter(filter(), s->host(), s->options, s->sink));
}

// Finds the letter's code page from the sample of its text, without
// rendering: the output holds {"charset", "confidence", "candidates"} as
// JSON, the candidates as [charset, confidence] pairs.
EMSCRIPTEN_KEEPALIVE int32_t zavar_detect(Session *s)
{
    s->detect = true;
    s->host(zavar::detect::Answer::confidence);
    if (!s->sampled->isLetter())
        return s->outcome(Status::notLetter);
    char number[32];
    std::string json = "{\"charset\": \"" + s->found.charset + "\", \"confidence\": ";
    std::snprintf(number, sizeof number, "%.4f", s->found.confidence);
    json += number;
    json += ", \"candidates\": [";
    for (size_t i = 0; i < s->found.candidates.size(); ++i) {
        std::snprintf(number, sizeof number, "%.4f", s->found.candidates[i].confidence);
        json += (i != 0 ? ", [\"" : "[\"") + s->found.candidates[i].charset + "\", " + number + "]";
    }
    json += "]}";
    s->sink.drain(json.data(), json.size());
    return s->outcome(Status::done);
}

// The page that charset 'auto' chose; empty for a page named.
EMSCRIPTEN_KEEPALIVE const char *zavar_detected(const Session *s) { return s->found.charset.c_str(); }

// Opens the letter for reading pages: its header is read, the first page
// is next.
EMSCRIPTEN_KEEPALIVE int32_t zavar_open(Session *s)
{
    if (!s->error.empty())
        return badOptions;
    HostFile *host = s->host();
    s->renderer.emplace(filter(), s->options, s->sink);
    return s->outcome(s->renderer->open(host));
}

// Opens the letter for reading its lines as records, a page at a time.
EMSCRIPTEN_KEEPALIVE int32_t zavar_open_lines(Session *s)
{
    if (!s->error.empty())
        return badOptions;
    s->lineSink.emplace(takeLine, s);
    HostFile *host = s->host();  // first: with 'auto' it names the page
    s->renderer.emplace(filter(), s->options, *s->lineSink);
    return s->outcome(s->renderer->open(host));
}

// Reads a page, into the output when `show` is set: 1 when it filled and
// more may follow, 0 at the end of the letter, -1 when the file failed,
// -2 when the output found no memory.
EMSCRIPTEN_KEEPALIVE int32_t zavar_read_page(Session *s, int32_t show)
{
    const bool more = s->renderer->readPage(show != 0);
    return s->file.readFailed ? -1 : s->output.outOfMemory ? -2 : more ? 1 : 0;
}

// Ends the letter read page by page: the HTML document's tail goes into
// the output.
EMSCRIPTEN_KEEPALIVE int32_t zavar_finish(Session *s) { return s->outcome(s->renderer->finish()); }

// Reads the pages before page `page` without showing them: 1 when page
// `page` is reached, 0 when the letter ended before, -1 when the file
// failed.
EMSCRIPTEN_KEEPALIVE int32_t zavar_skip_to(Session *s, uint32_t page)
{
    const bool reached = s->renderer->skipTo(page);
    return s->file.readFailed ? -1 : reached ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE uint32_t zavar_tell(const Session *s) { return s->renderer->tell(); }

EMSCRIPTEN_KEEPALIVE int32_t zavar_seek(Session *s, uint32_t position, uint32_t linesBefore)
{
    return s->renderer->seek(position, linesBefore) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE uint32_t zavar_lines(const Session *s) { return s->renderer->lines(); }

EMSCRIPTEN_KEEPALIVE const char *zavar_format_name(const Session *s)
{
    return s->renderer->fileInfo().formatName;
}

// The output so far, as bytes (UTF-8 unless the character set is raw).
EMSCRIPTEN_KEEPALIVE const char *zavar_output(const Session *s) { return s->output.data; }
EMSCRIPTEN_KEEPALIVE uint32_t zavar_output_size(const Session *s) { return uint32_t(s->output.size); }
EMSCRIPTEN_KEEPALIVE void zavar_output_clear(Session *s)
{
    s->output.size = 0;
    s->records.size = 0;
}

// The records of the lines read since the output was cleared.
EMSCRIPTEN_KEEPALIVE const char *zavar_records(const Session *s) { return s->records.data; }
EMSCRIPTEN_KEEPALIVE uint32_t zavar_records_size(const Session *s) { return uint32_t(s->records.size); }

EMSCRIPTEN_KEEPALIVE void zavar_delete(Session *s) { delete s; }

}  // extern "C"
