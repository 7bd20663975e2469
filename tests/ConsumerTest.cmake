# SPDX-License-Identifier: MIT
# Builds examples/consumer as an application would and runs what it built, one way per MODE:
#   find_package   install the built library into a prefix chosen only now, at install time,
#                  and build the consumer's CMake project against it (shared and static
#                  library);
#   pkg_config     install into $HOME/.local of a home of its own and run the README's
#                  pkg-config lines as they stand (the consumer's main.cpp as app.cpp); a cross
#                  build, whose program the README's lines cannot run, builds with the flags
#                  pkg-config prints instead;
#   fetch_content  build the consumer's project with the library's sources inside it
#                  (FetchContent from this checkout, nothing downloaded).
# Arguments: MODE, BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, FLAGS (the sanitizer flags the library
# was built with, for the programs too), PKG_CONFIG (empty when there is none: that mode is
# then skipped with a note), and for a cross build TOOLCHAIN, EMULATOR and the programs'
# SUFFIX. On Windows a program finds the DLLs beside it, where an application ships them.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
# The DLLs of a directory go beside each program, as an application ships them.
function(ship_dlls from to)
  file(GLOB dlls ${from}/*.dll)
  if(dlls)
    file(COPY ${dlls} DESTINATION ${to})
  endif()
endfunction()
function(install_into prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  foreach(path include/cachelib/CL_String.h include/cachelib/DebMsg.h
               include/cachelib/CL_Version.h include/cachelib/CacheStringMap.h)
    if(NOT EXISTS ${prefix}/${path})
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()
endfunction()
# Configures and builds the consumer's project in WORK_DIR/build, then runs both programs.
function(build_consumer)
  set(cross)
  if(TOOLCHAIN)
    set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/build
      -DCMAKE_CXX_COMPILER=${CXX} ${cross} "-DCMAKE_CXX_FLAGS=${FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" ${ARGN})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)
  ship_dlls(${DLL_DIR} ${WORK_DIR}/build)
  foreach(program consumer consumer-static)
    run(${EMULATOR} ${WORK_DIR}/build/${program}${SUFFIX})
    message("${MODE}, ${program}: ${out}")
  endforeach()
endfunction()

if(MODE STREQUAL "find_package")
  set(prefix ${WORK_DIR}/prefix)
  install_into(${prefix})
  set(DLL_DIR ${prefix}/bin)
  # A cross build searches packages only under its target root; name the package directly.
  build_consumer(-DCMAKE_PREFIX_PATH=${prefix} -DCacheLibrary_DIR=${prefix}/lib/cmake/CacheLibrary)

elseif(MODE STREQUAL "fetch_content")
  # The library's own build puts its DLLs (and the tool chain's) in its bin directory.
  set(DLL_DIR ${WORK_DIR}/build/_deps/cachelib-build/bin)
  build_consumer(-DCACHELIB_SOURCE_DIR=${SOURCE_DIR})

elseif(MODE STREQUAL "pkg_config")
  if(NOT PKG_CONFIG)
    message("skipped: pkg-config not found, so the pkg-config build was not tried (Debian: pkgconf)")
    return()
  endif()
  set(home ${WORK_DIR}/home)
  set(prefix ${home}/.local)
  install_into(${prefix})
  # pkg-config looks only where the lines send it, so that another installed copy cannot answer.
  set(environment HOME=${home} PKG_CONFIG_LIBDIR=${WORK_DIR}/no-default-directory)
  if(NOT TOOLCHAIN)
    # The README's lines: the sh block after the marker that names this file.
    file(READ ${SOURCE_DIR}/README.md readme)
    string(FIND "${readme}" "<!-- run as they stand by tests/ConsumerTest.cmake -->" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.md has no pkg-config lines marked for this test")
    endif()
    string(SUBSTRING "${readme}" ${at} -1 readme)
    if(NOT readme MATCHES "```sh\n(.*)\n```")
      message(FATAL_ERROR "no sh block after the marker in README.md")
    endif()
    string(REGEX REPLACE "\n```.*" "" lines "${CMAKE_MATCH_1}")
    message("the README's lines:\n${lines}")
    # The g++ of the lines is the build's compiler with the build's sanitizer flags.
    set(bin ${WORK_DIR}/bin)
    file(MAKE_DIRECTORY ${bin})
    file(CONFIGURE OUTPUT ${bin}/g++ CONTENT "#!/bin/sh\nexec '${CXX}' ${FLAGS} \"$@\"\n")
    file(CHMOD ${bin}/g++ PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(run_dir ${WORK_DIR}/app)
    file(MAKE_DIRECTORY ${run_dir})
    configure_file(${SOURCE_DIR}/examples/consumer/main.cpp ${run_dir}/app.cpp COPYONLY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} "PATH=${bin}:$ENV{PATH}"
                            sh -e -c "${lines}"
                    WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "consumer: ok")
      message(FATAL_ERROR "the README's pkg-config lines failed (${rc}):\n${out}")
    endif()
    message("pkg-config, as the README says: ${out}")
  else()
    set(pkg_config ${CMAKE_COMMAND} -E env ${environment}
        PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG})
    run(${pkg_config} --cflags --libs cachelib)
    separate_arguments(pc_flags UNIX_COMMAND "${out}")
    separate_arguments(flags UNIX_COMMAND "${FLAGS}")
    run(${CXX} -std=c++17 ${flags} ${SOURCE_DIR}/examples/consumer/main.cpp ${pc_flags}
        -o ${WORK_DIR}/consumer-pkg-config${SUFFIX})
    ship_dlls(${prefix}/bin ${WORK_DIR})
    run(${EMULATOR} ${WORK_DIR}/consumer-pkg-config${SUFFIX})
    message("pkg-config: ${out}")
  endif()
  # The paths pkg-config gives are plain ones (no "..", no "//").
  run(${CMAKE_COMMAND} -E env ${environment} PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
      ${PKG_CONFIG} --variable=libdir cachelib)
  string(STRIP "${out}" libdir)
  if(NOT libdir STREQUAL "${prefix}/lib")
    message(FATAL_ERROR "libdir is ${libdir}, not ${prefix}/lib")
  endif()

else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
