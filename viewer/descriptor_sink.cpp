// SPDX-License-Identifier: MIT
#include "descriptor_sink.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace zavar::view {

void endIfPipeClosed(int error)
{
    if (error != EPIPE)
        return;
    // raise ends the program only with the default action in place and the signal unblocked, so
    // both steps come before it.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
}

}  // namespace zavar::view
