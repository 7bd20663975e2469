// SPDX-License-Identifier: MIT
/*
 * The frame every cache's Dump writes around its own member lines, and the conversion used
 * wherever a signed 64-bit key is printed in a line.
 */
#ifndef CACHELIB_DUMP_FRAME_H
#define CACHELIB_DUMP_FRAME_H

#include <ostream>

// printf conversion of a signed 64-bit key (__int64 is long long here).
#define CL_FMT_INT64 "%lld"

namespace CacheLibrary {

// Blank line, 60 asterisks, the banner with the class name between runs of 20 asterisks (two
// blanks before it, or three when bannerBlanks is 3; two after), 60 asterisks, and
// "Contenuto delle variabili membro:".
void WriteDumpHeader(std::ostream& out, const char* className, int bannerBlanks = 2);

// 60 asterisks and an empty line.
void WriteDumpFooter(std::ostream& out);

// "<name> = NULL POINTER ;" for a null pointer member.
void WriteNullMember(std::ostream& out, const char* name);

}  // namespace CacheLibrary

#endif  // CACHELIB_DUMP_FRAME_H
