# SPDX-License-Identifier: MIT
"""convert() and batch.plan()/convert_tasks(): the viewer's -O, its layout and rules."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import pytest

import zavar_avo
from zavar_avo import batch
from conftest import make_letter, view


@pytest.fixture
def tree(tmp_path: Path) -> Path:
    """Letters in nested folders, a non-letter, an empty file and a link."""
    root = tmp_path / "in" / "letters"
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "a.ltr").write_bytes(make_letter(50, 1))
    (root / "b.doc").write_bytes(make_letter(70, 2))
    (root / "no-extension").write_bytes(make_letter(5, 3))
    (root / ".hidden.ltr").write_bytes(make_letter(5, 4))
    (root / "sub" / "c.ltr").write_bytes(make_letter(30, 5))
    (root / "sub" / "deeper" / "d.x.ltr").write_bytes(make_letter(30, 6))
    (root / "sub" / "not-a-letter.ltr").write_bytes(b"")
    (root / "link.ltr").symlink_to(root / "a.ltr")
    return root


def files_under(folder: Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def viewer_reasons(stderr: bytes) -> list[str]:
    return [line.split(": ", 1)[1] for line in stderr.decode().splitlines() if line.startswith("zavar-view: ")]


@pytest.mark.parametrize("fmt", ["text", "html", "json", "trace"])
def test_convert_writes_what_the_viewer_writes(viewer, tree, tmp_path, fmt):
    shown = view(viewer, "-q", "-r", "-t", fmt, "-c", "cp850", "-O", str(tmp_path / "by-viewer"), str(tree),
                 str(tree / "a.ltr"))
    results = zavar_avo.convert([tree, str(tree / "a.ltr")], tmp_path / "by-python", format=fmt, charset="cp850",
                                recursive=True)
    assert files_under(tmp_path / "by-python") == files_under(tmp_path / "by-viewer")
    assert [os.path.relpath(r.output, tmp_path / "by-python") for r in results if r.error is None] == \
        sorted(files_under(tmp_path / "by-python"), key=lambda name: [r.output for r in results].index(
            str(tmp_path / "by-python" / name)))
    failed = [f"{r.input}: {r.error}" for r in results if r.error is not None]
    assert failed == viewer_reasons(shown.stderr)
    assert shown.stderr.decode().splitlines()[-1] == \
        f"{len(results) - len(failed)} converted, {len(failed)} failed"


def test_plan_lists_as_the_viewer_lays_out_and_converts_nothing(tree, tmp_path):
    out = tmp_path / "out"
    tasks = batch.plan([tree, tree / "sub" / "c.ltr", tmp_path / "missing.ltr", "-"], out, format="html",
                       recursive=True)
    by_input = {task.input: task for task in tasks}
    assert by_input[str(tree / "sub" / "deeper" / "d.x.ltr")].output == str(out / "letters/sub/deeper/d.x.html")
    assert by_input[str(tree / "no-extension")].output == str(out / "letters/no-extension.html")
    assert by_input[str(tree / "sub" / "c.ltr")].output == str(out / "c.html")
    assert by_input[str(tree / "a.ltr")].size == (tree / "a.ltr").stat().st_size
    assert str(tree / "link.ltr") not in by_input  # links in folders are no files of the folder
    assert by_input[str(tmp_path / "missing.ltr")].error == os.strerror(errno.ENOENT)
    assert "standard input" in by_input["-"].error
    assert [p for p in out.rglob("*") if p.is_file()] == []
    done = batch.convert_tasks(tasks, format="html")
    inputs = [tree, tree / "sub" / "c.ltr", tmp_path / "missing.ltr", "-"]
    whole = zavar_avo.convert(inputs, tmp_path / "again", format="html", recursive=True)
    assert [(r.input, r.output and os.path.relpath(r.output, out), r.error) for r in done] == \
        [(r.input, r.output and os.path.relpath(r.output, tmp_path / "again"), r.error) for r in whole]
    assert files_under(out) == files_under(tmp_path / "again")


def test_existing_outputs_are_left_alone_without_force(tree, tmp_path):
    out = tmp_path / "out"
    first = zavar_avo.convert([tree / "a.ltr", tree / "b.doc"], out)
    assert [r.error for r in first] == [None, None]
    (out / "a.txt").write_text("mine")
    again = zavar_avo.convert([tree / "a.ltr", tree / "b.doc"], out)
    assert [r.error for r in again] == [os.strerror(errno.EEXIST)] * 2
    assert (out / "a.txt").read_text() == "mine"
    forced = zavar_avo.convert([tree / "a.ltr"], out, force=True)
    assert forced[0].error is None
    assert (out / "a.txt").read_text() == zavar_avo.render(tree / "a.ltr")


def test_never_over_an_input(tree, tmp_path):
    (tree / "x.txt").write_bytes(make_letter(10, 9))
    before = (tree / "x.txt").read_bytes()
    # x.txt's output is x.txt itself; a.ltr's would be an input's name too.
    (tree / "a.txt").write_bytes(make_letter(10, 10))
    results = zavar_avo.convert([tree / "x.txt", tree / "a.ltr", tree / "a.txt"], tree, force=True)
    assert all(r.error is not None for r in results)
    assert results[0].error == "input file is output file"
    assert "is an input file" in results[1].error or "also the output of" in results[1].error
    assert (tree / "x.txt").read_bytes() == before


def test_failed_outputs_are_absent(tree, tmp_path):
    out = tmp_path / "out"
    results = zavar_avo.convert([tree / "sub" / "not-a-letter.ltr", tree / "a.ltr", tree / "sub"], out)
    assert "not a letter" in results[0].error and not (out / "not-a-letter.txt").exists()
    assert results[1].error is None
    assert results[2].output == str(out / "sub.txt") and results[2].error is not None
    assert sorted(os.listdir(out)) == ["a.txt"]  # no temporary left behind


def test_duplicate_outputs_are_refused(tree, tmp_path):
    (tree / "a.doc").write_bytes(make_letter(10, 11))
    results = zavar_avo.convert([tree / "a.ltr", tree / "a.doc"], tmp_path / "out")
    assert results[0].error is None
    assert results[1].error == f"its output {tmp_path / 'out' / 'a.txt'} is also the output of {tree / 'a.ltr'}"


def test_output_dir_that_cannot_be_made(tree, tmp_path):
    (tmp_path / "file").write_text("")
    results = zavar_avo.convert([tree / "a.ltr"], tmp_path / "file" / "out")
    assert results[0].error.endswith(os.strerror(errno.ENOTDIR))


@pytest.mark.parametrize("call,error", [
    (lambda t, o: zavar_avo.convert(str(t), o), TypeError),
    (lambda t, o: zavar_avo.convert([t], o, jobs=0), ValueError),
    (lambda t, o: zavar_avo.convert([t], o, jobs=2000), ValueError),
    (lambda t, o: zavar_avo.convert([t], o, format="postscript"), ValueError),
    (lambda t, o: zavar_avo.convert([t], o, charset="nope"), ValueError),
    (lambda t, o: zavar_avo.convert([t], o, format="json", charset="raw"), ValueError),
])
def test_bad_arguments_are_refused_before_anything_is_made(tree, tmp_path, call, error):
    with pytest.raises(error):
        call(tree, tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_many_files_on_many_threads(tmp_path):
    folder = tmp_path / "many"
    folder.mkdir()
    for i in range(300):
        (folder / f"{i}.ltr").write_bytes(make_letter(20, i))
    results = zavar_avo.convert([folder], tmp_path / "out", recursive=True, jobs=16)
    assert len(results) == 300 and all(r.error is None for r in results)
    for r in results[:20]:
        assert Path(r.output).read_text() == zavar_avo.render(r.input)


def test_no_clobber_skips_what_stands_and_converts_the_rest(viewer, tree, tmp_path):
    """A resumed run: existing outputs are left as they are and counted as skipped, as zavar-view -n does."""
    out = tmp_path / "out"
    first = zavar_avo.convert([tree], out, recursive=True)
    (out / "letters" / "a.txt").write_text("mine")
    (out / "letters" / "sub" / "c.txt").unlink()
    again = zavar_avo.convert([tree], out, recursive=True, no_clobber=True)
    by_input = {os.path.relpath(r.input, tree): (r.outcome, r.error) for r in again}
    assert by_input["a.ltr"] == ("skipped", None)
    assert by_input["sub/c.ltr"] == ("converted", None)
    assert by_input["sub/not-a-letter.ltr"][0] == "not-letter"
    assert (out / "letters" / "a.txt").read_text() == "mine"
    assert (out / "letters" / "sub" / "c.txt").read_text() == zavar_avo.render(tree / "sub" / "c.ltr")
    assert [r.output for r in again] == [r.output for r in first]
    # The viewer counts the same run the same way.
    (out / "letters" / "sub" / "c.txt").unlink()
    shown = view(viewer, "-q", "-n", "-r", "-O", str(out), str(tree))
    counts = {o: sum(r.outcome == o for r in again) for o in ("converted", "skipped")}
    failed = sum(r.error is not None for r in again)
    assert shown.stderr.decode().splitlines()[-1] == \
        f"{counts['converted']} converted, {counts['skipped']} skipped, {failed} failed"
    with pytest.raises(ValueError, match="force and no_clobber"):
        zavar_avo.convert([tree], out, force=True, no_clobber=True)


def test_outcomes_are_codes(tree, tmp_path):
    out = tmp_path / "out"
    zavar_avo.convert([tree / "a.ltr"], out)
    results = zavar_avo.convert([tree / "a.ltr", tree / "b.doc", tree / "missing.ltr", "-", tree / "sub"], out)
    assert [(r.outcome, r.error) for r in results] == [
        ("exists", os.strerror(errno.EEXIST)), ("converted", None), ("refused", os.strerror(errno.ENOENT)),
        ("refused", "standard input has no name to give its output; use --output"),
        ("system-error", os.strerror(errno.EISDIR))]


@pytest.mark.parametrize("kind", ["str", "bytes", "path"])
def test_names_that_are_not_utf8_convert_as_the_viewer_converts_them(viewer, tmp_path, kind):
    """Names in code page 437 or Latin-1: every path open() takes works, and a Result names the files."""
    root = os.fsencode(tmp_path)
    folder = os.path.join(root, b"in\xff")
    os.mkdir(folder)
    for name, seed in ((b"caf\x82.ltr", 1), (b"M\xfcller.ltr", 2)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make_letter(20, seed))
    out = os.path.join(root, b"out\xe9")
    given = {"str": os.fsdecode(folder), "bytes": folder, "path": Path(os.fsdecode(folder))}[kind]
    dest = {"str": os.fsdecode(out), "bytes": out, "path": Path(os.fsdecode(out))}[kind]
    tasks = batch.plan([given], dest, recursive=True)
    assert [t.error for t in tasks] == [None, None]
    assert all(isinstance(t.input, str) and isinstance(t.output, str) for t in tasks)
    results = zavar_avo.convert([given], dest, recursive=True)
    assert [(r.outcome, r.error) for r in results] == [("converted", None)] * 2
    view(viewer, "-q", "-r", "-O", os.fsdecode(os.path.join(root, b"by-viewer")), os.fsdecode(folder))
    assert files_under(Path(os.fsdecode(out))) == files_under(tmp_path / "by-viewer")
    assert sorted(os.fsencode(r.output) for r in results) == \
        sorted(os.path.join(out, b"in\xff", n) for n in (b"caf\x82.txt", b"M\xfcller.txt"))
