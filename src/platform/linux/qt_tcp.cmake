# The simulator link's socket on Linux, driven by the Qt event loop of the loop thread.
if(QO_BUILD_UI)
  find_package(Qt6 REQUIRED COMPONENTS Core Network)
  qo_add_library(qo_qt_tcp
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_tcp_transport.cpp
    PUBLIC_LIBS Qt6::Core)
endif()
