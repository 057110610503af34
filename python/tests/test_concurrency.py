# SPDX-License-Identifier: MIT
"""Threads rendering at once, and KeyboardInterrupt during a long render."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import zavar_avo
from conftest import make_letter


def test_threads_render_what_one_thread_renders(tmp_path):
    paths = []
    for i in range(8):
        paths.append(tmp_path / f"letter{i}.ltr")
        paths[-1].write_bytes(make_letter(3000, 100 + i))
    jobs = [(p, fmt) for p in paths for fmt in ("text", "html", "json")] * 3
    alone = [zavar_avo.render(p, format=fmt) for p, fmt in jobs]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda job: zavar_avo.render(job[0], format=job[1]), jobs))
        counted = list(pool.map(lambda job: [line.text for line in zavar_avo.lines(job[0])], jobs))
    assert together == alone
    # Text of every width, decoded while other threads render too.
    titles = ["plain", "caf\u00e9", "\u2500 box", "\U0001F600 face \u00e9\u2500"] * 8
    with ThreadPoolExecutor(8) as pool:
        pages = list(pool.map(lambda t: zavar_avo.render(paths[0], format="html", title=t), titles))
    assert pages == [zavar_avo.render_bytes(paths[0], format="html", charset="cp437", title=t).decode()
                     for t in titles]
    assert counted == [zavar_avo.render(p).splitlines() for p, _ in jobs]


def test_other_threads_run_python_while_one_renders(tmp_path):
    path = tmp_path / "big.ltr"
    write_big_letter(path, 30)
    ticks = 0
    done = threading.Event()

    def render():
        zavar_avo.render(path)
        done.set()

    worker = threading.Thread(target=render)
    worker.start()
    while not done.is_set():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    assert ticks > 10  # the GIL was free while it rendered


def write_big_letter(path, megabytes):
    block = make_letter(15_000, 3).split(b"\r\n", 1)[1]  # about 1 MB of lines
    with open(path, "wb") as out:
        out.write(b"Letter;5,big\r\n")
        for _ in range(megabytes):
            out.write(block)


@pytest.fixture(scope="module")
def big_letter(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.ltr"
    write_big_letter(path, 300)
    return path


@pytest.mark.parametrize("kind", ["render", "render html", "page_count", "page far on", "lines", "bytes"])
def test_keyboard_interrupt_within_half_a_second(big_letter, kind):
    data = big_letter.read_bytes() if kind == "bytes" else None
    calls = {
        "render": lambda: zavar_avo.render(big_letter),
        "render html": lambda: zavar_avo.render(big_letter, format="html"),
        "page_count": lambda: zavar_avo.page_count(big_letter),
        "page far on": lambda: zavar_avo.render(big_letter, page=10**6),
        "lines": lambda: sum(1 for _ in zavar_avo.lines(big_letter)),
        "bytes": lambda: zavar_avo.render(data),
    }
    delay = 0.15
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    finished = False
    with pytest.raises(KeyboardInterrupt):
        calls[kind]()
        finished = True
        time.sleep(2)  # where a signal that came after the end lands
    late = time.monotonic() - start - delay
    timer.join()
    assert not finished, "the letter was done before the signal: nothing was interrupted"
    assert late < 0.5, f"KeyboardInterrupt came {late:.2f} s after the signal"


def test_keyboard_interrupt_stops_a_batch_leaving_outputs_complete_or_absent(tmp_path):
    letter = tmp_path / "big.ltr"
    write_big_letter(letter, 30)
    links = []
    for i in range(40):
        links.append(tmp_path / f"copy{i}.ltr")
        links[-1].symlink_to(letter)
    out = tmp_path / "out"
    start = time.monotonic()
    zavar_avo.convert([letter], tmp_path / "one")
    one_file = time.monotonic() - start
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        zavar_avo.convert(links, out, jobs=2)
        time.sleep(5)
    # The files being converted finish; no other starts. Two at a time share
    # the processors, so each may take up to twice as long as one alone; the
    # whole batch would take 20 times one file.
    assert time.monotonic() - start < 0.3 + 3 * one_file + 1.0
    timer.join()
    written = sorted(os.listdir(out))
    assert 0 < len(written) < len(links)
    expected = zavar_avo.render(letter)
    for name in written:
        assert (out / name).read_text() == expected, name


# Renders the letter under a limit on the address space that the str
# outgrows part-way, while the sink's thread decodes into it.
OUTGROWN = """
import resource, sys, zavar_avo
size = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (160 << 20),) * 2)
try:
    zavar_avo.render(sys.argv[1])
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(bool(os.environ.get("ZAVAR_SANITIZED")),
                    reason="the sanitizer's shadow memory needs more address space than the limit leaves")
def test_a_str_that_cannot_grow_raises_memory_error(big_letter):
    # Neither a crash nor a renderer left waiting for the thread.
    ran = subprocess.run([sys.executable, "-c", OUTGROWN, str(big_letter)], capture_output=True, text=True,
                         timeout=120, check=False)
    assert (ran.returncode, ran.stdout.strip()) == (0, "MemoryError"), ran.stderr
