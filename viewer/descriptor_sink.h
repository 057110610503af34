// SPDX-License-Identifier: MIT
// The viewer's sink: rendered output written to a descriptor in large
// chunks.  A failed write ends the output for good and stops the reading
// of the file being shown within one block; a closed pipe ends the program.
#ifndef ZAVAR_VIEW_DESCRIPTOR_SINK_H
#define ZAVAR_VIEW_DESCRIPTOR_SINK_H

#include "sink.h"
#include "zavar_avo.h"

namespace zavar::view {

// When `error` is EPIPE, the reader of the output went away: ends the
// program as SIGPIPE ends it, even where SIGPIPE was inherited ignored, so
// the status says so whatever was left to write.
void endIfPipeClosed(int error);

class DescriptorSink : public render::Sink {
public:
    explicit DescriptorSink(int fd);

    // The file being read while output is written; null for none.
    void setReading(HostFile *file) { reading_ = file; }

    // The errno of the failed write, or 0.
    int error() const { return error_; }

private:
    static bool writeAll(void *self, const char *bytes, size_t size);

    int fd_;
    int error_ = 0;
    HostFile *reading_ = nullptr;
};

}  // namespace zavar::view

#endif
