# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
#   cmake -S . -B build-windows --toolchain cmake/toolchain-mingw-w64-x86_64.cmake
# Tests and test discovery run the .exe files through wine: set WINEPREFIX
# to a temporary folder before configuring or building, or wine makes a
# prefix in the home folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVID_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix compilers: std::thread and std::mutex need the posix thread model.
set(CMAKE_C_COMPILER ${KORVID_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVID_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVID_MINGW_PREFIX}-windres)

# Libraries, headers and packages come from the target's root only; programs
# (the build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVID_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config ignores the find-root modes: point it at the target's own
# modules, so no host library (libvterm) is taken for a Windows one.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Packages built for the target outside its root (GoogleTest from
# tools/build-gtest-mingw.sh) are found through <Package>_DIR, which the
# find-root modes leave alone: -DGTest_DIR=PREFIX/lib/cmake/GTest.

# Statically linked, so the .exe runs copied alone into a folder: without
# this it needs libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(KORVID_WINE wine)
if(KORVID_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVID_WINE})
endif()
