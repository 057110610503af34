#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package against the viewer, side by side in one run.

  python_bench.py VIEWER MAKE_LETTERS [ROUNDS]

render() of the 200 MB letter against zavar-view writing it to /dev/null;
render_bytes() and render_into() against the same, and their peak memory
growth; lines() against render() and its peak memory growth; 8 threads rendering 8
large letters against one; 2,000 small letters through render() against a
loop running zavar-view for each.  Medians of alternating rounds, and of
their ratios round by round.
"""

from __future__ import annotations

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Callable

import zavar_avo

BIG_BYTES, BIG_SEED = 200_000_000, 20240501  # the letter bench/viewer_formats reads
LARGE_COUNT, LARGE_BYTES, LARGE_SEED = 8, 40_000_000, 20241222
SMALL_COUNT, SMALL_BYTES, SMALL_SEED = 2000, 3000, 20241222


def race(rounds: int, first: Callable[[], object], second: Callable[[], object]) -> tuple[float, float, float]:
    """Median wall times of `first` and `second`, alternated after a warming
    round, and the median of their ratios round by round: pairing keeps the
    ratio meaningful while the machine's speed drifts.  The clock stops when
    a call returns, before what it returned is freed: freeing is the
    caller's, and it is done under the GIL, one str after another."""
    times: tuple[list[float], list[float]] = ([], [])
    for round_ in range(rounds + 1):
        for i, run in enumerate((first, second)):
            start = time.perf_counter()
            result = run()
            elapsed = time.perf_counter() - start
            del result
            if round_ > 0:
                times[i].append(elapsed)
    ratios = [a / b for a, b in zip(*times)]
    return statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)


def report(what: str, slow: float, fast: float, ratio: float, target: str, met: bool) -> bool:
    print(f"{what}: {slow:.3f} s against {fast:.3f} s, {ratio:.2f}x (target {target})"
          f"{'' if met else '  NOT MET'}", flush=True)
    return met


