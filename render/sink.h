// SPDX-License-Identifier: MIT
// Where rendered output goes: a buffer that the renderer fills and hands to
// a callback when it is full and at the end.  The host decides what the
// callback does: write to a descriptor, append to a string, pass to a page.
#ifndef ZAVAR_RENDER_SINK_H
#define ZAVAR_RENDER_SINK_H

#include <cstddef>
#include <memory>
#include <string>

namespace zavar::render {

class Sink {
public:
    // Takes `size` bytes of output; false when they could not be delivered,
    // which ends the rendering (every later drain is dropped).
    using DrainFn = bool (*)(void *context, const char *bytes, size_t size);

    static constexpr size_t defaultCapacity = 256 * 1024;
    static constexpr size_t minimumCapacity = 256;

    // A sink with a buffer of `capacity` bytes (at least minimumCapacity).
    Sink(DrainFn drain, void *context, size_t capacity = defaultCapacity);
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    char *buffer() const { return buffer_.get(); }
    size_t capacity() const { return capacity_; }

    // Hands bytes to the callback, unless an earlier drain failed.
    bool drain(const char *bytes, size_t size);
    bool failed() const { return failed_; }

private:
    DrainFn drain_;
    void *context_;
    size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    bool failed_ = false;
};

// A sink that appends everything to `text`.
class StringSink : public Sink {
public:
    explicit StringSink(std::string &text, size_t capacity = defaultCapacity);
};

}  // namespace zavar::render

#endif
