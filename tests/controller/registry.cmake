# The board registry and the change monitor's portable part.
qo_add_test(NAME ondrix_controllers_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ondrix_controllers_test.cpp
  LIBS qo_registry qo_board_emulator qo_hid qo_named_objects)
qo_add_test(NAME change_monitor_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_monitor_test.cpp
  LIBS qo_registry)