def memory_growth(statement: str, big: Path) -> int:
    """Peak resident memory growth of `statement` (on `path`), in KiB, in a fresh interpreter."""
    code = ("import io, os, resource, sys, zavar_avo\n"
            "path = sys.argv[1]\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            f"{statement}\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    done = subprocess.run([sys.executable, "-c", code, str(big)], capture_output=True, text=True, check=True)
    return int(done.stdout)


def main() -> int:
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    viewer, make_letters = os.path.abspath(sys.argv[1]), sys.argv[2]
    rounds = max(1, int(sys.argv[3])) if len(sys.argv) == 4 else 5
    met = True
    with tempfile.TemporaryDirectory(prefix="zavar-python-") as scratch:
        big, large, small = Path(scratch, "big.ltr"), Path(scratch, "large"), Path(scratch, "small")
        large.mkdir()
        small.mkdir()
        subprocess.run([make_letters, str(big), str(BIG_BYTES), str(BIG_SEED)], check=True)
        subprocess.run([make_letters, str(large), str(LARGE_COUNT), str(LARGE_BYTES), str(LARGE_SEED)], check=True)
        subprocess.run([make_letters, str(small), str(SMALL_COUNT), str(SMALL_BYTES), str(SMALL_SEED)], check=True)
        print(f"python {sys.version.split()[0]}, zavar_avo {zavar_avo.__version__}, {zavar_avo.info()['library']}")

        with open(os.devnull, "wb") as null:
            render_s, viewer_s, ratio = race(rounds, lambda: zavar_avo.render(big),
                                             lambda: subprocess.run([viewer, str(big)], stdout=null, check=True))
        met &= report("render() of the 200 MB letter against zavar-view to /dev/null", render_s, viewer_s,
                      ratio, "at most 1.2x", ratio <= 1.2)
        # What any str of that size costs: made from bytes already in memory.
        shown = zavar_avo.render_bytes(big, charset="latin1")
        start = time.perf_counter()
        shown.decode("latin-1")
        print(f"  for reference, a str of its {len(shown) / 1e6:.0f} MB made from bytes in memory: "
              f"{time.perf_counter() - start:.3f} s", flush=True)
        del shown

        with open(os.devnull, "wb") as null:
            bytes_s, viewer_s, ratio = race(rounds, lambda: zavar_avo.render_bytes(big, charset="cp437"),
                                            lambda: subprocess.run([viewer, str(big)], stdout=null, check=True))
            size = len(zavar_avo.render_bytes(big, charset="cp437"))
            met &= report("render_bytes() of the 200 MB letter against zavar-view to /dev/null", bytes_s, viewer_s,
                          ratio, "at most 1.2x", ratio <= 1.2)
            into_s, viewer_s, ratio = race(rounds, lambda: zavar_avo.render_into(big, null),
                                           lambda: subprocess.run([viewer, str(big)], stdout=null, check=True))
            met &= report("render_into() /dev/null of the 200 MB letter against zavar-view", into_s, viewer_s,
                          ratio, "at most 1.2x", ratio <= 1.2)
        grown = memory_growth('out = zavar_avo.render_bytes(path, charset="cp437")', big)
        print(f"render_bytes() peak memory growth: {grown / 1024:.0f} MB for {size / 2**20:.0f} MB of output "
              f"(target at most 1.1 times the output){'' if grown <= 1.1 * size / 1024 else '  NOT MET'}", flush=True)
        met &= grown <= 1.1 * size / 1024
        grown = memory_growth('zavar_avo.render_into(path, open(os.devnull, "wb"), format="html")', big)
        print(f"render_into() as HTML peak memory growth: {grown / 1024:.2f} MB (target under 16 MB)"
              f"{'' if grown < 16 * 1024 else '  NOT MET'}", flush=True)
        met &= grown < 16 * 1024

        def walk() -> None:
            for _ in zavar_avo.lines(big):
                pass

        lines_s, render_s, ratio = race(max(1, rounds // 2), walk, lambda: zavar_avo.render(big))
        met &= report("lines() of the 200 MB letter against render()", lines_s, render_s, ratio,
                      "at most 3x", ratio <= 3)
        grown = memory_growth("for line in zavar_avo.lines(path): pass", big)
        print(f"lines() peak memory growth: {grown / 1024:.2f} MB (target under 16 MB)"
              f"{'' if grown < 16 * 1024 else '  NOT MET'}", flush=True)
        met &= grown < 16 * 1024

        letters = sorted(large.iterdir())
        with ThreadPoolExecutor(LARGE_COUNT) as pool:
            one_s, eight_s, ratio = race(rounds, lambda: [zavar_avo.render(p) for p in letters],
                                         lambda: list(pool.map(zavar_avo.render, letters)))
        met &= report("8 large letters, 1 thread against 8 threads", one_s, eight_s, ratio,
                      "at least 6x", ratio >= 6)
        # What the machine gives now to the viewer's own threads, for reference.
        out = Path(scratch, "out")

        def viewer_jobs(jobs: int) -> Callable[[], object]:
            return lambda: subprocess.run([viewer, "-q", "--force", "-j", str(jobs), "-O", str(out),
                                           *map(str, letters)], stderr=subprocess.DEVNULL, check=True)

        one_s, eight_s, ratio = race(rounds, viewer_jobs(1), viewer_jobs(8))
        print(f"  for reference, zavar-view -O -j 1 against -j 8 on the same letters: {one_s:.3f} s against "
              f"{eight_s:.3f} s, {ratio:.2f}x", flush=True)

        files = sorted(small.iterdir())

        def spawn() -> None:
            for path in files:
                subprocess.run([viewer, str(path)], stdout=subprocess.PIPE, check=True)

        spawn_s, loop_s, ratio = race(max(1, rounds // 2), spawn, lambda: [zavar_avo.render(p) for p in files])
        met &= report("2000 small letters, a subprocess zavar-view loop against a render() loop", spawn_s, loop_s,
                      ratio, "at least 20x", ratio >= 20)
    print(f"python targets {'met' if met else 'not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
