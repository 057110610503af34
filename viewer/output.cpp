/*
 * Gathers text in one fixed buffer that flush writes out, either when room runs short or when
 * called; nothing flushes at destruction, so the last flush is the owner's.
 */
#include "output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zavar::view {

Output::Output(int fd) : fd_(fd), buffer_(new char[capacity]) {}

void Output::write(std::string_view text)
{
    // room promises 64 bytes at most, so 150 bytes go as 64, 64 and 22.
    while (!text.empty()) {
        size_t n = text.size() < 64 ? text.size() : 64;
        std::memcpy(room(n), text.data(), n);
        commit(n);
        text.remove_prefix(n);
    }
}

void Output::writeNumber(unsigned long value)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write({p, size_t(end - p)});
}

void Output::flush()
{
    const char *p = buffer_.get();
    size_t left = error_ != 0 ? 0 : used_;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno;
            if (failureHook_ != nullptr)
                failureHook_(failureContext_);
            break;
        }
        p += n;
        left -= size_t(n);
    }
    // Emptied even after a failure, so room finds space again and callers can keep writing.
    used_ = 0;
}

bool Output::closed() const { return error_ == EPIPE; }

}  // namespace zavar::view
