#!/usr/bin/env bash
# The real KORVID.EXE under wine, its console drawn by wine on a tmux pane,
# checked against the native program run the same way on a copy of the
# same synthetic archive:
#
#   tests/windows/e2e.sh BUILD_WINDOWS/KORVID.EXE NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR holds korvid and korvid-make-demo. Uses the WINEPREFIX
# and wineserver it is given; without a WINEPREFIX it makes one in a
# temporary folder, keeps one wineserver up for all runs and ends it at the
# end. Prints one line per check ("ok" or "FAIL" and why), then
# "N passed, N failed"; exits 0 only when nothing failed.
#
# What wine's console does not do (window-size events, VT output, Ctrl-Z)
# is not checked here; see CONTRIBUTING.md.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 KORVID.EXE NATIVE_BUILD_DIR" >&2
    exit 2
fi
exe=$(realpath "$1")
native=$(realpath "$2")
for file in "$exe" "$native/korvid" "$native/korvid-make-demo"; do
    if [ ! -x "$file" ] && [ ! -f "$file" ]; then
        echo "$0: no $file" >&2
        exit 2
    fi
done
for tool in wine wineserver tmux perl; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is not installed" >&2
        exit 2
    fi
done

scratch=$(mktemp -d)
# The native runs' save journal goes here, never to the user's home.
export XDG_STATE_HOME=$scratch/state
socket=korvid-e2e-$$
ownServer=no
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    [ "$ownServer" = no ] || wineserver -k 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ -z "${WINEPREFIX:-}" ]; then
    # Never the home folder: a prefix of its own, gone at the end.
    export WINEPREFIX=$scratch/wine
    ownServer=yes
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    # The first start makes the prefix; detached, with every output on
    # /dev/null, so no helper of wine's holds this script's pipes.
    wine cmd /c exit </dev/null >/dev/null 2>&1
fi

# shellcheck source=tests/windows/checks.sh
. "$(dirname "$0")/checks.sh"

# Seconds a screen may take to show: wine and a loaded machine are slow.
deadline=30
cols=80
rows=25

# A game folder with a fresh copy of the synthetic archive: makeGame DIR [unexpected]
makeGame() {
    mkdir -p "$1"
    "$native/korvid-make-demo" "$1" >/dev/null || return 1
    if [ "${2:-}" = unexpected ]; then
        # One entry more than the release the patch was made for: validation
        # still passes, and the warning and its question come first.
        printf '\x9a\x05' | dd of="$1/USECODE/EUSECODE.FLX" bs=1 seek=84 conv=notrunc status=none
    fi
}

archiveOf() {
    echo "$1/USECODE/EUSECODE.FLX"
}

# start NAME DIR COMMAND...: runs the command in DIR on a fresh 80 x 25
# pane; when it ends the pane shows "[exit N]" below what it left.
start() {
    local name=$1 dir=$2
    shift 2
    local command
    command=$(printf '%q ' "$@")
    tmux -L "$socket" new-session -d -x "$cols" -y "$rows" -s "$name" -c "$dir" \
        "env TERM=xterm-256color $command; echo \"[exit \$?]\"; sleep 600"
}

startWindows() {
    start "$1" "$2" wine "$exe"
}

startNative() {
    start "$1" "$2" "$native/korvid"
}

screen() {
    tmux -L "$socket" capture-pane -p -t "$1"
}

coloured() {
    tmux -L "$socket" capture-pane -p -e -t "$1"
}

# waitFor NAME TEXT: true once the pane shows TEXT, false after the deadline.
waitFor() {
    local end=$((SECONDS + deadline))
    while ((SECONDS < end)); do
        screen "$1" | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    return 1
}

# waitForExit NAME: the exit status the pane shows, or nothing after the deadline.
waitForExit() {
    waitFor "$1" "[exit " || return 1
    screen "$1" | sed -n 's/^\[exit \([0-9]*\)\]$/\1/p' | tail -n 1
}

