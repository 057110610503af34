#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The code-page detection benchmark: a corpus of letters in every language
the detector knows (tools/detect_corpus.py, from words the model did not
learn from), detected by `zavar-view --detect` and by the detectors people
use, charset_normalizer, chardet and uchardet, given the same text bytes:
the filter's text of each letter, as `zavar-view -c raw` writes it.

    bench/detect_bench.py ZAVAR_VIEW [PER_SIZE] [WORK_DIR]

A detection is right when the letter's text read in the page chosen equals
its text read in its true page.  Prints the table of languages by detector,
percent right on letters of 50 words and of 200 words or more, the time per
letter of each detector, and whether the goals are met: at least 99% right
at 200 words or more and 95% at 50 in every language, ahead of the others,
and plain ASCII read as cp437.  Exits 1 when a goal is missed.
"""

import codecs
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "tools", "detect_corpus.py")
SIZES = [50, 100, 200, 500, 2000]
DETECTORS = ["zavar-view", "charset_normalizer", "chardet", "uchardet"]


def decoded(data, name):
    """The text read in code page `name`, or None when it cannot be."""
    try:
        return data.decode(codecs.lookup(name).name)
    except (LookupError, UnicodeDecodeError, TypeError):
        return None


def normalizer_answer(data):
    import charset_normalizer
    best = charset_normalizer.from_bytes(data).best()
    return best.encoding if best is not None else None


def chardet_answer(data):
    import chardet
    return chardet.detect(data)["encoding"]


def timed(job):
    """One library detector on one text: its answer and the time it took."""
    which, path = job
    with open(path, "rb") as f:
        data = f.read()
    detect = normalizer_answer if which == "charset_normalizer" else chardet_answer
    start = time.perf_counter()
    answer = detect(data)
    return answer, time.perf_counter() - start


def run_ours(view, letters):
    start = time.perf_counter()
    out = subprocess.run([view, "--detect", *letters], check=True, capture_output=True, text=True).stdout
    elapsed = time.perf_counter() - start
    answers = {}
    for line in out.splitlines():
        name, rest = line.rsplit(": ", 1)
        answers[name] = rest.split()[0]
    return [answers[letter] for letter in letters], elapsed / len(letters)


def run_uchardet(texts):
    start = time.perf_counter()
    out = subprocess.run(["uchardet", *texts], check=True, capture_output=True, text=True).stdout
    elapsed = time.perf_counter() - start
    answers = [line.rsplit(": ", 1)[1].strip() for line in out.splitlines()]
    return [None if a in ("unknown", "") else a for a in answers], elapsed / len(texts)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: detect_bench.py ZAVAR_VIEW [PER_SIZE] [WORK_DIR]")
    view = os.path.abspath(sys.argv[1])
    per_size = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="detect_bench.")
    corpus = os.path.join(work, "corpus")
    texts_dir = os.path.join(work, "text")
    subprocess.run([sys.executable, CORPUS, corpus, str(per_size), *map(str, SIZES)], check=True)
    rows = [line.split("\t") for line in open(os.path.join(corpus, "corpus.tsv"), encoding="utf-8").read().split("\n")
            if line]
    os.chdir(corpus)
    letters = [row[0] for row in rows]
    # The text bytes every detector is given: what the filter hands out.
    subprocess.run([view, "-q", "--force", "-c", "raw", "-O", texts_dir, *letters], check=True,
                   stderr=subprocess.DEVNULL)
    texts = [os.path.join(texts_dir, letter[:-4] + ".txt") for letter in letters]
    answers, seconds = {}, {}
    answers["zavar-view"], seconds["zavar-view"] = run_ours(view, letters)
    answers["uchardet"], seconds["uchardet"] = run_uchardet(texts)
    with multiprocessing.Pool(4) as pool:
        for which in ("charset_normalizer", "chardet"):
            results = pool.map(timed, [(which, t) for t in texts], chunksize=8)
            answers[which] = [a for a, _ in results]
            seconds[which] = sum(s for _, s in results) / len(results)

    right = defaultdict(lambda: [0, 0])  # (detector, language, bucket): right, all
    languages = []
    for i, (letter, language, page, size) in enumerate(rows):
        if language not in languages:
            languages.append(language)
        with open(texts[i], "rb") as f:
            data = f.read()
        truth = decoded(data, page)
        bucket = "50" if size == "50" else "200+" if int(size) >= 200 else None
        for which in DETECTORS:
            ok = decoded(data, answers[which][i]) == truth if answers[which][i] else False
            for b in (bucket, "all"):
                if b is not None:
                    right[which, language, b][0] += ok
                    right[which, language, b][1] += 1

    def percent(which, language, bucket):
        ok, n = right[which, language, bucket]
        return 100.0 * ok / n if n else float("nan")

    print(f"Code-page detection: {len(rows)} letters, {per_size} per language and size {SIZES}")
    print("percent right, on letters of 50 words / of 200 words or more")
    print(f"{'language':10}" + "".join(f"{w:>22}" for w in DETECTORS))
    for language in languages:
        cells = "".join(f"{percent(w, language, '50'):>10.1f} / {percent(w, language, '200+'):>7.1f}   " for w in DETECTORS)
        print(f"{language:10}{cells}")
    print(f"{'ms/letter':10}" + "".join(f"{seconds[w] * 1000:>22.3f}" for w in DETECTORS))

    failures = []
    for language in languages:
        if percent("zavar-view", language, "200+") < 99:
            failures.append(f"{language}: below 99% at 200 words or more")
        if percent("zavar-view", language, "50") < 95:
            failures.append(f"{language}: below 95% at 50 words")
        ours = percent("zavar-view", language, "all")
        for other in DETECTORS[1:]:
            if percent(other, language, "all") >= ours and ours < 100:
                failures.append(f"{language}: {other} is as good")
    plain = subprocess.run([view, "--detect", "-"], input=b"Letter;5,plain\r\nDear Sir, all is well.\r\n",
                           capture_output=True, check=True).stdout.decode()
    if ": cp437 " not in plain:
        failures.append("plain ASCII is not cp437: " + plain.strip())
    print("goals: " + ("all met" if not failures else "MISSED: " + "; ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
