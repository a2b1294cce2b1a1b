#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building and testing
# Korvid needs and that this machine lacks; what is there already is left
# alone. The test command (tools/test-all.sh) runs it first.
#
#   tools/install-packages.sh            install the missing ones
#   tools/install-packages.sh --missing  only print them, one a line
#   tools/install-packages.sh --release  install only what tools/release.sh
#                                        needs to build the four downloads
#
# Runs as root, or through sudo otherwise, and reads nothing from standard
# input, so that it works on a fresh CI machine with none.
set -uo pipefail

packages=(g++ cmake make file pkg-config libgtest-dev libgmock-dev googletest libvterm-dev groff-base man-db dpkg-dev
          clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 lintian strace libc++-14-dev libc++abi-14-dev
          g++-mingw-w64-x86-64-posix icoutils wine wine64 tmux xvfb xdotool x11-utils
          g++-aarch64-linux-gnu qemu-user)
# The compilers of the four downloads, and dpkg-shlibdeps for the .deb's
# depends list; tar, gzip, ar and Perl, which make the packages'
# bytes the same on every build, come with them.
releasePackages=(g++ cmake make dpkg-dev g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu)

missingPackages() {
    local pkg
    for pkg in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
    done
}

case ${1:-} in
    --missing)
        missingPackages
        exit 0
        ;;
    --release) packages=("${releasePackages[@]}") ;;
    "") ;;
    *)
        echo "usage: tools/install-packages.sh [--missing | --release]" >&2
        exit 2
        ;;
esac

mapfile -t missing < <(missingPackages)
if ((${#missing[@]} == 0)); then
    echo "every package is installed"
    exit 0
fi
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq </dev/null &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
