# Turns processor faults inside guarded board operations into a reported -1.
qo_add_library(qo_fault_guard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_guard_linux.cpp
  PUBLIC_LIBS Threads::Threads)
