# morvik_test(NAME [LABELS ...] SOURCES ... LIBS ...): one GoogleTest program, each test visible
# to ctest. LABELS is `unit` unless given: `servers` for a program that starts a server on
# loopback (MariaDB, vsftpd, smbd, SMTP, HTTP, gRPC) or the engine, `gui` for the console's.
include(GoogleTest)
function(morvik_test name)
  if(NOT MORVIK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES MORVIK_TEST TRUE)
  target_link_libraries(${name} PRIVATE ${T_LIBS} morvik_flags GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE MORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MORVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
endfunction()
