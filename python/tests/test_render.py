# SPDX-License-Identifier: MIT
"""render() and render_bytes() against the viewer, every source kind, errors."""

from __future__ import annotations

import errno
import io
import os
import re
import threading
from pathlib import Path

import pytest

import zavar_avo
from conftest import make_letter, view

FORMATS = ["text", "html", "json", "trace"]
CHARSETS = ["cp437", "cp850", "cp1252", "latin1", "KOI8-R", "IBM852"]


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("charset", CHARSETS)
def test_every_format_and_charset_is_the_viewers(viewer, letters, fmt, charset):
    for path in letters.values():
        shown = view(viewer, "-t", fmt, "-c", charset, str(path))
        assert shown.returncode == 0, shown.stderr
        assert zavar_avo.render(path, format=fmt, charset=charset) == shown.stdout.decode()


@pytest.mark.parametrize("fmt", FORMATS)
def test_raw_bytes_are_the_viewers(viewer, letters, fmt):
    """render_bytes' default is raw bytes where the format passes them, else the viewer's cp437."""
    path = letters["pages.ltr"]
    shown = view(viewer, "-t", fmt, "-c", "raw", str(path))
    if shown.returncode != 0:
        with pytest.raises(ValueError, match=r"invalid value 'raw' for charset: raw bytes are no text"):
            zavar_avo.render_bytes(path, format=fmt, charset="raw")
        shown = view(viewer, "-t", fmt, str(path))
    assert shown.returncode == 0, shown.stderr
    assert zavar_avo.render_bytes(path, format=fmt) == shown.stdout
    with pytest.raises(ValueError, match="render_bytes"):
        zavar_avo.render(path, charset="raw")


@pytest.mark.parametrize("page,page_lines", [(1, 66), (2, 20), (7, 20), (99, 20), (3, 1)])
@pytest.mark.parametrize("fmt", ["text", "json", "html"])
def test_pages_are_the_viewers(viewer, letters, page, page_lines, fmt):
    path = letters["pages.ltr"]
    shown = view(viewer, "-t", fmt, "-p", str(page), "-l", str(page_lines), str(path))
    assert zavar_avo.render(path, format=fmt, page=page, page_lines=page_lines) == shown.stdout.decode()


