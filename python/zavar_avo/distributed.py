# SPDX-License-Identifier: MIT
"""Batch conversion on Dask's distributed scheduler, for archives larger than one machine.

``convert(client, inputs, output_dir, ...)`` does what ``zavar_avo.convert`` and ``zavar-view -O``
do, as tasks on the cluster that ``client`` talks to: the files are listed once, here, then handed
out to the workers in tasks of many letters each, sized by bytes. The workers must see the inputs
and the output folder at the same paths (a shared file system) and import ``zavar_avo``.

Run as ``python3 -m zavar_avo.distributed --scheduler tcp://HOST:PORT -r -O OUT LETTERS...``.

The module imports without Dask; ``convert`` and the command say what is missing when
``distributed`` (Debian's python3-distributed) is not installed.
"""

from __future__ import annotations

import argparse
import asyncio
import filecmp
import logging
import math
import os
import queue
import sys
import tempfile
import time
import uuid
from typing import Any, Callable, Iterable, Iterator, Sequence

from . import Result, _native, batch

__all__ = ["convert", "main"]

# A task holds at most this many bytes of letters or this many letters, whichever comes first;
# a larger letter is a task of its own. Dask's own cost per task, a few milliseconds to submit,
# schedule and gather, stays a small part of the task's work at this size.
TASK_BYTES = 32 << 20
TASK_LETTERS = 1000
# At least this many tasks per worker thread, so that small runs still spread over the cluster.
TASKS_PER_THREAD = 4
# With no task finished for this long the scheduler is asked whether it is still there, and
# given this long to answer: a lost scheduler ends the run with an error, never a hang.
QUIET_SECONDS = 10.0
ANSWER_SECONDS = 30.0

# Told each task's Results as it finishes, and how many letters and bytes are done of how many.
Finished = Callable[[Sequence[Result], int, int, int], None]


def _distributed() -> Any:
    """Dask's distributed module, or ModuleNotFoundError saying how to install it."""
    try:
        import distributed
    except ImportError as error:
        raise ModuleNotFoundError(
            f"zavar_avo.distributed needs Dask's distributed package ({error}): install python3-distributed "
            "on Debian, or `pip install distributed`", name="distributed") from error
    return distributed


def chunks(tasks: Iterable[batch.Task], *, max_bytes: int = TASK_BYTES,
           max_letters: int = TASK_LETTERS) -> Iterator[list[batch.Task]]:
    """Consecutive runs of `tasks` of at most `max_bytes` bytes and `max_letters` letters each;
    a task larger than `max_bytes` makes a run of its own."""
    run: list[batch.Task] = []
    size = 0
    for task in tasks:
        if run and (size + task.size > max_bytes or len(run) >= max_letters):
            yield run
            run, size = [], 0
        run.append(task)
        size += task.size
    if run:
        yield run


def _same_as_written(task: batch.Task, format: str, charset: str) -> bool:
    """True when `task.output` holds exactly what converting `task.input` writes."""
    assert task.output is not None
    with tempfile.TemporaryDirectory(prefix="zavar_avo-") as folder:
        copy = os.path.join(folder, os.path.basename(task.output))
        [result] = batch.convert_tasks([task._replace(output=copy)], format=format, charset=charset, jobs=1)
        try:
            return result.error is None and filecmp.cmp(copy, task.output, shallow=False)
        except OSError:
            return False


def convert_chunk(tasks: Sequence[batch.Task], new: Sequence[bool], format: str, charset: str,
                  force: bool, no_clobber: bool = False) -> list[Result]:
    """One task of the cluster: converts `tasks` on this worker, one Result each.

    Dask runs a task again when its worker is lost, and the first attempt may have written some
    outputs already. An output that was not there when the run began (`new`) and now holds
    exactly what this task writes is its own: it counts as converted, not as already there.
    """
    results = batch.convert_tasks(list(tasks), format=format, charset=charset, force=force, jobs=1,
                                  no_clobber=no_clobber)
    return [Result(task.input, task.output, None)
            if is_new and result.outcome in ("exists", "skipped") and _same_as_written(task, format, charset)
            else result
            for task, result, is_new in zip(tasks, results, new)]


class _Whole:
    """A value that Dask moves as one pickle. Dask walks a list argument item by item looking
    for futures, and serializes a list result item by item: some tens of microseconds a letter,
    as much as converting a small letter takes."""

    __slots__ = ("value",)

    def __init__(self, value: Any):
        self.value = value


def _convert_whole(work: _Whole, format: str, charset: str, force: bool, no_clobber: bool = False) -> _Whole:
    """The task that runs on a worker: `convert_chunk` on the tasks and the flags of `work`;
    only the errors and outcomes go back, the client has the rest of each Result."""
    tasks, new = work.value
    return _Whole([(r.error, r.outcome) for r in convert_chunk(tasks, new, format, charset, force, no_clobber)])


def _absent(tasks: Sequence[batch.Task], force: bool) -> list[bool]:
    """For each task, whether its output is absent now, before anything is converted."""
    return [force or task.output is None or not os.path.lexists(task.output) for task in tasks]


