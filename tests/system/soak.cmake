# Bounded soak: many connections and board changes in a row, with the program's descriptors,
# threads and resident memory read from /proc staying flat. It runs the real program, so it
# takes turns with every other test that does.
if(TARGET quenmar-orvik AND TARGET orvik-sim AND TARGET board-emu)
  add_executable(soak_system_test ${CMAKE_CURRENT_LIST_DIR}/soak_system_test.cpp)
  target_link_libraries(soak_system_test PRIVATE GTest::gtest GTest::gtest_main qo_warnings)
  target_include_directories(soak_system_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(soak_system_test PRIVATE
    QO_PROGRAM="$<TARGET_FILE:quenmar-orvik>"
    QO_ORVIK_SIM="$<TARGET_FILE:orvik-sim>"
    QO_BOARD_EMU="$<TARGET_FILE:board-emu>")
  add_dependencies(soak_system_test quenmar-orvik orvik-sim board-emu)
  include(GoogleTest)
  gtest_discover_tests(soak_system_test
    PROPERTIES LABELS system TIMEOUT 600 RESOURCE_LOCK quenmar_orvik_instance
    DISCOVERY_TIMEOUT 60)
endif()
