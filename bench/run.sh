#!/usr/bin/env bash
# Builds Korvid, the benchmark tools and the curses peer, runs every
# measurement and prints one table. Method: bench/README.md.
#
#   bash bench/run.sh
#
# Build folders: build-bench-prod (the program, Release, no tests) and
# build-bench-tools (driver, peer, trivial program). Scratch files, logs and
# the archives go to bench/out/, which git ignores.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prod="$root/build-bench-prod"
tools="$root/build-bench-tools"
out="$root/bench/out"
jobs=$(nproc 2>/dev/null || echo 4)

# --- what the measurements need ----------------------------------------------
missing=()
command -v strace >/dev/null || missing+=(strace)
command -v pkg-config >/dev/null || missing+=(pkg-config)
dpkg -s libncurses-dev >/dev/null 2>&1 || missing+=(libncurses-dev)
dpkg -s libvterm-dev >/dev/null 2>&1 || missing+=(libvterm-dev)
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# --- builds --------------------------------------------------------------------
echo "building the program into $prod"
cmake -S "$root" -B "$prod" -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF >/dev/null
cmake --build "$prod" -j"$jobs" >/dev/null
echo "building the benchmark tools into $tools"
cmake -S "$root/bench" -B "$tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tools" -j"$jobs" >/dev/null

korvid="$prod/korvid"
peer="$tools/korvid-curses-peer"
driver="$tools/korvid-bench-driver"
trivial="$tools/korvid-bench-trivial"
trivial_stdcxx="$tools/korvid-bench-trivial-stdcxx"

# --- fixtures --------------------------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
"$prod/korvid-make-demo" "$out/demo" >/dev/null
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
measure idle-korvid "$driver" idle "$korvid" "$out/demo" 5
measure idle-peer "$driver" idle "$peer" "$out/demo" 5
measure startup-trivial "$driver" trivial "$trivial" 20
measure startup-stdcxx "$driver" trivial "$trivial_stdcxx" 20
measure startup-korvid "$driver" startup "$korvid" "$out/demo" 20
measure startup-peer "$driver" startup "$peer" "$out/demo" 20
# Korvid reads cursor keys as ESC [ B. The peer asks the terminal for
# application cursor keys at start-up, and its terminal description knows
# Down only as ESC O B, which is what xterm then sends.
keyrate_runs=3
for i in $(seq 1 $keyrate_runs); do
    measure keyrate-korvid-pty-$i "$driver" keyrate "$korvid" "$out/demo" 100000 '\x1b[B' pty
    measure keyrate-korvid-null-$i "$driver" keyrate "$korvid" "$out/demo" 100000 '\x1b[B' null
    measure keyrate-peer-pty-$i "$driver" keyrate "$peer" "$out/demo" 100000 '\x1bOB' pty
    measure keyrate-peer-null-$i "$driver" keyrate "$peer" "$out/demo" 100000 '\x1bOB' null
done

