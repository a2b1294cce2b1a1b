#!/usr/bin/env bash
# Builds one include probe of the tree, a source of one include line compiled
# with one layer's library (tests/CMakeLists.txt makes them), and checks the
# outcome:
#
#   builds    the probe compiles: the header is in the layer's reach.
#   refused   the probe fails to compile, and for the reason the layers
#             give: the header is in src/, yet the compiler finds no such
#             header in the layer's include root. A failure for any other
#             reason, or a header that is nowhere, is no proof.
#
# Usage: include_probe.sh builds|refused SRC-DIR CMAKE BUILD-DIR CONFIG TARGET HEADER
set -u
expected=${1:?builds or refused}
src=${2:?the src folder}
cmake=${3:?the cmake program}
tree=${4:?the build tree}
config=${5:?the build configuration}
target=${6:?the probe target}
header=${7:?the header the probe includes}

if [ ! -f "$src/$header" ]; then
    echo "there is no $src/$header: the probe of $target shows nothing"
    exit 1
fi

output=$("$cmake" --build "$tree" --config "$config" --target "$target" 2>&1)
status=$?

# g++ says "HEADER: No such file or directory", clang "'HEADER' file not found".
notFound() {
    grep -F -- "$header" <<<"$output" | grep -qE 'No such file or directory|file not found'
}

case $expected in
builds)
    if ((status != 0)); then
        echo "$target does not build, though $header is in its layer's reach:"
        echo "$output"
        exit 1
    fi
    ;;
refused)
    if ((status == 0)); then
        echo "$target builds: $header is in reach of a layer that may not include it"
        exit 1
    fi
    if ! notFound; then
        echo "$target fails, but not because $header is out of its layer's reach:"
        echo "$output"
        exit 1
    fi
    ;;
*)
    echo "usage: include_probe.sh builds|refused SRC-DIR CMAKE BUILD-DIR CONFIG TARGET HEADER" >&2
    exit 2
    ;;
esac
echo "$target: $header $expected"