class _Lost(ConnectionError):
    pass


class _Run:
    """One conversion's tasks on the cluster and their results, gathered as they finish."""

    def __init__(self, client: Any, tasks: list[batch.Task], format: str, charset: str, force: bool,
                 no_clobber: bool = False):
        self.client = client
        self.tasks = tasks
        self.options = (format, charset, force, no_clobber)
        self.finished: queue.SimpleQueue[Any] = queue.SimpleQueue()
        self.reported = 0  # letters whose results are back

    def lost(self, why: str) -> _Lost:
        return _Lost(f"lost the Dask scheduler at {self.client.scheduler.address} ({why}) with {self.reported} of "
                     f"{len(self.tasks)} letters reported back: the outputs written are complete, and a second "
                     "run converts the rest")

    def submit(self) -> tuple[list[list[batch.Task]], dict[str, int]]:
        """Submits the chunks, each with its bytes as its priority so that the largest start first
        and a huge letter does not end the run alone; the chunks, and each future's chunk index."""
        threads = max(1, sum(self.client.nthreads().values()))
        per_task = max(1, min(TASK_LETTERS, math.ceil(len(self.tasks) / (TASKS_PER_THREAD * threads))))
        runs = list(chunks(self.tasks, max_letters=per_task))
        run = uuid.uuid4().hex
        format, charset, force, no_clobber = self.options
        index = {}
        for i, chunk in enumerate(runs):
            key = f"zavar_avo-convert-{run}-{i}"
            future = self.client.submit(_convert_whole, _Whole((chunk, _absent(chunk, force))), format, charset,
                                        force, no_clobber, key=key, priority=sum(t.size for t in chunk))
            future.add_done_callback(self.finished.put)
            index[key] = i
        return runs, index

    def check_scheduler(self) -> None:
        """Raises when the scheduler does not answer within ANSWER_SECONDS."""
        if self.client.status != "running":
            raise self.lost(f"the client is {self.client.status}")
        ping = asyncio.wait_for(self.client.scheduler.identity(), ANSWER_SECONDS)
        try:
            asyncio.run_coroutine_threadsafe(ping, self.client.loop.asyncio_loop).result(ANSWER_SECONDS + 1)
        except Exception as error:
            raise self.lost(f"no answer: {type(error).__name__} {error}") from error

    def gather(self, finished: Finished) -> list[Result]:
        try:
            runs, index = self.submit()
        except OSError as error:
            raise self.lost(f"{type(error).__name__} {error}") from error
        results: list[list[Result] | None] = [None] * len(runs)
        size = 0
        while self.reported < len(self.tasks):
            try:
                future = self.finished.get(timeout=QUIET_SECONDS)
            except queue.Empty:
                self.check_scheduler()
                continue
            i = index[future.key]
            results[i] = chunk = self.outcome(future, runs[i])
            future.release()
            self.reported += len(chunk)
            size += sum(t.size for t in runs[i])
            finished(chunk, self.reported, len(self.tasks), size)
        return [r for chunk in results if chunk is not None for r in chunk]

    def outcome(self, future: Any, chunk: list[batch.Task]) -> list[Result]:
        """The chunk's Results; a task that failed on the cluster (its workers lost too often,
        say) fails each of its letters, a cancelled one means the scheduler is gone."""
        if future.status == "error":
            error = future.exception(timeout=ANSWER_SECONDS)
            return [Result(t.input, t.output, f"{type(error).__name__}: {error}") for t in chunk]
        try:
            if future.status == "finished":
                done = future.result(timeout=ANSWER_SECONDS * 10).value
                return [Result(t.input, t.output, e, o) for t, (e, o) in zip(chunk, done)]
        except Exception as error:
            raise self.lost(f"{type(error).__name__} {error}") from error
        raise self.lost(f"its task was {future.status}")


def _convert(client: Any, inputs: Any, output_dir: Any, format: str, charset: str, recursive: bool,
             force: bool, finished: Finished, no_clobber: bool = False) -> list[Result]:
    _native.check_options(format, charset)  # before a worker meets a bad one
    tasks = batch.plan(inputs, output_dir, format=format, recursive=recursive)
    # Inputs refused while listing get their Results here, from the same code as the rest.
    refused = {i for i, t in enumerate(tasks) if t.error is not None}
    local = batch.convert_tasks([tasks[i] for i in sorted(refused)], format=format, charset=charset,
                                force=force, jobs=1)
    finished(local, 0, len(tasks) - len(refused), 0)
    work = [t for i, t in enumerate(tasks) if i not in refused]
    remote = iter(_Run(client, work, format, charset, force, no_clobber).gather(finished) if work else [])
    told = iter(local)
    return [next(told) if i in refused else next(remote) for i in range(len(tasks))]


