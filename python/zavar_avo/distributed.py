# SPDX-License-Identifier: MIT
"""Batch conversion on Dask's distributed scheduler, for archives larger than one machine.

``convert(client, inputs, output_dir, ...)`` does what ``zavar_avo.convert`` and ``zavar-view -O``
do, as tasks on the cluster that ``client`` talks to: the files are listed once, here, then handed
out to the workers in tasks of many letters each, sized by bytes. The workers must see the inputs
and the output folder at the same paths (a shared file system) and import ``zavar_avo``; relative
paths are this machine's, and the outputs take this process's umask. A worker that cannot do the
work (no package, no space, an output folder it cannot write) is taken out of the run.

Run as ``python3 -m zavar_avo.distributed --scheduler tcp://HOST:PORT -r -O OUT LETTERS...``.

The module imports without Dask; ``convert`` and the command say what is missing when
``distributed`` (Debian's python3-distributed) is not installed.
"""

from __future__ import annotations

import argparse
import asyncio
import collections
import contextlib
import ctypes
import errno
import filecmp
import logging
import math
import os
import pickle
import queue
import signal
import sys
import tempfile
import threading
import time
import uuid
from typing import Any, Callable, Iterable, Iterator, Optional, Sequence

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
# With no task finished for this long the run says what it waits for: a worker, or one that
# holds its tasks.
WAIT_SECONDS = 5.0
# With only workers taken out of the run connected, the letters left wait this long for another
# (one restarting, say) before they fail for the reason those were taken out.
ALONE_SECONDS = 30.0

# What became of one letter on a worker: its error (None when converted or skipped) and outcome.
_Done = tuple[Optional[str], str]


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


# Errors that blame the machine rather than the letter: its disk is full, or the output's file
# system is read-only there. A refusal to write is the machine's when this worker cannot create a
# file in the output's folder at all (an unreadable input is refused in the same words).
_NO_ROOM = frozenset(os.strerror(e) for e in (errno.ENOSPC, errno.EDQUOT, errno.EROFS))
_REFUSED = frozenset(os.strerror(e) for e in (errno.EACCES, errno.EPERM))
_CLONE_FS = 0x200  # unshare(2): this thread's own umask and working folder
_this_thread = threading.local()


def _umask_now() -> int:
    """This process's umask, read without changing it where Linux shows it."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _unshare_fs() -> bool:
    """Gives this thread a umask of its own, apart from the other threads of the process."""
    try:
        return bool(ctypes.CDLL(None, use_errno=True).unshare(_CLONE_FS) == 0)
    except (OSError, AttributeError):  # not Linux
        return False


@contextlib.contextmanager
def _umask(mask: int) -> Iterator[bool]:
    """Within the block this thread creates files under `mask`, and other threads of the worker
    (other clients' tasks, Dask's own files) keep the worker's umask. Yields False where a
    thread cannot have a umask of its own (some containers refuse unshare): the caller then
    sets the modes of what it made itself."""
    if not hasattr(_this_thread, "own_umask"):
        _this_thread.own_umask = _unshare_fs()
    if not _this_thread.own_umask:
        yield False
        return
    before = os.umask(mask)
    try:
        yield True
    finally:
        os.umask(before)


def _machine_fault(tasks: Sequence[batch.Task], errors: Sequence[str | None]) -> str | None:
    """Why this worker, not the letters, failed these tasks; None when it did not."""
    for error in errors:
        if error in _NO_ROOM:
            return error
    for task, error in zip(tasks, errors):
        if error in _REFUSED and task.output is not None:
            try:
                tempfile.TemporaryFile(dir=os.path.dirname(task.output)).close()
            except OSError as refused:
                return refused.strerror or error
    return None


def _convert_on_worker(work: bytes) -> tuple[str | None, list[_Done]]:
    """The part of a task that needs the package: converts the letters of `work` (as `_Run.submit`
    packs them) under the client's umask; why the machine failed them, if it did, and each
    letter's error and outcome."""
    (format, charset, force, no_clobber), mask, items = pickle.loads(work)
    outputs = [os.fsdecode(o) for _, o, _ in items]
    tasks = [batch.Task(os.fsdecode(i), o, 0, None) for (i, _, _), o in zip(items, outputs)]
    with _umask(mask) as own:
        there = [] if own else [os.path.lexists(o) for o in outputs]
        results = convert_chunk(tasks, [new for *_, new in items], format, charset, force, no_clobber)
    if not own:
        for output, result, existed in zip(outputs, results, there):
            if result.error is None and not existed:
                os.chmod(output, 0o666 & ~mask)
    return _machine_fault(tasks, [r.error for r in results]), [(r.error, r.outcome) for r in results]


