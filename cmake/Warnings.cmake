# Common compile options for every target of the project.
function(harbix_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(HARBIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# A unit-test executable: every TEST becomes its own CTest entry.
function(harbix_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  harbix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} harbix_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "HARBIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
