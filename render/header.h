// SPDX-License-Identifier: MIT
// A letter's header read by the host itself: the title before the first
// ';', the number field as the filter computes it, and where the body
// begins.  It reads through the HostFile's own routines, in the blocks the
// filter reads, from the start of the file as the filter's reader does,
// and stops with the block that holds the header's end.
#ifndef ZAVAR_RENDER_HEADER_H
#define ZAVAR_RENDER_HEADER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "charset.h"
#include "render.h"
#include "zavar_avo.h"

namespace zavar::render {

struct Header {
    std::string title;        // the bytes before the first ';', as they are
    uint32_t number = 0;      // the field after it, as the filter reads it
    uint32_t bodyOffset = 0;  // the byte after the header's line feed
};

// Reads the header of the letter that `host` holds into `header`.  Like
// the filter, it scans as far as the input goes for the ';', the ',' and
// the line feed, so a file is a letter here exactly when it is one to the
// filter; a failed read ends the input, as it does for the filter.  When
// the header is complete the host is moved to the body's start (a host
// that cannot seek stays where its last read left it).  Returns done, or
// notLetter when the input ends inside the header (`header` then holds
// what was gathered).  Throws std::bad_alloc when the title finds no room.
Status readHeader(HostFile *host, Header &header);

// The number field's rule, one byte at a time: no test for digits, each
// byte adds its value less 48, wrapping in 32 bits.
constexpr uint32_t addDigit(uint32_t number, unsigned char byte)
{
    return number * 10 + uint32_t(int32_t(byte) - '0');
}

// `bytes` decoded as the renderer decodes text in `page`: each byte's code
// point as UTF-8, U+FFFD for a control or an undefined byte.  A raw page
// gives the bytes as they are.
std::string decodeText(const CodePage &page, std::string_view bytes);

}  // namespace zavar::render

#endif
