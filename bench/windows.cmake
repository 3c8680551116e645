# Windows-side benchmark programs (included by cmake/windows.cmake): the start-up driver and the
# minimal window it compares the program with. Run by scripts/startup-bench, never by the tests.
set(bench_dir ${CMAKE_BINARY_DIR}/bench)
add_executable(minimal_window WIN32 ${CMAKE_SOURCE_DIR}/bench/minimal_window_win.cpp)
# The memory bench has it host a view of the runtime it is given: the SDK's header and com.h.
target_link_libraries(minimal_window qmwin)
add_executable(startup_bench ${CMAKE_SOURCE_DIR}/bench/startup_win.cpp)
target_link_libraries(startup_bench winsupport)
set_target_properties(minimal_window startup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bench_dir} EXCLUDE_FROM_ALL ON)
add_dependencies(startup_bench Quillmarsh QuillmarshDev minimal_window)
if(TARGET standin)
  add_dependencies(startup_bench standin)
endif()
