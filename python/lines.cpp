// SPDX-License-Identifier: MIT
// lines(): a letter's lines as Line records, rendered a few hundred at a
// time as JSON Lines and parsed back, so memory stays flat however long
// the letter is.

#include <optional>
#include <vector>

#include "native.h"
#include "source.h"

namespace zavar::py {
namespace {

// Lines rendered per step: small enough for flat memory, large enough that
// releasing the GIL costs nothing.
constexpr uint32_t kLinesPerStep = 512;
constexpr size_t kSinkBytes = 64 * 1024;

PyTypeObject *lineType = nullptr;

PyStructSequence_Field lineFields[] = {
    {"number", "the line's number in the letter, from 1"},
    {"text", "the line's text, without its line end"},
    {"command", "the dot command of a dot-command line, as \".FO\"; None for a line of text"},
    {nullptr, nullptr},
};

PyStructSequence_Desc lineDesc = {
    "zavar_avo.Line", "One line of a letter: its number, its text and its dot command.", lineFields, 3};

// One JSON Lines record as the renderer writes it:
//   {"line": N, "text": "...", "command": ".FO"}  or  "command": null
class RecordParser {
public:
    // `scratch` holds each record's text while it is unescaped, reused so
    // that a line costs no allocation of its own.
    RecordParser(const char *at, const char *end, const render::CodePage &page, std::string &scratch)
        : at_(at), end_(end), page_(page), scratch_(scratch)
    {
    }

    bool done() const { return at_ >= end_; }
    // The next record as a Line; throws when the record is not the
    // renderer's form, which would be a fault of this parser.
    pb::object next();

private:
    void expect(std::string_view word);
    uint32_t number();
    void text(std::string &out);
    pb::object command();

    const char *at_;
    const char *end_;
    const render::CodePage &page_;
    std::string &scratch_;
};

void RecordParser::expect(std::string_view word)
{
    if (size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
        throw std::runtime_error("lines(): unexpected renderer output");
    at_ += word.size();
}

uint32_t RecordParser::number()
{
    uint32_t n = 0;
    for (; at_ < end_ && *at_ >= '0' && *at_ <= '9'; ++at_)
        n = n * 10 + uint32_t(*at_ - '0');
    return n;
}

unsigned hexDigit(char c) { return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

// The string's UTF-8, unescaped: \" \\ and \u00XX are all the renderer writes.
void RecordParser::text(std::string &out)
{
    for (;;) {
        const char *stop = at_;
        while (stop < end_ && *stop != '"' && *stop != '\\')
            ++stop;
        out.append(at_, stop);
        at_ = stop;
        if (at_ >= end_ || *at_ == '"')
            return;
        if (end_ - at_ >= 6 && at_[1] == 'u') {
            unsigned cp = hexDigit(at_[4]) * 16 + hexDigit(at_[5]);
            if (cp < 0x80)
                out += char(cp);
            else
                out.append({char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))});
            at_ += 6;
        } else {
            out += at_[1];
            at_ += 2;
        }
    }
}

// The three bytes of a dot command are the letter's own: shown through the
// code page.
pb::object RecordParser::command()
{
    if (end_ - at_ >= 4 && std::string_view(at_, 4) == "null") {
        at_ += 4;
        return pb::none();
    }
    expect("\"");
    if (end_ - at_ < 4)
        throw std::runtime_error("lines(): unexpected renderer output");
    Py_UCS4 chars[3];
    for (int i = 0; i < 3; ++i)
        chars[i] = Py_UCS4(page_.points[static_cast<unsigned char>(at_[i])]);
    at_ += 3;
    expect("\"");
    return pb::reinterpret_steal<pb::object>(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars, 3));
}

pb::object RecordParser::next()
{
    expect("{\"line\": ");
    uint32_t n = number();
    expect(", \"text\": \"");
    scratch_.clear();
    text(scratch_);
    expect("\", \"command\": ");
    pb::object cmd = command();
    expect("}\n");
    PyObject *line = PyStructSequence_New(lineType);
    if (line == nullptr)
        throw pb::error_already_set();
    pb::object record = pb::reinterpret_steal<pb::object>(line);
    PyStructSequence_SetItem(line, 0, PyLong_FromUnsignedLong(n));
    PyStructSequence_SetItem(line, 1, PyUnicode_DecodeUTF8(scratch_.data(), Py_ssize_t(scratch_.size()), "strict"));
    PyStructSequence_SetItem(line, 2, cmd.release().ptr());
    if (PyErr_Occurred())
        throw pb::error_already_set();
    return record;
}

// The iterator lines() returns.  One step renders the next lines without
// the GIL; a second thread stepping the same iterator meanwhile is refused,
// as a running generator refuses.
class LineReader {
public:
    LineReader(pb::handle source, const std::string &charset);
    LineReader &iter() { return *this; }
    pb::object next();
    void close();

private:
    void step();

