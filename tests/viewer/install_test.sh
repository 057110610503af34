#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a C program against
# it through find_package and through pkg-config, and runs the installed
# viewer from the prefix.
set -euo pipefail
cmake=$1 build=$2 source=$3 libdir=$4 cc=$5 cflags=${6:-} ldflags=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for file in "$libdir/libzavar_avo.so" "$libdir/libzavar_avo.so.1" "$libdir/libzavar_avo.so.1.0.0" \
    include/zavar_avo.h bin/zavar-view share/man/man1/zavar-view.1 \
    "$libdir/cmake/zavar_avo/zavar_avoConfig.cmake" "$libdir/cmake/zavar_avo/zavar_avoConfigVersion.cmake" \
    "$libdir/pkgconfig/zavar_avo.pc"; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$prefix/$libdir/libzavar_avo.so")" = libzavar_avo.so.1 ] || fail "libzavar_avo.so link"

# What the consumer prints for its letter: the format name, then the text.
expected=$'PC File 5.0 - Letter (120)\nHello \n.GR there \n ||'

"$cmake" -S "$here/consumer" -B "$scratch/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package consumer: configure"
"$cmake" --build "$scratch/cmake-build" >/dev/null || fail "find_package consumer: build"
[ "$("$scratch/cmake-build/consumer")" = "$expected" ] || fail "find_package consumer: output"

flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zavar_avo)
# shellcheck disable=SC2086 # the flags are lists of words
"$cc" -Wall -Wextra -Werror $cflags "$here/consumer/consumer.c" $flags $ldflags -o "$scratch/pc-consumer" || fail "pkg-config consumer: build"
[ "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/pc-consumer")" = "$expected" ] || fail "pkg-config consumer: output"

# The installed viewer loads the installed library and shows what the built one shows.
info=$("$prefix/bin/zavar-view" --info) || fail "installed viewer: --info"
grep -qx "library: $prefix/bin/../$libdir/libzavar_avo.so.1" <<<"$info" || fail "installed viewer loaded: $info"
[ "$("$prefix/bin/zavar-view" "$source/examples/welcome.ltr")" = "$("$build/viewer/zavar-view" "$source/examples/welcome.ltr")" ] \
    || fail "installed viewer: text"
man -l "$prefix/share/man/man1/zavar-view.1" >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] || fail "manual page"
echo "installed package, consumers and viewer all work"
