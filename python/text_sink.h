// SPDX-License-Identifier: MIT
// The renderer's output decoded straight into a str as it drains, so the
// letter's text is never held twice: each piece of UTF-8 is decoded while
// it is still in cache.
#ifndef ZAVAR_PY_TEXT_SINK_H
#define ZAVAR_PY_TEXT_SINK_H

#include <Python.h>

#include <cstddef>

#include "sink.h"

namespace zavar::py {

class TextSink : public render::Sink {
public:
    TextSink();  // with the GIL held
    ~TextSink();  // with the GIL held
    TextSink(const TextSink &) = delete;
    TextSink &operator=(const TextSink &) = delete;

    // With the GIL held: the str of everything drained (a new reference),
    // or null with MemoryError set when the str could not grow.
    PyObject *take();

private:
    // Called without the GIL; takes it only to grow or widen the str.
    static bool drainInto(void *self, const char *bytes, size_t size);
    bool append(const unsigned char *p, const unsigned char *end);
    bool reserve(size_t more);
    bool widen(Py_UCS4 point);

    PyObject *str_ = nullptr;  // compact, of `capacity_` characters, `length_` written
    size_t length_ = 0;
    size_t capacity_ = 0;
    Py_UCS4 most_ = 0x7F;  // the widest character the str's kind holds
    unsigned char partial_[4] = {};  // a character split between two drains
    size_t partialSize_ = 0;
    bool noMemory_ = false;
};

}  // namespace zavar::py

#endif
