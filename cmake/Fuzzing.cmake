# libFuzzer targets, one for each parser of outside input: archive bytes,
# key bytes, typed lines, and the menu keys they turn into. Built only with
# clang and -DKORVID_FUZZ=ON, in a build folder of their own:
#
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz \
#       -DKORVID_FUZZ=ON -DKORVID_TESTS=OFF -DKORVID_WERROR=OFF
#
# tools/fuzz.sh configures, builds and runs them. Every build with tests
# also compiles them around a plain main() and replays the seed corpus
# (tests/CMakeLists.txt, label fuzz).

option(KORVID_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(KORVID_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "KORVID_FUZZ needs clang (libFuzzer); ${CMAKE_CXX_COMPILER_ID} builds no fuzz targets")
  else()
    set(KORVID_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer -g -O1)

    # The whole program is instrumented, so that coverage reaches the code
    # under test and the sanitizers watch it. Everything that links the
    # library then needs the sanitizer runtimes, the program included.
    foreach(library ${KORVID_LIBRARIES})
      target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link ${KORVID_FUZZ_FLAGS})
      target_link_options(${library} INTERFACE -fsanitize=address,undefined)
    endforeach()

    # Each target is tests/fuzz/<name>.cpp linked with libFuzzer's main.
    foreach(name archive journal keys line menu text)
      set(target korvid_fuzz_${name})
      add_executable(${target} tests/fuzz/${name}.cpp)
      target_link_libraries(${target} PRIVATE korvid_app korvid_warnings)
      # The checks' header-only helpers (SelectionChecks.h).
      target_include_directories(${target} PRIVATE tests/support)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${KORVID_FUZZ_FLAGS})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()

    # Writes the seed corpus kept in tests/fuzz/corpus; run by hand when the
    # seeds are to change.
    add_executable(korvid_fuzz_seeds tests/fuzz/seeds.cpp)
    target_link_libraries(korvid_fuzz_seeds PRIVATE korvid_core)
    target_include_directories(korvid_fuzz_seeds PRIVATE tests/support)
    target_compile_options(korvid_fuzz_seeds PRIVATE ${KORVID_FUZZ_FLAGS})
    target_link_options(korvid_fuzz_seeds PRIVATE -fsanitize=address,undefined)
    set_target_properties(korvid_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endif()
