// SPDX-License-Identifier: MIT
// Where rendered output goes: a buffer that the renderer fills and hands to
// a callback when it is full and at the end.  The host decides what the
// callback does: write to a descriptor, append to a string, pass to a page.
#ifndef ZAVAR_RENDER_SINK_H
#define ZAVAR_RENDER_SINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

protected:
    // Ends the rendering, as a refused drain does.
    void fail() { failed_ = true; }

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

// One line of a letter: its number from 1, its text (UTF-8, without its
// line end or trailing spaces) and its dot command (the letter's three
// bytes, ".FO"; empty for a line of text).
struct Line {
    uint32_t number;
    std::string_view text;
    std::string_view command;
};

// A sink that takes a letter's lines one at a time, for a host that wants
// records rather than a format: a Renderer made over it hands each line
// to the callback as it ends.
class LineSink : public Sink {
public:
    // Takes one line; false ends the rendering, as a refused drain does.
    using LineFn = bool (*)(void *context, const Line &line);

    LineSink(LineFn deliver, void *context, size_t capacity = defaultCapacity);

    // The renderer's side: the text drained since the last line is the
    // text of line `number`.
    void endLine(uint32_t number, std::string_view command);

private:
    static bool collect(void *self, const char *bytes, size_t size);

    LineFn deliver_;
    void *context_;
    std::string text_;  // the line's text, drained in pieces when it is long
};

}  // namespace zavar::render

#endif
