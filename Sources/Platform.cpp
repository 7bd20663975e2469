// SPDX-License-Identifier: MIT
/*
 * The library's operating-system calls, Windows and POSIX side by side. Windows: the Win32 calls
 * the library's Windows form used, and the C runtime's _open for exclusive creation (the
 * runtime MinGW-w64 links ignores the "x" of fopen). Elsewhere: mkdir, lstat and fopen "wx".
 */
#include "Platform.h"

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace CacheLibrary {
namespace Platform {

#if defined(_WIN32)

const char kDirectorySeparator = '\\';

bool IsDirectorySeparator(char c) {
    return c == '\\' || c == '/';
}

void MakeDirectory(const char* path) {
    ::CreateDirectoryA(path, nullptr);
}

// GetFileAttributesA reports a link (a reparse point) itself; it does not follow it.
bool NameTaken(const char* name) {
    return ::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* CreateNewTextFile(const char* name, bool& taken) {
    const int descriptor =
        ::_open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    taken = descriptor == -1 && errno == EEXIST;
    if (descriptor == -1) return nullptr;
    std::FILE* file = ::_fdopen(descriptor, "w");
    if (file == nullptr) ::_close(descriptor);
    return file;
}

#else

const char kDirectorySeparator = '/';

bool IsDirectorySeparator(char c) {
    return c == '/';
}

void MakeDirectory(const char* path) {
    ::mkdir(path, 0777);
}

bool NameTaken(const char* name) {
    struct stat status;
    return ::lstat(name, &status) == 0;
}

std::FILE* CreateNewTextFile(const char* name, bool& taken) {
    std::FILE* file = std::fopen(name, "wx");
    taken = file == nullptr && errno == EEXIST;
    return file;
}

#endif

}  // namespace Platform
}  // namespace CacheLibrary
