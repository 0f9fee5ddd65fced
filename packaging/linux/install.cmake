# What `cmake --install` puts on a Linux machine: the program (and the board emulator, for trying
# a panel layout without hardware), the udev rule that gives the logged-in user the boards, and
# the desktop entry. udev reads rules from lib/udev/rules.d under /usr only; with any other prefix
# the rule goes to /etc/udev/rules.d, where udev reads local rules.
include(GNUInstallDirs)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QO_UDEV_RULES_DEFAULT "lib/udev/rules.d")
else()
  set(QO_UDEV_RULES_DEFAULT "/etc/udev/rules.d")
endif()
set(QO_UDEV_RULES_DIR "${QO_UDEV_RULES_DEFAULT}" CACHE STRING "Where the udev rule is installed")

if(TARGET quenmar-orvik)
  install(TARGETS quenmar-orvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quenmar-orvik.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET board-emu)
  install(TARGETS board-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-quenmar-orvik.rules DESTINATION ${QO_UDEV_RULES_DIR})
