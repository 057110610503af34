// SPDX-License-Identifier: MIT
#include "text_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <pybind11/pybind11.h>
#include <system_error>
#include <utility>

namespace zavar::py {
namespace {

// How many bytes the UTF-8 sequence that starts with `lead` has.
size_t sequenceLength(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Whether the eight bytes at `p` are all ASCII, with them in `word`.
bool asciiWord(const unsigned char *p, uint64_t &word)
{
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080u) == 0;
}

// Decodes well-formed UTF-8 from `p` into `out` while each character is at
// most `most`.  Returns where it stopped: `end`, or the first byte of a
// wider character, whose value is left in `wider`.  Letters are mostly
// ASCII, taken eight bytes at a time.
template <typename Unit>
const unsigned char *decode(const unsigned char *p, const unsigned char *end, Unit *&out, Py_UCS4 most,
                            Py_UCS4 &wider)
{
    Unit *o = out;
    while (p < end) {
        uint64_t word;
        if (end - p >= 8 && asciiWord(p, word)) {
            if constexpr (sizeof(Unit) == 1)
                std::memcpy(o, &word, 8);
            else
                for (int i = 0; i < 8; ++i)
                    o[i] = Unit(p[i]);
            p += 8;
            o += 8;
            continue;
        }
        Py_UCS4 c = *p;
        const size_t n = std::min(sequenceLength(*p), size_t(end - p));  // never past the end
        if (n > 1) {
            c &= 0x3Fu >> (n - 1);
            for (size_t i = 1; i < n; ++i)
                c = (c << 6) | (p[i] & 0x3Fu);
        }
        if (c > most) {
            wider = c;
            break;
        }
        *o++ = Unit(c);
        p += n;
    }
    out = o;
    return p;
}

// Decodes into the str at `length`, which grows by what was written.
template <typename Unit>
const unsigned char *decodeInto(PyObject *str, size_t &length, Py_UCS4 most, const unsigned char *p,
                                const unsigned char *end, Py_UCS4 &wider)
{
    Unit *start = static_cast<Unit *>(PyUnicode_DATA(str)) + length, *out = start;
    p = decode(p, end, out, most, wider);
    length += size_t(out - start);
    return p;
}

template <typename From, typename To>
void copyWidening(const void *from, void *to, size_t count)
{
    std::copy_n(static_cast<const From *>(from), count, static_cast<To *>(to));
}

// Copies `count` characters of `from` into the wider (or equally wide) `to`.
void copyCharacters(PyObject *from, PyObject *to, size_t count)
{
    const int fromKind = PyUnicode_KIND(from), toKind = PyUnicode_KIND(to);
    const void *source = PyUnicode_DATA(from);
    void *target = PyUnicode_DATA(to);
    if (fromKind == toKind)
        std::memcpy(target, source, count * size_t(fromKind));
    else if (fromKind == PyUnicode_1BYTE_KIND && toKind == PyUnicode_2BYTE_KIND)
        copyWidening<Py_UCS1, Py_UCS2>(source, target, count);
    else if (fromKind == PyUnicode_1BYTE_KIND)
        copyWidening<Py_UCS1, Py_UCS4>(source, target, count);
    else
        copyWidening<Py_UCS2, Py_UCS4>(source, target, count);
}

}  // namespace

// The str starts this small and doubles as it fills: only what is used
// is ever reserved, and widening for the letter's first wide characters
// copies little.
constexpr size_t kFirstCapacity = 64 * 1024;

// Output past this much is decoded by the sink's own thread: a smaller one
// is done before a thread would have started.
constexpr size_t kThreadAfter = 4 << 20;

TextSink::TextSink() : Sink(drainInto, this), capacity_(kFirstCapacity), interpreter_(PyInterpreterState_Get())
{
    str_ = PyUnicode_New(Py_ssize_t(capacity_), most_);
    if (str_ == nullptr) {
        PyErr_Clear();
        noMemory_ = true;
    }
}

TextSink::~TextSink()
{
    joinDecoder();
    Py_XDECREF(str_);
}

PyObject *TextSink::take()
{
    joinDecoder();
    // The renderer writes whole characters: nothing is left partial here.
    if (noMemory_)
        return PyErr_NoMemory();
    if (PyUnicode_Resize(&str_, Py_ssize_t(length_)) != 0)
        return nullptr;
    return std::exchange(str_, nullptr);
}

bool TextSink::drainInto(void *self, const char *bytes, size_t size)
{
    auto *sink = static_cast<TextSink *>(self);
    if (sink->noMemory_)
        return false;
    if (!sink->decoder_.joinable()) {
        // The thread starts once, on the drain that passes the mark; where
        // it cannot, this thread decodes everything.
        sink->drained_ += size;
        const bool passing = sink->drained_ > kThreadAfter && sink->drained_ - size <= kThreadAfter;
        if (!passing || !sink->startDecoder())
            return sink->decode(reinterpret_cast<const unsigned char *>(bytes), size);
    }
    return sink->handOver(bytes, size);
}

bool TextSink::decode(const unsigned char *p, size_t size)
{
    const unsigned char *end = p + size;
    // A character the last drain split is completed from this one.
    if (partialSize_ > 0) {
        const size_t whole = sequenceLength(partial_[0]);
        const size_t taken = std::min(whole - partialSize_, size);
        std::memcpy(partial_ + partialSize_, p, taken);
        partialSize_ += taken;
        p += taken;
        if (partialSize_ < whole)
            return true;
        partialSize_ = 0;
        if (!append(partial_, partial_ + whole))
            return false;
    }
    // A character this drain splits waits for the next.
    const unsigned char *cut = end;
    for (size_t back = 1; back <= 3 && back <= size_t(end - p); ++back) {
        const unsigned char c = end[-back];
        if ((c & 0xC0) == 0x80)
            continue;
        if (sequenceLength(c) > back)
            cut = end - back;
        break;
    }
    partialSize_ = size_t(end - cut);
    std::memcpy(partial_, cut, partialSize_);
    return append(p, cut);
}

bool TextSink::startDecoder()
{
    ring_.reset(new (std::nothrow) unsigned char[kSlots * capacity()]);
    if (ring_ == nullptr)
        return false;
    try {
        decoder_ = std::thread(&TextSink::decodeQueued, this);
    } catch (const std::system_error &) {
        ring_.reset();
        return false;
    }
    return true;
}

// Copies the drained bytes into the slot being filled; a full slot is
// queued, and the renderer waits only when every slot is queued.
bool TextSink::handOver(const char *bytes, size_t size)
{
    if (filling_ + size > capacity()) {
        std::unique_lock<std::mutex> lock(mutex_);
        queueFilling();
        changed_.wait(lock, [this] { return queued_ < kSlots; });
    }
    if (noMemory_)
        return false;
    std::memcpy(slot(fillSlot_) + filling_, bytes, size);
    filling_ += size;
    return true;
}

// With mutex_ held.
void TextSink::queueFilling()
{
    sizes_[fillSlot_] = filling_;
    fillSlot_ = (fillSlot_ + 1) % kSlots;
    filling_ = 0;
    ++queued_;
    changed_.notify_all();
}

// The decoding thread: slots in the order queued, until finishing and
// none is left.  After a failure it only frees them.  Its own thread state,
// made without the GIL, is what growing the str takes the GIL with.
void TextSink::decodeQueued()
{
    PyThreadState *state = PyThreadState_New(interpreter_);
    if (state == nullptr)
        noMemory_ = true;
    consumeQueued();
    if (state != nullptr) {
        PyEval_RestoreThread(state);
        PyThreadState_Clear(state);
        PyThreadState_DeleteCurrent();
    }
}

void TextSink::consumeQueued()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ > 0 || finishing_; });
        if (queued_ == 0)
            return;
        const size_t i = first_;
        lock.unlock();
        if (!noMemory_)
            decode(slot(i), sizes_[i]);
        lock.lock();
        first_ = (first_ + 1) % kSlots;
        --queued_;
        changed_.notify_all();
    }
}

