// SPDX-License-Identifier: MIT
// zavar_avo._native: the filter's host for Python.  It loads the library
// beside itself, or else by its soname, as the viewer does, and renders
// through the same renderer with the GIL released.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "info.h"
#include "native.h"
#include "source.h"

namespace zavar::py {
namespace {

view::Filter loaded;
PyObject *notALetterError = nullptr;

// The library installed beside this module: its folder and the soname.
std::string besideModule()
{
    Dl_info where;
    if (::dladdr(reinterpret_cast<void *>(&besideModule), &where) == 0 || where.dli_fname == nullptr)
        return ZAVAR_AVO_SONAME;
    std::string self = where.dli_fname;
    return self.substr(0, self.rfind('/') + 1) + ZAVAR_AVO_SONAME;
}

// A sink that keeps nothing: counting pages and looking at headers.
bool discard(void *, const char *, size_t) { return true; }

// The options of one call, checked: ValueError names what is wrong.
struct Call {
    render::Options options;
    std::shared_ptr<const render::CodePage> page;
    std::string title;
};

Call makeCall(const std::string &formatName, const std::string &charset, long long page, long long pageLines)
{
    Call call;
    call.options.format = format(formatName);
    if (page < 0 || page > UINT32_MAX)
        throw pb::value_error("invalid value " + std::to_string(page) + " for page: 0 (the whole letter) or a page number");
    if (pageLines < 1 || pageLines > UINT32_MAX)
        throw pb::value_error("invalid value " + std::to_string(pageLines) + " for page_lines: at least 1");
    if (call.options.format != render::Format::trace || charset != "cp437")
        call.page = codePage(charset);
    call.options.codePage = call.page.get();
    call.options.page = uint32_t(page);
    call.options.pageLines = uint32_t(pageLines);
    if (const char *why = render::invalidOptions(call.options))
        throw pb::value_error(std::string(why) + " (charset '" + charset + "', format '" + formatName + "')");
    return call;
}

// Renders `source` as `call` says into `out`, without the GIL.
void renderInto(Source &source, Call &call, std::string &out, const std::string &what)
{
    call.options.title = call.title;
    out.reserve(size_t(source.sizeHint() + source.sizeHint() / 8));
    render::StringSink sink(out);
    render::Status status;
    {
        pb::gil_scoped_release unlocked;
        status = render::renderLetter(filter().entry, source.host(), call.options, sink);
    }
    source.raiseIfFailed();
    raiseForStatus(status, what);
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

// Whether the eight bytes at `p` (of which there are at least eight) are
// all ASCII, with them in `word`: letters are mostly ASCII, taken eight
// bytes at a time.
bool asciiWord(const unsigned char *p, uint64_t &word)
{
    std::memcpy(&word, p, 8);
    return (word & kHighBits) == 0;
}

// UTF-8 as the renderer writes it (always well formed): how many code
// points it holds and the largest a str of them needs room for, told by
// the largest lead byte.
void measureUtf8(const std::string &text, size_t &count, Py_UCS4 &widest)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data()), *end = p + text.size();
    size_t continuations = 0;
    unsigned char lead = 0;
    for (uint64_t word; p < end;) {
        if (end - p >= 8 && asciiWord(p, word)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p++;
        const bool continuation = (c & 0xC0) == 0x80;
        continuations += continuation;
        lead = std::max<unsigned char>(lead, continuation ? 0 : c);
    }
    count = text.size() - continuations;
    widest = lead < 0x80 ? 0x7F : lead < 0xC4 ? 0xFF : lead < 0xF0 ? 0xFFFF : 0x10FFFF;
}

// Decodes well-formed UTF-8 into `out`.
template <typename Unit>
void decodeUtf8(const std::string &text, Unit *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data()), *end = p + text.size();
    for (uint64_t word; p < end;) {
        if (end - p >= 8 && asciiWord(p, word)) {
            if constexpr (sizeof(Unit) == 1)
                std::memcpy(out, &word, 8);
            else
                for (int i = 0; i < 8; ++i)
                    out[i] = Unit(p[i]);
            p += 8;
            out += 8;
            continue;
        }
        unsigned c = *p++;
        if (c >= 0xC0) {
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            c &= 0x3F >> more;
            for (; more > 0; --more)
                c = (c << 6) | (*p++ & 0x3F);
        }
        *out++ = Unit(c);
    }
}

// Renders going on now, in every thread.
std::atomic<int> rendering{0};

// The renderer's UTF-8 as a str.  Alone, CPython's own decoder is the
// quickest; while other threads render, the decoding is done without the
// GIL (only making the object takes it), so threads decode side by side.
pb::object textOf(const std::string &text)
{
    if (rendering.load(std::memory_order_relaxed) <= 1) {
        PyObject *str = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "strict");
        if (str == nullptr)
            throw pb::error_already_set();
        return pb::reinterpret_steal<pb::object>(str);
    }
    size_t count;
    Py_UCS4 widest;
    {
        pb::gil_scoped_release unlocked;
        measureUtf8(text, count, widest);
    }
    PyObject *str = PyUnicode_New(Py_ssize_t(count), widest);
    if (str == nullptr)
        throw pb::error_already_set();
    const int kind = PyUnicode_KIND(str);
    void *data = PyUnicode_DATA(str);
    {
        pb::gil_scoped_release unlocked;
        if (kind == PyUnicode_1BYTE_KIND)
            decodeUtf8(text, static_cast<Py_UCS1 *>(data));
        else if (kind == PyUnicode_2BYTE_KIND)
            decodeUtf8(text, static_cast<Py_UCS2 *>(data));
        else
            decodeUtf8(text, static_cast<Py_UCS4 *>(data));
    }
    return pb::reinterpret_steal<pb::object>(str);
}

