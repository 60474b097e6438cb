# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: the posix
# thread model, which std::thread and std::jthread need).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DMORVELTA_WIN_PREFIX=<folder with the cross-built libraries>
#
# scripts/windows/deps.sh builds the third-party libraries as static archives into that folder;
# every program is linked statically, so morvelta.exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORVELTA_WIN_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MORVELTA_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVELTA_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVELTA_WIN_TRIPLE}-windres)
set(CMAKE_AR ${MORVELTA_WIN_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MORVELTA_WIN_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix comes from the command line or the environment; try_compile projects see it too.
if(NOT MORVELTA_WIN_PREFIX AND DEFINED ENV{MORVELTA_WIN_PREFIX})
  set(MORVELTA_WIN_PREFIX "$ENV{MORVELTA_WIN_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVELTA_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVELTA_WIN_TRIPLE})
if(MORVELTA_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MORVELTA_WIN_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${MORVELTA_WIN_PREFIX})
  # pkg-config sees only the prefix's .pc files and always answers with the static link line
  # (Libs.private too): the Linux host's libraries must never reach a Windows link.
  set(ENV{PKG_CONFIG_LIBDIR} "${MORVELTA_WIN_PREFIX}/lib/pkgconfig:${MORVELTA_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")
  set(PKG_CONFIG_ARGN --static CACHE STRING "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: libstdc++, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test binaries and try_run checks run under Wine.
find_program(MORVELTA_WINE wine)
if(MORVELTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVELTA_WINE})
endif()
