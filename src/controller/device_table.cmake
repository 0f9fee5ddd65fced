# The process's table of open boards over the HID platform interface.
qo_add_library(qo_device_table
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_table.cpp
  PUBLIC_LIBS qo_platform Threads::Threads)
