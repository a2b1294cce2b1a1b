#!/usr/bin/env bash
# Checks that two builds of one commit made the same files, byte for byte:
# the four downloads and the programs in them. Each pair is one check and
# prints "ok NAME" or "FAIL NAME: ..."; for a package that differs, the
# lines below name each member that differs, in its listing (name, mode,
# owner, time, order) or in its bytes, so that the cause can be found
# (diffoscope FIRST SECOND shows how, where Debian's diffoscope is
# installed).
#
# Usage: check_reproducible.sh FIRST SECOND [FIRST SECOND]...
# Exits 1 when a pair differs or a file is missing.
set -uo pipefail

if (($# == 0 || $# % 2)); then
    echo "usage: $0 FIRST SECOND [FIRST SECOND]..." >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C TZ=UTC

# listing PACKAGE: its members in their order, with mode, owner and time,
# one a line.
listing() {
    case $1 in
    *.deb)
        ar tv "$1"
        echo "control.tar.gz:"
        dpkg-deb --ctrl-tarfile "$1" | tar -tvf - --numeric-owner --full-time
        echo "data.tar.gz:"
        dpkg-deb --fsys-tarfile "$1" | tar -tvf - --numeric-owner --full-time
        ;;
    *.tar.gz) tar -tvzf "$1" --numeric-owner --full-time ;;
    *.zip) { unzip -Zv "$1" 2>/dev/null || cmake -E tar tvf "$1"; } | grep -v "^Archive: " ;;
    esac
}

# unpack PACKAGE FOLDER: its files into FOLDER (a .deb's control files
# under DEBIAN/).
unpack() {
    mkdir -p "$2"
    case $1 in
    *.deb) dpkg-deb -x "$1" "$2" && dpkg-deb -e "$1" "$2/DEBIAN" ;;
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *.zip) (cd "$2" && cmake -E tar xf "$(realpath "$1")") ;;
    esac
}

# Says where two packages differ, each line indented.
explain() {
    local first=$1 second=$2 member
    case $first in
    *.deb | *.tar.gz | *.zip) ;;
    *) return ;;
    esac
    rm -rf "$scratch/1" "$scratch/2"
    if ! diff <(listing "$first") <(listing "$second") >"$scratch/listing.diff"; then
        echo "    the member listings differ (- first, + second):"
        grep -E '^[<>]' "$scratch/listing.diff" | head -n 20 | sed 's/^</    -/; s/^>/    +/'
    fi
    unpack "$first" "$scratch/1" >/dev/null 2>&1
    unpack "$second" "$scratch/2" >/dev/null 2>&1
    while IFS= read -r member; do
        if [ ! -e "$scratch/2/$member" ]; then
            echo "    only in the first: $member"
        elif ! cmp -s "$scratch/1/$member" "$scratch/2/$member"; then
            echo "    differs: $member"
        fi
    done < <(cd "$scratch/1" && find . -type f -printf '%P\n' | sort)
    while IFS= read -r member; do
        [ -e "$scratch/1/$member" ] || echo "    only in the second: $member"
    done < <(cd "$scratch/2" && find . -type f -printf '%P\n' | sort)
}

failures=0
while (($#)); do
    first=$1 second=$2
    shift 2
    name=$(basename "$first")
    if [ ! -f "$first" ] || [ ! -f "$second" ]; then
        echo "FAIL $name: missing: $([ -f "$first" ] || echo "$first ")$([ -f "$second" ] || echo "$second")"
        failures=$((failures + 1))
    elif cmp -s "$first" "$second"; then
        echo "ok $name: the same $(stat -c %s "$first") bytes in both builds"
    else
        echo "FAIL $name differs between two builds of one commit: $(cmp "$first" "$second" 2>&1 | sed 's/^.* differ: //')"
        echo "    first:  $first"
        echo "    second: $second"
        explain "$first" "$second"
        if command -v diffoscope >/dev/null; then
            echo "    diffoscope $first $second shows how"
        fi
        failures=$((failures + 1))
    fi
done
((failures == 0))
