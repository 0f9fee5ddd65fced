qo_add_test(NAME emulator_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emulator_test.cpp
  LIBS qo_board_emulator qo_controller_protocol Threads::Threads)
