// SPDX-License-Identifier: MIT
// The viewer's sink: rendered output written to a descriptor in large
// chunks.  A failed write ends the output for good and stops the reading
// of the file being shown within one block; a closed pipe ends the program.
#ifndef ZAVAR_VIEW_DESCRIPTOR_SINK_H
#define ZAVAR_VIEW_DESCRIPTOR_SINK_H

#include "convert.h"

namespace zavar::view {

// When `error` is EPIPE, the reader of the output went away: ends the
// program as SIGPIPE ends it, even where SIGPIPE was inherited ignored, so
// the status says so whatever was left to write.
void endIfPipeClosed(int error);

class DescriptorSink : public convert::FileSink {
public:
    explicit DescriptorSink(int fd) : FileSink(fd, endIfPipeClosed) {}
};

}  // namespace zavar::view

#endif
