// How the viewer writes the bytes 128 to 255 of a letter as text.
#ifndef ZAVAR_VIEW_CHARSET_H
#define ZAVAR_VIEW_CHARSET_H

#include <array>
#include <cstdint>

namespace zavar::view {

// One byte's output form: up to three bytes of UTF-8.
struct Encoded {
    char bytes[3];
    uint8_t length;
};

using CharsetTable = std::array<Encoded, 256>;

// The table named `name` ("cp437", "latin1" or "raw"), or null.
const CharsetTable *findCharset(const char *name);

}  // namespace zavar::view

#endif
