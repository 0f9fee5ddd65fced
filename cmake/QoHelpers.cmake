# qo_add_test(NAME name LABELS l1 [l2] SOURCES a.cpp ... LIBS lib ... [SERIAL])
# One GoogleTest executable; every test in it carries the given CTest labels so
# that `ctest -L link` runs one area. SERIAL: its tests run while no other test runs.
function(qo_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock qo_warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Boards are shared between processes through per-user named objects keyed by serial
  # number, so tests of different executables that plug boards with the same serial must not
  # run at the same time under `ctest -j`. The logging tests look at the controller log's named
  # mutex, which other logging tests and the program in the system tests hold.
  set(lock "")
  foreach(label controller modules system logging)
    if(label IN_LIST T_LABELS)
      set(lock RESOURCE_LOCK named_boards)
    endif()
  endforeach()
  if(T_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  include(GoogleTest)
  # A cross-built test program can only be listed through its emulator; list it when the tests
  # run, not while building.
  set(mode "")
  if(CMAKE_CROSSCOMPILING)
    set(mode DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60 ${mode})
endfunction()

# qo_add_library(name SOURCES ... LIBS ...): a static library of our own code.
function(qo_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS} qo_warnings)
endfunction()
