# Installs the built library into a fresh prefix, builds examples/consumer against it with
# find_package, and runs the program. Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, FLAGS,
# and for a cross build TOOLCHAIN, EMULATOR and the programs' SUFFIX. On Windows the program finds the DLLs beside it,
# where an application ships them.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
foreach(path include/cachelib/CL_String.h include/cachelib/DebMsg.h lib/pkgconfig/cachelib.pc)
  if(NOT EXISTS ${WORK_DIR}/prefix/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
set(cross)
if(TOOLCHAIN)
  # A cross build searches packages only under its target root; name the package directly.
  set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCacheLibrary_DIR=${WORK_DIR}/prefix/lib/cmake/CacheLibrary)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX} ${cross}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(GLOB dlls ${WORK_DIR}/prefix/bin/*.dll)
if(dlls)
  file(COPY ${dlls} DESTINATION ${WORK_DIR}/build)
endif()
run(${EMULATOR} ${WORK_DIR}/build/consumer${SUFFIX})
file(REMOVE_RECURSE ${WORK_DIR})
