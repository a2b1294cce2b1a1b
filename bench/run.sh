#!/usr/bin/env bash
# Builds Korvid, the benchmark tools and the curses peer, runs every
# measurement and prints one table. Method: bench/README.md.
#
#   bash bench/run.sh
#
# Build folders: build-bench-prod (the program, Release, no tests) and
# build-bench-tools (driver, oracle, both peers, yardsticks). Scratch files, logs and
# the archives go to bench/out/, which git ignores.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prod="$root/build-bench-prod"
tools="$root/build-bench-tools"
out="$root/bench/out"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}   # JOBS=n to share the machine

# --- what the measurements need ----------------------------------------------
missing=()
command -v strace >/dev/null || missing+=(strace)
command -v pkg-config >/dev/null || missing+=(pkg-config)
dpkg -s libncurses-dev >/dev/null 2>&1 || missing+=(libncurses-dev)
dpkg -s libvterm-dev >/dev/null 2>&1 || missing+=(libvterm-dev)
# KORVID.EXE, and wine to run it, for the Windows console's calls.
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine wine64)
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- builds --------------------------------------------------------------------
echo "building the program into $prod"
cmake -S "$root" -B "$prod" -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF >/dev/null
cmake --build "$prod" -j"$jobs" >/dev/null
echo "building the benchmark tools into $tools"
cmake -S "$root/bench" -B "$tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tools" -j"$jobs" >/dev/null

# The fully static build a player downloads, for start-up beside the
# dynamically linked one.
static_tree="$root/build-linux-x86_64"
echo "building the static program into $static_tree"
(cd "$root" && cmake --preset linux-x86_64 >/dev/null)
cmake --build "$static_tree" -j"$jobs" --target korvid >/dev/null

# KORVID.EXE as the windows preset makes it, in a tree of the benchmark's.
windows_tree="$root/build-bench-windows"
# Wine's prefix goes there too, never to the home folder; a cmake call of a
# Windows tree may start wine.
export WINEPREFIX="$windows_tree/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
echo "building KORVID.EXE into $windows_tree"
cmake -S "$root" -B "$windows_tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF >/dev/null
cmake --build "$windows_tree" -j"$jobs" --target korvid >/dev/null

korvid="$prod/korvid"
korvid_static="$static_tree/korvid"
peer="$tools/korvid-curses-peer"
leaveok="$tools/korvid-curses-peer-leaveok"
driver="$tools/korvid-bench-driver"
oracle="$tools/korvid-bench-oracle"
echo_program="$tools/korvid-bench-echo"
trivial="$tools/korvid-bench-trivial"
trivial_stdcxx="$tools/korvid-bench-trivial-stdcxx"

# --- fixtures --------------------------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
# The save runs' journal goes here, never to the user's home.
export XDG_STATE_HOME="$out/state"
"$prod/korvid-make-demo" "$out/demo" >/dev/null
# An archive of another release: the program asks "Proceed anyway (Y/N)? ".
"$prod/korvid-make-demo" --other-release "$out/other" >/dev/null
archive=USECODE/EUSECODE.FLX
# The 2 GiB archive: the demo extended to a sparse file; the script stays
# where it was, near the start.
cp -r "$out/demo" "$out/big"
truncate -s 2G "$out/big/$archive"

