# SPDX-License-Identifier: MIT
"""Generated letter trees and a real Dask cluster on 127.0.0.1 for the distributed tests."""

from __future__ import annotations

import concurrent.futures
import ctypes
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Sequence

# The interpreter that imports the package runs the scheduler, the workers and the command too.
PYTHON = sys.executable

# cp437 accents (0x82 é, 0x8A è, 0x81 ü) among plain words.
_WORDS = [b"the", b"of", b"and", b"order", b"invoice", b"delivery", b"received", b"please",
          b"enclosed", b"regards", b"account", b"March", b"caf\x82", b"d\x8Apot", b"M\x81ller"]
_DOT_LINES = [b".GR", b".EG", b".FO ", b".FF", b".XY ", b".gr "]
_HEADERS = [b"Letter;5,generated\r\n", b"memo;12,rest\n", b"first line\nsecond;007,x\r\n", b";,\n"]

# Files that are no letters: the header never ends (no ";", no "," after it, or no line feed after that).
NOT_LETTERS = {
    "empty.ltr": b"",
    "notes.txt": b"plain notes without the header's separator\n",
    "no comma.ltr": b"heading;12 and nothing else\n",
    "no line feed.ltr": b"heading;3,and the line never ends",
    "picture.bin": bytes(range(0x2D, 0x3B)) + bytes(range(0x3C, 0x100)),
}


def letter(rng: random.Random, size: int) -> bytes:
    """A letter of about `size` bytes: a header, then words, dot commands, CR LF or LF line ends."""
    out = bytearray(rng.choice(_HEADERS))
    end = rng.choice([b"\r\n", b"\n"])
    while len(out) < size:
        kind = rng.randrange(100)
        if kind < 6:
            out += end
            continue
        if kind < 14:
            out += rng.choice(_DOT_LINES)
        line = b" ".join(rng.choice(_WORDS) for _ in range(rng.randrange(4, 14)))
        out += line + (b"\t" if rng.randrange(30) == 0 else b"") + b"." + end
    return bytes(out)


def make_tree(root: Path, *, folders: int = 10, subfolders: int = 10, per_folder: int = 50,
              seed: int = 18) -> list[Path]:
    """Letters in root/letters/DIR/SUB/, a few at the upper levels, hostile names, the
    non-letters of NOT_LETTERS scattered about and one symbolic link; returns the non-letters."""
    rng = random.Random(seed)
    top = root / "letters"
    not_letters = []
    for d in range(folders):
        for s in range(subfolders):
            folder = top / f"dept {d:02d}" / f"box-{s}"
            folder.mkdir(parents=True)
            for n in range(per_folder):
                (folder / f"letter{n:03d}.ltr").write_bytes(letter(rng, rng.choice([300, 1500, 6000])))
        (top / f"dept {d:02d}" / f"summary {d}.ltr").write_bytes(letter(rng, 2000))
    odd = top / "odd names"
    odd.mkdir()
    for name in ["-starts with a dash.ltr", "Müller café.ltr", "two.dots.ltr", "no extension",
                 "50% off.ltr", "quote'and\"double.ltr", ".hidden.ltr"]:
        (odd / name).write_bytes(letter(rng, 800))
    (odd / "a big one.ltr").write_bytes(letter(rng, 3 << 20))
    for i, (name, data) in enumerate(sorted(NOT_LETTERS.items())):
        path = top / f"dept {i:02d}" / f"box-{i}" / name
        path.write_bytes(data)
        not_letters.append(path)
    (odd / "link.ltr").symlink_to(top / "dept 00" / "box-0" / "letter000.ltr")
    return not_letters


def environment(pythonpath: str) -> dict[str, str]:
    """This process's environment with `pythonpath` first on PYTHONPATH."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in [pythonpath, os.environ.get("PYTHONPATH")] if p))


def files_under(folder: Path) -> dict[str, bytes]:
    """Every file under `folder`, by its path relative to it, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def mtimes_under(folder: Path) -> dict[str, int]:
    return {str(p.relative_to(folder)): p.stat().st_mtime_ns for p in folder.rglob("*") if p.is_file()}


