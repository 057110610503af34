// SPDX-License-Identifier: MIT
// The output calls that one uninterrupted read of a letter must send, worked
// out from the letter's bytes alone, in one pass and without allocating per
// byte, so that a fuzz target can compare a whole transcript once per input.
#ifndef ZAVAR_AVO_FUZZ_LETTER_EXPECT_H
#define ZAVAR_AVO_FUZZ_LETTER_EXPECT_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace expect {

// One output routine call: its number and leading arguments (unused ones 0).
struct Call {
    uint32_t number, a, b;
    bool operator==(const Call &) const = default;
};

// An expected call and the position the reader reports while it is made.
struct Step {
    Call call;
    uint32_t position;
};

// Replaces `out` with the calls of opening `file` and reading it in one read
// call whose breaks are all answered 0; the last step is the extra end break.
void wholeRead(std::string_view file, std::vector<Step> &out);

}  // namespace expect

#endif
