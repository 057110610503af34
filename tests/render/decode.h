// SPDX-License-Identifier: MIT
// Reads the renderer's HTML and JSON Lines back into their lines' text,
// independently of how it writes them, and checks their form on the way.
#ifndef ZAVAR_AVO_TESTS_RENDER_DECODE_H
#define ZAVAR_AVO_TESTS_RENDER_DECODE_H

#include <string>
#include <vector>

namespace rendering {

struct DecodedLine {
    std::string text;
    std::string command;  // ".FO"; empty for a plain line
    unsigned number = 0;  // JSON's "line"
};

// The lines of an HTML document: one element each inside the letter's
// <pre>, entities decoded; the class of each line as its command.  Adds a
// failure when the document is not of that form.
std::vector<DecodedLine> htmlLines(const std::string &html);

// The objects of JSON Lines output; adds a failure for a line that is not
// one object of the expected form, or not valid UTF-8 with every control
// character escaped.
std::vector<DecodedLine> jsonLines(const std::string &json);

// The lines' text, each followed by a line feed: what the text format writes.
std::string joined(const std::vector<DecodedLine> &lines);

bool validUtf8(const std::string &bytes);

}  // namespace rendering

#endif
