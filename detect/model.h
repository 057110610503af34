// SPDX-License-Identifier: MIT
// The learned model of the code-page detector: per language, the classes of
// its letters, what each class following another costs, what each costs
// alone as a letter beyond ASCII, and what a pair that holds such a letter
// costs on average in the language's own words.  model.cpp is written by tools/detect_model.py.
#ifndef ZAVAR_DETECT_MODEL_H
#define ZAVAR_DETECT_MODEL_H

#include <cstdint>
#include <span>

namespace zavar::detect {

// The classes every language shares; its own letters follow from 4 on.
enum : uint8_t {
    classSeparator,  // space, figure, punctuation, line end
    classBox,        // box drawing and block elements
    classSymbol,     // any other character that is no letter
    classForeign,    // a letter the language does not use
    classFirstLetter,
};

struct Letter {
    char32_t point;
    uint8_t letterClass;
    bool upper;  // a capital
};

struct Language {
    const char *code;  // "pl"
    const char *name;  // "Polish"
    std::span<const Letter> letters;  // sorted by point, both cases
    const uint8_t *costs;             // classes x classes: row the earlier, column the later
    uint8_t classes;
    const uint8_t *single;  // classes: a letter beyond ASCII being this one (foreign and letters only)
    uint8_t ownPairCost;    // quarter bits
};

std::span<const Language> languages();
// Every letter that some offered code page holds, sorted, as foreign ones.
std::span<const Letter> pageLetters();

}  // namespace zavar::detect

#endif
