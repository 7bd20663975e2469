# SPDX-License-Identifier: MIT
# Checks the dynamic symbol table of libcachelib.so (or the export table of cachelib.dll, read
# with the cross tool chain's objdump): every public class and free function is exported, and
# the ordered-map caches are not. Run as: cmake -DLIBRARY=path [-DOBJDUMP=path] -P CheckExports.cmake
if(LIBRARY MATCHES "[.]dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} COMMAND c++filt
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  string(REGEX REPLACE ".*Ordinal/Name Pointer] Table" "" symbols "${symbols}")
else()
  execute_process(COMMAND nm -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "could not read the exports of ${LIBRARY}")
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
  "CacheLibrary::Int64::CConcurrentInt64Cache::" "CacheLibrary::String::CConcurrentStringCache::"
)
# GCC for Windows exports the out-of-line members of an exported class only; these three
# classes have nothing but an inline operator, which every caller compiles into itself.
if(LIBRARY MATCHES "[.]dll$")
  list(REMOVE_ITEM required "CacheLibrary::Int64::CInt64Less::" "CacheLibrary::String::CStringLess::"
       "CacheLibrary::String::CStringEqual::")
endif()
foreach(name ${required})
  string(FIND "${symbols}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${name}")
  endif()
endforeach()

# The tree's node listing, std::cout << tree (the stream's type is spelt std::ostream or
# std::basic_ostream<char, ...>, as the demangler chooses).
if(NOT symbols MATCHES "String::operator<<\\(std::[^\n]*CacheLibrary::String::CCacheStringRBTree const&\\)")
  message(FATAL_ERROR "not exported: operator<< of CCacheStringRBTree")
endif()

# The map caches, their own operator<< included.
foreach(name "CCacheInt64Map" "CCacheStringMap")
  string(FIND "${symbols}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "must not be exported: ${name}")
  endif()
endforeach()
message(STATUS "exports of ${LIBRARY} are as expected")
