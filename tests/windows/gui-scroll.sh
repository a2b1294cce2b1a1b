#!/usr/bin/env bash
# KORVID.EXE in wine's own console window, as a Windows 10 console has it:
# a 120 x 9001 buffer behind a 120 x 30 window with a scroll bar, on a
# virtual X display (Xvfb). The user scrolls the window with the wheel and
# the scroll bar during the menu, between keys:
#
#   tests/windows/gui-scroll.sh BUILD_WINDOWS/KORVID.EXE NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR holds korvid and korvid-make-demo: the native program
# run in tmux with the same keys gives the menu the window must show, row
# for row. The console window and its reader are tests/windows/gui-console.sh's.
# Checks:
#   - the window scrolled away from the menu comes back to it with no key;
#   - after the keys the window shows the native program's menu, the arrow
#     on its row, started at the buffer's top and from a prompt that has
#     scrolled;
#   - QuickEdit is off while the menu runs and on again after the run.
# Uses a wine prefix of its own in a temporary folder, with its own
# wineserver, ended at the end. Prints one line per check ("ok" or "FAIL"
# and why), then "N passed, N failed"; exits 0 only when nothing failed,
# 77 when a tool it needs is missing (the test command installs them).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/windows/gui-console.sh
. "$here/gui-console.sh"
guiArguments "$@"
requireGuiTools

scratch=$(mktemp -d)
# The native runs' save journal goes here, never to the user's home.
export XDG_STATE_HOME=$scratch/state
socket=korvid-gui-$$
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    stopGuiConsole
    rm -rf "$scratch"
}
trap cleanup EXIT

# --- the menus the window must show: the native program in tmux ----------

# expect NAME KEY...: the 30 rows the native program shows after the keys
# (X's key names) on a 120 x 30 pane, into $scratch/NAME.
expect() {
    local name=$1 key
    shift
    mkdir -p "$scratch/native-$name"
    "$native/korvid-make-demo" "$scratch/native-$name" >/dev/null || return 1
    tmux -L "$socket" new-session -d -x 120 -y 30 -s "$name" -c "$scratch/native-$name" \
        "env TERM=xterm-256color LANG=C.UTF-8 $(printf '%q' "$native/korvid"); sleep 600"
    paneShows "$name" 'Bytes free' || return 1
    for key in "$@"; do
        [ "$key" = Return ] && key=Enter
        tmux -L "$socket" send-keys -t "$name" "$key"
    done
    # The screen after the last key: two captures 0.3 s apart agree.
    tmux -L "$socket" capture-pane -p -t "$name" >"$scratch/$name"
    until cp "$scratch/$name" "$scratch/$name.before"; sleep 0.3
        tmux -L "$socket" capture-pane -p -t "$name" >"$scratch/$name"
        cmp -s "$scratch/$name" "$scratch/$name.before"; do :; done
}

