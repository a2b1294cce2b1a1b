#!/usr/bin/env bash
# Builds the Debian package of a build with CPack into a scratch folder and
# checks it without installing it: its name, control fields, depends list
# (only the C and C++ runtimes, as dpkg-shlibdeps reads them off the
# binary), contents (the stripped program in /usr/bin, the manual page, the
# copyright file and the changelog, nothing else), and lintian's verdict:
# no error and no warning.
#
# Usage: check_package.sh CPACK BUILD_DIR MAN_SOURCE MAN_NAME VERSION LICENSE CHANGELOG
# Exits 77 (skipped) when the Debian tools are missing; without lintian the
# other checks run, and it exits 77 if they pass. Needs no network and no
# standard input; works as root.
set -euo pipefail

if [ $# -ne 7 ]; then
    echo "usage: $0 CPACK BUILD_DIR MAN_SOURCE MAN_NAME VERSION LICENSE CHANGELOG" >&2
    exit 2
fi
cpack=$1 build=$2 man_source=$3 man_name=$4 version=$5 license=$6 changelog=$7

for tool in dpkg dpkg-deb dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (it comes with dpkg-dev); the package check needs it"
        exit 77
    fi
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Whatever the program keeps of its runs stays here, never in the user's
# own state folder.
mkdir "$scratch/home"
export XDG_STATE_HOME=$scratch/state HOME=$scratch/home

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" \
        </dev/null >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack did not build the package"
    exit 1
fi

arch=$(dpkg --print-architecture)
deb=$scratch/out/korvid_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no package named $(basename "$deb"); cpack made:"
    ls "$scratch/out" | sed 's/^/    /'
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = korvid ] || fail "Package is '$(field Package)', expected korvid"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', expected $arch"
[ "$(field Maintainer)" = "The Korvid developers <korvid@korvid.invalid>" ] \
    || fail "Maintainer is '$(field Maintainer)'"
case $(field Section) in
    games | utils) ;;
    *) fail "Section is '$(field Section)', expected games or utils" ;;
esac
description=$(field Description)
summary=$(head -n 1 <<<"$description")
[ -n "$summary" ] || fail "the Description has no summary line"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "the Description has no long description"

# Depends: the C and C++ runtimes, each with the version the binary needs.
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//' | sed '/^$/d' | sort -u)
for needed in libc6 libstdc++6; do
    grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed: '$depends'"
done
for name in $names; do
    case $name in
        libc6 | libstdc++6 | libgcc-s1) ;;
        *) fail "Depends names $name, which the program does not need: '$depends'" ;;
    esac
done
grep -Eq 'libstdc\+\+6 \(>= [^)]+\)' <<<"$depends" \
    || fail "Depends gives no lowest version for libstdc++6: '$depends'"
for field_name in Pre-Depends Recommends Suggests Conflicts Breaks Replaces Provides; do
    [ -z "$(field "$field_name")" ] || fail "unexpected $field_name: '$(field "$field_name")'"
done

# Contents: the four files, owned by root, with their modes, under /usr.
dpkg-deb -c "$deb" >"$scratch/contents"
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' "$scratch/contents" | sort)
expected=$(printf '%s\n' "-rwxr-xr-x root/root ./usr/bin/korvid" \
                         "-rw-r--r-- root/root ./usr/share/man/man1/$man_name" \
                         "-rw-r--r-- root/root ./usr/share/doc/korvid/copyright" \
                         "-rw-r--r-- root/root ./usr/share/doc/korvid/changelog.gz" | sort)
if [ "$files" != "$expected" ]; then
    fail "the package holds other files than expected"
    diff <(echo "$expected") <(echo "$files") | sed 's/^/    /' || true
fi
stray_dirs=$(awk '$1 ~ /^d/ { print $6 }' "$scratch/contents" \
    | grep -vxE '\./|\./usr/|\./usr/bin/|\./usr/share/|\./usr/share/man/|\./usr/share/man/man1/|\./usr/share/doc/|\./usr/share/doc/korvid/' \
    || true)
