// SPDX-License-Identifier: MIT
/*
 * What the tests need from the operating system, in one place so that the same tests build and
 * run on Linux and on Windows (natively or under Wine): temporary directories, Graphviz, a page
 * at a chosen address, aligned blocks for the replaced allocation functions, and the cases only
 * one system can set up, each of which says why it cannot when it cannot.
 */
#ifndef CACHELIB_TESTS_TEST_PLATFORM_H
#define CACHELIB_TESTS_TEST_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestPlatform {

// The line end a text file gets on this system ("\r\n" on Windows, "\n" elsewhere).
extern const char* const kLineEnd;

// A new empty directory under the system's temporary directory; the caller removes it.
std::string MakeTemporaryDirectory(const std::string& prefix);

// Whether Graphviz's dot can be run, and whether it lays out a DOT file without complaint.
bool GraphvizInstalled();
bool GraphvizRenders(const std::string& dotFile);

// A writable page at exactly `address` (page aligned), or null when the system refuses it.
void* MapPageAt(std::uintptr_t address);
void UnmapPage(void* page);

// Blocks of any alignment from the C heap, released with ReleaseAligned.
void* AllocateAligned(std::size_t size, std::size_t alignment);
void ReleaseAligned(void* block);

// Makes a file unreadable to this process, or says in `whyNot` why that cannot be done here.
bool MakeUnreadable(const std::string& path, std::string& whyNot);
void MakeReadable(const std::string& path);

// Creates a symbolic link to a target that need not exist, or says why it cannot.
bool MakeLink(const std::string& target, const std::string& link, std::string& whyNot);

}  // namespace TestPlatform

#endif  // CACHELIB_TESTS_TEST_PLATFORM_H