// With the GIL held: lets the thread decode what is queued and end.  The
// GIL is let go meanwhile, since the thread takes it to grow the str.
void TextSink::joinDecoder()
{
    if (!decoder_.joinable())
        return;
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filling_ > 0)
            queueFilling();
        finishing_ = true;
        changed_.notify_all();
    }
    decoder_.join();
    Py_END_ALLOW_THREADS
}

bool TextSink::append(const unsigned char *p, const unsigned char *end)
{
    if (!reserve(size_t(end - p)))
        return false;
    while (p < end) {
        Py_UCS4 wider = 0;
        switch (PyUnicode_KIND(str_)) {
        case PyUnicode_1BYTE_KIND: p = decodeInto<Py_UCS1>(str_, length_, most_, p, end, wider); break;
        case PyUnicode_2BYTE_KIND: p = decodeInto<Py_UCS2>(str_, length_, most_, p, end, wider); break;
        default: p = decodeInto<Py_UCS4>(str_, length_, most_, p, end, wider); break;
        }
        if (p < end && !widen(wider))
            return false;
    }
    return true;
}

// Room for `more` characters; a large str grows by remapping its pages,
// so growing copies nothing.
bool TextSink::reserve(size_t more)
{
    if (capacity_ - length_ >= more)
        return true;
    const size_t wanted = std::max(length_ + more, 2 * capacity_);
    PyGILState_STATE gil = PyGILState_Ensure();
    const bool grown = PyUnicode_Resize(&str_, Py_ssize_t(wanted)) == 0;
    if (!grown)
        PyErr_Clear();
    PyGILState_Release(gil);
    noMemory_ = !grown;
    capacity_ = grown ? wanted : capacity_;
    return grown;
}

