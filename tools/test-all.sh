#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing
# Korvid, then builds it three ways and runs every check:
#
#   packages        tools/install-packages.sh: the missing ones, with apt-get
#   RelWithDebInfo  g++ build with -Werror, every test
#   Release         g++ -O3 build with -Werror, every test
#   ASan+UBSan      g++ Debug build with the sanitizers, every test
#   strict POSIX    the program built with POSIX.1-2008 alone visible
#                   (-D_POSIX_C_SOURCE=200809L, no _GNU_SOURCE), as on a
#                   system that has nothing beyond POSIX
#   libc++          clang with LLVM's C++ library (macOS's), GoogleTest
#                   built from source with it, the unit and e2e tests
#   format          clang-format --dry-run --Werror over src tests tools bench
#   clang-tidy      the checks of .clang-tidy over every file the build
#                   compiles, and src/.clang-tidy's 60-line functions
#   fuzzing         each libFuzzer target for 15 s (tools/fuzz.sh, clang)
#   Windows         KORVID.EXE cross-built with mingw-w64, the 60-line
#                   functions of its own files, its unit tests and the
#                   ZIP's check under wine, and the program's screens
#                   under wine in tmux against the native build, and in
#                   wine's own console window on Xvfb, scrolled, and the
#                   answers' question where that window is the run's own
#   Linux x86-64    the fully static korvid and its tarball: no shared
#                   library, and a scripted save of the same bytes as the
#                   native build's
#   Linux aarch64   the same cross-built with g++-aarch64-linux-gnu, its unit
#                   tests and its save under qemu-aarch64
#   reproducible    the four downloads built a second time by
#                   tools/release.sh, from a copy of the sources in another
#                   folder: every package and program the same bytes as the
#                   ones the stages above built
#   your state      the korvid folder of the user's own state folder
#                   ($XDG_STATE_HOME, ~/.local/state) as it was before: no
#                   test may write a save's journal there
#
# Prints one line as each stage starts (what runs, about how long it takes
# here), one as it ends, the failures in full, a line saying what the count
# is of, and last, alone, the line "N passed, N failed" that CI reads: the
# package install, every test, every build, every file checked for format
# or by clang-tidy, every fuzz target and every check of the Windows and
# Linux-archive stages counts once. A tree's tests are counted from the
# JUnit file ctest writes, not from its text. The trees only this command
# uses are under build/ci/, the full output of each stage in build/logs/.
# Exits 0 only when nothing failed. KORVID_CHECK_FORMAT=0 skips the format
# check.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD

