# The Windows build (mingw-w64, cmake/toolchain-mingw-w64-x86_64.cmake):
# the program is KORVID.EXE, the name its players know, statically linked
# by the toolchain file, with a version resource made from the project's
# version. The tests are those of the core and the Windows platform, run
# under wine (tests/windows/); there is no libvterm for Windows, and the
# end-to-end tests of the program need POSIX ptys, so those stay native;
# tests/windows/e2e.sh drives KORVID.EXE itself under wine.
enable_language(RC)
# The application manifest (asInvoker, long paths, Windows 10 and 11) and
# the icon go in through the same resource file.
set(KORVID_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/KORVID.EXE.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/Korvid.manifest.in ${KORVID_MANIFEST} @ONLY)
# The icon, KORVID.ico, drawn from its pixel map by tools/make_icon.cpp,
# which is built here for the machine that builds: this tree's compiler
# makes Windows programs only.
find_program(KORVID_HOST_CXX NAMES g++ c++ clang++ REQUIRED)
mark_as_advanced(KORVID_HOST_CXX)
set(KORVID_ICON_TOOL ${CMAKE_CURRENT_BINARY_DIR}/korvid-make-icon)
set(KORVID_ICON_MAP ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/KorvidIcon.txt)
set(KORVID_ICON ${CMAKE_CURRENT_BINARY_DIR}/KORVID.ico)
set(KORVID_ICON_TOOL_FLAGS -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast)
if(KORVID_WERROR)
  list(APPEND KORVID_ICON_TOOL_FLAGS -Werror)
endif()
add_custom_command(
  OUTPUT ${KORVID_ICON_TOOL}
  COMMAND ${KORVID_HOST_CXX} ${KORVID_ICON_TOOL_FLAGS} -o ${KORVID_ICON_TOOL} ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_icon.cpp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_icon.cpp
  COMMENT "Building the icon's drawing tool for this machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${KORVID_ICON}
  COMMAND ${KORVID_ICON_TOOL} ${KORVID_ICON_MAP} ${KORVID_ICON}
  DEPENDS ${KORVID_ICON_TOOL} ${KORVID_ICON_MAP}
  COMMENT "Drawing KORVID.ico"
  VERBATIM)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/KorvidVersion.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc @ONLY)
target_sources(korvid PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc ${KORVID_ICON})
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc PROPERTIES
                            OBJECT_DEPENDS "${KORVID_MANIFEST};${KORVID_ICON}")
set_target_properties(korvid PROPERTIES OUTPUT_NAME KORVID SUFFIX .EXE)
# The linker's time stamp in the PE header (and so its checksum) would
# make every build of one commit another file; Windows reads neither.
target_link_options(korvid PRIVATE -Wl,--no-insert-timestamp)
