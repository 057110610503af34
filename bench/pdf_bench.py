# SPDX-License-Identifier: MIT
"""The PDF format against the text format on a 200 MB letter, and against the
pipeline archives use today (zavar-view | paps | gs -dPDFA=2) on a 5 MB one:
runs alternating, both written to files in one folder, median wall times, the
ratio pair by pair, peak resident memory and the sizes written; then the checks
of others on the PDF written.

    pdf_bench.py VIEWER MAKE_LETTERS [ROUNDS]
"""

from __future__ import annotations

import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SEED = 20240501
BIG, SMALL = 200_000_000, 5_000_000
TEXT_TARGET = 3.0           # PDF time / text time on the big letter, at most
PIPELINE_TARGET = 0.25      # PDF time / pipeline time on the small letter, at most
MEMORY_TARGET_KIB = 64 * 1024
PIPELINE_LIMIT = 120        # seconds: Ghostscript takes minutes (9.5 on this machine); stopped past this


def timed(command: str, env: dict[str, str]) -> tuple[float, int]:
    """Wall seconds and peak resident KiB of one shell command, run in a shell of its own;
    infinite seconds when `timeout` stopped it."""
    measure = ("import resource, subprocess, sys, time\n"
               "start = time.monotonic()\n"
               "status = subprocess.run(sys.argv[1], shell=True).returncode\n"
               "print(status, time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", measure, command], capture_output=True, text=True, env=env,
                         check=True).stdout.split()
    if out[0] == "124":
        return math.inf, int(out[2])
    if out[0] != "0":
        raise SystemExit(f"failed: {command}")
    return float(out[1]), int(out[2])


def pair(a: str, b: str, rounds: int, env: dict[str, str]) -> tuple[list[float], list[float], list[float], int]:
    times_a, times_b, ratios, peak = [], [], [], 0
    timed(a, env)
    timed(b, env)  # warm the page cache and the fonts
    for _ in range(rounds):
        ta, peak_a = timed(a, env)
        tb, _ = timed(b, env)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
        peak = max(peak, peak_a)
    return times_a, times_b, ratios, peak


def checks(pdf: Path) -> str:
    """The verdict of qpdf, pdffonts and pikepdf on the PDF/A rules they can see."""
    failed = []
    if subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode != 0:
        failed.append("qpdf --check")
    fonts = subprocess.run(["pdffonts", str(pdf)], capture_output=True, text=True).stdout.splitlines()[2:]
    if not fonts or not all(re.search(r"yes yes yes", row) for row in fonts):
        failed.append("pdffonts (embedded, subset, ToUnicode)")
    try:
        import pikepdf
        with pikepdf.open(pdf) as doc:
            meta = doc.open_metadata()
            root = doc.Root
            if meta.get("pdfaid:part") != "2" or meta.get("pdfaid:conformance") != "A":
                failed.append("XMP pdfaid 2A")
            if "/StructTreeRoot" not in root or root.MarkInfo.Marked is not True or "/Lang" not in root:
                failed.append("tagging")
            if root.OutputIntents[0].S != "/GTS_PDFA1" or "/Encrypt" in doc.trailer:
                failed.append("output intent / encryption")
    except ImportError:
        failed.append("pikepdf missing: catalog not checked")
    return "all pass" if not failed else "FAILED: " + ", ".join(failed)


def main() -> int:
    viewer, make_letters = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    env = {**os.environ, "SOURCE_DATE_EPOCH": "1700000000"}
    with tempfile.TemporaryDirectory() as folder:
        big, small, out = Path(folder, "big.ltr"), Path(folder, "small.ltr"), Path(folder, "out.pdf")
        text_out = Path(folder, "out.txt")  # beside the PDF: both written to the same file system
        subprocess.run([make_letters, str(big), str(BIG), str(SEED)], check=True)
        subprocess.run([make_letters, str(small), str(SMALL), str(SEED + 1)], check=True)

        pdf_big = f"{viewer} -t pdf {big} > {out}"
        pdf_t, text_t, ratios, peak = pair(pdf_big, f"{viewer} {big} > {text_out}", rounds, env)
        ratio = statistics.median(ratios)
        print(f"pdf vs text, {BIG // 1_000_000} MB letter: pdf {statistics.median(pdf_t):.2f} s, "
              f"text {statistics.median(text_t):.2f} s, ratio {ratio:.2f} (target at most {TEXT_TARGET}: "
              f"{'met' if ratio <= TEXT_TARGET else 'MISSED'}); pdf peak resident {peak / 1024:.1f} MiB "
              f"(target at most {MEMORY_TARGET_KIB // 1024}: {'met' if peak <= MEMORY_TARGET_KIB else 'MISSED'}); "
              f"pdf {out.stat().st_size / 1e6:.1f} MB, text {text_out.stat().st_size / 1e6:.1f} MB")
        print(f"PDF/A checks on the {BIG // 1_000_000} MB letter's PDF: {checks(out)}")

        if shutil.which("paps") is None or shutil.which("gs") is None:
            print("pdf vs zavar-view | paps | gs: skipped (paps or ghostscript missing)")
            return 0
        pipeline = (f"timeout {PIPELINE_LIMIT} sh -c '{viewer} {small} | paps | gs -q -dPDFA=2 -dBATCH -dNOPAUSE "
                    f"-sColorConversionStrategy=RGB -dPDFACompatibilityPolicy=1 -sDEVICE=pdfwrite "
                    f"-sOutputFile={folder}/pipeline.pdf -'")
        # The pipeline once, the PDF format around it: a run of minutes needs no more for its median.
        pdf_t = [timed(f"{viewer} -t pdf {small} > {out}", env)[0] for _ in range(rounds)]
        pipe_t = timed(pipeline, env)[0]
        pdf_median = statistics.median(pdf_t)
        ratio = pdf_median / pipe_t
        shown = f"{pipe_t:.1f} s" if math.isfinite(pipe_t) else f"over {PIPELINE_LIMIT} s (stopped)"
        print(f"pdf vs zavar-view | paps | gs, {SMALL // 1_000_000} MB letter: pdf {pdf_median:.2f} s, "
              f"pipeline {shown}, ratio {'below ' + format(pdf_median / PIPELINE_LIMIT, '.4f') if not math.isfinite(pipe_t) else format(ratio, '.4f')} "
              f"(target at most {PIPELINE_TARGET}: {'met' if ratio <= PIPELINE_TARGET else 'MISSED'})")
        print(f"PDF/A checks on the {SMALL // 1_000_000} MB letter's PDF: {checks(out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
