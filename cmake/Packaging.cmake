# Installation rules, manual page and CPack set-up.
#
# `cmake --install <build> --prefix P` installs exactly two files:
#   P/bin/korvid                       the program
#   P/share/man/man1/korvid.1.gz       its manual page (korvid.1 when no gzip)
# Nothing else is installed: not korvid-make-demo, not the tests, not the
# static libraries.
#
# The Debian package (see README.md, "Install"):
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF -DKORVID_WERROR=OFF
#   cmake --build build-release -j
#   (cd build-release && cpack -G DEB)

include(GNUInstallDirs)

install(TARGETS korvid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed the way Debian wants it (gzip -9n: best
# compression, no name or time stamp, so the same source gives the same
# bytes). gzip is part of every Debian system; elsewhere, without it, the
# page is installed as it is.
set(KORVID_MAN_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/doc/korvid.1)
find_program(KORVID_GZIP gzip)
mark_as_advanced(KORVID_GZIP)
if(KORVID_GZIP)
  set(KORVID_MAN_NAME korvid.1.gz)
  set(KORVID_MAN_BUILT ${CMAKE_CURRENT_BINARY_DIR}/${KORVID_MAN_NAME})
  add_custom_command(
    OUTPUT ${KORVID_MAN_BUILT}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${KORVID_GZIP} ${KORVID_MAN_SOURCE} ${KORVID_MAN_BUILT}
    DEPENDS ${KORVID_MAN_SOURCE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(korvid-man ALL DEPENDS ${KORVID_MAN_BUILT})
else()
  set(KORVID_MAN_NAME korvid.1)
  set(KORVID_MAN_BUILT ${KORVID_MAN_SOURCE})
endif()
install(FILES ${KORVID_MAN_BUILT} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvid developers")
set(CPACK_PACKAGE_CONTACT "Korvid developers <korvid@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "choose the options that the game's cheat menu offers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvid developers <korvid@localhost>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Korvid edits which options a game's cheat menu offers. Run
from the game's directory, it shows the 17 known option names on one colour
text screen, lets the user pick the ones that fit in the menu's fixed room of
141 bytes, and writes the choice into the game's compiled script archive
(USECODE/EUSECODE.FLX) in place, without changing the file's length.")
# A tool for a game's files, not a game: Debian's games section wants its
# programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# korvid_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The depends list comes from the binary (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# CPack quietly drops the depends list when dpkg-shlibdeps is missing; a
# package without it would install where it cannot run. Refuse instead.
set(KORVID_CPACK_OPTIONS ${CMAKE_CURRENT_BINARY_DIR}/KorvidCPackOptions.cmake)
file(WRITE ${KORVID_CPACK_OPTIONS} [[
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KORVID_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KORVID_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing: install the dpkg-dev package "
                        "(apt-get install dpkg-dev), then run cpack again.")
  endif()
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${KORVID_CPACK_OPTIONS})

include(CPack)

if(KORVID_TESTS)
  # What `cmake --install` puts in a prefix, and whether the manual renders.
  add_test(NAME install.tree
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_install.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} $<TARGET_FILE:korvid>
            ${KORVID_MAN_SOURCE} ${KORVID_MAN_NAME} ${PROJECT_VERSION})
  set_tests_properties(install.tree PROPERTIES LABELS install TIMEOUT 120)

  # What the Debian package holds and depends on. A sanitizer build links
  # the sanitizer runtimes and so depends on more; the check is meant for
  # the plain build.
  if(NOT KORVID_SANITIZE)
    add_test(NAME install.debian_package
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_package.sh
              ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${KORVID_MAN_SOURCE}
              ${KORVID_MAN_NAME} ${PROJECT_VERSION})
    set_tests_properties(install.debian_package PROPERTIES
      LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()
endif()