# answerAnyKey NAME: presses a key at "Press any key to return to system"
# until the run ends: the question drops keys typed before it showed.
answerAnyKey() {
    local end=$((SECONDS + deadline))
    waitFor "$1" "Press any key to return to system" || return 1
    while ((SECONDS < end)); do
        sleep 0.5
        screen "$1" | grep -q '^\[exit ' && return 0
        keys "$1" x
    done
    return 1
}

keys() {
    local name=$1
    shift
    tmux -L "$socket" send-keys -t "$name" "$@"
}

# Each cell of a coloured capture as "row col glyph fg bg", colours as
# palette numbers with the terminal's defaults as light grey on black:
# the two programs may reach the same cell by different sequences.
cells() {
    perl -CS -e '
        # tmux sends a colour only where it changes, across line ends too.
        my ($row, $fg, $bg) = (0, 7, 0);
        while (my $line = <STDIN>) {
            chomp $line;
            $row++;
            my $col = 0;
            while ($line =~ /\G(?:\e\[([0-9;]*)m|(.))/gcs) {
                if (defined $1) {
                    my @p = split /;/, ($1 eq "" ? "0" : $1);
                    while (@p) {
                        my $p = shift @p;
                        if ($p == 0) { ($fg, $bg) = (7, 0) }
                        elsif ($p >= 30 && $p <= 37) { $fg = $p - 30 }
                        elsif ($p == 39) { $fg = 7 }
                        elsif ($p >= 40 && $p <= 47) { $bg = $p - 40 }
                        elsif ($p == 49) { $bg = 0 }
                        elsif ($p >= 90 && $p <= 97) { $fg = $p - 90 + 8 }
                        elsif ($p >= 100 && $p <= 107) { $bg = $p - 100 + 8 }
                        elsif ($p == 38 || $p == 48) {
                            my $kind = shift @p;
                            my $n = $kind == 5 ? shift @p : -1;
                            if ($kind == 2) { shift @p for 1 .. 3 }
                            if ($p == 38) { $fg = $n } else { $bg = $n }
                        }
                    }
                } else {
                    $col++;
                    next if $2 eq " " && $bg == 0;
                    print "$row $col $2 $fg $bg\n";
                }
            }
        }'
}

# The rows of the menu screen, without the "[exit N]" line and what follows.
menuRows() {
    sed '/^\[exit /,$d' | head -n 25
}

# sameScreen A B: true once panes A and B show the same cells, colours
# included (B may still be drawing: it gets the deadline).
sameScreen() {
    local end=$((SECONDS + deadline))
    while ((SECONDS < end)); do
        [ "$(coloured "$1" | menuRows | cells)" = "$(coloured "$2" | menuRows | cells)" ] && return 0
        sleep 0.2
    done
    return 1
}

screenDiff() {
    diff <(coloured "$1" | menuRows | cells) <(coloured "$2" | menuRows | cells) | head -n 20
}

# Waits until the pane's text stays the same for half a second.
settle() {
    local before now end=$((SECONDS + deadline))
    before=$(screen "$1")
    while ((SECONDS < end)); do
        sleep 0.5
        now=$(screen "$1")
        [ "$now" = "$before" ] && return 0
        before=$now
    done
    return 1
}

# The offsets (from 0) at which two files differ, one a line.
differingOffsets() {
    cmp -l "$1" "$2" | awk '{ print $1 - 1 }'
}

# The script's offset in a demo archive: entry 1027's table record.
scriptOffset() {
    od -An -tu4 -j $((128 + 8 * 1027)) -N4 "$1" | tr -d ' '
}

# A native process that holds a POSIX record lock on the whole file, as
# wine's LockFileEx does, until it is killed. Prints its pid once locked.
holdNativeLock() {
    perl -e '
        use Fcntl qw(F_SETLK F_WRLCK SEEK_SET);
        open(my $fh, "+<", $ARGV[0]) or die "open: $!";
        # struct flock on 64-bit Linux: type, whence, start, len, pid.
        my $lock = pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 0, 0);
        fcntl($fh, F_SETLK, $lock) or die "lock: $!";
        $| = 1;
        print "locked\n";
        sleep 600;' "$1" >"$scratch/lock.out" 2>&1 &
    local pid=$! end=$((SECONDS + deadline))
    while ((SECONDS < end)); do
        grep -q locked "$scratch/lock.out" && { echo "$pid"; return 0; }
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    return 1
}

