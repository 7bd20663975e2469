// SPDX-License-Identifier: MIT
/*
 * Common header of the cache library: the export macro, the result codes every operation
 * returns, the diagnostic functions (error texts, the debug line, the assertion report) and the
 * release function for string keys that a cache copied. Both family headers include it.
 *
 * For callers: the result codes, CL_GetErrorInfo, CL_FreeErrorInfo, CL_PrintDebugError,
 * CL_DeleteKeyString, CACHELIB_VERSION and the __int64 name. Internal, here only because the
 * inline code of the family headers uses them: the CL_EXPORT, CL_EXPORT_INLINE and
 * CL_PRINTF_FORMAT macros, _CL_ASSERT and the CL_ASSERT macros of the library's own checks.
 */
#ifndef CACHELIBRARY_H
#define CACHELIBRARY_H

// The one platform spot of the public headers. On Windows the classes and functions are
// exported from cachelib.dll and imported by its callers; the static library used by the tests
// (CACHELIB_STATIC) needs neither. Elsewhere they are the shared object's visible symbols.
#if defined(_WIN32)
#if defined(CACHELIB_STATIC)
#define CL_EXPORT
#elif defined(CACHELIB_BUILDING)
#define CL_EXPORT __declspec(dllexport)
#else
#define CL_EXPORT __declspec(dllimport)
#endif
// An exported class on Windows exports its inline members with it.
#define CL_EXPORT_INLINE
#else
#define CL_EXPORT __attribute__((visibility("default")))
// An inline member that the library still exports: callers' containers inline it, and the
// library carries an exported copy for anyone who takes its address.
#define CL_EXPORT_INLINE __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define CL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CL_PRINTF_FORMAT(fmt, args)
#endif

// The integer key type under its Windows name: the compiler's own __int64 where it has one
// (MSVC, and MinGW-w64 as a macro), else a signed 64-bit type of that name.
#if !defined(_MSC_VER) && !defined(__int64)
typedef long long __int64;
#endif

#define CACHELIB_VERSION "1.0.0"

// Result codes. Every cache operation that returns one also records it as the cache's last
// error (GetLastError), whatever the outcome. Who records it: the public member, as its last
// step, over the code the algorithm behind it returned; the algorithms in the library's sources
// return codes and record none. The exceptions are marked where they stand: the hash caches'
// Find records its code inside the lookup, so that a hit ends in one store; the evicting caches'
// algorithms record theirs, and their public members pass the code on.
// Threads: since every such operation stores its code, each one writes its cache, Find and the
// iteration included; no operation may run at the same time as another on one cache. Separate
// caches share nothing and may be used by separate threads at once.
constexpr int CL_SUCCESS = 0;
constexpr int CL_ERROR = 1;
constexpr int CL_ALREADY_EXISTS = 2;
constexpr int CL_NOT_FOUND = 3;
constexpr int CL_MEMORY_ERROR = 4;
constexpr int CL_MEMORY_ERROR_NOT_FAIL = 5;
constexpr int CL_ACCESS_VIOLATION = 6;
constexpr int CL_BAD_PARAM = 7;
constexpr int CL_OUT_OF_RANGE = 8;
constexpr int CL_OVERFLOW = 9;
constexpr int CL_INVALID_MEMORY_MANAGEMENT = 10;
constexpr int CL_INVALID_OPERATION = 11;
constexpr int CL_INVALID_HANDLE = 12;

// Returns a new zero-filled 100-byte array holding the Italian text of the code (unknown codes
// get their own text), or null when it cannot be allocated. Release it with CL_FreeErrorInfo.
// Any thread may call it at any time: each call makes a text of its own and shares nothing.
CL_EXPORT char* CL_GetErrorInfo(int nErrorCode);

// Releases a text from CL_GetErrorInfo and nulls the pointer; a null pointer is left alone.
CL_EXPORT void CL_FreeErrorInfo(char** ppErrorInfo);

// Formats one diagnostic line (at most 199 characters with its "ERROR " prefix) and hands it to
// the debug-message service. Caller data belongs in the arguments, never in the format.
CL_EXPORT void CL_PrintDebugError(const char* szFormat, ...) CL_PRINTF_FORMAT(1, 2);

// Sends the three-line assertion report for a null pointer; a null expression sends nothing.
CL_EXPORT void _CL_ASSERT(const char* szExpression, const char* szFile, int nLine);

// Releases a key that a cache copied in duplicating mode and nulls the pointer. Passed as the
// key-release callback of Delete and DeleteAll; null pointers are left alone.
CL_EXPORT void CL_DeleteKeyString(char*& key);

// Reports, without stopping anything, an allocation that came back null. The header form names
// the header, so the report does not depend on where an application found it.
#define CL_ASSERT_IN(pointer, file)                                       \
    do {                                                                  \
        if ((pointer) == nullptr) _CL_ASSERT(#pointer, (file), __LINE__); \
    } while (0)
#define CL_ASSERT(pointer) CL_ASSERT_IN(pointer, __FILE__)

#endif  // CACHELIBRARY_H
