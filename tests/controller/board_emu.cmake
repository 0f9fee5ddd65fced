# What the board emulator tool shows of a board.
if(TARGET qo_board_emu_panel)
  qo_add_test(NAME board_emu_panel_test LABELS controller
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_emu_panel_test.cpp
    LIBS qo_board_emu_panel)
endif()
