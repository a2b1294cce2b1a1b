# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu
# (the linux-aarch64 preset):
#   cmake -S . -B build-linux-aarch64 --toolchain cmake/toolchain-aarch64-linux-gnu.cmake -DKORVID_PORTABLE=ON
# The program is linked fully static (KORVID_PORTABLE), so qemu-aarch64 (package
# qemu-user) runs it and the tests without a sysroot or binfmt; the tests
# and test discovery go through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVID_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KORVID_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KORVID_CROSS_PREFIX}-g++)

# Libraries, headers and packages come from the target's root only; programs
# (the build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVID_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config ignores the find-root modes: point it at the target's own
# modules, so no host library (libvterm) is taken for the target's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${KORVID_CROSS_PREFIX}/pkgconfig:${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# GoogleTest for the target is found through GTest_DIR, which the find-root
# modes leave alone (cmake/CrossGTest.cmake builds it).

find_program(KORVID_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(KORVID_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVID_QEMU})
endif()
