# SPDX-License-Identifier: MIT
# 32-bit big-endian PowerPC Linux with Debian's cross compiler; the test
# programs run under qemu-user, so CTest and gtest discovery work unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(ZAVAR_TARGET_TRIPLE powerpc-linux-gnu)
set(ZAVAR_TARGET_ROOT /usr/${ZAVAR_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${ZAVAR_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZAVAR_TARGET_TRIPLE}-g++)
# Binary checks (exported symbols, needed libraries) read target objects.
find_program(CMAKE_NM ${ZAVAR_TARGET_TRIPLE}-nm REQUIRED)
find_program(CMAKE_READELF ${ZAVAR_TARGET_TRIPLE}-readelf REQUIRED)
find_program(CMAKE_OBJDUMP ${ZAVAR_TARGET_TRIPLE}-objdump REQUIRED)

# Every add_test of a target executable runs through the emulator; -L finds
# the target's dynamic loader and libraries.
find_program(ZAVAR_QEMU qemu-ppc REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZAVAR_QEMU} -L ${ZAVAR_TARGET_ROOT})

# Headers and libraries come from the target's root; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${ZAVAR_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
