# The Windows build (mingw-w64, cmake/toolchain-mingw-w64-x86_64.cmake):
# the program is KORVID.EXE, the name its players know, statically linked
# by the toolchain file, with a version resource made from the project's
# version. The tests are those of the core and the Windows platform, run
# under wine (tests/windows/); there is no libvterm for Windows, and the
# end-to-end tests of the program need POSIX ptys, so those stay native;
# tests/windows/e2e.sh drives KORVID.EXE itself under wine.
enable_language(RC)
# The application manifest (asInvoker, long paths, Windows 10 and 11) goes
# in through the same resource file.
set(KORVID_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/KORVID.EXE.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/Korvid.manifest.in ${KORVID_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/KorvidVersion.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc @ONLY)
target_sources(korvid PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/KorvidVersion.rc PROPERTIES OBJECT_DEPENDS ${KORVID_MANIFEST})
set_target_properties(korvid PROPERTIES OUTPUT_NAME KORVID SUFFIX .EXE)
# The linker's time stamp in the PE header (and so its checksum) would
# make every build of one commit another file; Windows reads neither.
target_link_options(korvid PRIVATE -Wl,--no-insert-timestamp)
