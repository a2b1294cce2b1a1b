#!/usr/bin/env bash
# Installs a build into a scratch prefix with `cmake --install` and checks
# the tree: the program, its manual page, the copyright file and the
# changelog, nothing else; the program is the one built and runs; the page
# is the one in doc/ and renders without warnings (when groff or man is
# there to render it).
#
# Usage: check_install.sh CMAKE BUILD_DIR BUILT_PROGRAM MAN_SOURCE MAN_NAME VERSION CHANGELOG_NAME
#   MAN_NAME is korvid.1.gz or korvid.1, CHANGELOG_NAME changelog.gz or
#   changelog, as the build installs them.
# Needs no network and no standard input; works as root.
set -euo pipefail

if [ $# -ne 7 ]; then
    echo "usage: $0 CMAKE BUILD_DIR BUILT_PROGRAM MAN_SOURCE MAN_NAME VERSION CHANGELOG_NAME" >&2
    exit 2
fi
cmake=$1 build=$2 built=$3 man_source=$4 man_name=$5 version=$6 changelog_name=$7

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
prefix=$scratch/prefix

if ! "$cmake" --install "$build" --prefix "$prefix" </dev/null >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install did not succeed"
    exit 1
fi

# Exactly these files and the folders that hold them.
expected_files=$(printf '%s\n' bin/korvid "share/man/man1/$man_name" share/doc/korvid/copyright \
                                "share/doc/korvid/$changelog_name" | sort)
expected_dirs=$(printf '%s\n' . bin share share/man share/man/man1 share/doc share/doc/korvid | sort)
actual_files=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
actual_dirs=$(cd "$prefix" && find . -type d | sed 's|^\./||' | sort)
if [ "$actual_files" != "$expected_files" ]; then
    fail "installed files differ from the expected ones"
    diff <(echo "$expected_files") <(echo "$actual_files") | sed 's/^/    /' || true
fi
if [ "$actual_dirs" != "$expected_dirs" ]; then
    fail "installed folders differ from the expected ones"
    diff <(echo "$expected_dirs") <(echo "$actual_dirs") | sed 's/^/    /' || true
fi

# The program: a regular executable file, rwxr-xr-x, the very binary built.
program=$prefix/bin/korvid
if [ ! -f "$program" ] || [ -L "$program" ]; then
    fail "bin/korvid is not a regular file"
else
    mode=$(stat -c %a "$program")
    [ "$mode" = 755 ] || fail "bin/korvid has mode $mode, expected 755"
    cmp -s "$program" "$built" || fail "bin/korvid is not the program built at $built"

    # Run where no archive is: the two lines, exit status 0.
    empty=$scratch/empty
    mkdir "$empty"
    status=0
    (cd "$empty" && "$program" </dev/null >"$scratch/run.out" 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "bin/korvid in a folder without the archive exited with $status, expected 0"
    for line in 'Cannot find USECODE\EUSECODE.FLX' \
                'Make sure KORVID.EXE is in the same directory as U8.EXE'; do
        grep -qF -- "$line" "$scratch/run.out" || fail "bin/korvid did not print: $line"
    done
fi

# The manual page: the source page, compressed or not as the build says.
page=$prefix/share/man/man1/$man_name
plain=$scratch/korvid.1
if [ ! -f "$page" ]; then
    fail "share/man/man1/$man_name is missing"
else
    mode=$(stat -c %a "$page")
    [ "$mode" = 644 ] || fail "share/man/man1/$man_name has mode $mode, expected 644"
    case $man_name in
        *.gz)
            if ! gzip -dc "$page" >"$plain" 2>"$scratch/gzip.err"; then
                fail "share/man/man1/$man_name is not a valid gzip file: $(cat "$scratch/gzip.err")"
            fi
            ;;
        *) cp "$page" "$plain" ;;
    esac
    cmp -s "$plain" "$man_source" || fail "the installed page differs from $man_source"
    grep -qE "^\.TH KORVID 1 [^ ]+ \"korvid $version\"" "$plain" \
        || fail "the page's .TH line does not name version $version"
fi

# The papers beside it: plain files, rw-r--r--.
for paper in share/doc/korvid/copyright "share/doc/korvid/$changelog_name"; do
    if [ -f "$prefix/$paper" ]; then
        mode=$(stat -c %a "$prefix/$paper")
        [ "$mode" = 644 ] || fail "$paper has mode $mode, expected 644"
    fi
done

# Rendering, with whichever of groff and man is present.
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "THE SCREEN" KEYS "THE BYTE BUDGET" "WHAT IS WRITTEN"
          "BEFORE YOU SAVE" UNDO "THE EXPECTED RELEASE" "THE TERMINAL" FILES MESSAGES "FATAL ERRORS"
          "EXIT STATUS")
rendered=0
if [ -s "$plain" ] && command -v groff >/dev/null 2>&1; then
    rendered=1
    if ! LC_ALL=C groff -man -ww -z -Tutf8 "$plain" </dev/null >/dev/null 2>"$scratch/groff.err"; then
        fail "groff could not render the page"
    fi
    if [ -s "$scratch/groff.err" ]; then
        fail "groff warned about the page:"
        sed 's/^/    /' "$scratch/groff.err"
    fi
    LC_ALL=C groff -man -Tascii -P-cbou "$plain" </dev/null >"$scratch/groff.txt" 2>/dev/null || true
    for section in "${sections[@]}"; do
        grep -qx -- "$section" "$scratch/groff.txt" || fail "the rendered page has no section $section"
    done
fi
if [ -f "$page" ] && command -v man >/dev/null 2>&1; then
    rendered=1
    # man reads the installed file, compressed or not, as `man` would.
    if ! LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" \
            </dev/null >"$scratch/man.txt" 2>"$scratch/man.err"; then
        fail "man could not render the installed page"
    fi
    if [ -s "$scratch/man.err" ]; then
        fail "man warned about the installed page:"
        sed 's/^/    /' "$scratch/man.err"
    fi
    grep -q 'korvid - choose the options' "$scratch/man.txt" \
        || fail "man's rendering lacks the NAME line"
fi
if [ "$rendered" -eq 0 ]; then
    echo "NOTE: neither groff nor man is installed; the rendering check was skipped" \
         "(install groff-base or man-db to run it)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "install tree OK: bin/korvid and share/man/man1/$man_name under $prefix"
