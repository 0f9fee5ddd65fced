qo_add_test(NAME named_objects_tests LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_objects_test.cpp
  LIBS qo_named_objects)
