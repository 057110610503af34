# SPDX-License-Identifier: MIT
"""zavar_avo.distributed on a real Dask cluster on 127.0.0.1: equal to zavar-view -r -O, and
surviving a killed worker and a stopped scheduler."""

from __future__ import annotations

import errno
import logging
import os
import pickle
import pty
import random
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

import zavar_avo
from zavar_avo import batch, distributed as zd

from conftest import PAGED_CASES
from distributed_support import (PYTHON, Cluster, environment, files_under, letter, make_tree, mtimes_under,
                                 run_module, wait_until)
from test_lines_auto import LETTERS

EXISTS = os.strerror(errno.EEXIST)
PACKAGE_PATH = os.path.dirname(os.path.dirname(os.path.abspath(zavar_avo.__file__)))
MODULE_ENV = environment(PACKAGE_PATH)


def _viewer() -> str:
    named = os.environ.get("ZAVAR_VIEW") or shutil.which("zavar-view")
    if not named:
        pytest.skip("no zavar-view: set ZAVAR_VIEW to the built viewer")
    return named


class Tree:
    """The generated letters and what zavar-view -r -O writes for them."""

    def __init__(self, root: Path):
        self.letters = root / "letters"
        self.not_letters = {str(p) for p in make_tree(root)}
        self.reference = root / "reference"
        viewer = subprocess.run([_viewer(), "-q", "-r", "-O", str(self.reference), str(self.letters)],
                                capture_output=True, timeout=300)
        assert viewer.returncode == 1, viewer.stderr  # the non-letters fail
        self.outputs = files_under(self.reference)
        assert len(self.outputs) >= 5000

    def check(self, out: Path, results: list[zavar_avo.Result], *, already: set[str] = frozenset()) -> None:
        """Every output equal to the viewer's, nothing else under `out`, and the results failing
        exactly for the non-letters and for the inputs in `already` (output already there)."""
        assert files_under(out) == self.outputs
        failed = {r.input: r.error for r in results if r.error is not None}
        assert set(failed) - already == self.not_letters
        assert all(failed[i] == EXISTS for i in already)
        assert len(results) == len(self.outputs) + len(self.not_letters)


@pytest.fixture(scope="module")
def tree(tmp_path_factory: pytest.TempPathFactory) -> Tree:
    pytest.importorskip("distributed")
    return Tree(tmp_path_factory.mktemp("tree"))


def _cluster(folder: Path):  # type: ignore[no-untyped-def]
    cluster = Cluster(folder, PACKAGE_PATH)
    try:
        cluster.start()
        yield cluster
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()


@pytest.fixture(scope="module")
def shared_cluster(tmp_path_factory: pytest.TempPathFactory):  # type: ignore[no-untyped-def]
    pytest.importorskip("distributed")
    yield from _cluster(tmp_path_factory.mktemp("cluster"))


@pytest.fixture
def cluster(tmp_path: Path):  # type: ignore[no-untyped-def]
    """A cluster of its own, for a test that kills part of it."""
    pytest.importorskip("distributed")
    yield from _cluster(tmp_path / "cluster")


@pytest.fixture
def client(shared_cluster: Cluster):  # type: ignore[no-untyped-def]
    with shared_cluster.client() as client:
        yield client


def _task(size: int) -> batch.Task:
    return batch.Task(f"in{size}", f"out{size}", size, None)


@pytest.mark.parametrize("sizes, max_bytes, max_letters, expected", [
    ([10] * 25, 1000, 10, [10, 10, 5]),                 # by count
    ([40] * 10, 100, 256, [2, 2, 2, 2, 2]),             # by bytes
    ([1, 1, 500, 1, 1], 100, 256, [2, 1, 2]),           # a huge letter alone, not holding up the rest
    ([500, 500], 100, 256, [1, 1]),
    ([0] * 7, 100, 3, [3, 3, 1]),                        # sizes unknown: by count only
    ([], 100, 3, []),
])
def test_chunks_by_bytes_and_count(sizes: list[int], max_bytes: int, max_letters: int,
                                   expected: list[int]) -> None:
    tasks = [_task(s) for s in sizes]
    runs = list(zd.chunks(tasks, max_bytes=max_bytes, max_letters=max_letters))
    assert [len(r) for r in runs] == expected
    assert [t for r in runs for t in r] == tasks


