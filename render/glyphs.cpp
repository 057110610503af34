// SPDX-License-Identifier: MIT
// The byte tables of the formats: a code point as UTF-8, escaped for HTML
// or JSON where those need it; and text given as UTF-8 made fit for HTML.
#include <cstdio>
#include <string>
#include <string_view>

#include "state.h"

namespace zavar::render {
namespace {

std::string utf8(char32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string htmlForm(char32_t cp)
{
    switch (cp) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    default: return utf8(cp);
    }
}

// Every control character escaped, C1 and DEL included.
std::string jsonForm(char32_t cp)
{
    if (cp == '"' || cp == '\\')
        return std::string("\\") + char(cp);
    if (isControl(cp)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(cp));
        return escaped;
    }
    return utf8(cp);
}

std::string formOf(Format format, const CodePage &page, unsigned byte)
{
    if (page.raw)
        return std::string(1, char(byte));
    const char32_t cp = page.points[byte];
    switch (format) {
    case Format::html: return htmlForm(cp);
    case Format::json: return jsonForm(cp);
    default: return utf8(cp);
    }
}

}  // namespace

char32_t decodeUtf8(std::string_view text, size_t &length)
{
    const unsigned char lead = text[0];
    length = 1;
    if (lead < 0x80)
        return lead;
    // The sequence's length and the range of its second byte, which rules
    // out overlong forms, surrogates and points beyond U+10FFFF.
    size_t size = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    char32_t point = lead & (0x7F >> size);
    for (; length < size; ++length, low = 0x80, high = 0xBF) {
        const unsigned char next = length < text.size() ? text[length] : 0;
        if (next < low || next > high)
            return replacementCharacter;
        point = point << 6 | (next & 0x3F);
    }
    return size == 0 ? replacementCharacter : point;
}

std::string htmlText(std::string_view bytes)
{
    std::string html;
    for (size_t length; !bytes.empty(); bytes.remove_prefix(length)) {
        const char32_t point = decodeUtf8(bytes, length);
        html += htmlForm(isControl(point) ? replacementCharacter : point);
    }
    return html;
}

void buildGlyphs(Format format, const CodePage &page, Glyph (&glyphs)[256])
{
    for (unsigned b = 0; b < 256; ++b) {
        const std::string form = formOf(format, page, b);
        Glyph &g = glyphs[b];
        std::memset(&g, 0, sizeof g);
        form.copy(g.bytes, sizeof g.bytes);
        g.length = uint8_t(form.size());
    }
}

}  // namespace zavar::render
