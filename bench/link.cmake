# The simulator link's receive path: value lines through OnReceive, filtered and reported.
if(QO_BUILD_BENCH)
  add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp)
  target_link_libraries(bench_link PRIVATE qo_link benchmark::benchmark qo_warnings)
endif()
