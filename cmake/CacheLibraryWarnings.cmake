# SPDX-License-Identifier: MIT
# Warnings every target of the project builds with; the code is kept free of them.
function(cachelib_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()