jobs=$(nproc)
logs=build/logs
# Every build of this run takes the commit's time for what it writes, as
# tools/release.sh does: the reproducible stage compares them.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH
fi
# The trees that only this command builds. The native tree, build, and the
# trees of the presets (build-windows, build-linux-*) stay where
# CMakePresets.json puts them: the README sends players and developers to
# those paths, and tests/windows/*.sh take build as the native program.
ci=build/ci
mkdir -p "$logs" "$ci"
rm -f "$logs"/*.log "$logs"/*.xml
rm -rf "$logs/tidy"

# --- output ------------------------------------------------------------------

# Makes tool output safe and narrow for any terminal: drops colour and cursor
# sequences, shows control characters and bytes that are not UTF-8 as <NN>
# (the way GoogleTest prints bytes), and wraps lines at 80 characters.
printable() {
    perl -e '
        binmode STDOUT, ":encoding(UTF-8)";
        my $utf8 = qr/[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}
                     |\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}
                     |\xf4[\x80-\x8f][\x80-\xbf]{2}/x;
        while (my $line = <STDIN>) {
            $line =~ s/\n\z//;
            $line =~ s/\x1b\[[0-?]*[ -\/]*[@-~]//g;
            my $text = "";
            while ($line =~ /\G(?:([\x20-\x7e])|(\t)|($utf8)|(.))/gcs) {
                if (defined $1) { $text .= $1; }
                elsif (defined $2) { $text .= " " x (8 - length($text) % 8); }
                elsif (defined $3) {
                    my $c = $3;
                    utf8::decode($c);
                    $text .= ord($c) < 0xa0 ? join("", map { sprintf "<%02X>", ord } split //, $3) : $c;
                }
                else { $text .= sprintf "<%02X>", ord $4; }
            }
            do { print substr($text, 0, 80, ""), "\n" } while length $text;
        }'
}

say() {
    printf '%s\n' "$*" | printable
}

# 75 s -> "1 min 15 s".
duration() {
    local s=$1
    if ((s < 60)); then
        echo "$s s"
    elif ((s % 60 == 0)); then
        echo "$((s / 60)) min"
    else
        echo "$((s / 60)) min $((s % 60)) s"
    fi
}

# How long a stage takes on this machine, from the seconds it took on 2 and
# on 15 cores: a part that does not shrink with more cores plus one that does.
estimate() {
    local two=$1 fifteen=$2 seconds
    seconds=$(awk -v a="$two" -v b="$fifteen" -v n="$jobs" 'BEGIN {
        p = (a - b) / (1 / 2 - 1 / 15); s = a - p / 2; if (s < 0) s = 0
        t = s + p / n; if (t < 5) t = 5
        step = t < 60 ? 5 : t < 180 ? 10 : 30; print int(t / step + 0.5) * step }')
    echo "about $(duration "$seconds")"
}

stages=14
stage=0
passed=0
failed=0
log=""
details=$logs/.details
started=0
stagePassed=0
stageFailed=0
stageSkipped=0

# Starts a stage: begin NAME "what runs" SECONDS-ON-2-CORES SECONDS-ON-15.
# The seconds are a stage's time from scratch, measured on 2 and 15 cores.
begin() {
    stage=$((stage + 1))
    log=$logs/$1.log
    started=$SECONDS
    stagePassed=0
    stageFailed=0
    stageSkipped=0
    : >"$details"
    local what="[$stage/$stages] $2" when
    when=$(estimate "$3" "$4")
    local dots=$((80 - ${#what} - ${#when} - 2))
    ((dots >= 3)) || dots=3
    say "$what $(printf '%*s' "$dots" '' | tr ' ' .) $when"
}

# count PASSED FAILED [SKIPPED]: adds to the stage's counts.
count() {
    stagePassed=$((stagePassed + $1))
    stageFailed=$((stageFailed + $2))
    stageSkipped=$((stageSkipped + ${3:-0}))
}

# Ends a stage: its counts, time and log, then what failed.
finish() {
    passed=$((passed + stagePassed))
    failed=$((failed + stageFailed))
    local verdict="ok    " took=$((SECONDS - started)) skipped=""
    ((stageFailed == 0)) || verdict=FAILED
    ((stageSkipped == 0)) || skipped=" $stageSkipped skipped"
    printf '      %s %s passed  %s failed%s  %s  %s\n' "$verdict" "$stagePassed" "$stageFailed" "$skipped" \
        "$((took / 60))m$(printf %02d $((took % 60)))s" "$log" | printable
    printable <"$details"
}

# Adds the log from its first error on, at most 60 lines, to the details.
# Whole words only: a file named SystemError.cpp is not an error.
showErrors() {
    local first
    first=$(grep -n -m1 -iwE 'error|failed' "$1" | cut -d: -f1)
    { sed -n "${first:-1},\$p" "$1" | head -n 60; echo "      (the whole output: $1)"; } >>"$details"
}

# --- stages ------------------------------------------------------------------

# Configures and builds a tree; the rest of the arguments go to cmake.
buildTree() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DKORVID_TESTS=ON -DKORVID_WERROR=ON "$@" && cmake --build "$dir" -j"$jobs"
}

# Reads the JUnit file that ctest writes: prints "PASSED FAILED SKIPPED" on
# the first line, then each skipped test's name and each failed test's
# name and output, the first ten in full. A test skipped by its own exit
# code or output counts as skipped; one that ctest could not run (no such
# program, a missing fixture) as failed, as ctest counts it. A file with no
# test case in it counts as one failure.
junitResults() {
    perl -e '
        local $/;
        my $xml = <STDIN>;
        my %entity = (lt => "<", gt => ">", amp => "&", quot => "\"", apos => "\x27");
        sub text {
            my $s = shift // "";
            $s =~ s/&(?:#x([0-9a-fA-F]+)|#([0-9]+)|(\w+));/
                defined $1 ? chr(hex $1) : defined $2 ? chr($2) : $entity{$3} \/\/ "&$3;"/ge;
            return $s;
        }
        my ($passed, $failed, $skipped, $shown, @details, @more) = (0, 0, 0, 0);
        my $cases = 0;
        while ($xml =~ m{<testcase\b([^>]*?)(?:/>|>(.*?)</testcase>)}gs) {
            my ($attrs, $body) = ($1, $2 // "");
            $cases++;
            my $name = text($attrs =~ /\bname="([^"]*)"/ ? $1 : "?");
            my $status = $attrs =~ /\bstatus="([^"]*)"/ ? $1 : "";
            my $why = $body =~ /<(?:skipped|failure)\b[^>]*\bmessage="([^"]*)"/ ? text($1) : "";
            my $out = $body =~ m{<system-out>(.*?)</system-out>}s ? text($1) : "";
            if ($status eq "run") {
                $passed++;
            } elsif ($status eq "disabled" || ($status eq "notrun" && $why =~ /^SKIP_/)) {
                $skipped++;
                push @details, "      skipped: $name" . ($why ne "" ? " ($why)" : "");
            } else {
                $failed++;
                if (++$shown > 10) { push @more, $name; next; }
                $out =~ s/\n\z//;
                push @details, "", "$name: " . ($status eq "notrun" ? "not run" : "FAILED")
                                   . ($why ne "" ? " ($why)" : ""), $out;
            }
        }
        if ($cases == 0) {
            $failed = 1;
            push @details, "      no test ran: the JUnit file holds no test case";
        }
        push @details, "", "... and " . @more . " more failed tests:", map { "    $_" } @more if @more;
        print "$passed $failed $skipped\n";
        print "$_\n" for @details;' <"$1"
}

# Runs a tree's tests and counts them from ctest's JUnit file; the skipped
# and failed tests, and the output of the first ten failed ones in full,
# go to the details. The rest of the arguments go to ctest.
runTests() {
    local testLog=${log%.log}-tests.log dir=$1 results counts
    local junit=$root/${log%.log}-tests.xml
    shift
    rm -f "$junit"
    ctest --test-dir "$dir" --output-on-failure --output-junit "$junit" -j"$jobs" "$@" >"$testLog" 2>&1
    local status=$?
    if [ ! -s "$junit" ]; then
        count 0 1
        echo "ctest stopped with status $status and wrote no $junit" >>"$details"
        showErrors "$testLog"
        return
    fi
    results=$(junitResults "$junit")
    read -r -a counts <<<"${results%%$'\n'*}"
    count "${counts[@]}"
    if [[ $results == *$'\n'* ]]; then
        printf '%s\n' "${results#*$'\n'}" >>"$details"
    fi
    if ((counts[1])); then
        echo "      (the whole output: $testLog and $junit)" >>"$details"
    elif ((status != 0)); then
        # Every test passed, yet ctest failed: say so rather than trust it.
        count 0 1
        echo "ctest stopped with status $status though no test failed" >>"$details"
        showErrors "$testLog"
    fi
}

# Builds a tree (one check), and runs its tests when the build passed;
# the array ctestArgs chooses which (all when empty).
buildAndTest() {
    local dir=$1
    shift
    if buildTree "$dir" "$@" >"$log" 2>&1; then
        count 1 0
        runTests "$dir" "${ctestArgs[@]}"
    else
        count 0 1
        echo "      the build failed; its tests did not run" >>"$details"
        showErrors "$log"
    fi
}

ctestArgs=()

# The program alone (no tests: GoogleTest and the harness use more than
# POSIX) with nothing but POSIX.1-2008 visible in the system headers. The
# prelude declares the two glibc functions libstdc++'s own headers need.
# Two checks: the build, and the program it made answering --version.
strictPosixBuild() {
    local dir=$ci/strict-posix
    if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF -DKORVID_WERROR=ON \
            "-DCMAKE_CXX_FLAGS=-U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -include $root/tests/layout/strict-posix-prelude.h" \
            >"$log" 2>&1 &&
        cmake --build "$dir" -j"$jobs" --target korvid korvid-make-demo >>"$log" 2>&1; then
        count 1 0
    else
        count 0 1
        echo "      the strict POSIX build failed" >>"$details"
        showErrors "$log"
        return
    fi
    if "$dir/korvid" --version >>"$log" 2>&1; then
        count 1 0
    else
        count 0 1
        echo "      the strict POSIX build's korvid --version failed" >>"$details"
    fi
}

# Each file of src tests tools bench is one check.
checkFormat() {
    local formatter bad=0 files=() file changes
    if ! formatter=$(command -v clang-format-14 || command -v clang-format); then
        echo "no clang-format-14" | tee "$log" >>"$details"
        count 0 1
        return
    fi
    mapfile -t files < <(find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) | sort)
    : >"$log"
    for file in "${files[@]}"; do
        if ! "$formatter" --dry-run --Werror "$file" >>"$log" 2>&1; then
            changes=$("$formatter" --dry-run "$file" 2>&1 | grep -c ': warning:')
            echo "      not formatted: $file ($changes change$( ((changes == 1)) || echo s))" >>"$details"
            bad=$((bad + 1))
        fi
    done
    count $((${#files[@]} - bad)) "$bad"
    if ((bad)); then
        printf '      to format every file:\n      %s |\n          xargs %s -i\n' \
            "find src tests tools bench -name '*.cpp' -o -name '*.h'" "$(basename "$formatter")" >>"$details"
    fi
}

# clang-tidy over every file of Korvid's that the RelWithDebInfo tree
# compiles, a few at a time; each file is one check, its findings kept in a
# log of its own.
runTidy() {
    local tidy files total failedLogs out
    if ! tidy=$(command -v clang-tidy-14 || command -v clang-tidy); then
        echo "no clang-tidy-14" | tee "$log" >>"$details"
        count 0 1
        return
    fi
    if [ ! -f build/compile_commands.json ]; then
        echo "no build/compile_commands.json: the RelWithDebInfo build did not configure" | tee "$log" >>"$details"
        count 0 1
        return
    fi
    mkdir -p "$logs/tidy" "$ci/tidy"
    # The tests' precompiled header is g++'s, which clang cannot read: the
    # files are checked as they would compile without it. The g++-only
    # warning switches of the tests mean nothing to clang either.
    sed -E 's/ -Winvalid-pch//; s/ -include [^ ]*cmake_pch\.hxx//' build/compile_commands.json \
        >"$ci/tidy/compile_commands.json"
    files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/compile_commands.json |
            grep -E "^$root/(src|tests|tools)/" | sort -u)
    total=$(grep -c . <<<"$files")
    export tidy root logs ci
    # Prints the log of each file with findings.
    # shellcheck disable=SC2016
    failedLogs=$(xargs -P "$jobs" -I{} bash -c '
        out=$logs/tidy/$(echo "${1#"$root"/}" | tr / _).log
        "$tidy" -p "$ci/tidy" --quiet --use-color=false --extra-arg=-Wno-unknown-warning-option \
            --warnings-as-errors="*" "$1" >"$out" 2>&1 ||
            echo "$out"' _ {} <<<"$files" | sort)
    printf '%s\n' "$failedLogs" >"$log"
    local bad
    bad=$(grep -c . <<<"$failedLogs")
    count $((total - bad)) "$bad"
    for out in $failedLogs; do
        { echo; grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? (generated|treated as errors)\.$' "$out"; } >>"$details"
    done
    ((bad == 0)) || echo "      (each file's findings: $logs/tidy/)" >>"$details"
}

# tools/fuzz.sh prints a line for each target as it ends; those go through
# as they come, the rest stays in the log. Each target is one check.
runFuzz() {
    local status line ok bad
    bash tools/fuzz.sh 15 2>&1 | tee "$log" | while IFS= read -r line; do
        if [[ $line == korvid_fuzz_* ]]; then
            say "      $line"
        fi
    done
    status=${PIPESTATUS[0]}
    ok=$(grep -c '^korvid_fuzz_.*, no findings$' "$log")
    bad=$(grep -c '^korvid_fuzz_.*: FAILED' "$log")
    ((status == 0 || bad > 0)) || bad=1
    count "$ok" "$bad"
    if ((status != 0)); then
        { grep -v '^korvid_fuzz_.*, no findings$' "$log" | tail -n 60
          echo "      (the whole output: $log)"; } >>"$details"
    fi
}

# The Windows leg. Wine's prefix lives in a temporary folder made here
# (never the home folder), set before any cmake or wine call, and one
# wineserver serves the whole leg: started first, ended last. The build is
# the windows preset's, with warnings as errors; its tests (labelled
# windows) and tests/windows/e2e.sh run against that server. Each check of
# the script is one check here; the native build of the first stage
# provides its reference runs and synthetic archives. Then
# tests/windows/gui-scroll.sh and tests/windows/gui-closing.sh (wine's
# console window on Xvfb) each make a prefix and server of their own, and
# their checks count the same way; their tools are in $packages, so a skip
# is a failure.
# The function-size rule of src/.clang-tidy over the Windows files of the
# file seam, the terminal wing and winapi, which only the mingw-w64 tree
# compiles: clang-tidy reads them as
# that compiler would, with its C++ library and Win32 headers (not g++'s own
# intrinsics, which clang has its own of). Each file is one check.
windowsFunctionSizes() {
    local tidy file out bad=0 total=0
    local -a args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-Wno-unknown-warning-option)
    tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || { count 0 1; return; }
    while read -r dir; do
        args+=("--extra-arg=-isystem$dir")
    done < <(x86_64-w64-mingw32-g++-posix -xc++ -E -v - </dev/null 2>&1 |
             sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ \(\/.*\)$/\1/p' |
             grep -vE '/gcc/.*/include(-fixed)?$')
    mkdir -p "$logs/tidy"
    for file in src/platform/windows/*.cpp src/terminal/windows/*.cpp src/winapi/*.cpp; do
        total=$((total + 1))
        out=$logs/tidy/windows_$(basename "$(dirname "$file")")_$(basename "$file").log
        if ! "$tidy" -p build-windows --quiet --use-color=false --checks='-*,readability-function-size' \
                --warnings-as-errors='*' "${args[@]}" "$root/$file" >"$out" 2>&1; then
            bad=$((bad + 1))
            { echo; grep -vE '^[0-9]+ (warnings?|errors?)' "$out"; } >>"$details"
        fi
    done
    count $((total - bad)) "$bad"
}

# countChecks OUT COMMAND...: runs a script of checks, its output into OUT:
# each "ok " line it prints is a check passed, each "FAIL " one failed, and
# a script that fails without saying what counts one failure.
countChecks() {
    local out=$1 status ok bad
    shift
    "$@" >"$out" 2>&1
    status=$?
    ok=$(grep -c '^ok ' "$out")
    bad=$(grep -c '^FAIL ' "$out")
    ((status == 0 || bad > 0)) || bad=1
    count "$ok" "$bad"
    if ((status != 0)); then
        { grep -v '^ok ' "$out" | head -n 60; echo "      (the whole output: $out)"; } >>"$details"
    fi
}

# Runs one of tests/windows/*.sh against KORVID.EXE and the native build.
runWineScript() {
    countChecks "$2" bash "$1" build-windows/KORVID.EXE build
}

runWindows() {
    local prefix e2eLog=${log%.log}-e2e.log guiLog=${log%.log}-gui.log closingLog=${log%.log}-closing.log
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/korvid-wine.XXXXXX")
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    # Detached and on /dev/null: a helper of wine's that held this
    # script's pipes would keep the first test waiting.
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    if { cmake --preset windows-tests -DKORVID_WERROR=ON &&
         cmake --build build-windows -j"$jobs"; } >"$log" 2>&1; then
        count 1 0
        runTests build-windows
        windowsFunctionSizes
        if [ -x build/korvid ] && [ -x build/korvid-make-demo ]; then
            runWineScript tests/windows/e2e.sh "$e2eLog"
            runWineScript tests/windows/gui-scroll.sh "$guiLog"
            runWineScript tests/windows/gui-closing.sh "$closingLog"
        else
            count 0 1
            echo "      no native build/korvid: the check under wine needs it" >>"$details"
        fi
    else
        count 0 1
        echo "      the Windows build failed; its tests did not run" >>"$details"
        showErrors "$log"
    fi
    wineserver -k </dev/null >/dev/null 2>&1
    rm -rf "$prefix"
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

# A fully static Linux tree of a preset and its tarball, made by cpack in
# the tree as the README gives it: the build is one check, the tarball's
# check (tests/install/check_linux_archive.sh, against the native build of
# the first stage) one more. The arguments after the preset and the
# machine go to cmake; for a cross build the tree's tests run too, and its
# program goes through the toolchain's emulator.
linuxArchive() {
    local preset=$1 arch=$2 dir=build-$1 version checkLog=${log%.log}-archive.log emulator=()
    shift 2
    if { cmake --preset "$preset" -DKORVID_WERROR=ON "$@" &&
         cmake --build "$dir" -j"$jobs" &&
         (cd "$dir" && cpack); } >"$log" 2>&1; then
        count 1 0
    else
        count 0 1
        echo "      the $preset build failed" >>"$details"
        showErrors "$log"
        return
    fi
    if grep -q '^KORVID_TESTS:BOOL=ON$' "$dir/CMakeCache.txt"; then
        runTests "$dir"
    fi
    if [ ! -x build/korvid ] || [ ! -x build/korvid-make-demo ]; then
        count 0 1
        echo "      no native build/korvid: the tarball's check needs it" >>"$details"
        return
    fi
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
    mapfile -t emulator < <(sed -n 's/^KORVID_QEMU:FILEPATH=//p' "$dir/CMakeCache.txt")
    if [[ ${emulator[0]:-} == *-NOTFOUND ]]; then
        count 0 1
        echo "      no qemu-aarch64 to run the $arch program (apt-get install qemu-user)" >>"$details"
        return
    fi
    if bash tests/install/check_linux_archive.sh "$dir/korvid-$version-linux-$arch.tar.gz" "$root" "$version" \
            "$arch" build/korvid build/korvid-make-demo "${emulator[@]}" >"$checkLog" 2>&1; then
        count 1 0
    else
        count 0 1
        { tail -n 60 "$checkLog"; echo "      (the whole output: $checkLog)"; } >>"$details"
    fi
}

# The four downloads built a second time, by tools/release.sh, from a copy
# of these sources in another folder (the files git tracks or would, as
# they are now), compared with those of the trees the stages above built:
# the Release tree's .deb, the static trees' tarballs and the Windows
# tree's ZIP, and the program in each. Each pair compared is one check.
reproducible() {
    local second=$ci/second first=$ci/first out=${log%.log}-compare.log
    rm -rf "$second" "$first"
    mkdir -p "$second/src" "$first"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
        tar --null --no-recursion -T - -cf - | tar -xf - -C "$second/src"
    if ! { (cd "$ci/release-tests" && cpack -G DEB -B "$root/$first") &&
           (cd build-windows && cpack -B "$root/$first"); } >"$log" 2>&1; then
        count 0 1
        echo "      cpack could not package the first build's trees" >>"$details"
        showErrors "$log"
        return
    fi
    if ! "$second/src/tools/release.sh" -j"$jobs" --trees "$second/trees" "$second/dist" >>"$log" 2>&1; then
        count 0 1
        echo "      tools/release.sh failed" >>"$details"
        showErrors "$log"
        return
    fi
    count 1 0
    local -a pairs=()
    local name
    for name in $(cd "$second/dist" && ls korvid[-_]*); do
        case $name in
        *.deb) pairs+=("$first/$name") ;;
        *.zip) pairs+=("$first/$name") ;;
        *-linux-x86_64.tar.gz) pairs+=("build-linux-x86_64/$name") ;;
        *-linux-aarch64.tar.gz) pairs+=("build-linux-aarch64/$name") ;;
        esac
        pairs+=("$second/dist/$name")
    done
    pairs+=("$ci/release-tests/korvid" "$second/trees/release/korvid"
            "build-linux-x86_64/korvid" "$second/trees/linux-x86_64/korvid"
            "build-linux-aarch64/korvid" "$second/trees/linux-aarch64/korvid"
            "build-windows/KORVID.EXE" "$second/trees/windows/KORVID.EXE")
    countChecks "$out" bash tests/install/check_reproducible.sh "${pairs[@]}"
}

# The korvid folder of the user's own state folder, as the program finds
# it: its listing and every file's bytes, or "absent".
stateFolder=${XDG_STATE_HOME:-$HOME/.local/state}/korvid
stateOf() {
    if [ -e "$stateFolder" ]; then
        (cd "$stateFolder" && find . -printf '%y %m %s %p\n' | LC_ALL=C sort &&
            find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
    else
        echo absent
    fi
}

# --- the run -----------------------------------------------------------------

say "Korvid's tests, $jobs cores; each stage's output goes to $logs/"
stateBefore=$(stateOf)

mapfile -t missing < <(bash tools/install-packages.sh --missing)
if ((${#missing[@]})); then
    # What apt-get takes depends on the mirror; on a fresh machine, minutes.
    begin packages "packages: install ${#missing[@]} with apt-get" 180 180
else
    begin packages "packages: all there" 1 1
fi
if bash tools/install-packages.sh </dev/null >"$log" 2>&1; then
    count 1 0
else
    count 0 1
    showErrors "$log"
fi
finish

begin relwithdebinfo "RelWithDebInfo build (g++, -Werror), all tests" 137 34
buildAndTest build -DCMAKE_BUILD_TYPE=RelWithDebInfo
finish

# Built whole so that no optimisation level goes unbuilt; the end-to-end
# tests, which drive the same program through a terminal, run in the other
# trees.
begin release "Release build (g++ -O3, -Werror), unit and fuzz tests" 82 23
ctestArgs=(-L "unit|fuzz")
buildAndTest "$ci/release-tests" -DCMAKE_BUILD_TYPE=Release
ctestArgs=()
finish

begin sanitize "ASan+UBSan build (g++ Debug), all tests" 210 40
buildAndTest "$ci/sanitize" -DCMAKE_BUILD_TYPE=Debug -DKORVID_SANITIZE=address,undefined
finish

begin strict-posix "strict POSIX.1-2008 build of the program (no _GNU_SOURCE)" 21 9
strictPosixBuild
finish

begin libcxx "libc++ build (clang++-14), unit and e2e tests" 128 27
ctestArgs=(-L "unit|e2e")
CC=clang-14 CXX=clang++-14 buildAndTest "$ci/libcxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVID_GTEST_FROM_SOURCE=ON -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
ctestArgs=()
finish

if [ "${KORVID_CHECK_FORMAT:-1}" = 0 ]; then
    stage=$((stage + 1))
    say "[$stage/$stages] format: skipped (KORVID_CHECK_FORMAT=0)"
else
    begin format "format: clang-format over src tests tools bench" 5 5
    checkFormat
    finish
fi

begin tidy "clang-tidy: bugprone and performance checks" 129 19
runTidy
finish

begin fuzz "fuzzing: 6 libFuzzer targets, 15 s each (clang)" 121 110
runFuzz
finish

begin windows "Windows: KORVID.EXE (mingw-w64), tests under wine" 120 83
runWindows
finish

begin linux-x86_64 "Linux x86-64: static korvid, its tarball and its save" 19 8
linuxArchive linux-x86_64 x86_64
finish

begin linux-aarch64 "aarch64: static korvid, tests and save under qemu" 75 35
linuxArchive linux-aarch64 aarch64 -DKORVID_TESTS=ON
finish

begin reproducible "reproducible: the four downloads again, compared" 64 34
reproducible
finish

begin state "your state: $stateFolder as it was" 1 1
if [ "$(stateOf)" = "$stateBefore" ]; then
    count 1 0
else
    count 0 1
    { echo "      a test changed $stateFolder (- before, + after):"
      diff <(echo "$stateBefore") <(stateOf) | grep -E '^[<>]' | sed 's/^</      -/; s/^>/      +/'; } >>"$details"
fi
finish

# The CPU time of every stage: `times` in this shell, not in a subshell,
# since only this shell has waited for them.
times >"$details"
cpu=$(tail -n 1 "$details" | awk '{ for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                                    printf "%d", t }')
rm -f "$details"
say "took $(duration "$SECONDS"), $(duration "$cpu") of CPU time; logs in $logs/"
say "counted once each: the package install, every test, every build, every file"
say "checked for format or by clang-tidy, every fuzz target, and every check of"
say "the Windows and Linux-archive stages"
echo "$passed passed, $failed failed"
((failed == 0))
