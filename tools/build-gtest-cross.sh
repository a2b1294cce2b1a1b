#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for a cross target from Debian's source
# copy (/usr/src/googletest, package googletest) with one of Korvid's
# toolchain files, and installs them into PREFIX, where a cross build finds
# them with -DGTest_DIR=PREFIX/lib/cmake/GTest. Debian's libgtest-dev is
# built for the host only. A cross build with tests runs this itself when
# it configures (cmake/CrossGTest.cmake).
#
#   tools/build-gtest-cross.sh cmake/toolchain-aarch64-linux-gnu.cmake build-linux-aarch64/gtest
#
# Does nothing when PREFIX already holds a complete build.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 TOOLCHAIN-FILE PREFIX" >&2
    exit 2
fi

toolchain="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
source_dir="${GTEST_SOURCE_DIR:-/usr/src/googletest}"
mkdir -p "$2"
prefix="$(cd "$2" && pwd)"

# The installed package configuration is written last, so its presence
# with all four libraries means an earlier run finished.
complete=yes
for file in lib/cmake/GTest/GTestConfig.cmake lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a; do
    [ -f "$prefix/$file" ] || complete=no
done
if [ "$complete" = yes ]; then
    echo "GoogleTest for $(basename "$toolchain" .cmake) already in $prefix"
    exit 0
fi

if [ ! -f "$source_dir/CMakeLists.txt" ]; then
    echo "$0: no GoogleTest sources in $source_dir (install the googletest package)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# No emulator here: nothing of GoogleTest's own is run.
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
echo "GoogleTest for $(basename "$toolchain" .cmake) installed in $prefix"