@pytest.mark.parametrize("format", ["text", "html", "json", "trace", "pdf"])
def test_retried_task_claims_only_its_own_outputs(tmp_path: Path, format: str) -> None:
    """A task run again after its worker was lost finds the outputs its first attempt wrote."""
    letters = tmp_path / "in"
    letters.mkdir()
    for name in ["a.ltr", "b.ltr", "c.ltr"]:
        (letters / name).write_bytes(b"memo;1,x\r\n.GR\r\nDear caf\x82,\r\nplease find it.\r\n")
    tasks = batch.plan(sorted(letters.iterdir()), tmp_path / "out", format=format)
    first = zd.convert_chunk(tasks, [True] * 3, format, "cp437", False)
    assert [r.error for r in first] == [None] * 3
    Path(tasks[2].output).write_bytes(b"someone else's file")
    written = mtimes_under(tmp_path / "out")
    # Outputs new to this run and equal are its own; one that was there before, or differs, is not.
    again = zd.convert_chunk(tasks, [True, False, True], format, "cp437", False)
    assert [r.error for r in again] == [None, EXISTS, EXISTS]
    assert [r.outcome for r in again] == ["converted", "exists", "exists"]
    # Resumed with no_clobber, what is not its own is left as it is and counted as skipped.
    kept = zd.convert_chunk(tasks, [True, False, True], format, "cp437", False, True)
    assert [(r.outcome, r.error) for r in kept] == [("converted", None), ("skipped", None), ("skipped", None)]
    assert mtimes_under(tmp_path / "out") == written
    assert Path(tasks[2].output).read_bytes() == b"someone else's file"


def test_equal_to_the_viewer_and_a_second_run_rewrites_nothing(tree: Tree, client, tmp_path: Path) -> None:  # type: ignore[no-untyped-def]
    out = tmp_path / "out"
    results = zd.convert(client, [tree.letters], out, recursive=True)
    tree.check(out, results)
    assert [r.input for r in results] == [t.input for t in batch.plan([tree.letters], out, recursive=True)]

    written = mtimes_under(out)
    again = zd.convert(client, [tree.letters], out, recursive=True)
    assert mtimes_under(out) == written
    tree.check(out, again, already={r.input for r in results if r.error is None})

    inodes = {p: p.stat().st_ino for p in out.rglob("*") if p.is_file()}
    forced = zd.convert(client, [tree.letters], out, recursive=True, force=True)
    tree.check(out, forced)
    assert all(p.stat().st_ino != inode for p, inode in inodes.items())  # each one replaced


def test_auto_writes_each_letter_in_the_page_the_viewer_finds(client, tmp_path: Path) -> None:  # type: ignore[no-untyped-def]
    (tmp_path / "letters").mkdir()
    letters = [tmp_path / "letters" / f"letter{n}.ltr" for n in range(len(LETTERS))]
    for path, (_, data, _) in zip(letters, LETTERS):
        path.write_bytes(data)
    viewer = subprocess.run([_viewer(), "-q", "-c", "auto", "-O", str(tmp_path / "reference"), *map(str, letters)],
                            capture_output=True, timeout=60)
    assert viewer.returncode == 0, viewer.stderr
    reference = files_under(tmp_path / "reference")
    assert reference == {f"letter{n}.txt": zavar_avo.render_bytes(data, charset=page)
                         for n, (_, data, page) in enumerate(LETTERS)}
    results = zd.convert(client, letters, tmp_path / "out", charset="auto")
    assert [r.error for r in results] == [None] * len(LETTERS)
    assert files_under(tmp_path / "out") == reference


@pytest.mark.parametrize("option, value", [("format", "postscript"), ("charset", "no-such-code-page")])
def test_bad_options_refused_before_anything_runs(tree: Tree, client, tmp_path: Path, option: str,  # type: ignore[no-untyped-def]
                                                  value: str) -> None:
    with pytest.raises(ValueError) as refused:
        zd.convert(client, [tree.letters], tmp_path / "out", recursive=True, **{option: value})
    assert option in str(refused.value) and value in str(refused.value)
    assert not (tmp_path / "out").exists()


class MidRun(threading.Thread):
    """Waits for the first output under `out`, stops the workers, and calls `act` on the stopped
    cluster: a cut in the middle of the run, however fast the run."""

    def __init__(self, cluster: Cluster, out: Path, act):  # type: ignore[no-untyped-def]
        super().__init__(daemon=True)
        self.cluster, self.out, self.act = cluster, out, act
        self.outputs_then = -1
        self.error: BaseException | None = None

    def run(self) -> None:
        try:
            wait_until(lambda: self.out.exists() and next(self.out.rglob("*.txt"), None), 120,
                       "a first output", step=0.005)
            self.cluster.signal_workers(signal.SIGSTOP)
            self.outputs_then = sum(1 for _ in self.out.rglob("*.txt"))
            self.act()
            self.cluster.signal_workers(signal.SIGCONT)
        except BaseException as error:
            self.error = error
            self.cluster.signal_workers(signal.SIGCONT)