def _task_function() -> Callable[[bytes], bytes]:
    """The function each task runs. Made here, nested, so that Dask sends it whole (cloudpickle
    copies a nested function by value) instead of by name: a worker that cannot import the
    package still runs it and says why. What goes in and out is bytes, opaque to Dask, which
    would otherwise walk a list argument and serialize a list result item by item."""
    def convert_on_this_worker(work: bytes) -> bytes:
        import pickle
        from distributed import get_worker
        where = get_worker().address
        try:
            from zavar_avo.distributed import _convert_on_worker
        except Exception as error:
            return pickle.dumps((where, f"{type(error).__name__}: {error}", None))
        return pickle.dumps((where, *_convert_on_worker(work)))
    return convert_on_this_worker


_ON_WORKER = _task_function()


def _absent(tasks: Sequence[batch.Task], force: bool) -> list[bool]:
    """For each task, whether its output is absent now, before anything is converted."""
    return [force or task.output is None or not os.path.lexists(task.output) for task in tasks]


class _Lost(ConnectionError):
    pass


class _Events:
    """What a run tells as it goes; the command's report draws it on the terminal, `convert`
    logs it to the "zavar_avo.distributed" logger."""

    def finished(self, results: Sequence[Result], done: int, total: int, size: int) -> None:
        """Each task's Results as it finishes, and how many letters and bytes are done of how many."""

    def excluded(self, line: str) -> None:
        """A worker taken out of the run, said once."""
        _log.warning("%s", line)

    def waiting(self, line: str | None) -> None:
        """Nothing finished for WAIT_SECONDS: for what the run waits; None once it moves again."""
        if line:
            _log.info("%s", line)


_log = logging.getLogger(__name__)
# A piece of the work: a chunk's index, the positions of its letters to convert, and what became
# of them at their last attempt (None before the first).
_Piece = tuple[int, tuple[int, ...], Optional[Sequence[_Done]]]


