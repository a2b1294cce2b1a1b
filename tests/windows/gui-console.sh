# The part every check in wine's own console window shares, sourced by
# tests/windows/gui-*.sh: a console like Windows 10's (a 120 x 9001 buffer
# behind a 120 x 30 window, grey on black) on a virtual X display (Xvfb),
# in a wine prefix of its own, and the reader of that console
# (tests/windows/conpeek.cpp, built here with mingw-w64). Before sourcing
# it a script sets here (this folder); then it calls guiArguments with its
# own, requireGuiTools, sets scratch (a temporary folder it removes at the
# end), calls startGuiConsole, and stopGuiConsole on its way out.

# shellcheck source=tests/windows/checks.sh
. "$here/checks.sh"

# KORVID.EXE and the native build folder from the command line, into exe
# and native; the usage and exit status 2 when they are not there.
guiArguments() {
    if [ $# -ne 2 ]; then
        echo "usage: $0 KORVID.EXE NATIVE_BUILD_DIR" >&2
        exit 2
    fi
    exe=$(realpath "$1")
    native=$(realpath "$2")
    local file
    for file in "$exe" "$native/korvid" "$native/korvid-make-demo"; do
        if [ ! -f "$file" ]; then
            echo "$0: no $file" >&2
            exit 2
        fi
    done
}

# Exits 77 when a tool is missing (the test command installs them all).
requireGuiTools() {
    local tool
    for tool in Xvfb xdotool xwininfo wine wineserver wineboot wineconsole winepath tmux \
        x86_64-w64-mingw32-g++-posix "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "skip: $tool is not installed (apt-get install xvfb xdotool x11-utils wine wine64 tmux" \
                "g++-mingw-w64-x86-64-posix)"
            exit 77
        fi
    done
}

xvfb=
# The display, the prefix with the console's defaults, conpeek, a console
# that stays open, and a demo game folder ($game) with a copy of the
# program ($winExe, its Windows path; $name, its name, the console peek
# reads at first). False, with a failure said, when any of it did not come.
startGuiConsole() {
    export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    # The lowest free display, written once it takes clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    xvfb=$!
    until [ -s "$scratch/display" ]; do
        kill -0 "$xvfb" 2>/dev/null || { fail "Xvfb did not start"; return 1; }
        sleep 0.1
    done
    DISPLAY=:$(cat "$scratch/display")
    export DISPLAY
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    # While wine makes its prefix.
    x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -static -municode -o "$scratch/conpeek.exe" \
        "$here/conpeek.cpp" >"$scratch/conpeek.log" 2>&1 &
    local peekBuild=$!
    wineboot -i </dev/null >/dev/null 2>&1
    # Rows in the high word, columns in the low: 9001 x 120, 30 x 120; grey on black.
    local setting
    for setting in ScreenBufferSize=0x23290078 WindowSize=0x001e0078 ScreenColors=0x07; do
        wine reg add 'HKCU\Console' /v "${setting%=*}" /t REG_DWORD /d "${setting#*=}" /f \
            </dev/null >/dev/null 2>&1
    done
    if ! wait "$peekBuild"; then
        fail "conpeek did not build" "$(head -n 5 "$scratch/conpeek.log")"
        return 1
    fi
    # A console that stays open: without it wine starts its desktop anew for
    # the next console, and that one waits some 11 s to show.
    wineconsole cmd /c "title keep& pause >nul" </dev/null >/dev/null 2>&1 &
    retry window '^keep' || { fail "no console window showed"; return 1; }
    game=$scratch/game
    "$native/korvid-make-demo" "$game" >/dev/null || { fail "no demo archive"; return 1; }
    name=$(basename "$exe")
    cp "$exe" "$scratch/$name"
    winExe=$(winepath -w "$scratch/$name" 2>/dev/null)
    target=$name
}

stopGuiConsole() {
    [ -d "$scratch/wine" ] && wineserver -k 2>/dev/null
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
}

# The console of the running process $target: its sizes and modes, then
# the window's rows.
peek() { wine "$scratch/conpeek.exe" "$target" 2>/dev/null; }
shows() { peek | grep -qF -- "$1"; }
peekable() { peek >/dev/null; }
# A read can land in the middle of a redraw: two reads 0.3 s apart agree.
settle() {
    local a b
    b=$(peek)
    until a=$b; sleep 0.3; b=$(peek); [ "$a" = "$b" ]; do :; done
}
retry() {
    local end=$((SECONDS + 30))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}
# The first window titled to match, in $win.
window() { win=$(xdotool search --name "$1" 2>/dev/null | head -n 1) && [ -n "$win" ]; }
header() { peek | head -n 1; }
inputMode() { header | sed -n 's/.* in 0x\([0-9a-f]*\) .*/\1/p'; }
windowRows() { header | sed -n 's/.* window \([0-9,-]*\) .*/\1/p'; }
# The run has ended; until then each try presses a key, for the window's
# own "Press any key" question.
gone() {
    sleep 0.3
    ! peek >/dev/null || {
        xdotool key x
        false
    }
}
closed() { ! xwininfo -id "$win" >/dev/null 2>&1; }