// The output as bytes, copied without the GIL.
pb::object bytesOf(const std::string &text)
{
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(text.size()));
    if (bytes == nullptr)
        throw pb::error_already_set();
    {
        pb::gil_scoped_release unlocked;
        std::memcpy(PyBytes_AS_STRING(bytes), text.data(), text.size());
    }
    return pb::reinterpret_steal<pb::object>(bytes);
}

pb::object renderSource(pb::handle source, const std::string &formatName, const std::string &charset,
                        long long page, long long pageLines, pb::object title, bool asBytes)
{
    struct Counted {
        Counted() { ++rendering; }
        ~Counted() { --rendering; }
    } counted;
    Call call = makeCall(formatName, charset, page, pageLines);
    if (!asBytes && call.page != nullptr && call.page->raw)
        throw pb::value_error("invalid value 'raw' for charset: raw bytes are no text; use render_bytes()");
    Source src(source.ptr());
    call.title = title.is_none() ? src.title() : title.cast<std::string>();
    std::string out;
    renderInto(src, call, out, describe(source));
    pb::object result = asBytes ? bytesOf(out) : textOf(out);
    {
        // Giving a large buffer back to the system takes a while: not under the GIL.
        pb::gil_scoped_release unlocked;
        std::string().swap(out);
    }
    return result;
}

// Opens the stream of `source` and reads it to the end without output;
// the lines it holds.  `header` alone stops after the header.
render::Status survey(Source &source, bool headerOnly, uint32_t &lines)
{
    render::Options options{render::Format::trace, nullptr, 0, 66, {}};
    render::Sink sink(discard, nullptr, render::Sink::minimumCapacity);
    pb::gil_scoped_release unlocked;
    render::Renderer renderer(filter().entry, options, sink);
    render::Status status = renderer.open(source.host());
    if (status == render::Status::done && !headerOnly)
        renderer.readPage(false);
    lines = renderer.lines();
    return status;
}

long long pageCount(pb::handle source, long long pageLines)
{
    if (pageLines < 1 || pageLines > UINT32_MAX)
        throw pb::value_error("invalid value " + std::to_string(pageLines) + " for page_lines: at least 1");
    Source src(source.ptr());
    uint32_t lines = 0;
    render::Status status = survey(src, false, lines);
    src.raiseIfFailed();
    raiseForStatus(status, describe(source));
    return (lines + pageLines - 1) / pageLines;
}

bool isLetter(pb::handle source)
{
    Source src(source.ptr());
    uint32_t lines = 0;
    render::Status status = survey(src, true, lines);
    src.raiseIfFailed();
    if (status == render::Status::notLetter)
        return false;
    raiseForStatus(status, describe(source));
    return true;
}

// The identity and items, label to value, as --info shows them.
pb::dict info()
{
    std::string text;
    view::writeInfo(filter(), text);
    pb::dict items;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        size_t colon = line.find(": ");
        pb::str label(line.substr(0, colon)), value(line.substr(colon + 2));
        items[label] = items.contains(label) ? pb::str(items[label]) + pb::str("\n") + value : value;
    }
    return items;
}

}  // namespace

const view::Filter &filter() { return loaded; }

std::string describe(pb::handle source)
{
    return PyUnicode_Check(source.ptr()) || pb::hasattr(source, "__fspath__") ? pb::str(source).cast<std::string>()
                                                                               : std::string("source");
}

std::shared_ptr<const render::CodePage> codePage(const std::string &name)
{
    static std::map<std::string, std::shared_ptr<const render::CodePage>> pages;  // under the GIL
    auto found = pages.find(name);
    if (found != pages.end())
        return found->second;
    auto page = std::make_shared<render::CodePage>();
    std::string error;
    if (!render::loadCodePage(name, *page, error))
        throw pb::value_error("invalid value '" + name + "' for charset: " + error);
    return pages[name] = page;
}

render::Format format(const std::string &name)
{
    render::Format chosen;
    if (!render::parseFormat(name, chosen))
        throw pb::value_error("invalid value '" + name + "' for format: text, html, json or trace");
    return chosen;
}

void notALetter(const std::string &what)
{
    PyErr_SetString(notALetterError, (what + ": not a letter (incomplete header)").c_str());
    throw pb::error_already_set();
}

void raiseForStatus(render::Status status, const std::string &what)
{
    if (status == render::Status::noMemory)
        throw std::bad_alloc();
    if (status == render::Status::notLetter)
        notALetter(what);
}

}  // namespace zavar::py

PYBIND11_MODULE(_native, m)
{
    using namespace zavar::py;
    std::string error;
    if (!zavar::view::loadDefaultFilter(besideModule(), loaded, error))
        throw pb::import_error("cannot load filter " ZAVAR_AVO_SONAME ": " + error);
    notALetterError = PyErr_NewExceptionWithDoc("zavar_avo.NotALetterError",
                                                "The input is not a letter: it ends inside the header.",
                                                PyExc_ValueError, nullptr);
    if (notALetterError == nullptr)
        throw pb::error_already_set();
    m.add_object("NotALetterError", pb::handle(notALetterError));
    m.attr("version") = ZAVAR_AVO_VERSION;
    m.attr("library") = loaded.path;
    m.def("render", &renderSource, pb::arg("source"), pb::arg("format"), pb::arg("charset"), pb::arg("page"),
          pb::arg("page_lines"), pb::arg("title").none(true), pb::arg("as_bytes"));
    m.def("page_count", &pageCount, pb::arg("source"), pb::arg("page_lines"));
    m.def("is_letter", &isLetter, pb::arg("source"));
    m.def("info", &info);
    bindLines(m);
    bindBatch(m);
}