def _busy_worker(cluster: Cluster, client) -> str:  # type: ignore[no-untyped-def]
    """The name of a worker running tasks now."""
    names = {a: n for n, a in cluster.addresses(client).items()}
    busy = [names[a] for a, keys in client.processing().items() if keys]
    assert busy, "no worker had a task"
    return busy[0]


def _holding_worker(cluster: Cluster, client) -> str:  # type: ignore[no-untyped-def]
    """The name of the worker that holds the most results not yet gathered."""
    names = {a: n for n, a in cluster.addresses(client).items()}
    held = [a for holders in client.who_has().values() for a in holders]
    assert held, "no worker held a result"
    return names[max(set(held), key=held.count)]


def _restart_later(cluster: Cluster) -> None:
    """Every worker killed, and as many new ones started 3 s later, as after a power cut."""
    cluster.kill_workers()
    threading.Timer(3.0, cluster.start_workers, [cluster.count]).start()


class AfterTheTasks(zd._Events):
    """Holds the run on its first task's results until every task submitted has finished on the
    workers, then calls `act`: results finished but not yet gathered when the workers go."""

    def __init__(self, client, act):  # type: ignore[no-untyped-def]
        self.client, self.act = client, act
        self.acted = False

    def finished(self, results, done: int, total: int, size: int) -> None:  # type: ignore[no-untyped-def]
        if self.acted or done == 0:
            return
        self.acted = True
        wait_until(lambda: all(f.status == "finished" for f in self.client.futures.values()), 120,
                   "every task submitted finished")
        assert len(self.client.who_has()) > 1  # results wait on the workers
        self.act(self.client)


# A worker (or every worker) SIGKILLed while tasks run, or after they finished but before their
# results were gathered; workers of several threads hold several finished results at once.
@pytest.mark.parametrize("moment, act, workers_after", [
    ("running", lambda c, client: c.kill_worker(_busy_worker(c, client)), 2),
    ("running", lambda c, client: _restart_later(c), 3),
    ("finished", lambda c, client: c.kill_worker(_holding_worker(c, client)), 2),
    ("finished", lambda c, client: _restart_later(c), 3),
], ids=["one worker while running", "all workers while running, restarted",
        "one worker holding results", "all workers holding results, restarted"])
def test_lost_workers_cost_only_their_tasks(tree: Tree, tmp_path: Path, moment: str, act,  # type: ignore[no-untyped-def]
                                            workers_after: int) -> None:
    out = tmp_path / "out"
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=3, threads=4)
    try:
        cluster.start()
        with cluster.client() as client:
            if moment == "running":
                cut = MidRun(cluster, out, lambda: act(cluster, client))
                cut.start()
                results = zd.convert(client, [tree.letters], out, recursive=True)
                cut.join(30)
                assert cut.error is None, cut.error
                assert 0 < cut.outputs_then < len(tree.outputs)
            else:
                events = AfterTheTasks(client, lambda client: act(cluster, client))
                results = zd._convert(client, [tree.letters], out, "text", "cp437", True, False, events)
                assert events.acted
            assert len(client.scheduler_info()["workers"]) == workers_after
        tree.check(out, results)
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()


@pytest.mark.parametrize("stop", [signal.SIGKILL, signal.SIGSTOP])  # gone, or there but silent
def test_scheduler_stopped_mid_run_then_restarted(tree: Tree, cluster: Cluster, tmp_path: Path, stop: int,
                                                  monkeypatch: pytest.MonkeyPatch) -> None:
    # Short waits for an answer, so that a silent scheduler is given up on within seconds.
    monkeypatch.setattr(zd, "QUIET_SECONDS", 1.0)
    monkeypatch.setattr(zd, "ANSWER_SECONDS", 2.0)
    out = tmp_path / "out"
    with cluster.client() as client:
        assert cluster.scheduler is not None
        cut = MidRun(cluster, out, lambda: cluster.scheduler.send_signal(stop))  # type: ignore[union-attr]
        cut.start()
        began = time.monotonic()
        with pytest.raises(ConnectionError, match="lost the Dask scheduler.*second run converts the rest"):
            zd.convert(client, [tree.letters], out, recursive=True)
        assert time.monotonic() - began < 60
        cut.join(30)
        assert cut.error is None, cut.error
        assert 0 < cut.outputs_then < len(tree.outputs)
        cluster.kill_scheduler()
    cluster.stop()
    cluster.start()
    with cluster.client() as client:
        results = zd.convert(client, [tree.letters], out, recursive=True)
    done_before = {r.input for r in results if r.error == EXISTS}
    assert 0 < len(done_before) < len(tree.outputs)
    tree.check(out, results, already=done_before)


