# The toolkit-free logic of the desktop face: tray icon, configuration dialog, about box texts
# and the picture stream. Each desktop build (Qt now, Win32 later) draws its windows around it.
if(NOT TARGET qo_app_shell)
  qo_add_library(qo_app_shell
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/about_box.cpp
      ${CMAKE_CURRENT_LIST_DIR}/config_dialog.cpp
      ${CMAKE_CURRENT_LIST_DIR}/picture_stream.cpp
      ${CMAKE_CURRENT_LIST_DIR}/system_tray.cpp
    PUBLIC_LIBS qo_app qo_profile_bindings
    LIBS qo_version)
endif()
