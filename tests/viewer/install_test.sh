#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and uses it as a user would:
# builds the installed example host and a program linking the library,
# through find_package and through pkg-config, shows a letter with them and
# with the installed viewer, reads both manual pages and completes options
# through bash-completion.
set -euo pipefail
cmake=$1 build=$2 source=$3 libdir=$4 cc=$5 cflags=${6:-} ldflags=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
docdir=$prefix/share/doc/zavar_avo

fail() { echo "FAILED: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for file in "$libdir/libzavar_avo.so" "$libdir/libzavar_avo.so.1" "$libdir/libzavar_avo.so.1.0.0" \
    include/zavar_avo.h include/zavar_avo_version.h bin/zavar-view \
    share/man/man1/zavar-view.1 share/man/man3/zavar_avo.3 \
    share/doc/zavar_avo/LICENSE share/doc/zavar_avo/examples/host.c share/doc/zavar_avo/examples/welcome.ltr \
    share/bash-completion/completions/zavar-view \
    "$libdir/cmake/zavar_avo/zavar_avoConfig.cmake" "$libdir/cmake/zavar_avo/zavar_avoConfigVersion.cmake" \
    "$libdir/pkgconfig/zavar_avo.pc"; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$prefix/$libdir/libzavar_avo.so")" = libzavar_avo.so.1 ] || fail "libzavar_avo.so link"
grep -q "MIT License" "$docdir/LICENSE" || fail "licence text"
grep -qx "License: MIT" "$prefix/$libdir/pkgconfig/zavar_avo.pc" || fail "pkg-config licence"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
library=$prefix/$libdir/libzavar_avo.so.1
letter=$docdir/examples/welcome.ltr
viewer=$prefix/bin/zavar-view

# Build both programs both ways.
"$cmake" -S "$here/consumer" -B "$scratch/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_PREFIX_PATH="$prefix" \
    -DEXAMPLE_HOST="$docdir/examples/host.c" >/dev/null || fail "find_package: configure"
"$cmake" --build "$scratch/cmake-build" >/dev/null || fail "find_package: build"
mkdir "$scratch/pc-build"
header_flags=$(pkg-config --cflags zavar_avo)
link_flags=$(pkg-config --cflags --libs zavar_avo)
# shellcheck disable=SC2086 # the flags are lists of words
{
    "$cc" -Wall -Wextra -Werror $cflags "$docdir/examples/host.c" $header_flags -ldl $ldflags \
        -o "$scratch/pc-build/host" || fail "pkg-config: build host"
    "$cc" -Wall -Wextra -Werror $cflags "$here/consumer/linked.c" $link_flags $ldflags \
        -o "$scratch/pc-build/linked" || fail "pkg-config: build linked"
}

# The header's macros agree with the package version and the library's soname.
version=$(pkg-config --modversion zavar_avo)
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
expected_macros="$version $version $soname"

# The example host shows a letter as the viewer's text format does with the
# bytes left as they are; a file that is no letter fails with a message.
text=$("$viewer" --charset=raw "$letter") || fail "installed viewer: raw text"
[ -n "$text" ] || fail "installed viewer: no text"
for way in cmake-build pc-build; do
    [ "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/$way/linked")" = "$expected_macros" ] \
        || fail "$way: version macros"
    # By soname through the loader's search, and by path.
    [ "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/$way/host" "$letter" 2>/dev/null)" = "$text" ] \
        || fail "$way: host output by soname"
    [ "$("$scratch/$way/host" "$letter" "$library" 2>"$scratch/err")" = "$text" ] || fail "$way: host output by path"
    grep -qx "$letter: PC File 5.0 - Letter" "$scratch/err" || fail "$way: format name: $(cat "$scratch/err")"
    if "$scratch/$way/host" "$docdir/LICENSE" "$library" >/dev/null 2>"$scratch/err"; then
        fail "$way: a licence shown as a letter"
    fi
    grep -q "not a letter" "$scratch/err" || fail "$way: non-letter message: $(cat "$scratch/err")"
done

# The installed viewer loads the installed library and shows what the built one shows.
info=$("$viewer" --info) || fail "installed viewer: --info"
loaded=$(sed -n 's/^library: //p' <<<"$info")
[ "$(realpath "$loaded")" = "$(realpath "$library")" ] || fail "installed viewer loaded: $loaded"
[ "$("$viewer" "$source/examples/welcome.ltr")" = "$("$build/viewer/zavar-view" "$source/examples/welcome.ltr")" ] \
    || fail "installed viewer: text"

if command -v man >/dev/null; then
    for page in man1/zavar-view.1 man3/zavar_avo.3; do
        warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >/dev/null) || fail "$page"
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
fi

# Completion as bash-completion loads it for the installed command: it looks
# in the share directories that XDG_DATA_DIRS lists.
completions() {
    XDG_DATA_DIRS="$prefix/share" bash -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion zavar-view || exit 1
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        function=$(complete -p zavar-view | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        "$function" zavar-view "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}"' completions "$@" | sort | tr '\n' ' '
}
if [ -r /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$scratch/tree/letters"
    touch "$scratch/tree/letter.ltr"
    while IFS='|' read -r words expected; do
        # shellcheck disable=SC2086 # the words of a command line
        got=$(cd "$scratch/tree" && completions zavar-view $words) || fail "completion not loaded"
        [ "$got" = "$expected" ] || fail "completing '$words': got '$got', expected '$expected'"
    done <<'CASES'
--form|--format= 
--format j|json 
-t t|text trace 
-t p|pdf 
--pap|--paper= 
-c CP86|cp860 cp861 cp862 cp863 cp864 cp865 cp866 cp869 
--charset ra|raw 
--rec|--recursive 
--no|--no-clobber 
-O l|letters 
l|letter.ltr letters 
CASES
else
    echo "completion not checked: bash-completion is not installed"
fi
echo "installed package, example host, linked program, viewer, manual pages and completion all work"