def test_command(tree: Tree, shared_cluster: Cluster, tmp_path: Path) -> None:
    out = tmp_path / "out"
    ran = run_module(["--scheduler", shared_cluster.address, "-r", "-O", str(out), str(tree.letters)], MODULE_ENV)
    assert ran.returncode == 1
    lines = ran.stderr.decode().splitlines()
    assert lines[-1] == f"{len(tree.outputs)} converted, {len(tree.not_letters)} failed"
    # Named as the viewer names them: quoted, since the folders' names hold blanks.
    assert {line.split(": ")[1].strip("'") for line in lines[:-1]} == tree.not_letters
    assert b"\r" not in ran.stderr  # no progress line off a terminal
    assert files_under(out) == tree.outputs

    folder = out / "letters" / "odd names"
    again = run_module(["--scheduler", shared_cluster.address, "-O", str(folder),
                        str(tree.letters / "odd names" / "two.dots.ltr")], MODULE_ENV)
    assert again.returncode == 1
    assert again.stderr.decode().splitlines() == [
        f"zavar_avo.distributed: '{folder}/two.dots.txt': {EXISTS}", "0 converted, 1 failed"]

    # A resumed run: what stands is skipped, the rest converted, as zavar-view -n counts them.
    removed = sorted(out.rglob("*.txt"))[0]
    removed.unlink()
    resumed = run_module(["--scheduler", shared_cluster.address, "-n", "-r", "-O", str(out), str(tree.letters)],
                         MODULE_ENV)
    assert resumed.returncode == 1
    assert resumed.stderr.decode().splitlines()[-1] == \
        f"1 converted, {len(tree.outputs) - 1} skipped, {len(tree.not_letters)} failed"
    assert files_under(out) == tree.outputs
    kept = run_module(["--scheduler", shared_cluster.address, "--no-clobber", "-O", str(folder),
                       str(tree.letters / "odd names" / "two.dots.ltr")], MODULE_ENV)
    assert kept.returncode == 0
    assert kept.stderr.decode().splitlines() == ["0 converted, 1 skipped, 0 failed"]


def test_pdf_with_auto_is_the_viewers_with_the_page_found_named(tmp_path: Path) -> None:
    """-t pdf -c auto on workers of two threads each: every letter's PDF has the bytes that
    zavar-view gives with the page detection finds for it named."""
    pytest.importorskip("distributed")
    env = dict(MODULE_ENV, SOURCE_DATE_EPOCH="1700000000")
    letters = tmp_path / "letters"
    named = {}
    for copy in range(3):
        (letters / f"box {copy}").mkdir(parents=True)
        for name, data, page in PAGED_CASES:
            path = letters / f"box {copy}" / f"{name}.ltr"
            path.write_bytes(data)
            named[f"letters/box {copy}/{name}.pdf"] = subprocess.run(
                [_viewer(), "-t", "pdf", "-c", page, str(path)], capture_output=True, env=env, check=True).stdout
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=2, threads=2)
    cluster.env = env
    try:
        cluster.start()
        ran = run_module(["--scheduler", cluster.address, "-t", "pdf", "-c", "auto", "-r", "-O",
                          str(tmp_path / "out"), str(letters)], env)
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    assert ran.returncode == 0, ran.stderr
    assert ran.stderr.decode().splitlines()[-1] == f"{len(named)} converted, 0 failed"
    assert files_under(tmp_path / "out") == named


def test_command_when_the_scheduler_is_lost(tree: Tree, cluster: Cluster, tmp_path: Path) -> None:
    out = tmp_path / "out"
    cut = MidRun(cluster, out, cluster.kill_scheduler)
    cut.start()
    ran = run_module(["--scheduler", cluster.address, "-r", "-O", str(out), str(tree.letters)], MODULE_ENV)
    cut.join(30)
    assert cut.error is None, cut.error
    assert ran.returncode == 1
    last = ran.stderr.decode().splitlines()[-1]
    assert last.startswith(f"zavar_avo.distributed: lost the Dask scheduler at {cluster.address}"), ran.stderr
    assert b"Traceback" not in ran.stderr


@pytest.mark.parametrize("raised, why", [
    (TimeoutError(), "no answer within 30 s"),
    (OSError("Timed out during handshake"), "Timed out during handshake"),
])
def test_command_names_why_the_scheduler_was_not_reached(monkeypatch: pytest.MonkeyPatch, capsys,  # type: ignore[no-untyped-def]
                                                         tmp_path: Path, raised: OSError, why: str) -> None:
    """A timeout that says nothing of itself still gives the run a reason."""
    distributed = pytest.importorskip("distributed")

    def refuse(*args, **kwargs):  # type: ignore[no-untyped-def]
        raise raised
    monkeypatch.setattr(distributed, "Client", refuse)
    monkeypatch.setattr(zd, "ANSWER_SECONDS", 30.0)
    assert zd.main(["--scheduler", "tcp://127.0.0.1:9", "-O", str(tmp_path / "out"), str(tmp_path)]) == 1
    assert capsys.readouterr().err.splitlines()[-1] == f"zavar_avo.distributed: tcp://127.0.0.1:9: {why}"


