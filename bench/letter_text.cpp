// SPDX-License-Identifier: MIT
#include "letter_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace bench {
namespace {

// Letter prose, a few words with cp437 accents (0x82 é, 0x8A è, 0x81 ü).
constexpr std::array<std::string_view, 32> kWords = {
    "the", "of", "and", "to", "a", "in", "that", "is", "for", "it", "with", "as",
    "your", "order", "invoice", "delivery", "we", "have", "received", "please",
    "find", "enclosed", "regards", "customer", "account", "March", "payment",
    "caf\x82", "d\x8Apot", "M\x81ller", "sincerely", "department"};
// Entries without a trailing space run straight into the first word, giving for example ".GRthe".
constexpr std::array<std::string_view, 6> kDotLines = {".GR", ".EG", ".FO ", ".FF", ".XY ", ".gr "};

}  // namespace

// Each call advances the state once, so the text depends on the exact sequence of draws: adding,
// removing or reordering a call changes every letter from that point on. The bound must not be
// zero, as it is the divisor.
uint32_t LetterText::below(uint32_t bound)
{
    // splitmix64: fixed output for a fixed seed, unlike std distributions.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) % bound);
}

void LetterText::appendHeader(std::string &out) { out += "Letter;5,generated\r\n"; }

void LetterText::appendLine(std::string &out)
{
    // One draw picks the line's kind: 0-5 blank, 6-11 dot command, 12-14 indented, the other 85
    // values plain text.
    uint32_t kind = below(100);
    if (kind < 6) {
        out += "\r\n";  // blank line between paragraphs
        return;
    }
    if (kind < 12)
        out += kDotLines[below(kDotLines.size())];
    else if (kind < 15)
        out += "    ";  // indented line
    // The width is 40 to 75 and leaves out any prefix. Whole words are added until it is reached,
    // so a line can overshoot: 74 bytes plus "department, " makes 86.
    const size_t width = 40 + below(36);
    const size_t start = out.size();
    while (out.size() - start < width) {
        out += kWords[below(kWords.size())];
        out += below(20) == 0 ? ", " : " ";
    }
    if (below(30) == 0)
        out += '\t';  // a stray control byte, dropped by the reader
    out += ".\r\n";
}

std::string makeLetter(size_t bytes, uint64_t seed)
{
    LetterText text(seed);
    std::string out;
    // The last line starts below the requested size and takes at most 94 bytes (prefix 4, words
    // 86, tab 1, ending 3), so 128 spare bytes avoid a reallocation.
    out.reserve(bytes + 128);
    text.appendHeader(out);
    while (out.size() < bytes)
        text.appendLine(out);
    return out;
}

bool writeLetter(const std::string &path, size_t bytes, uint64_t seed)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    LetterText text(seed);
    std::string chunk;
    text.appendHeader(chunk);
    size_t written = 0;
    while (written < bytes) {
        // Fills up to 1 MiB, or to what is still due, always ending on a whole line. The
        // generator's state carries over between chunks, so chunk borders leave no trace in the
        // text.
        while (chunk.size() < std::min<size_t>(1u << 20, bytes - written))
            text.appendLine(chunk);
        written += std::fwrite(chunk.data(), 1, chunk.size(), out);
        chunk.clear();
    }
    return std::fclose(out) == 0;
}

}  // namespace bench
