# SPDX-License-Identifier: MIT
# Prints why each skipped test of the last CTest run was skipped, since CTest itself lists
# only their names. Reads Testing/Temporary/LastTest.log of the build directory BUILD_DIR.
# A reason is the message of a GoogleTest skip, or a line of a script test starting "skipped: ".
file(READ ${BUILD_DIR}/Testing/Temporary/LastTest.log log)
string(REPLACE ";" "," log "${log}")
string(REPLACE "\n" ";" lines "${log}")
set(test "")
set(after_skip FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(test "${CMAKE_MATCH_1}")
  elseif(after_skip)
    if(line MATCHES "^\\[  SKIPPED \\]")
      set(line "(no reason given)")
    endif()
    message("skipped ${test}: ${line}")
    set(after_skip FALSE)
  elseif(line MATCHES ": Skipped$")
    set(after_skip TRUE)
  elseif(line MATCHES "^skipped: (.*)$")
    message("skipped ${test}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
