// SPDX-License-Identifier: MIT
// Letters made for the fault tests: small ones with each kind of line end,
// and one of several blocks with dot commands that straddle block edges.
#ifndef ZAVAR_AVO_TESTS_FAULTS_SAMPLE_LETTERS_H
#define ZAVAR_AVO_TESTS_FAULTS_SAMPLE_LETTERS_H

#include <string>
#include <vector>

namespace samples {

struct Letter {
    std::string name;
    std::string bytes;
};

const std::vector<Letter> &letters();

}  // namespace samples

#endif
