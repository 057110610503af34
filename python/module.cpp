// SPDX-License-Identifier: MIT
// zavar_avo._native: the filter's host for Python.  It loads the library
// beside itself, or else by its soname, as the viewer does, and renders
// through the same renderer with the GIL released.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "info.h"
#include "native.h"
#include "source.h"
#include "text_sink.h"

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
    std::shared_ptr<const pdf::Resources> pdf;  // for the PDF format
};

Call makeCall(const std::string &formatName, const std::string &charset, long long page, long long pageLines,
              const std::string &paper = {}, const std::string &language = "und")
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
    if (call.options.format == render::Format::pdf) {
        view::ViewOptions pdf;
        pdf.format = call.options.format;
        pdf.codePage = *call.page;
        pdf.paper = paper;
        pdf.language = language;
        call.pdf = pdfResources(pdf);
    }
    return call;
}

// Renders `source` as `call` says into `sink`, without the GIL.
void renderInto(Source &source, Call &call, render::Sink &sink, const std::string &what)
{
    call.options.title = call.title;
    render::Status status;
    {
        pb::gil_scoped_release unlocked;
        const pdf::Letter letter{source.host(), source.modified(), [&source] { return source.readFailed(); }};
        status = call.pdf != nullptr ? pdf::renderPdf(filter().entry, letter, call.options, *call.pdf, sink)
                                     : render::renderLetter(filter().entry, source.host(), call.options, sink);
    }
    source.raiseIfFailed();
    raiseForStatus(status, what);
}

// Room to reserve for the output: about the letter's size for all of it; a
// page alone starts small and grows.
size_t expectedOutput(const Source &source, const Call &call)
{
    return call.options.page == 0 ? size_t(source.sizeHint() + source.sizeHint() / 8) : 0;
}

// The output as a str, decoded as it is rendered.
pb::object renderText(Source &source, Call &call, const std::string &what)
{
    TextSink sink;
    renderInto(source, call, sink, what);
    PyObject *text = sink.take();
    if (text == nullptr)
        throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(text);
}

// The output as bytes, copied without the GIL.
pb::object renderBytes(Source &source, Call &call, const std::string &what)
{
    std::string out;
    out.reserve(expectedOutput(source, call));
    render::StringSink sink(out);
    renderInto(source, call, sink, what);
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(out.size()));
    if (bytes == nullptr)
        throw pb::error_already_set();
    pb::gil_scoped_release unlocked;
    std::memcpy(PyBytes_AS_STRING(bytes), out.data(), out.size());
    // Giving a large buffer back to the system takes a while: not under the GIL.
    std::string().swap(out);
    return pb::reinterpret_steal<pb::object>(bytes);
}

pb::object renderSource(pb::handle source, const std::string &formatName, const std::string &charset,
                        long long page, long long pageLines, pb::object title, bool asBytes, const std::string &paper,
                        const std::string &language)
{
    Call call = makeCall(formatName, charset, page, pageLines, paper, language);
    if (!asBytes && call.pdf != nullptr)
        throw pb::value_error("invalid value 'pdf' for format: a PDF is bytes; use render_bytes()");
    if (!asBytes && call.page != nullptr && call.page->raw)
        throw pb::value_error("invalid value 'raw' for charset: raw bytes are no text; use render_bytes()");
    Source src(source.ptr());
    call.title = title.is_none() ? src.title() : title.cast<std::string>();
    return asBytes ? renderBytes(src, call, describe(source)) : renderText(src, call, describe(source));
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

std::shared_ptr<const pdf::Resources> pdfResources(const view::ViewOptions &options)
{
    // Keyed by all that goes into them, SOURCE_DATE_EPOCH included.
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    const std::string key = options.codePage.name + '\n' + options.paper + '\n' + options.language + '\n' +
                            (epoch != nullptr ? epoch : "-");
    static std::map<std::string, std::shared_ptr<const pdf::Resources>> found;  // under the GIL
    if (auto known = found.find(key); known != found.end())
        return known->second;
    pdf::Paper paper;
    std::string error;
    if (!pdf::findPaper(options.paper, paper, error))
        throw pb::value_error("invalid value '" + options.paper + "' for paper: " + error);
    if (!pdf::validLanguage(options.language))
        throw pb::value_error("invalid value '" + options.language + "' for lang: a tag such as en, de-CH or und");
    view::ViewOptions loaded = options;
    if (!view::loadPdfResources(loaded, error))
        throw std::runtime_error(error);
    return found[key] = loaded.pdf;
}

render::Format format(const std::string &name)
{
    render::Format chosen;
    if (!render::parseFormat(name, chosen))
        throw pb::value_error("invalid value '" + name + "' for format: text, html, json, trace or pdf");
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
          pb::arg("page_lines"), pb::arg("title").none(true), pb::arg("as_bytes"), pb::arg("paper") = "",
          pb::arg("lang") = "und");
    m.def("page_count", &pageCount, pb::arg("source"), pb::arg("page_lines"));
    m.def("is_letter", &isLetter, pb::arg("source"));
    m.def("info", &info);
    bindLines(m);
    bindBatch(m);
}
