# The program on a virtual desktop (Xvfb, a window manager and a notification area), worked with
# xdotool. Skipped where those programs are not installed (scripts/setup-desktop-deps has them).
if(TARGET quenmar-orvik AND TARGET orvik-sim AND TARGET board-emu)
  add_executable(desktop_system_test ${CMAKE_CURRENT_LIST_DIR}/desktop_system_test.cpp)
  target_link_libraries(desktop_system_test PRIVATE GTest::gtest GTest::gtest_main qo_warnings)
  target_include_directories(desktop_system_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(desktop_system_test PRIVATE
    QO_PROGRAM="$<TARGET_FILE:quenmar-orvik>"
    QO_ORVIK_SIM="$<TARGET_FILE:orvik-sim>"
    QO_BOARD_EMU="$<TARGET_FILE:board-emu>")
  add_dependencies(desktop_system_test quenmar-orvik orvik-sim board-emu)
  include(GoogleTest)
  gtest_discover_tests(desktop_system_test
    PROPERTIES LABELS "system;ui" TIMEOUT 180 RESOURCE_LOCK quenmar_orvik_instance
    DISCOVERY_TIMEOUT 60)
endif()
