# SPDX-License-Identifier: MIT
"""The two halves of ``convert()``, for schedulers that hand work out themselves.

``plan()`` lists the files once, as ``zavar-view -O DIR [-r]`` does, and
``convert_tasks()`` converts them, so that ``convert(...)`` is
``convert_tasks(plan(...), ...)``.  Both are the viewer's own code: the
same listing, output layout and rules.

Paths are ``str`` (with the surrogate escapes of ``os.fsdecode`` for names
that are not UTF-8), ``bytes`` or ``os.PathLike``; the names in a Task or
Result are ``str``, as ``os.fsdecode`` gives them, so that ``open()`` and
``os.fsencode()`` name the same files.
"""

from __future__ import annotations

import os
from typing import Iterable, NamedTuple, Optional, Sequence, Union

from . import _native

StrPath = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

#: The most files converted at a time, as ``zavar-view -j`` allows.
MAX_JOBS: int = _native.max_jobs


class Task(NamedTuple):
    """One file of a batch, as ``plan()`` lists it."""

    input: str
    """The input path as the caller named it, or as the walk found it."""
    output: Optional[str]
    """The output file it becomes, exactly as ``zavar-view -O DIR [-r]`` lays it out."""
    size: int
    """The input's size in bytes (0 when unknown), for sizing tasks by bytes."""
    error: Optional[str]
    """Set when the input is refused while listing (missing, output over input, ...)."""


class Result(NamedTuple):
    """What became of one input of a conversion.

    ``output`` is the file it became (or would have become); ``error`` is
    ``None`` when that file is complete, else the reason, as ``zavar-view``
    gives it, and then no output of it is left.
    """

    input: str
    output: Optional[str]
    error: Optional[str]
    outcome: str = "converted"
    """What became of it: ``"converted"``, ``"skipped"`` (with ``no_clobber``: the output
    stood already and is left as it is; ``error`` is None), or why it failed: ``"exists"``,
    ``"not-letter"``, ``"system-error"``, ``"input-is-output"``, ``"is-input"``,
    ``"same-output"``, ``"standard-input"``, ``"no-room"``, ``"interrupted"``,
    ``"no-resources"`` (a PDF's fonts for the letter's code page cannot be found), or
    ``"refused"`` for a Task refused while listing (its ``error``)."""


Result.__module__ = "zavar_avo"


def _paths(inputs: Iterable[StrPath]) -> list[bytes]:
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs is a list of paths, not one path")
    return [os.fsencode(path) for path in inputs]


def _name(path: Optional[bytes]) -> Optional[str]:
    return None if path is None else os.fsdecode(path)


def _check_jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        return 0
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs is an int or None, not {type(jobs).__name__}")
    if not 1 <= jobs <= MAX_JOBS:
        raise ValueError(f"invalid value {jobs} for jobs: 1 to {MAX_JOBS}, or None")
    return jobs


def plan(inputs: Iterable[StrPath], output_dir: StrPath, *, format: str = "text",
         recursive: bool = False) -> list[Task]:
    """Lists the files once, as zavar-view -O does, without converting anything.

    Each input is a file, or with ``recursive`` a folder whose regular files
    are all listed, their layout kept under ``output_dir`` (which is made,
    with the folders the outputs go into, as the viewer makes them).  An
    input whose output would be one of the inputs, or the output of another
    input, is listed with its ``error``.  Existing outputs are left for
    ``convert_tasks()``, which replaces them only with ``force``.
    """
    listed = _native.plan(_paths(inputs), os.fsencode(output_dir), format, bool(recursive))
    return [Task(os.fsdecode(i), _name(o), size, _name(e)) for i, o, size, e in listed]


def _existing(force: bool, no_clobber: bool) -> str:
    if force and no_clobber:
        raise ValueError("force and no_clobber cannot be used together")
    return "replace" if force else "keep" if no_clobber else "fresh"


def convert_tasks(tasks: Sequence[Task], *, format: str = "text", charset: str = _native.default_charset,
                  force: bool = False, jobs: Optional[int] = None, no_clobber: bool = False) -> list[Result]:
    """Converts each task whose error is None; one Result per task, in order.

    Outputs are complete or absent, never over an input, an existing output
    is left alone (its Result.error says it is already there) unless
    ``force``; with ``no_clobber`` it is left as it is and its Result's
    outcome is ``"skipped"``, with no error.  ``jobs`` files are converted at a time on threads (by
    default one per processor), with the GIL released; KeyboardInterrupt
    lets the files being converted finish and starts no other.  Tasks are
    ``plan()``'s, made with the same ``format``.
    """
    existing = _existing(bool(force), bool(no_clobber))
    todo = [(os.fsencode(task.input), os.fsencode(task.output))
            for task in tasks if task.error is None and task.output is not None]
    done = iter(_native.convert(todo, format, charset, existing, _check_jobs(jobs)))
    results = []
    for task in tasks:
        if task.error is not None or task.output is None:
            results.append(Result(task.input, task.output, task.error, "refused"))
        else:
            outcome, error = next(done)
            results.append(Result(task.input, task.output, _name(error), outcome))
    return results


def convert(inputs: Iterable[StrPath], output_dir: StrPath, *, format: str = "text",
            charset: str = _native.default_charset, recursive: bool = False, force: bool = False,
            jobs: Optional[int] = None, no_clobber: bool = False) -> list[Result]:
    """Converts letters into files under ``output_dir``, as ``zavar-view -O`` does.

    One output per input, named after it with the format's extension
    (``.txt``, ``.html``, ``.json``, ``.trace``); with ``recursive`` every
    regular file in the folders given, their layout kept.  The viewer's
    rules hold: each output is complete or absent, never written over an
    input, and an existing one is replaced only with ``force``, or left as
    it is and counted as skipped with ``no_clobber`` (as ``zavar-view -n``).
    Returns one ``Result(input, output, error, outcome)`` per file found, in
    order, instead of the viewer's messages; nothing is raised for a file
    that fails.
    """
    _native.check_options(format, charset)
    _existing(bool(force), bool(no_clobber))
    threads = _check_jobs(jobs) or None
    return convert_tasks(plan(inputs, output_dir, format=format, recursive=recursive), format=format,
                         charset=charset, force=force, jobs=threads, no_clobber=no_clobber)
