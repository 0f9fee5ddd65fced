# The registry of attached boards and the portable part of the board change monitor.
qo_add_library(qo_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ondrix_controllers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/change_monitor.cpp
  PUBLIC_LIBS qo_controller qo_device_table Threads::Threads)
