// SPDX-License-Identifier: MIT
#include "descriptor_sink.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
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
            endIfPipeClosed(errno);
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

void endIfPipeClosed(int error)
{
    if (error != EPIPE)
        return;
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
}

}  // namespace zavar::view
