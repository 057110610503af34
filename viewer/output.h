// Buffered writing to a descriptor in large chunks, with no per-character
// system call; a closed pipe or a write error stops it for good.
#ifndef ZAVAR_VIEW_OUTPUT_H
#define ZAVAR_VIEW_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace zavar::view {

class Output {
public:
    static constexpr size_t capacity = 256 * 1024;

    explicit Output(int fd);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // A place for at least `n` (at most 64) bytes; commit what was used.
    char *room(size_t n)
    {
        if (capacity - used_ < n)
            flush();
        return buffer_.get() + used_;
    }
    void commit(size_t n) { used_ += n; }
    bool fits(size_t n) const { return capacity - used_ >= n; }

    void put(char c) { *room(1) = c; commit(1); }
    void write(std::string_view text);
    void writeNumber(unsigned long value);

    // Writes out what is buffered.  After a failure everything is dropped.
    void flush();

    // Calls `hook(context)` when a write fails; null for none.
    void onFailure(void (*hook)(void *), void *context)
    {
        failureHook_ = hook;
        failureContext_ = context;
    }

    bool failed() const { return error_ != 0; }
    // The reader of the output went away: end quietly.
    bool closed() const;
    int error() const { return error_; }

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    int error_ = 0;
    void (*failureHook_)(void *) = nullptr;
    void *failureContext_ = nullptr;
};

}  // namespace zavar::view

#endif