# Archive I/O of one validate-and-save run: the keys "s" from a pipe, every
# call on a descriptor of the archive summed from strace's log.
archive_io() {
    local dir=$1 name=$2
    local before after
    before=$(stat -c %s "$dir/$archive")
    echo "  $name" >&2
    (cd "$dir" && printf s | strace -f -y -qq -e signal=none \
        -e trace=open,openat,pread64,pwrite64,read,write,fsync \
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
        END {
            printf "read=%d\nreads=%d\nwritten=%d\nwrites=%d\nopens=%d\nfsyncs=%d\n",
                   read, reads, written, writes, opens, syncs
            printf "length_kept=%s\n", before == after ? "yes" : "no"
        }' "$out/$name.trace" >"$out/$name.txt"
}
archive_io "$out/demo" io-demo
archive_io "$out/big" io-big

# --- the table -----------------------------------------------------------------
row() { printf '| %-58s | %14s | %14s | %-10s |\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
demo_size=$(stat -c %s "$out/demo/$archive")

echo
row "figure (80 x 25 pseudo-terminal)" "korvid" "curses peer" "target"
row "$(printf '%058d' 0 | tr 0 -)" "--------------" "--------------" "----------"
row "bytes, first full draw" "$(get keys-korvid first_draw)" "$(get keys-peer first_draw)" "<= 1200"
row "bytes per cursor move (Down), mean of 17 incl. wrap" "$(get keys-korvid down_mean)" "$(get keys-peer down_mean)" "<= 24"
row "bytes per cursor move (Down), max of 17" "$(get keys-korvid down_max)" "$(get keys-peer down_max)" "<= 24"
row "bytes, toggle mark + figure (after C, Enter on 1)" "$(get keys-korvid toggle_mark_after_c)" "$(get keys-peer toggle_mark_after_c)" "<= 40"
row "bytes, toggle mark + figure (after N, Enter on 1)" "$(get keys-korvid toggle_mark_after_n)" "$(get keys-peer toggle_mark_after_n)" "<= 40"
row "bytes, toggle that regreys (default, Enter on 1)" "$(get keys-korvid toggle_regrey)" "$(get keys-peer toggle_regrey)" "<= 130"
row "bytes, toggle that regreys (Enter on 1 again)" "$(get keys-korvid toggle_regrey_back)" "$(get keys-peer toggle_regrey_back)" "<= 130"
row "bytes, preset C (from default)" "$(get keys-korvid preset_c)" "$(get keys-peer preset_c)" "-"
row "bytes, preset D (after C and Enter on 1)" "$(get keys-korvid preset_d)" "$(get keys-peer preset_d)" "-"
row "bytes, preset N (from default)" "$(get keys-korvid preset_n)" "$(get keys-peer preset_n)" "-"
row "screen equal to the model after every key" "$(get keys-korvid screens_ok)" "$(get keys-peer screens_ok)" "yes"
row "CPU idle in the menu, 5 s, utime+stime (% of a core)" "$(get idle-korvid idle_cpu_pct)" "$(get idle-peer idle_cpu_pct)" "< 0.5"
row "CPU idle in the menu, 5 s, schedstat (% of a core)" "$(get idle-korvid idle_cpu_pct_sched)" "$(get idle-peer idle_cpu_pct_sched)" "< 0.5"
row "bytes written while idle" "$(get idle-korvid idle_bytes)" "$(get idle-peer idle_bytes)" "-"
row "start-up, exec to complete menu, median of 20 (ms)" "$(get startup-korvid startup_median_ms)" "$(get startup-peer startup_median_ms)" "-"
row "start-up, one-byte program, median of 20 (ms)" "$(get startup-trivial startup_median_ms)" "$(get startup-trivial startup_median_ms)" "-"
row "start-up, one byte through std::cout, median of 20 (ms)" "$(get startup-stdcxx startup_median_ms)" "$(get startup-stdcxx startup_median_ms)" "-"
row "start-up ratio to the one-byte program" \
    "$(ratio "$(get startup-korvid startup_median_ms)" "$(get startup-trivial startup_median_ms)")" \
    "$(ratio "$(get startup-peer startup_median_ms)" "$(get startup-trivial startup_median_ms)")" "-"
row "start-up ratio to the std::cout program" \
    "$(ratio "$(get startup-korvid startup_median_ms)" "$(get startup-stdcxx startup_median_ms)")" \
    "$(ratio "$(get startup-peer startup_median_ms)" "$(get startup-stdcxx startup_median_ms)")" "-"
row "archive bytes read, save run, demo ($demo_size B)" "$(get io-demo read)" "n/a" "about 10"
row "archive bytes written, save run, demo" "$(get io-demo written)" "n/a" "150"
row "archive bytes read, save run, 2 GiB sparse" "$(get io-big read)" "n/a" "= demo"
row "archive bytes written, save run, 2 GiB sparse" "$(get io-big written)" "n/a" "150"
row "archive opens / fsyncs, demo" "$(get io-demo opens) / $(get io-demo fsyncs)" "n/a" "-"
row "archive opens / fsyncs, 2 GiB sparse" "$(get io-big opens) / $(get io-big fsyncs)" "n/a" "-"
row "keys/s, 100000 keys piped in, to the pty, median of $keyrate_runs" "$(median_of keyrate-korvid-pty keyrate_keys_per_s)" "$(median_of keyrate-peer-pty keyrate_keys_per_s)" "-"
row "keys/s, 100000 keys piped in, to /dev/null, median of $keyrate_runs" "$(median_of keyrate-korvid-null keyrate_keys_per_s)" "$(median_of keyrate-peer-null keyrate_keys_per_s)" "-"
row "bytes to the pty for those 100000 keys" "$(get keyrate-korvid-pty-1 keyrate_output_bytes)" "$(get keyrate-peer-pty-1 keyrate_output_bytes)" "-"
echo
echo "peer's own count after the piped keys (run 1): pty $(get keyrate-peer-pty-1 keyrate_report); /dev/null $(get keyrate-peer-null-1 keyrate_report)"
echo "exit statuses after the piped keys (run 1): korvid pty $(get keyrate-korvid-pty-1 keyrate_exit), /dev/null $(get keyrate-korvid-null-1 keyrate_exit); peer pty $(get keyrate-peer-pty-1 keyrate_exit), /dev/null $(get keyrate-peer-null-1 keyrate_exit)"
echo "archive length unchanged by the save: demo $(get io-demo length_kept), 2 GiB $(get io-big length_kept)"
echo "per-key bytes, escaped: $out/bytes-korvid.log, $out/bytes-peer.log"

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
[ "$(get io-demo written)" = 150 ] || miss "demo save wrote $(get io-demo written) archive bytes, not 150"
[ "$(get io-big written)" = 150 ] || miss "2 GiB save wrote $(get io-big written) archive bytes, not 150"
[ "$(get io-demo read)" = "$(get io-big read)" ] || miss "archive bytes read differ: demo $(get io-demo read), 2 GiB $(get io-big read)"
if ((misses == 0)); then
    echo "korvid meets every target above."
fi
