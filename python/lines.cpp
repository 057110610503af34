// SPDX-License-Identifier: MIT
// lines(): a letter's lines as Line records, rendered a few hundred at a
// time, so memory stays flat however long the letter is.

#include <optional>
#include <vector>

#include "native.h"
#include "sample.h"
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

// The lines of one step, as the renderer delivers them without the GIL:
// their texts one after another, and for each its number, length and
// command.  Python's records are made from them once the GIL is back.
struct Step {
    struct Record {
        uint32_t number;
        uint32_t textSize;
        char command[3];
        bool hasCommand;
    };
    std::string texts;
    std::vector<Record> records;

    static bool take(void *step, const render::Line &line)
    {
        auto &self = *static_cast<Step *>(step);
        Record record{line.number, uint32_t(line.text.size()), {}, line.command.size() == 3};
        line.command.copy(record.command, 3);
        self.texts.append(line.text);
        self.records.push_back(record);
        return true;
    }
};

// The three bytes of a dot command are the letter's own: shown through the
// code page.
pb::object commandOf(const Step::Record &record, const render::CodePage &page)
{
    if (!record.hasCommand)
        return pb::none();
    Py_UCS4 chars[3];
    for (int i = 0; i < 3; ++i)
        chars[i] = Py_UCS4(page.points[static_cast<unsigned char>(record.command[i])]);
    return pb::reinterpret_steal<pb::object>(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars, 3));
}

pb::object lineOf(const Step::Record &record, const char *text, const render::CodePage &page)
{
    pb::object cmd = commandOf(record, page);
    PyObject *line = PyStructSequence_New(lineType);
    if (line == nullptr)
        throw pb::error_already_set();
    pb::object result = pb::reinterpret_steal<pb::object>(line);
    PyStructSequence_SetItem(line, 0, PyLong_FromUnsignedLong(record.number));
    PyStructSequence_SetItem(line, 1, PyUnicode_DecodeUTF8(text, Py_ssize_t(record.textSize), "strict"));
    PyStructSequence_SetItem(line, 2, cmd.release().ptr());
    if (PyErr_Occurred())
        throw pb::error_already_set();
    return result;
}

// The iterator lines() returns.  One step renders the next lines without
// the GIL; a second thread stepping the same iterator meanwhile is refused,
// as a running generator refuses.
class LineReader {
public:
    LineReader(pb::handle source, pb::handle charset);
    LineReader &iter() { return *this; }
    pb::object next();
    void close();
    // The page charset="auto" chose; None for a page named.
    pb::object detected() const;

private:
    void step();

    std::shared_ptr<const render::CodePage> page_;
    std::unique_ptr<Source> source_;
    // With charset="auto": the letter read through its sample, and the page
    // the sample's text chose.
    std::unique_ptr<detect::SampledLetter> sampled_;
    std::string detected_;
    Step step_;
    std::unique_ptr<render::LineSink> sink_;
    std::unique_ptr<render::Renderer> renderer_;
    std::vector<pb::object> ready_;
    size_t next_ = 0;
    bool more_ = true;
    bool busy_ = false;
};

LineReader::LineReader(pb::handle source, pb::handle charset)
{
    const render::Settings settings = settleOptions(pb::str("text"), pb::str(name(render::Option::charset, charset)),
                                                    pb::int_(0), pb::int_(render::defaultPageLines), true);
    if (settings.codePage.raw)
        throw pb::value_error("invalid value 'raw' for charset: lines are text; name a code page");
    page_ = std::make_shared<render::CodePage>(settings.codePage);
    source_ = std::make_unique<Source>(source.ptr());
    sink_ = std::make_unique<render::LineSink>(Step::take, &step_, kSinkBytes);
    render::Status status;
    {
        pb::gil_scoped_release unlocked;
        HostFile *host = source_->host();
        // As render_bytes(charset="auto") does: the sample first, then the
        // letter from its start in the page the sample's text chose.
        if (settings.detect) {
            sampled_ = std::make_unique<detect::SampledLetter>(filter().entry, host);
            detect::Detection found = detector().detect(sampled_->text(), detect::Answer::page);
            if (found.page != nullptr)
                page_ = std::make_shared<render::CodePage>(*found.page);
            detected_ = std::move(found.charset);
            host = sampled_->host();
        }
        // A page per step: page 1 of kLinesPerStep lines, then the next ones.
        render::Options options{render::Format::text, page_.get(), 1, kLinesPerStep, {}};
        renderer_ = std::make_unique<render::Renderer>(filter().entry, options, *sink_);
        status = renderer_->open(host);
    }
    source_->raiseIfFailed();
    raiseForStatus(status, describe(source));
}

void LineReader::step()
{
    step_.texts.clear();
    step_.records.clear();
    ready_.clear();
    next_ = 0;
    busy_ = true;
    {
        pb::gil_scoped_release unlocked;
        more_ = renderer_->readPage(true);
    }
    busy_ = false;
    ready_.reserve(step_.records.size());
    const char *text = step_.texts.data();
    for (const Step::Record &record : step_.records) {
        ready_.push_back(lineOf(record, text, *page_));
        text += record.textSize;
    }
    if (!more_) {
        std::unique_ptr<Source> source = std::move(source_);
        renderer_.reset();
        sampled_.reset();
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
    sampled_.reset();
    source_.reset();
    ready_.clear();
    next_ = 0;
    more_ = false;
}

pb::object LineReader::detected() const
{
    return detected_.empty() ? pb::object(pb::none()) : pb::object(pb::str(detected_));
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
        .def(pb::init<pb::handle, pb::handle>(), pb::arg("source"), pb::arg("charset"))
        .def("__iter__", &LineReader::iter, pb::return_value_policy::reference_internal)
        .def("__next__", &LineReader::next)
        .def("close", &LineReader::close, "Releases the letter before the iterator is exhausted.")
        .def_property_readonly("detected", &LineReader::detected,
                               "The code page charset=\"auto\" chose, as detect() names it; None for a page named.")
        .def("__enter__", &LineReader::iter, pb::return_value_policy::reference_internal)
        .def("__exit__", [](LineReader &reader, pb::handle, pb::handle, pb::handle) { reader.close(); },
             "Releases the letter, as close() does; an exception raised in the block goes on.");
    auto *type = reinterpret_cast<PyTypeObject *>(iterator.ptr());
    type->tp_iternext = nextLine;
    PyType_Modified(type);
}

}  // namespace zavar::py
