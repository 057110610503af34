// SPDX-License-Identifier: MIT
#include "sample_letters.h"

#include "zavar_avo.h"

namespace samples {

namespace {

using namespace std::string_literals;

// Lines of every kind the body reader tells apart.
const std::vector<std::string> kLines = {
    "Dear colleague,\r\n"s,    " .FO Page footer\r\n"s,  ".GRAB the reader\n"s, ".gr lower case\n"s,
    "A.GR after text\n"s,      ".XY.GR two commands\n"s, "\t.EG after a tab\n"s, ".\r\n"s,
    ".\nnext\n"s,              "caf\xE9 \xFF\x80 bytes\n"s, "nul\0 ctrl \x1A\x0C\n"s, "      \n"s,
    "\n"s,                     ".FF\n"s,
};

void addLines(std::string &s, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        s += kLines[i % kLines.size()];
}

// Fills with plain lines so that `line` starts exactly at byte `offset`.
void lineAt(std::string &s, size_t offset, const std::string &line)
{
    // The subtraction is unsigned, so s must not already be longer than offset.
    size_t gap = offset - s.size();
    // A gap of 150 takes two full 71-byte lines and leaves 8, filled by seven 'v' and a line feed.
    for (; gap > 71; gap -= 71)
        s += std::string(70, 'w') + '\n';
    if (gap > 0)
        s += std::string(gap - 1, 'v') + '\n';
    s += line;
}

std::string blocks()
{
    std::string s = "PC;12,Memo to staff\r\n";
    addLines(s, kLines.size());
    // The dot is the last byte of the first block and "GR" opens the second.
    lineAt(s, VW_BLOCK_SIZE - 1, ".GR straddles a block edge\n");
    addLines(s, kLines.size());
    // Starting one byte earlier makes room for the leading space, so the dot again ends a block.
    lineAt(s, 2 * VW_BLOCK_SIZE - 2, " .FO straddles too\r\n");
    addLines(s, kLines.size());
    return s + "The end";
}

}  // namespace

const std::vector<Letter> &letters()
{
    // Built once, on the first call, so the references and pointers that tests keep to its
    // elements stay valid. Tests also use front() and back(), so the order matters.
    static const std::vector<Letter> all = {
        {"example", "X;5,Y\r\nHi\r\n .FO x\r\nok"},
        {"positions", "x;5,\nAb\nYz\n"},
        {"header_only", "A;0,\n"},
        {"cut_command", "h;1,\nx\n.G"},
        {"no_header", "no letter here\n"},
        {"blocks", blocks()},
    };
    return all;
}

}  // namespace samples