# --- the checks ----------------------------------------------------------------

checkMissingArchive() {
    local dir=$scratch/missing status shown
    mkdir -p "$dir"
    # Started alone, the console is KORVID.EXE's own, as after a
    # double-click: it asks for a key before its window would close.
    startWindows missing "$dir"
    if ! answerAnyKey missing; then
        fail "missing archive: the question before the window closes" "$(screen missing)"
        return
    fi
    status=$(waitForExit missing)
    shown=$(screen missing)
    if ! grep -qF 'Cannot find USECODE\EUSECODE.FLX' <<<"$shown" ||
        ! grep -qF 'Make sure KORVID.EXE is in the same directory as U8.EXE' <<<"$shown" ||
        ! grep -qF 'korvid: no USECODE\EUSECODE.FLX in ' <<<"$shown"; then
        fail "missing archive: the two lines and the closing note" "$shown"
    elif [ "$status" != 0 ]; then
        fail "missing archive: exit status ${status:-none, still running}, not 0" "$shown"
    else
        pass "missing archive: the two lines, the closing note, a key, exit status 0"
    fi

    # From a console that outlives it (cmd's), no question.
    start missing-cmd "$dir" wine cmd /c "$(winepath -w "$exe" 2>/dev/null)"
    status=$(waitForExit missing-cmd)
    shown=$(screen missing-cmd)
    if grep -qF 'Press any key' <<<"$shown" || ! grep -qF 'Make sure KORVID.EXE' <<<"$shown" ||
        [ "$status" != 0 ]; then
        fail "missing archive from cmd: the lines and no question (exit ${status:-none})" "$shown"
    else
        pass "missing archive from cmd: the lines and no question, exit status 0"
    fi
}

checkPrompt() {
    local dir=$scratch/prompt-yes
    makeGame "$dir" unexpected
    startWindows prompt-yes "$dir"
    if ! waitFor prompt-yes "Proceed anyway (Y/N)?"; then
        fail "unexpected release: the warning and the question" "$(screen prompt-yes)"
        return
    fi
    if ! screen prompt-yes | grep -qF "It seems that your EUSECODE.FLX file does not contain the same data as the one"; then
        fail "unexpected release: the warning's first line" "$(screen prompt-yes)"
    fi
    keys prompt-yes y Enter
    if waitFor prompt-yes "Bytes free: 0"; then
        pass "unexpected release: y and Enter go on to the menu"
    else
        fail "unexpected release: y and Enter go on to the menu" "$(screen prompt-yes)"
    fi
    keys prompt-yes Escape

    dir=$scratch/prompt-break
    makeGame "$dir" unexpected
    startWindows prompt-break "$dir"
    waitFor prompt-break "Proceed anyway (Y/N)?" || true
    keys prompt-break C-c
    if ! waitFor prompt-break "*Break*" || ! answerAnyKey prompt-break; then
        fail "unexpected release: Ctrl-C at the question is the break stop" "$(screen prompt-break)"
        return
    fi
    local status
    status=$(waitForExit prompt-break)
    if [ "$status" = 0 ] && cmp -s "$(archiveOf "$dir")" "$(archiveOf "$scratch/prompt-yes")"; then
        pass "unexpected release: Ctrl-C gives *Break*, a key, exit status 0, nothing written"
    else
        fail "unexpected release: Ctrl-C, then exit status ${status:-none} and the archive untouched" \
            "$(screen prompt-break)"
    fi
}

