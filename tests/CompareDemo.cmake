# SPDX-License-Identifier: MIT
# Runs the demo of a Windows build and that of a Linux build on the same sample text and compares
# their reports (timings, line ends and whether dot rendered the picture aside) and the DOT files they export (node identifiers,
# which are addresses, renumbered in order of appearance). The Windows file must end its lines
# with CR LF, the Linux one with LF alone. Arguments: DEMO, EMULATOR, HOST_DEMO, SAMPLE, WORK_DIR.
if(NOT HOST_DEMO OR NOT EXISTS "${HOST_DEMO}")
  message("skipped: no Linux build of the demo to compare with (configure with "
          "-DCACHELIB_HOST_DEMO=path, as make windows-test does)")
  return()
endif()

function(run_demo system)
  set(dir ${WORK_DIR}/${system})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${ARGN} --prefix riv --dot out ${SAMPLE} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${system} demo failed (${rc}): ${errors}")
  endif()
  file(READ ${dir}/out/words.dot dot)
  # The bytes as well: reading as text drops the CR of a CR LF.
  file(READ ${dir}/out/words.dot hex HEX)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
  foreach(byte 0a 0d)
    set(count ${bytes})
    list(FILTER count INCLUDE REGEX "^${byte}$")
    list(LENGTH count count)
    set(${system}_${byte} ${count} PARENT_SCOPE)
  endforeach()
  set(${system}_report "${report}" PARENT_SCOPE)
  set(${system}_dot "${dot}" PARENT_SCOPE)
endfunction()

# Line ends, timings and the rendering line out of a report (Graphviz runs on Linux only).
function(normalise_report variable)
  string(REPLACE "\r\n" "\n" text "${${variable}}")
  string(REGEX REPLACE "\n  (rendered: [^\n]*|[(]install Graphviz[^\n]*)" "\n  <rendering>" text
                       "${text}")
  string(REGEX REPLACE "([A-Za-z]+) +[0-9]+[.][0-9]+ +[0-9]+[.][0-9]+ +" "\\1 <ms> <ms> " text
                       "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Line ends out, and node identifiers renumbered in the order they first appear.
function(normalise_dot variable)
  string(REPLACE "\r\n" "\n" text "${${variable}}")
  string(REGEX MATCHALL "Node[0-9]+" ids "${text}")
  list(REMOVE_DUPLICATES ids)
  set(number 0)
  foreach(id ${ids})
    string(REGEX REPLACE "${id}([^0-9])" "N${number}\\1" text "${text}")
    math(EXPR number "${number} + 1")
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

run_demo(windows ${EMULATOR} ${DEMO})
run_demo(linux ${HOST_DEMO})

if(windows_0a EQUAL 0 OR NOT windows_0d EQUAL windows_0a OR NOT linux_0d EQUAL 0)
  message(FATAL_ERROR "DOT line ends: CR LF expected on Windows, LF alone on Linux")
endif()
foreach(what report dot)
  cmake_language(CALL normalise_${what} windows_${what})
  cmake_language(CALL normalise_${what} linux_${what})
  if(NOT windows_${what} STREQUAL linux_${what})
    file(WRITE ${WORK_DIR}/windows.${what} "${windows_${what}}")
    file(WRITE ${WORK_DIR}/linux.${what} "${linux_${what}}")
    message(FATAL_ERROR "the demo's ${what} differs between the builds: "
                        "diff ${WORK_DIR}/linux.${what} ${WORK_DIR}/windows.${what}")
  endif()
endforeach()
string(LENGTH "${linux_report}" report_length)
string(LENGTH "${linux_dot}" dot_length)
message("same report (${report_length} bytes) and DOT file (${dot_length} bytes) on both systems")
