#!/usr/bin/env bash
# KORVID.EXE's answers of the command line in wine's own console window,
# on a virtual X display (tests/windows/gui-console.sh):
#
#   tests/windows/gui-closing.sh BUILD_WINDOWS/KORVID.EXE NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR holds korvid and korvid-make-demo, which makes the game
# folder. An answer is written before the console opens; in a window of
# its own, as a double-click or a drop onto the program gives it, the
# window closes with the run. Checks:
#   - in a console of its own, --list shows its listing and "Press any key
#     to return to system" and waits, the window open, until a key comes;
#     then it ends with the listing's status and the window closes;
#   - in a console shared with cmd, which stays, --list asks nothing and
#     ends at once.
# Prints one line per check ("ok" or "FAIL" and why), then "N passed, N
# failed"; exits 0 only when nothing failed, 77 when a tool it needs is
# missing (the test command installs them).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/windows/gui-console.sh
. "$here/gui-console.sh"
guiArguments "$@"
requireGuiTools

scratch=$(mktemp -d)
cleanup() {
    stopGuiConsole
    rm -rf "$scratch"
}
trap cleanup EXIT
startGuiConsole || exit 1

listed='141 of 141 bytes used'
question='Press any key to return to system'

# --- a console of its own: the window waits for a key ----------------------

(cd "$game" && exec wineconsole "$winExe" --list </dev/null >/dev/null 2>&1) &
console=$!
if retry window "${name//./\\.}\$" && retry shows "$question"; then
    # Long past the 30 ms the window took to close without the question.
    sleep 2
    peek >"$scratch/own"
    if ! kill -0 "$console" 2>/dev/null || ! grep -qF "$listed" "$scratch/own"; then
        fail "--list in its own console: the listing and the question stay until a key" "$(cat "$scratch/own")"
    elif [ "$(grep -n "$listed" "$scratch/own" | cut -d: -f1)" -ge "$(grep -n "$question" "$scratch/own" | cut -d: -f1)" ]; then
        fail "--list in its own console: the question comes after the listing" "$(cat "$scratch/own")"
    else
        pass "--list in its own console: the listing, then the question, still there after 2 s"
    fi
    xdotool windowfocus --sync "$win"
    xdotool key x
    if retry closed; then
        wait "$console"
        status=$?
        if ((status == 0)); then
            pass "--list in its own console: a key ends it with the listing's status 0, the window gone"
        else
            fail "--list in its own console: a key ended it with $status, not 0"
        fi
    else
        fail "--list in its own console: a key does not end it" "$(peek | sed -n '1,8p')"
    fi
else
    fail "--list in its own console: the question does not show" \
        "the window $(window "${name//./\\.}\$" && echo "is there" || echo "has gone")"
    kill "$console" 2>/dev/null
fi

# --- a console shared with cmd: nothing is asked ------------------------------

# What runs after KORVID.EXE in the same console, reading it, keeps the
# console open for a look at what the run left in it: find.exe starts only
# once KORVID.EXE has ended.
(cd "$game" && exec wineconsole cmd /c "$winExe --list & find \"x\"" </dev/null >/dev/null 2>&1) &
# "ended" once find.exe runs below the listing, "asked" while KORVID.EXE asks.
sharedOutcome() {
    target=find.exe
    shows "$listed" && { echo ended; return 0; }
    target=$name
    shows "$question" && { echo asked; return 0; }
    return 1
}
if retry window 'cmd\.exe$' && outcome=$(retry sharedOutcome); then
    target=find.exe
    if [ "$outcome" = ended ] && ! shows "$question"; then
        pass "--list in a console shared with cmd: the listing, no question, ended without a key"
    else
        fail "--list in a console shared with cmd: it asks for a key" "$(peek | sed -n '1,20p')"
    fi
else
    fail "--list in a console shared with cmd: the listing does not show" "$(peek | sed -n '1,8p')"
fi

echo "$passed passed, $failed failed"
((failed == 0))
