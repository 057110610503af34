# SPDX-License-Identifier: MIT
"""Letters of the format "PC File 5.0 - Letter", read through the zavar_avo filter.

The package is a host of the filter library, as the ``zavar-view`` command is:
it loads ``libzavar_avo.so`` from beside its extension module, or else by its
soname, and renders through the same renderer, so ``render(path)`` is exactly
what ``zavar-view path`` writes.

A *source* is a path (``str`` or ``os.PathLike``, of any name Python's
``open()`` takes: a name that is not UTF-8 comes as a ``str`` with surrogate
escapes, as ``os.listdir`` gives it, or as an ``os.PathLike`` of ``bytes``),
the letter's own bytes (``bytes``, ``bytearray``, ``memoryview``, a NumPy
``uint8`` array: anything with the buffer protocol whose items are bytes, in
any layout; bytes are always content, never a file name), or a binary file
object with ``read`` (and ``seek``/``tell`` where it has them).  A FIFO is
waited for without the GIL, and Ctrl-C ends the wait.  A letter of 4 GiB or
more, which the filter's 32-bit positions cannot reach, raises
``OSError(EFBIG)`` before it is read.

Rendering releases the GIL, so threads render letters side by side.  Past
4 MB of output, ``render()`` decodes into its ``str`` on a second thread of
its own, beside the rendering.
"""

from __future__ import annotations

from typing import NamedTuple

from . import _native, batch
from .batch import Result, convert

__all__ = [
    "Detection",
    "Header",
    "Line",
    "NotALetterError",
    "Result",
    "__version__",
    "batch",
    "convert",
    "detect",
    "header",
    "info",
    "is_letter",
    "lines",
    "page_count",
    "render",
    "render_bytes",
    "render_into",
]

__version__: str = _native.version

NotALetterError = _native.NotALetterError
Header = _native.Header
Line = _native.Line
LineIterator = _native.LineIterator


def render(source, *, format="text", charset=_native.default_charset, page=0,
           page_lines=_native.default_page_lines, title=None):
    """Render a letter as ``zavar-view`` shows it, as a ``str``.

    ``format`` is ``"text"``, ``"html"``, ``"json"`` (JSON Lines) or ``"trace"``
    (every output routine call); ``charset`` names what bytes 128-255 stand
    for: ``"cp437"`` or any one-byte character set iconv knows (``"cp850"``,
    ``"latin1"``, ...), or ``"auto"``: the DOS code page that ``detect()``
    finds from the letter's text.  ``page`` is 0 for the whole letter, else the page
    from 1, of ``page_lines`` lines each.  ``title`` is the HTML document's
    title; by default the file's name, as the viewer gives it (empty for
    bytes and nameless file objects).

    Raises NotALetterError for an input that ends inside its header,
    ValueError for a bad option (naming it and its value), OSError for a
    file that cannot be read, TypeError for a source of the wrong kind.
    ``charset="raw"`` is for ``render_bytes()``.
    """
    return _native.render(source, format, charset, page, page_lines, title, False, None, None)


def render_bytes(source, *, format="text", charset=None, page=0, page_lines=_native.default_page_lines,
                 title=None, paper=None, lang="und"):
    """Render a letter as ``render()`` does, as the ``bytes`` the viewer writes.

    By default (``charset=None``) text and traces pass the letter's bytes as
    they are (``charset="raw"``, as ``zavar-view --charset=raw`` writes
    them), and HTML, JSON and PDF, which need to know what the bytes stand
    for, are in ``"cp437"``; with a code page the bytes are UTF-8.  The
    output is rendered straight into the ``bytes`` object, so it is held
    once.  ``format="pdf"`` gives the archival PDF/A-2a rendition, as
    ``zavar-view -t pdf`` writes it: ``paper`` is a name libpaper knows
    (``"a4"``, ``"letter"``, ...; by default the system's), ``lang`` the
    letter's language tag and ``title`` the document's title.  With
    ``charset="auto"`` a PDF is drawn in the page found, with that page's
    fonts: the bytes that naming the page gives.
    """
    return _native.render(source, format, charset, page, page_lines, title, True, paper, lang)


