#!/usr/bin/env bash
# Builds the Windows ZIP of a build with CPack into a scratch folder and
# checks it: its name, that it holds exactly KORVID.EXE, README.txt and
# LICENSE.txt at its root (Explorer's Extract All puts them in a folder
# named after the ZIP), that both texts end every line with CR LF,
# that README.txt's headings are underlined to their length, that
# the program imports only Windows's own DLLs (so it runs copied alone into
# the game's folder), and carries its icon (the sizes Explorer shows, 32
# bits with alpha), its version resource with every string the file's
# Properties show, and its application manifest (run as the invoker, long
# paths, Windows 10 and 11). The resources are read with wrestool and
# icotool (icoutils).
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
expected=$(printf './%s\n' KORVID.EXE LICENSE.txt README.txt)
if [ "$contents" != "$expected" ]; then
    fail "the ZIP holds"$'\n'"$contents"$'\n'"and should hold, at its root,"$'\n'"$expected"
fi

folder=$scratch/unpacked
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

# The icon and the version resource, as Explorer reads them.
checkResources() {
    local program=$1 icons strings expected_icons want
    for tool in wrestool icotool; do
        if ! command -v "$tool" >/dev/null; then
            fail "no $tool to read KORVID.EXE's resources (apt-get install icoutils)"
            return
        fi
    done
    # The first icon group (type 14) is the one Explorer shows for the file.
    wrestool -x --type=14 "$program" >"$scratch/group.ico" 2>"$scratch/wrestool.err" || true
    icons=$(icotool -l "$scratch/group.ico" 2>&1 |
        sed -n 's/^--icon --index=[0-9]* --width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=\([0-9]*\) .*/\1x\2x\3/p')
    echo "icon: $(tr '\n' ' ' <<<"$icons")"
    expected_icons=$(printf '%s\n' 16x16x32 24x24x32 32x32x32 48x48x32 256x256x32)
    [ "$icons" = "$expected_icons" ] ||
        fail "KORVID.EXE's icon holds '$(tr '\n' ' ' <<<"$icons")', not 16, 24, 32, 48 and 256 pixels at 32 bits"
    # Each image's alpha is the picture's outline: some pixels wholly
    # transparent, most wholly opaque (an alpha of 0 throughout would leave
    # Windows the mask alone).
    perl -0777 -ne '
        my $ico = $_;
        my ($count) = unpack "x4 v", $ico;
        for my $i (0 .. $count - 1) {
            my ($w, $size, $offset) = unpack "C x7 V V", substr($ico, 6 + 16 * $i, 16);
            $w ||= 256;
            my ($header, $bits) = unpack "V x10 v", substr($ico, $offset, 16);
            my @alpha = map { ord substr($ico, $offset + $header + 4 * $_ + 3, 1) } 0 .. $w * $w - 1;
            my $clear = grep { $_ == 0 } @alpha;
            my $solid = grep { $_ == 255 } @alpha;
            exit 1 unless $bits == 32 && $clear > 0 && $solid > @alpha / 2;
        }' "$scratch/group.ico" || fail "an image of KORVID.ico has no alpha channel to speak of"
    # The version resource (type 16): its fixed file version and its
    # strings, each "Key=Value", walked as Windows lays the tree out (each
    # node: its length, its value's length, its type, its key in UTF-16,
    # padding to 4 bytes, the value, the children).
    wrestool -x --raw --type=16 "$program" >"$scratch/version.res" 2>>"$scratch/wrestool.err" || true
    strings=$(perl -0777 -e '
        use Encode qw(decode);
        my $res = <STDIN>;
        sub text { my $s = decode("UTF-16LE", shift); $s =~ s/\0.*//s; $s }
        sub node {
            my ($at, $parent) = @_;
            my ($length, $valueLength, $type) = unpack "v v v", substr($res, $at, 6);
            my $keyEnd = index($res, "\0\0", $at + 6);
            $keyEnd++ while ($keyEnd - $at) % 2;
            my $key = text(substr($res, $at + 6, $keyEnd - $at - 6));
            my $value = ($keyEnd + 2 + 3) & ~3;
            if ($key eq "VS_VERSION_INFO") {
                my ($sig, $ms, $ls) = unpack "V x4 V V", substr($res, $value, 16);
                printf "FILEVERSION=%d.%d.%d.%d\n", $ms >> 16, $ms & 0xffff, $ls >> 16, $ls & 0xffff
                    if $sig == 0xfeef04bd;
            }
            if ($parent =~ /^[0-9A-Fa-f]{8}$/) {
                print "$key=", text(substr($res, $value, 2 * $valueLength)), "\n";
                return $length;
            }
            my $child = ($value + ($type ? 2 * $valueLength : $valueLength) + 3) & ~3;
            while ($child < $at + $length) {
                my $childLength = node($child, $key) or last;
                $child = ($child + $childLength + 3) & ~3;
            }
            return $length;
        }
        node(0, "") if length $res;' <"$scratch/version.res")
    echo "version resource:"
    sed 's/^/    /' <<<"$strings"
    for want in "FILEVERSION=${version}.0" "ProductName=Korvid" "ProductVersion=$version" "FileVersion=$version" \
        "OriginalFilename=KORVID.EXE" "InternalName=KORVID" "CompanyName=The Korvid developers" \
        "FileDescription=Korvid: chooses the options the game's cheat menu offers" \
        "LegalCopyright=Copyright (c) 2026 The Korvid developers, MIT License"; do
        grep -qxF -- "$want" <<<"$strings" || fail "KORVID.EXE's version resource lacks $want"
    done
}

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
    checkResources "$program"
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
