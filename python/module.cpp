// SPDX-License-Identifier: MIT
// zavar_avo._native: the filter's host for Python.  It loads the library
// beside itself, or else by its soname, as the viewer does, and renders
// through the same renderer with the GIL released.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "convert.h"
#include "info.h"
#include "native.h"
#include "sample.h"
#include "source.h"
#include "text_sink.h"

namespace zavar::py {
namespace {

convert::Filter loaded;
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

// The options of one call, checked, and the title it gives the HTML.
struct Call {
    render::Settings settings;
    std::string title;
    std::shared_ptr<const pdf::PageResources> pdf;  // for the PDF format
};

// Renders `source` as `call` says into `sink`, without the GIL.
void renderInto(Source &source, Call &call, render::Sink &sink, const std::string &what)
{
    const convert::Services services{call.settings.detect ? &detector() : nullptr, call.pdf.get()};
    convert::Rendered rendered;
    {
        pb::gil_scoped_release unlocked;
        const pdf::Letter letter{source.host(), source.modified(), [&source] { return source.readFailed(); }};
        rendered = convert::renderWith(filter().entry, letter, call.settings, call.title, services, sink);
    }
    source.raiseIfFailed();
    if (!rendered.unavailable.empty())
        throw std::runtime_error(rendered.unavailable);
    raiseForStatus(rendered.status, what);
}

// Room to reserve for the output: about the letter's size for all of it; a
// page alone starts small and grows.
size_t expectedOutput(const Source &source, const Call &call)
{
    return call.settings.page == 0 ? size_t(source.sizeHint() + source.sizeHint() / 8) : 0;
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

// The output as bytes, rendered straight into them.
pb::object renderBytes(Source &source, Call &call, const std::string &what)
{
    BytesSink sink(expectedOutput(source, call));
    renderInto(source, call, sink, what);
    PyObject *bytes = sink.take();
    if (bytes == nullptr)
        throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(bytes);
}

// A text option that may be None (its default `otherwise`).
std::string textOption(const char *option, pb::handle value, const char *otherwise)
{
    if (value.is_none())
        return otherwise;
    if (!PyUnicode_Check(value.ptr()))
        throw pb::type_error(std::string(option) + " must be a str or None, not " + typeName(value));
    return utf8(value);
}

// The checked options of a call, with the title it was given (none: the
// source's own, filled in once the source is open) and what a PDF needs.
Call settleCall(pb::handle formatName, pb::handle charset, pb::handle page, pb::handle pageLines,
                pb::handle title, bool asBytes, pb::handle paper, pb::handle lang)
{
    Call call{settleOptions(formatName, charset, page, pageLines, asBytes), {}, {}};
    if (!title.is_none() && !PyUnicode_Check(title.ptr()))
        throw pb::type_error("title must be a str or None, not " + typeName(title));
    if (!title.is_none())
        call.title = utf8(title);
    const std::string paperName = textOption("paper", paper, ""), language = textOption("lang", lang, "und");
    if (call.settings.format == render::Format::pdf)
        call.pdf = pdfResources(call.settings, paperName, language);
    return call;
}

pb::object renderSource(pb::handle source, pb::handle formatName, pb::handle charset, pb::handle page,
                        pb::handle pageLines, pb::handle title, bool asBytes, pb::handle paper, pb::handle lang)
{
    Call call = settleCall(formatName, charset, page, pageLines, title, asBytes, paper, lang);
    if (!asBytes && call.pdf != nullptr)
        throw pb::value_error("invalid value 'pdf' for format: a PDF is bytes; use render_bytes()");
    if (!asBytes && call.settings.codePage.raw)
        throw pb::value_error("invalid value 'raw' for charset: raw bytes are no text; use render_bytes()");
    Source src(source.ptr());
    if (title.is_none())
        call.title = src.title();
    return asBytes ? renderBytes(src, call, describe(source)) : renderText(src, call, describe(source));
}

// Renders into the binary file object `file` as it goes; the bytes written.
unsigned long long renderToFile(pb::handle source, pb::handle file, pb::handle formatName, pb::handle charset,
                                pb::handle page, pb::handle pageLines, pb::handle title, pb::handle paper,
                                pb::handle lang)
{
    Call call = settleCall(formatName, charset, page, pageLines, title, true, paper, lang);
    if (!pb::hasattr(file, "write"))
        throw pb::type_error(std::string("the output is a binary file object with write(), not ") +
                             Py_TYPE(file.ptr())->tp_name);
    Source src(source.ptr());
    if (title.is_none())
        call.title = src.title();
    FileSink sink(file.ptr());
    renderInto(src, call, sink, describe(source));
    sink.raiseIfFailed();
    return sink.written();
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

long long pageCount(pb::handle source, pb::handle pageLinesGiven)
{
    uint32_t pageLines = uint32_t(count(render::Option::pageLines, pageLinesGiven));
    Source src(source.ptr());
    uint32_t lines = 0;
    render::Status status = survey(src, false, lines);
    src.raiseIfFailed();
    raiseForStatus(status, describe(source));
    return render::pageCount(lines, pageLines);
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

// The identity and items, label to value, as --info shows them, from the
// same fields.
pb::dict info()
{
    // A label that repeats (several identities) holds its values, a line each.
    pb::dict items;
    for (const convert::InfoField &f : convert::infoFields(filter())) {
        pb::str label(f.label), value(f.value);
        items[label] = items.contains(label) ? pb::str(items[label]) + pb::str("\n") + value : value;
    }
    return items;
}

}  // namespace

const convert::Filter &filter() { return loaded; }

std::string describe(pb::handle source)
{
    if (!PyUnicode_Check(source.ptr()) && !pb::hasattr(source, "__fspath__"))
        return "source";
    // The name's bytes as the system spells them, shown as UTF-8 with any
    // byte that is no UTF-8 as \xNN: names need not be UTF-8.
    PyObject *spelled = nullptr;
    if (!PyUnicode_FSConverter(source.ptr(), &spelled)) {
        PyErr_Clear();
        return "source";
    }
    auto owned = pb::reinterpret_steal<pb::bytes>(spelled);
    PyObject *shown = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(spelled), PyBytes_GET_SIZE(spelled), "backslashreplace");
    if (shown == nullptr)
        throw pb::error_already_set();
    return pb::reinterpret_steal<pb::str>(shown).cast<std::string>();
}

// Python's names of the options, for its messages.
const char *parameterName(render::Option option)
{
    switch (option) {
    case render::Option::format: return "format";
    case render::Option::charset: return "charset";
    case render::Option::page: return "page";
    case render::Option::pageLines: return "page_lines";
    }
    return "option";
}

std::string typeName(pb::handle value) { return Py_TYPE(value.ptr())->tp_name; }

std::string utf8(pb::handle text)
{
    Py_ssize_t size;
    if (const char *bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string(bytes, size_t(size));
    // Lone surrogates: each becomes U+FFFD, as the web host's encoder makes it.
    PyErr_Clear();
    pb::object units = pb::reinterpret_steal<pb::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
    if (!units)
        throw pb::error_already_set();
    pb::object clean = pb::reinterpret_steal<pb::object>(
        PyUnicode_Decode(PyBytes_AS_STRING(units.ptr()), PyBytes_GET_SIZE(units.ptr()), "utf-16-le", "replace"));
    if (!clean)
        throw pb::error_already_set();
    return clean.cast<std::string>();
}

void raiseOptionError(const render::OptionError &refused, pb::handle given)
{
    std::string value = given ? pb::repr(given).cast<std::string>() : "'" + refused.value + "'";
    throw pb::value_error("invalid value " + value + " for " + parameterName(refused.option) + ": " + refused.why);
}

// The name option `option` was given: a str, else TypeError.
std::string name(render::Option option, pb::handle value)
{
    if (!PyUnicode_Check(value.ptr()))
        throw pb::type_error(std::string(parameterName(option)) + " must be a str, not " + typeName(value));
    return utf8(value);
}

uint64_t count(render::Option option, pb::handle value)
{
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        throw pb::type_error(std::string(parameterName(option)) + " must be an int, not " + typeName(value));
    unsigned long long n = PyLong_AsUnsignedLongLong(value.ptr());
    if (PyErr_Occurred()) {
        // Below 0 or past 64 bits: out of every option's range.
        PyErr_Clear();
        n = PyObject_RichCompareBool(value.ptr(), pb::int_(0).ptr(), Py_LT) == 1 ? 0 : UINT64_MAX;
        render::OptionError refused = render::checkCount(option, n);
        if (!refused)
            refused = render::checkCount(option, UINT64_MAX);
        raiseOptionError(refused, value);
    }
    if (render::OptionError refused = render::checkCount(option, n))
        raiseOptionError(refused, value);
    return n;
}

render::Settings settleOptions(pb::handle format, pb::handle charset, pb::handle page, pb::handle pageLines,
                               bool asBytes)
{
    static std::map<std::string, render::CodePage> pages;  // each loaded once, under the GIL
    std::string formatName = name(render::Option::format, format);
    render::Given given;
    given.format = formatName;
    given.page = count(render::Option::page, page);
    given.pageLines = count(render::Option::pageLines, pageLines);
    std::string charsetName;
    render::Format chosen;
    if (!charset.is_none())
        charsetName = name(render::Option::charset, charset);
    else if (render::parseFormat(formatName, chosen))
        charsetName = render::charsetFor(chosen, asBytes);
    given.charset = std::string_view(charsetName);
    auto loaded = pages.find(charsetName);
    if (loaded != pages.end())
        given.loaded = &loaded->second;
    render::Settings settings;
    if (render::OptionError refused = render::settle(given, settings))
        raiseOptionError(refused, refused.option == render::Option::format    ? format
                                  : refused.option == render::Option::charset ? (charset.is_none() ? pb::handle() : charset)
                                  : refused.option == render::Option::page    ? page
                                                                              : pageLines);
    if (settings.hasCodePage() && loaded == pages.end())
        pages.emplace(charsetName, settings.codePage);
    return settings;
}

std::shared_ptr<const render::CodePage> codePage(const std::string &name)
{
    render::Settings settings = settleOptions(pb::str("text"), pb::str(name), pb::int_(0),
                                              pb::int_(render::defaultPageLines), true);
    return std::make_shared<render::CodePage>(settings.codePage);
}

std::shared_ptr<const pdf::PageResources> pdfResources(const render::Settings &settings,
                                                       const std::string &paperName, const std::string &language)
{
    // Keyed by all that goes into them, SOURCE_DATE_EPOCH included; each
    // code page's fonts are then found once, when first used.
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    const std::string key = paperName + '\n' + language + '\n' + (epoch != nullptr ? epoch : "-");
    static std::map<std::string, std::shared_ptr<const pdf::PageResources>> found;  // under the GIL
    if (auto known = found.find(key); known != found.end())
        return known->second;
    pdf::Paper paper;
    std::string error;
    if (!pdf::findPaper(paperName, paper, error))
        throw pb::value_error("invalid value '" + paperName + "' for paper: " + error);
    if (!pdf::validLanguage(language))
        throw pb::value_error("invalid value '" + language + "' for lang: a tag such as en, de-CH or und");
    auto resources = std::make_shared<pdf::PageResources>();
    if (!resources->load(settings.codePage, paper, language, error))
        throw std::runtime_error(error);
    return found[key] = resources;
}

render::Format format(const std::string &name)
{
    return settleOptions(pb::str(name), pb::none(), pb::int_(0), pb::int_(render::defaultPageLines), true).format;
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
    if (!zavar::convert::loadDefaultFilter(besideModule(), loaded, error))
        throw pb::import_error("cannot load filter " ZAVAR_AVO_SONAME ": " + error);
    notALetterError = PyErr_NewExceptionWithDoc("zavar_avo.NotALetterError",
                                                "The input is not a letter: it ends inside the header.",
                                                PyExc_ValueError, nullptr);
    if (notALetterError == nullptr)
        throw pb::error_already_set();
    m.add_object("NotALetterError", pb::handle(notALetterError));
    m.attr("version") = ZAVAR_AVO_VERSION;
    m.attr("library") = loaded.path;
    m.attr("default_charset") = std::string(zavar::render::defaultCharset);
    m.attr("default_page_lines") = zavar::render::defaultPageLines;
    m.def("render", &renderSource, pb::arg("source"), pb::arg("format"), pb::arg("charset"), pb::arg("page"),
          pb::arg("page_lines"), pb::arg("title").none(true), pb::arg("as_bytes"), pb::arg("paper"), pb::arg("lang"));
    m.def("render_into", &renderToFile, pb::arg("source"), pb::arg("file"), pb::arg("format"), pb::arg("charset"),
          pb::arg("page"), pb::arg("page_lines"), pb::arg("title").none(true), pb::arg("paper"), pb::arg("lang"));
    m.def("page_count", &pageCount, pb::arg("source"), pb::arg("page_lines"));
    m.def("is_letter", &isLetter, pb::arg("source"));
    m.def("info", &info);
    bindLines(m);
    bindHeader(m);
    bindBatch(m);
    bindDetect(m);
}