def _read_all(terminal) -> bytes:  # type: ignore[no-untyped-def]
    shown = b""
    try:
        while chunk := terminal.read(65536):
            shown += chunk
    except OSError:  # EIO: the other end is closed
        pass
    return shown


def test_command_progress_on_a_terminal(tree: Tree, shared_cluster: Cluster, tmp_path: Path) -> None:
    leader, follower = pty.openpty()
    with os.fdopen(leader, "rb", buffering=0) as terminal:
        ran = run_module(["--scheduler", shared_cluster.address, "-t", "html", "-O", str(tmp_path),
                          str(tree.letters / "odd names" / "two.dots.ltr")], MODULE_ENV, stderr=follower,
                         stdout=subprocess.PIPE)
        os.close(follower)
        shown = _read_all(terminal)
    assert ran.returncode == 0
    assert b"\r\x1b[K1/1 files, 0 KiB" in shown and shown.endswith(b"1 converted, 0 failed\r\n")
    assert (tmp_path / "two.dots.html").exists()


@pytest.mark.parametrize("args", [
    ["-O", "out", "a.ltr"],                                    # no scheduler
    ["--scheduler", "tcp://127.0.0.1:1", "a.ltr"],             # no output folder
    ["--scheduler", "tcp://127.0.0.1:1", "-t", "postscript", "-O", "out", "a.ltr"],
    ["--scheduler", "tcp://127.0.0.1:1", "-c", "no-such-code-page", "-O", "out", "a.ltr"],
])
def test_command_usage_errors(args: list[str], tmp_path: Path) -> None:
    ran = run_module(args, MODULE_ENV, cwd=tmp_path)
    assert ran.returncode == 2 and b"usage:" in ran.stderr
    assert not (tmp_path / "out").exists()


WITHOUT_DASK = """
import sys
sys.modules["distributed"] = None  # as if python3-distributed were not installed
import zavar_avo.distributed
try:
    zavar_avo.distributed.convert(None, [], "out")
except ModuleNotFoundError as error:
    print(error)
sys.argv[1:] = ["--scheduler", "tcp://127.0.0.1:1", "-O", "out", "a.ltr"]
sys.exit(zavar_avo.distributed.main())
"""


def test_without_dask_it_imports_and_says_what_is_missing(tmp_path: Path) -> None:
    ran = subprocess.run([PYTHON, "-c", WITHOUT_DASK], env=MODULE_ENV, cwd=tmp_path, capture_output=True,
                         timeout=60)
    assert ran.returncode == 1
    assert b"needs Dask's distributed package" in ran.stdout and b"python3-distributed" in ran.stdout
    assert ran.stderr.startswith(b"zavar_avo.distributed needs Dask's distributed package")
    assert not (tmp_path / "out").exists()


def test_importing_does_not_load_dask() -> None:
    ran = subprocess.run([PYTHON, "-c", "import sys, zavar_avo.distributed; print('distributed' in sys.modules)"],
                         env=MODULE_ENV, capture_output=True, timeout=60)
    assert ran.stdout == b"False\n", ran.stderr


def test_relative_paths_are_the_clients(tree: Tree, shared_cluster: Cluster, tmp_path: Path) -> None:
    """-O and the inputs relative to the command's folder, whatever the workers' folder is."""
    data = tmp_path / "data"
    shutil.copytree(tree.letters / "odd names", data / "odd names", symlinks=True)
    args = ["-r", "-O", "outRel", "odd names", "odd names/two.dots.ltr"]
    viewer = subprocess.run([_viewer(), "-q", "-r", "-O", "reference", *args[3:]], cwd=data, capture_output=True)
    assert viewer.returncode == 0, viewer.stderr
    ran = run_module(["--scheduler", shared_cluster.address, *args], MODULE_ENV, cwd=data)
    assert (ran.returncode, ran.stderr) == (0, viewer.stderr)
    assert files_under(data / "outRel") == files_under(data / "reference")
    # Nothing in the workers' own folder.
    assert not [p for p in shared_cluster.folder.rglob("*") if p.name == "outRel" or p.suffix == ".txt"]


