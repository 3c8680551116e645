# Native (Linux) tree: unit tests, the page-text tool, benchmarks, fuzz targets.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB unit_sources CONFIGURE_DEPENDS tests/unit/*.cpp)
add_executable(unit_tests ${unit_sources})
target_link_libraries(unit_tests qmcore qmbootimage GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# Prints the texts the program builds, so the page tests run on exactly those texts.
add_executable(pagetexts tools/pagetexts.cpp)
target_link_libraries(pagetexts qmcore qmbootimage)

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
  add_subdirectory(tests/fuzz)
endif()

# Every include in src/ runs downhill (the table is in the script).
add_test(NAME include_layers COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.py ${CMAKE_SOURCE_DIR}/src)
