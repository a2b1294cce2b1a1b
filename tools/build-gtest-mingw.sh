#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for 64-bit Windows with Korvid's
# mingw-w64 toolchain into PREFIX (tools/build-gtest-cross.sh does the
# work). The windows-tests preset does this itself when it configures.
#
#   tools/build-gtest-mingw.sh build-windows/gtest
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "$0: x86_64-w64-mingw32-g++-posix not found (install g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
exec bash "$root/tools/build-gtest-cross.sh" "$root/cmake/toolchain-mingw-w64-x86_64.cmake" "$1"
