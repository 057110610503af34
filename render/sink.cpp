// SPDX-License-Identifier: MIT
#include "sink.h"

#include <algorithm>

namespace zavar::render {

// capacity_ is declared before buffer_, so it is set first and the buffer gets the raised size: a
// request for 100 bytes allocates 256.
Sink::Sink(DrainFn drain, void *context, size_t capacity)
    : drain_(drain), context_(context), capacity_(std::max(capacity, minimumCapacity)),
      buffer_(new char[capacity_])
{
}

bool Sink::drain(const char *bytes, size_t size)
{
    // Empty output skips the callback, so it cannot fail a sink, and once failed_ is set the
    // callback is not called again.
    if (!failed_ && size > 0 && !drain_(context_, bytes, size))
        failed_ = true;
    return !failed_;
}

namespace {

bool appendTo(void *text, const char *bytes, size_t size)
{
    static_cast<std::string *>(text)->append(bytes, size);
    return true;
}

}  // namespace

StringSink::StringSink(std::string &text, size_t capacity) : Sink(appendTo, &text, capacity) {}

LineSink::LineSink(LineFn deliver, void *context, size_t capacity)
    : Sink(collect, this, capacity), deliver_(deliver), context_(context)
{
}

bool LineSink::collect(void *self, const char *bytes, size_t size)
{
    static_cast<LineSink *>(self)->text_.append(bytes, size);
    return true;
}

void LineSink::endLine(uint32_t number, std::string_view command)
{
    // The Line views text_, which is cleared right after, so a callback that keeps the text must
    // copy it.
    if (!failed() && !deliver_(context_, Line{number, text_, command}))
        fail();
    text_.clear();
}

}  // namespace zavar::render
