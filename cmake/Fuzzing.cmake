# Fuzz targets: each is one file defining LLVMFuzzerTestOneInput over a real parser of outside
# input. In the clang build (MORVIK_FUZZ) they link libFuzzer; in the normal build they link a
# small replay main, and ctest feeds them their whole corpus, crash regressions included.
option(MORVIK_FUZZ "Build the libFuzzer targets with clang (make fuzz)" OFF)

if(MORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVIK_FUZZ needs clang (make fuzz configures clang++-16)")
  endif()
  # Everything the targets link is instrumented for coverage; only the targets get libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# morvik_fuzz_target(NAME [SOURCES ...] LIBS ...): fuzz/NAME.cpp (plus the project's own sources
# named, where their library would bring far more), its corpus in fuzz/corpus/NAME.
function(morvik_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(MORVIK_FUZZ)
    add_executable(fuzz_${name} ${name}.cpp ${F_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(morvik_fuzzers fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY MORVIK_FUZZ_TARGETS ${name})
  elseif(MORVIK_BUILD_TESTS)
    add_executable(fuzz_${name} ${name}.cpp replay_main.cpp ${F_SOURCES})
    add_test(NAME fuzz_replay_${name}
             COMMAND fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit)
  else()
    return()
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} morvik_flags)
endfunction()