# name=value lines of one measurement, kept in a file per run
measure() {
    local name=$1
    shift
    echo "  $name" >&2
    "$@" >"$out/$name.txt" 2>"$out/$name.err" || {
        echo "measurement $name failed:" >&2
        cat "$out/$name.err" >&2
        return 1
    }
}
get() { sed -n "s/^$2=//p" "$out/$1.txt" | head -n 1; }
# The median of one figure over the keyrate runs of one case.
median_of() {
    for i in $(seq 1 "$keyrate_runs"); do get "$1-$i" "$2"; done |
        sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "measuring"
measure keys-korvid "$driver" keys "$korvid" "$out/demo" "$out/bytes-korvid.log"
measure keys-peer "$driver" keys "$peer" "$out/demo" "$out/bytes-peer.log"
measure keys-leaveok "$driver" keys "$leaveok" "$out/demo" "$out/bytes-leaveok.log"
measure oracle "$oracle" "$out/bytes-korvid.log" "$out/bytes-minimum.log"
measure idle-korvid "$driver" idle "$korvid" "$out/demo" 5
measure idle-peer "$driver" idle "$peer" "$out/demo" 5
measure idle-leaveok "$driver" idle "$leaveok" "$out/demo" 5
measure startup-trivial "$driver" trivial "$trivial" 20
measure startup-stdcxx "$driver" trivial "$trivial_stdcxx" 20
measure startup-korvid "$driver" startup "$korvid" "$out/demo" 20
measure startup-static "$driver" startup "$korvid_static" "$out/demo" 20
measure startup-peer "$driver" startup "$peer" "$out/demo" 20
measure startup-leaveok "$driver" startup "$leaveok" "$out/demo" 20
measure latency-echo "$driver" echo "$echo_program" 50
measure latency-korvid "$driver" latency "$korvid" "$out/demo" 50
measure latency-peer "$driver" latency "$peer" "$out/demo" 50
measure latency-leaveok "$driver" latency "$leaveok" "$out/demo" 50
measure escdelay-korvid "$driver" escdelay "$korvid" "$out/demo" 5
measure escdelay-peer "$driver" escdelay "$peer" "$out/demo" 3
measure escdelay-leaveok "$driver" escdelay "$leaveok" "$out/demo" 3
# Seeded random walks over every menu key, each through the oracle (three
# at a time: each takes about half a minute, most of it the first draw's).
walk_seeds="1 2 3 4 5 6"
walk_keys=111
for seed in $walk_seeds; do
    measure walk-$seed "$driver" walk "$korvid" "$out/demo" "$seed" "$walk_keys" "$out/bytes-walk-$seed.log"
done
echo "  oracle over the walks" >&2
printf '%s\n' $walk_seeds | xargs -P 3 -I{} sh -c \
    '"$0" "$1/bytes-walk-{}.log" "$1/bytes-walk-{}-minimum.log" >"$1/oracle-walk-{}.txt"' "$oracle" "$out"
cat "$out"/oracle-walk-*.txt >"$out/oracle-walks.txt"
# The Windows console's calls for the named run, under wine: one wineserver
# kept for the run (the prefix made on its first start), ended after it.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
measure wine-korvid "$driver" wine "$windows_tree/KORVID.EXE" "$out/demo" "$out/wine-relay.log"
wineserver -k 2>/dev/null
trap - EXIT
# The updates the named run never makes: resizes, a stop, the question.
measure kinds-korvid "$driver" kinds "$korvid" "$out/demo"
# Resize storms: 20 sizes 5 ms apart and 20 ms apart (a window dragged),
# the writes counted from strace's log.
for gap in 5 20; do
    measure storm-$gap "$driver" storm "$korvid" "$out/demo" $gap "$out/storm-$gap.trace"
done
measure prompt-korvid "$driver" prompt "$korvid" "$out/other"
# Start-up as the user waits, the programs interleaved round by round.
measure startups "$driver" startups 30 "$trivial:-" "$korvid:$out/demo" "$korvid_static:$out/demo" \
    "$trivial_stdcxx:-"
# Korvid reads cursor keys as ESC [ B. The peer asks the terminal for
# application cursor keys at start-up, and its terminal description knows
# Down only as ESC O B, which is what xterm then sends.
keyrate_runs=3
for i in $(seq 1 $keyrate_runs); do
    measure keyrate-korvid-pty-$i "$driver" keyrate "$korvid" "$out/demo" 100000 '\x1b[B' pty
    measure keyrate-korvid-null-$i "$driver" keyrate "$korvid" "$out/demo" 100000 '\x1b[B' null
    measure typed-korvid-$i "$driver" typed "$korvid" "$out/demo" 100000
    for p in peer leaveok; do
        [ $p = peer ] && program=$peer || program=$leaveok
        measure keyrate-$p-pty-$i "$driver" keyrate "$program" "$out/demo" 100000 '\x1bOB' pty
        measure keyrate-$p-null-$i "$driver" keyrate "$program" "$out/demo" 100000 '\x1bOB' null
        measure typed-$p-$i "$driver" typed "$program" "$out/demo" 100000
    done
done

# Archive I/O of one validate-and-save run: the keys "s" from a pipe, every
# call on a descriptor of the archive summed from strace's log.
archive_io() {
    local dir=$1 name=$2
    local before after
    before=$(stat -c %s "$dir/$archive")
    echo "  $name" >&2
    (cd "$dir" && printf s | strace -f -y -qq -e signal=none \
        -e trace=open,openat,pread64,pwrite64,read,write,fsync,fdatasync,mkdir,mkdirat \
        -o "$out/$name.trace" "$korvid" >/dev/null)
    after=$(stat -c %s "$dir/$archive")
    awk -v path="$(cd "$dir" && pwd -P)/$archive" -v before="$before" -v after="$after" '
        function onArchive(line) { return index(line, "<" path ">") > 0 }
        {
            sub(/^[0-9]+ +/, "")               # the pid column of -f
            call = $0; sub(/\(.*/, "", call)
            result = $0; sub(/.*\) = /, "", result); sub(/ .*/, "", result)
        }
        (call == "read" || call == "pread64") && onArchive($0) { read += result; reads++ }
        (call == "write" || call == "pwrite64") && onArchive($0) { written += result; writes++ }
        (call == "open" || call == "openat") && onArchive($0) { opens++ }
        call == "fsync" && onArchive($0) { syncs++ }
        (call == "fsync" || call == "fdatasync") && result == 0 { allSyncs++ }
        (call == "mkdir" || call == "mkdirat") && result == 0 { folders++ }
        END {
            printf "read=%d\nreads=%d\nwritten=%d\nwrites=%d\nopens=%d\nfsyncs=%d\n",
                   read, reads, written, writes, opens, syncs
            printf "save_fsyncs=%d\nfolders_made=%d\n", allSyncs, folders
            printf "length_kept=%s\n", before == after ? "yes" : "no"
        }' "$out/$name.trace" >"$out/$name.txt"
}
archive_io "$out/demo" io-demo
archive_io "$out/big" io-big
# A later save of the demo: its record goes into the journal file the first
# made.
archive_io "$out/demo" io-demo-later

# --- the tables ------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
demo_size=$(stat -c %s "$out/demo/$archive")

# Every update kind: Korvid's bytes, the oracle's minimum from the same
# cursor and pen, their ratio, whether the minimum is proven (exact) or the
# best found with a lower bound beside it, and whether the oracle's bytes
# gave the same screen through libvterm. A kind of several updates shows
# its worst one.
kind() {
    local label=$1 pattern=$2
    awk -v label="$label" -v pat="$pattern" '
        function field(name,   i) { for (i = 2; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
        $1 ~ pat {
            k = field("korvid"); m = field("minimum"); r = k / m
            n++; if (field("verified") != "yes") bad++
            if (field("exact") != "yes") { inexact++; if (lb == "" || field("lower_bound") + 0 < lb) lb = field("lower_bound") + 0 }
            if (n == 1 || r > worst) { worst = r; wk = k; wm = m }
        }
        END {
            if (n == 0) { printf "| %-46s | %8s | %8s | %6s | %-22s | %-8s |\n", label, "-", "-", "-", "no such update", "-"; exit }
            proof = inexact ? "best found, bound " lb : "exact"
            printf "| %-46s | %8s | %8s | %6.2f | %-22s | %-8s |\n", label (n > 1 ? " (worst of " n ")" : ""), wk, wm, worst, proof, bad ? "NO" : "yes"
        }' "$out/oracle.txt"
}
echo
printf '| %-46s | %8s | %8s | %6s | %-22s | %-8s |\n' "update (80 x 25, UTF-8)" korvid minimum ratio "minimum is" checked
printf '| %-46s | %8s | %8s | %6s | %-22s | %-8s |\n' "$(printf '%046d' 0 | tr 0 -)" -------- -------- ------ ---------------------- --------
kind "first full draw" '^first-draw$'
kind "Down, the first after the draw" '^down-1-to-2$'
kind "Down, steady" '^down-([2-9]|1[0-6])-to-'
kind "Down wrap (option 17 to 1)" '^down-17-to-1$'
kind "Up wrap (option 1 to 17)" '^up-1-to-17$'
kind "Up, steady" '^up-([2-9]|1[0-7])-to-'
kind "mark on + figure (Enter on 1 after C)" '^enter-1-after-c$'
kind "mark off + figure (Enter on 1 again)" '^enter-1-after-c-off$'
kind "mark on again + figure" '^enter-1-after-c-on-again$'
kind "mark on + figure (Enter on 1 after N)" '^enter-1-after-n$'
kind "toggle that regreys (Enter on 1, default)" '^enter-1-from-default$'
kind "toggle that greys back (Enter on 1 again)" '^enter-1-back-to-default$'
kind "preset C (from default)" '^c-from-default$'
kind "preset D (after C and Enter on 1)" '^d-after-c-and-option-1$'
kind "preset N (from default)" '^n-from-default$'
kind "closing screen (Esc)" '^closing-screen$'
echo "(target: every ratio at most 1.05; the oracle's bytes: $out/bytes-minimum.log)"

# The big updates, whose minimum the oracle may only find: what it found
# against the lower bound it proves. Exact where the two meet.
proof() {
    awk -v label="$1" -v name="$2" -v want="$3" '
        function field(f,   i) { for (i = 2; i <= NF; i++) if (index($i, f "=") == 1) return substr($i, length(f) + 2); return "" }
        $1 == name {
            m = field("minimum"); b = field("lower_bound"); r = b > 0 ? m / b : 1
            if (want == "row") printf "| %-46s | %8s | %8s | %6.3f | %-22s |\n", label, m, b, r, field("exact") == "yes" ? "exact, <= 1.05" : "<= 1.05"
            if (want == "ratio") printf "%.3f\n", r
            if (want == "found") print m
            if (want == "bound") print b
        }' "$out/oracle.txt"
}
proofs=("first-draw|first full draw" "c-from-default|preset C (from default)"
    "d-after-c-and-option-1|preset D (after C and Enter on 1)" "n-from-default|preset N (from default)"
    "closing-screen|closing screen (Esc)")
echo
printf '| %-46s | %8s | %8s | %6s | %-22s |\n' "minimum, best found against its bound" found bound ratio target
printf '| %-46s | %8s | %8s | %6s | %-22s |\n' "$(printf '%046d' 0 | tr 0 -)" -------- -------- ------ ----------------------
for entry in "${proofs[@]}"; do
    proof "${entry#*|}" "${entry%%|*}" row
done

row() { printf '| %-62s | %12s | %12s | %12s | %-10s |\n' "$@"; }
three() { row "$1" "$(get "$2-korvid" "$3")" "$(get "$2-peer" "$3")" "$(get "$2-leaveok" "$3")" "$4"; }
three_median() { row "$1" "$(median_of "$2-korvid$3" "$4")" "$(median_of "$2-peer$3" "$4")" "$(median_of "$2-leaveok$3" "$4")" "$5"; }
floor_ms=$(get latency-echo latency_median_ms)
echo
row "figure (80 x 25 pseudo-terminal)" "korvid" "curses peer" "peer leaveok" "target"
row "$(printf '%062d' 0 | tr 0 -)" "------------" "------------" "------------" "----------"
three "bytes, first full draw" keys first_draw "<= 1200"
three "bytes per cursor move (Down), mean of 17 incl. wrap" keys down_mean "<= 24"
three "bytes per cursor move (Down), max of 17" keys down_max "<= 24"
three "bytes per cursor move (Up), mean of 17 incl. wrap" keys up_mean "<= 24"
three "bytes per cursor move (Up), max of 17" keys up_max "<= 24"
three "bytes, toggle mark + figure (after C, Enter on 1)" keys toggle_mark_after_c "<= 40"
three "bytes, toggle mark + figure (after N, Enter on 1)" keys toggle_mark_after_n "<= 40"
three "bytes, toggle that regreys (default, Enter on 1)" keys toggle_regrey "<= 130"
three "bytes, toggle that regreys (Enter on 1 again)" keys toggle_regrey_back "<= 130"
three "bytes, preset C (from default)" keys preset_c "-"
three "bytes, preset D (after C and Enter on 1)" keys preset_d "-"
three "bytes, preset N (from default)" keys preset_n "-"
three "bytes, closing screen (Esc)" keys closing_bytes "-"
three "screen equal to the model after every key (glyph, colour," keys screens_ok "yes"
row "  background, attributes, cursor hidden)" "" "" "" ""
three "CPU idle in the menu, 5 s, utime+stime (% of a core)" idle idle_cpu_pct "< 0.5"
three "CPU idle in the menu, 5 s, schedstat (% of a core)" idle idle_cpu_pct_sched "< 0.5"
three "bytes written while idle" idle idle_bytes "-"
three "peak memory over the keys run, ru_maxrss (KiB)" keys maxrss_kb "<= 1.25 x"
row "  yardsticks: one byte by write / by std::cout (KiB)" "$(get startup-trivial maxrss_kb)" "$(get startup-stdcxx maxrss_kb)" "" "(std::cout)"
three "start-up, exec to complete menu, median of 20 (ms)" startup startup_median_ms "-"
row "  yardsticks: one byte by write / by std::cout (ms)" "$(get startup-trivial startup_median_ms)" "$(get startup-stdcxx startup_median_ms)" "" ""
row "start-up ratio to the one-byte program (korvid: the .deb's)" \
    "$(ratio "$(get startup-korvid startup_median_ms)" "$(get startup-trivial startup_median_ms)")" \
    "$(ratio "$(get startup-peer startup_median_ms)" "$(get startup-trivial startup_median_ms)")" \
    "$(ratio "$(get startup-leaveok startup_median_ms)" "$(get startup-trivial startup_median_ms)")" "-"
row "  korvid static (linux-x86_64, as downloaded), median (ms)" "$(get startup-static startup_median_ms)" "" "" ""
row "  korvid static, ratio to the one-byte program" \
    "$(ratio "$(get startup-static startup_median_ms)" "$(get startup-trivial startup_median_ms)")" "" "" "<= 5"
row "start-up ratio to the std::cout program" \
    "$(ratio "$(get startup-korvid startup_median_ms)" "$(get startup-stdcxx startup_median_ms)")" \
    "$(ratio "$(get startup-peer startup_median_ms)" "$(get startup-stdcxx startup_median_ms)")" \
    "$(ratio "$(get startup-leaveok startup_median_ms)" "$(get startup-stdcxx startup_median_ms)")" "-"
three "key to screen, typed, median of 50 (ms)" latency latency_median_ms "floor + 1"
row "  the pty's floor: an echo program, median of 50 (ms)" "$floor_ms" "$floor_ms" "$floor_ms" ""
row "key to screen, ratio to the floor" \
    "$(ratio "$(get latency-korvid latency_median_ms)" "$floor_ms")" \
    "$(ratio "$(get latency-peer latency_median_ms)" "$floor_ms")" \
    "$(ratio "$(get latency-leaveok latency_median_ms)" "$floor_ms")" "-"
three "Esc delay: a lone Esc to the first byte of the answer (ms)" escdelay escdelay_median_ms "<= 110"
row "archive bytes read, save run, demo ($demo_size B)" "$(get io-demo read)" "n/a" "n/a" "324"
row "archive bytes written, save run, demo" "$(get io-demo written)" "n/a" "n/a" "152"
row "archive bytes read, save run, 2 GiB sparse" "$(get io-big read)" "n/a" "n/a" "= demo"
row "archive bytes written, save run, 2 GiB sparse" "$(get io-big written)" "n/a" "n/a" "152"
row "archive opens / fsyncs, demo" "$(get io-demo opens) / $(get io-demo fsyncs)" "n/a" "n/a" "-"
row "archive opens / fsyncs, 2 GiB sparse" "$(get io-big opens) / $(get io-big fsyncs)" "n/a" "n/a" "-"
# Every flush a save makes (journal, its folders, archive): a first save
# must make lasting the record, the journal file's name in its folder, each
# folder made on the way and the archive; a later one the record and the
# archive.
row "flushes of a first save, $(get io-demo folders_made) folders made (fsyncs)" "$(get io-demo save_fsyncs)" "n/a" "n/a" \
    "$((3 + $(get io-demo folders_made)))"
row "flushes of a first save of another archive, $(get io-big folders_made) made" "$(get io-big save_fsyncs)" "n/a" "n/a" \
    "$((3 + $(get io-big folders_made)))"
row "flushes of a later save (fsyncs)" "$(get io-demo-later save_fsyncs)" "n/a" "n/a" "2"
three_median "keys/s, 100000 keys scripted (piped in), output to the pty" keyrate -pty keyrate_keys_per_s "-"
three_median "  bytes written for them (all writes of the program)" keyrate -pty keyrate_bytes_written "-"
three_median "keys/s, 100000 keys scripted (piped in), output /dev/null" keyrate -null keyrate_keys_per_s "-"
three_median "  bytes written for them (all writes of the program)" keyrate -null keyrate_bytes_written "-"
three_median "keys/s, 100000 keys typed on the pty, to their screen" typed "" typed_keys_per_s "-"
three_median "  bytes to the pty for them" typed "" typed_output_bytes "-"
echo "(medians of $keyrate_runs runs; the clock stops at the child's exit, taken from a pidfd)"
echo
echo "peers' own count after the piped keys (run 1): peer pty $(get keyrate-peer-pty-1 keyrate_report); /dev/null $(get keyrate-peer-null-1 keyrate_report); leaveok pty $(get keyrate-leaveok-pty-1 keyrate_report)"
echo "exit statuses after the piped keys (run 1): korvid pty $(get keyrate-korvid-pty-1 keyrate_exit), /dev/null $(get keyrate-korvid-null-1 keyrate_exit); peer pty $(get keyrate-peer-pty-1 keyrate_exit), /dev/null $(get keyrate-peer-null-1 keyrate_exit)"
echo "closing screen, korvid: cursor at $(get keys-korvid closing_cursor)"
echo "archive length unchanged by the save: demo $(get io-demo length_kept), 2 GiB $(get io-big length_kept)"
echo "per-key bytes, escaped: $out/bytes-korvid.log, $out/bytes-peer.log, $out/bytes-leaveok.log"

# --- the updates beyond the named run --------------------------------------------
# The walks: every update but the first draw and the closing screen (the
# named run has those), with the oracle's minimum from the same state.
walks() {
    awk -v want="$1" '
        function field(name,   i) { for (i = 2; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
        $1 ~ /^walk-/ {
            k = field("korvid"); m = field("minimum"); n++
            K += k; M += m
            if (field("verified") != "yes") bad++
            if (field("exact") != "yes") inexact++
            r = m > 0 ? k / m : (k > 0 ? 999 : 1)
            if (r > 1.05) over++
            if (r > worst) { worst = r; wn = $1; wk = k; wm = m }
        }
        END {
            if (want == "count") print n
            if (want == "total_ratio") printf "%.3f\n", K / M
            if (want == "korvid") print K
            if (want == "minimum") print M
            if (want == "worst") printf "%.3f\n", worst
            if (want == "worst_case") print wn " (" wk " against " wm ")"
            if (want == "over") print over + 0
            if (want == "inexact") print inexact + 0
            if (want == "bad") print bad + 0
        }' "$out/oracle-walks.txt"
}
first_min=$(awk '$1 == "first-draw" { for (i = 2; i <= NF; i++) if ($i ~ /^minimum=/) { sub(/minimum=/, "", $i); print $i } }' "$out/oracle.txt")
krow() { printf '| %-52s | %8s | %8s | %6s | %-24s |\n' "$@"; }
kratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f", a / b }'; }
echo
krow "update beyond the named run (80 x 25, UTF-8)" korvid minimum ratio "minimum is"
krow "$(printf '%052d' 0 | tr 0 -)" -------- -------- ------ ------------------------
krow "random walks: $(walks count) updates, ${walk_keys} keys x 6 seeds, total" "$(walks korvid)" "$(walks minimum)" "$(walks total_ratio)" "oracle, $(walks inexact) best found"
krow "random walks: the worst update" "" "" "$(walks worst)" "$(walks worst_case)"
krow "random walks: updates above 1.05 x their minimum" "$(walks over)" "" "" "oracle bytes checked: $( (($(walks bad) == 0)) && echo yes || echo NO)"
for seed in $walk_seeds; do
    krow "  walk $seed, $walk_keys keys" "$(get walk-$seed walk_bytes)" "" "" "screens right: $(get walk-$seed screens_ok)"
done
for k in 1 2 3 4 5 6 7; do
    name=$(sed -n "s/^\(prompt_key_${k}_[a-z]*\)=.*/\1/p" "$out/prompt-korvid.txt")
    krow "question, key $k of 7 (${name##*_})" "$(get prompt-korvid "$name")" "$(get prompt-korvid "${name}_minimum")" \
        "$(kratio "$(get prompt-korvid "$name")" "$(get prompt-korvid "${name}_minimum")")" "by count"
done
for kind in seven_keys end_no_change backspace_to_empty home_no_change 26_queued esc_erases; do
    krow "question: ${kind//_/ }" "$(get prompt-korvid prompt_$kind)" "$(get prompt-korvid prompt_${kind}_minimum)" \
        "$(kratio "$(get prompt-korvid prompt_$kind)" "$(get prompt-korvid prompt_${kind}_minimum)")" "by count"
done
for kind in winch_same_size resize_to_100x30 resize_back_to_80x25 stop_and_continue; do
    krow "${kind//_/ } (a full redraw)" "$(get kinds-korvid $kind)" "$first_min" "$(kratio "$(get kinds-korvid $kind)" "$first_min")" "the first draw's minimum"
done
for gap in 5 20; do
    krow "resize storm, 20 sizes $gap ms apart: bytes" "$(get storm-$gap storm_bytes)" "$first_min" \
        "$(kratio "$(get storm-$gap storm_bytes)" "$first_min")" "one redraw, the first draw's"
    krow "resize storm, 20 sizes $gap ms apart: writes" "$(get storm-$gap storm_writes)" 1 \
        "$(kratio "$(get storm-$gap storm_writes)" 1)" "one redraw (target <= 2)"
done
echo "(question screens right: $(get prompt-korvid prompt_screens_ok); resize and stop screens right: $(get kinds-korvid screens_ok); after the storms: $(get storm-5 storm_screen_ok), $(get storm-20 storm_screen_ok))"

# --- the Windows console, under wine -----------------------------------------------
# Each update's console calls (KORVID.EXE's own, from wine's relay log): all
# of them but the key records read, the cell writes and the cells they
# carry, the looks at the buffer, the fills; beside the minimum: the cells
# that changed on the screen and the fewest rectangles that hold exactly
# them, by the benchmark's own count (and its search, where that proves
# one). A kind of several updates shows its worst (most calls).
wine_kind() {
    awk -v label="$1" -v pat="$2" '
        function field(name,   i) { for (i = 2; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
        $1 ~ pat {
            n++
            if (n == 1 || field("calls") + 0 > worst) { worst = field("calls") + 0; line = $0 }
        }
        END {
            if (n == 0) { printf "| %-44s | %5s | %6s | %6s | %5s | %5s | %7s | %10s |\n", label, "-", "-", "-", "-", "-", "-", "-"; exit }
            $0 = line
            printf "| %-44s | %5s | %6s | %6s | %5s | %5s | %7s | %10s |\n", label (n > 1 ? " (worst of " n ")" : ""),
                field("calls"), field("writes"), field("cells"), field("looks"), field("fills"), field("changed"), field("rectangles")
        }' "$out/wine-korvid.txt"
}
echo
printf '| %-44s | %5s | %6s | %6s | %5s | %5s | %7s | %10s |\n' "Windows console under wine, per update" calls writes cells looks fills changed rectangles
printf '| %-44s | %5s | %6s | %6s | %5s | %5s | %7s | %10s |\n' "$(printf '%044d' 0 | tr 0 -)" ----- ------ ------ ----- ----- ------- ----------
wine_kind "first draw (nothing known before it)" '^first-draw$'
wine_kind "Down, the first after the draw" '^down-1-to-2$'
wine_kind "Down, steady" '^down-([2-9]|1[0-6])-to-'
wine_kind "Down and Up across the wrap" '^(down-17-to-1|up-1-to-17)$'
wine_kind "toggle that regreys, and back" '^enter-1-(from|back-to)-default$'
wine_kind "mark + figure, after C and N" '^enter-1-after-[cn]$'
wine_kind "preset C (from default)" '^c-from-default$'
wine_kind "preset D (after C and Enter on 1)" '^d-after-c-and-option-1$'
wine_kind "preset N (from default)" '^n-from-default$'
wine_kind "closing screen (Esc), and the way out" '^closing-screen$'
echo "(calls: KORVID.EXE's console calls but the key records read; looks: GetConsoleScreenBufferInfo,"
echo " besides the key wait's own look while nothing comes; the minimum: writes = rectangles, cells = changed,"
echo " one look a frame, no fill; relay log: $out/wine-relay.log; screens right: $(get wine-korvid wine_screens_ok))"

echo
srow() { printf '| %-60s | %10s | %10s | %13s | %-13s |\n' "$@"; }
srow "Esc in the menu, median of 5 (ms after the Esc)" "first byte" "last byte" "exit" "target"
srow "$(printf '%060d' 0 | tr 0 -)" ---------- ---------- ------------- -------------
srow "korvid" "$(get escdelay-korvid escdelay_median_ms)" "$(get escdelay-korvid esclast_median_ms)" "$(get escdelay-korvid escexit_median_ms)" "exit <= 110"
srow "  exit, fastest / slowest of 5" "" "" "$(get escdelay-korvid escexit_min_ms) / $(get escdelay-korvid escexit_max_ms)" ""
echo
srow "start-up, exec to complete screen, 30 rounds (ms)" median p25 p75 "min / max"
srow "$(printf '%060d' 0 | tr 0 -)" ---------- ---------- ------------- -------------
i=0
for label in "one byte by write(2)" "korvid, dynamically linked" "korvid, static (linux-x86_64)" "one byte by std::cout"; do
    srow "$label" "$(get startups start_${i}_median_ms)" "$(get startups start_${i}_p25_ms)" "$(get startups start_${i}_p75_ms)" \
        "$(get startups start_${i}_min_ms) / $(get startups start_${i}_max_ms)"
    i=$((i + 1))
done
srow "ratio to the one-byte program, dynamic (median, p25 / p75)" "$(ratio "$(get startups start_1_median_ms)" "$(get startups start_0_median_ms)")" \
    "$(ratio "$(get startups start_1_p25_ms)" "$(get startups start_0_p25_ms)")" "$(ratio "$(get startups start_1_p75_ms)" "$(get startups start_0_p75_ms)")" "(the .deb's)"
srow "ratio to the one-byte program, static (median, p25 / p75)" "$(ratio "$(get startups start_2_median_ms)" "$(get startups start_0_median_ms)")" \
    "$(ratio "$(get startups start_2_p25_ms)" "$(get startups start_0_p25_ms)")" "$(ratio "$(get startups start_2_p75_ms)" "$(get startups start_0_p75_ms)")" "<= 1.5"

# --- what misses a target --------------------------------------------------------
misses=0
miss() { misses=$((misses + 1)); echo "MISS: $1"; }
over() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v > t) }'; }
escaped_bytes() { awk -F '\t' -v n="$1" '$1 == n { print "      " n " (" $2 " bytes): \"" $3 "\"" }' "$out/bytes-korvid.log"; }
log_steps() { awk -F '\t' -v pat="$1" '$1 ~ pat { print $1 }' "$out/bytes-korvid.log"; }

echo
over "$(get keys-korvid first_draw)" 1200 && { miss "first draw $(get keys-korvid first_draw) > 1200"; escaped_bytes first-draw; }
for step in $(log_steps '^down-'); do
    bytes=$(awk -F '\t' -v n="$step" '$1 == n { print $2 }' "$out/bytes-korvid.log")
    over "$bytes" 24 && { miss "cursor move $step: $bytes > 24"; escaped_bytes "$step"; }
done
over "$(get keys-korvid down_mean)" 24 && miss "mean cursor move $(get keys-korvid down_mean) > 24"
for step in enter-1-after-c enter-1-after-n; do
    bytes=$(awk -F '\t' -v n="$step" '$1 == n { print $2 }' "$out/bytes-korvid.log")
    over "$bytes" 40 && { miss "mark-and-figure toggle $step: $bytes > 40"; escaped_bytes "$step"; }
done
for step in enter-1-from-default enter-1-back-to-default; do
    bytes=$(awk -F '\t' -v n="$step" '$1 == n { print $2 }' "$out/bytes-korvid.log")
    over "$bytes" 130 && { miss "regreying toggle $step: $bytes > 130"; escaped_bytes "$step"; }
done
[ "$(get keys-korvid screens_ok)" = yes ] || { miss "a screen differed from the model:"; cat "$out/keys-korvid.err"; }
over "$(get idle-korvid idle_cpu_pct)" 0.499999 && miss "idle CPU $(get idle-korvid idle_cpu_pct) % >= 0.5 %"
while read -r name rest; do
    r=$(sed -n 's/.* ratio=\([0-9.]*\).*/\1/p' <<<"$rest")
    over "$r" 1.05 && miss "update $name: ratio $r to the minimum > 1.05, short by $(awk -v r="$r" 'BEGIN { printf "%.3f", r - 1.05 }') ($rest)"
    grep -q 'verified=yes' <<<"$rest" || miss "the oracle's bytes for $name did not give the same screen"
done <"$out/oracle.txt"
over "$(get keys-korvid maxrss_kb)" "$(awk -v m="$(get startup-stdcxx maxrss_kb)" 'BEGIN { print 1.25 * m }')" &&
    miss "peak memory $(get keys-korvid maxrss_kb) KiB > 1.25 x the std::cout program"
# Start-up is judged on the static program players download; the .deb's
# dynamic one keeps its figures above.
over "$(ratio "$(get startup-static startup_median_ms)" "$(get startup-trivial startup_median_ms)")" 5 &&
    miss "start-up of the static program more than 5 x the one-byte program"
over "$(get latency-korvid latency_median_ms)" "$(awk -v f="$floor_ms" 'BEGIN { print f + 1 }')" &&
    miss "key to screen $(get latency-korvid latency_median_ms) ms > the pty's floor + 1 ms"
over "$(get escdelay-korvid escdelay_median_ms)" 110 && miss "Esc delay $(get escdelay-korvid escdelay_median_ms) ms > 110 ms"
[ "$(get io-demo read)" = 324 ] || miss "demo save read $(get io-demo read) archive bytes, not 324"
[ "$(get io-demo written)" = 152 ] || miss "demo save wrote $(get io-demo written) archive bytes, not 152"
[ "$(get io-big written)" = 152 ] || miss "2 GiB save wrote $(get io-big written) archive bytes, not 152"
[ "$(get io-demo read)" = "$(get io-big read)" ] || miss "archive bytes read differ: demo $(get io-demo read), 2 GiB $(get io-big read)"
for run in io-demo io-big; do
    [ "$(get $run save_fsyncs)" = "$((3 + $(get $run folders_made)))" ] ||
        miss "$run: a first save made $(get $run save_fsyncs) fsyncs, not 3 + $(get $run folders_made) folders made"
done
[ "$(get io-demo-later save_fsyncs)" = 2 ] || miss "a later save made $(get io-demo-later save_fsyncs) fsyncs, not 2"
for entry in "${proofs[@]}"; do
    r=$(proof "" "${entry%%|*}" ratio)
    over "$r" 1.05 && miss "${entry#*|}: found $(proof "" "${entry%%|*}" found) B, proven at least $(proof "" "${entry%%|*}" bound) B: $r x, short of 1.05 by $(awk -v r="$r" 'BEGIN { printf "%.3f", r - 1.05 }')"
done
# The updates beyond the named run.
(($(walks over) == 0)) || miss "$(walks over) walk updates above 1.05 x their minimum; the worst $(walks worst): $(walks worst_case)"
over "$(walks total_ratio)" 1.02 && miss "the walks' total is $(walks total_ratio) x the minimum, above 1.02"
(($(walks bad) == 0)) || miss "the oracle's bytes for $(walks bad) walk updates did not give the same screen"
for seed in $walk_seeds; do
    [ "$(get walk-$seed screens_ok)" = yes ] || { miss "walk $seed: a screen differed from the model:"; cat "$out/walk-$seed.err"; }
done
while IFS='=' read -r name value; do
    case $name in *_minimum | prompt_screens_ok) continue ;; esac
    minimum=$(get prompt-korvid "${name}_minimum")
    over "$value" "$(awk -v m="$minimum" 'BEGIN { print m * 1.05 }')" && miss "question: $name $value B, the minimum $minimum B"
done <"$out/prompt-korvid.txt"
[ "$(get prompt-korvid prompt_screens_ok)" = yes ] || miss "the question's line showed something else than typed: $out/prompt-korvid.err"
for kind in winch_same_size resize_to_100x30 resize_back_to_80x25 stop_and_continue; do
    over "$(get kinds-korvid $kind)" "$(awk -v m="$first_min" 'BEGIN { print m * 1.05 }')" &&
        miss "$kind: $(get kinds-korvid $kind) B, above 1.05 x the first draw's minimum $first_min B"
done
[ "$(get kinds-korvid screens_ok)" = yes ] || miss "a screen after a resize or a stop differed from the model"
for gap in 5 20; do
    writes=$(get storm-$gap storm_writes)
    bytes=$(get storm-$gap storm_bytes)
    ((writes <= 2)) || miss "resize storm $gap ms apart: $writes writes, $bytes bytes (at most 2 redraws)"
    over "$bytes" "$(awk -v m="$first_min" -v w="$writes" 'BEGIN { print m * 1.05 * (w > 0 ? w : 1) }')" &&
        miss "resize storm $gap ms apart: $bytes bytes in $writes writes, above 1.05 x $first_min B a redraw"
    [ "$(get storm-$gap storm_screen_ok)" = yes ] || miss "resize storm $gap ms apart: the menu did not show after it"
done
over "$(get escdelay-korvid escexit_median_ms)" 110 &&
    miss "Esc to the exit $(get escdelay-korvid escexit_median_ms) ms > 110 ms (by $(awk -v v="$(get escdelay-korvid escexit_median_ms)" 'BEGIN { printf "%.1f", v - 110 }') ms: the wait for a split tail)"
# The Windows console: the fewest calls and cells for what changed.
while read -r name rest; do
    case $name in *=*) continue ;; esac
    f() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $rest"; }
    [ "$(f writes)" = "$(f rectangles)" ] ||
        miss "Windows console, $name: $(f writes) cell writes, the fewest rectangles $(f rectangles)"
    [ "$(f cells)" = "$(f changed)" ] || miss "Windows console, $name: $(f cells) cells written, $(f changed) changed"
    [ "$(f fills)" = 0 ] || miss "Windows console, $name: $(f fills) fills"
    case $name in
        first-draw) ;;
        # The closing screen's frame, and the way out's (cursor, colours).
        closing-screen) (($(f looks) <= 2)) || miss "Windows console, $name: $(f looks) looks at the buffer" ;;
        *) [ "$(f looks)" = 1 ] && [ "$(f other)" = 0 ] ||
            miss "Windows console, $name: $(f looks) looks at the buffer and $(f other) other calls, not 1 and 0" ;;
    esac
    [ "$(f search_exact)" = no ] || [ "$(f searched)" = "$(f rectangles)" ] ||
        miss "Windows console, $name: the bench's search proves $(f searched) rectangles, its count says $(f rectangles)"
done <"$out/wine-korvid.txt"
[ "$(get wine-korvid wine_screens_ok)" = yes ] || miss "under wine a screen differed from the menu: $out/wine-korvid.err"
r=$(ratio "$(get startups start_2_median_ms)" "$(get startups start_0_median_ms)")
over "$r" 1.5 && miss "start-up static $r x the one-byte program > 1.5"
if ((misses == 0)); then
    echo "korvid meets every target above."
fi
