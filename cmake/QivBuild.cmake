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

# qiv_test_support(TARGETS...): targets that exist only for the tests (test programs, the shared objects
# they load); the list of what a build made counts them apart from the suite's own libraries and programs.
function(qiv_test_support)
  set_property(TARGET ${ARGN} PROPERTY QIV_TEST_SUPPORT ON)
endfunction()
# The fuzz build: every library instrumented for libFuzzer and the sanitizers; the fuzz targets link
# the fuzzer's own runtime (fuzz/CMakeLists.txt).
if(QIV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QIV_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # -O1 and line tables only: the usual fuzzing settings, and a quicker build in CI.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # clang links the sanitizer runtimes into programs only, never into shared libraries, so the
  # libraries' references to them stay open until the program loads them: --no-undefined would
  # refuse every library here. Only this build goes without it.
  set(QIV_LIBRARY_LINK_OPTIONS -Wl,-Bsymbolic)
endif()

# qiv_add_test(NAME SOURCES... LIBS ...): one GoogleTest program, its tests listed by name in CTest.
function(qiv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  qiv_test_support(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Test code is not hot, and the optimizer spends most of a build on the large bodies the test macros
  # make: unoptimized, the tests compile in a third of the time. The libraries they test keep their
  # optimization, so the tests still run the code users get.
  target_compile_options(${name} PRIVATE -O0)
  # Test programs live one level below their library's build folder, where some tests look for it.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)
  # The libraries read their options from the registry as they load: tests keep out of the user's own
  # hives (tests that write to the registry make private places of their own).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QIVPLAT_HOME=${CMAKE_BINARY_DIR}/test-home")
endfunction()

# A library keeps its code in area folders, each holding headers, sources and tests side by side.
# qiv_area_sources(OUT DIR AREA...): the sources of the areas, without their tests.
function(qiv_area_sources out dir)
  set(result)
  foreach(area ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/${area}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND result ${sources})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qiv_area_test(NAME DIR LIBS... [EXCLUDE file...] [EXTRA source...]): one test program for the tests
# of an area. CTest runs every test case in a process of its own, so process-wide state still starts
# fresh for each. A test file that needs a process image of its own is left out here and gets a
# program of its own: a main of its own, a runtime beside the program, or places of its own (drives,
# shares, runtime directory) that it puts into the environment while the program loads, which would
# override those of the other files' tests and of their children.
function(qiv_area_test name dir)
  cmake_parse_arguments(T "" "" "LIBS;EXCLUDE;EXTRA" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(excluded ${T_EXCLUDE})
    list(REMOVE_ITEM tests ${dir}/${excluded})
  endforeach()
  qiv_add_test(${name} SOURCES ${tests} ${T_EXTRA} LIBS ${T_LIBS})
endfunction()

# qiv_write_build_list(): writes BUILD_DIR/built-targets.txt, one line per library or program the build
# makes: its kind (library, program, test-library, test-program or benchmark), a tab and its file.
# Called last, when every target exists.
function(qiv_write_build_list)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(lines "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(test ${target} QIV_TEST_SUPPORT)
      get_target_property(bench ${target} QIV_BENCHMARK)
      if(type STREQUAL "EXECUTABLE")
        set(kind program)
      elseif(type MATCHES "^(SHARED|MODULE|STATIC)_LIBRARY$")
        set(kind library)
      else()
        continue()
      endif()
      if(test)
        set(kind test-${kind})
      elseif(bench)
        set(kind benchmark)
      endif()
      string(APPEND lines "${kind}\t$<TARGET_FILE:${target}>\n")
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/built-targets.txt CONTENT "${lines}")
endfunction()
