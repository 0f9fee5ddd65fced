# The board object: switch report to callback, display update to its last row report.
if(QO_BUILD_BENCH)
  add_executable(bench_controller ${CMAKE_CURRENT_LIST_DIR}/controller_bench.cpp)
  target_link_libraries(bench_controller PRIVATE qo_controller qo_board_emulator qo_hid
    benchmark::benchmark qo_warnings)
endif()
