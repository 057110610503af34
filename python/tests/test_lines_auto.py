# SPDX-License-Identifier: MIT
"""lines(charset="auto"): the lines of render(charset="auto"), from every kind of source, and the page it chose."""

from __future__ import annotations

import errno
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

import zavar_avo
from conftest import view
from test_detect import CASES, POLISH
from test_lines import FailsPartWay


def records(lines) -> list[tuple[int, str, str | None]]:
    return [(line.number, line.text, line.command) for line in lines]


def viewer_records(viewer: str, data: bytes) -> list[tuple[int, str, str | None]]:
    """zavar-view -t json -c auto on standard input, as records."""
    shown = view(viewer, "-t", "json", "-c", "auto", "-", data=data)
    assert shown.returncode == 0, shown.stderr
    return [(r["line"], r["text"], r["command"]) for r in map(json.loads, shown.stdout.decode().splitlines())]


def through_a_pipe(data: bytes):
    """A file object over a pipe, which can neither seek nor tell: another process writes `data` into it."""
    writer = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read())"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert writer.stdin is not None and writer.stdout is not None
    writer.stdin.write(data)
    writer.stdin.close()
    return writer, writer.stdout


# A letter that fills several steps of the iterator, its first pages plain
# and its later ones Polish: the accents lie within the sample.
PLAIN_FIRST = b"Letter;5,later\r\n" + b"Nothing but plain words in this line.\r\n" * 800 + (POLISH * 900).encode("cp852")
# The same with the accents past the sample's 64 KiB of text: plain, as the
# viewer reads it too.
PLAIN_PAST_SAMPLE = b"Letter;5,past\r\n" + b"Nothing but plain words in this line.\r\n" * 2000 + \
    (POLISH * 20).encode("cp852")
LETTERS = CASES + [("plain first", PLAIN_FIRST, "cp852"), ("plain past the sample", PLAIN_PAST_SAMPLE,
                                                                         "cp437")]
SOURCES = {
    "path": lambda data, tmp: tmp,
    "str": lambda data, tmp: str(tmp),
    "bytes": lambda data, tmp: data,
    "bytearray": lambda data, tmp: bytearray(data),
    "memoryview": lambda data, tmp: memoryview(data),
    "BytesIO": lambda data, tmp: io.BytesIO(data),
}


@pytest.mark.parametrize("kind", SOURCES)
@pytest.mark.parametrize("name,data,page", LETTERS, ids=[c[0] for c in LETTERS])
def test_auto_lines_are_the_viewers_in_the_page_found(viewer, tmp_path: Path, kind, name, data, page):
    path = tmp_path / "letter.ltr"
    path.write_bytes(data)
    expected = viewer_records(viewer, data)
    assert expected == records(zavar_avo.lines(data, charset=page))
    it = zavar_avo.lines(SOURCES[kind](data, path), charset="auto")
    assert it.detected == page == zavar_avo.detect(data).charset
    assert records(it) == expected
    assert [text for _, text, _ in expected] == zavar_avo.render(data, charset="auto").splitlines()


@pytest.mark.parametrize("name,data,page", [CASES[1], LETTERS[-2]], ids=["russian", "plain first"])
def test_auto_lines_from_a_pipe_read_it_once(name, data, page):
    writer, pipe = through_a_pipe(data)
    with pipe:
        it = zavar_avo.lines(pipe, charset="auto")
        assert it.detected == page
        assert records(it) == records(zavar_avo.lines(data, charset=page))
    assert writer.wait() == 0


def test_a_page_named_is_no_detection_and_auto_is_any_case():
    data = CASES[0][1]
    assert zavar_avo.lines(data).detected is None
    assert zavar_avo.lines(data, charset="cp852").detected is None
    assert zavar_avo.lines(data, charset="AUTO").detected == "cp852"


def test_auto_lines_fail_as_named_lines_do(tmp_path: Path):
    with pytest.raises(zavar_avo.NotALetterError):
        zavar_avo.lines(b"no header", charset="auto")
    with pytest.raises(FileNotFoundError):
        zavar_avo.lines(tmp_path / "missing.ltr", charset="auto")
    with pytest.raises(TypeError):
        zavar_avo.lines(12, charset="auto")
    # A read that fails within the sample fails the call; one past it, the
    # lines after what was read.
    with pytest.raises(OSError) as raised:
        zavar_avo.lines(FailsPartWay(PLAIN_FIRST, 1000), charset="auto")
    assert raised.value.errno == errno.EIO
    long = b"Letter;5,long\r\n" + b"Nothing but plain words in this line.\r\n" * 20_000
    it, read = zavar_avo.lines(FailsPartWay(long, 400_000), charset="auto"), 0
    assert it.detected == "cp437"
    with pytest.raises(OSError) as raised:
        for _ in it:
            read += 1
    assert raised.value.errno == errno.EIO and 0 < read < 20_000


def test_auto_lines_release_the_letter_when_closed():
    data = bytearray(PLAIN_FIRST)
    expected = records(zavar_avo.lines(bytes(data), charset="cp852"))
    with zavar_avo.lines(data, charset="auto") as it:
        assert records([next(it)]) == expected[:1]
        with pytest.raises(BufferError):
            data.extend(b"x")
    data.extend(b"\r\n")
    assert next(it, None) is None and it.detected == "cp852"
