// SPDX-License-Identifier: MIT
// Which DOS code page a letter was written in, told from its text bytes:
// each candidate page's reading of the bytes above 127 is scored against
// the single letters and then, for the readings left close, the letter
// pairs of every language the detector knows (tools/detect_model.py
// learned them from Debian's dictionaries), and the page whose reading
// some language finds likeliest wins.  Plain ASCII, or
// too little text to tell, is cp437, the default of every host.
#ifndef ZAVAR_DETECT_DETECT_H
#define ZAVAR_DETECT_DETECT_H

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"

namespace zavar::detect {

// How much of a letter's text is looked at: the first pages' worth.
inline constexpr size_t sampleLimit = 64 * 1024;

// The code pages detection chooses among, first the default: a page that
// reads a letter's bytes as an earlier one does is never chosen over it.
std::span<const char *const> offeredPages();

struct Candidate {
    std::string charset;  // "cp852"
    double confidence;    // 0 to 1; the candidates' add up to at most 1
};

// What detect() works out: the page alone, for a caller that only renders
// in it, or the page with how sure and the next best, for one that names
// them.  The page chosen is the same either way.
enum class Answer { page, confidence };

struct Detection {
    std::string charset;                // the page chosen
    // How sure, 0 to 1: near 1 only where the text reads as well in the
    // chosen page as a language's own and clearly worse in the others; low
    // for bytes at random, box drawing alone, or too little text to tell.
    // A candidate's is its reading's share of the readings' likelihood
    // times how well the chosen one reads: the first is this one.
    // Answer::page leaves it NaN and the candidates empty.
    double confidence = 1;
    std::vector<Candidate> candidates;  // best first, one per distinct reading of the text
    const render::CodePage *page = nullptr;  // the chosen page, the detector's own
};

// Holds each offered page that the C library (or `builtIn`) has, and the
// tables that score them.  Build one and use it for many letters, from any
// number of threads: detect() changes nothing.
class Detector {
public:
    explicit Detector(std::span<const render::BuiltInCodePage> builtIn = {});
    ~Detector();
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    // The page for `text`, the text bytes of a letter (at most sampleLimit
    // of them count), and as much of the rest as `answer` asks for.
    Detection detect(std::span<const unsigned char> text, Answer answer = Answer::confidence) const;

    // The pages it chooses among, in offeredPages() order.
    std::span<const render::CodePage> pages() const;

    struct Tables;

private:
    std::unique_ptr<Tables> tables_;
};

}  // namespace zavar::detect

#endif
