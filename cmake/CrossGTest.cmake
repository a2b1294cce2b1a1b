# GoogleTest for a cross build's tests (windows-tests, linux-aarch64 with
# KORVID_TESTS): Debian's libgtest-dev is built for the host only, so the
# first configure builds GoogleTest from its sources (/usr/src/googletest)
# with this build's toolchain file into <build>/gtest, about 20 s, once
# (tools/build-gtest-cross.sh). A GTest_DIR given on the command line is
# taken as it is.
set(KORVID_CROSS_GTEST ${CMAKE_BINARY_DIR}/gtest)
if(NOT GTest_DIR OR GTest_DIR STREQUAL "${KORVID_CROSS_GTEST}/lib/cmake/GTest")
  if(NOT CMAKE_TOOLCHAIN_FILE)
    message(FATAL_ERROR "a cross build's tests need its toolchain file (CMAKE_TOOLCHAIN_FILE) to build GoogleTest")
  endif()
  if(NOT EXISTS ${KORVID_CROSS_GTEST}/lib/cmake/GTest/GTestConfig.cmake)
    message(STATUS "Building GoogleTest for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} in ${KORVID_CROSS_GTEST}")
  endif()
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/build-gtest-cross.sh ${CMAKE_TOOLCHAIN_FILE} ${KORVID_CROSS_GTEST}
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/gtest-build.log
    ERROR_FILE ${CMAKE_BINARY_DIR}/gtest-build.log
    RESULT_VARIABLE korvid_gtest_status)
  if(NOT korvid_gtest_status EQUAL 0)
    message(FATAL_ERROR "could not build GoogleTest for this target; see ${CMAKE_BINARY_DIR}/gtest-build.log")
  endif()
  set(GTest_DIR ${KORVID_CROSS_GTEST}/lib/cmake/GTest CACHE PATH "GoogleTest for the cross target" FORCE)
endif()
