# The udev board monitor against umockdev's faked sysfs and uevents. The tests run (and are
# listed) under umockdev-wrapper, which fakes udev for the process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(QO_UMOCKDEV_WRAPPER umockdev-wrapper)
if(QO_UMOCKDEV_FOUND AND QO_UMOCKDEV_WRAPPER)
  add_executable(hid_monitor_test ${CMAKE_CURRENT_LIST_DIR}/hid_monitor_test.cpp)
  target_link_libraries(hid_monitor_test PRIVATE qo_hid_monitor PkgConfig::QO_UMOCKDEV
    GTest::gtest GTest::gtest_main qo_warnings)
  # The preload library comes before a sanitizer's runtime; that order is fine here, for the
  # listing of the tests as for their runs.
  set_property(TARGET hid_monitor_test PROPERTY CROSSCOMPILING_EMULATOR
    env ASAN_OPTIONS=verify_asan_link_order=0 ${QO_UMOCKDEV_WRAPPER})
  include(GoogleTest)
  gtest_discover_tests(hid_monitor_test
    PROPERTIES LABELS controller TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endif()
