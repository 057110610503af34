#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes detect/model.cpp: for each language the detector knows, its
alphabet and the cost of each pair of letter classes, learned from the
learning half of Debian's hunspell dictionaries (tools/detect_languages.py)
but for one word in eight; the cost of each letter alone; and what a pair
that holds a letter beyond ASCII costs on average in the words held out,
the yardstick of how well a reading reads.

    tools/detect_model.py detect/model.cpp

Run it again after changing the languages; the build only compiles its
output, so it needs none of the dictionaries.
"""

import hashlib
import math
import sys
import unicodedata
from collections import Counter

sys.path.insert(0, __import__("os").path.dirname(__file__))
from detect_languages import LANGUAGES, learning_words  # noqa: E402

# The classes every language shares, before its letters.
SEP, BOX, SYM, FOREIGN = range(4)
FIRST_LETTER = 4

# The code pages whose letters count as letters (a letter no language knows
# is foreign, not a symbol).
PAGES = ["cp437", "cp737", "cp850", "cp852", "cp855", "cp857", "cp858", "cp860",
         "cp861", "cp862", "cp863", "cp865", "cp866", "cp869"]

# A letter the language's words hold less often than this share is a loan
# and falls to the foreign class.
MIN_SHARE = 5e-5

# The least share of single letters a letter of the language has.
LETTER_FLOOR = 1e-3

# The weight of letter pairs against single letters.
LAMBDA = 0.8

# About 128 letters to choose from, in quarter bits.
FOREIGN_CHOICE = 28

# Quarter bits: a cost of 4 is a probability of 1/2.
SCALE = 4
MAX_COST = 255


def fold(language, c):
    if language == "tr":
        if c == "I":
            return "ı"
        if c == "İ":
            return "i"
    low = c.lower()
    return low if len(low) == 1 else c


def forms(language, letter):
    """The letter and its capital, as a text may hold them."""
    result = {letter}
    up = letter.upper()
    if len(up) == 1:
        result.add(up)
    if language == "tr" and letter == "i":
        result = {"i", "İ"}
    if language == "tr" and letter == "ı":
        result = {"ı", "I"}
    return result


def is_held_out(word):
    """One learning word in eight is kept from the counts, to measure what
    a letter of the language costs in words the model has not seen."""
    return hashlib.blake2s(word.lower().encode()).digest()[1] % 8 == 0


def learn(language):
    code = language[0]
    letters = Counter()
    pairs = Counter()
    held_out = []
    count = 0
    for word in learning_words(language):
        seq = [fold(code, c) for c in word]
        if is_held_out(word):
            held_out.append(seq)
            continue
        count += 1
        letters.update(seq)
        for a, b in zip(["\0"] + seq, seq + ["\0"]):
            pairs[a, b] += 1
    total = sum(letters.values())
    alphabet = sorted(c for c, n in letters.items() if n >= MIN_SHARE * total)
    return alphabet, pairs, count, letters, held_out


def cost(p):
    return min(MAX_COST, max(0, round(-math.log2(p) * SCALE)))


def table(code, alphabet, pairs):
    """Row a, column b: the cost of class b following class a."""
    n = FIRST_LETTER + len(alphabet)
    index = {c: FIRST_LETTER + i for i, c in enumerate(alphabet)}
    counts = [[0.0] * n for _ in range(n)]
    for (a, b), k in pairs.items():
        ia = SEP if a == "\0" else index.get(a, FOREIGN)
        ib = SEP if b == "\0" else index.get(b, FOREIGN)
        counts[ia][ib] += k
    column = [sum(counts[a][b] for a in range(n)) for b in range(n)]
    # Every letter of the language is common enough in prose, whatever
    # its share of the stems: Italian ò ends many a verb that no stem shows.
    unigram = [max((k + 0.5) / (sum(column) + 0.5 * n), LETTER_FLOOR if b >= FIRST_LETTER else 0)
               for b, k in enumerate(column)]
    rows = []
    for a in range(n):
        row = counts[a]
        if a in (BOX, SYM):
            # Box drawing comes in runs and lines of its own; symbols stand
            # between spaces and figures.  Neither sits inside a word.
            probs = [1e-6 if a == BOX else 1e-4] * n
            probs[SEP] = 0.1 if a == BOX else 0.6
            probs[BOX] = 0.85 if a == BOX else 0.02
            probs[SYM] = 0.02 if a == BOX else 0.2
            probs[FOREIGN] = 1e-5
        elif a == FOREIGN:
            # A foreign letter goes on with foreign ones or ends its word:
            # a word of two scripts is a misreading.
            probs = [1e-4] * n
            probs[SEP] = 0.5
            probs[FOREIGN] = 0.45
            probs[BOX] = 2e-6
            probs[SYM] = 2e-5
        else:
            total = sum(row)
            # Letter pairs, backed off to single letters: a word list of
            # stems lacks the endings that prose has.
            probs = [LAMBDA * (k + 0.5) / (total + 0.5 * n) + (1 - LAMBDA) * u for k, u in zip(row, unigram)]
            if a == SEP:
                probs[SEP] = 0.5
                probs[BOX] = 0.01
                probs[SYM] = 0.01
            else:
                probs[BOX] = 2e-6
                probs[SYM] = 2e-5
            probs[FOREIGN] = min(probs[FOREIGN], 2e-5)
        s = sum(probs)
        row_costs = [cost(p / s) for p in probs]
        # Which foreign letter it is costs as much again as a choice
        # among all the letters of the pages.
        row_costs[FOREIGN] = min(MAX_COST, row_costs[FOREIGN] + FOREIGN_CHOICE)
        rows.append(row_costs)
    return rows


def singles(alphabet, letters):
    """The cost of each class as a lone letter beyond ASCII: which of them
    it is.  Every letter of the language costs at most a share of
    LETTER_FLOOR, as in the pairs."""
    n = FIRST_LETTER + len(alphabet)
    index = {c: FIRST_LETTER + i for i, c in enumerate(alphabet)}
    counts = [0.0] * n
    for c, k in letters.items():
        if ord(c) >= 128:
            counts[index.get(c, FOREIGN)] += k
    total = sum(counts) + 0.5 * n
    row = [0] * n
    for b in range(FIRST_LETTER, n):
        row[b] = cost(max((counts[b] + 0.5) / total, LETTER_FLOOR))
    row[FOREIGN] = min(MAX_COST, cost((counts[FOREIGN] + 0.5) / total) + FOREIGN_CHOICE)
    return row


def pair_cost(alphabet, rows, held_out):
    """What a pair that holds a letter beyond ASCII costs on average in the
    held-out words: the detector's measure of a reading that reads as well
    as the language's own text.  A language of ASCII letters alone has
    none: the pairs of its letters are the measure."""
    index = {c: FIRST_LETTER + i for i, c in enumerate(alphabet)}
    total = pairs = 0
    for wide in (True, False):
        for seq in held_out:
            classes = [SEP] + [index.get(c, FOREIGN) for c in seq] + [SEP]
            high = [False] + [ord(c) >= 128 or not wide for c in seq] + [False]
            for i in range(len(classes) - 1):
                if high[i] or high[i + 1]:
                    total += rows[classes[i]][classes[i + 1]]
                    pairs += 1
        if pairs:
            break
    return round(total / pairs)


def page_letters():
    points = set()
    for page in PAGES:
        for b in range(128, 256):
            c = bytes([b]).decode(page, errors="replace")
            if c != "\ufffd" and unicodedata.category(c).startswith("L"):
                points.add((ord(c), unicodedata.category(c) == "Lu"))
    return sorted(points)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: detect_model.py OUTPUT.cpp")
    out = [
        "// SPDX-License-Identifier: MIT",
        "// Written by tools/detect_model.py from Debian's dictionaries and word lists:",
        "// do not edit.  Each language's letters (both cases) with their class, and",
        "// the cost in quarter bits of each class following each other, of each",
        "// class alone, and of an average pair that holds a letter beyond ASCII.",
        '#include "model.h"',
        "",
        "namespace zavar::detect {",
        "namespace {",
        "",
    ]
    names = []
    for language in LANGUAGES:
        code, name = language[0], language[1]
        alphabet, pairs, count, letters_seen, held_out = learn(language)
        rows = table(code, alphabet, pairs)
        single = singles(alphabet, letters_seen)
        average = pair_cost(alphabet, rows, held_out)
        letters = sorted((ord(f), FIRST_LETTER + i, f != c) for i, c in enumerate(alphabet) for f in forms(code, c))
        print(f"{code}: {count} words, {len(alphabet)} letters, {average} a pair", file=sys.stderr)
        out.append(f"// {name}: {count} words.")
        out.append(f"constexpr Letter k_{code}_letters[] = {{")
        for i in range(0, len(letters), 8):
            out.append("    " + " ".join(f"{{0x{p:04X}, {k}, {int(u)}}}," for p, k, u in letters[i:i + 8]))
        out.append("};")
        out.append(f"constexpr uint8_t k_{code}_costs[] = {{")
        for row in rows:
            out.append("    " + " ".join(f"{v}," for v in row))
        out.append("};")
        out.append(f"constexpr uint8_t k_{code}_single[] = {{")
        out.append("    " + " ".join(f"{v}," for v in single))
        out.append("};")
        out.append("")
        names.append((code, name, len(rows), average))
    letters = page_letters()
    out.append("constexpr Letter kPageLetters[] = {")
    for i in range(0, len(letters), 8):
        out.append("    " + " ".join(f"{{0x{p:04X}, {FOREIGN}, {int(u)}}}," for p, u in letters[i:i + 8]))
    out.append("};")
    out.append("")
    out.append("constexpr Language kLanguages[] = {")
    for code, name, n, average in names:
        out.append(f'    {{"{code}", "{name}", k_{code}_letters, k_{code}_costs, {n}, k_{code}_single, {average}}},')
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const Language> languages() { return kLanguages; }")
    out.append("std::span<const Letter> pageLetters() { return kPageLetters; }")
    out.append("")
    out.append("}  // namespace zavar::detect")
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
