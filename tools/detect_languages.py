# SPDX-License-Identifier: MIT
"""The languages the code-page detector knows, where their words come from,
and which words are for learning and which for testing.

The model learns from the hunspell dictionary and, where there is one, from
the word list in /usr/share/dict; the test letters take their words from
the word list, or from the dictionary where there is none.  Both the model generator (tools/detect_model.py) and the corpus generator
(tools/detect_corpus.py) read words through here, so a word that the model
learned from can never turn up in a test letter: a word belongs to the test
half when its hash says so, whichever list it comes from.
"""

import hashlib
import os
import re

HUNSPELL = "/usr/share/hunspell"
DICT = "/usr/share/dict"

# code, name, hunspell dictionary, /usr/share/dict list (None: the test half
# of the hunspell dictionary), the DOS code pages letters in it were written in.
LANGUAGES = [
    ("en", "English", "en_US", "american-english", ["cp437", "cp850"]),
    ("de", "German", "de_DE", "ngerman", ["cp437", "cp850"]),
    ("fr", "French", "fr_FR", "french", ["cp437", "cp850", "cp863"]),
    ("es", "Spanish", "es_ES", "spanish", ["cp437", "cp850"]),
    ("it", "Italian", "it_IT", "italian", ["cp437", "cp850"]),
    ("pt", "Portuguese", "pt_PT", "portuguese", ["cp850", "cp860"]),
    ("da", "Danish", "da_DK", "danish", ["cp865", "cp850"]),
    ("no", "Norwegian", "nb_NO", "bokmaal", ["cp865", "cp850"]),
    ("sv", "Swedish", "sv_SE", None, ["cp437", "cp850", "cp865"]),
    ("pl", "Polish", "pl_PL", "polish", ["cp852"]),
    ("cs", "Czech", "cs_CZ", None, ["cp852"]),
    ("hu", "Hungarian", "hu_HU", None, ["cp852"]),
    ("hr", "Croatian", "hr_HR", None, ["cp852"]),
    ("sk", "Slovak", "sk_SK", None, ["cp852"]),
    ("sl", "Slovenian", "sl_SI", None, ["cp852"]),
    ("ru", "Russian", "ru_RU", None, ["cp866"]),
    ("uk", "Ukrainian", "uk_UA", "ukrainian", ["cp866"]),
    ("bg", "Bulgarian", "bg_BG", "bulgarian", ["cp866"]),
    ("el", "Greek", "el_GR", None, ["cp737"]),
    ("tr", "Turkish", "tr_TR", None, ["cp857"]),
]

# Letters a code page lacks that its writers typed as another: Ukrainian in
# code page 866 has no і or ґ, and letters wrote the Latin i and the г.
STAND_INS = {
    ("uk", "cp866"): str.maketrans({"і": "i", "І": "I", "ґ": "г", "Ґ": "Г"}),
}


def is_test_word(word):
    """One word in four is kept for the test letters, by its hash."""
    return hashlib.blake2s(word.lower().encode()).digest()[0] % 4 == 0


def _encoding(aff):
    with open(aff, "rb") as f:
        for raw in f:
            m = re.match(rb"SET\s+(\S+)", raw)
            if m:
                return m.group(1).decode().replace("ISO8859", "iso8859")
    return "utf-8"


def hunspell_words(dictionary):
    """The stems of a hunspell dictionary, without their affix flags."""
    base = os.path.join(HUNSPELL, dictionary)
    encoding = _encoding(base + ".aff")
    words = []
    with open(base + ".dic", encoding=encoding, errors="replace") as f:
        next(f, None)  # the count
        for line in f:
            if not line.strip() or line[0] in " \t#":
                continue
            word = re.split(r"(?<!\\)/|\s", line.rstrip("\n"), maxsplit=1)[0].replace("\\/", "/")
            if word and word.isalpha():
                words.append(word)
    return words


def list_words(name):
    with open(os.path.join(DICT, name), encoding="utf-8", errors="replace") as f:
        return [w for w in (line.strip() for line in f) if w and w.isalpha()]


def learning_words(language):
    """The hunspell dictionary's stems and, where the language has a word
    list too, its inflected forms: all but the test half."""
    code, _, dictionary, dict_list, _ = language
    words = set(hunspell_words(dictionary))
    if dict_list:
        words.update(list_words(dict_list))
    return sorted(w for w in words if not is_test_word(w))


def test_words(language):
    code, _, dictionary, dict_list, _ = language
    words = list_words(dict_list) if dict_list else hunspell_words(dictionary)
    return sorted({w for w in words if is_test_word(w)})
