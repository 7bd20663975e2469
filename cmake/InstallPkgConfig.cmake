# SPDX-License-Identifier: MIT
# Runs at install time: writes cachelib.pc into the pkg-config directory of the prefix the
# installation is made to, with that prefix written out (trailing slashes and "." or ".." parts
# taken away), so that pkg-config prints plain paths such as -L/opt/cachelib/lib. The file is
# written straight into the destination, never into the build tree (which an installation as
# root would otherwise leave owned by root). Set by the caller: CACHELIB_PC_TEMPLATE (the .pc
# file with only the prefix left to fill in) and CACHELIB_PC_DIR (relative to the prefix, or
# absolute).
cmake_path(SET CACHELIB_PC_PREFIX NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" CACHELIB_PC_PREFIX "${CACHELIB_PC_PREFIX}")
if(IS_ABSOLUTE "${CACHELIB_PC_DIR}")
  set(directory "${CACHELIB_PC_DIR}")
else()
  set(directory "${CACHELIB_PC_PREFIX}/${CACHELIB_PC_DIR}")
endif()
set(file "$ENV{DESTDIR}${directory}/cachelib.pc")
message(STATUS "Installing: ${file}")
configure_file("${CACHELIB_PC_TEMPLATE}" "${file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