    std::shared_ptr<const render::CodePage> page_;
    std::unique_ptr<Source> source_;
    std::string chunk_;
    std::string scratch_;
    std::unique_ptr<render::StringSink> sink_;
    std::unique_ptr<render::Renderer> renderer_;
    std::vector<pb::object> ready_;
    size_t next_ = 0;
    bool more_ = true;
    bool busy_ = false;
};

LineReader::LineReader(pb::handle source, const std::string &charset) : page_(codePage(charset))
{
    if (page_->raw)
        throw pb::value_error("invalid value 'raw' for charset: lines are text; name a code page");
    source_ = std::make_unique<Source>(source.ptr());
    sink_ = std::make_unique<render::StringSink>(chunk_, kSinkBytes);
    // A page per step: page 1 of kLinesPerStep lines, then the next ones.
    render::Options options{render::Format::json, page_.get(), 1, kLinesPerStep, {}};
    renderer_ = std::make_unique<render::Renderer>(filter().entry, options, *sink_);
    render::Status status;
    {
        pb::gil_scoped_release unlocked;
        status = renderer_->open(source_->host());
    }
    source_->raiseIfFailed();
    raiseForStatus(status, describe(source));
}

void LineReader::step()
{
    chunk_.clear();
    ready_.clear();
    next_ = 0;
    busy_ = true;
    {
        pb::gil_scoped_release unlocked;
        more_ = renderer_->readPage(true);
    }
    busy_ = false;
    ready_.reserve(kLinesPerStep);
    for (RecordParser parser(chunk_.data(), chunk_.data() + chunk_.size(), *page_, scratch_); !parser.done();)
        ready_.push_back(parser.next());
    if (!more_) {
        std::unique_ptr<Source> source = std::move(source_);
        renderer_.reset();
        source->raiseIfFailed();
    }
}

pb::object LineReader::next()
{
    if (busy_)
        throw pb::value_error("lines(): this iterator is already running in another thread");
    while (next_ == ready_.size()) {
        if (!more_ || renderer_ == nullptr) {
            close();
            throw pb::stop_iteration();
        }
        step();
    }
    return std::move(ready_[next_++]);
}

// Releases the letter (a file, a buffer's export) before the end.
void LineReader::close()
{
    if (busy_)
        throw pb::value_error("lines(): this iterator is already running in another thread");
    renderer_.reset();
    source_.reset();
    ready_.clear();
    next_ = 0;
    more_ = false;
}

// The iterator's slot, which for loops and next() call directly: what the
// bound __next__ does, without the binding's dispatch for every line.
PyObject *nextLine(PyObject *self)
{
    try {
        return pb::handle(self).cast<LineReader &>().next().release().ptr();
    } catch (pb::stop_iteration &) {
        return nullptr;
    } catch (pb::error_already_set &error) {
        error.restore();
    } catch (pb::builtin_exception &error) {
        error.set_error();
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

}  // namespace

void bindLines(pb::module_ &m)
{
    lineType = PyStructSequence_NewType(&lineDesc);
    if (lineType == nullptr)
        throw pb::error_already_set();
    m.add_object("Line", pb::handle(reinterpret_cast<PyObject *>(lineType)));
    auto iterator = pb::class_<LineReader>(m, "LineIterator", "An iterator over a letter's lines, as lines() returns it.")
        .def(pb::init<pb::handle, const std::string &>(), pb::arg("source"), pb::arg("charset"))
        .def("__iter__", &LineReader::iter, pb::return_value_policy::reference_internal)
        .def("__next__", &LineReader::next)
        .def("close", &LineReader::close, "Releases the letter before the iterator is exhausted.")
        .def("__enter__", &LineReader::iter, pb::return_value_policy::reference_internal)
        .def("__exit__", [](LineReader &reader, pb::handle, pb::handle, pb::handle) { reader.close(); },
             "Releases the letter, as close() does; an exception raised in the block goes on.");
    auto *type = reinterpret_cast<PyTypeObject *>(iterator.ptr());
    type->tp_iternext = nextLine;
    PyType_Modified(type);
}

}  // namespace zavar::py
