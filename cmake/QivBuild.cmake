# Shared compile settings of every target of the suite.
find_program(QIV_CCACHE ccache)
if(QIV_CCACHE)
  # The precompiled headers are made in each build and are newer than the cache's entries: the cache
  # takes them by content, not by time, and skips the __DATE__ check they would otherwise fail.
  set(QIV_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" ${QIV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QIV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QIV_CCACHE_LAUNCHER})
endif()

# Most of a cold build went to parsing the same headers and compiling the same inline code in every
# file: the sources of a target are compiled a batch at a time (QIV_UNITY, CMake's unity build), and
# each test program's files start from a precompiled header of the standard library and GoogleTest
# (qiv_precompile_headers, applied to every test program once all exist).
option(QIV_UNITY "Compile each target's sources in batches (unity build)" ON)
set(QIV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of the unity build")
if(QIV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QIV_UNITY_BATCH_SIZE})
endif()
# Targets whose files define file-local names that clash when compiled together stay one file at a
# time: each name here is a target whose sources have not yet been given names of their own (the
# largest libraries leave out of their batches just the files that clash, QIV_UNITY_ALONE).
set(QIV_UNITY_OFF
  apm_mutex_bench oxaddin_extension_test base_diagnostics_test base_directory_test base_registry_test base_strings_test
  base_system_test base_time_test base_values_test cxbase cxbase_documents_test cxcommon
  cxcommon_identity_test cxhttprequest_certs_test cxhttprequest_engine_test
  cxhttprequest_login_test cxhttprequest_provider_test gui_dde_test gui_graphics_test
  gui_native_test gui_window_test httpcli_curl_test kro_context_test kro_names_test kro_sync_test
  krobase monitoring plat_com_test plat_files_test plat_kernel_test plat_net_test plat_nls_test
  plat_office_test plat_security_test plat_windows_test QIVHTTPCLI qivplat_webview QIVTP QIVXML
  QIVZIP tp_tpdocument_test tp_tpmetadata_test tp_tpoffice_test tp_tpxmlstore_test tyvo
  wincx_app_test wincx_base_test wincx_context_test wincx_doccalls_test wincx_lan_test
  wincx_login_test wincx_native_test wincx_opening_test wincx_server_test wincx_sync_test
  wincx_transfers_test wincx_webapp_test zip_doccontent_test wincx_import_test wincx_host_test
  oxaddin_server_test nmhost_reader_test shellx_roots_test shellx_link_test shellx_objects_test
)
# Files that compile on their own in a target built in batches: their file-local names clash with
# those of a file they would share a batch with, or a class of theirs holds a type of their own that
# the batch would see from another file (-Wsubobject-linkage), or GCC's optimizer, inlining across
# the batch, warns falsely about their code (-Wdangling-pointer at -O3). Paths from the top of the
# tree.
set(QIV_UNITY_ALONE
  clients/common/http/request/certs/keymethods.cpp clients/common/http/request/certs/tlshook.cpp
  clients/common/http/request/engine/httprequestcurl.cpp
  clients/common/http/request/engine/tlscallbacks.cpp
  clients/common/http/request/headers/responseheaders.cpp
  clients/common/http/request/login/loginthread.cpp
  clients/common/http/request/proxy/proxysettings.cpp
  clients/common/http/request/session/share.cpp clients/common/http/request/session/texts.cpp
  clients/online/wincx/app/appcalls.cpp clients/online/wincx/base/nativereply.cpp
  clients/online/wincx/context/nativedispatch.cpp clients/online/wincx/context/startup.cpp
  clients/online/wincx/doccalls/cryptcontents.cpp clients/online/wincx/doccalls/docstartcalls.cpp
  clients/online/wincx/host/site_test.cpp clients/online/wincx/login/devicesession.cpp
  clients/online/wincx/login/logout.cpp clients/online/wincx/opening/lockers.cpp
  clients/online/wincx/opening/mailmerge.cpp clients/online/wincx/opening/openingpeers.cpp
  clients/online/wincx/opening/uploadprep.cpp clients/online/wincx/server/cxfallback.cpp
  clients/online/wincx/server/cxupload.cpp clients/online/wincx/server/httpoperation.cpp
  clients/online/wincx/sync/exports.cpp clients/online/wincx/sync/syncside.cpp
  clients/online/wincx/transfers/ioobjects.cpp clients/online/wincx/transfers/responsehead.cpp
  clients/online/wincx/webapp/seczones.cpp clients/online/wincx/webapp/sendmail.cpp
  platform/com/storage.cpp platform/com/typelibfile.cpp platform/files/authenticode.cpp
  platform/files/wintrust.cpp platform/kernel/handle.cpp platform/kernel/actctx.cpp platform/kernel/manifest.cpp
  clients/online/shellx/objects/actcontext.cpp
  platform/net/wininet.cpp platform/nls/datefmt.cpp platform/nls/localeinfo.cpp platform/nls/nls.cpp
  platform/office/addin.cpp
  platform/office/outlook.cpp platform/windows/controls.cpp platform/windows/menu.cpp
  qiv/etc/mivdra/cryptcli/keyrequests_test.cpp qiv/etc/mivdra/cryptcli/keyserver_test.cpp
  qiv/oss/sec/cms/pkcs7msg.cpp
  qiv/gui/base/files/direntry.cpp qiv/gui/base/files/rtf.cpp qiv/gui/base/registry/comclass.cpp
  qiv/gui/base/registry/comreg.cpp qiv/gui/base/registry/comregtype.cpp
  qiv/gui/base/registry/regexport.cpp qiv/gui/base/registry/registry_values.cpp
  qiv/gui/base/strings/ansistr.cpp qiv/gui/base/strings/ansistr_build.cpp
  qiv/gui/base/strings/ansistr_edit.cpp qiv/gui/base/strings/ansistr_search.cpp
  qiv/gui/base/strings/strutil_soundex.cpp qiv/gui/base/system/invocationmonitor.cpp
  qiv/gui/base/time/datetext.cpp qiv/gui/base/values/jsonread.cpp
  qiv/gui/base/values/numberparse.cpp qiv/gui/base/values/quote.cpp qiv/gui/gui/control/edit.cpp
  qiv/gui/gui/dde/ddecli.cpp qiv/gui/gui/dde/ddesrv.cpp qiv/gui/gui/dialogs/stddialogs.cpp
  qiv/gui/gui/drawer/outputbase.cpp qiv/gui/gui/graphics/bitmap.cpp qiv/gui/gui/graphics/icon.cpp
  qiv/gui/gui/graphics/palette.cpp qiv/gui/gui/help/onlinehelp.cpp qiv/gui/gui/native/caption.cpp
  qiv/gui/gui/native/natassoc.cpp qiv/gui/gui/native/natcmdline.cpp qiv/gui/gui/native/natdde.cpp
  qiv/gui/gui/native/natsave.cpp qiv/gui/gui/native/nattable.cpp qiv/gui/gui/window/menu.cpp
  qiv/gui/gui/window/userevent.cpp qiv/gui/gui/window/window.cpp qiv/gui/gui/window/wintable.cpp
  platform/windows/gdi.cpp platform/office/applications.cpp platform/net/urlmoniker.cpp
  qiv/etc/mivdra/cryptcli/encryptfile.cpp clients/online/wincx/app/cxexit.cpp
  clients/online/wincx/host/hostpeers.cpp clients/online/wincx/import/importmethods.cpp
  clients/online/wincx/webapp/clipboard.cpp clients/online/wincx/opening/uploader.cpp
  clients/online/wincx/native/docmethods.cpp clients/office/extension/sinkclasses.cpp
  clients/online/wincx/app/cxmonitor.cpp clients/online/wincx/host/site.cpp platform/office/wordtext.cpp
  platform/windows/cryptui.cpp platform/files/fileops.cpp platform/windows/edit.cpp
  platform/windows/imaging.cpp platform/windows/metafile.cpp platform/windows/window.cpp
  platform/com/propertyset.cpp platform/windows/session.cpp
  clients/online/wincx/opening/downloaders.cpp
  clients/online/wincx/sync/syncboot.cpp
  platform/files/diskfile.cpp
)
option(QIV_PCH "Precompiled headers for the test programs" ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang records the time of every header in its precompiled header and refuses one whose headers
  # are newer: a header taken from the cache into a new checkout would always be refused.
  list(APPEND CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -fno-pch-timestamp)
endif()

# Linking is a large part of a build of many test programs: mold (or lld) links several times faster
# than the default linker. Without --no-fork mold returns while a child of its own still holds the
# output mapped for writing, and running the program at once (the tests' discovery does) can fail
# with "Text file busy".
find_program(QIV_MOLD mold)
find_program(QIV_LLD ld.lld)
if(QIV_MOLD)
  add_link_options(-fuse-ld=mold -Wl,--no-fork)
elseif(QIV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# -pthread everywhere: every library starts or shares threads, and one set of predefined macros lets
# every test program use the same precompiled header.
add_compile_options(-Wall -Wextra -pthread)
if(QIV_WERROR)
  add_compile_options(-Werror)
endif()

# The sanitized builds optimize at -O1, the sanitizers' own advice, and keep line tables only (file
# and line in every report, no types or variables): at -O2 with full debug information their code took
# twice as long to compile, and a cold build of the tests did not fit a small machine.
if(QIV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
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

find_program(QIV_ENV_PROGRAM env REQUIRED)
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
  # The libraries read their options from the registry as they load: tests, and the listing of them,
  # keep out of the user's own hives (tests that write to the registry make private places of their
  # own). The tests are listed when CTest starts, not as each program is linked: a program run at
  # once after its link could find its file still held open for writing ("Text file busy") by a
  # process that inherited the linker's descriptor.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${QIV_ENV_PROGRAM};QIVPLAT_HOME=${CMAKE_BINARY_DIR}/test-home")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QIVPLAT_HOME=${CMAKE_BINARY_DIR}/test-home")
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
    foreach(file ${QIV_UNITY_ALONE})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(test ${target} QIV_TEST_SUPPORT)
      get_target_property(bench ${target} QIV_BENCHMARK)
      get_target_property(holder ${target} QIV_PCH_HOLDER)
      if(holder)
        continue()
      endif()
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

# qiv_precompile_headers(): every test program reuses one precompiled header of GoogleTest and the
# standard library, made with the test programs' flags (a header made with other flags would be
# refused, and -Winvalid-pch makes that an error). Only the unoptimized test programs: with GCC 12 at
# -O1 and above, the standard headers coming first from a precompiled header change its inlining
# enough for false bounds warnings (-Warray-bounds, -Wstringop-overread) in code that is fine. A test
# program with compile options of its own keeps to the plain headers. Called last, when every target
# exists.
set(QIV_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map> <vector>
    <gtest/gtest.h>)
function(qiv_precompile_headers)
  set(holder)
  if(QIV_PCH AND QIV_BUILD_TESTS)
    set(holder qiv_pch_test)
    set(pch_dir ${CMAKE_BINARY_DIR}/pch)
    file(WRITE ${pch_dir}/pch_main.cpp.in "int main() { return 0; }\n")
    configure_file(${pch_dir}/pch_main.cpp.in ${pch_dir}/pch_main.cpp COPYONLY)
    add_executable(qiv_pch_test ${pch_dir}/pch_main.cpp)
    target_compile_options(qiv_pch_test PRIVATE -O0)
    target_link_libraries(qiv_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(qiv_pch_test PRIVATE ${QIV_PCH_HEADERS})
    # It is built only for the programs that use its header, and the list of what a build made leaves
    # it out.
    set_target_properties(qiv_pch_test PROPERTIES UNITY_BUILD OFF EXCLUDE_FROM_ALL ON QIV_PCH_HOLDER ON)
  endif()

  get_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      if(target IN_LIST QIV_UNITY_OFF)
        set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
      endif()
      if(NOT holder OR target STREQUAL holder)
        continue()
      endif()
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      # The options of its own: those beyond the ones every target gets.
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(NOT options)
        set(options)
      endif()
      list(REMOVE_ITEM options ${common_options})
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(options STREQUAL "-O0" AND "GTest::gtest" IN_LIST libs)
        target_precompile_headers(${target} REUSE_FROM ${holder})
      endif()
    endforeach()
  endwhile()
endfunction()
