// SPDX-License-Identifier: MIT
// A reference model of what a host sees when it reads a letter: the header
// scan, the body's output calls and the reader's reported position, worked
// out from the sequence of characters that the fetches return.  The fault
// tests build that sequence from the file and the fault they inject, and
// compare the filter's transcript with the model's.
#ifndef ZAVAR_AVO_TESTS_FAULTS_LETTER_MODEL_H
#define ZAVAR_AVO_TESTS_FAULTS_LETTER_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

using Transcript = std::vector<std::string>;

class Letter {
public:
    // Fetches deliver `bytes` in order, then end of input (-1) for ever.
    explicit Letter(std::string bytes);

    // One extra end of input just before byte `offset` (a failed read).
    void endOnceAt(size_t offset);
    // Nothing from byte `offset` on (reads that fail from then on).
    void endFrom(size_t offset);

    // The header scan; appends "open 0" or "open -1".
    void open(Transcript &out);
    // One read call; a break answered non-zero when `stopAtBreak`.
    void read(Transcript &out, bool stopAtBreak);
    // Appends "tell N".
    void tell(Transcript &out) const;
    // Moves to `position`, no pending fault; appends "seek 0".
    void seek(Transcript &out, uint32_t position);

    uint32_t position() const { return consumed_ + endRun_; }

private:
    void load();
    int fetch();

    std::string bytes_;
    std::vector<int> chars_;  // what the fetches return, -1 for an end
    size_t next_ = 0;
    uint32_t consumed_ = 0;   // bytes delivered up to the last one fetched
    uint32_t endRun_ = 0;     // ends met in a row since then
    uint32_t headerNumber_ = 0;
};

}  // namespace model

#endif
