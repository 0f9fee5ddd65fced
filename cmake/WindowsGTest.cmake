# GoogleTest for the Windows builds: Debian ships its sources, not Windows libraries, so it is
# built here with the same cross toolchain, once per build folder.
set(QO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for cross builds")
if(NOT EXISTS ${QO_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QO_GTEST_SOURCE} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
