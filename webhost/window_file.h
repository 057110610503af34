// SPDX-License-Identifier: MIT
// What web_host.cpp lends the module's other C functions: the filter's
// entry points, and files over the JavaScript side's reader windows.
#ifndef ZAVAR_WEBHOST_WINDOW_FILE_H
#define ZAVAR_WEBHOST_WINDOW_FILE_H

#include <cstdint>
#include <memory>

#include "render.h"

namespace zavar::web {

const render::EntryPoints &filterEntryPoints();

struct WindowFileDeleter {
    void operator()(HostFile *file) const;
};
using WindowFilePtr = std::unique_ptr<HostFile, WindowFileDeleter>;

// A file of `size` bytes over the JavaScript side's file `source`; null
// when no memory is left.
WindowFilePtr newWindowFile(int32_t source, uint32_t size);
// Whether a read of the JavaScript side's file failed.
bool windowFileFailed(const HostFile *file);

}  // namespace zavar::web

#endif
