# The emulated-board transport: line protocol and platform against a stand-in emulator.
qo_add_test(NAME emu_hid_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emu_hid_test.cpp
  LIBS qo_emu_hid)