// A str of the narrowest kind that holds `point`, with what was written so
// far copied in: a str must be of the narrowest kind for its characters,
// so it widens only when a character needs it (ASCII, Latin-1, UCS-2, UCS-4).
bool TextSink::widen(Py_UCS4 point)
{
    const Py_UCS4 most = point <= 0xFF ? 0xFF : point <= 0xFFFF ? 0xFFFF : 0x10FFFF;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject *wider = PyUnicode_New(Py_ssize_t(capacity_), most);
    if (wider == nullptr)
        PyErr_Clear();
    PyGILState_Release(gil);
    if (wider == nullptr) {
        noMemory_ = true;
        return false;
    }
    copyCharacters(str_, wider, length_);
    gil = PyGILState_Ensure();
    Py_SETREF(str_, wider);
    PyGILState_Release(gil);
    most_ = most;
    return true;
}

// A bytes object smaller than this is made at its first size: a letter's
// output is seldom much shorter than the size it was reserved for.
constexpr size_t kFirstBytes = 64 * 1024;

BytesSink::BytesSink(size_t expected) : Sink(drainInto, this), capacity_(std::max(expected, kFirstBytes))
{
    bytes_ = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(capacity_));
    if (bytes_ == nullptr)
        PyErr_Clear();
}

BytesSink::~BytesSink() { Py_XDECREF(bytes_); }

PyObject *BytesSink::take()
{
    if (bytes_ == nullptr)
        return PyErr_NoMemory();
    // Shrinking gives the pages past the end back; nothing moves.
    if (_PyBytes_Resize(&bytes_, Py_ssize_t(length_)) != 0)
        return nullptr;
    return std::exchange(bytes_, nullptr);
}

bool BytesSink::drainInto(void *self, const char *bytes, size_t size)
{
    auto *sink = static_cast<BytesSink *>(self);
    if (sink->bytes_ == nullptr)
        return false;
    if (sink->capacity_ - sink->length_ < size) {
        // The object is this sink's alone until take(): growing it is safe
        // whatever other threads do, but takes the GIL as the allocator does.
        const size_t wanted = std::max(sink->length_ + size, 2 * sink->capacity_);
        PyGILState_STATE gil = PyGILState_Ensure();
        if (_PyBytes_Resize(&sink->bytes_, Py_ssize_t(wanted)) != 0)
            PyErr_Clear();  // the object is gone: take() raises MemoryError
        PyGILState_Release(gil);
        if (sink->bytes_ == nullptr)
            return false;
        sink->capacity_ = wanted;
    }
    std::memcpy(PyBytes_AS_STRING(sink->bytes_) + sink->length_, bytes, size);
    sink->length_ += size;
    return true;
}

FileSink::FileSink(PyObject *file) : Sink(drainInto, this), file_(file) {}

bool FileSink::drainInto(void *self, const char *bytes, size_t size)
{
    auto *sink = static_cast<FileSink *>(self);
    PyGILState_STATE gil = PyGILState_Ensure();
    const bool wrote = sink->write(bytes, size);
    PyGILState_Release(gil);
    return wrote;
}

// file.write() of each piece until all of it is taken: a raw file may take
// less than it is given, and a write() that answers None is taken to have
// written all.  The piece is handed over as bytes of its own, never as a
// view of the renderer's buffer, which a file object could keep.
bool FileSink::write(const char *bytes, size_t size)
{
    while (size > 0) {
        PyObject *piece = PyBytes_FromStringAndSize(bytes, Py_ssize_t(size));
        PyObject *taken = piece != nullptr ? PyObject_CallMethod(file_, "write", "O", piece) : nullptr;
        Py_XDECREF(piece);
        const long long n = taken == nullptr ? -1 : taken == Py_None ? (long long)size : PyLong_AsLongLong(taken);
        Py_XDECREF(taken);
        if (!PyErr_Occurred() && (n <= 0 || size_t(n) > size))
            PyErr_Format(PyExc_OSError, "write() of the output file took %lld of %zu bytes", n, size);
        if (PyErr_Occurred()) {
            if (errorType_ == nullptr)
                PyErr_Fetch(&errorType_, &error_, &errorTrace_);
            PyErr_Clear();
            return false;
        }
        bytes += n;
        size -= size_t(n);
        written_ += (unsigned long long)n;
    }
    return true;
}

FileSink::~FileSink()
{
    Py_XDECREF(errorType_);
    Py_XDECREF(error_);
    Py_XDECREF(errorTrace_);
}

void FileSink::raiseIfFailed()
{
    if (errorType_ == nullptr)
        return;
    PyErr_Restore(errorType_, error_, errorTrace_);
    errorType_ = error_ = errorTrace_ = nullptr;
    throw pybind11::error_already_set();
}

}  // namespace zavar::py
