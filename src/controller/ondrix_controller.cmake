# The board object: one attached board's operations over the device table, its report queues,
# switch reader and the objects it shares with other programs of the family.
qo_add_library(qo_controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_board.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ondrix_controller.cpp
  PUBLIC_LIBS qo_device_table qo_controller_protocol
  LIBS qo_named_objects qo_fault_guard qo_logging Threads::Threads)
