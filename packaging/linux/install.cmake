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
set(QO_UDEV_RULES_DIR "" CACHE STRING "Where the udev rule is installed (empty: by the prefix)")
# Worked out on every configure, so a prefix changed later moves the rule with it.
set(qo_udev_rules_dir "${QO_UDEV_RULES_DIR}")
if(qo_udev_rules_dir STREQUAL "")
  set(qo_udev_rules_dir "${QO_UDEV_RULES_DEFAULT}")
endif()

if(TARGET quenmar-orvik)
  install(TARGETS quenmar-orvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quenmar-orvik.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET board-emu)
  install(TARGETS board-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-quenmar-orvik.rules DESTINATION ${qo_udev_rules_dir})

# The Debian package: the programs, the rule, the desktop and autostart entries, the icon in the
# icon theme and a man page per program. scripts/package builds it with cpack.
if(TARGET orvik-sim)
  install(TARGETS orvik-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(size 16 32 48)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icon130_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quenmar-orvik.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quenmar-orvik-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quenmar-orvik)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages are installed compressed, as Debian wants them.
find_program(QO_GZIP gzip)
if(QO_GZIP)
  set(pages)
  foreach(page quenmar-orvik board-emu orvik-sim)
    set(source ${CMAKE_CURRENT_LIST_DIR}/man/${page}.1)
    set(packed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QO_GZIP} -9n -c ${source} > ${packed}
      DEPENDS ${source} VERBATIM)
    list(APPEND pages ${packed})
  endforeach()
  add_custom_target(qo_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${QO_GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
  add_custom_target(qo_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenmar-orvik)
set(CPACK_PACKAGE_VENDOR "Halvorn Limited")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between the Orvik simulator and Ondrix cockpit boards")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quenmar-orvik connects to the Orvik flight-simulator server and mirrors its\n\
radio and transponder values onto the digits, lamps and datalines of Ondrix\n\
USB HID boards; switch presses, selectors and knob steps on the boards go back\n\
to the simulator. It lives in the notification area, reconnects by itself and\n\
reloads the boards when one is plugged in or removed.\n\
\n\
The package also holds board-emu, which emulates the boards, and orvik-sim, a\n\
stand-in for the simulator, to try a panel layout without hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quenmar-orvik developers <quenmar-orvik@halvorn.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# RealtimeKit gives the bridge's threads real-time priority for an ordinary user (the program
# runs without it, with a short time slice instead).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS rtkit)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
