# SPDX-License-Identifier: MIT
"""header(): the letter's title, number and body start, as the filter takes them."""

from __future__ import annotations

import errno
import io
import os
import threading
from pathlib import Path

import pytest

import zavar_avo
from conftest import make_letter, view

BODY = b"first line\r\n.FO footer\r\nlast\r\n"

# (label, header bytes, charset, title, number); each is followed by BODY.
HEADERS = [
    ("plain", b"Letter;5,rest\n", "cp437", "Letter", 5),
    ("crlf", b"Memo to all;12,x\r\n", "cp437", "Memo to all", 12),
    ("empty number", b";,\n", "cp437", "", 0),
    ("leading zeros", b"t;007,\n", "cp437", "t", 7),
    ("space after the digits", b"t;12 ,\n", "cp437", "t", 12 * 10 - 16),
    ("title over lines", b"first\r\nsecond\n\tthird;3,x\r\n", "cp437",
     "first\ufffd\ufffdsecond\ufffd\ufffdthird", 3),
    ("only the first semicolon", b"a;1;2,\n", "cp437", "a", (10 + ord(";") - 48) * 10 + 2),
    ("line feed in the number", b"t;1\n2,\n", "cp437", "t", ((10 - 38) * 10 + 2) % 2**32),
    ("cp850 title", b"Gr\x81\xe1e aus K\x94ln \xd5;8,\n", "cp850", "Grüße aus Köln ı", 8),
    ("cp437 title", b"Caf\x82 \xe1;9,\n", "cp437", "Café ß", 9),
    ("latin1 title", b"Caf\xe9;9,\n", "latin1", "Café", 9),
    ("wraps to 0", b"t;4294967296,\n", "cp437", "t", 0),
    ("largest", b"t;4294967295,\n", "cp437", "t", 2**32 - 1),
    ("wraps past it", b"t;99999999999,\n", "cp437", "t", 99999999999 % 2**32),
    ("space between digits", b"t;1 2,\n", "cp437", "t", 2**32 - 58),
    ("title past a block", b"T" * 5000 + b";42,tail\r\n", "cp437", "T" * 5000, 42),
]


def setting_number(viewer: str, letter: bytes) -> int:
    """The third setting call's value in the viewer's trace: the filter's number times 144."""
    trace = view(viewer, "-t", "trace", "-", data=letter)
    assert trace.returncode == 0, trace.stderr
    calls = [line.split() for line in trace.stdout.decode("latin-1").splitlines()]
    return next(int(call[2]) for call in calls if call[:2] == ["11", "0"])


@pytest.mark.parametrize("label,head,charset,title,number", HEADERS, ids=[case[0] for case in HEADERS])
def test_headers_as_the_filter_reads_them(viewer, label, head, charset, title, number):
    letter = head + BODY
    got = zavar_avo.header(letter, charset=charset)
    assert got == (title, number, len(head))
    assert (got.title, got.number, got.body_offset) == (title, number, len(head))
    assert got.title_bytes == head[:head.index(b";")]
    # The filter's own number, as the setting call carries it.
    shown = setting_number(viewer, letter)
    assert shown == number * 144 % 2**32
    if number * 144 < 2**32:
        assert shown // 144 == number and shown % 144 == 0
    # The body starts where the filter's does: the same lines behind any header.
    assert zavar_avo.render(letter) == zavar_avo.render(b";,\n" + letter[got.body_offset:])


@pytest.mark.parametrize("data", [b"", b"plain text, no header\n", b"Letter;5", b"Letter;5,no line feed",
                                  b"no;comma\nat all\n"], ids=repr)
def test_incomplete_headers_are_no_letter(viewer, tmp_path, data):
    path = tmp_path / "short.ltr"
    path.write_bytes(data)
    assert not zavar_avo.is_letter(data)
    for source in (data, path, str(path), io.BytesIO(data)):
        with pytest.raises(zavar_avo.NotALetterError) as raised:
            zavar_avo.header(source)
        expected = str(path) if isinstance(source, (Path, str)) else "source"
        assert str(raised.value) == expected + ": not a letter (incomplete header)"


def test_every_kind_of_source_gives_the_same_record(letters, tmp_path):
    path = letters["pages.ltr"]
    data = path.read_bytes()
    expected = zavar_avo.header(data)
    assert expected == ("Letter", 5, len(b"Letter;5,test\r\n"))
    odd = tmp_path / os.fsdecode(b"caf\x82 \xff.ltr")
    odd.write_bytes(data)
    sources = [str(path), path, os.fsencode(path).decode("utf-8"), odd, os.fsdecode(os.fsencode(odd)),
               bytearray(data), memoryview(data), memoryview(data + data)[: len(data)], io.BytesIO(data)]
    for source in sources:
        assert zavar_avo.header(source) == expected, repr(source)
    with open(odd, "rb") as f:
        assert zavar_avo.header(f) == expected


