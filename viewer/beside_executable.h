// SPDX-License-Identifier: MIT
// Where the viewer's own library lies.
#ifndef ZAVAR_VIEW_BESIDE_EXECUTABLE_H
#define ZAVAR_VIEW_BESIDE_EXECUTABLE_H

#include <string>

namespace zavar::view {

// The library installed or built beside the viewer's executable.
std::string besideExecutable();

}  // namespace zavar::view

#endif
