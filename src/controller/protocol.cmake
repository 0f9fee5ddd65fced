# The boards' report format: builders, parsers and encodings shared by the device object and the
# board emulator. Standard library only.
qo_add_library(qo_controller_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp)
