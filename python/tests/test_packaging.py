# SPDX-License-Identifier: MIT
"""What the package says of itself: its distribution's metadata, and no
source distribution that could not be built."""

from __future__ import annotations

import importlib.metadata
import os
import subprocess
import sys
from pathlib import Path

import zavar_avo

PYTHON_DIR = Path(__file__).resolve().parents[1]


def test_the_distribution_metadata_is_the_packages():
    assert importlib.metadata.version("zavar_avo") == zavar_avo.__version__
    meta = importlib.metadata.metadata("zavar_avo")
    assert (meta["Name"], meta["License"]) == ("zavar_avo", "MIT")
    assert meta["Summary"] and meta["Requires-Python"]
    # The metadata lies beside the very package imported, not elsewhere.
    files = importlib.metadata.distribution("zavar_avo")
    assert Path(files.locate_file("zavar_avo")).resolve() == Path(zavar_avo.__file__).resolve().parent


def test_no_source_distribution_is_made_and_it_says_why(tmp_path):
    before = sorted(os.listdir(PYTHON_DIR))
    ran = subprocess.run([sys.executable, "setup.py", "-q", "sdist", "--dist-dir", str(tmp_path)], cwd=PYTHON_DIR,
                         capture_output=True, text=True, check=False)
    assert ran.returncode != 0
    assert "no source distribution" in ran.stderr and "pip install ./python" in ran.stderr
    assert os.listdir(tmp_path) == []
    assert sorted(os.listdir(PYTHON_DIR)) == before  # nothing written into the checkout either
