#include "descriptor_sink.h"

#include <cerrno>
#include <unistd.h>

#include "posix_file.h"

namespace zavar::view {

DescriptorSink::DescriptorSink(int fd) : Sink(writeAll, this), fd_(fd) {}

bool DescriptorSink::writeAll(void *context, const char *bytes, size_t size)
{
    auto *self = static_cast<DescriptorSink *>(context);
    while (size > 0) {
        ssize_t n = ::write(self->fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            self->error_ = errno;
            if (self->reading_ != nullptr)
                zavar::host::cancelReads(self->reading_);
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool DescriptorSink::closed() const { return error_ == EPIPE; }

}  // namespace zavar::view
