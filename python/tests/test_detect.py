# SPDX-License-Identifier: MIT
"""detect() and charset="auto": the viewer's --detect and -c auto, from every kind of source."""

from __future__ import annotations

import io
from pathlib import Path

import pytest

import zavar_avo
from conftest import PAGED_CASES as CASES, POLISH, RUSSIAN, letter, view


@pytest.mark.parametrize("name,data,page", CASES, ids=[c[0] for c in CASES])
def test_detect_is_the_viewers_from_every_kind_of_source(viewer, tmp_path: Path, name, data, page):
    path = tmp_path / f"{name}.ltr"
    path.write_bytes(data)
    found = zavar_avo.detect(path)
    assert found.charset == page
    for source in (str(path), data, bytearray(data), memoryview(data), io.BytesIO(data)):
        assert zavar_avo.detect(source) == found
    line = view(viewer, "--detect", str(path)).stdout.decode()
    next_best = found.candidates[1] if len(found.candidates) > 1 else ("none", 0.0)
    assert line == f"{path}: {found.charset} {found.confidence:.2f}, next {next_best[0]} {next_best[1]:.2f}\n"


def test_a_detection_lists_distinct_readings_best_first():
    found = zavar_avo.detect(letter(POLISH, "cp852"))
    assert isinstance(found, zavar_avo.Detection)
    assert found.candidates[0] == (found.charset, found.confidence)
    assert len({c for c, _ in found.candidates}) == len(found.candidates)
    # They share how well the text reads: nearly all of 1 for Polish.
    assert 0.9 < sum(conf for _, conf in found.candidates) <= 1 + 1e-9
    assert [conf for _, conf in found.candidates] == sorted((conf for _, conf in found.candidates), reverse=True)


@pytest.mark.parametrize("fmt", ["text", "html", "json", "trace"])
@pytest.mark.parametrize("name,data,page", CASES[:4], ids=[c[0] for c in CASES[:4]])
def test_auto_renders_as_the_page_found_and_as_the_viewer(viewer, fmt, name, data, page):
    title = "standard input"  # as the viewer titles it
    auto = zavar_avo.render(data, format=fmt, charset="auto", title=title)
    assert auto == zavar_avo.render(data, format=fmt, charset=page, title=title)
    assert auto.encode() == view(viewer, "-t", fmt, "-c", "auto", "-", data=data).stdout
    assert zavar_avo.render_bytes(io.BytesIO(data), format=fmt, charset="AUTO", title=title) == auto.encode()


def test_auto_renders_a_page_of_a_long_letter():
    data = letter(RUSSIAN, "cp866", lines=5000)
    assert zavar_avo.render(data, charset="auto", page=40, page_lines=10) == \
        zavar_avo.render(data, charset="cp866", page=40, page_lines=10)


def test_no_letter_raises_as_render_does(tmp_path: Path):
    with pytest.raises(zavar_avo.NotALetterError):
        zavar_avo.detect(b"no header")
    with pytest.raises(FileNotFoundError):
        zavar_avo.detect(tmp_path / "missing.ltr")
    with pytest.raises(TypeError):
        zavar_avo.detect(12)


def test_convert_with_auto_writes_each_letter_in_its_page(tmp_path: Path):
    inputs = []
    for name, data, _ in CASES[:4]:
        (tmp_path / f"{name}.ltr").write_bytes(data)
        inputs.append(tmp_path / f"{name}.ltr")
    results = zavar_avo.convert(inputs, tmp_path / "out", charset="auto")
    assert [r.error for r in results] == [None] * len(inputs)
    for (name, data, page), result in zip(CASES, results):
        assert Path(result.output).read_text(encoding="utf-8") == zavar_avo.render(data, charset=page)
