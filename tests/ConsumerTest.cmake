# SPDX-License-Identifier: MIT
# Installs the built library into a prefix chosen only now, at install time, then builds
# examples/consumer against it twice, as applications do: with find_package, and with the flags
# that pkg-config prints; both programs are run. Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR,
# CXX, FLAGS, PKG_CONFIG (empty when there is none: that half is then skipped with a note), and
# for a cross build TOOLCHAIN, EMULATOR and the programs' SUFFIX. On Windows a program finds the
# DLLs beside it, where an application ships them.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(path include/cachelib/CL_String.h include/cachelib/DebMsg.h)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The DLLs go beside each program, as an application ships them.
file(GLOB dlls ${prefix}/bin/*.dll)
function(ship_dlls directory)
  if(dlls)
    file(COPY ${dlls} DESTINATION ${directory})
  endif()
endfunction()

# The CMake package.
set(cross)
if(TOOLCHAIN)
  # A cross build searches packages only under its target root; name the package directly.
  set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCacheLibrary_DIR=${prefix}/lib/cmake/CacheLibrary)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} ${cross}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
ship_dlls(${WORK_DIR}/build)
run(${EMULATOR} ${WORK_DIR}/build/consumer${SUFFIX})
message("find_package: ${out}")

# pkg-config, told to look only at this prefix so that another installed copy cannot answer.
if(NOT PKG_CONFIG)
  message("skipped: pkg-config not found, so the pkg-config build was not tried (Debian: pkgconf)")
  return()
endif()
file(GLOB_RECURSE pc_files ${prefix}/cachelib.pc)
if(NOT pc_files)
  message(FATAL_ERROR "not installed: cachelib.pc")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH= ${PKG_CONFIG})
run(${pkg_config} --cflags --libs cachelib)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${pkg_config} --variable=libdir cachelib)
string(STRIP "${out}" libdir)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
# The library is found at run time through the rpath, as the README tells applications to; a
# Windows program finds its DLLs beside it instead.
set(rpath -Wl,-rpath,${libdir})
if(TOOLCHAIN)
  set(rpath)
endif()
run(${CXX} -std=c++17 ${flags} ${SOURCE_DIR}/examples/consumer/main.cpp ${pc_flags} ${rpath}
    -o ${WORK_DIR}/consumer-pkg-config${SUFFIX})
ship_dlls(${WORK_DIR})
run(${EMULATOR} ${WORK_DIR}/consumer-pkg-config${SUFFIX})
message("pkg-config: ${out}")
file(REMOVE_RECURSE ${WORK_DIR})
