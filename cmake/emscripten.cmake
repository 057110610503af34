# SPDX-License-Identifier: MIT
# WebAssembly with Debian's emscripten; the test programs run under Node.

# Node 18 and later have fetch(), which this emscripten's output then tries
# on the .wasm's file path, and fails; without it, the output reads the file.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch CACHE STRING "Runs the test programs")

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
