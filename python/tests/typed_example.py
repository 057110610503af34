# SPDX-License-Identifier: MIT
"""An example that uses every public name, checked by mypy --strict."""

from __future__ import annotations

import io
import pathlib
import sys

import zavar_avo
from zavar_avo import Detection, Header, Line, NotALetterError, Result, batch


def show(path: pathlib.Path) -> None:
    text: str = zavar_avo.render(path, format="html", charset="cp850", page=1, page_lines=20, title="Letter")
    raw: bytes = zavar_avo.render_bytes(str(path), charset="raw")
    line: Line
    with zavar_avo.lines(io.BytesIO(raw), charset="cp437") as letter:
        for line in letter:
            number: int = line.number
            command: str | None = line.command
            print(number, line.text, command or "")
    written: int = zavar_avo.render_into(path, sys.stdout.buffer, format="json", charset="cp437", page=1,
                                         page_lines=20, title=None)
    pages: int = zavar_avo.page_count(memoryview(raw), page_lines=20)
    is_one: bool = zavar_avo.is_letter(bytearray(raw))
    head: Header = zavar_avo.header(path, charset="cp850")
    title: str = head.title
    title_bytes: bytes = head.title_bytes
    title_again, number, body_offset = head
    print(title, title_bytes, title_again, number + body_offset + head.number + head.body_offset)
    items: dict[str, str] = zavar_avo.info()
    found: Detection = zavar_avo.detect(raw)
    best: tuple[str, float] = found.candidates[0]
    print(found.charset, found.confidence, best, zavar_avo.render(raw, charset="auto")[:10])
    with zavar_avo.lines(raw, charset="auto") as detected_lines:
        chosen: str | None = detected_lines.detected
        print(chosen, next(detected_lines, None))
    print(len(text), written, pages, is_one, items["library"], zavar_avo.__version__)


def convert(folder: pathlib.Path, out: pathlib.Path) -> list[Result]:
    tasks: list[batch.Task] = batch.plan([folder], out, format="text", recursive=True)
    sizes: int = sum(task.size for task in tasks if task.error is None)
    done: list[Result] = batch.convert_tasks(tasks, format="text", charset="cp437", force=False, jobs=2)
    again: list[Result] = zavar_avo.convert([folder], str(out), recursive=True, force=True, jobs=None)
    print(sizes)
    return [result for result in done + again if result.error is not None]


if __name__ == "__main__":
    try:
        show(pathlib.Path(sys.argv[1]))
    except NotALetterError as error:
        print(error)
    print(convert(pathlib.Path(sys.argv[1]).parent, pathlib.Path(sys.argv[2])))
