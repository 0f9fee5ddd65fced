qo_add_test(NAME fault_guard_tests LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_guard_test.cpp
  LIBS qo_fault_guard qo_logging qo_platform)
target_include_directories(fault_guard_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/logging)
