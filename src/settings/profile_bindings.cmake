# Dialog bindings over the settings store; toolkit-free, so every desktop build shares them.
if(NOT TARGET qo_profile_bindings)
  qo_add_library(qo_profile_bindings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_bindings.cpp
    PUBLIC_LIBS qo_settings)
endif()
