# SPDX-License-Identifier: MIT
"""zavar_avo.distributed against zavar-view -O, side by side in one run: 20,000 small letters on
4 workers of one thread against `zavar-view -j 4 -r -O`, and 8 letters of 40 MB on 4 workers
against 1. The letters of the other benchmarks (make_letters) in a temporary folder; median wall
times of alternating rounds.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/distributed_bench.py VIEWER MAKE_LETTERS [ROUNDS]
"""

from __future__ import annotations

import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python" / "tests"))
import zavar_avo  # noqa: E402
from zavar_avo import distributed as zd  # noqa: E402
from distributed_support import Cluster  # noqa: E402

SMALL_LETTERS, SMALL_BYTES, SMALL_TARGET = 20_000, 3000, 0.7
LARGE_LETTERS, LARGE_BYTES, LARGE_TARGET = 8, 40_000_000, 3.0


def write_letters(make_letters: str, folder: Path, count: int, size: int, seed: int) -> None:
    """`count` generated letters of `size` bytes, in folders of at most 500."""
    for first in range(0, count, 500):
        box = folder / f"box{first // 500:03d}"
        box.mkdir(parents=True)
        subprocess.run([make_letters, str(box), str(min(500, count - first)), str(size), str(seed + first)],
                       check=True)


def timed(run: Callable[[Path], None], out: Path) -> float:
    shutil.rmtree(out, ignore_errors=True)
    began = time.monotonic()
    run(out)
    return time.monotonic() - began


def rounds(count: int, runs: dict[str, Callable[[Path], None]], out: Path) -> dict[str, float]:
    """The median time of each run over `count` alternating rounds."""
    times: dict[str, list[float]] = {name: [] for name in runs}
    for _ in range(count):
        for name, run in runs.items():
            times[name].append(timed(run, out))
    return {name: statistics.median(values) for name, values in times.items()}


def converted(results: list[zavar_avo.Result]) -> None:
    failed = [r for r in results if r.error is not None]
    assert not failed, failed[:3]


def main() -> int:
    viewer, make_letters, count = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if importlib.util.find_spec("distributed") is None:
        print("distributed benchmark skipped: no Dask distributed (python3-distributed) for", sys.executable)
        return 0
    with tempfile.TemporaryDirectory(prefix="zavar_avo-bench-") as scratch:
        root = Path(scratch)
        small, large, out = root / "small", root / "large", root / "out"
        write_letters(make_letters, small, SMALL_LETTERS, SMALL_BYTES, 1)
        write_letters(make_letters, large, LARGE_LETTERS, LARGE_BYTES, 100_000)
        package = str(Path(zavar_avo.__file__).parent.parent)
        four, one = Cluster(root / "four", package, workers=4), Cluster(root / "one", package, workers=1)
        try:
            four.start()
            one.start()
            with four.client() as client4, one.client() as client1:
                def on(client: object, folder: Path) -> Callable[[Path], None]:
                    return lambda o: converted(zd.convert(client, [folder], o, recursive=True))

                def with_viewer(o: Path) -> None:
                    subprocess.run([viewer, "-q", "-j", "4", "-r", "-O", str(o), str(small)], check=True,
                                   stderr=subprocess.DEVNULL)

                smalls = rounds(count, {"viewer": with_viewer, "cluster": on(client4, small)}, out)
                larges = rounds(count, {"1 worker": on(client1, large), "4 workers": on(client4, large)}, out)
        finally:
            four.stop()
            one.stop()
    throughput = smalls["viewer"] / smalls["cluster"]
    scaling = larges["1 worker"] / larges["4 workers"]
    print(f"{SMALL_LETTERS} letters of {SMALL_BYTES} B: zavar-view -j 4 {smalls['viewer']:.2f} s, "
          f"4 workers {smalls['cluster']:.2f} s: {throughput:.2f} x its throughput (target at least {SMALL_TARGET})")
    print(f"{LARGE_LETTERS} letters of {LARGE_BYTES // 1_000_000} MB: 1 worker {larges['1 worker']:.2f} s, "
          f"4 workers {larges['4 workers']:.2f} s: {scaling:.2f} x (target at least {LARGE_TARGET})")
    # Other work on the machine moves the figures: say how busy it was.
    print("load average {:.1f} {:.1f} {:.1f} on {} processors".format(*os.getloadavg(), os.cpu_count()))
    return 0 if throughput >= SMALL_TARGET and scaling >= LARGE_TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
