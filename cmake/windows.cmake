# Windows tree: the program, the stand-in runtime, and the tests that run under Wine.
file(READ ${CMAKE_SOURCE_DIR}/cmake/webview2-version webview2_version)
string(STRIP "${webview2_version}" webview2_version)
set(webview2_sdk ${CMAKE_SOURCE_DIR}/.deps/nuget/microsoft.web.webview2/${webview2_version}/build/native)
if(NOT EXISTS ${webview2_sdk}/include/WebView2.h)
  message(FATAL_ERROR "WebView2 SDK ${webview2_version} not found in .deps/; run scripts/setup")
endif()

# Small and self-contained: no compiler DLLs, unused sections dropped, symbols stripped.
add_compile_options(-ffunction-sections -fdata-sections -Wall -Wextra -Wno-unknown-pragmas -Wno-missing-field-initializers -Wno-cast-function-type)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--gc-sections)
# Reproducible: the same sources give the same bytes in any folder (no link time, no build paths).
# Only for what we ship; tests find their fixtures beside their own source file.
set(reproducible -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
target_compile_options(qmcore PRIVATE ${reproducible})
add_link_options(-Wl,--no-insert-timestamp)
set(pe_flags -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware
  -Wl,--major-os-version,10,--minor-os-version,0,--major-subsystem-version,10,--minor-subsystem-version,0)

# zlib's deflate and minizip's zip writer, from Debian's zlib source package (scripts/setup), built
# with the program's own size flags: only what writing a deflated zip needs.
file(READ ${CMAKE_SOURCE_DIR}/cmake/zlib-version zlib_version)
string(REGEX REPLACE "^[0-9]+:|\n" "" zlib_version "${zlib_version}")
set(zlib_src ${CMAKE_SOURCE_DIR}/.deps/zlib-${zlib_version})
if(NOT EXISTS ${zlib_src}/contrib/minizip/zip.c)
  message(FATAL_ERROR "zlib ${zlib_version} sources not found in .deps/; run scripts/setup")
endif()
# An empty Z_TESTW leaves out the CRC's braided tables (about 9 KB): a few megabytes are summed
# byte by byte fast enough. Debian's own libz.a (libz-mingw-w64-dev) made the program 16 KB larger.
set(zlib_defs NO_GZIP NOCRYPT NOUNCRYPT Z_TESTW=)
add_library(qmzip STATIC ${zlib_src}/deflate.c ${zlib_src}/trees.c ${zlib_src}/crc32.c ${zlib_src}/adler32.c
  ${zlib_src}/zutil.c ${zlib_src}/contrib/minizip/zip.c ${zlib_src}/contrib/minizip/ioapi.c
  ${zlib_src}/contrib/minizip/iowin32.c)
target_compile_definitions(qmzip PRIVATE ${zlib_defs})
# Link-time optimisation between the writer and its one caller (zip_win.cpp) leaves out what the
# program never asks for, such as adding to an existing zip: about 10 KB. Fat objects link
# without it too.
set(zlib_lto -flto -ffat-lto-objects)
target_compile_options(qmzip PRIVATE -w ${reproducible} ${zlib_lto})
target_include_directories(qmzip SYSTEM PUBLIC ${zlib_src} ${zlib_src}/contrib/minizip)
# Reading a zip back is for the tests alone.
add_library(qmunzip STATIC EXCLUDE_FROM_ALL ${zlib_src}/inflate.c ${zlib_src}/inftrees.c ${zlib_src}/inffast.c
  ${zlib_src}/contrib/minizip/unzip.c)
target_compile_definitions(qmunzip PRIVATE ${zlib_defs})
target_compile_options(qmunzip PRIVATE -w)
target_link_libraries(qmunzip PUBLIC qmzip)

file(GLOB_RECURSE win_sources CONFIGURE_DEPENDS src/*_win.cpp)
list(FILTER win_sources EXCLUDE REGEX "main_win\\.cpp$")
add_library(qmwin STATIC ${win_sources})
target_compile_options(qmwin PRIVATE ${reproducible})
target_include_directories(qmwin SYSTEM PUBLIC ${webview2_sdk}/include src/webview/mingw)
target_link_libraries(qmwin PUBLIC qmcore qmzip user32 gdi32 shell32 comctl32 ole32)
set_source_files_properties(src/ground/zip_win.cpp PROPERTIES COMPILE_OPTIONS "${zlib_lto}")

set(dev_dir ${CMAKE_BINARY_DIR}/dev)    # the program beside the stand-in runtime: tests, make run
set(ship_dir ${CMAKE_BINARY_DIR}/ship)  # what we ship: the program and the real loader
file(GLOB rc_files CONFIGURE_DEPENDS resources/*.rc)
# The manifest takes the version from project(); the resource script finds it in gen/ and the
# version numbers in gen/build_config.h. windres reads the files it names by itself, so list them.
configure_file(resources/quillmarsh.manifest.in ${gen}/quillmarsh.manifest @ONLY)
file(GLOB rc_inputs CONFIGURE_DEPENDS resources/*.ico)
set_source_files_properties(${rc_files} PROPERTIES OBJECT_DEPENDS "${rc_inputs};${gen}/quillmarsh.manifest")
function(qm_program exe map)
  add_executable(${exe} WIN32 ${ARGN})
  target_compile_options(${exe} PRIVATE ${reproducible})
  target_link_libraries(${exe} qmwin)
  target_link_options(${exe} PRIVATE -s ${pe_flags} -Wl,-Map,${map} -flto -Os)
  target_include_directories(${exe} PRIVATE resources)
endfunction()
# The developer copy is the same program plus the test-only switches (QM_DEV_BUILD, read in
# main alone), linked on its own so that nothing of them reaches the shipped file.
foreach(exe Quillmarsh QuillmarshDev)
  qm_program(${exe} ${CMAKE_BINARY_DIR}/${exe}.map src/app/main_win.cpp ${rc_files})
endforeach()
set_target_properties(Quillmarsh PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ship_dir})
target_compile_definitions(QuillmarshDev PRIVATE QM_DEV_BUILD)
set_target_properties(QuillmarshDev PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dev_dir} OUTPUT_NAME Quillmarsh)
add_custom_command(TARGET Quillmarsh POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${webview2_sdk}/x64/WebView2Loader.dll ${ship_dir}/)

# The same program as another version (QM_DIST_VERSION=x.y.z scripts/dist; the installer tests'
# newer program), built on demand into other-version/ship after the version is written into
# other-version/version.txt. Only the version's own file, main and the resources are compiled
# again: the version's gen/ folder comes first on their include path, and the linker takes its
# appVersion before the one in qmcore.
set(other_dir ${CMAKE_BINARY_DIR}/other-version)
set(other_gen ${other_dir}/gen)
add_custom_command(OUTPUT ${other_gen}/build_config.h ${other_gen}/quillmarsh.manifest ${other_gen}/quillmarsh.rc
  COMMAND ${CMAKE_COMMAND} -DVERSION_FILE=${other_dir}/version.txt -DOUT=${other_gen} -DSOURCE=${CMAKE_SOURCE_DIR}
    -DQM_GAME_HOST=${QM_GAME_HOST} -DQM_UPDATE_URL=${QM_UPDATE_URL} -DQM_RELEASE_URL=${QM_RELEASE_URL}
    -P ${CMAKE_SOURCE_DIR}/cmake/other-version.cmake
  DEPENDS ${other_dir}/version.txt ${CMAKE_SOURCE_DIR}/cmake/other-version.cmake ${CMAKE_SOURCE_DIR}/src/build_config.h.in
    ${CMAKE_SOURCE_DIR}/resources/quillmarsh.manifest.in ${rc_files}
  VERBATIM)
set_source_files_properties(${other_gen}/quillmarsh.rc PROPERTIES
  OBJECT_DEPENDS "${rc_inputs};${other_gen}/build_config.h;${other_gen}/quillmarsh.manifest")
qm_program(QuillmarshOtherVersion ${other_dir}/Quillmarsh.map src/app/main_win.cpp src/ground/identity.cpp
  ${other_gen}/quillmarsh.rc ${other_gen}/build_config.h)
target_include_directories(QuillmarshOtherVersion BEFORE PRIVATE ${other_gen})
set_target_properties(QuillmarshOtherVersion PROPERTIES EXCLUDE_FROM_ALL ON
  RUNTIME_OUTPUT_DIRECTORY ${other_dir}/ship OUTPUT_NAME Quillmarsh)
add_custom_command(TARGET QuillmarshOtherVersion POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${webview2_sdk}/x64/WebView2Loader.dll ${other_dir}/ship/)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/standin/CMakeLists.txt)
  add_subdirectory(tests/standin)
endif()

# GoogleTest for MinGW, from Debian's sources.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each build tree has its own Wine prefix and display (and so its own Windows session). Test
# programs run side by side, each on one "wine" slot that ctest hands out: a home of its own
# below this one (scripts/wine-run), so no two ever share a session.
set(wine_home ${CMAKE_BINARY_DIR}/wine)
set(QM_WINE_SLOTS 3 CACHE STRING "Wine sessions the Windows tests run in side by side")
set(wine_slots "")
foreach(i RANGE 1 ${QM_WINE_SLOTS})
  list(APPEND wine_slots "{\"id\": \"${i}\", \"slots\": 1}")
endforeach()
list(JOIN wine_slots ", " wine_slots)
file(WRITE ${CMAKE_BINARY_DIR}/wine-slots.json
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine\": [${wine_slots}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/wine-slots.json)
# The program beside a stand-in that is as slow and crowded as the runtime may be, under one fixed
# seed: these programs run a second time so (make chaos tries fresh seeds).
set(QM_STANDIN_TEST_SEED 20261217 CACHE STRING "The stand-in's seed for the second run of the Windows tests")
set(seeded_tests host_test fault_test shell_test shell_app_test troubleshoot_test selftest_test)
# A Windows test program under Wine: one slot, with the environment given.
function(add_wine_test name)
  cmake_parse_arguments(arg "" "" "COMMAND;ENVIRONMENT;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS wine:1
    ENVIRONMENT "QM_WINE_HOME=${wine_home};${arg_ENVIRONMENT}")
  if(NOT arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QM_WINE_HOME=${wine_home}")
  endif()
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
  # The longest start first, so that the slots end together (ctest learns the rest as it runs).
  if(name MATCHES "^(troubleshoot|shell_app|shell|diagnostics|launch)_test")
    set_tests_properties(${name} PROPERTIES COST 100)
  endif()
endfunction()
# Each tests/win/*_test.cpp is one Windows test program, run by ctest under Wine.
string(REPLACE "/" "\\\\" dev_dir_win "Z:${dev_dir}")
file(GLOB win_support CONFIGURE_DEPENDS tests/win/support/*.cpp)
add_library(winsupport STATIC ${win_support} tests/win/support/empty.cpp)
target_include_directories(winsupport PUBLIC tests/win/support)
target_link_libraries(winsupport PUBLIC qmwin qmbootimage gtest)
target_compile_definitions(winsupport PUBLIC "QM_DEV_DIR=L\"${dev_dir_win}\"")
file(GLOB win_tests CONFIGURE_DEPENDS tests/win/*_test.cpp)
foreach(src ${win_tests})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} winsupport gtest_main)
  # Beside the program and the stand-in runtime, so a test can also host a view in-process.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dev_dir})
  add_dependencies(${name} Quillmarsh QuillmarshDev)
  if(TARGET standin)
    add_dependencies(${name} standin)
  endif()
  if(name IN_LIST seeded_tests)
    add_wine_test(${name} COMMAND ${name} LABELS chaos)
    add_wine_test(${name}_seeded COMMAND ${name} ENVIRONMENT "QM_STANDIN_SEED=${QM_STANDIN_TEST_SEED}" LABELS seeded)
  elseif(NOT name STREQUAL "uilang_test")
    add_wine_test(${name} COMMAND ${name})
  endif()
endforeach()

# The diagnostics test reads the program's zips back with minizip's reader.
if(TARGET diagnostics_test)
  target_link_libraries(diagnostics_test qmunzip bcrypt)
endif()

# Wine takes the display language from the locale it starts with: one run per locale.
foreach(run ja_JP:ja th_TH:th zh_CN:zh zh_TW:zh de_DE:en en_US:en)
  string(REPLACE ":" ";" run ${run})
  list(GET run 0 locale)
  list(GET run 1 lang)
  add_wine_test(uilang_${locale} COMMAND uilang_test
    ENVIRONMENT "LANG=${locale}.UTF-8;LC_ALL=${locale}.UTF-8;QM_EXPECT_LANG=${lang}")
endforeach()

# The provisioning test downloads signed files made fresh before it runs (keys never committed).
if(TARGET provision_test)
  target_link_libraries(provision_test ws2_32)
  add_test(NAME provision_signed_files
    COMMAND ${CMAKE_SOURCE_DIR}/tests/win/signed-files $<TARGET_FILE_DIR:provision_test>/signed $<TARGET_FILE:provision_test>)
  set_tests_properties(provision_signed_files PROPERTIES FIXTURES_SETUP signed_files)
  set_tests_properties(provision_test PROPERTIES FIXTURES_REQUIRED signed_files)
  # The consent box once more in another display language.
  add_wine_test(provision_consent_ja_JP COMMAND provision_test --gtest_filter=ConsentBox.Asks*
    ENVIRONMENT "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;QM_EXPECT_LANG=ja")
endif()

# The notifications question once more in another display language (a Windows child cannot be
# given another language under Wine: it takes the one the test starts in).
if(TARGET notifications_test)
  add_wine_test(notifications_question_ja_JP COMMAND notifications_test --gtest_filter=Notifications.TheQuestion*
    ENVIRONMENT "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;QM_EXPECT_LANG=ja")
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/installer/CMakeLists.txt)
  add_subdirectory(tests/installer)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/windows.cmake)
  include(${CMAKE_SOURCE_DIR}/bench/windows.cmake)
endif()
