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

if(QIV_SANITIZE)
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

# qiv_add_test(NAME SOURCES... LIBS ...): one GoogleTest program, its tests listed by name in CTest.
function(qiv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  qiv_test_support(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The libraries read their options from the registry as they load: tests keep out of the user's own
  # hives (tests that write to the registry make private places of their own).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QIVPLAT_HOME=${CMAKE_BINARY_DIR}/test-home")
endfunction()

# qiv_write_build_list(): writes BUILD_DIR/built-targets.txt, one line per library or program the build
# makes: its kind (library, program, test-library or test-program), a tab and its file. Called last,
# when every target exists.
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
      if(type STREQUAL "EXECUTABLE")
        set(kind program)
      elseif(type MATCHES "^(SHARED|MODULE|STATIC)_LIBRARY$")
        set(kind library)
      else()
        continue()
      endif()
      if(test)
        set(kind test-${kind})
      endif()
      string(APPEND lines "${kind}\t$<TARGET_FILE:${target}>\n")
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/built-targets.txt CONTENT "${lines}")
endfunction()
