# SPDX-License-Identifier: MIT
"""Sources at their edges: names that are not UTF-8, FIFOs that wait,
letters of 4 GiB or more, and buffers of every layout."""

from __future__ import annotations

import array
import ctypes
import errno
import json
import mmap
import os
import subprocess
import sys
from pathlib import Path

import pytest

import zavar_avo
from conftest import make_letter, view

CALLS = {
    "render": lambda s: zavar_avo.render(s),
    "render html": lambda s: zavar_avo.render(s, format="html"),
    "render_bytes": lambda s: zavar_avo.render_bytes(s),
    "lines": lambda s: list(zavar_avo.lines(s)),
    "lines_auto": lambda s: list(zavar_avo.lines(s, charset="auto")),
    "page_count": lambda s: zavar_avo.page_count(s, page_lines=7),
    "is_letter": zavar_avo.is_letter,
    "header": zavar_avo.header,
}


class BytesPath:
    """An os.PathLike that gives its name as bytes."""

    def __init__(self, name: bytes) -> None:
        self._name = name

    def __fspath__(self) -> bytes:
        return self._name


# A name in code page 437 (0x82 is e acute there) and one in Latin-1: bytes
# that are no UTF-8, as old collections carry them.
NAMES = [b"caf\x82.ltr", b"bad\xff.ltr", b"M\xfcller \xe9t\xe9.ltr"]


def named_sources(folder: Path, name: bytes):
    """The one file as every kind of name Python's open() takes."""
    spelled = os.fsencode(folder) + b"/" + name
    text = os.fsdecode(spelled)
    yield "str with surrogate escapes", text
    yield "Path", Path(text)
    yield "PathLike of bytes", BytesPath(spelled)
    yield "file opened by str", open(text, "rb")
    yield "file opened by bytes", open(spelled, "rb")


@pytest.mark.parametrize("name", NAMES, ids=repr)
def test_names_that_are_not_utf8_work_in_every_call(viewer, tmp_path, name):
    data = make_letter(40, 5)
    (tmp_path / os.fsdecode(name)).write_bytes(data)
    spelled = os.fsencode(tmp_path) + b"/" + name
    # The viewer's output for the same name: HTML titles it with the name.
    shown = subprocess.run([os.fsencode(viewer), b"-t", b"html", spelled], capture_output=True, check=True).stdout
    expected = {call: CALLS[call](data) for call in CALLS if call != "render html"}
    expected["render html"] = shown.decode()
    for kind, source in named_sources(tmp_path, name):
        for call, run in CALLS.items():
            if hasattr(source, "seek"):
                source.seek(0)
            assert run(source) == expected[call], (kind, call)
        if hasattr(source, "close"):
            source.close()


def test_messages_name_a_path_that_is_not_utf8(tmp_path):
    folder = os.fsencode(tmp_path)
    (tmp_path / os.fsdecode(b"short\xff.ltr")).write_bytes(b"Letter;5")
    short = os.fsdecode(folder + b"/short\xff.ltr")
    missing = os.fsdecode(folder + b"/missing\xff.ltr")
    for call in ("render", "render_bytes", "lines", "page_count", "header"):
        with pytest.raises(zavar_avo.NotALetterError) as raised:
            CALLS[call](short)
        # Printable as it is: the byte that is no UTF-8 shown as \xff.
        assert str(raised.value) == os.fsdecode(folder) + "/short\\xff.ltr: not a letter (incomplete header)"
        str(raised.value).encode("utf-8")
        with pytest.raises(FileNotFoundError) as missed:
            CALLS[call](missing)
        assert missed.value.filename == missing  # the name as given, as open() keeps it


# Each case runs in a fresh interpreter: a call that held the GIL while it
# waited would freeze the test itself, timer thread and all.
WAITING = r"""
import json, os, signal, sys, threading, time
import zavar_avo
fifo, case = sys.argv[1], sys.argv[2]
calls = {"render": zavar_avo.render, "render_bytes": zavar_avo.render_bytes, "lines": lambda s: list(zavar_avo.lines(s)),
         "lines_auto": lambda s: list(zavar_avo.lines(s, charset="auto")),
         "page_count": zavar_avo.page_count, "is_letter": zavar_avo.is_letter, "header": zavar_avo.header}
out = {}
if case == "threads":
    # One thread waits in open() for a writer while this one runs on.
    got = []
    worker = threading.Thread(target=lambda: got.append(zavar_avo.render(fifo)))
    worker.start()
    ticks = 0
    for _ in range(30):
        time.sleep(0.01)
        ticks += 1
    with open(fifo, "wb") as w:
        w.write(b"Letter;5,x\r\nthrough the fifo\r\n")
    worker.join()
    out = {"ticks": ticks, "got": got}
else:
    call, writer = case.split(":")
    if writer == "stalls":
        # A writer that sends part of the letter and then goes quiet: the
        # wait is in a read, not in open().
        w = os.open(fifo, os.O_RDWR)
        os.write(w, b"Letter;5,x\r\nfirst line\r\n" if call not in ("is_letter", "header") else b"Letter")
    threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        calls[call](fifo)
        out = {"ended": "returned"}
    except KeyboardInterrupt:
        out = {"ended": "KeyboardInterrupt"}
print(json.dumps(out))
"""


