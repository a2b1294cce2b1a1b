# The same sources give the same bytes: the programs and the packages of
# one commit are the same files whoever builds them, in whatever folder,
# at whatever time (tools/release.sh builds all four downloads so).
#
# The time written into the packages is the commit's, SOURCE_DATE_EPOCH:
# taken from the environment when set (tools/release.sh and the test
# command set it), else read from git; a copy of the sources outside git
# without it gets the time of configuring and says so. GCC takes the same
# variable from the environment for __DATE__ and __TIME__. Set but empty,
# it is taken as not set.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(KORVID_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE KORVID_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE korvid_git_status ERROR_QUIET)
  if(NOT korvid_git_status EQUAL 0)
    string(TIMESTAMP KORVID_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "Neither SOURCE_DATE_EPOCH nor git gives the sources' time: "
                   "the packages carry this configure's, ${KORVID_SOURCE_DATE_EPOCH}")
  endif()
endif()
if(NOT KORVID_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${KORVID_SOURCE_DATE_EPOCH}', not a count of seconds")
endif()

# The folders of the sources and of the build tree, wherever they lie,
# leave no trace in what the compiler writes (__FILE__, debug
# information): the optimised builds are those the packages are made
# from. The development builds keep the real paths for the debugger. The
# build tree may lie inside the sources; its own map, given last, wins.
add_compile_options(
  "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,MinSizeRel>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,MinSizeRel>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")

# Every package cpack makes is rewritten at once (tools/repack-package.sh,
# run by cmake/RepackPackages.cmake): sorted members, the commit's time,
# owner root, fixed modes, no time in a gzip or ar header.
set(CPACK_KORVID_SOURCE_DATE_EPOCH ${KORVID_SOURCE_DATE_EPOCH})
set(CPACK_KORVID_REPACK ${PROJECT_SOURCE_DIR}/tools/repack-package.sh)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepackPackages.cmake)
