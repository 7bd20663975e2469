// SPDX-License-Identifier: MIT
/*
 * What differs between integer and string keys, said once for every cache: one key family per
 * key type. A family names the stored key, the key a lookup takes and where iteration writes a
 * key; it compares, copies out and prints keys, makes and discards the key a cache stores, and
 * applies the key-ownership rule. Integer keys own nothing, so their guards always pass.
 *
 * The ownership rule of the string caches: a cache either copies each key (duplicating mode, any
 * non-zero flag) or keeps the caller's pointer (flag 0). The first insertion into an empty cache
 * sets the mode; later insertions must match it. In mode 1 a non-empty cache only gives keys back
 * through CL_DeleteKeyString. Each guard sends the cache's own line when it refuses and returns
 * the code for the cache to record.
 */
#ifndef CACHELIB_KEY_FAMILY_H
#define CACHELIB_KEY_FAMILY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheLibrary.h"
#include "DumpFrame.h"

namespace CacheLibrary {

template <class StoredKey>
struct KeyFamily;

// "<class>: Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.", CL_MEMORY_ERROR.
int RefuseKeyCopy(const char* className);

// ---- Fingerprints ----------------------------------------------------------------------------
// A 64-bit fingerprint of a key, for the structures that remember keys without keeping them (the
// ghost queue of S3-FIFO) and for the tables of the thread-safe caches: FNV-1a over a string's
// bytes, then the 64-bit finaliser, which makes every bit of its input reach every bit of its
// output. The single-threaded and the thread-safe caches must fingerprint alike, so that their
// ghosts decide alike.

constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;
inline std::uint64_t FnvStep(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * 0x100000001B3ull;
}
// FNV-1a over the bytes of a NUL-terminated key.
inline std::uint64_t FnvHash(const char* key) {
    std::uint64_t hash = kFnvStart;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(key); *at != 0; ++at)
        hash = FnvStep(hash, *at);
    return hash;
}
inline std::uint64_t FinaliseBits(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// A key as the text of a line: integers are formatted here, strings are used as they are.
class KeyText {
public:
    explicit KeyText(__int64 key) : m_text(m_digits) {
        std::snprintf(m_digits, sizeof m_digits, CL_FMT_INT64, key);
    }
    explicit KeyText(const char* key) : m_text(key) { m_digits[0] = '\0'; }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    const char* Text() const { return m_text; }

private:
    char m_digits[24];
    const char* m_text;
};

// ---- Integer keys ----------------------------------------------------------------------------

template <>
struct KeyFamily<__int64> {
    typedef __int64 Key;
    typedef __int64 LookupKey;
    typedef __int64* KeyOut;
    typedef std::nullptr_t KeyRelease;  // no key-release callback: nothing to give back
    // Integer caches have no insertion mode; it reads as 0, the mode of keys kept as given.
    struct Mode {
        operator int() const { return 0; }
    };
    static constexpr bool kOwnsKeys = false;

    static Mode ModeOf(const Int64::CInt64Cache&) { return Mode(); }

    static bool Equal(Key stored, LookupKey key) { return stored == key; }
    static void CopyOut(Key stored, KeyOut out) {
        if (out != nullptr) *out = stored;
    }
    static void WriteKey(std::ostream& out, Key key) { out << key; }
    static Key SearchKey(LookupKey key) { return key; }
    static std::uint64_t Fingerprint(LookupKey key) {
        return FinaliseBits(static_cast<std::uint64_t>(key));
    }

    static bool MakeStoredKey(Key key, int, Key& stored) {
        stored = key;
        return true;
    }
    static void DiscardStoredKey(Key, int) {}
    static void ReleaseKey(KeyRelease, Key) {}
    static void ReleaseAndForget(KeyRelease, Key&) {}

    template <class Cache>
    static int CheckInsertion(const char*, Cache&&, Mode, Key, int) {
        return CL_SUCCESS;
    }
    static int CheckLookup(const char*, const char*, LookupKey) { return CL_SUCCESS; }
    template <class Cache>
    static int CheckRemoval(const char*, Cache&&, Mode, LookupKey, KeyRelease) {
        return CL_SUCCESS;
    }
    template <class Cache>
    static int CheckReleaseAll(const char*, Cache&&, Mode, KeyRelease) {
        return CL_SUCCESS;
    }
};

// ---- String keys -----------------------------------------------------------------------------

namespace KeyFamilyDetail {
struct StringModeMember : String::CStringCache {
    static constexpr int String::CStringCache::*kMember = &StringModeMember::m_bDuplicateKeys;
};
}  // namespace KeyFamilyDetail

template <>
struct KeyFamily<char*> {
    typedef char* Key;
    typedef const char* LookupKey;
    typedef char* KeyOut;
    typedef void (*KeyRelease)(char*&);
    typedef int& Mode;  // the cache's m_bDuplicateKeys
    static constexpr bool kOwnsKeys = true;

    // The insertion mode every string cache keeps in its interface part. The member is
    // protected; a pointer to it taken through a derived class reaches it in any string cache.
    static Mode ModeOf(String::CStringCache& cache) {
        return cache.*KeyFamilyDetail::StringModeMember::kMember;
    }
    static int ModeOf(const String::CStringCache& cache) {
        return cache.*KeyFamilyDetail::StringModeMember::kMember;
    }

    // CStringEqual: a null key never matches.
    static bool Equal(const char* stored, LookupKey key) {
        return String::CStringEqual()(stored, key);
    }
    // The buffer is the caller's and holds the longest key plus its NUL.
    static void CopyOut(const char* stored, KeyOut out) {
        if (out != nullptr) std::strcpy(out, stored);
    }
    static void WriteKey(std::ostream& out, const char* key) { out << key; }
    // A container keyed by char* looks a key up by that type; a lookup only compares, so the
    // constness is not lost.
    static Key SearchKey(LookupKey key) { return const_cast<char*>(key); }
    static std::uint64_t Fingerprint(LookupKey key) { return FinaliseBits(FnvHash(key)); }

    // The key a cache stores for a flag: a zero-filled copy (length plus one byte) when the flag
    // is non-zero, else the caller's pointer. False when the copy cannot be allocated; the caller
    // then reports it (RefuseKeyCopy) with its own code.
    static bool MakeStoredKey(Key key, int flag, Key& stored);
    // Undoes MakeStoredKey: releases a copy, leaves a caller's pointer.
    static void DiscardStoredKey(Key stored, int flag) {
        if (flag != 0) CL_DeleteKeyString(stored);
    }
    // Gives a stored key back as a removal does: the callback, when there is one, receives a
    // copy of the pointer; whatever it writes there is dropped.
    static void ReleaseKey(KeyRelease pfnDeleteKey, Key stored) {
        if (pfnDeleteKey != nullptr) pfnDeleteKey(stored);
    }
    // ReleaseKey, then the record forgets the key.
    static void ReleaseAndForget(KeyRelease pfnDeleteKey, Key& stored) {
        ReleaseKey(pfnDeleteKey, stored);
        stored = nullptr;
    }

    // CL_BAD_PARAM with "<class>: <operation> - CL_BAD_PARAM - La chiave specificata risulta
    // NULL." when the key is null, else CL_SUCCESS.
    static int CheckKeyNotNull(const char* className, const char* operation, const char* key);
    // Fixes the mode on an empty cache (whatever the flag), or checks the flag against it:
    // CL_INVALID_MEMORY_MANAGEMENT with the mixed-mode line on a mismatch, else CL_SUCCESS.
    static int AdoptInsertionMode(const char* className, int& mode, unsigned int itemsCount,
                                  int flag);
    // In mode 1 on a non-empty cache, refuses any key-release callback but CL_DeleteKeyString
    // with CL_INVALID_MEMORY_MANAGEMENT and the operation's line; else CL_SUCCESS.
    static int CheckKeyRelease(const char* className, const char* operation, int mode, bool isEmpty,
                               KeyRelease pfnDeleteKey);

    // The guards of the operations, in the order a cache applies them. The count and the
    // emptiness come from the cache's own slots (so a derived class sees them), and only when
    // the key has passed.
    template <class Cache>
    static int CheckInsertion(const char* className, Cache&& cache, Mode mode, const char* key,
                              int flag) {
        const int code = CheckKeyNotNull(className, "Insert", key);
        if (code != CL_SUCCESS) return code;
        return AdoptInsertionMode(className, mode, cache.GetItemsCount(), flag);
    }
    static int CheckLookup(const char* className, const char* operation, LookupKey key) {
        return CheckKeyNotNull(className, operation, key);
    }
    template <class Cache>
    static int CheckRemoval(const char* className, Cache&& cache, int mode, LookupKey key,
                            KeyRelease pfnDeleteKey) {
        const int code = CheckKeyNotNull(className, "Delete", key);
        if (code != CL_SUCCESS) return code;
        return CheckKeyRelease(className, "Delete", mode, cache.IsEmpty() != 0, pfnDeleteKey);
    }
    template <class Cache>
    static int CheckReleaseAll(const char* className, Cache&& cache, int mode,
                               KeyRelease pfnDeleteKey) {
        return CheckKeyRelease(className, "DeleteAll", mode, cache.IsEmpty() != 0, pfnDeleteKey);
    }
};

// Stands for a cache whose release rule holds even when it is empty (the ordered maps): its
// emptiness, as the guards ask it, is always "not empty".
struct RuleEvenWhenEmpty {
    int IsEmpty() const { return 0; }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_KEY_FAMILY_H