def test_page_count_covers_every_shown_line(letters):
    """Every line is on a counted page; a letter without lines has one empty page."""
    for path in letters.values():
        for page_lines in (1, 20, 66):
            count = zavar_avo.page_count(path, page_lines=page_lines)
            total = len(zavar_avo.render(path).splitlines())
            assert count == max(1, -(-total // page_lines))
            if total:
                assert zavar_avo.render(path, page=count, page_lines=page_lines) != ""
            assert zavar_avo.render(path, page=count + 1, page_lines=page_lines) == ""


def test_html_title_is_the_file_name_or_the_callers(viewer, letters):
    path = letters["short.ltr"]
    assert "<title>short.ltr</title>" in zavar_avo.render(path, format="html")
    titled = zavar_avo.render(path.read_bytes(), format="html", title="<Mine & yours>")
    assert "<title>&lt;Mine &amp; yours&gt;</title>" in titled
    assert "<title></title>" in zavar_avo.render(path.read_bytes(), format="html")
    # Every width of str: ASCII, Latin-1, the BMP, beyond it.
    for title in ("plain", "caf\u00e9", "\u2500 box", "\U0001F600 face \u00e9\u2500"):
        html = zavar_avo.render(path, format="html", title=title)
        assert f"<title>{title}</title>" in html
        assert html.encode() == zavar_avo.render_bytes(path, format="html", charset="cp437", title=title)


# A line of plain ASCII; 20,000 of them fill the renderer's buffer four times.
ASCII_LINE = b"plain words of a long letter, nothing but ASCII here\r\n"
# Characters of two and three bytes in UTF-8 on every line: the pieces the
# output is decoded in cut many of them.
DENSE = b"M\x81ller \xdb\xb0\xc4 caf\x82 \xc9\xcd\xbb\r\n" * 60000


@pytest.mark.parametrize("before", [1, 5], ids=["early", "after 5 MB"])
@pytest.mark.parametrize("late", [
    [],                            # ASCII throughout
    [b"caf\x82"],                  # then Latin-1
    [b"\xdb block"],               # straight to the BMP
    [b"caf\x82", b"\xdb block"],   # Latin-1, then the BMP
    [DENSE],                       # then wide characters throughout
], ids=["ascii", "latin-1", "bmp", "latin-1 then bmp", "dense"])
def test_a_str_widens_late_and_equals_the_viewers(viewer, late, before):
    # Wider characters first appear after megabytes of narrower ones: what
    # is already decoded is carried over, and the str is of the narrowest
    # kind (a str of a wider kind never equals the viewer's).  After 5 MB
    # the sink's own thread decodes, so it widens the str too.
    data = b"Letter;5,wide\r\n" + ASCII_LINE * (20000 * before)
    for line in late:
        data += line + b"\r\n" + ASCII_LINE * 20000
    got, want = zavar_avo.render(data), view(viewer, "-", data=data).stdout
    assert got == want.decode()
    assert got.isascii() == want.isascii()  # a str's kind says whether it is ASCII
    assert len(got) > 1_000_000 * before  # several of the renderer's buffers


def test_characters_split_between_buffers_stay_whole(letters):
    # A title longer than the renderer's buffer is drained in pieces that
    # cut its characters; each of 2, 3 and 4 bytes comes out whole.
    path = letters["short.ltr"]
    title = "a" + "\u00e9\u20ac\U0001F600" * 40000
    html = zavar_avo.render(path, format="html", title=title)
    plain = zavar_avo.render(path, format="html", title="T")
    assert html == plain.replace("<title>T</title>", f"<title>{title}</title>")


class Unseekable(io.RawIOBase):
    """A stream with read only, as a socket or a pipe's reader would be."""

    def __init__(self, data: bytes, piece: int = 7):
        self._data, self._at, self._piece = data, 0, piece

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        size = min(size, self._piece)
        chunk = self._data[self._at:self._at + size]
        self._at += len(chunk)
        return chunk


def pipe_reader(data: bytes):
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as w:
            w.write(data)

    threading.Thread(target=feed, daemon=True).start()
    return os.fdopen(read_end, "rb")


def sources(path: Path):
    """The same letter as every kind of source the package takes."""
    data = path.read_bytes()
    numpy = pytest.importorskip("numpy")
    yield "str", str(path)
    yield "Path", path
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "memoryview slice", memoryview(b"xx" + data)[2:]
    yield "numpy", numpy.frombuffer(data, dtype=numpy.uint8)
    yield "open file", open(path, "rb")
    yield "unbuffered file", open(path, "rb", buffering=0)
    yield "BytesIO", io.BytesIO(data)
    yield "BytesIO not at 0", _at(io.BytesIO(b"junk" + data), 4)
    yield "no seek, short reads", Unseekable(data)
    yield "pipe", pipe_reader(data)


def _at(f, offset):
    f.seek(offset)
    return f


@pytest.mark.parametrize("fmt", ["text", "json"])
def test_every_kind_of_source_renders_alike(letters, fmt):
    for name in ("pages.ltr", "memo.ltr"):
        path = letters[name]
        expected = zavar_avo.render(path, format=fmt, page=2, page_lines=30)
        for kind, source in sources(path):
            assert zavar_avo.render(source, format=fmt, page=2, page_lines=30) == expected, kind
            if hasattr(source, "close"):
                source.close()


def test_the_other_names_take_every_kind_of_source(letters):
    path = letters["pages.ltr"]
    expected_lines = list(zavar_avo.lines(path))
    for kind, source in sources(path):
        assert list(zavar_avo.lines(source)) == expected_lines, kind
    for kind, source in sources(path):
        assert zavar_avo.page_count(source, page_lines=25) == -(-len(expected_lines) // 25), kind
    for kind, source in sources(path):
        assert zavar_avo.is_letter(source), kind


def test_bytes_are_content_never_a_file_name(letters, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "name.ltr").write_bytes(letters["short.ltr"].read_bytes())
    with pytest.raises(zavar_avo.NotALetterError):
        zavar_avo.render(b"name.ltr")
    assert zavar_avo.render("name.ltr") == zavar_avo.render(letters["short.ltr"])


@pytest.mark.parametrize("call", [zavar_avo.render, zavar_avo.render_bytes, zavar_avo.page_count,
                                  zavar_avo.lines])
def test_what_is_no_letter_raises_not_a_letter(call, tmp_path):
    (tmp_path / "x.ltr").write_bytes(b"Letter;5")
    for source in (b"", b"plain text, no header", tmp_path / "x.ltr"):
        with pytest.raises(zavar_avo.NotALetterError) as raised:
            call(source)
        assert isinstance(raised.value, ValueError)
        assert "not a letter" in str(raised.value)
    assert not zavar_avo.is_letter(b"plain text")
    assert zavar_avo.is_letter(b"Letter;5,x\r\n")


def test_is_letter_reads_the_header_only():
    class Counted(io.BytesIO):
        taken = 0

        def read(self, size: int = -1) -> bytes:
            data = super().read(size)
            Counted.taken += len(data)
            return data

    assert zavar_avo.is_letter(Counted(make_letter(100_000)))
    assert Counted.taken <= 4096  # one block of the filter's reader, not the letter


@pytest.mark.parametrize("options,named", [
    ({"format": "postscript"}, ("format", "postscript")),
    ({"charset": "no-such-set"}, ("charset", "no-such-set")),
    ({"charset": "UTF-8"}, ("charset", "UTF-8")),
    ({"page": -1}, ("page", "-1")),
    ({"page_lines": 0}, ("page_lines", "0")),
    ({"format": "html", "charset": "raw"}, ("raw",)),
])
def test_bad_options_raise_value_error_naming_them(letters, options, named):
    with pytest.raises(ValueError) as raised:
        zavar_avo.render_bytes(letters["short.ltr"], **options)
    assert not isinstance(raised.value, zavar_avo.NotALetterError)
    for word in named:
        assert word in str(raised.value)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("call", [zavar_avo.render, zavar_avo.render_bytes])
def test_defaults_work_for_every_format(letters, call, fmt):
    assert call(letters["short.ltr"], format=fmt)


@pytest.mark.parametrize("options,error,message", [
    ({"title": 5}, TypeError, "title must be a str or None, not int"),
    ({"page": 1.0}, TypeError, "page must be an int, not float"),
    ({"page": None}, TypeError, "page must be an int, not NoneType"),
    ({"page": True}, TypeError, "page must be an int, not bool"),
    ({"page_lines": "66"}, TypeError, "page_lines must be an int, not str"),
    ({"format": b"html"}, TypeError, "format must be a str, not bytes"),
    ({"charset": 437}, TypeError, "charset must be a str, not int"),
    ({"page": 2**64}, ValueError,
     "invalid value 18446744073709551616 for page: 0 (the whole letter) or a page number"),
    ({"page": -1}, ValueError, "invalid value -1 for page: 0 (the whole letter) or a page number"),
    ({"page_lines": 2**40}, ValueError, "invalid value 1099511627776 for page_lines: 1 to 10000"),
    ({"page_lines": 0}, ValueError, "invalid value 0 for page_lines: 1 to 10000"),
    ({"format": "pdfx"}, ValueError, "invalid value 'pdfx' for format: text, html, json, trace or pdf"),
    ({"format": "text\0"}, ValueError, "invalid value 'text\\x00' for format: a name holds no NUL character"),
    ({"charset": "cp437\0x"}, ValueError,
     "invalid value 'cp437\\x00x' for charset: a name holds no NUL character"),
    ({"charset": ""}, ValueError, "invalid value '' for charset: empty"),
    ({"format": "html", "charset": "raw"}, ValueError,
     "invalid value 'raw' for charset: raw bytes are no text: they serve the text and trace formats only"),
])
def test_option_errors_name_pythons_parameters(letters, options, error, message):
    """Each wrong value raises TypeError or ValueError naming the parameter, never the command's option."""
    for call in (zavar_avo.render_bytes, zavar_avo.render):
        if call is zavar_avo.render and options.get("charset") == "raw":
            continue
        with pytest.raises(error) as raised:
            call(letters["short.ltr"], **options)
        assert str(raised.value) == message
        assert "--" not in str(raised.value)
    if "page_lines" in options:
        with pytest.raises(error, match=re.escape(message)):
            zavar_avo.page_count(letters["short.ltr"], page_lines=options["page_lines"])


@pytest.mark.parametrize("title,shown", [
    ("a\0b", "a\ufffdb"), ("lone \ud800 high", "lone \ufffd high"), ("bad\udcff.ltr", "bad\ufffd.ltr"),
    ("caf\u00e9 <&>", "caf\u00e9 &lt;&amp;&gt;"),
])
def test_titles_are_text_each_lone_surrogate_one_replacement(letters, title, shown):
    html = zavar_avo.render(letters["short.ltr"], format="html", title=title)
    assert f"<title>{shown}</title>" in html


def test_files_raise_os_error_with_errno_and_name(tmp_path):
    missing = tmp_path / "missing.ltr"
    for call in (zavar_avo.render, zavar_avo.lines, zavar_avo.is_letter, zavar_avo.page_count):
        with pytest.raises(FileNotFoundError) as raised:
            call(missing)
        assert raised.value.errno == errno.ENOENT and raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError) as raised:
        zavar_avo.render(str(tmp_path))
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(tmp_path)
    with pytest.raises(ValueError, match="null"):
        zavar_avo.render("a\0b")


class Failing(io.RawIOBase):
    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        raise OSError(errno.EIO, "the disk went away")


@pytest.mark.parametrize("source,error", [
    (3, TypeError), (None, TypeError), (["x"], TypeError), (io.StringIO("Letter;5,x\r\n"), TypeError),
    (Failing(), OSError),
])
def test_sources_of_the_wrong_kind_or_failing(source, error):
    with pytest.raises(error):
        zavar_avo.render(source)


def test_options_are_keyword_only_and_typed(letters):
    with pytest.raises(TypeError):
        zavar_avo.render(letters["short.ltr"], "html")  # type: ignore[misc]
    with pytest.raises(TypeError):
        zavar_avo.render(letters["short.ltr"], page="2")
    with pytest.raises(TypeError):
        zavar_avo.render(letters["short.ltr"], format=None)


def test_bytearray_is_released_after_rendering():
    data = bytearray(make_letter(3000))
    zavar_avo.render(data)
    it = zavar_avo.lines(data)
    next(it)
    with pytest.raises(BufferError):
        data.extend(b"x")  # still exported while the iterator reads it
    it.close()
    data.extend(b"\r\n")


def test_info_and_version_are_the_viewers(viewer):
    shown = view(viewer, "--info").stdout.decode().splitlines()
    items = zavar_avo.info()
    assert items["library"].endswith("libzavar_avo.so.1")
    for line in shown[1:]:
        label, value = line.split(": ", 1)
        assert items[label] == value
    assert len(items) == len(shown)
    version = view(viewer, "--version").stdout.decode().split()[2]
    assert zavar_avo.__version__ == version


def test_hostile_bytes_never_crash(letters):
    good = letters["memo.ltr"].read_bytes()
    rng = __import__("random").Random(7)
    cases = [good[:n] for n in range(0, 200, 3)] + [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000)))
                                                      for _ in range(150)]
    cases += [b"Letter;5," + bytes(rng.randrange(256) for _ in range(2000)) for _ in range(100)]
    cases += [bytes(b ^ (rng.randrange(256) if rng.random() < 0.02 else 0) for b in good) for _ in range(50)]
    for case in cases:
        for fmt in FORMATS:
            try:
                assert isinstance(zavar_avo.render(case, format=fmt), str)
            except zavar_avo.NotALetterError:
                pass
        try:
            list(zavar_avo.lines(case))
            zavar_avo.page_count(case)
        except zavar_avo.NotALetterError:
            pass
