/*
 * The string caches' key-ownership helpers under their former names, for the code that has not
 * moved onto the string key family yet (KeyFamily.h, which states the rule). Each forwards.
 */
#ifndef CACHELIB_KEY_OWNERSHIP_H
#define CACHELIB_KEY_OWNERSHIP_H

#include "KeyFamily.h"

namespace CacheLibrary {
namespace String {
namespace KeyOwnership {

typedef KeyFamily<char*> Keys;
typedef Keys::KeyRelease KeyRelease;

inline int CheckKeyNotNull(const char* className, const char* operation, const char* key) {
    return Keys::CheckKeyNotNull(className, operation, key);
}

inline int AdoptInsertionMode(const char* className, int& mode, unsigned int itemsCount, int flag) {
    return Keys::AdoptInsertionMode(className, mode, itemsCount, flag);
}

inline int CheckKeyRelease(const char* className, const char* operation, int mode, bool isEmpty,
                           KeyRelease pfnDeleteKey) {
    return Keys::CheckKeyRelease(className, operation, mode, isEmpty, pfnDeleteKey);
}

// Null when the copy cannot be allocated.
inline char* MakeStoredKey(char* key, int flag) {
    char* stored = nullptr;
    Keys::MakeStoredKey(key, flag, stored);
    return stored;
}

inline void DiscardStoredKey(char* storedKey, int flag) {
    Keys::DiscardStoredKey(storedKey, flag);
}

inline void ReleaseKey(KeyRelease pfnDeleteKey, char* storedKey) {
    Keys::ReleaseKey(pfnDeleteKey, storedKey);
}

}  // namespace KeyOwnership
}  // namespace String
}  // namespace CacheLibrary

#endif  // CACHELIB_KEY_OWNERSHIP_H
