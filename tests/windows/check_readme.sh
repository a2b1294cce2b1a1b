#!/usr/bin/env bash
# README.txt as the Windows ZIP holds it, against KORVID.EXE under wine:
#
#   check_readme.sh README.txt KORVID.EXE KORVID_MAKE_DEMO
#
# KORVID_MAKE_DEMO is the native build's demo maker (there is no Windows
# one), which makes the game folder the commands run in, KORVID.EXE copied
# into it as README.txt tells the player. Checks:
#   - every line fits 79 columns;
#   - each command the program prints is in README.txt as a command line
#     (indented by exactly 6 spaces), as printed: the copy that keeps the archive
#     (/?), the command that undoes a save (a save's last lines), the one
#     that clears the read-only attribute (a save it refuses);
#   - each command line of README.txt does what it is there for, run by cmd
#     in the game's folder: the program's own are taken (no usage error),
#     the undo undoes the save before it, the piped keys save; the copy
#     back restores what the copy kept; attrib makes the archive writable;
#     each PowerShell Copy-Item copies what a cmd copy line copies; and a
#     command of the program named in the text is taken too.
# Uses the WINEPREFIX it is given. Prints one line per check ("ok" or
# "FAIL" and why), then "N passed, N failed"; exits 0 only when nothing
# failed.
set -uo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 README.txt KORVID.EXE KORVID_MAKE_DEMO" >&2
    exit 2
fi
readme=$1 exe=$2 makeDemo=$3
# shellcheck source=tests/windows/checks.sh
. "$(dirname "$0")/checks.sh"
for file in "$readme" "$exe"; do
    [ -f "$file" ] || { echo "$0: no $file" >&2; exit 2; }
done
if [ ! -x "$makeDemo" ]; then
    fail "no demo maker at $makeDemo: build the native tree first (cmake --preset default && cmake --build build)"
    exit 1
fi
if [ -z "${WINEPREFIX:-}" ]; then
    fail "WINEPREFIX is not set: wine would make its prefix in the home folder"
    exit 1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
text=$scratch/README.txt
tr -d '\r' <"$readme" >"$text"

game=$scratch/game
"$makeDemo" "$game" >/dev/null || { fail "the demo maker made no game folder"; exit 1; }
cp "$exe" "$game/KORVID.EXE"
archive=$game/USECODE/EUSECODE.FLX

# The program's own output, run in the game folder: runProgram OUT ARGS...
# with the keys (if any) on standard input.
runProgram() {
    local out=$1
    shift
    (cd "$game" && timeout 60 wine KORVID.EXE "$@" >"$out" 2>&1)
}
statusOf() { sed -n 's/^exit \([0-9]*\)$/\1/p' "$1" | tail -n 1; }
# runCmd OUT LINE: the line as cmd reads it from a batch file in the game
# folder (wine's own command line would escape its quotes), then its
# status as a last line "exit N". Under load wine's cmd was once seen not
# to find KORVID.EXE in the current folder (status 9009, "Can't
# recognize"), which the same line found before and after: a second try
# tells that from a name that is not there.
runCmd() {
    printf '@%s\r\n@echo exit %%errorlevel%%\r\n' "$2" >"$game/line.bat"
    local try
    for try in 1 2; do
        (cd "$game" && timeout 60 wine cmd /c line.bat </dev/null >"$1" 2>&1)
        tr -d '\r' <"$1" >"$1.text" && mv "$1.text" "$1"
        [ "$(statusOf "$1")" = 9009 ] || return 0
    done
}
modeOf() { stat -c %A "$1"; }

# --- the lines' width ----------------------------------------------------------

wide=$(perl -CSD -ne 'chomp; print "$.: ", length($_), " columns\n" if length($_) > 79' "$text")
if [ -z "$wide" ]; then
    pass "every line of README.txt fits 79 columns"
else
    fail "README.txt has lines over 79 columns" "$wide"
fi

# --- what the program prints is what README.txt says -----------------------

mapfile -t commandLines < <(sed -n 's/^      \([^ ].*\)$/\1/p' "$text")
hasCommandLine() {
    local line
    for line in "${commandLines[@]}"; do
        [ "$line" = "$1" ] && return 0
    done
    return 1
}
# printed WHAT COMMAND OUTPUT: the command the program printed is a command
# line of README.txt.
printed() {
    if [ -z "$2" ]; then
        fail "$1: the program printed no such command" "$(head -n 12 "$3")"
    elif hasCommandLine "$2"; then
        pass "$1: README.txt gives \"$2\" as the program prints it"
    else
        fail "$1: the program prints \"$2\", which is no command line of README.txt"
    fi
}

runProgram "$scratch/help.out" '/?' </dev/null
printed "the copy that keeps the archive (/?)" \
    "$(grep -oE 'copy [^ ]*EUSECODE\.FLX [^ ]+' "$scratch/help.out" | tr -d '\r' | head -n 1)" "$scratch/help.out"

cp "$archive" "$scratch/before.flx"
printf 's' | runProgram "$scratch/save.out"
printed "the undo of a save (its last lines)" \
    "$(grep -oE '(\.\\)?(korvid|KORVID\.EXE) --undo( "[^"]*")?' "$scratch/save.out" | head -n 1)" "$scratch/save.out"

chmod a-w "$archive"
printf 's' | runProgram "$scratch/refused.out"
printed "the read-only attribute's mend (a refused save)" \
    "$(grep -oE 'attrib -r [^ )]+' "$scratch/refused.out" | tr -d '\r' | head -n 1)" "$scratch/refused.out"

# --- each command line of README.txt does what it is there for ------------

