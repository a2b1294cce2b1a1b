#!/usr/bin/env bash
# Builds the Windows ZIP of a build with CPack into a scratch folder and
# checks it: its name, that it holds exactly KORVID.EXE, README.txt and
# LICENSE.txt in one folder, that both texts end every line with CR LF,
# that README.txt's headings are underlined to their length, that
# the program imports only Windows's own DLLs (so it runs copied alone into
# the game's folder) and carries its version resource and its application
# manifest (run as the invoker, long paths, Windows 10 and 11).
#
# Usage: check_package.sh CPACK BUILD_DIR OBJDUMP EXE VERSION
set -euo pipefail

if [ $# -ne 5 ]; then
    echo "usage: $0 CPACK BUILD_DIR OBJDUMP EXE VERSION" >&2
    exit 2
fi
cpack=$1 build=$2 objdump=$3 exe=$4 version=$5

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

name=korvid-$version-windows-x86_64
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" </dev/null >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack did not build the ZIP"
    exit 1
fi
zip=$scratch/out/$name.zip
if [ ! -f "$zip" ]; then
    ls -l "$scratch/out"
    echo "FAIL: no $name.zip"
    exit 1
fi

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
contents=$(cd "$scratch/unpacked" && find . -type f | sort)
expected=$(printf './%s/%s\n' "$name" KORVID.EXE "$name" LICENSE.txt "$name" README.txt)
if [ "$contents" != "$expected" ]; then
    fail "the ZIP holds"$'\n'"$contents"$'\n'"and should hold"$'\n'"$expected"
fi

folder=$scratch/unpacked/$name
for text in README.txt LICENSE.txt; do
    file=$folder/$text
    [ -f "$file" ] || continue
    # Every LF follows a CR, and the text ends with a line end.
    if ! perl -0777 -ne 'exit((/(?<!\r)\n/ || !/\r\n\z/) ? 1 : 0)' "$file"; then
        fail "$text has line ends other than CR LF"
    fi
done
grep -q "Korvid $version for Windows" "$folder/README.txt" 2>/dev/null ||
    fail "README.txt does not name the version $version"
grep -q "same directory as U8.EXE" "$folder/README.txt" 2>/dev/null ||
    fail "README.txt does not say where KORVID.EXE goes"
# Each line of = or - underlines the heading above it, to the heading's length.
if [ -f "$folder/README.txt" ]; then
    underlines=$(tr -d '\r' <"$folder/README.txt" |
        awk '/^(=+|-+)$/ && length($0) != length(above) { print NR ": " above } { above = $0 }')
    [ -z "$underlines" ] || fail "README.txt headings underlined to another length:"$'\n'"$underlines"
fi

program=$folder/KORVID.EXE
if [ -f "$program" ]; then
    cmp -s <(head -c 2 "$program") <(printf MZ) || fail "KORVID.EXE is no Windows program"
    # Windows's own DLLs, which every installation has; anything else (the
    # compiler's runtimes) would have to be copied beside the program.
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
    [ -n "$imports" ] || fail "objdump lists no imported DLL"
    while IFS= read -r dll; do
        [ -n "$dll" ] || continue
        case "${dll,,}" in
        kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
        *) fail "KORVID.EXE imports $dll, which is not part of Windows" ;;
        esac
    done <<<"$imports"
    echo "imports: $(tr '\n' ' ' <<<"$imports")"
    # The version resource keeps its strings in UTF-16.
    KORVID_VERSION=$version perl -0777 -ne '
        my $utf16 = sub { join "", map { "$_\0" } split //, shift };
        exit((index($_, $utf16->("ProductVersion")) >= 0 && index($_, $utf16->($ENV{KORVID_VERSION})) >= 0) ? 0 : 1)
    ' "$program" || fail "KORVID.EXE carries no version resource"
    # The application manifest: resource type 24 (RT_MANIFEST), ID 1, the
    # one Windows reads when it starts a program.
    perl -0777 -ne 'exit(/^\s*\S+\s+Entry: ID: 0x000018,.*\n\s*\S+\s+Name Table:.*\n\s*\S+\s+Entry: ID: 0x000001,/m ? 0 : 1)' \
        <("$objdump" -p "$program") || fail "KORVID.EXE's resource table holds no manifest (type 24, ID 1)"
    manifest=$(perl -0777 -ne 'print $1 if /(<assembly\b.*?<\/assembly>)/s' "$program")
    if [ -z "$manifest" ]; then
        fail "KORVID.EXE carries no manifest text"
    else
        grep -qE '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
            fail "the manifest does not ask to run as the invoker"
        grep -qE '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
            <<<"$manifest" || fail "the manifest does not make the program long path aware"
        # The one identifier that Windows 10 and Windows 11 both answer to.
        grep -qF '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest" ||
            fail "the manifest does not name Windows 10 and 11 as supported"
    fi
    cmp -s "$program" "$exe" && fail "the ZIP's KORVID.EXE is not stripped"
fi

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the ZIP holds KORVID.EXE, README.txt and LICENSE.txt as it should"
