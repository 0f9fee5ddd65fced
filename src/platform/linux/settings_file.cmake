# Cross-process update lock, link resolution and clean-up for the settings file.
target_sources(qo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/settings_file_linux.cpp)
