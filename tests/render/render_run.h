// SPDX-License-Identifier: MIT
// Renders letters held in memory through the linked filter, as the viewer
// and the web module do, into a string.
#ifndef ZAVAR_AVO_TESTS_RENDER_RUN_H
#define ZAVAR_AVO_TESTS_RENDER_RUN_H

#include <string>
#include <vector>

#include "render.h"

namespace rendering {

struct Request {
    zavar::render::Format format = zavar::render::Format::text;
    const char *charset = "cp437";
    uint32_t page = 0;
    uint32_t pageLines = 66;
    size_t capacity = zavar::render::Sink::defaultCapacity;
    const char *title = "case.ltr";
};

struct Rendered {
    std::string out;
    zavar::render::Status status;
};

Rendered render(const std::string &letterBytes, const Request &request = {});

// The lines a LineSink receives for the letter, in the request's code page
// and pages (its format is not used), and the status.
struct ReceivedLine {
    uint32_t number;
    std::string text;
    std::string command;
};
std::vector<ReceivedLine> receivedLines(const std::string &letterBytes, const Request &request,
                                        zavar::render::Status &status);

// A letter: a header that sets the header number, then `body` as it stands.
std::string letter(const std::string &body);

// Letters of every shape the renderer meets: words, runs of spaces, dot
// commands before and after text, control bytes, bytes above 127, markup
// and quote characters, lines ending at the end of the input.  `seed`
// picks one; `size` is about how many bytes its body has.
std::string generatedLetter(unsigned seed, size_t size);

}  // namespace rendering

#endif
