# Warnings every target of the project builds with; the code is kept free of them.
function(cachelib_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
