// SPDX-License-Identifier: MIT
/*
 * The lines of the shared handle rules.
 */
#include "HandleRules.h"

#include "CacheLibrary.h"

namespace CacheLibrary {
namespace HandleRules {

// Turns a broken handle rule into one debug line and an error code, while a handle that passes
// yields CL_SUCCESS with no output. The checks only compare pointers with null, and their refusals
// all go through RefuseHandle.
const char kNotNullConvention[] = "L'iteratore non rispetta la convenzione NULL.";
// External linkage comes from the header's extern declaration; without it, a namespace-scope const
// would be local to this file.
const char kNullHandle[] = "L'iteratore specificato risulta NULL.";

int RefuseHandle(const char* className, const char* operation, const char* text) {
    // The code's name is literal text here, so it must change together with the returned value.
    CL_PrintDebugError("%s: %s - CL_BAD_PARAM - %s", className, operation, text);
    return CL_BAD_PARAM;
}

int CheckStartHandle(const char* className, const void* iterator) {
    return CheckStartHandle(className, "GetFirst", iterator);
}

int CheckStartHandle(const char* className, const char* operation, const void* iterator) {
    if (iterator == nullptr) return CL_SUCCESS;
    return RefuseHandle(className, operation, kNotNullConvention);
}

int CheckDuplication(const char* className, const void* source, const void* destination) {
    // Tested first, so a null source is the one reported even when the destination is wrong too.
    if (source == nullptr)
        return RefuseHandle(className, "DuplicateIterator", "L'iteratore sorgente risulta NULL.");
    if (destination == nullptr) return CL_SUCCESS;
    // The escape fixes this character as the single byte E8, whatever the source file's encoding.
    return RefuseHandle(className, "DuplicateIterator",
                        "L'iteratore destinazione non rispetta la convenzione (non "
                        "\xE8"
                        " NULL).");
}

int RefuseHandleAllocation(const char* className, const char* operation) {
    CL_PrintDebugError("%s: %s - CL_MEMORY_ERROR - Impossibile allocare l'iteratore.", className,
                       operation);
    return CL_MEMORY_ERROR;
}

}  // namespace HandleRules
}  // namespace CacheLibrary
