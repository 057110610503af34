# SPDX-License-Identifier: MIT
"""Builds zavar_avo._native and libzavar_avo.so with the project's CMake.

The extension and the library it loads come from the same checkout: CMake
builds both (without the tests) for the interpreter running this, and the
library is installed beside the extension, where the extension looks first.

No source distribution is made: the sources are the whole checkout, of which
this folder is one part, so an archive of it could not be built.  Install
from a clone (``pip install ./python``) or build a wheel from one.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

ROOT = Path(__file__).resolve().parent.parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(zavar_avo VERSION ([0-9.]+)", text).group(1)


def build_jobs() -> list[str]:
    """The build's -j: none where CMAKE_BUILD_PARALLEL_LEVEL sets it, else the
    processors this process may run on (its affinity, not the machine's count)."""
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return []
    return ["-j", str(len(os.sched_getaffinity(0)))]


class CMakeBuild(build_ext):
    """Runs CMake over the checkout and takes the two files it makes."""

    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DZAVAR_AVO_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "python_package", *build_jobs()], check=True)
        package = Path(self.get_ext_fullpath(ext.name)).parent
        package.mkdir(parents=True, exist_ok=True)
        built = build / "python" / "zavar_avo"
        shutil.copyfile(built / Path(self.get_ext_filename(ext.name)).name, self.get_ext_fullpath(ext.name))
        library = next(built.glob("libzavar_avo.so.*"))
        # The soname's link in the build tree; the file itself goes beside the extension.
        shutil.copyfile(library.resolve(), package / library.name)


class NoSourceDistribution(sdist):
    """Refuses at once, before anything is written, and says why."""

    def run(self) -> None:
        sys.exit("zavar_avo makes no source distribution: it is built from a checkout of the whole project "
                 f"({ROOT}), not from this folder alone. Install with 'pip install ./python' from a clone, "
                 "or build a wheel there with 'pip wheel ./python'.")


setup(version=project_version(), ext_modules=[Extension("zavar_avo._native", sources=[])],
      cmdclass={"build_ext": CMakeBuild, "sdist": NoSourceDistribution})
