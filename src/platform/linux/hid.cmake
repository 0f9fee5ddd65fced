# HID access: the portable interface with its in-process fake (qo_hid), and the hidraw + libudev
# implementation for real boards (qo_hid_linux).
qo_add_library(qo_hid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fake_hid.cpp
  PUBLIC_LIBS Threads::Threads)