class _Run:
    """One conversion's tasks on the cluster and their results, gathered as they finish.

    Tasks are submitted a few per worker thread ahead of the workers, so that a worker taken
    out of the run gets no more of them. A future whose result was lost with its worker is
    waited for again (Dask computes it anew); only a scheduler that does not answer ends the run.
    """

    def __init__(self, client: Any, tasks: list[batch.Task], format: str, charset: str, force: bool,
                 no_clobber: bool, events: _Events):
        self.client = client
        self.tasks = tasks
        self.options = (format, charset, force, no_clobber)
        self.events = events
        self.umask = _umask_now()
        self.folder = os.getcwdb()  # relative names are the client's, not the workers'
        self.finished: queue.SimpleQueue[Any] = queue.SimpleQueue()
        self.reported = 0  # letters whose results are back
        self.size = 0
        self.run = uuid.uuid4().hex
        self.submitted = 0
        self.todo: collections.deque[_Piece] = collections.deque()
        self.flying: dict[str, tuple[_Piece, Any, list[str] | None]] = {}
        self.again: dict[str, Any] = {}  # futures lost with their worker, waited for anew
        self.banned: dict[str, str] = {}  # worker address: why it is out of the run
        self.alone: float | None = None  # since when only such workers are connected
        self.moved = self.checked = time.monotonic()
        self.told: str | None = None
        self.connected: dict[str, int] = {}
        self.heard = -math.inf
        self.runs: list[list[batch.Task]] = []
        self.new: list[list[bool]] = []
        self.results: list[list[Result | None]] = []

    def lost(self, why: str) -> _Lost:
        return _Lost(f"lost the Dask scheduler at {self.client.scheduler.address} ({why}) with {self.reported} of "
                     f"{len(self.tasks)} letters reported back: the outputs written are complete, and a second "
                     "run converts the rest")

    def ask(self, call: Callable[[], Any]) -> Any:
        """The scheduler's answer to `call()` (a coroutine of its RPC); raises when it does not
        answer within ANSWER_SECONDS."""
        if self.client.status != "running":
            raise self.lost(f"the client is {self.client.status}")

        async def bounded() -> Any:
            return await asyncio.wait_for(call(), ANSWER_SECONDS)
        try:
            return asyncio.run_coroutine_threadsafe(bounded(), self.client.loop.asyncio_loop).result(
                ANSWER_SECONDS + 1)
        except Exception as error:
            raise self.lost(f"no answer: {type(error).__name__} {error}") from error

    def check_scheduler(self) -> None:
        """Raises when the scheduler does not answer within ANSWER_SECONDS; else notes its workers."""
        identity = self.ask(self.client.scheduler.identity)
        self.connected = {a: w["nthreads"] for a, w in identity["workers"].items()}
        self.heard = time.monotonic()

    def workers(self) -> dict[str, int]:
        """The workers connected now, and their threads, as the scheduler said within a second."""
        if time.monotonic() - self.heard >= 1.0:
            self.check_scheduler()
        return self.connected

    def plan(self) -> None:
        threads = max(1, sum(self.workers().values()))
        per_task = max(1, min(TASK_LETTERS, math.ceil(len(self.tasks) / (TASKS_PER_THREAD * threads))))
        self.runs = list(chunks(self.tasks, max_letters=per_task))
        self.new = [_absent(chunk, self.options[2]) for chunk in self.runs]
        self.results = [[None] * len(chunk) for chunk in self.runs]
        # The largest first, so that a huge letter does not end the run alone.
        order = sorted(range(len(self.runs)), key=lambda i: -sum(t.size for t in self.runs[i]))
        self.todo.extend((i, tuple(range(len(self.runs[i]))), None) for i in order)

    def top_up(self) -> None:
        """Submits pieces while fewer than a few per worker thread are out."""
        window = 2 * sum(self.workers().values()) + 4
        while self.todo and len(self.flying) < window and self.submit(self.todo.popleft()):
            pass

    def submit(self, piece: _Piece) -> bool:
        """Submits the piece, or fails its letters when no worker can convert them; False when it
        is held back for a worker to come."""
        i, positions, errors = piece
        chunk = self.runs[i]
        allowed = None
        if self.banned:
            connected = self.workers()
            allowed = [a for a in connected if a not in self.banned]
            if connected and not allowed:
                now = time.monotonic()
                self.alone = now if self.alone is None else self.alone
                if now - self.alone < ALONE_SECONDS:
                    self.todo.appendleft(piece)
                    return False
                why = list(self.banned.values())[-1]  # no worker can do it: its letters fail
                self.settle(i, positions, errors or [(why, "system-error")] * len(positions))
                return True
            self.alone = None
        items = [(self.absolute(chunk[p].input), self.absolute(chunk[p].output or ""), self.new[i][p])
                 for p in positions]
        work = pickle.dumps((self.options, self.umask, items))
        key = f"zavar_avo-convert-{self.run}-{self.submitted}"
        self.submitted += 1
        future = self.client.submit(_ON_WORKER, work, key=key, priority=sum(chunk[p].size for p in positions),
                                    workers=allowed or None, allow_other_workers=False, pure=False)
        self.flying[key] = (piece, future, allowed)
        future.add_done_callback(self.finished.put)
        return True

    def absolute(self, path: str) -> bytes:
        """`path` as bytes, against the client's folder when relative (the join costs as much as
        the rest of a small letter's submission)."""
        name = os.fsencode(path)
        return name if name.startswith(b"/") else os.path.join(self.folder, name)

    def settle(self, i: int, positions: Sequence[int], letters: Sequence[_Done]) -> None:
        chunk = self.runs[i]
        done = [Result(chunk[p].input, chunk[p].output, e, o) for p, (e, o) in zip(positions, letters)]
        for p, result in zip(positions, done):
            self.results[i][p] = result
        self.reported += len(done)
        self.size += sum(chunk[p].size for p in positions)
        self.moved = time.monotonic()
        self.events.finished(done, self.reported, len(self.tasks), self.size)

    def gather(self) -> list[Result]:
        try:
            self.plan()
            while self.reported < len(self.tasks):
                self.top_up()
                try:
                    future = self.finished.get(timeout=0.5 if self.again else 1.0)
                except queue.Empty:
                    future = None
                if future is not None:
                    self.take(future)
                for key, again in list(self.again.items()):
                    if again.status not in ("lost", "pending"):
                        del self.again[key]
                        self.take(again)
                self.quiet()
        except OSError as error:
            if isinstance(error, _Lost):
                raise
            raise self.lost(f"{type(error).__name__} {error}") from error
        finally:
            self.events.waiting(None)
        return [r for chunk in self.results for r in chunk if r is not None]

    def take(self, future: Any) -> None:
        """Settles the piece of a future that is done, or waits for it again."""
        if future.key not in self.flying:  # released, its piece submitted again
            return
        piece, _, _ = self.flying[future.key]
        i, positions, _ = piece
        status = future.status
        if status == "finished":
            try:
                where, fault, errors = pickle.loads(future.result(timeout=ANSWER_SECONDS))
            except Exception:
                if future.status == "finished":
                    self.check_scheduler()  # raises when it is gone; else the result is fetched again
                self.again[future.key] = future
                return
        elif status in ("lost", "pending"):  # its worker died with the result: Dask computes it again
            self.again[future.key] = future
            return
        elif status == "cancelled":  # the scheduler forgot it: gone, or it gets the piece again
            self.check_scheduler()
            self.todo.appendleft(piece)
            del self.flying[future.key]
            return
        else:  # failed on the cluster (its workers lost too often, say)
            error = future.exception(timeout=ANSWER_SECONDS)
            where, fault, errors = None, None, [(f"{type(error).__name__}: {error}", "system-error")] * len(positions)
        del self.flying[future.key]
        future.release()
        if fault is None:
            self.settle(i, positions, errors)
        else:
            self.exclude(where, fault, piece, errors)

    def exclude(self, where: str, fault: str, piece: _Piece, errors: Sequence[_Done] | None) -> None:
        """Takes a worker out of the run; what it failed for its own reasons goes to the others."""
        if where not in self.banned:
            self.banned[where] = fault
            self.events.excluded(f"worker {where}: {fault}; its tasks go to the others")
        i, positions, _ = piece
        # Letters failed for the machine's reason (all of them when the package is missing) go
        # to the others; those failed for their own reasons are done.
        retried = [k for k in range(len(positions))
                   if errors is None or errors[k][0] in _NO_ROOM or errors[k][0] in _REFUSED]
        if errors is not None:
            done = [k for k in range(len(positions)) if k not in set(retried)]
            self.settle(i, [positions[k] for k in done], [errors[k] for k in done])
        if retried:
            self.todo.appendleft((i, tuple(positions[k] for k in retried),
                                  [(fault, "system-error") if errors is None else errors[k] for k in retried]))

    def quiet(self) -> None:
        """With nothing finished for a while: what the run waits for, whether the scheduler is
        still there, and pieces held for workers that are gone."""
        now = time.monotonic()
        silent = now - self.moved
        if silent >= QUIET_SECONDS and now - self.checked >= QUIET_SECONDS:
            self.checked = now
            self.check_scheduler()
            self.replace_held()
        if silent < WAIT_SECONDS:
            if self.told is not None:
                self.told = None
                self.events.waiting(None)
            return
        processing = self.ask(self.client.scheduler.processing)
        ours = sorted(a for a, keys in processing.items() if any(k in self.flying for k in keys))
        line = f"waiting on worker {', '.join(ours)}" if ours else "waiting for a worker"
        if line != self.told:
            self.told = line
            self.events.waiting(line)

    def replace_held(self) -> None:
        """A piece held for workers that have all gone since is submitted again for the others."""
        connected = self.workers()
        for key, (piece, future, allowed) in list(self.flying.items()):
            if allowed and not any(a in connected for a in allowed) and future.status == "pending":
                del self.flying[key]
                self.again.pop(key, None)
                future.release()
                self.todo.appendleft(piece)


