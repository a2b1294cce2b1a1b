# Installation rules, manual page and CPack set-up.
#
# `cmake --install <build> --prefix P` installs exactly these files:
#   P/bin/korvid                       the program
#   P/share/man/man1/korvid.1.gz       its manual page (korvid.1 when no gzip)
#   P/share/doc/korvid/copyright       the licence, in Debian's machine-readable form
#   P/share/doc/korvid/changelog.gz    the release notes (changelog when no gzip)
# Nothing else is installed: not korvid-make-demo, not the tests, not the
# static libraries.
#
# The Debian package (see README.md, "Install"):
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF -DKORVID_WERROR=OFF
#   cmake --build build-release -j
#   (cd build-release && cpack -G DEB)

# The Windows build is packaged as a ZIP instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
  return()
endif()
# The fully static build as a tarball for any distribution; the Debian
# package stays dynamically linked, as Debian expects.
if(KORVID_PORTABLE)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingPortable.cmake)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS korvid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's hardening: the whole symbol table bound at start, so that it can
# be made read-only (the program starts once; the cost is not felt).
target_link_options(korvid PRIVATE -Wl,-z,relro -Wl,-z,now)
# And the C library's checked variants of its buffer functions, which need
# an optimised build; the sanitizers watch the buffers in their own builds.
if(NOT KORVID_SANITIZE AND NOT KORVID_FUZZ)
  foreach(target korvid ${KORVID_LIBRARIES})
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endforeach()
endif()
# A stripped install also drops the compiler's notes, as Debian's own
# packaging tools do; `strip` alone keeps them.
install(CODE "set(korvid_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "${korvid_strip}" --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/korvid"
                    RESULT_VARIABLE korvid_strip_status)
    if(NOT korvid_strip_status EQUAL 0)
      message(FATAL_ERROR "could not strip the notes from bin/korvid")
    endif()
  endif()
]])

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

# The copyright file, in Debian's machine-readable format, made from LICENSE
# so that the two cannot differ: the licence's text from its first
# paragraph on, each line indented by one blank, empty lines as " .".
set(KORVID_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVID_LICENSE})
file(READ ${KORVID_LICENSE} KORVID_LICENSE_TEXT)
string(FIND "${KORVID_LICENSE_TEXT}" "Permission is hereby granted" KORVID_LICENSE_START)
if(KORVID_LICENSE_START LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT permission notice")
endif()
string(SUBSTRING "${KORVID_LICENSE_TEXT}" ${KORVID_LICENSE_START} -1 KORVID_LICENSE_BODY)
string(STRIP "${KORVID_LICENSE_BODY}" KORVID_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" KORVID_LICENSE_BODY "${KORVID_LICENSE_BODY}")
string(REPLACE "\n" "\n " KORVID_LICENSE_BODY "${KORVID_LICENSE_BODY}")
set(KORVID_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/copyright)
file(WRITE ${KORVID_COPYRIGHT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: korvid
Upstream-Contact: The Korvid developers <korvid@korvid.invalid>

Files: *
Copyright: 2026 The Korvid developers
License: Expat

License: Expat
 ${KORVID_LICENSE_BODY}
")

# The changelog, compressed as the manual page is: changelog.gz is the name
# Debian gives it in a package made by its own developers, as this one is.
set(KORVID_CHANGELOG_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog)
if(KORVID_GZIP)
  set(KORVID_CHANGELOG_NAME changelog.gz)
  set(KORVID_CHANGELOG_BUILT ${CMAKE_CURRENT_BINARY_DIR}/${KORVID_CHANGELOG_NAME})
  add_custom_command(
    OUTPUT ${KORVID_CHANGELOG_BUILT}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${KORVID_GZIP} ${KORVID_CHANGELOG_SOURCE} ${KORVID_CHANGELOG_BUILT}
    DEPENDS ${KORVID_CHANGELOG_SOURCE}
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(korvid-changelog ALL DEPENDS ${KORVID_CHANGELOG_BUILT})
else()
  set(KORVID_CHANGELOG_NAME changelog)
  set(KORVID_CHANGELOG_BUILT ${KORVID_CHANGELOG_SOURCE})
endif()
install(FILES ${KORVID_COPYRIGHT} ${KORVID_CHANGELOG_BUILT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvid developers")
# The .invalid domain says openly that the address reaches nobody yet;
# lintian refuses a host such as localhost that is not a domain at all.
set(CPACK_PACKAGE_CONTACT "The Korvid developers <korvid@korvid.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "choose the options that the game's cheat menu offers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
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
            ${KORVID_MAN_SOURCE} ${KORVID_MAN_NAME} ${PROJECT_VERSION}
            ${KORVID_CHANGELOG_NAME})
  set_tests_properties(install.tree PROPERTIES LABELS install TIMEOUT 120)

  # What the Debian package holds and depends on. A sanitizer build links
  # the sanitizer runtimes and so depends on more; the check is meant for
  # the plain build.
  if(NOT KORVID_SANITIZE)
    add_test(NAME install.debian_package
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_package.sh
              ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${KORVID_MAN_SOURCE}
              ${KORVID_MAN_NAME} ${PROJECT_VERSION} ${KORVID_LICENSE} ${KORVID_CHANGELOG_SOURCE})
    set_tests_properties(install.debian_package PROPERTIES
      LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77)
  endif()
endif()