def test_a_file_object_is_left_at_the_body(letters):
    data = letters["pages.ltr"].read_bytes()
    with open(letters["pages.ltr"], "rb") as f:
        got = zavar_avo.header(f)
        assert f.tell() == got.body_offset
        assert f.read() == data[got.body_offset:]
    # One handed in past its start counts from where it stood, as render() does.
    f = io.BytesIO(b"junk" + data)
    f.seek(4)
    assert zavar_avo.header(f).body_offset == got.body_offset
    assert f.read() == data[got.body_offset:]


class Counted(io.RawIOBase):
    """A stream without seek that counts what is taken from it."""

    def __init__(self, data: bytes) -> None:
        self.data, self.taken = data, 0

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        piece = self.data[self.taken:self.taken + size]
        self.taken += len(piece)
        return piece


def test_only_the_header_is_read():
    letter = Counted(make_letter(100_000))
    assert zavar_avo.header(letter).number == 5
    assert letter.taken <= 2048  # the block that holds the header's end
    long_title = Counted(b"x" * 100_000 + b";1,\n" + make_letter(10_000))
    assert zavar_avo.header(long_title).title == "x" * 100_000
    assert long_title.taken <= 100_004 + 2048


def test_a_fifo_gives_its_header_while_the_writer_holds_on(tmp_path):
    # The writer sends the header and a block's worth of the body and
    # stays: the call reads the block that holds the header's end and no
    # further, so it must not wait for the rest or for the end.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    done, gave_up = threading.Event(), []
    writer = threading.Thread(target=hold_open, args=(fifo, b"Letter;5,x\r\n" + b"body " * 1000, done, gave_up))
    writer.start()
    try:
        got = zavar_avo.header(fifo)
    finally:
        done.set()
        writer.join()
    assert got == ("Letter", 5, 12)
    assert not gave_up, "header() waited for the writer to go"


def hold_open(fifo: Path, data: bytes, done: threading.Event, gave_up: list[bool]) -> None:
    """Writes `data` into the FIFO and holds it open until `done`, for at most 20 s."""
    with open(fifo, "wb", buffering=0) as w:
        w.write(data)
        if not done.wait(20):
            gave_up.append(True)


@pytest.mark.parametrize("charset,error,message", [
    ("no-such-set", ValueError, "invalid value 'no-such-set' for charset: unknown character set 'no-such-set'"),
    ("UTF-8", ValueError, "invalid value 'UTF-8' for charset: character set 'UTF-8' is not one byte per character"),
    ("raw", ValueError, "invalid value 'raw' for charset: the title is text; its bytes are Header.title_bytes"),
    (5, TypeError, "charset must be a str, not int"),
])
def test_bad_charsets_are_refused_before_reading(tmp_path, charset, error, message):
    with pytest.raises(error) as raised:
        zavar_avo.header(tmp_path / "missing.ltr", charset=charset)
    assert str(raised.value) == message


def test_files_and_sources_that_fail(tmp_path):
    missing = tmp_path / "missing.ltr"
    with pytest.raises(FileNotFoundError) as raised:
        zavar_avo.header(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        zavar_avo.header(tmp_path)
    with pytest.raises(TypeError):
        zavar_avo.header(5)

    class Broken(io.RawIOBase):
        def readable(self) -> bool:
            return True

        def read(self, size: int = -1) -> bytes:
            raise OSError(errno.EIO, "the disk went away")

    with pytest.raises(OSError) as failed:
        zavar_avo.header(Broken())
    assert failed.value.errno == errno.EIO and not isinstance(failed.value, zavar_avo.NotALetterError)
    with pytest.raises(TypeError):
        zavar_avo.header(b"Letter;5,x\n", "cp437")  # charset is keyword-only


def test_the_record_is_a_small_tuple():
    got = zavar_avo.header(b"Memo;3,x\nbody\n")
    title, number, body_offset = got
    assert (title, number, body_offset) == ("Memo", 3, 9)
    assert isinstance(got, tuple) and len(got) == 3 and type(got) is zavar_avo.Header
    match got:
        case zavar_avo.Header(title, number, offset):
            assert (title, number, offset) == ("Memo", 3, 9)
    assert repr(got) == "zavar_avo.Header(title='Memo', number=3, body_offset=9)"