def _convert(client: Any, inputs: Any, output_dir: Any, format: str, charset: str, recursive: bool,
             force: bool, events: _Events, no_clobber: bool = False) -> list[Result]:
    _native.check_options(format, charset)  # before a worker meets a bad one
    tasks = batch.plan(inputs, output_dir, format=format, recursive=recursive)
    # Inputs refused while listing get their Results here, from the same code as the rest.
    refused = {i for i, t in enumerate(tasks) if t.error is not None}
    local = batch.convert_tasks([tasks[i] for i in sorted(refused)], format=format, charset=charset,
                                force=force, jobs=1, no_clobber=no_clobber)
    events.finished(local, 0, len(tasks) - len(refused), 0)
    work = [t for i, t in enumerate(tasks) if i not in refused]
    remote = iter(_Run(client, work, format, charset, force, no_clobber, events).gather() if work else [])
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
    ``no_clobber``. Relative paths are this process's, made absolute
    here; outputs take the mode that this process's umask gives.

    A worker lost in the middle, even after its tasks finished, costs only the time of its
    tasks, which Dask runs again. A worker that fails tasks for a reason of its machine (the
    package cannot be imported there, the output folder cannot be written, no space) is named
    once on the "zavar_avo.distributed" logger and taken out of the run, its letters converted
    by the others; they fail only when no worker is left that can convert them. A lost
    scheduler raises ``ConnectionError``: the outputs written by then are complete, and a second
    run converts the rest.
    """
    _distributed()
    batch._existing(bool(force), bool(no_clobber))
    return _convert(client, inputs, output_dir, format, charset, recursive, force, _Events(), no_clobber)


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
                        help=f"the letters' code page (default {_native.default_charset}), or auto")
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
    # Names are written as the file system has them, as the viewer writes them, even where they
    # are not valid in the terminal's encoding.
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(f"{PROGRAM}: {line}\n"))
    sys.stderr.buffer.flush()


class _Report(_Events):
    """Each failure on a line of its own as its task finishes; on a terminal, the line
    "done/total files, KiB" redrawn at most ten times a second below them, with what the run
    waits for when nothing has finished for a while."""

    def __init__(self, progress: bool, count_skipped: bool = False):
        self.progress = progress
        self.count_skipped = count_skipped
        self.shown = False
        self.drawn = 0.0
        self.converted = self.skipped = self.failed = 0
        self.line = ""
        self.waits = ""

    def finished(self, results: Sequence[Result], done: int, total: int, size: int) -> None:
        failures = [r for r in results if r.error is not None]
        skipped = sum(r.outcome == "skipped" for r in results)
        self.converted += len(results) - len(failures) - skipped
        self.skipped += skipped
        self.failed += len(failures)
        if failures:
            self.clear()
        for r in failures:
            # As the viewer does: an output already there is named by itself, anything else by its input.
            named = r.output if r.outcome == "exists" else r.input
            _complain(f"{os.fsdecode(_native.quote_name(os.fsencode(named or '')))}: {r.error}")
        now = time.monotonic()
        self.line = f"{done}/{total} files, {size // 1024} KiB"
        if self.progress and (failures or now - self.drawn >= 0.1 or done == total):
            self.drawn = now
            self.draw()

    def excluded(self, line: str) -> None:
        self.clear()
        _complain(line)
        if self.progress and self.line:
            self.draw()

    def waiting(self, line: str | None) -> None:
        self.waits = f"; {line}" if line else ""
        if self.progress and (line or self.shown):
            self.draw()

    def draw(self) -> None:
        self.shown = True
        sys.stderr.write(f"\r\033[K{self.line}{self.waits}")
        sys.stderr.flush()

    def clear(self) -> None:
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = False

    def summary(self) -> str:
        """The closing line: "N converted, M failed", with -n "N converted, S skipped, M failed"."""
        return _native.summary(self.converted, self.skipped, self.failed, self.count_skipped)


def main(argv: Sequence[str] | None = None) -> int:
    """The command; its exit status: 0 when every file was converted, 1 when any failed or the
    cluster could not be used, 2 for a usage error, 130 when interrupted (SIGINT)."""
    options = _arguments(argv)
    report = _Report(not options.quiet and sys.stderr.isatty(), options.no_clobber)
    try:
        return _main(options, report)
    except KeyboardInterrupt:
        # Tasks already on a worker finish their letters; the rest are dropped with the client.
        logging.disable(logging.CRITICAL)
        report.clear()
        _complain(f"interrupted with {report.converted + report.skipped + report.failed} letters reported back: "
                  "the outputs written are complete, and a second run converts the rest")
        print(report.summary(), file=sys.stderr)
        return 128 + signal.SIGINT


def _main(options: argparse.Namespace, report: _Report) -> int:
    try:
        distributed = _distributed()
    except ModuleNotFoundError as error:
        print(error, file=sys.stderr)  # it names the program already
        return 1
    # The client's own notes (a connection closed, ...) are Dask's, not the user's; warnings stay.
    logging.getLogger("distributed").setLevel(logging.WARNING)
    # A result lost with its worker is fetched again by the run itself, which waits for it.
    logging.getLogger("distributed.client").addFilter(
        lambda record: not str(record.msg).startswith("Couldn't gather"))
    # A callback of the client's that fails as its scheduler goes away logs a traceback through
    # tornado; the run's own message names the lost scheduler instead.
    logging.getLogger("tornado.application").setLevel(logging.CRITICAL)
    try:
        client = distributed.Client(options.scheduler, timeout=ANSWER_SECONDS, set_as_default=False)
    except (OSError, ValueError) as error:
        # A connection that times out says nothing of itself.
        why = str(error) or (f"no answer within {ANSWER_SECONDS:g} s" if isinstance(error, TimeoutError)
                             else type(error).__name__)
        _complain(f"{options.scheduler}: {why}")
        return 1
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
    print(report.summary(), file=sys.stderr)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