[ -z "$stray_dirs" ] || fail "the package holds unexpected folders: $stray_dirs"

dpkg-deb -x "$deb" "$scratch/root"
program=$scratch/root/usr/bin/korvid
if [ -f "$program" ]; then
    if command -v readelf >/dev/null 2>&1; then
        if readelf -S "$program" | grep -qE '\.debug_info|\.symtab'; then
            fail "/usr/bin/korvid in the package is not stripped"
        fi
    else
        echo "NOTE: readelf is not installed; the strip check was skipped"
    fi
    mkdir "$scratch/empty"
    status=0
    (cd "$scratch/empty" && "$program" </dev/null >"$scratch/run.out" 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "the packaged program exited with $status where no archive is"
    grep -qF 'Cannot find USECODE\EUSECODE.FLX' "$scratch/run.out" \
        || fail "the packaged program did not report the missing archive"
fi
page=$scratch/root/usr/share/man/man1/$man_name
if [ -f "$page" ]; then
    case $man_name in
        *.gz) gzip -dc "$page" >"$scratch/korvid.1" || fail "the packaged page is not valid gzip" ;;
        *) cp "$page" "$scratch/korvid.1" ;;
    esac
    cmp -s "$scratch/korvid.1" "$man_source" || fail "the packaged page differs from $man_source"
fi

# The copyright file: machine-readable, the MIT (Expat) licence, with the
# very permission notice of LICENSE, line for line.
copyright=$scratch/root/usr/share/doc/korvid/copyright
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "the copyright file is not in the machine-readable format"
    grep -qxF 'Copyright: 2026 The Korvid developers' "$copyright" || fail "the copyright file names no holder"
    grep -qxF 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
    sed -n '/^Permission is hereby granted/,$p' "$license" >"$scratch/notice.license"
    sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed 's/^ //; s/^\.$//' >"$scratch/notice.copyright"
    cmp -s "$scratch/notice.license" "$scratch/notice.copyright" \
        || fail "the copyright file's licence text differs from $license"
fi

# The changelog: the source's, compressed, its newest entry for this version.
packaged_changelog=$scratch/root/usr/share/doc/korvid/changelog.gz
if [ -f "$packaged_changelog" ]; then
    if gzip -dc "$packaged_changelog" >"$scratch/changelog"; then
        cmp -s "$scratch/changelog" "$changelog" || fail "the packaged changelog differs from $changelog"
        if command -v dpkg-parsechangelog >/dev/null 2>&1; then
            newest=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
            [ "$newest" = "$version" ] \
                || fail "the changelog's newest entry is for $newest, not $version: add an entry to $changelog"
        fi
    else
        fail "the packaged changelog is not valid gzip"
    fi
fi

# lintian, with every tag shown: errors and warnings fail the check; info
# and pedantic tags are printed as notes.
lintian_ran=0
if command -v lintian >/dev/null 2>&1; then
    lintian_ran=1
    lintian --display-info --pedantic --display-experimental "$deb" </dev/null >"$scratch/lintian.out" 2>"$scratch/lintian.err" || true
    if grep -qE '^[EW]: ' "$scratch/lintian.out"; then
        fail "lintian reports errors or warnings:"
        grep -E '^[EW]: ' "$scratch/lintian.out" | sed 's/^/    /'
    fi
    grep -vE '^[EW]: ' "$scratch/lintian.out" | sed 's/^/NOTE: lintian: /' || true
    # lintian's own failure (not a tag) is no verdict.
    if grep -vE 'running with root privileges is not recommended' "$scratch/lintian.err" | grep -q .; then
        fail "lintian did not run cleanly:"
        sed 's/^/    /' "$scratch/lintian.err"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
if [ "$lintian_ran" -eq 0 ]; then
    echo "SKIP: lintian is not installed (apt-get install lintian); the other package checks passed"
    exit 77
fi
echo "package OK: $(basename "$deb"), Depends: $depends; lintian: no errors or warnings"