def render_into(source, file, *, format="text", charset=_native.default_charset, page=0,
                page_lines=_native.default_page_lines, title=None, paper=None, lang="und"):
    """Render a letter into the binary file object ``file`` as it goes; the number of bytes written.

    What is written is exactly what ``zavar-view`` writes (with the same
    options, UTF-8 unless ``charset="raw"``), a piece of at most 256 KiB at
    a time, so memory stays flat however long the output is.  ``file`` is
    anything with a ``write(bytes)`` method: a file opened with ``"wb"``,
    ``io.BytesIO``, a socket's ``makefile("wb")``, ``sys.stdout.buffer``.
    Whatever it has written stays written when a later write or the letter
    fails; the exception of the write, or of the source, is raised.
    ``format="pdf"`` writes the PDF rendition, with ``paper`` and ``lang``
    as ``render_bytes()`` takes them.
    """
    return _native.render_into(source, file, format, charset, page, page_lines, title, paper, lang)


def lines(source, *, charset=_native.default_charset):
    """Iterate over a letter's lines as ``Line(number, text, command)`` records.

    ``number`` counts from 1, ``text`` is the line without its end (what
    ``render()`` shows), ``command`` is a dot-command line's command, as
    ``".FO"``, or ``None``.  The letter is read a few hundred lines at a
    time, so memory stays flat however long it is.  The header is read at
    once: NotALetterError and OSError come from the call itself.

    ``charset`` is as ``render()`` takes it, ``"raw"`` aside.  With
    ``charset="auto"`` the lines are in the code page that ``detect()``
    finds from the first 64 KiB of the letter's text, as
    ``render(source, charset="auto")`` shows them; the iterator's
    ``detected`` names that page (``"cp852"``), and is ``None`` for a
    charset named.  A pipe or a stream is read once: the sample's bytes are
    kept for the lines.

    The iterator is also a context manager, which releases the letter (its
    file, a buffer's export) when the block ends, read to the end or not::

        with zavar_avo.lines(path) as letter:
            first = next(letter)
    """
    return _native.LineIterator(source, charset)


def header(source, *, charset=_native.default_charset):
    """The letter's header as a ``Header(title, number, body_offset)`` record.

    ``title`` is what comes before the header's first ``";"`` (it may run
    over several lines), decoded in ``charset`` as ``render()`` decodes
    text, with U+FFFD for control bytes; ``title_bytes`` (by name, not in
    the tuple) holds its bytes as they are.  ``number`` is the field after
    the ``";"`` up to the ``","``, read as the filter reads it: each byte
    adds its value less 48 to ten times the number so far, with no test for
    digits, in unsigned 32 bits (``"12 "`` gives 104, ``"4294967296"`` 0).
    ``body_offset`` is where the body begins: the byte after the line feed
    that ends the header's line.

    Only the header is read, in the filter's blocks of 2048 bytes; a file
    object that can seek is left at the body's start.  As in the filter,
    the ``";"``, the ``","`` and the line feed are looked for as far as the
    input goes.  Raises NotALetterError for an input that ends inside its
    header, OSError for a file that cannot be read, as ``render()`` does.
    """
    return _native.header(source, charset)


def page_count(source, *, page_lines=_native.default_page_lines):
    """The number of pages of ``page_lines`` lines the letter fills: at least 1, as a letter
    without lines shows one empty page (its first), in every host alike."""
    return _native.page_count(source, page_lines)


def is_letter(source):
    """Whether the source holds a letter's header; reads no further than the header.

    A file that cannot be read raises OSError rather than answering False.
    """
    return _native.is_letter(source)


class Detection(NamedTuple):
    """What ``detect()`` found: the code page, how sure (0 to 1), and every
    distinct reading of the text as ``(charset, confidence)``, best first."""

    charset: str
    confidence: float
    candidates: tuple[tuple[str, float], ...]


def detect(source):
    """The DOS code page a letter was written in, from the first 64 KiB of its text.

    As ``zavar-view --detect`` finds it and ``charset="auto"`` renders in it:
    ``"cp437"`` for plain ASCII or too little text to tell.  Raises what
    ``render()`` raises for a source that is no letter or cannot be read.
    """
    return Detection(*_native.detect(source))


def info():
    """The filter's identity and information items, as ``zavar-view --info`` shows them.

    A ``dict`` from each label (``"library"``, ``"format name"``,
    ``"identifier"``, ``"item 1"`` ... ``"item 12"``) to its value as shown.
    """
    return _native.info()
