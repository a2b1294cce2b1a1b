#!/usr/bin/env bash
# Builds the four downloads of this commit into one folder, with their
# checksums:
#
#   korvid_<version>_<arch>.deb                the Debian package (preset release)
#   korvid-<version>-linux-x86_64.tar.gz       the static programs (presets
#   korvid-<version>-linux-aarch64.tar.gz      linux-x86_64, linux-aarch64)
#   korvid-<version>-windows-x86_64.zip        KORVID.EXE (preset windows)
#   SHA256SUMS                                 sha256sum -c SHA256SUMS checks them
#
# Each comes from its preset's tree, configured afresh (no cache of an
# earlier configure carries over) and packaged by cpack. The bytes are the
# same on every build of the commit, in any folder, at any time
# (cmake/Reproducible.cmake): SOURCE_DATE_EPOCH is the commit's time
# unless set already. Needs the packages of `tools/install-packages.sh
# --release`.
#
# Usage: tools/release.sh [-j N] [--trees DIR] [OUTDIR]
#   OUTDIR      where the downloads go (default: dist)
#   --trees DIR where the four build trees go (default: build-dist), as
#               DIR/release, DIR/linux-x86_64, DIR/linux-aarch64, DIR/windows
#   -j N        jobs per build (default: every core)
set -euo pipefail

usage() {
    echo "usage: tools/release.sh [-j N] [--trees DIR] [OUTDIR]" >&2
    exit 2
}

jobs=$(nproc)
trees=build-dist
out=dist
while (($#)); do
    case $1 in
    -j) (($# >= 2)) || usage; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --trees) (($# >= 2)) || usage; trees=$2; shift 2 ;;
    -*) usage ;;
    *) out=$1; shift; (($# == 0)) || usage ;;
    esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage

# Paths given are taken from where the command was typed; the builds run
# from the sources.
mkdir -p "$trees" "$out"
trees=$(realpath "$trees")
out=$(realpath "$out")
cd "$(dirname "$0")/.."

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
        echo "tools/release.sh: not a git checkout: set SOURCE_DATE_EPOCH to the sources' time" >&2
        exit 2
    fi
fi
export SOURCE_DATE_EPOCH

# package PRESET CPACK-ARGUMENT...: configures PRESET's tree afresh, builds
# it and runs cpack there; prints the package's path.
package() {
    local preset=$1 tree=$trees/$1 log=$trees/$1.log started=$SECONDS
    shift
    if ! { cmake --preset "$preset" --fresh -B "$tree" &&
           cmake --build "$tree" -j"$jobs" &&
           (cd "$tree" && rm -f korvid[-_]*.deb korvid-*.tar.gz korvid-*.zip && cpack "$@"); } \
            >"$log" 2>&1 </dev/null; then
        tail -n 30 "$log" >&2
        echo "tools/release.sh: the $preset build failed; its whole output: $log" >&2
        exit 1
    fi
    echo "  $preset: $((SECONDS - started)) s" >&2
    find "$tree" -maxdepth 1 -type f \( -name 'korvid_*.deb' -o -name 'korvid-*.tar.gz' -o -name 'korvid-*.zip' \)
}

echo "Building the downloads of $(git describe --always --dirty 2>/dev/null || echo 'these sources'), $jobs jobs" >&2
names=()
for preset in release linux-x86_64 linux-aarch64 windows; do
    args=()
    [ "$preset" != release ] || args=(-G DEB)
    file=$(package "$preset" "${args[@]}") || exit 1
    if [ ! -f "$file" ]; then
        echo "tools/release.sh: cpack made no package in $trees/$preset" >&2
        exit 1
    fi
    cp "$file" "$out/"
    chmod 0644 "$out/$(basename "$file")"
    names+=("$(basename "$file")")
done
mapfile -t names < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
(cd "$out" && sha256sum "${names[@]}" >SHA256SUMS && chmod 0644 SHA256SUMS)
echo "In $out:" >&2
(cd "$out" && ls -l "${names[@]}" SHA256SUMS | sed 's/^/  /' >&2)
