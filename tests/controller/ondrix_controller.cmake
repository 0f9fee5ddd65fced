# The board object against the board emulator, through the fake HID platform and the device table.
qo_add_test(NAME ondrix_controller_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ondrix_controller_test.cpp
  LIBS qo_controller qo_board_emulator qo_hid qo_named_objects)
# Two processes sharing one board (the child is forked from the test).
qo_add_test(NAME ondrix_controller_shared_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ondrix_controller_shared_test.cpp
  LIBS qo_controller qo_board_emulator qo_hid qo_named_objects)
