# The hidraw device at the descriptor level (a socket pair stands in for the node) and the
# report descriptor reader.
qo_add_test(NAME hid_linux_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_linux_test.cpp
  LIBS qo_hid_linux)

# Enumeration through libudev against umockdev's test bed; the program restarts itself under
# umockdev's preload library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
qo_add_test(NAME hid_udev_test LABELS controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_udev_test.cpp
  LIBS qo_hid_linux PkgConfig::QO_UMOCKDEV)
