/*
 * The key-ownership checks shared by every string cache; only failure paths format a line.
 */
#include "KeyOwnership.h"

#include <cstring>
#include <new>

#include "CacheLibrary.h"

namespace CacheLibrary {
namespace String {
namespace KeyOwnership {

// Must pass before MakeStoredKey copies a key, because strlen is undefined for null.
int CheckKeyNotNull(const char* className, const char* operation, const char* key) {
    if (key != nullptr) return CL_SUCCESS;
    CL_PrintDebugError("%s: %s - CL_BAD_PARAM - La chiave specificata risulta NULL.", className,
                       operation);
    return CL_BAD_PARAM;
}

// The adopted flag is written through the reference at once; nothing here restores the old mode if
// the insertion fails later.
int AdoptInsertionMode(const char* className, int& mode, unsigned int itemsCount, int flag) {
    if (itemsCount == 0) {
        mode = flag;
        return CL_SUCCESS;
    }
    // Flags are compared by value, not as true or false: after a first insertion with 1, a flag of
    // 2 is refused although both ask for copies.
    if (mode == flag) return CL_SUCCESS;
    CL_PrintDebugError("%s: Insert - CL_INVALID_MEMORY_MANAGEMENT - Rilevata modalit"
                       "\xE0"
                       " di inserimento mista.",
                       className);
    return CL_INVALID_MEMORY_MANAGEMENT;
}

int CheckKeyRelease(const char* className, const char* operation, int mode, bool isEmpty,
                    KeyRelease pfnDeleteKey) {
    if (mode != 1 || isEmpty || pfnDeleteKey == &CL_DeleteKeyString) return CL_SUCCESS;
    CL_PrintDebugError("%s: %s - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione "
                       "della chiave non corrisponde con il metodo di inserimento corrente.",
                       className, operation);
    return CL_INVALID_MEMORY_MANAGEMENT;
}

// For a non-null key, a null result can only mean a failed allocation, since flag 0 returns the
// key itself.
char* MakeStoredKey(char* key, int flag) {
    if (flag == 0) return key;
    const std::size_t length = std::strlen(key);
    char* copy = new (std::nothrow) char[length + 1]();
    if (copy != nullptr) std::memcpy(copy, key, length);
    return copy;
}

// Pass the flag the key was stored with, or a caller's own buffer could be released. The pointer
// arrives by value, so the caller's variable is not reset.
void DiscardStoredKey(char* storedKey, int flag) {
    if (flag != 0) CL_DeleteKeyString(storedKey);
}

}  // namespace KeyOwnership
}  // namespace String
}  // namespace CacheLibrary