@pytest.mark.parametrize("mask", [0o077, 0o002, 0o022])
def test_outputs_take_the_clients_umask(shared_cluster: Cluster, tmp_path: Path, mask: int) -> None:
    letters = tmp_path / "in"
    letters.mkdir()
    for name in ["a.ltr", "b.ltr", "c.ltr"]:
        (letters / name).write_bytes(b"memo;1,x\r\nprivate matters\r\n")
    reference = subprocess.run([_viewer(), "-q", "-r", "-O", str(tmp_path / "reference"), str(letters)],
                               preexec_fn=lambda: os.umask(mask), capture_output=True)
    assert reference.returncode == 0, reference.stderr
    # The workers run under umask 022, the command under the user's.
    ran = run_module(["--scheduler", shared_cluster.address, "-r", "-O", str(tmp_path / "out"), str(letters)],
                     MODULE_ENV, preexec_fn=lambda: os.umask(mask))
    assert ran.returncode == 0, ran.stderr
    modes = {p.name: p.stat().st_mode & 0o777 for p in (tmp_path / "out").rglob("*.txt")}
    assert modes == {p.name: p.stat().st_mode & 0o777 for p in (tmp_path / "reference").rglob("*.txt")}
    assert set(modes.values()) == {0o666 & ~mask}


@pytest.mark.parametrize("own_umask", [True, False], ids=["thread's own umask", "modes set after"])
def test_a_task_writes_under_the_umask_it_is_given(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                   own_umask: bool) -> None:
    """Within a worker: a thread's own umask, or where a thread cannot have one (unshare refused),
    each new output's mode set after it is written; other threads keep the process's umask."""
    if not own_umask:
        monkeypatch.setattr(zd, "_unshare_fs", lambda: False)
    letters, out = tmp_path / "in", tmp_path / "out"
    letters.mkdir()
    (letters / "a.ltr").write_bytes(b"memo;1,x\r\nprivate\r\n")
    tasks = batch.plan([letters / "a.ltr"], out, format="text")
    work = pickle.dumps((("text", "cp437", False, False), 0o077, [(os.fsencode(t.input), os.fsencode(t.output), True)
                                                           for t in tasks]))
    answers = []
    worker = threading.Thread(target=lambda: answers.append(zd._convert_on_worker(work)))
    worker.start()
    worker.join(60)
    assert answers == [(None, [(None, "converted")])]
    assert Path(tasks[0].output).stat().st_mode & 0o777 == 0o600
    beside = tmp_path / "beside"
    beside.touch()
    assert beside.stat().st_mode & 0o777 == 0o666 & ~zd._umask_now()


@pytest.fixture(scope="module")
def flat(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, dict[str, bytes]]:
    """A folder of 400 letters side by side, and what zavar-view -r -O writes for it."""
    root = tmp_path_factory.mktemp("flat")
    rng = random.Random(28)
    for n in range(400):
        (root / "flat" / f"letter{n:03d}.ltr").parent.mkdir(exist_ok=True)
        (root / "flat" / f"letter{n:03d}.ltr").write_bytes(letter(rng, 1500))
    viewer = subprocess.run([_viewer(), "-q", "-r", "-O", str(root / "reference"), str(root / "flat")],
                            capture_output=True, timeout=300)
    assert viewer.returncode == 0, viewer.stderr
    return root / "flat", files_under(root / "reference")


def _without_the_package(folder: Path, out: Path) -> tuple[dict[str, str], list[str]]:
    """A worker's environment in which zavar_avo cannot be imported."""
    folder.mkdir()
    (folder / "sitecustomize.py").write_text("import sys\nsys.modules['zavar_avo'] = None\n")
    return dict(os.environ, PYTHONPATH=str(folder)), []