def convert(client: Any, inputs: Any, output_dir: Any, *, format: str = "text",
            charset: str = _native.default_charset, recursive: bool = False, force: bool = False,
            no_clobber: bool = False) -> list[Result]:
    """Converts letters as ``zavar_avo.convert`` does, as tasks on the cluster of ``client``
    (a ``distributed.Client``); one ``Result`` per input, in the order of the listing.

    ``inputs`` is a list of paths; with ``recursive`` folders are walked, and the
    outputs are laid out under ``output_dir`` as ``zavar-view -r -O`` lays them out. Outputs are
    complete or absent, never over an input, and an existing output is left alone (its Result
    says it is already there) unless ``force``, or is left as it is and counted as skipped with
    ``no_clobber``. A worker lost in the middle costs only the time
    of its tasks, which Dask runs again. A lost scheduler raises ``ConnectionError``: the outputs
    written by then are complete, and a second run converts the rest.
    """
    _distributed()
    batch._existing(bool(force), bool(no_clobber))
    return _convert(client, inputs, output_dir, format, charset, recursive, force, lambda *_: None, no_clobber)


PROGRAM = "zavar_avo.distributed"


def _arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=f"{os.path.basename(sys.executable)} -m {PROGRAM}",
        description="Convert letters as zavar-view -O does, as tasks on a Dask cluster. The workers "
                    "must see the files and the output folder at the same paths.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="letters, or folders with -r")
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS",
                        help="the Dask scheduler, as tcp://HOST:PORT")
    parser.add_argument("-O", "--output-dir", required=True, metavar="DIR", help="where the outputs go")
    parser.add_argument("-r", "--recursive", action="store_true", help="convert the letters under folders")
    parser.add_argument("-t", "--format", default="text", choices=["text", "html", "json", "trace", "pdf"])
    parser.add_argument("--trace", dest="format", action="store_const", const="trace",
                        help="the same as --format trace")
    parser.add_argument("-c", "--charset", default=_native.default_charset, metavar="CHARSET",
                        help=f"the letters' code page (default {_native.default_charset})")
    clobber = parser.add_mutually_exclusive_group()
    clobber.add_argument("--force", action="store_true", help="replace existing outputs")
    clobber.add_argument("-n", "--no-clobber", action="store_true",
                         help="leave existing outputs as they are, counted as skipped")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    options = parser.parse_args(argv)
    try:
        _native.check_options(options.format, options.charset)
    except ValueError as error:
        parser.error(str(error))
    return options


def _complain(line: str) -> None:
    print(f"{PROGRAM}: {line}", file=sys.stderr, flush=True)


class _Report:
    """Each failure on a line of its own as its task finishes; on a terminal, the line
    "done/total files, KiB" redrawn at most ten times a second below them."""

    def __init__(self, progress: bool):
        self.progress = progress
        self.shown = False
        self.drawn = 0.0
        self.converted = self.skipped = self.failed = 0

    def __call__(self, results: Sequence[Result], done: int, total: int, size: int) -> None:
        failures = [r for r in results if r.error is not None]
        skipped = sum(r.outcome == "skipped" for r in results)
        self.converted += len(results) - len(failures) - skipped
        self.skipped += skipped
        self.failed += len(failures)
        if failures:
            self.clear()
        for r in failures:
            # As the viewer does: an output already there is named by itself, anything else by its input.
            _complain(f"{r.output if r.outcome == 'exists' else r.input}: {r.error}")
        now = time.monotonic()
        if self.progress and (failures or now - self.drawn >= 0.1 or done == total):
            self.drawn, self.shown = now, True
            sys.stderr.write(f"\r\033[K{done}/{total} files, {size // 1024} KiB")
            sys.stderr.flush()

    def clear(self) -> None:
        if self.shown:
            sys.stderr.write("\r\033[K")
            self.shown = False


def main(argv: Sequence[str] | None = None) -> int:
    """The command; its exit status: 0 when every file was converted, 1 when any failed or the
    cluster could not be used, 2 for a usage error."""
    options = _arguments(argv)
    try:
        distributed = _distributed()
    except ModuleNotFoundError as error:
        print(error, file=sys.stderr)  # it names the program already
        return 1
    # The client's own notes (a connection closed, ...) are Dask's, not the user's; warnings stay.
    logging.getLogger("distributed").setLevel(logging.WARNING)
    # A callback of the client's that fails as its scheduler goes away logs a traceback through
    # tornado; the run's own message names the lost scheduler instead.
    logging.getLogger("tornado.application").setLevel(logging.CRITICAL)
    try:
        client = distributed.Client(options.scheduler, timeout=ANSWER_SECONDS, set_as_default=False)
    except (OSError, ValueError) as error:
        _complain(f"{options.scheduler}: {error}")
        return 1
    report = _Report(not options.quiet and sys.stderr.isatty())
    try:
        with client:
            try:
                _convert(client, options.files, options.output_dir, options.format, options.charset,
                         options.recursive, options.force, report, options.no_clobber)
            finally:
                # Whatever Dask logs as the client closes (a failed reconnection, a timeout of its
                # own) comes after this run's last word, which the messages above have said.
                logging.disable(logging.CRITICAL)
    except OSError as error:
        report.clear()
        _complain(str(error))
        return 1
    report.clear()
    print(_native.summary(report.converted, report.skipped, report.failed, options.no_clobber), file=sys.stderr)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