# The menu, key after key, against the native program given the same keys
# on its own copy of the same archive; then S, and the two saved archives.
checkMenu() {
    local win=$scratch/menu-windows linux=$scratch/menu-linux original=$scratch/original.flx
    makeGame "$win"
    makeGame "$linux"
    cp "$(archiveOf "$win")" "$original"
    startWindows menu-windows "$win"
    startNative menu-linux "$linux"
    waitFor menu-linux "Bytes free: 0" && waitFor menu-windows "Bytes free: 0"
    if sameScreen menu-linux menu-windows; then
        pass "menu at start: the same cells and colours as on Linux"
    else
        fail "menu at start: cells differ from Linux (< Linux, > Windows)" "$(screenDiff menu-linux menu-windows)"
    fi

    local step steps=("Down" "Down" "Enter" "Up" "Up" "Up" "Enter" "c" "Down" "Enter" "n" "Down" "Enter"
                      "d" "Up" "Enter" "n" "Enter" "C-c")
    local bad=""
    for step in "${steps[@]}"; do
        keys menu-linux "$step"
        keys menu-windows "$step"
        settle menu-linux
        if ! sameScreen menu-linux menu-windows; then
            bad="after $step"
            break
        fi
    done
    if [ -z "$bad" ]; then
        pass "menu: Up, Down, Enter, C, N, D and Ctrl-C (${#steps[@]} keys), each screen as on Linux"
    else
        fail "menu: the screen $bad differs from Linux (< Linux, > Windows)" "$(screenDiff menu-linux menu-windows)"
    fi

    keys menu-linux s
    keys menu-windows s
    waitForExit menu-linux >/dev/null
    if ! waitFor menu-windows "Changes saved" || ! answerAnyKey menu-windows; then
        fail "menu: S saves and asks for a key" "$(screen menu-windows)"
        return
    fi
    local status
    status=$(waitForExit menu-windows)
    local offset first last count
    offset=$(scriptOffset "$original")
    first=$(differingOffsets "$original" "$(archiveOf "$win")" | head -n 1)
    last=$(differingOffsets "$original" "$(archiveOf "$win")" | tail -n 1)
    count=$(differingOffsets "$original" "$(archiveOf "$win")" | wc -l)
    if ! cmp -s "$(archiveOf "$win")" "$(archiveOf "$linux")"; then
        fail "S: the archive differs from the one Linux saved" \
            "$(cmp -l "$(archiveOf "$linux")" "$(archiveOf "$win")" | head -n 10)"
    elif ((count == 0 || first < offset + 274 || last > offset + 425)); then
        fail "S: $count bytes changed from $first to $last, not inside the 150 of script +274 to +425"
    elif [ "$status" != 0 ]; then
        fail "S: exit status ${status:-none}, not 0" "$(screen menu-windows)"
    else
        pass "S: the same bytes as Linux saved ($count changed, inside script +274 to +425), exit status 0"
    fi
}

checkEscape() {
    local dir=$scratch/escape
    makeGame "$dir"
    cp "$(archiveOf "$dir")" "$scratch/escape.flx"
    startWindows escape "$dir"
    waitFor escape "Bytes free: 0" || true
    keys escape n Escape
    if ! waitFor escape "Changes not saved" || ! answerAnyKey escape; then
        fail "Esc leaves the menu" "$(screen escape)"
        return
    fi
    local status
    status=$(waitForExit escape)
    if cmp -s "$(archiveOf "$dir")" "$scratch/escape.flx" && [ "$status" = 0 ]; then
        pass "Esc: leaves without writing a byte, exit status 0"
    else
        fail "Esc: the archive changed or the exit status is ${status:-none}" "$(screen escape)"
    fi
}

