#!/usr/bin/env bash
# Runs every libFuzzer target for a while, each over a scratch copy of its
# seed corpus (tests/fuzz/corpus/<name>), and fails on any finding.
#
#   tools/fuzz.sh [seconds per target] [target...]
#
# The default is 15 seconds for each of archive, keys, line, menu and text.
# KORVID_FUZZ_WORKERS=N runs N fuzzing processes per target (libFuzzer's
# -fork=N); the default is one. Configures and builds build/ci/fuzz (the
# test command's fuzzing tree too) with clang when needed and installs
# nothing: without clang and libFuzzer (the Debian packages clang-14 and
# libclang-rt-14-dev) it stops with a message.
# A crashing input is kept under build/ci/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift $(($# > 0 ? 1 : 0))
workers=${KORVID_FUZZ_WORKERS:-1}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $workers =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: tools/fuzz.sh [seconds per target] [target...], KORVID_FUZZ_WORKERS a count" >&2
    exit 2
fi

build="build/ci/fuzz"
targets=(archive journal keys line menu text)
if (($#)); then
    for name in "$@"; do
        if [[ " ${targets[*]} " != *" $name "* ]]; then
            echo "fuzz.sh: no target $name; there are ${targets[*]}" >&2
            exit 2
        fi
    done
    targets=("$@")
fi
# Room for each input: an archive must reach past the entry table at 8352;
# a journal of a header and 20 records is under 11,000 bytes, and its
# checks are the same for many records as for a few;
# key streams stay short, since no sequence is longer than 32 bytes;
# a line must be able to run into the 255-character limit; a few hundred
# keys reach every state of the menu; a few hundred bytes of text hold
# every kind of UTF-8 sequence side by side.
declare -A maxLen=([archive]=12000 [journal]=8192 [keys]=256 [line]=1024 [menu]=512 [text]=512)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Shows the output of a set-up step only when it fails.
quietly() {
    if ! "$@" >"$scratch/setup.log" 2>&1; then
        cat "$scratch/setup.log" >&2
        echo "fuzz.sh: failed: $*" >&2
        exit 1
    fi
}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cxx=""
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null; then
            cxx=$candidate
            break
        fi
    done
    if [ -z "$cxx" ]; then
        echo "fuzz.sh: no clang++ found; install clang-14 and libclang-rt-14-dev" >&2
        exit 1
    fi
    cc=${cxx/clang++/clang}
    quietly env CC="$cc" CXX="$cxx" cmake -S . -B "$build" -DKORVID_FUZZ=ON -DKORVID_TESTS=OFF -DKORVID_WERROR=OFF
fi
# A few compilers at most: the machine may be shared.
quietly cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target "${targets[@]/#/korvid_fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for name in "${targets[@]}"; do
    target=korvid_fuzz_$name
    binary=$build/fuzz/$target
    corpus=$scratch/$name/corpus
    artifacts=$scratch/$name/artifacts/
    log=$scratch/$name/log
    mkdir -p "$corpus" "$artifacts"
    cp tests/fuzz/corpus/"$name"/* "$corpus"/

    options=(-max_total_time="$seconds" -max_len="${maxLen[$name]}" -timeout=10
             -print_final_stats=1 -artifact_prefix="$artifacts")
    if [ "$workers" -gt 1 ]; then
        options+=(-fork="$workers")
    fi

    status=0
    "$binary" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?

    # The single process reports its total; in fork mode the last status
    # line ("#N ...") holds the count of every worker together.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ -z "$runs" ]; then
        runs=$(sed -n 's/^#\([0-9][0-9]*\)[:[:space:]].*/\1/p' "$log" | tail -n 1)
    fi
    found=$(find "$artifacts" -type f | head -n 1)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        keep=$build/findings/$target
        mkdir -p "$keep"
        [ -z "$found" ] || cp "$artifacts"* "$keep"/
        echo "$target: FAILED (exit $status) after ${runs:-?} executions; inputs kept in $keep"
        grep -v '^#[0-9]' "$log" | tail -n 40
        failed+=("$target")
    else
        echo "$target: ${runs:-?} executions in ${seconds}s, no findings"
    fi
done

if ((${#failed[@]})); then
    echo "fuzz.sh: findings in ${failed[*]}" >&2
    exit 1
fi
