# SPDX-License-Identifier: MIT
# The Python package, built when Python's headers and pybind11 are there.
# Debian's interpreter is /usr/bin/python3, whose python3-* packages the
# tests use; another python3 may come first on PATH, so that one is taken
# only when named with -DPython3_EXECUTABLE.
option(ZAVAR_AVO_PYTHON "Build the Python package when Python and pybind11 are found" ON)
if(NOT ZAVAR_AVO_PYTHON OR EMSCRIPTEN)
    return()
endif()
# This machine's Python headers are not the target's.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "Python package zavar_avo not built: a cross build has no Python of its target")
    return()
endif()
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the package is built for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(Python3_FOUND)
    find_package(pybind11 CONFIG)
endif()
if(NOT Python3_FOUND OR NOT pybind11_FOUND)
    message(WARNING "Python package zavar_avo not built: it needs Python's headers and pybind11 "
        "(apt-get install python3-dev pybind11-dev); Python found: ${Python3_FOUND}, pybind11 found: ${pybind11_FOUND}")
    return()
endif()
message(STATUS "Python package zavar_avo: built for ${Python3_EXECUTABLE} (${Python3_VERSION}), pybind11 ${pybind11_VERSION}")
if(ZAVAR_AVO_TESTS)
    enable_testing()
endif()
add_subdirectory(python)
