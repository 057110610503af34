// SPDX-License-Identifier: MIT
// Each byte's code point, asked of iconv(3) one byte at a time: a byte it
// cannot convert is undefined in the code page, a byte it wants more input
// for shows a character set that is not one byte per character.  Where
// iconv lacks a name, a table the caller built in may have it.
#include "charset.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <new>
#include <strings.h>

namespace zavar::render {
namespace {

enum class Byte { defined, undefined, multibyte };

// Converts `byte` alone to one UTF-32LE code point.
Byte convert(iconv_t cd, unsigned char byte, char32_t &point)
{
    char in[1] = {char(byte)};
    unsigned char out[8];
    char *inPtr = in;
    char *outPtr = reinterpret_cast<char *>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (result == size_t(-1))
        return errno == EILSEQ ? Byte::undefined : Byte::multibyte;
    // Flushes a stateful converter: anything it still holds is another sign.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1) || inLeft != 0)
        return Byte::multibyte;
    if (sizeof out - outLeft != 4)
        return sizeof out == outLeft ? Byte::undefined : Byte::multibyte;
    point = char32_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
    return Byte::defined;
}

bool fillFromIconv(iconv_t cd, CodePage &page, std::string &error)
{
    for (unsigned b = 0; b < 256; ++b) {
        char32_t point = replacementCharacter;
        Byte kind = convert(cd, static_cast<unsigned char>(b), point);
        if (kind == Byte::multibyte) {
            error = "character set '" + page.name + "' is not one byte per character";
            return false;
        }
        // A control character would break the line structure of the output
        // or drive the terminal that shows it (C1's CSI as ESC does).
        page.points[b] = kind == Byte::defined && !isControl(point) ? point : replacementCharacter;
    }
    if (page.points[0x20] != U' ') {
        error = "character set '" + page.name + "' does not keep the space of byte 32";
        return false;
    }
    return true;
}

// Only EINVAL says that iconv does not know the name; any other failure is
// a lack of memory, which fails as every allocation does.  glibc reports a
// failed allocation inside its module lookup as EINVAL too, so an unknown
// name is believed only when a second attempt agrees.
iconv_t openConverter(const char *name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        errno = 0;
        iconv_t cd = iconv_open("UTF-32LE", name);
        if (cd != iconv_t(-1))
            return cd;
        if (errno != EINVAL)
            throw std::bad_alloc();
    }
    return iconv_t(-1);
}

}  // namespace

const BuiltInCodePage *findBuiltIn(std::string_view name, std::span<const BuiltInCodePage> builtIn)
{
    const std::string named(name);
    for (const BuiltInCodePage &table : builtIn)
        if (strcasecmp(named.c_str(), table.name) == 0 || strcasecmp(named.c_str(), table.alias) == 0)
            return &table;
    return nullptr;
}

bool loadCodePage(std::string_view name, CodePage &page, std::string &error, std::span<const BuiltInCodePage> builtIn)
{
    page = CodePage{};
    page.name = std::string(name);
    if (strcasecmp(page.name.c_str(), "raw") == 0) {
        page.raw = true;
        for (unsigned b = 0; b < 256; ++b)
            page.points[b] = b;
        return true;
    }
    iconv_t cd = openConverter(page.name.c_str());
    if (cd == iconv_t(-1)) {
        if (const BuiltInCodePage *table = findBuiltIn(page.name, builtIn)) {
            std::copy(std::begin(table->points), std::end(table->points), page.points);
            return true;
        }
        error = "unknown character set '" + page.name + "'";
        return false;
    }
    bool ok = fillFromIconv(cd, page, error);
    iconv_close(cd);
    return ok;
}

}  // namespace zavar::render
