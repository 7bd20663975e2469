# Checks the dynamic symbol table of libcachelib.so: every public class and free function is
# exported, and the ordered-map caches are not. Run as: cmake -DLIBRARY=path -P CheckExports.cmake
execute_process(COMMAND nm -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(required
  "CL_GetErrorInfo" "CL_FreeErrorInfo" "CL_PrintDebugError" "_CL_ASSERT" "CL_DeleteKeyString"
  "CacheLibrary::Int64::CInt64Cache::" "CacheLibrary::Int64::CInt64Less::"
  "CacheLibrary::String::CStringCache::" "CacheLibrary::String::CStringLess::"
  "CacheLibrary::String::CStringEqual::" "CacheLibrary::String::CStringLessPrefix::"
  # exported caches (one line each)
  "CacheLibrary::Int64::CCacheInt64Vect::" "CacheLibrary::String::CCacheStringVect::"
  "CacheLibrary::Int64::CCacheInt64Hash::" "CacheLibrary::String::CCacheStringHash::"
  "CacheLibrary::String::CCacheStringRBTree::"
  "CacheLibrary::Int64::CEvictingInt64Cache::" "CacheLibrary::String::CEvictingStringCache::"
)
foreach(name ${required})
  string(FIND "${symbols}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${name}")
  endif()
endforeach()

foreach(name "CCacheInt64Map" "CCacheStringMap" "operator<<")
  string(FIND "${symbols}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "must not be exported: ${name}")
  endif()
endforeach()
message(STATUS "exports of ${LIBRARY} are as expected")
