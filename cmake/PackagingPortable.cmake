# The fully static Linux build's archive, for players of any distribution
# (the linux-x86_64 and linux-aarch64 presets):
#
#   cmake --preset linux-x86_64 && cmake --build --preset linux-x86_64
#   (cd build-linux-x86_64 && cpack)  -> build-linux-x86_64/korvid-<version>-linux-x86_64.tar.gz
#
# The archive holds one folder, korvid-<version>-linux-<architecture>, with
# exactly
#   korvid     the program, needing no shared library
#   korvid.1   its manual page, as it is (man ./korvid.1)
#   README     where to put it and what to expect
#   LICENSE    the licence

set(KORVID_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
set(KORVID_LINUX_PACKAGE korvid-${PROJECT_VERSION}-linux-${KORVID_ARCHITECTURE})

install(TARGETS korvid RUNTIME DESTINATION .)

# The title's underline as long as the title.
string(LENGTH "Korvid ${PROJECT_VERSION} for Linux (${KORVID_ARCHITECTURE})" KORVID_TITLE_LENGTH)
string(REPEAT "=" ${KORVID_TITLE_LENGTH} KORVID_README_UNDERLINE)
set(KORVID_LINUX_README ${CMAKE_CURRENT_BINARY_DIR}/README)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/README-linux.txt ${KORVID_LINUX_README} @ONLY)
install(FILES ${KORVID_LINUX_README} ${CMAKE_CURRENT_SOURCE_DIR}/doc/korvid.1 ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        DESTINATION .)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME korvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvid developers")
set(CPACK_PACKAGE_FILE_NAME ${KORVID_LINUX_PACKAGE})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# tools/test-all.sh checks the archive (tests/install/check_linux_archive.sh):
# its contents, that its program needs no shared library, and that it saves
# the bytes the native build saves.