def _with_a_full_disk(folder: Path, out: Path) -> tuple[dict[str, str], list[str]]:
    """A worker that sees a full file system at `out` (a tmpfs of its own mount namespace)."""
    if os.geteuid() != 0 or not shutil.which("unshare") or subprocess.run(
            ["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("a mount namespace of its own needs root")
    fill = ('mount -t tmpfs -o size=64k zavar-full "$0" && { dd if=/dev/zero of="$0/fill" bs=4096 2>/dev/null; '
            'exec "$@"; }')
    return MODULE_ENV, ["unshare", "-m", "--propagation", "private", "sh", "-c", fill, str(out)]


@pytest.mark.parametrize("machine, reason", [
    (_without_the_package, "ModuleNotFoundError: No module named 'zavar_avo.distributed'; 'zavar_avo' is not a package"),
    (_with_a_full_disk, os.strerror(errno.ENOSPC)),
], ids=["without the package", "with a full disk"])
@pytest.mark.parametrize("good", [2, 0], ids=["among good workers", "alone"])
def test_a_bad_machine_is_taken_out_of_the_run(flat: tuple[Path, dict[str, bytes]], tmp_path: Path, machine,  # type: ignore[no-untyped-def]
                                               reason: str, good: int, monkeypatch: pytest.MonkeyPatch,
                                               capfdbinary: pytest.CaptureFixture[bytes]) -> None:
    # The command in this process, so that a run left with the bad worker alone waits for another
    # only briefly.
    monkeypatch.setattr(zd, "ALONE_SECONDS", 2.0)
    letters, reference = flat
    out = tmp_path / "out"
    (out / letters.name).mkdir(parents=True)
    env, wrapper = machine(tmp_path / "machine", out / letters.name)
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=good)
    try:
        cluster.start()
        [bad] = cluster.start_workers(1, env=env, wrapper=wrapper)
        with cluster.client() as client:
            address = cluster.addresses(client)[bad]
        capfdbinary.readouterr()
        try:
            status = zd.main(["--scheduler", cluster.address, "-r", "-O", str(out), str(letters)])
        finally:
            logging.disable(logging.NOTSET)
        stderr = capfdbinary.readouterr().err
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    lines = stderr.decode().splitlines()
    said = f"zavar_avo.distributed: worker {address}: {reason}; its tasks go to the others"
    assert lines.count(said) == 1, stderr
    if good:
        assert (status, lines) == (0, [said, f"{len(reference)} converted, 0 failed"])
        assert files_under(out) == reference
    else:  # no worker could convert them: each letter fails, once, for the machine's reason
        failed = sorted(line for line in lines if line not in (said, lines[-1]))
        assert failed == sorted(f"zavar_avo.distributed: {letters / name}: {reason}"
                                for name in os.listdir(letters))
        assert (status, lines[-1]) == (1, f"0 converted, {len(reference)} failed")
        assert not files_under(out)


class Terminal:
    """The command with its messages on a pseudo-terminal, read as they come."""

    def __init__(self, args: list[str]):
        leader, follower = pty.openpty()
        self.process = subprocess.Popen([PYTHON, "-m", "zavar_avo.distributed", *args], env=MODULE_ENV,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        self.shown = b""
        self.reader = threading.Thread(target=self._read, args=(leader,), daemon=True)
        self.reader.start()

    def _read(self, leader: int) -> None:
        with os.fdopen(leader, "rb", buffering=0) as terminal:
            try:
                while chunk := terminal.read(65536):
                    self.shown += chunk
            except OSError:  # EIO: the other end is closed
                pass

    def wait_for(self, text: bytes, seconds: float = 60) -> None:
        wait_until(lambda: text in self.shown, seconds, repr(text))

    def end(self) -> tuple[int, list[bytes]]:
        """The exit status and the lines left on the screen, progress lines cleared."""
        status = self.process.wait(120)
        self.reader.join(30)
        lines = [line.rsplit(b"\r\x1b[K", 1)[-1] for line in self.shown.split(b"\r\n")]
        return status, [line for line in lines if line]


def _first_output(out: Path) -> None:
    wait_until(lambda: out.exists() and next(out.rglob("*.txt"), None), 120, "a first output", step=0.005)


@pytest.mark.parametrize("quiet", ["no worker", "a stopped worker"])
def test_command_says_what_it_waits_for(flat: tuple[Path, dict[str, bytes]], tmp_path: Path, quiet: str) -> None:
    letters, reference = flat
    out = tmp_path / "out"
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=0 if quiet == "no worker" else 1)
    try:
        cluster.start()
        command = Terminal(["--scheduler", cluster.address, "-r", "-O", str(out), str(letters)])
        if quiet == "no worker":
            command.wait_for(b"; waiting for a worker")
            cluster.start_workers(1)
        else:
            _first_output(out)
            cluster.signal_workers(signal.SIGSTOP)
            with cluster.client() as client:
                [address] = cluster.addresses(client).values()
            command.wait_for(f"; waiting on worker {address}".encode())
            cluster.signal_workers(signal.SIGCONT)
        status, lines = command.end()
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    assert (status, lines) == (0, [f"{len(reference)} converted, 0 failed".encode()]), command.shown
    assert files_under(out) == reference


@pytest.mark.parametrize("moment", ["waiting for a worker", "mid-run"])
def test_command_interrupted(tree: Tree, tmp_path: Path, moment: str) -> None:
    """Ctrl-C: one line and the summary, status 130, and every output there complete."""
    out = tmp_path / "out"
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=0 if moment.startswith("waiting") else 3)
    try:
        cluster.start()
        command = Terminal(["--scheduler", cluster.address, "-r", "-O", str(out), str(tree.letters)])
        if moment.startswith("waiting"):
            command.wait_for(b"; waiting for a worker")
        else:
            _first_output(out)
        command.process.send_signal(signal.SIGINT)
        status, lines = command.end()
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    assert status == 130 and b"Traceback" not in command.shown, command.shown
    *_, said, summary = lines
    assert said.startswith(b"zavar_avo.distributed: interrupted with "), command.shown
    assert summary.endswith(b" failed")
    written = files_under(out)
    assert all(tree.outputs[name] == data for name, data in written.items())
    assert int(summary.split()[0]) <= len(written) < len(tree.outputs)