def wait_until(condition: Callable[[], object], seconds: float, what: str, step: float = 0.05) -> object:
    """Polls `condition` until it is true; AssertionError naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(step)


def _die_with_parent() -> None:
    # The cluster goes with the test process even when that is killed outright.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


# The parent whose death PR_SET_PDEATHSIG watches is the thread that started the process: every
# process is started from this one thread, which lives as long as the tests, so that a worker
# started from a short-lived thread (a restart after a delay) is not stopped with it.
_STARTER = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="cluster-starter")


class Cluster:
    """`dask scheduler` and `dask worker` processes on 127.0.0.1, started as on a cluster."""

    def __init__(self, folder: Path, pythonpath: str, workers: int = 3, threads: int = 1):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.count = workers
        self.threads = threads
        self.env = environment(pythonpath)
        self.scheduler_file = folder / "scheduler.json"
        self.port = 0
        self.scheduler: subprocess.Popen[bytes] | None = None
        self.workers: dict[str, subprocess.Popen[bytes]] = {}
        self.started = 0

    def _spawn(self, name: str, *arguments: str, env: dict[str, str] | None = None,
               wrapper: Sequence[str] = ()) -> subprocess.Popen[bytes]:
        log = open(self.folder / f"{name}.log", "ab")
        with log:
            return _STARTER.submit(
                subprocess.Popen, [*wrapper, PYTHON, "-m", "dask", *arguments], cwd=self.folder,
                env=self.env if env is None else env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, preexec_fn=_die_with_parent).result()

    def start(self) -> None:
        """Starts the scheduler (on its earlier port after a stop) and the workers, and waits for them."""
        self.scheduler_file.unlink(missing_ok=True)
        self.scheduler = self._spawn("scheduler", "scheduler", "--host", "127.0.0.1", "--port", str(self.port),
                                     "--no-dashboard", "--scheduler-file", str(self.scheduler_file))
        # The scheduler writes its file in place: it may be seen empty or half written.
        address = wait_until(self._written_address, 60, "the scheduler's address file")
        self.port = int(str(address).rsplit(":", 1)[1])
        self.start_workers(self.count)

    def start_workers(self, count: int, *, env: dict[str, str] | None = None, wrapper: Sequence[str] = ()) -> list[str]:
        """Starts `count` more workers, in `env` and under the command `wrapper` if given; their names."""
        names = []
        for _ in range(count):
            name = f"worker{self.started}"
            self.started += 1
            self.workers[name] = self._spawn(
                name, "worker", "--scheduler-file", str(self.scheduler_file), "--name", name,
                "--host", "127.0.0.1", "--nthreads", str(self.threads), "--no-nanny", "--no-dashboard",
                "--memory-limit", "0", "--death-timeout", "60", "--local-directory", str(self.folder / name),
                env=env, wrapper=wrapper)
            names.append(name)
        return names

    def addresses(self, client) -> dict[str, str]:  # type: ignore[no-untyped-def]
        """The address of each connected worker, by its name."""
        return {w["name"]: a for a, w in client.scheduler_info()["workers"].items()}

    @property
    def address(self) -> str:
        import json
        return str(json.loads(self.scheduler_file.read_text())["address"])

    def _written_address(self) -> str | None:
        """The address once the scheduler's file is whole, else None."""
        try:
            return self.address
        except (OSError, ValueError, KeyError):
            return None

    def client(self):  # type: ignore[no-untyped-def]
        from distributed import Client
        client = Client(self.address, timeout=30, set_as_default=False)
        client.wait_for_workers(len(self.live_workers()), timeout=60)
        return client

    def live_workers(self) -> dict[str, subprocess.Popen[bytes]]:
        return {name: p for name, p in self.workers.items() if p.poll() is None}

    def signal_workers(self, signum: int) -> None:
        for process in self.live_workers().values():
            process.send_signal(signum)

    def kill_worker(self, name: str) -> None:
        self.workers[name].send_signal(signal.SIGKILL)
        self.workers[name].wait(30)

    def kill_workers(self) -> None:
        """SIGKILL for every worker, as when their machines go down."""
        for name in list(self.live_workers()):
            self.kill_worker(name)

    def kill_scheduler(self) -> None:
        assert self.scheduler is not None
        self.scheduler.send_signal(signal.SIGKILL)
        self.scheduler.wait(30)

    def stop(self) -> None:
        """Stops every process it started: SIGTERM, then SIGKILL for what is left after 10 s."""
        processes = [p for p in [self.scheduler, *self.workers.values()] if p is not None]
        for p in processes:
            if p.poll() is None:
                p.terminate()
        deadline = time.monotonic() + 10
        for p in processes:
            try:
                p.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.workers.clear()
        self.scheduler = None

    def logs(self) -> str:
        """The tail of every process's log, for a failing test's report."""
        return "\n".join(f"--- {log.name}\n" + log.read_text(errors="replace")[-3000:]
                         for log in sorted(self.folder.glob("*.log")))


def run_module(args: list[str], env: dict[str, str], **kwargs) -> subprocess.CompletedProcess[bytes]:  # type: ignore[no-untyped-def]
    """`python3 -m zavar_avo.distributed ARGS` under Debian's interpreter, bounded in time."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([PYTHON, "-m", "zavar_avo.distributed", *args], env=env, timeout=300, **kwargs)


if __name__ == "__main__":
    make_tree(Path(sys.argv[1]))
