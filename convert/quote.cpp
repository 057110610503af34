// SPDX-License-Identifier: MIT
#include "quote.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace zavar::convert {
namespace {

// One character of a name and what writing it needs.
struct Piece {
    size_t length = 1;         // its bytes
    bool escaped = false;      // no printable character: written as $'\ooo'
    bool special = false;      // the shell takes it otherwise: the name is quoted
    bool doubleQuoted = true;  // means itself between double quotes
};

// The length of the character at `at`, and whether the locale prints it.
// Bytes that are no character, or that break off at the end, print not.
size_t character(std::string_view name, size_t at, bool &printable)
{
    const unsigned char byte = name[at];
    if (byte < 0x80 || MB_CUR_MAX == 1) {
        printable = byte < 0x80 ? byte >= 0x20 && byte < 0x7F : std::isprint(byte) != 0;
        return 1;
    }
    std::mbstate_t state{};
    wchar_t wide;
    const size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
    printable = length < size_t(-2) && std::iswprint(wint_t(wide)) != 0;
    return length == size_t(-1) ? 1 : length == size_t(-2) ? name.size() - at : length;
}

// A printable ASCII character at `at` of a name of `size` bytes: what the
// shell would make of it.
void classifyAscii(Piece &p, char c, size_t at, size_t size)
{
    if (std::strchr("!\"$&()*;<=>?[\\^`|", c) != nullptr) {
        p.special = true;
        p.doubleQuoted = false;
    } else if (c == ' ' || c == '\'' || c == ':') {
        // The colon too, as it parts a message's fields.
        p.special = true;
    } else if (c == '#' || c == '~') {
        // A comment or a home folder only where a word starts.
        p.special = p.doubleQuoted = at == 0;
    } else if (c == '{' || c == '}') {
        // A brace is a word of the shell's only alone.
        p.special = p.doubleQuoted = size == 1;
    }
}

Piece pieceAt(std::string_view name, size_t at)
{
    Piece p;
    bool printable;
    p.length = character(name, at, printable);
    const unsigned char c = name[at];
    if (!printable) {
        p.escaped = p.special = true;
        p.doubleQuoted = false;
    } else if (c < 0x80) {
        classifyAscii(p, char(c), at, name.size());
    }
    return p;
}

// One byte inside $'...': C's letter where it has one, else three octal digits.
void appendEscaped(std::string &out, unsigned char byte)
{
    static constexpr char kControls[] = "\a\b\t\n\v\f\r";
    const char *named = byte != 0 ? std::strchr(kControls, byte) : nullptr;
    if (named != nullptr) {
        out += '\\';
        out += "abtnvfr"[named - kControls];
        return;
    }
    const char octal[] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
    out.append(octal, sizeof octal);
}

}  // namespace

std::string quoteName(std::string_view name)
{
    bool special = name.empty(), quote = false, doubleQuoted = true;
    for (size_t at = 0; at < name.size();) {
        const Piece p = pieceAt(name, at);
        special |= p.special;
        quote |= name[at] == '\'';
        doubleQuoted &= p.doubleQuoted;
        at += p.length;
    }
    if (!special)
        return std::string(name);
    if (quote && doubleQuoted)
        return '"' + std::string(name) + '"';
    // Single quotes throughout; each escaped run closes them for $'...',
    // and a quote closes them for \'.
    std::string out = "'";
    bool escaping = false;
    for (size_t at = 0; at < name.size();) {
        const Piece p = pieceAt(name, at);
        if (p.escaped) {
            out += escaping ? "" : "'$'";
            for (size_t i = 0; i < p.length; ++i)
                appendEscaped(out, static_cast<unsigned char>(name[at + i]));
        } else if (name[at] == '\'') {
            out += "'\\''";
        } else {
            out += escaping ? "''" : "";
            out.append(name.substr(at, p.length));
        }
        escaping = p.escaped;
        at += p.length;
    }
    return out + "'";
}

}  // namespace zavar::convert
