#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a corpus of letters for the code-page detection benchmark: in each
language the detector knows, letters of the given word counts, each in one
of its language's code pages, from the test half of Debian's word lists
(words the model never learned from; tools/detect_languages.py).

    tools/detect_corpus.py DIR [PER_SIZE [SIZE...]]

DIR/corpus.tsv lists each letter: file, language, code page, words.  The
letters hold what real ones do beside prose: dot-command lines, an indented
line now and then, and a few box-drawing lines.  The same arguments write
the same letters.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(__file__))
from detect_languages import LANGUAGES, STAND_INS, test_words  # noqa: E402

DEFAULT_SIZES = [50, 100, 200, 500, 2000]
DOT_COMMANDS = [".GR", ".FO", ".EG", ".FF"]


def encodable(word, page):
    try:
        word.encode(page)
        return True
    except UnicodeEncodeError:
        return False


def box_lines(rng, page):
    width = rng.randrange(20, 60)
    style = rng.choice([("╔", "═", "╗", "║", "╚", "╝"), ("┌", "─", "┐", "│", "└", "┘")])
    top = style[0] + style[1] * width + style[2]
    bottom = style[4] + style[1] * width + style[5]
    middle = style[3] + " " * width + style[3]
    lines = [top, middle, bottom] if rng.random() < 0.5 else [style[1] * width]
    return [line.encode(page) for line in lines]


def letter(rng, words, page, count, stand_in):
    """The bytes of one letter of `count` words."""
    lines = [b"Letter;5,corpus"]
    line = []
    sentence_start = True
    written = 0
    if rng.random() < 0.5:
        lines.extend(box_lines(rng, page))
    while written < count:
        word = rng.choice(words)
        if stand_in:
            word = word.translate(stand_in)
        if not encodable(word, page):
            continue
        if sentence_start:
            capital = word[:1].upper() + word[1:]
            word = capital if encodable(capital, page) else word
            sentence_start = False
        if rng.random() < 0.08:
            word += "."
            sentence_start = True
        elif rng.random() < 0.06:
            word += ","
        line.append(word)
        written += 1
        if sum(len(w) + 1 for w in line) > rng.randrange(55, 75) or written == count:
            text = " ".join(line).encode(page)
            kind = rng.random()
            if kind < 0.06:
                text = rng.choice(DOT_COMMANDS).encode() + b" " + text
            elif kind < 0.1:
                text = b"    " + text
            lines.append(text)
            line = []
            if rng.random() < 0.08:
                lines.append(b"")
            if rng.random() < 0.02:
                lines.extend(box_lines(rng, page))
    return b"\r\n".join(lines) + b"\r\n"


def main():
    parser = argparse.ArgumentParser(description="Writes the code-page detection benchmark's corpus.")
    parser.add_argument("dir", metavar="DIR", help="the folder the letters and corpus.tsv go to")
    parser.add_argument("per_size", metavar="PER_SIZE", type=int, nargs="?", default=100,
                        help="letters of each size in each language (default 100)")
    parser.add_argument("sizes", metavar="SIZE", type=int, nargs="*",
                        help=f"word counts (default {' '.join(map(str, DEFAULT_SIZES))})")
    options = parser.parse_args()
    out, per_size, sizes = options.dir, options.per_size, options.sizes or DEFAULT_SIZES
    os.makedirs(out, exist_ok=True)
    rows = []
    for language in LANGUAGES:
        code, pages = language[0], language[4]
        words = test_words(language)
        rng = random.Random(code)
        for size in sizes:
            for i in range(per_size):
                page = pages[i % len(pages)]
                name = f"{code}-{size}-{i:04d}.ltr"
                with open(os.path.join(out, name), "wb") as f:
                    f.write(letter(rng, words, page, size, STAND_INS.get((code, page))))
                rows.append(f"{name}\t{code}\t{page}\t{size}")
    with open(os.path.join(out, "corpus.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
