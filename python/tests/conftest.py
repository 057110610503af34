# SPDX-License-Identifier: MIT
"""Generated letters and the built viewer, shared by the package's tests."""

from __future__ import annotations

import os
import random
import subprocess
from pathlib import Path

import pytest

# Prose with bytes above 127, dot-command lines, tabs, trailing spaces, a
# form feed and bytes below 32: what the renderer treats apart.
WORDS = [b"the", b"of", b"letter", b"invoice", b"caf\x82", b"d\x8apot", b"M\x81ller", b"\xe1", b"<&>", b'"q"',
         b"back\\slash", b"\xb0\xb1\xb2\xdb", b"\xa9\xff", b"x\x7fy", b"\x9b\x9c"]
DOT = [b".GR ", b".EG ", b".FO ", b".FF ", b".XY ", b".gr ", b'.\x82" ']


POLISH = "Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig. Dziękujemy za list.\r\n"
RUSSIAN = "Съешь же ещё этих мягких французских булок, да выпей чаю. Спасибо за письмо.\r\n"
GREEK = "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Σας ευχαριστούμε για την επιστολή.\r\n"


def letter(text: str, page: str, lines: int = 3) -> bytes:
    return b"Letter;5,test\r\n" + (text * lines).encode(page)


# Letters in the code pages detection tells apart, and ones it leaves in the
# default page: name, bytes, the page found.
PAGED_CASES = [
    ("polish", letter(POLISH, "cp852"), "cp852"),
    ("russian", letter(RUSSIAN, "cp866"), "cp866"),
    ("greek", letter(GREEK, "cp737"), "cp737"),
    ("plain", letter("Nothing but plain words here.\r\n", "ascii"), "cp437"),
    ("empty", b"Letter;5,none\r\n", "cp437"),
    ("box", b"Letter;5,box\r\n" + b"\xc9" + b"\xcd" * 30 + b"\xbb\r\n\xb5\xb6\xb7\xb8\r\n", "cp437"),
]


def make_letter(lines: int, seed: int = 1) -> bytes:
    """A letter of `lines` body lines, the same bytes for the same seed."""
    rng = random.Random(seed)
    out = [b"Letter;5,test\r\n"]
    for _ in range(lines):
        kind = rng.randrange(100)
        if kind < 6:
            out.append(b"\r\n")
            continue
        head = rng.choice(DOT) if kind < 14 else b"    " if kind < 18 else b""
        body = b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 12)))
        tail = rng.choice([b"", b"   ", b"\t", b"\x0c", b"\x01"])
        out.append(head + body + tail + b"\r\n")
    return b"".join(out)


@pytest.fixture(scope="session")
def viewer() -> str:
    path = os.environ.get("ZAVAR_VIEW")
    if not path:
        pytest.skip("ZAVAR_VIEW names no built zavar-view")
    return path


def view(viewer: str, *args: str, data: bytes | None = None) -> subprocess.CompletedProcess[bytes]:
    """zavar-view run with `args`, `data` on its standard input."""
    return subprocess.run([viewer, *args], input=data, capture_output=True, check=False)


@pytest.fixture(scope="session")
def letters(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """A few letters on disk: short, of several pages, and the samples."""
    folder = tmp_path_factory.mktemp("letters")
    made = {"short.ltr": make_letter(12, 1), "pages.ltr": make_letter(400, 2), "empty.ltr": b"Letter;5,none\r\n"}
    paths = {}
    for name, data in made.items():
        (folder / name).write_bytes(data)
        paths[name] = folder / name
    examples = Path(__file__).resolve().parents[2] / "examples"
    for sample in examples.glob("*.ltr"):
        paths[sample.name] = sample
    return paths
