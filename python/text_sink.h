// SPDX-License-Identifier: MIT
// The renderer's output decoded straight into a str as it drains, so the
// letter's text is never held twice: each piece of UTF-8 is decoded while
// it is still in cache.  Once the output is large, pieces are handed to a
// thread of the sink's own, so that decoding and making the str's memory
// run beside the rendering rather than after each piece of it.
#ifndef ZAVAR_PY_TEXT_SINK_H
#define ZAVAR_PY_TEXT_SINK_H

#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "sink.h"

namespace zavar::py {

class TextSink : public render::Sink {
public:
    TextSink();  // with the GIL held
    ~TextSink();  // with the GIL held
    TextSink(const TextSink &) = delete;
    TextSink &operator=(const TextSink &) = delete;

    // With the GIL held, once the renderer is done: the str of everything
    // drained (a new reference), or null with MemoryError set when the str
    // could not grow.
    PyObject *take();

private:
    // Called without the GIL; the str is grown or widened with it.
    static bool drainInto(void *self, const char *bytes, size_t size);
    bool decode(const unsigned char *p, size_t size);
    bool append(const unsigned char *p, const unsigned char *end);
    bool reserve(size_t more);
    bool widen(Py_UCS4 point);

    // Pieces for the decoding thread: the renderer fills one slot of the
    // ring while the thread decodes the slots queued before it.
    static constexpr size_t kSlots = 4;
    bool startDecoder();
    bool handOver(const char *bytes, size_t size);
    void queueFilling();
    void decodeQueued();
    void consumeQueued();
    void joinDecoder();
    unsigned char *slot(size_t i) const { return ring_.get() + i * capacity(); }

    PyObject *str_ = nullptr;  // compact, of `capacity_` characters, `length_` written
    size_t length_ = 0;
    size_t capacity_ = 0;
    Py_UCS4 most_ = 0x7F;  // the widest character the str's kind holds
    unsigned char partial_[4] = {};  // a character split between two drains
    size_t partialSize_ = 0;
    std::atomic<bool> noMemory_{false};  // set by the decoding thread too
    size_t drained_ = 0;  // bytes drained before the thread starts

    PyInterpreterState *interpreter_;  // the caller's, for the thread's state
    std::thread decoder_;
    std::mutex mutex_;  // guards first_, queued_ and finishing_
    std::condition_variable changed_;
    std::unique_ptr<unsigned char[]> ring_;  // kSlots slots of capacity() bytes
    size_t sizes_[kSlots] = {};
    size_t first_ = 0;    // the oldest queued slot
    size_t queued_ = 0;   // slots queued for the thread, from first_
    size_t fillSlot_ = 0; // the slot after the queued ones, which the renderer fills
    size_t filling_ = 0;  // bytes in it
    bool finishing_ = false;
};

// The renderer's output straight into a bytes object that grows as it
// fills, so the output is held once: a large one grows by remapping its
// pages, which copies nothing, and is cut to its length at the end.
class BytesSink : public render::Sink {
public:
    explicit BytesSink(size_t expected);  // with the GIL held; `expected` bytes reserved
    ~BytesSink();  // with the GIL held
    BytesSink(const BytesSink &) = delete;
    BytesSink &operator=(const BytesSink &) = delete;

    // With the GIL held, once the renderer is done: the bytes (a new
    // reference), or null with MemoryError set when they could not grow.
    PyObject *take();

private:
    static bool drainInto(void *self, const char *bytes, size_t size);  // without the GIL

    PyObject *bytes_ = nullptr;  // of `capacity_` bytes, `length_` written
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// The renderer's output written to a binary file object as it drains, a
// buffer at a time, so memory stays flat however long the output is.
class FileSink : public render::Sink {
public:
    explicit FileSink(PyObject *file);  // with the GIL held; borrowed
    ~FileSink();  // with the GIL held
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    // With the GIL held: raises what a write raised, if one did.
    void raiseIfFailed();
    // The bytes written.
    unsigned long long written() const { return written_; }

private:
    static bool drainInto(void *self, const char *bytes, size_t size);  // without the GIL
    bool write(const char *bytes, size_t size);  // with the GIL

    PyObject *file_;
    unsigned long long written_ = 0;
    PyObject *errorType_ = nullptr, *error_ = nullptr, *errorTrace_ = nullptr;  // owned
};

}  // namespace zavar::py

#endif