# The game folder dropped onto KORVID.EXE: Explorer starts it with the
# folder's Windows path as its one argument, in a console of its own, from
# another directory. It works on that folder, and its window still waits
# for a key at the end. Folders named in Cyrillic and in CJK, which the
# ANSI code page cannot spell, arrive whole: wine maps the Unix names in
# a UTF-8 locale.
checkDroppedFolder() {
    local folder dir status shown pane=0
    for folder in u8 "Игры" "ゲーム"; do
        # tmux names its panes in ASCII.
        pane=$((pane + 1))
        dir=$scratch/dropped/$folder
        makeGame "$dir"
        cp "$(archiveOf "$dir")" "$scratch/dropped.flx"
        start "dropped-$pane" "$scratch" env LC_ALL=C.UTF-8 wine "$exe" \
            "$(LC_ALL=C.UTF-8 winepath -w "$dir" 2>/dev/null)"
        waitFor "dropped-$pane" "Bytes free: 0" || true
        keys "dropped-$pane" n s
        if ! waitFor "dropped-$pane" "Changes saved" || ! answerAnyKey "dropped-$pane"; then
            fail "dropped folder $folder: the save and the question before the window closes" \
                "$(screen "dropped-$pane")"
            continue
        fi
        status=$(waitForExit "dropped-$pane")
        if cmp -s "$(archiveOf "$dir")" "$scratch/dropped.flx" || [ "$status" != 0 ]; then
            fail "dropped folder $folder: the archive is unchanged or the exit status is ${status:-none}" \
                "$(screen "dropped-$pane")"
            continue
        fi
        # The save journal keeps the folder's path too: the undo finds it.
        (cd "$scratch" && LC_ALL=C.UTF-8 timeout 60 wine "$exe" --undo \
            "$(LC_ALL=C.UTF-8 winepath -w "$dir" 2>/dev/null)" </dev/null >"$scratch/undo.out" 2>&1)
        status=$?
        if [ "$status" = 0 ] && cmp -s "$(archiveOf "$dir")" "$scratch/dropped.flx"; then
            pass "dropped folder $folder: saves in that folder, waits for a key, exit status 0; --undo on it undoes"
        else
            fail "dropped folder $folder: --undo on it, exit status $status, the archive as before the save" \
                "$(cat "$scratch/undo.out")"
        fi
    done

    # The same names as the current folder: the menu and its save there,
    # and, without the archive, the missing archive's note naming the
    # folder whole (to a pipe, in UTF-8).
    for folder in "Игры" "ゲーム"; do
        dir=$scratch/current/$folder
        makeGame "$dir"
        cp "$(archiveOf "$dir")" "$scratch/current.flx"
        (cd "$dir" && printf 'ns' | LC_ALL=C.UTF-8 timeout 60 wine "$exe" >"$scratch/current.out" 2>&1)
        status=$?
        mkdir -p "$scratch/empty/$folder"
        (cd "$scratch/empty/$folder" && LC_ALL=C.UTF-8 timeout 60 wine "$exe" </dev/null >"$scratch/empty.out" 2>&1)
        shown="korvid: no USECODE\EUSECODE.FLX in $(LC_ALL=C.UTF-8 winepath -w "$scratch/empty/$folder" 2>/dev/null) "
        if [ "$status" != 0 ] || cmp -s "$(archiveOf "$dir")" "$scratch/current.flx"; then
            fail "current folder $folder: exit status $status, or nothing saved" "$(tail -n 5 "$scratch/current.out")"
        elif ! grep -qF -- "$shown" "$scratch/empty.out"; then
            fail "current folder $folder: the missing archive's note names the folder whole" \
                "expected: $shown" "$(cat "$scratch/empty.out")"
        else
            pass "current folder $folder: saves there; without the archive the note names it whole"
        fi
    done
}

# A folder quoted with a backslash before its closing quote, as Explorer's
# "Copy as path" and a shell's completion give it, typed at cmd: a batch
# file hands cmd the line as it is (wine's own command line would escape
# the quotes), before an option and after one.
checkTrailingBackslash() {
    local dir=$scratch/"My Game" bat=$scratch/backslash.bat exeWin folderWin status
    makeGame "$dir"
    exeWin=$(winepath -w "$exe" 2>/dev/null)
    folderWin=$(winepath -w "$dir" 2>/dev/null)
    printf '@"%s" --list "%s\\"\r\n@echo exit %%errorlevel%%\r\n@"%s" "%s\\" --list\r\n@echo exit %%errorlevel%%\r\n' \
        "$exeWin" "$folderWin" "$exeWin" "$folderWin" >"$bat"
    (cd "$scratch" && timeout 60 wine cmd /c "$(winepath -w "$bat" 2>/dev/null)" </dev/null >"$scratch/backslash.out" 2>&1)
    status=$?
    if [ "$status" = 0 ] && [ "$(grep -c '^141 of 141 bytes used' "$scratch/backslash.out")" = 2 ] &&
        [ "$(grep -c '^exit 0' "$scratch/backslash.out")" = 2 ]; then
        pass "a quoted folder ending in a backslash, at cmd: listed, before an option and after one"
    else
        fail "a quoted folder ending in a backslash, at cmd: not listed (exit $status)" \
            "$(cat "$bat")" "$(head -n 20 "$scratch/backslash.out")"
    fi
}

