# Shared compile settings of every target of the suite.
find_program(QIV_CCACHE ccache)
if(QIV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QIV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QIV_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
if(QIV_WERROR)
  add_compile_options(-Werror)
endif()

if(QIV_SANITIZE STREQUAL "thread")
  # ThreadSanitizer, for the tests of what threads share (scripts/test-tsan).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QIV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Libraries bind their own symbols to themselves, so a class compiled into two libraries never
# resolves across them.
set(QIV_LIBRARY_LINK_OPTIONS -Wl,-Bsymbolic -Wl,--no-undefined)

# qiv_add_test(NAME SOURCES... LIBS ...): one GoogleTest program, its tests listed by name in CTest.
function(qiv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The libraries read their options from the registry as they load: tests keep out of the user's own
  # hives (tests that write to the registry make private places of their own).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QIVPLAT_HOME=${CMAKE_BINARY_DIR}/test-home")
endfunction()