def run_waiting(tmp_path: Path, case: str) -> dict:
    fifo = tmp_path / "fifo"
    if not fifo.exists():
        os.mkfifo(fifo)
    try:
        ran = subprocess.run([sys.executable, "-c", WAITING, str(fifo), case], capture_output=True, text=True,
                             timeout=60, check=False)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{case}: the interpreter froze while the FIFO waited")
    assert ran.returncode == 0, ran.stderr
    return json.loads(ran.stdout)


@pytest.mark.parametrize("writer", ["none", "stalls"])
@pytest.mark.parametrize("call", ["render", "render_bytes", "lines", "lines_auto", "page_count", "is_letter",
                                  "header"])
def test_ctrl_c_ends_the_wait_for_a_fifo(tmp_path, call, writer):
    assert run_waiting(tmp_path, f"{call}:{writer}") == {"ended": "KeyboardInterrupt"}


def test_other_threads_run_while_a_fifo_waits_for_its_writer(tmp_path):
    out = run_waiting(tmp_path, "threads")
    assert out == {"ticks": 30, "got": ["through the fifo\n"]}


def read_so_far() -> int:
    """The bytes this process has read through read() calls."""
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


@pytest.fixture(scope="module")
def huge(tmp_path_factory) -> Path:
    """A sparse letter of 5 GiB: a header and a line, then zeros."""
    path = tmp_path_factory.mktemp("huge") / "huge.ltr"
    with open(path, "wb") as out:
        out.write(b"Letter;5,huge\r\nthe beginning\r\n")
        try:
            out.truncate(5 << 30)
        except OSError:
            pytest.skip("no sparse 5 GiB file here")
    return path


def huge_sources(path: Path):
    yield "path", path, str(path)
    yield "file object", open(path, "rb"), str(path)
    f = open(path, "rb")
    yield "mmap", mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ), None
    f.close()


@pytest.mark.parametrize("call", ["render", "render_bytes", "lines", "lines_auto", "page_count", "is_letter",
                                  "header"])
def test_a_letter_of_4_gib_is_refused_before_it_is_read(huge, call):
    for kind, source, name in huge_sources(huge):
        before = read_so_far()
        with pytest.raises(OSError) as raised:
            CALLS[call](source)
        assert raised.value.errno == errno.EFBIG, kind
        assert raised.value.filename == name, kind
        assert read_so_far() - before < 1 << 20, f"{kind}: read before it was refused"
        if hasattr(source, "close"):
            source.close()


def test_one_byte_less_than_4_gib_is_read(tmp_path):
    # The largest letter that fits the 32-bit positions opens and is read.
    path = tmp_path / "edge.ltr"
    with open(path, "wb") as out:
        out.write(b"Letter;5,edge\r\nthe beginning\r\n")
        out.truncate((4 << 30) - 1)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) as mapped:
        assert zavar_avo.is_letter(path) and zavar_avo.is_letter(mapped)


LETTER = make_letter(60, 9)


def np():
    """NumPy, for the cases that need it: they alone are skipped without it."""
    return pytest.importorskip("numpy")


def spaced(data: bytes, gap: int) -> bytes:
    return b"".join(bytes([b]) + b"\0" * (gap - 1) for b in data)


# Buffers whose bytes are not side by side, each with the bytes it stands for.
SCATTERED = [
    ("every second byte", lambda: memoryview(spaced(LETTER, 2))[::2]),
    ("every third byte", lambda: memoryview(spaced(LETTER, 3))[::3]),
    ("reversed", lambda: memoryview(LETTER[::-1])[::-1]),
    ("Fortran order", lambda: np().asfortranarray(np().frombuffer(LETTER[:len(LETTER) // 4 * 4],
                                                                  dtype=np().uint8).reshape(-1, 4))),
    ("column of a C array", lambda: np().frombuffer(spaced(LETTER, 2), dtype=np().uint8).reshape(-1, 2)[:, 0]),
]


@pytest.mark.parametrize("kind,make", SCATTERED, ids=[kind for kind, _ in SCATTERED])
def test_a_buffer_not_side_by_side_reads_as_its_bytes(kind, make):
    source = make()
    data = memoryview(source).tobytes()
    assert data in (LETTER, LETTER[:len(LETTER) // 4 * 4])
    for call, run in CALLS.items():
        assert run(source) == run(data), call


@pytest.mark.parametrize("source", [
    lambda: array.array("B", LETTER), lambda: array.array("b", LETTER), lambda: memoryview(LETTER).cast("c"),
    lambda: (ctypes.c_char * len(LETTER)).from_buffer_copy(LETTER),
    lambda: np().frombuffer(LETTER, dtype=np().int8),
], ids=["array B", "array b", "cast c", "ctypes char", "numpy int8"])
def test_buffers_of_bytes_of_any_sign_are_read(source):
    assert zavar_avo.render(source()) == zavar_avo.render(LETTER)


@pytest.mark.parametrize("source", [
    lambda: np().frombuffer(LETTER[:len(LETTER) // 4 * 4], dtype=np().int32),
    lambda: np().zeros(8, dtype=np().float64),
    lambda: array.array("i", [1, 2, 3]),
    lambda: memoryview(LETTER[:len(LETTER) // 4 * 4]).cast("I"),
    lambda: array.array("u", "Letter;5,x\r\n"),
], ids=["int32", "float64", "array i", "cast I", "array u"])
def test_buffers_of_items_that_are_not_bytes_raise_type_error(source):
    for call, run in CALLS.items():
        with pytest.raises(TypeError, match="bytes"):
            run(source())
