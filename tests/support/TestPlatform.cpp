// SPDX-License-Identifier: MIT
/*
 * The operating-system side of the tests: POSIX calls on Linux, Win32 and C runtime calls on
 * Windows. Graphviz is run through the system's shell with its own quoting and null device.
 */
#include "TestPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace TestPlatform {

// Draws random names under the system's temporary directory until one can be created. The caller
// gets an empty string when creation fails for a reason other than a name already taken.
std::string MakeTemporaryDirectory(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / (prefix + std::to_string(random() % 1000000000u));
        std::error_code error;
        // create_directory returns true only when this call made the directory, so an existing one
        // is not handed out as new. False without an error means the name is taken, and the loop
        // draws another number.
        if (fs::create_directory(candidate, error)) return candidate.string();
        // An error such as a denied permission would come back on the next try too, so the loop
        // ends here instead of spinning.
        if (error) return std::string();
    }
}

bool GraphvizInstalled() {
    // The static runs the probe on the first call and keeps its answer for the rest of the
    // process. The empty name selects the probe instead of a layout.
    static const bool installed = GraphvizRenders(std::string());
    return installed;
}

#if defined(_WIN32)

const char* const kLineEnd = "\r\n";

// Without a file, only whether dot starts at all.
bool GraphvizRenders(const std::string& dotFile) {
    const std::string command =
        dotFile.empty() ? "dot -V >NUL 2>NUL" : "dot -Tsvg \"" + dotFile + "\" -o NUL 2>NUL";
    return std::system(command.c_str()) == 0;
}

// Windows hands out address space in granules of 64 KiB; the whole granule is taken.
void* MapPageAt(std::uintptr_t address) {
    // Clearing the low 16 bits gives the granule's start: 0x12345000 becomes 0x12340000.
    const std::uintptr_t granule = address & ~static_cast<std::uintptr_t>(0xFFFF);
    void* wanted = reinterpret_cast<void*>(granule);
    void* block = ::VirtualAlloc(wanted, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // An address inside the first granule gives a null `wanted`, which lets the system choose. The
    // block then differs from `wanted` and is released below.
    if (block == wanted) return reinterpret_cast<void*>(address);
    if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
    return nullptr;
}

// MEM_RELEASE takes the base of the reservation and a size of zero, so the granule is worked out
// again from the page. Two pages of one granule cannot be mapped separately.
void UnmapPage(void* page) {
    const std::uintptr_t granule =
        reinterpret_cast<std::uintptr_t>(page) & ~static_cast<std::uintptr_t>(0xFFFF);
    ::VirtualFree(reinterpret_cast<void*>(granule), 0, MEM_RELEASE);
}

void* AllocateAligned(std::size_t size, std::size_t alignment) {
    // The size comes first here, the reverse of std::aligned_alloc. Such a block must go back
    // through _aligned_free, not free.
    return ::_aligned_malloc(size, alignment);
}

void ReleaseAligned(void* block) {
    ::_aligned_free(block);
}

bool MakeUnreadable(const std::string&, std::string& whyNot) {
    whyNot = "Linux only: Windows has no file mode that denies reading to the file's owner";
    return false;
}

void MakeReadable(const std::string&) {}

// The C++ runtime of MinGW-w64 does not implement std::filesystem::create_symlink. Wine
// answers CreateSymbolicLinkA with success and makes nothing, hence the look afterwards.
bool MakeLink(const std::string& target, const std::string& link, std::string& whyNot) {
    const DWORD allowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // The call takes the link's name before its target, the reverse of this function's parameters.
    if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(), allowUnprivileged)) {
        whyNot = "symbolic links cannot be created here (Windows error " +
                 std::to_string(::GetLastError()) + "; they need developer mode or a privilege)";
        return false;
    }
    // The attributes are those of the link itself, so a link to a missing target still passes.
    const DWORD attributes = ::GetFileAttributesA(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        whyNot = "CreateSymbolicLinkA succeeded but made no link (Wine does not implement it)";
        return false;
    }
    return true;
}

#else

const char* const kLineEnd = "\n";

bool GraphvizRenders(const std::string& dotFile) {
    // The lookup finds dot on the PATH without starting it.
    const std::string command = dotFile.empty()
                                    ? "command -v dot >/dev/null 2>&1"
                                    : "dot -Tsvg '" + dotFile + "' -o /dev/null 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

void* MapPageAt(std::uintptr_t address) {
    void* wanted = reinterpret_cast<void*>(address);
    // Without MAP_FIXED the address is a hint: an existing mapping is not overwritten, but the
    // page may land elsewhere and is then given back.
    void* block = ::mmap(wanted, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == wanted) return block;
    if (block != MAP_FAILED) ::munmap(block, 4096);
    return nullptr;
}

void UnmapPage(void* page) {
    ::munmap(page, 4096);
}

void* AllocateAligned(std::size_t size, std::size_t alignment) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become (100
    // + 63) / 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

void ReleaseAligned(void* block) {
    std::free(block);
}

bool MakeUnreadable(const std::string& path, std::string& whyNot) {
    if (::chmod(path.c_str(), 0) != 0) {
        whyNot = "chmod failed";
        return false;
    }
    // Root ignores the mode bits, so a successful chmod proves nothing until an open has failed.
    // When the open works, the mode is put back before returning.
    if (std::ifstream(path).is_open()) {
        ::chmod(path.c_str(), 0644);
        whyNot = "privileged (root): a file of mode 000 can still be read";
        return false;
    }
    return true;
}

void MakeReadable(const std::string& path) {
    ::chmod(path.c_str(), 0644);
}

bool MakeLink(const std::string& target, const std::string& link, std::string& whyNot) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    if (error) whyNot = "symbolic links cannot be created here: " + error.message();
    return !error;
}

#endif

}  // namespace TestPlatform
