// SPDX-License-Identifier: MIT
/*
 * The out-of-line parts of the key families: the string family's key copies and the lines its
 * ownership guards send. Only failure paths format a line.
 */
#include "KeyFamily.h"

#include <cstring>
#include <new>

namespace CacheLibrary {

int RefuseKeyCopy(const char* className) {
    CL_PrintDebugError("%s: Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.",
                       className);
    return CL_MEMORY_ERROR;
}

// The key must not be null, because strlen reads it; CheckInsertion refuses null keys beforehand.
bool KeyFamily<char*>::MakeStoredKey(Key key, int flag, Key& stored) {
    if (flag == 0) {
        // No copy is made here, so the caller's buffer must outlive the entry.
        stored = key;
        return true;
    }
    const std::size_t length = std::strlen(key);
    // The trailing () zero-fills the buffer, so copying only length bytes still leaves a
    // terminator: "abc" takes 4 bytes, 3 of them copied.
    stored = new (std::nothrow) char[length + 1]();
    if (stored != nullptr) std::memcpy(stored, key, length);
    return stored != nullptr;
}

int KeyFamily<char*>::CheckKeyNotNull(const char* className, const char* operation,
                                      const char* key) {
    if (key != nullptr) return CL_SUCCESS;
    CL_PrintDebugError("%s: %s - CL_BAD_PARAM - La chiave specificata risulta NULL.", className,
                       operation);
    return CL_BAD_PARAM;
}

int KeyFamily<char*>::AdoptInsertionMode(const char* className, int& mode, unsigned int itemsCount,
                                         int flag) {
    // An emptied cache may switch modes, since no stored key depends on the old one.
    if (itemsCount == 0) {
        mode = flag;
        return CL_SUCCESS;
    }
    // Flags are compared by exact value: mode 1 refuses flag 2, although both make copies.
    if (mode == flag) return CL_SUCCESS;
    CL_PrintDebugError(
        "%s: Insert - CL_INVALID_MEMORY_MANAGEMENT - Rilevata modalit"
        "\xE0"
        " di inserimento mista.",
        className);
    return CL_INVALID_MEMORY_MANAGEMENT;
}

int KeyFamily<char*>::CheckKeyRelease(const char* className, const char* operation, int mode,
                                      bool isEmpty, KeyRelease pfnDeleteKey) {
    // A null callback is refused too: ReleaseKey would skip it and the copies would never be
    // freed.
    if (mode != 1 || isEmpty || pfnDeleteKey == &CL_DeleteKeyString) return CL_SUCCESS;
    CL_PrintDebugError(
        "%s: %s - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione "
        "della chiave non corrisponde con il metodo di inserimento corrente.",
        className, operation);
    return CL_INVALID_MEMORY_MANAGEMENT;
}

}  // namespace CacheLibrary
