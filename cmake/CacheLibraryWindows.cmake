# SPDX-License-Identifier: MIT
# What a Windows build needs beyond the common one, in one place: every program and DLL in one
# directory (Windows finds a program's DLLs beside it), the MinGW-w64 runtime DLLs copied there,
# and, when cross-compiling, GoogleTest built from source and the test programs run under Wine.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The runtime DLLs of MinGW-w64, so that bin/ runs on a machine without the tool chain.
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
      install(FILES ${path} DESTINATION bin)
    endif()
  endforeach()
endif()

# A Linux build's demo, whose report and DOT file the Windows demo must reproduce.
set(CACHELIB_HOST_DEMO "" CACHE FILEPATH "cache-demo of a Linux build, to compare with")

if(CMAKE_CROSSCOMPILING AND CACHELIB_BUILD_TESTS)
  # GoogleTest for the target, from the sources Debian's googletest package installs.
  set(CACHELIB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the target")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${CACHELIB_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
endif()

# Without an emulator the test programs cannot be asked for their tests while building; they
# are asked when CTest runs, on a Windows machine.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Wine runs the programs in a prefix of its own inside the build tree, created on first use,
# quietly; every program of the build (test discovery included) starts through this script.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  set(CACHELIB_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(CACHELIB_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()

# The DLLs under their Windows names, cachelib.dll and debmsg.dll, with import libraries
# cachelib.dll.a and debmsg.dll.a (MinGW-w64) or cachelib.lib and debmsg.lib (Visual Studio).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
