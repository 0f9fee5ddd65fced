# The board side of one board in software, for the fake HID transport, the emulator tool and tests.
qo_add_library(qo_board_emulator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emulator/board_emulator.cpp
  PUBLIC_LIBS qo_controller_protocol)
