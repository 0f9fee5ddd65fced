qo_add_test(NAME device_table_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_table_test.cpp
  LIBS qo_device_table qo_hid)
qo_add_test(NAME device_table_emulator_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_table_emulator_test.cpp
  LIBS qo_device_table qo_hid qo_board_emulator)
