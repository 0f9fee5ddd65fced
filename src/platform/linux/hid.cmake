# HID access: the portable interface with its in-process fake (qo_hid), and the hidraw + libudev
# implementation for real boards (qo_hid_linux).
qo_add_library(qo_hid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fake_hid.cpp
  PUBLIC_LIBS Threads::Threads)

find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_LIBUDEV REQUIRED IMPORTED_TARGET libudev)
qo_add_library(qo_hid_linux
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_linux.cpp
  PUBLIC_LIBS PkgConfig::QO_LIBUDEV)
