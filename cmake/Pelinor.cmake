# Helpers shared by every area's CMakeLists.txt.

# Fixture folder (the one that holds pst/): PELINOR_FIXTURES at run time wins; this is the fallback.
set(PELINOR_DEFAULT_FIXTURES "${CMAKE_SOURCE_DIR}/../shared/fixtures")

# pelinor_add_library(name SOURCES ... LIBS ...): a static library of program or platform code.
function(pelinor_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# pelinor_add_companion(name SOURCES ... LIBS ...): a companion library loaded by name at run time
# from the program folder (name.so, no "lib" prefix).
function(pelinor_add_companion name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# pelinor_add_test(name SOURCES ... LIBS ... DEPENDS ... TIMEOUT n): one GoogleTest program.
# TIMEOUT is the seconds its slowest case may take on a machine whose cores are all busy, several
# times what it takes on a quiet one.
# DEPENDS names companion libraries the test loads at run time (a dlopen is not a link dependency).
function(pelinor_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelinor_test_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
      PELINOR_DEFAULT_FIXTURES="${PELINOR_DEFAULT_FIXTURES}"
      PELINOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(PELINOR_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 10")  # as kWaitScale in tests/support/TestSupport.h
  endif()
  set(test_properties TIMEOUT ${ARG_TIMEOUT})
  if(PELINOR_TSAN)
    # Children started by the tests get memory of their own (see the file).
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TsanChildProcessStart.cpp)
    # die_after_fork=0: tests run outside tools (pffexport, readpst, ...) from threaded programs.
    list(APPEND test_properties ENVIRONMENT
         "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp halt_on_error=1 die_after_fork=0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${test_properties})
endfunction()
