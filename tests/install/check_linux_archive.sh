#!/usr/bin/env bash
# Checks the Linux tarball of a fully static build (-DKORVID_PORTABLE=ON,
# made by `cpack` in its tree) for what a player gets from it: its name;
# that it holds exactly korvid, korvid.1, README and LICENSE in one folder;
# that korvid is a stripped program for the tarball's machine that needs no
# shared library and no program interpreter, so it runs on any distribution
# whatever its C library, and is position-independent (static PIE); that the manual page and the licence are the
# source's; and that the packaged korvid, given the same piped keys as the
# reference program (the native build), saves the same bytes into a copy of
# the same synthetic archive.
#
# Usage: check_linux_archive.sh TARBALL SOURCE_DIR VERSION ARCH REFERENCE MAKE_DEMO [EMULATOR...]
#   TARBALL    build-linux-<arch>/korvid-<version>-linux-<arch>.tar.gz
#   ARCH       x86_64 or aarch64
#   REFERENCE  the native korvid whose save is the reference
#   MAKE_DEMO  a native korvid-make-demo
#   EMULATOR   what runs the packaged program when it is for another
#              machine (qemu-aarch64)
set -euo pipefail

if [ $# -lt 6 ]; then
    echo "usage: $0 TARBALL SOURCE_DIR VERSION ARCH REFERENCE MAKE_DEMO [EMULATOR...]" >&2
    exit 2
fi
tarball=$1 source=$2 version=$3 arch=$4 reference=$5 makeDemo=$6
shift 6
emulator=("$@")
# The saves run inside the demo folders.
reference=$(realpath "$reference")
makeDemo=$(realpath "$makeDemo")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

case $arch in
x86_64) machine="Advanced Micro Devices X86-64" ;;
aarch64) machine="AArch64" ;;
*)
    echo "FAIL: no machine known for $arch"
    exit 1
    ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The saves' journal goes here, never to the user's own state folder.
mkdir "$scratch/home"
export XDG_STATE_HOME=$scratch/state HOME=$scratch/home

name=korvid-$version-linux-$arch
if [ "$(basename "$tarball")" != "$name.tar.gz" ]; then
    echo "FAIL: the tarball is $(basename "$tarball"), not $name.tar.gz"
    exit 1
fi
if [ ! -f "$tarball" ]; then
    echo "FAIL: no $tarball"
    exit 1
fi

mkdir "$scratch/unpacked"
tar -xzf "$tarball" -C "$scratch/unpacked"
contents=$(cd "$scratch/unpacked" && find . -type f -printf '%m %p\n' | sort -k2)
expected=$(printf '%s\n' "644 ./$name/LICENSE" "644 ./$name/README" "755 ./$name/korvid" "644 ./$name/korvid.1")
if [ "$contents" != "$expected" ]; then
    fail "the tarball holds"$'\n'"$contents"$'\n'"and should hold"$'\n'"$expected"
fi

folder=$scratch/unpacked/$name
program=$folder/korvid
if [ -f "$program" ]; then
    header=$(readelf -h "$program")
    grep -qF "Machine:                           $machine" <<<"$header" ||
        fail "korvid is not built for $arch: $(grep Machine: <<<"$header")"
    # No NEEDED entry and no interpreter: the kernel starts it as it is,
    # and, position-independent (static PIE), at a random address.
    grep -qE '^ *Type: +DYN ' <<<"$header" || fail "korvid is not position-independent: $(grep Type: <<<"$header")"
    description=$(file -b "$program")
    [[ $description == *"static-pie linked"* ]] || fail "file does not call korvid static-pie linked: $description"
    needed=$(readelf -d "$program" | grep -F '(NEEDED)' || true)
    [ -z "$needed" ] || fail "korvid needs shared libraries:"$'\n'"$needed"
    readelf -lW "$program" | grep -qF 'INTERP' && fail "korvid asks for a program interpreter (the dynamic loader)"
    readelf -SW "$program" | grep -qE '\.symtab|\.debug_info' && fail "the tarball's korvid is not stripped"

    printed=$(cd "$scratch" && "${emulator[@]}" "$program" --version </dev/null 2>&1) || true
    [ "$printed" = "korvid $version" ] || fail "korvid --version printed '$printed'"
fi

cmp -s "$folder/korvid.1" "$source/doc/korvid.1" || fail "korvid.1 differs from doc/korvid.1"
cmp -s "$folder/LICENSE" "$source/LICENSE" || fail "LICENSE differs from the source's"
title="Korvid $version for Linux ($arch)"
[ "$(head -n 1 "$folder/README" 2>/dev/null)" = "$title" ] || fail "README's title is not '$title'"
underline=$(sed -n 2p "$folder/README" 2>/dev/null)
[ "$underline" = "$(printf '%*s' ${#title} '' | tr ' ' =)" ] || fail "README's title underline is not as long as its title"

# The same keys from a pipe into copies of one synthetic archive: clear,
# choose the first and the third option, save.
keys=$'c\r\x1b[B\x1b[B\rs'
"$makeDemo" "$scratch/demo" >/dev/null
for run in reference packaged; do
    cp -a "$scratch/demo" "$scratch/$run"
done
saves() {
    local where=$1
    shift
    (cd "$where" && printf '%s' "$keys" | "$@" >"$where.out" 2>&1)
}
saves "$scratch/reference" "$reference" || fail "the reference korvid's save failed: $(cat "$scratch/reference.out")"
if [ -f "$program" ]; then
    saves "$scratch/packaged" "${emulator[@]}" "$program" ||
        fail "the packaged korvid's save failed: $(cat "$scratch/packaged.out")"
fi
archive=USECODE/EUSECODE.FLX
if cmp -s "$scratch/demo/$archive" "$scratch/reference/$archive"; then
    fail "the reference save changed nothing: $(cat "$scratch/reference.out")"
fi
if ! cmp "$scratch/reference/$archive" "$scratch/packaged/$archive"; then
    fail "the packaged korvid saved other bytes than the reference"
fi

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "$name.tar.gz holds korvid (static, $arch), korvid.1, README and LICENSE; its save matches the reference"
