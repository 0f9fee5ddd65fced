# The Qt event loop that runs the program (timers, posted work, termination signals).
if(QO_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  qo_add_library(qo_qt_loop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_loop.cpp
    PUBLIC_LIBS Qt6::Core)
endif()
