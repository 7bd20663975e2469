// SPDX-License-Identifier: MIT
/*
 * The rules every cache applies to iteration handles, written once: a handle that must start
 * null, a handle that must not be null, DuplicateIterator's source and destination, and a
 * handle object that cannot be allocated. Each refusal sends "<class>: <operation> - <code> -
 * <text>" and returns the code for the cache to record. The texts that differ between caches
 * are the constants below; each cache names the one it uses.
 */
#ifndef CACHELIB_HANDLE_RULES_H
#define CACHELIB_HANDLE_RULES_H

namespace CacheLibrary {
namespace HandleRules {

// A handle that should be null is not (GetFirst everywhere; GetNext of the hash and tree caches
// on a null handle says this too).
extern const char kNotNullConvention[];
// GetNext on a null handle, in the vector and map caches.
extern const char kNullHandle[];

// CL_BAD_PARAM with the operation's text.
int RefuseHandle(const char* className, const char* operation, const char* text);

// GetFirst's rule: CL_BAD_PARAM unless the handle is null, else CL_SUCCESS.
int CheckStartHandle(const char* className, const void* iterator);
// The same rule for another operation that starts an iteration (the tree's GetFirstByPrefix).
int CheckStartHandle(const char* className, const char* operation, const void* iterator);

// DuplicateIterator's rules: CL_BAD_PARAM for a null source, then for a destination that is
// not null; else CL_SUCCESS.
int CheckDuplication(const char* className, const void* source, const void* destination);

// CL_MEMORY_ERROR with "Impossibile allocare l'iteratore.".
int RefuseHandleAllocation(const char* className, const char* operation);

}  // namespace HandleRules
}  // namespace CacheLibrary

#endif  // CACHELIB_HANDLE_RULES_H
