// SPDX-License-Identifier: MIT
// Code pages: what each byte of a letter stands for, read once from the C
// library's iconv(3) so that rendering a character is one table lookup.
#ifndef ZAVAR_RENDER_CHARSET_H
#define ZAVAR_RENDER_CHARSET_H

#include <span>
#include <string>
#include <string_view>

namespace zavar::render {

struct CodePage {
    std::string name;         // as the user gave it
    bool raw = false;         // bytes pass as they are, not as UTF-8
    char32_t points[256] = {};  // each byte's code point; U+FFFD if undefined or a control
};

constexpr char32_t replacementCharacter = 0xFFFD;

// C0, DEL and C1: code points a terminal or a parser acts on, never text.
constexpr bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

// A code page made ahead of time, for a C library whose iconv lacks it:
// each byte's code point as loadCodePage made it on the machine that wrote
// the table.
struct BuiltInCodePage {
    const char *name;   // "cp852"
    const char *alias;  // "IBM852"
    char32_t points[256];
};

// Fills `page` for `name`: "raw", or any one-byte character set that iconv
// knows, by any of its names in any case ("cp437", "IBM850", "latin1"), or
// else one of `builtIn` by its name or alias in any case.  Returns false
// with a message naming it in `error` when neither knows it, or when it is
// not one byte per character or keeps no space.
bool loadCodePage(std::string_view name, CodePage &page, std::string &error,
                  std::span<const BuiltInCodePage> builtIn = {});

// The one of `builtIn` named `name` (or its alias) in any case; null if none.
const BuiltInCodePage *findBuiltIn(std::string_view name, std::span<const BuiltInCodePage> builtIn);

}  // namespace zavar::render

#endif
