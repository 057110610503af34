# SPDX-License-Identifier: MIT
"""render_bytes() and render_into(): the viewer's bytes, the memory they
take, and file objects that take less than they are given or fail."""

from __future__ import annotations

import errno
import io
import os
import subprocess
import sys

import pytest

import zavar_avo
from conftest import make_letter, view

OPTIONS = [
    ("text", "cp437", 0, 66),
    ("html", "cp850", 0, 66),
    ("json", "latin1", 2, 30),
    ("trace", "cp437", 0, 66),
    ("text", "raw", 3, 20),
]


class Trickle(io.RawIOBase):
    """A raw file that takes at most `most` bytes of each write."""

    def __init__(self, most: int) -> None:
        self.most, self.taken = most, bytearray()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        piece = bytes(data[:self.most])
        self.taken += piece
        return len(piece)


class Collector:
    """A duck-typed writer whose write() answers nothing, as many do."""

    def __init__(self) -> None:
        self.pieces: list[bytes] = []

    def write(self, data: bytes) -> None:
        self.pieces.append(data)


def written(kind: str, call) -> bytes:
    """What render_into writes to a file object of `kind`, checked against its count."""
    if kind == "BytesIO":
        out = io.BytesIO()
        count = call(out)
        data = out.getvalue()
    elif kind == "trickle":
        raw = Trickle(1000)
        count = call(raw)
        data = bytes(raw.taken)
    else:
        collector = Collector()
        count = call(collector)
        data = b"".join(collector.pieces)
    assert count == len(data), kind
    return data


@pytest.mark.parametrize("fmt,charset,page,page_lines", OPTIONS)
def test_render_bytes_and_render_into_write_the_viewers_bytes(viewer, letters, tmp_path, fmt, charset, page,
                                                              page_lines):
    for path in (letters["pages.ltr"], letters["memo.ltr"]):
        args = ["-t", fmt, "-c", charset, *(["-p", str(page), "-l", str(page_lines)] if page else []), str(path)]
        shown = view(viewer, *args)
        if shown.returncode != 0:  # a combination the viewer refuses
            with pytest.raises(ValueError):
                zavar_avo.render_into(path, io.BytesIO(), format=fmt, charset=charset)
            continue
        options = {"format": fmt, "charset": charset, "page": page, "page_lines": page_lines}
        assert zavar_avo.render_bytes(path, **options) == shown.stdout
        for kind in ("BytesIO", "trickle", "collector"):
            assert written(kind, lambda out: zavar_avo.render_into(path, out, **options)) == shown.stdout, kind
        with open(tmp_path / "out", "wb") as out:
            zavar_avo.render_into(open(path, "rb"), out, **options)
        assert (tmp_path / "out").read_bytes() == shown.stdout


class FullDisk(io.RawIOBase):
    """Takes `room` bytes, then fails as a full disk does."""

    def __init__(self, room: int) -> None:
        self.room, self.taken = room, 0

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        if self.taken >= self.room:
            raise OSError(errno.ENOSPC, "No space left on device")
        self.taken += len(data)
        return len(data)


class Refusing(io.RawIOBase):
    """A write() that answers what no file answers."""

    def __init__(self, answer) -> None:
        self.answer = answer

    def writable(self) -> bool:
        return True

    def write(self, data):
        return self.answer


@pytest.mark.parametrize("out,error,match", [
    (FullDisk(300_000), OSError, "No space"),
    (io.StringIO(), TypeError, ""),
    (Refusing(0), OSError, "took 0 of"),
    (Refusing(-1), OSError, "took -1 of"),
    (Refusing("many"), TypeError, ""),
    (object(), TypeError, "write"),
], ids=["full disk", "text file", "took nothing", "took -1", "not a count", "no write"])
def test_a_failing_output_raises_its_error(out, error, match):
    data = make_letter(20_000, 6)
    with pytest.raises(error, match=match) as raised:
        zavar_avo.render_into(data, out)
    if isinstance(out, FullDisk):
        assert raised.value.errno == errno.ENOSPC
        # What was written before stays written; nothing after.
        assert 300_000 <= out.taken < len(zavar_avo.render_bytes(data))


def test_the_source_fails_before_the_output(tmp_path):
    out = io.BytesIO()
    with pytest.raises(zavar_avo.NotALetterError):
        zavar_avo.render_into(b"Letter;5", out)
    with pytest.raises(FileNotFoundError):
        zavar_avo.render_into(tmp_path / "missing.ltr", out)
    assert out.getvalue() == b""


# Peak memory of one call in a fresh interpreter, against the output's size.
GROWTH = """
import io, os, resource, sys, zavar_avo
path, call = sys.argv[1], sys.argv[2]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if call == "render_bytes":
    size = len(zavar_avo.render_bytes(path, format="html", charset="cp437"))
else:
    with open(os.devnull, "wb") as null:
        size = zavar_avo.render_into(path, null, format="html")
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before, size // 1024)
"""


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "large.ltr"
    with open(path, "wb") as out:
        out.write(b"Letter;5,large\r\n")
        block = make_letter(20_000, 9).split(b"\r\n", 1)[1]
        for _ in range(40):  # about 27 MB, three times that as HTML
            out.write(block)
    return path


@pytest.mark.skipif(bool(os.environ.get("ZAVAR_SANITIZED")),
                    reason="AddressSanitizer holds freed memory in quarantine: no measure of the package")
@pytest.mark.parametrize("call,most", [("render_bytes", 1.05), ("render_into", 0.0)])
def test_output_is_held_at_most_once(large, call, most):
    # render_bytes holds its output once, in the bytes it returns;
    # render_into holds no more than a buffer of it.
    ran = subprocess.run([sys.executable, "-c", GROWTH, str(large), call], capture_output=True, text=True,
                         check=True)
    grown_kib, size_kib = map(int, ran.stdout.split())
    assert size_kib > 40 * 1024
    assert grown_kib <= most * size_kib + 4 * 1024, f"{call}: peak grew by {grown_kib} KiB for {size_kib} KiB"
