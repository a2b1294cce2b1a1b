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
    wineserver -p
    # The first start makes the prefix; detached, with every output on
    # /dev/null, so no helper of wine's holds this script's pipes.
    wine cmd /c exit </dev/null >/dev/null 2>&1
fi

passed=0
failed=0
pass() {
    echo "ok   $1"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL $1"
    shift
    local line
    for line in "$@"; do
        printf '     %s\n' "$line"
    done
    failed=$((failed + 1))
}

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
        my $row = 0;
        while (my $line = <STDIN>) {
            chomp $line;
            $row++;
            my ($fg, $bg, $col) = (7, 0, 0);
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

# --- the checks ----------------------------------------------------------------

checkMissingArchive() {
    local dir=$scratch/missing status
    mkdir -p "$dir"
    startWindows missing "$dir"
    status=$(waitForExit missing)
    local shown
    shown=$(screen missing)
    if ! grep -qF 'Cannot find USECODE\EUSECODE.FLX' <<<"$shown" ||
        ! grep -qF 'Make sure KORVID.EXE is in the same directory as U8.EXE' <<<"$shown"; then
        fail "missing archive: the two lines" "$shown"
    elif [ "$status" != 0 ]; then
        fail "missing archive: exit status ${status:-none, still running}, not 0" "$shown"
    else
        pass "missing archive: the two lines, exit status 0"
    fi
}


checkMissingArchive

echo "$passed passed, $failed failed"
((failed == 0))