isProgram() { [[ $1 =~ ^(\.\\)?(korvid|KORVID\.EXE)( |$) ]]; }
# The program's command as the game folder runs it; an argument that is no
# option (a folder) stands for the game folder.
programRun() {
    local word out=() first=1
    for word in $1; do
        if ((first)); then
            out+=("$word")
            first=0
        elif [[ $word == -* || $word == /* ]]; then
            out+=("$word")
        else
            out+=("\"$(winepath -w "$game" 2>/dev/null)\"")
        fi
    done
    echo "${out[*]}"
}
# taken LINE: KORVID.EXE takes the command, run in the game folder: no
# usage error, no refused argument. Says so only when it does not.
taken() {
    local out=$scratch/run.out status
    runCmd "$out" "$(programRun "$1")"
    status=$(statusOf "$out")
    if [ "$status" = 2 ] || grep -qE 'unknown argument|second folder' "$out"; then
        fail "\"$1\": KORVID.EXE does not take it (exit ${status:-none})" "$(head -n 5 "$out")"
        return 1
    fi
}

copies=()
for line in "${commandLines[@]}"; do
    case $line in
    copy\ *) copies+=("$line") ;;
    Copy-Item\ *)
        read -r _ from to <<<"$line"
        if printf '%s\n' "${commandLines[@]}" | grep -qxE "copy (/y )?$(printf '%s' "$from" | sed 's/[.\\]/\\&/g') $(printf '%s' "$to" | sed 's/[.\\]/\\&/g')"; then
            pass "\"$line\": the same copy as a cmd line's"
        else
            fail "\"$line\": no cmd copy line copies $from to $to"
        fi
        ;;
    attrib\ -r\ *)
        chmod a-w "$archive"
        runCmd "$scratch/attrib.out" "$line"
        if [ "$(statusOf "$scratch/attrib.out")" = 0 ] && [[ $(modeOf "$archive") == -rw* ]]; then
            pass "\"$line\": the archive is writable after it"
        else
            fail "\"$line\": the archive stays read-only ($(modeOf "$archive"))" "$(cat "$scratch/attrib.out")"
        fi
        ;;
    echo\ *\|\ *)
        program=${line#*| }
        if ! isProgram "$program"; then
            fail "\"$line\": pipes into no command of KORVID.EXE"
            continue
        fi
        # On the demo's own menu, which any keys but S alone change.
        chmod u+w "$archive"
        cp "$scratch/before.flx" "$archive"
        runCmd "$scratch/piped.out" "$line"
        if [ "$(statusOf "$scratch/piped.out")" = 0 ] && grep -qF 'Changes saved' "$scratch/piped.out" &&
            ! cmp -s "$archive" "$scratch/before.flx"; then
            pass "\"$line\": the keys save"
        else
            fail "\"$line\": the keys do not save" "$(tail -n 5 "$scratch/piped.out")"
        fi
        ;;
    *)
        if ! isProgram "$line"; then
            fail "README.txt line \"$line\": no command this check knows (a command line is indented by exactly 6)"
        elif [[ " $line " == *" --undo "* ]]; then
            # Two saves of other options, then the undo: the first one's menu.
            chmod u+w "$archive"
            printf 'cs' | runProgram "$scratch/undone.out"
            cp "$archive" "$scratch/saved.flx"
            printf 'ns' | runProgram "$scratch/undone.out"
            if cmp -s "$archive" "$scratch/saved.flx"; then
                fail "\"$line\": the second save changed nothing" "$(tail -n 3 "$scratch/undone.out")"
            elif taken "$line"; then
                if cmp -s "$archive" "$scratch/saved.flx"; then
                    pass "\"$line\": undoes the last save"
                else
                    fail "\"$line\": the archive is not as before the last save" "$(tail -n 3 "$scratch/run.out")"
                fi
            fi
        elif taken "$line"; then
            pass "\"$line\": KORVID.EXE takes it"
        fi
        ;;
    esac
done

# The copy that keeps the archive, a save, and the copy back: the archive
# as it was kept.
backup="" restore=""
for line in "${copies[@]}"; do
    read -r -a words <<<"$line"
    [ "${words[1]}" = /y ] && words=("${words[0]}" "${words[@]:2}")
    [ "${words[1]}" = 'USECODE\EUSECODE.FLX' ] && backup=$line
    [ "${words[2]:-}" = 'USECODE\EUSECODE.FLX' ] && restore=$line
done
if [ -z "$backup" ] || [ -z "$restore" ]; then
    fail "README.txt gives no copy of the archive and back (${#copies[@]} copy lines)"
else
    chmod u+w "$archive"
    cp "$archive" "$scratch/kept.flx"
    runCmd "$scratch/backup.out" "$backup"
    printf 'cs' | runProgram "$scratch/changed.out"
    runCmd "$scratch/restore.out" "$restore"
    if [ "$(statusOf "$scratch/backup.out")" != 0 ] || [ "$(statusOf "$scratch/restore.out")" != 0 ]; then
        fail "\"$backup\" then \"$restore\": a copy failed" "$(cat "$scratch/backup.out" "$scratch/restore.out")"
    elif cmp -s "$archive" "$scratch/kept.flx"; then
        pass "\"$backup\", a save, then \"$restore\": the archive as it was kept"
    else
        fail "\"$backup\", a save, then \"$restore\": the archive is not as it was kept"
    fi
fi

# A command of the program named in the text is one it takes, too.
mapfile -t named < <(grep -v '^      [^ ]' "$text" | grep -oE '(\.\\)?(korvid|KORVID\.EXE)( (--?[A-Za-z-]+|/[^ ,;.)"]+))+' | sort -u)
for line in "${named[@]}"; do
    taken "$line" && pass "\"$line\", named in the text: KORVID.EXE takes it"
done

echo "$passed passed, $failed failed"
((failed == 0))
