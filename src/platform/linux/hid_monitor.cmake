# Boards without hardware (the emulated-board transport, portable), the udev monitor for board
# arrivals and removals, and the program's choice between real and emulated boards.
qo_add_library(qo_emu_hid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../emu_hid.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../emu_hid_socket.cpp
  PUBLIC_LIBS Threads::Threads)

find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_HID_MONITOR_UDEV REQUIRED IMPORTED_TARGET libudev)
qo_add_library(qo_hid_monitor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_monitor.cpp
  PUBLIC_LIBS qo_registry
  LIBS PkgConfig::QO_HID_MONITOR_UDEV)

qo_add_library(qo_board_source
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_monitor_boards.cpp
  PUBLIC_LIBS qo_app
  LIBS qo_registry qo_hid_monitor qo_emu_hid qo_hid_linux)
