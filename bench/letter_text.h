// SPDX-License-Identifier: MIT
// Generated letter text for the benchmarks: a header line, then lines of
// words with CR LF ends, some dot-command lines, some bytes above 127.
#ifndef ZAVAR_AVO_BENCH_LETTER_TEXT_H
#define ZAVAR_AVO_BENCH_LETTER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The same seed gives the same bytes on every machine.
class LetterText {
public:
    explicit LetterText(uint64_t seed) : state_(seed) {}

    // Appends the header line, "Letter;5,..." CR LF.
    void appendHeader(std::string &out);
    // Appends one body line, its CR LF included.
    void appendLine(std::string &out);

private:
    uint32_t below(uint32_t bound);  // 0 .. bound-1
    uint64_t state_;
};

// A whole letter of at least `bytes` bytes, ending after a line.
std::string makeLetter(size_t bytes, uint64_t seed);

// Writes a letter of at least `bytes` bytes to the file `path`, a chunk at
// a time; false when the file could not be written.
bool writeLetter(const std::string &path, size_t bytes, uint64_t seed);

}  // namespace bench

#endif