# The answers of the command line, written before the console opens: in a
# console of its own (wine's on a tmux pane is, as a double-click's is),
# each asks for a key below what it says and ends with its own status once
# one comes; from cmd, whose console stays, none asks.
checkAnswersWait() {
    local dir=$scratch/answers pane=0 entry status wanted text
    makeGame "$dir"
    local dirWin version
    dirWin=$(winepath -w "$dir" 2>/dev/null)
    version=$("$native/korvid" --version)
    # status|text the window shows above the question|arguments, one a field
    local cases=("0|141 of 141 bytes used|--list" "7|korvid: |--undo" "0|Keep a copy before saving|/?"
                 "0|$version|--version" "2|--bogus|--bogus" "2|$dirWin|$(winepath -w "$scratch" 2>/dev/null)|$dirWin")
    for entry in "${cases[@]}"; do
        pane=$((pane + 1))
        IFS='|' read -r -a fields <<<"$entry"
        wanted=${fields[0]} text=${fields[1]}
        start "answer-$pane" "$dir" wine "$exe" "${fields[@]:2}"
        if ! answerAnyKey "answer-$pane"; then
            fail "${fields[*]:2} in its own console: no question before the window closes" "$(screen "answer-$pane")"
            continue
        fi
        status=$(waitForExit "answer-$pane")
        if ! screen "answer-$pane" | sed '/Press any key to return to system/,$d' | grep -qF -- "$text"; then
            fail "${fields[*]:2} in its own console: \"$text\" above the question" "$(screen "answer-$pane")"
        elif [ "$status" != "$wanted" ]; then
            fail "${fields[*]:2} in its own console: exit status ${status:-none}, not $wanted" "$(screen "answer-$pane")"
        else
            pass "${fields[*]:2} in its own console: the answer, a key, exit status $wanted"
        fi
    done

    start answer-cmd "$dir" wine cmd /c "$(winepath -w "$exe" 2>/dev/null) --list"
    status=$(waitForExit answer-cmd)
    if [ "$status" = 0 ] && ! screen answer-cmd | grep -qF 'Press any key' &&
        screen answer-cmd | grep -qF '141 of 141 bytes used'; then
        pass "--list from cmd: the answer and no question, exit status 0"
    else
        fail "--list from cmd: the answer and no question (exit ${status:-none})" "$(screen answer-cmd)"
    fi
}