# Names as DOS-era archives carry them: Latin-1 and code page 437 bytes, and a byte no code page
# would make UTF-8 of.
NOT_UTF8 = [b"caf\xe9 latin-1.ltr", b"\x82t\x82 cp437.ltr", b"bad\xff.ltr"]


def test_names_that_are_not_utf8(shared_cluster: Cluster, tmp_path: Path) -> None:
    """Each name reaches the workers as the bytes it is, and comes back as os.fsdecode gives it."""
    letters = tmp_path / "in"
    letters.mkdir()
    for name in NOT_UTF8:
        with open(os.path.join(os.fsencode(letters), name), "wb") as file:
            file.write(b"memo;1,x\r\nDear M\x81ller,\r\nthe list is enclosed.\r\n")
    with open(os.path.join(os.fsencode(letters), b"no letter \xff.ltr"), "wb") as file:
        file.write(b"no header here\n")
    try:
        batch.convert([letters], tmp_path / "probe", recursive=True)
    except (UnicodeError, TypeError, RuntimeError) as error:
        pytest.skip(f"zavar_avo.batch does not take such names yet: {type(error).__name__}: {error}")
    reference = subprocess.run([_viewer(), "-q", "-r", "-O", str(tmp_path / "reference"), str(letters)],
                               capture_output=True, timeout=60)
    out = tmp_path / "out"
    ran = run_module(["--scheduler", shared_cluster.address, "-r", "-O", str(out), str(letters)], MODULE_ENV)
    # The same messages as the viewer's, byte for byte, naming the file as the file system does.
    assert ran.returncode == reference.returncode == 1
    assert ran.stderr.replace(b"zavar_avo.distributed: ", b"zavar-view: ") == reference.stderr
    assert files_under(out) == files_under(tmp_path / "reference")
    assert len(files_under(out)) == len(NOT_UTF8)

    with shared_cluster.client() as client:
        results = zd.convert(client, [os.fsencode(letters)], tmp_path / "again", recursive=True)
    assert sorted(os.fsencode(r.input) for r in results if r.error is None) == sorted(
        os.path.join(os.fsencode(letters), n) for n in NOT_UTF8)
    assert all(open(r.output, "rb").read() == (out / "in" / os.path.basename(r.output)).read_bytes()
               for r in results if r.error is None)


def test_command_when_a_worker_is_lost(tree: Tree, tmp_path: Path) -> None:
    """The command's messages stay the run's own (no note of Dask's) when a worker goes."""
    out = tmp_path / "out"
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=3, threads=4)
    try:
        cluster.start()
        with cluster.client() as client:
            cut = MidRun(cluster, out, lambda: cluster.kill_worker(_busy_worker(cluster, client)))
            cut.start()
            ran = run_module(["--scheduler", cluster.address, "-r", "-O", str(out), str(tree.letters)], MODULE_ENV)
            cut.join(30)
        assert cut.error is None, cut.error
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    lines = ran.stderr.decode().splitlines()
    assert (ran.returncode, lines[-1]) == (1, f"{len(tree.outputs)} converted, {len(tree.not_letters)} failed")
    assert {line.split(": ")[1].strip("'") for line in lines[:-1]} == tree.not_letters, ran.stderr
    assert files_under(out) == tree.outputs


class ReplaceOnExclusion(zd._Events):
    """Once a worker is taken out of the run, the good worker goes too and a new one starts."""

    def __init__(self, cluster: Cluster, good: str):
        self.cluster, self.good = cluster, good
        self.lines: list[str] = []

    def excluded(self, line: str) -> None:
        self.lines.append(line)
        self.cluster.kill_worker(self.good)
        self.cluster.start_workers(1)


def test_tasks_held_for_workers_since_gone_go_to_new_ones(flat: tuple[Path, dict[str, bytes]], tmp_path: Path,
                                                           monkeypatch: pytest.MonkeyPatch) -> None:
    """The tasks of a run with a worker taken out are held for the workers left; when those go
    too, they are given to the workers that came since."""
    monkeypatch.setattr(zd, "QUIET_SECONDS", 1.0)
    letters, reference = flat
    out = tmp_path / "out"
    cluster = Cluster(tmp_path / "cluster", PACKAGE_PATH, workers=1)
    try:
        cluster.start()
        [good] = cluster.live_workers()
        env, _ = _without_the_package(tmp_path / "machine", out)
        cluster.start_workers(1, env=env)
        with cluster.client() as client:
            events = ReplaceOnExclusion(cluster, good)
            results = zd._convert(client, [letters], out, "text", "cp437", True, False, events)
        assert len(events.lines) == 1
    except BaseException:
        print(cluster.logs())
        raise
    finally:
        cluster.stop()
    assert [r.error for r in results if r.error is not None] == []
    assert files_under(out) == reference
