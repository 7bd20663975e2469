/*
 * The key-ownership rule every string cache applies. A cache either copies each key
 * (duplicating mode, any non-zero flag) or keeps the caller's pointer (flag 0). The first
 * insertion into an empty cache sets the mode; later insertions must match it. In mode 1 a
 * non-empty cache only gives keys back through CL_DeleteKeyString. Each check sends the
 * cache's own line when it refuses, and returns the code for the cache to record.
 */
#ifndef CACHELIB_KEY_OWNERSHIP_H
#define CACHELIB_KEY_OWNERSHIP_H

namespace CacheLibrary {
namespace String {
namespace KeyOwnership {

typedef void (*KeyRelease)(char*&);

// CL_BAD_PARAM with "<class>: <operation> - CL_BAD_PARAM - La chiave specificata risulta NULL."
// when the key is null, else CL_SUCCESS.
int CheckKeyNotNull(const char* className, const char* operation, const char* key);

// Fixes the mode on an empty cache (whatever the flag), or checks the flag against it:
// CL_INVALID_MEMORY_MANAGEMENT with the mixed-mode line on a mismatch, else CL_SUCCESS.
int AdoptInsertionMode(const char* className, int& mode, unsigned int itemsCount, int flag);

// In mode 1 on a non-empty cache, refuses any key-release callback but CL_DeleteKeyString with
// CL_INVALID_MEMORY_MANAGEMENT and the operation's line; else CL_SUCCESS.
int CheckKeyRelease(const char* className, const char* operation, int mode, bool isEmpty,
                    KeyRelease pfnDeleteKey);

// The key a cache stores for a flag: a zero-filled copy (length plus one byte) when the flag is
// non-zero, else the caller's pointer. Null when the copy cannot be allocated; the caller then
// reports "Impossibile allocare chiave duplicata." with its own code.
char* MakeStoredKey(char* key, int flag);

// Undoes MakeStoredKey after a failed insertion: releases a copy, leaves a caller's pointer.
void DiscardStoredKey(char* storedKey, int flag);

// Gives a stored key back as a removal does: the callback, when there is one, receives a copy
// of the pointer; whatever it writes there is dropped.
inline void ReleaseKey(KeyRelease pfnDeleteKey, char* storedKey) {
    if (pfnDeleteKey != nullptr) pfnDeleteKey(storedKey);
}

}  // namespace KeyOwnership
}  // namespace String
}  // namespace CacheLibrary

#endif  // CACHELIB_KEY_OWNERSHIP_H
