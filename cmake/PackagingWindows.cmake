# The Windows build's installation and its ZIP, for players who copy
# KORVID.EXE into the game's folder:
#
#   cmake --preset windows && cmake --build --preset windows
#   (cd build-windows && cpack)      -> build-windows/korvid-<version>-windows-x86_64.zip
#
# The ZIP holds, at its root, exactly
#   KORVID.EXE    the program, statically linked: it imports only Windows's own DLLs
#   README.txt    where to put it and what to expect
#   LICENSE.txt   the licence
# both texts with CR LF line ends, as every Windows editor shows them.
# Explorer's "Extract All" makes a folder named after the ZIP itself
# (korvid-<version>-windows-x86_64): a folder of the same name inside it
# would be extracted as a second one within the first.

install(TARGETS korvid RUNTIME DESTINATION .)

set(KORVID_WINDOWS_README ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
set(KORVID_WINDOWS_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/README-windows.txt ${KORVID_WINDOWS_README}
               @ONLY NEWLINE_STYLE CRLF)
# @ONLY replaces nothing in the licence, which has no @ signs; the line
# ends are what this is for.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${KORVID_WINDOWS_LICENSE} @ONLY NEWLINE_STYLE CRLF)
install(FILES ${KORVID_WINDOWS_README} ${KORVID_WINDOWS_LICENSE} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvid developers")
set(CPACK_PACKAGE_FILE_NAME korvid-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

if(KORVID_TESTS)
  # What the ZIP holds, and that the program imports only system DLLs.
  find_program(KORVID_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump)
  add_test(NAME windows.package
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/check_package.sh
            ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${KORVID_OBJDUMP} $<TARGET_FILE:korvid>
            ${PROJECT_VERSION})
  set_tests_properties(windows.package PROPERTIES LABELS windows TIMEOUT 120)

  # README.txt against what KORVID.EXE prints and does under wine, in a game
  # folder made by the native build's demo maker, as there is no Windows
  # one: the default preset's tree, which the test command builds first.
  set(KORVID_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
      "The native build tree whose korvid-make-demo makes the README check's game folder")
  add_test(NAME windows.readme
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/check_readme.sh ${KORVID_WINDOWS_README}
            $<TARGET_FILE:korvid> ${KORVID_NATIVE_BUILD}/korvid-make-demo)
  set_tests_properties(windows.readme PROPERTIES LABELS windows TIMEOUT 300 FIXTURES_REQUIRED wine)
endif()
