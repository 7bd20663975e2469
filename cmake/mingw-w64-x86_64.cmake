# SPDX-License-Identifier: MIT
# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix flavour of the compiler is the one whose C++ runtime has std::thread and friends.
# When Wine is installed the test programs run under it, so CTest works in the cross build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CACHELIB_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${CACHELIB_MINGW_PREFIX}-g++-posix ${CACHELIB_MINGW_PREFIX}-g++
             REQUIRED)
# GoogleTest's project also enables C.
find_program(CMAKE_C_COMPILER NAMES ${CACHELIB_MINGW_PREFIX}-gcc-posix ${CACHELIB_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${CACHELIB_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CACHELIB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package puts the 64-bit loader outside PATH.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CACHELIB_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
  if(CACHELIB_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CACHELIB_WINE})
  endif()
endif()
