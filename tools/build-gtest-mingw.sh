#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for 64-bit Windows from Debian's source
# copy (/usr/src/googletest, package googletest) with Korvid's mingw-w64
# toolchain, and installs them into PREFIX, where a cross build finds them
# with -DCMAKE_PREFIX_PATH=PREFIX (or -DGTest_DIR=PREFIX/lib/cmake/GTest).
# Debian's libgtest-dev is built for the host only.
#
#   tools/build-gtest-mingw.sh build-windows/gtest
#
# Does nothing when PREFIX already holds a complete build.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/toolchain-mingw-w64-x86_64.cmake"
source_dir="${GTEST_SOURCE_DIR:-/usr/src/googletest}"
mkdir -p "$1"
prefix="$(cd "$1" && pwd)"

# The installed package configuration is written last, so its presence
# with all four libraries means an earlier run finished.
complete=yes
for file in lib/cmake/GTest/GTestConfig.cmake lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a; do
    [ -f "$prefix/$file" ] || complete=no
done
if [ "$complete" = yes ]; then
    echo "GoogleTest for mingw-w64 already in $prefix"
    exit 0
fi

if [ ! -f "$source_dir/CMakeLists.txt" ]; then
    echo "$0: no GoogleTest sources in $source_dir (install the googletest package)" >&2
    exit 1
fi
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "$0: x86_64-w64-mingw32-g++-posix not found (install g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# No emulator here: nothing of GoogleTest's own is run, so wine is not needed.
cmake -S "$source_dir" -B "$work" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON \
    -Dgtest_build_tests=OFF \
    -Dgmock_build_tests=OFF
cmake --build "$work" -j"$(nproc)"
cmake --install "$work"
echo "GoogleTest for mingw-w64 installed in $prefix"
