# SPDX-License-Identifier: MIT
"""Letters of the format "PC File 5.0 - Letter", read through the zavar_avo filter.

The package is a host of the filter library, as the ``zavar-view`` command is:
it loads ``libzavar_avo.so`` from beside its extension module, or else by its
soname, and renders through the same renderer, so ``render(path)`` is exactly
what ``zavar-view path`` writes.

A *source* is a path (``str`` or ``os.PathLike``), the letter's own bytes
(``bytes``, ``bytearray``, ``memoryview``, a NumPy ``uint8`` array: anything
with the buffer protocol; bytes are always content, never a file name), or a
binary file object with ``read`` (and ``seek``/``tell`` where it has them).

Rendering releases the GIL, so threads render letters side by side.  Past
4 MB of output, ``render()`` decodes into its ``str`` on a second thread of
its own, beside the rendering.
"""

from __future__ import annotations

from . import _native, batch
from .batch import Result, convert

__all__ = [
    "Line",
    "NotALetterError",
    "Result",
    "__version__",
    "batch",
    "convert",
    "info",
    "is_letter",
    "lines",
    "page_count",
    "render",
    "render_bytes",
]

__version__: str = _native.version

NotALetterError = _native.NotALetterError
Line = _native.Line
LineIterator = _native.LineIterator


def render(source, *, format="text", charset="cp437", page=0, page_lines=66, title=None):
    """Render a letter as ``zavar-view`` shows it, as a ``str``.

    ``format`` is ``"text"``, ``"html"``, ``"json"`` (JSON Lines) or ``"trace"``
    (every output routine call); ``charset`` names what bytes 128-255 stand
    for: ``"cp437"`` or any one-byte character set iconv knows (``"cp850"``,
    ``"latin1"``, ...).  ``page`` is 0 for the whole letter, else the page
    from 1, of ``page_lines`` lines each.  ``title`` is the HTML document's
    title; by default the file's name, as the viewer gives it (empty for
    bytes and nameless file objects).

    Raises NotALetterError for an input that ends inside its header,
    ValueError for a bad option (naming it and its value), OSError for a
    file that cannot be read, TypeError for a source of the wrong kind.
    ``charset="raw"`` is for ``render_bytes()``.
    """
    return _native.render(source, format, charset, page, page_lines, title, False)


def render_bytes(source, *, format="text", charset=None, page=0, page_lines=66, title=None, paper=None, lang="und"):
    """Render a letter as ``render()`` does, as the ``bytes`` the viewer writes.

    By default (``charset=None``) the letter's bytes pass as they are, as
    ``zavar-view --charset=raw`` writes them; with a code page the bytes are
    UTF-8.  ``format="pdf"`` gives the archival PDF/A-2a rendition, as
    ``zavar-view -t pdf`` writes it: its code page is cp437 by default (a PDF
    needs to know what the bytes stand for), ``paper`` a name libpaper knows
    (``"a4"``, ``"letter"``, ...; by default the system's), ``lang`` the
    letter's language tag and ``title`` the document's title.
    """
    if charset is None:
        charset = "cp437" if format == "pdf" else "raw"
    return _native.render(source, format, charset, page, page_lines, title, True, paper or "", lang)


def lines(source, *, charset="cp437"):
    """Iterate over a letter's lines as ``Line(number, text, command)`` records.

    ``number`` counts from 1, ``text`` is the line without its end (what
    ``render()`` shows), ``command`` is a dot-command line's command, as
    ``".FO"``, or ``None``.  The letter is read a few hundred lines at a
    time, so memory stays flat however long it is.  The header is read at
    once: NotALetterError and OSError come from the call itself.
    """
    return _native.LineIterator(source, charset)


def page_count(source, *, page_lines=66):
    """The number of pages of ``page_lines`` lines the letter fills (0 when it has no lines)."""
    return _native.page_count(source, page_lines)


def is_letter(source):
    """Whether the source holds a letter's header; reads no further than the header.

    A file that cannot be read raises OSError rather than answering False.
    """
    return _native.is_letter(source)


def info():
    """The filter's identity and information items, as ``zavar-view --info`` shows them.

    A ``dict`` from each label (``"library"``, ``"format name"``,
    ``"identifier"``, ``"item 1"`` ... ``"item 12"``) to its value as shown.
    """
    return _native.info()