paneShows() {
    local end=$((SECONDS + 30))
    until tmux -L "$socket" capture-pane -p -t "$1" 2>/dev/null | grep -qF -- "$2"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# --- the display, the prefix, the console's defaults -----------------------

# While wine makes its prefix: the expected menus.
{ expect wheel Down Down Return && expect prompt Down Return; } >"$scratch/expect.log" 2>&1 &
expected=$!
startGuiConsole || exit 1
if ! wait "$expected"; then
    fail "the native menus did not show" "$(tail -n 5 "$scratch/expect.log")"
    exit 1
fi
tmux -L "$socket" kill-server 2>/dev/null

# quickEditOff WHAT: QuickEdit (0x40) is off in the run's input mode.
quickEditOff() {
    local mode
    mode=$(inputMode)
    if [ -n "$mode" ] && ((!(0x$mode & 0x40))); then
        pass "$1: QuickEdit off while the menu runs (input mode 0x$mode)"
    else
        fail "$1: QuickEdit on while the menu runs" "input mode 0x${mode:-unknown}"
    fi
}

# backWithoutKey WHAT ROWS: the window shows ROWS again with no key pressed.
backWithoutKey() {
    local end=$((SECONDS + 2)) now
    until now=$(windowRows); [ "$now" = "$2" ]; do
        if ((SECONDS >= end)); then
            fail "$1: the window stays scrolled away from the menu" "window $now, the menu at $2"
            return
        fi
        sleep 0.1
    done
    pass "$1: the window comes back to the menu by itself ($2)"
}

# sameMenu WHAT EXPECTED ROWS ARROW: the window shows the native menu row
# for row, at ROWS of the buffer, the arrow before option ARROW.
sameMenu() {
    settle
    peek >"$scratch/shown"
    local at problems=()
    at=$(sed -n 's/.* window \([0-9,-]*\) .*/\1/p' "$scratch/shown" | head -n 1)
    [ "$at" = "$3" ] || problems+=("the window is at $at, the menu at $3")
    if ! diff "$2" <(sed 1d "$scratch/shown") >"$scratch/diff"; then
        problems+=("the window's rows differ from the native menu's:")
        mapfile -t -O ${#problems[@]} problems < <(head -n 8 "$scratch/diff")
    fi
    if ! sed 1d "$scratch/shown" | grep -q "^→( ) $4 "; then
        problems+=("the arrow is not before a cleared \"$4\": $(sed 1d "$scratch/shown" | grep -n '→' | head -n 2 | paste -sd ';')")
    fi
    if ((${#problems[@]})); then
        fail "$1: the menu is not whole" "${problems[@]}"
    else
        pass "$1: the whole menu shows at $3, the arrow before \"$4\""
    fi
}

# --- started at the buffer's top: the wheel and the scroll bar move it down -

(cd "$game" && exec wineconsole "$winExe" </dev/null >/dev/null 2>&1) &
console=$!
if retry window "${name//./\\.}\$" && retry shows 'Bytes free'; then
    xdotool windowfocus --sync "$win"
    top=$(windowRows)
    quickEditOff "at the buffer's top"
    # Two notches of the wheel down: 6 rows.
    xdotool mousemove --window "$win" 400 200 click --repeat 2 5
    backWithoutKey "the wheel, no key" "$top"
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool key Down
    # The scroll bar's lower arrow: one row a click.
    xdotool mousemove --window "$win" $((WIDTH - 9)) $((HEIGHT - 9)) click --repeat 3 1
    xdotool key Down Return
    xdotool mousemove --window "$win" 400 200 click 5
    sameMenu "wheel and scroll bar between keys" "$scratch/wheel" "$top" "Information"
    xdotool key Escape
    retry gone
    wait "$console"
    status=$?
    if ((status == 0)); then
        pass "Esc ends the run with 0"
    else
        fail "Esc ended the run with $status"
    fi
    retry closed
else
    fail "at the buffer's top: the menu did not show" "$(peek | head -n 3)"
    kill "$console" 2>/dev/null
fi

# --- from a prompt that has scrolled: the wheel moves it up over its lines -

# What runs after KORVID.EXE in the same console, reading it, keeps the
# console open for a look at the mode the run left.
(cd "$game" && exec wineconsole cmd /c "(for /l %i in (1,1,60) do @echo line %i) & $winExe & find \"x\"" \
    </dev/null >/dev/null 2>&1) &
console=$!
if retry window 'cmd\.exe$' && retry shows 'Bytes free'; then
    xdotool windowfocus --sync "$win"
    drawn=$(windowRows)
    xdotool mousemove --window "$win" 400 200 click --repeat 2 4
    xdotool key Down Return
    sameMenu "from a prompt, the wheel up" "$scratch/prompt" "$drawn" "Spell Book"
    quickEditOff "from a prompt"
    xdotool key Escape
    target=find.exe
    if retry peekable && mode=$(inputMode) && [ -n "$mode" ] && ((0x$mode & 0x40)); then
        pass "QuickEdit on again after the run (input mode 0x$mode)"
    else
        fail "QuickEdit not on again after the run" "input mode 0x${mode:-unknown}"
    fi
else
    fail "from a prompt: the menu did not show" "$(peek | head -n 3)"
fi

echo "$passed passed, $failed failed"
((failed == 0))
