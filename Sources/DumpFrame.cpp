// SPDX-License-Identifier: MIT
/*
 * The dump frame shared by every cache. Each line ends with std::endl, so a dump interleaves
 * correctly with other output even when the process stops right after it.
 */
#include "DumpFrame.h"

namespace CacheLibrary {

namespace {
const char kLongRule[] = "************************************************************";
const char kShortRule[] = "********************";
}  // namespace

void WriteDumpHeader(std::ostream& out, const char* className, int bannerBlanks) {
    out << std::endl;
    out << kLongRule << std::endl;
    const char* blanks = bannerBlanks >= 3 ? "   " : "  ";
    out << kShortRule << blanks << className << "  " << kShortRule << std::endl;
    out << kLongRule << std::endl;
    out << "Contenuto delle variabili membro:" << std::endl;
}

void WriteDumpFooter(std::ostream& out) {
    out << kLongRule << std::endl;
    out << std::endl;
}

void WriteNullMember(std::ostream& out, const char* name) {
    out << name << " = NULL POINTER ;" << std::endl;
}

}  // namespace CacheLibrary