checkLocked() {
    local dir=$scratch/locked pid status
    makeGame "$dir"
    cp "$(archiveOf "$dir")" "$scratch/locked.flx"
    if ! pid=$(holdNativeLock "$(archiveOf "$dir")"); then
        fail "a native lock: the lock could not be taken" "$(cat "$scratch/lock.out")"
        return
    fi
    # Wine's locks do not block reads through another handle, so validation
    # reads past the lock: the menu opens saying so, and S is refused.
    startWindows locked "$dir"
    if waitFor locked "is in use by another program: close it before pressing S" && keys locked s &&
        waitFor locked "is in use by another program: close it, then press S again" && keys locked Escape &&
        waitFor locked "Changes not saved" && answerAnyKey locked; then
        status=$(waitForExit locked)
        if [ "$status" = 0 ] && cmp -s "$(archiveOf "$dir")" "$scratch/locked.flx"; then
            pass "a native lock is told at the start and refuses S, the menu kept; Esc: exit status 0"
        else
            fail "a native lock: exit status ${status:-none}, or the archive changed" "$(screen locked)"
        fi
    else
        fail "a native lock told on the notice line, S refused" "$(screen locked)"
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

checkPipe() {
    local win=$scratch/pipe-windows linux=$scratch/pipe-linux status
    makeGame "$win"
    makeGame "$linux"
    # Down, Down, Enter, N, Down, Enter, S: a terminal's bytes for the arrows.
    local keyBytes='\033[B\033[B\rn\033[B\rs'
    (cd "$linux" && printf "$keyBytes" | "$native/korvid" >"$scratch/pipe-linux.out" 2>&1)
    (cd "$win" && printf "$keyBytes" | timeout 60 wine "$exe" >"$scratch/pipe-windows.out" 2>&1)
    status=$?
    if [ "$status" != 0 ]; then
        fail "keys from a pipe: exit status $status, not 0" "$(head -n 30 "$scratch/pipe-windows.out")"
    elif ! cmp -s "$(archiveOf "$win")" "$(archiveOf "$linux")"; then
        fail "keys from a pipe: the archive differs from the one Linux saved"
    elif ! diff <(tr -d '\r' <"$scratch/pipe-windows.out") "$scratch/pipe-linux.out" >"$scratch/pipe.diff"; then
        fail "keys from a pipe: the output differs from Linux's (< Windows, > Linux)" "$(head -n 20 "$scratch/pipe.diff")"
    elif grep -q $'[^\r]$' <(head -c -1 "$scratch/pipe-windows.out"); then
        fail "keys from a pipe: the output has line ends other than CR LF"
    else
        pass "keys from a pipe: the same save and the same plain text as Linux, with CR LF line ends"
    fi

    # The end of the keys before any decision: the same as on Linux too.
    local ended=$scratch/pipe-ended
    makeGame "$ended"
    cp "$(archiveOf "$ended")" "$scratch/ended.flx"
    (cd "$ended" && printf 'n' | timeout 60 wine "$exe" >"$scratch/ended-windows.out" 2>&1)
    local winStatus=$?
    (cd "$ended" && printf 'n' | "$native/korvid" >"$scratch/ended-linux.out" 2>&1)
    local linuxStatus=$?
    if [ "$winStatus" = "$linuxStatus" ] && cmp -s "$(archiveOf "$ended")" "$scratch/ended.flx" &&
        diff -q <(tr -d '\r' <"$scratch/ended-windows.out") "$scratch/ended-linux.out" >/dev/null; then
        pass "keys from a pipe that ends first: exit status $winStatus and output as on Linux, nothing written"
    else
        fail "keys from a pipe that ends first: exit status $winStatus (Linux $linuxStatus) or output differ" \
            "$(diff <(tr -d '\r' <"$scratch/ended-windows.out") "$scratch/ended-linux.out" | head -n 10)"
    fi
}

# A window smaller than the screens at start (wine's console keeps the
# size it started with): the request to enlarge it, as on Linux, keys
# but Esc ignored, and Esc leaving with nothing written.
checkTooSmall() {
    local dir=$scratch/small status
    makeGame "$dir"
    cp "$(archiveOf "$dir")" "$scratch/small.flx"
    cols=60 rows=20 startWindows small "$dir"
    if waitFor small "Make the window at least 80 x 23" && keys small c s && sleep 1 &&
        ! screen small | grep -qF "Changes" && keys small Escape && waitFor small "Changes not saved" &&
        answerAnyKey small && status=$(waitForExit small) && [ "$status" = 0 ] &&
        cmp -s "$(archiveOf "$dir")" "$scratch/small.flx"; then
        pass "too small a window: the request, C and S ignored, Esc leaves with exit status 0, nothing written"
    else
        fail "too small a window: the request and Esc, exit status ${status:-none}" "$(screen small)"
    fi
}

# What a POSIX text would say that a Windows player cannot use, in the
# file given: a forward slash (but in "/?", the help switch), POSIX
# commands, the manual page, job control. Prints the lines that say it.
posixWords() {
    sed 's|/?||g' "$1" | grep -nE '/|cp |chmod|man |Ctrl-Z|mount'
}

# The help, by --help and by /?, the missing archive's lines and a refused
# save's reason, as KORVID.EXE writes them to a pipe: in Windows' own words.
checkTexts() {
    local dir=$scratch/texts what
    mkdir -p "$dir"
    (cd "$dir" && timeout 60 wine "$exe" --help >"$scratch/help.out" 2>&1)
    (cd "$dir" && timeout 60 wine "$exe" '/?' >"$scratch/slash.out" 2>&1)
    (cd "$dir" && timeout 60 wine "$exe" </dev/null >"$scratch/missing.out" 2>&1)
    if ! grep -qF 'copy USECODE\EUSECODE.FLX EUSECODE.FLX.orig' "$scratch/help.out"; then
        fail "help: the copy command with a backslash" "$(cat "$scratch/help.out")"
    elif ! cmp -s "$scratch/help.out" "$scratch/slash.out"; then
        fail "help: /? gives what --help gives" "$(diff "$scratch/help.out" "$scratch/slash.out" | head -n 10)"
    elif ! grep -qF 'korvid: no USECODE\EUSECODE.FLX in ' "$scratch/missing.out"; then
        fail "missing archive to a pipe: the closing note" "$(cat "$scratch/missing.out")"
    else
        pass "help by --help and by /?, and the missing archive's note, with backslashes and copy"
    fi

    # A save refused by the read-only attribute (wine shows a file without
    # write permission bits as one): error 75 and its reason. Of that run's
    # output only the closing note counts here: the menu's own DOS lines say
    # "Up/Down".
    dir=$scratch/texts-read-only
    makeGame "$dir"
    chmod a-w "$(archiveOf "$dir")"
    (cd "$dir" && printf 's' | timeout 60 wine "$exe" >"$scratch/refused.all" 2>&1)
    grep '^korvid: ' "$scratch/refused.all" >"$scratch/refused.out"
    if grep -qF 'Error 00075 occurred in module KORVID' "$scratch/refused.all" &&
        grep -qF 'korvid: USECODE\EUSECODE.FLX has the read-only attribute; clear it to save (attrib -r USECODE\EUSECODE.FLX)' \
            "$scratch/refused.out"; then
        pass "read-only attribute: error 75 and the reason in Windows' words"
    else
        fail "read-only attribute: error 75 and its reason" "$(tail -n 5 "$scratch/refused.all")"
    fi
    for what in help missing refused; do
        if posixWords "$scratch/$what.out" >"$scratch/$what.posix"; then
            fail "$what: POSIX words in what KORVID.EXE prints" "$(cat "$scratch/$what.posix")"
        else
            pass "$what: no forward slash, cp, chmod, man, Ctrl-Z or mount in what KORVID.EXE prints"
        fi
    done
}

# An East Asian console code page (932, set by chcp in cmd before the
# start): the menu in the ASCII look-alikes, cell for cell as the native
# program draws it in a locale without UTF-8.
checkEastAsianCodePage() {
    local win=$scratch/cjk-windows linux=$scratch/cjk-linux status
    makeGame "$win"
    makeGame "$linux"
    start cjk-windows "$win" wine cmd /c "chcp 932 >nul && $(winepath -w "$exe" 2>/dev/null)"
    start cjk-linux "$linux" env LC_ALL=C "$native/korvid"
    if ! waitFor cjk-linux "Bytes free: 0" || ! waitFor cjk-windows "Bytes free: 0"; then
        fail "code page 932: the menu" "$(screen cjk-windows)"
        return
    fi
    if ! screen cjk-windows | grep -qF '>(*) Demo'; then
        fail "code page 932: the arrow and the square as > and *" "$(screen cjk-windows)"
    elif ! sameScreen cjk-linux cjk-windows; then
        fail "code page 932: cells differ from Linux without UTF-8 (< Linux, > Windows)" \
            "$(screenDiff cjk-linux cjk-windows)"
    else
        pass "code page 932: the menu in ASCII look-alikes, the same cells as on Linux without UTF-8"
    fi
    keys cjk-windows Escape
    keys cjk-linux Escape
    status=$(waitForExit cjk-windows)
    [ "$status" = 0 ] || fail "code page 932: Esc, exit status ${status:-none}, not 0" "$(screen cjk-windows)"
}

checkMissingArchive
checkTexts
checkEastAsianCodePage
checkTooSmall
checkPrompt
checkMenu
checkEscape
checkDroppedFolder
checkTrailingBackslash
checkAnswersWait
checkLocked
checkPipe

echo "$passed passed, $failed failed"
((failed == 0))
