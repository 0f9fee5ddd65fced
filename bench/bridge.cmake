# The bridge end to end across processes: a plain harness rather than Google Benchmark, since the
# program, orvik-sim and the board side run as separate processes. Run it as
#   bridge_bench $<TARGET_FILE:quenmar-orvik> $<TARGET_FILE:orvik-sim> [EVENTS [IDLE_SECONDS]]
if(TARGET quenmar-orvik AND TARGET orvik-sim)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(bridge_bench PRIVATE qo_board_emulator qo_emu_hid qo_orvik_sim_core
    qo_warnings)
  add_dependencies(bridge_bench quenmar-orvik orvik-sim)
endif()
