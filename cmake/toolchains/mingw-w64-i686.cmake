# 32-bit Windows programs. These machines cannot run them (Wine here is 64-bit only), so the
# build compiles and links them and runs nothing.
set(QO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
