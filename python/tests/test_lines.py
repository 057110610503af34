# SPDX-License-Identifier: MIT
"""lines(): the viewer's JSON Lines as records, streamed in flat memory."""

from __future__ import annotations

import errno
import gc
import io
import json
import os
import resource
import threading

import pytest

import zavar_avo
from conftest import make_letter, view


@pytest.mark.parametrize("charset", ["cp437", "cp850", "latin1"])
def test_lines_are_the_viewers_json_lines(viewer, letters, charset):
    for path in letters.values():
        shown = view(viewer, "-t", "json", "-c", charset, str(path)).stdout.decode()
        expected = [json.loads(record) for record in shown.splitlines()]
        got = list(zavar_avo.lines(path, charset=charset))
        assert [(line.number, line.text, line.command) for line in got] == \
            [(e["line"], e["text"], e["command"]) for e in expected]


def test_dot_commands_and_text_as_render_shows_them(letters):
    path = letters["pages.ltr"]
    got = list(zavar_avo.lines(path))
    assert [line.text for line in got] == zavar_avo.render(path).splitlines()
    commands = {line.command for line in got}
    assert {".GR", ".FO", None} <= commands
    assert all(line.text.startswith(line.command) for line in got if line.command)
    number, text, command = got[0]
    assert (number, text, command) == tuple(got[0]) and got[0].number == 1


@pytest.mark.parametrize("charset,error,words", [
    ("raw", ValueError, "raw"),
    (5, TypeError, "^charset must be a str, not int$"),
    (b"cp437", TypeError, "^charset must be a str, not bytes$"),
    ("no-such-set", ValueError, "for charset"),
])
def test_lines_refuses_a_charset_as_render_does(charset, error, words):
    with pytest.raises(error, match=words):
        zavar_avo.lines(b"Letter;5,x\r\n", charset=charset)
    if charset != "raw":
        with pytest.raises(error, match=words):
            zavar_avo.render(b"Letter;5,x\r\n", charset=charset)


class FailsPartWay(io.BytesIO):
    """A letter whose reads fail once `good` bytes have been read."""

    def __init__(self, data: bytes, good: int) -> None:
        super().__init__(data)
        self.good = good

    def read(self, size: int | None = -1) -> bytes:
        if self.tell() >= self.good:
            raise OSError(errno.EIO, "the disk went away")
        return super().read(size)


def test_a_file_object_lives_as_long_as_its_iterator():
    # Nothing but the iterator holds the file object: it must not be closed
    # and freed while lines are still read from it.
    data = make_letter(5000, 4)
    expected = list(zavar_avo.lines(data))
    it = zavar_avo.lines(io.BytesIO(data))
    gc.collect()
    assert list(it) == expected


# A for loop and next() step the iterator by its slot, a call of __next__
# by its method: each ends, and fails, the same way.
STEPPERS = [next, lambda it: it.__next__()]


@pytest.mark.parametrize("step", STEPPERS, ids=["next", "__next__"])
def test_every_way_of_stepping_ends_and_fails_alike(step):
    data = make_letter(5000, 3)
    expected = [line.text for line in zavar_avo.lines(data)]
    it, got = zavar_avo.lines(data), []
    with pytest.raises(StopIteration):
        while True:
            got.append(step(it).text)
    assert got == expected and len(got) > 1000  # several steps of the renderer
    it, stepped = zavar_avo.lines(FailsPartWay(data, len(data) // 2)), 0
    with pytest.raises(OSError) as raised:
        while True:
            step(it)
            stepped += 1
    assert raised.value.errno == errno.EIO and 0 < stepped < len(expected)


def test_one_iterator_is_not_stepped_by_two_threads(tmp_path):
    path = tmp_path / "long.ltr"
    path.write_bytes(make_letter(200_000, 5))
    it = zavar_avo.lines(path)
    errors: list[BaseException] = []

    def drain():
        try:
            for _ in it:
                pass
        except ValueError as e:
            errors.append(e)

    threads = [threading.Thread(target=drain) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Either a thread was refused while another rendered, or they took turns;
    # never a crash or a line twice.
    assert all("already running" in str(e) for e in errors)
    assert next(it, None) is None


@pytest.mark.skipif(bool(os.environ.get("ZAVAR_SANITIZED")),
                    reason="AddressSanitizer holds freed memory in quarantine: no measure of the package")
def test_memory_stays_flat_on_a_large_letter(tmp_path):
    path = tmp_path / "large.ltr"
    with open(path, "wb") as out:
        out.write(b"Letter;5,large\r\n")
        block = make_letter(20_000, 9).split(b"\r\n", 1)[1]
        for _ in range(60):  # about 40 MB
            out.write(block)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    count = 0
    for line in zavar_avo.lines(path):
        count += 1
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert count > 1_000_000
    assert grown_kib < 16 * 1024, f"peak memory grew by {grown_kib} KiB"


def test_lines_as_a_context_manager_releases_the_letter():
    data = bytearray(make_letter(3000))
    expected = list(zavar_avo.lines(bytes(data)))
    with zavar_avo.lines(data) as it:
        assert next(it) == expected[0]
        with pytest.raises(BufferError):
            data.extend(b"x")  # read from while the block runs
    data.extend(b"\r\n")  # released when it ends
    assert next(it, None) is None
    # An exception in the block goes on, and the letter is released too.
    with pytest.raises(KeyError):
        with zavar_avo.lines(data) as it:
            assert list(zip(range(2), it)) == list(enumerate(expected[:2]))
            raise KeyError("raised in the block")
    data.extend(b"\r\n")
    # Read to the end inside the block: the same lines as without it.
    with zavar_avo.lines(bytes(data)) as it:
        assert list(it)[:len(expected)] == expected
