# The bridge end to end with the board emulator. These tests run the real program, which holds a
# single-instance name for the user, so they take turns with every other test that runs it.
if(TARGET quenmar-orvik AND TARGET orvik-sim AND TARGET board-emu)
  add_executable(bridge_system_test ${CMAKE_CURRENT_LIST_DIR}/bridge_system_test.cpp)
  target_link_libraries(bridge_system_test PRIVATE GTest::gtest GTest::gtest_main qo_warnings)
  target_include_directories(bridge_system_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(bridge_system_test PRIVATE
    QO_PROGRAM="$<TARGET_FILE:quenmar-orvik>"
    QO_ORVIK_SIM="$<TARGET_FILE:orvik-sim>"
    QO_BOARD_EMU="$<TARGET_FILE:board-emu>")
  add_dependencies(bridge_system_test quenmar-orvik orvik-sim board-emu)
  include(GoogleTest)
  gtest_discover_tests(bridge_system_test
    PROPERTIES LABELS system TIMEOUT 180 RESOURCE_LOCK quenmar_orvik_instance
    DISCOVERY_TIMEOUT 60)
endif()
