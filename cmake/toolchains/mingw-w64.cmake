# Shared part of the MinGW-w64 toolchain files: QO_MINGW_TRIPLE names the target
# (x86_64-w64-mingw32 or i686-w64-mingw32). The -posix compilers are the ones whose C++
# library has std::thread; every program is linked statically, so it needs no MinGW DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${QO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config would find Linux libraries: it may look at the target's folder only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QO_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
