# 64-bit Windows programs, run here under Wine (Debian has wine64 only below /usr/lib/wine).
set(QO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Through a wrapper that starts a program again when Wine ended it before it ran.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run)
