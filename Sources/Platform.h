// SPDX-License-Identifier: MIT
/*
 * The few calls in which the library depends on its operating system, all made in Platform.cpp:
 * creating the directory of a DOT export, asking whether a name is taken without following a
 * link, and creating a file that must not exist yet; and the compiler's code-layout hints that
 * the hash walk uses. Everything else is standard C++.
 */
#ifndef CACHELIB_PLATFORM_H
#define CACHELIB_PLATFORM_H

#include <cstdio>

namespace CacheLibrary {
namespace Platform {

// The separator written between a DOT directory and the file name: '\' on Windows, '/' elsewhere.
extern const char kDirectorySeparator;

// Whether a directory text already ends in a separator of this system ('\' or '/' on Windows).
bool IsDirectorySeparator(char c);

// Creates the last level of a directory path; any refusal (it exists, no rights) is ignored.
void MakeDirectory(const char* path);

// Whether anything stands under the name: a file, a directory, or a link, dangling or not.
bool NameTaken(const char* name);

// Creates the named file for writing in text mode, failing when anything already stands under
// the name (nothing is ever truncated). Null on failure; `taken` then says whether the name was
// the reason. Text mode writes each line end as this system's (CR LF on Windows).
std::FILE* CreateNewTextFile(const char* name, bool& taken);

}  // namespace Platform
}  // namespace CacheLibrary

// Hints for the hash walk's code layout. They change no result; a compiler without them gets
// plain functions and branches.
#if defined(__GNUC__)
#define CL_ALWAYS_INLINE __attribute__((always_inline))
#define CL_NOINLINE __attribute__((noinline))
#define CL_COLD __attribute__((noinline, cold))
#define CL_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#elif defined(_MSC_VER)
#define CL_ALWAYS_INLINE __forceinline
#define CL_NOINLINE __declspec(noinline)
#define CL_COLD __declspec(noinline)
#define CL_UNLIKELY(condition) (condition)
#else
#define CL_ALWAYS_INLINE
#define CL_NOINLINE
#define CL_COLD
#define CL_UNLIKELY(condition) (condition)
#endif

#endif  // CACHELIB_PLATFORM_H
