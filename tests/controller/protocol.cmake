qo_add_test(NAME protocol_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp
  LIBS qo_controller_protocol)
