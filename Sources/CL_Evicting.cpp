// SPDX-License-Identifier: MIT
/*
 * CEvictingStringCache and CEvictingInt64Cache. Every member forwards to the recency algorithms
 * both families share; the traits here add to each key family what the evicting caches need: the
 * shape of the storage's operations, and where an evicted key goes.
 */
#include <cstddef>
#include <iostream>

#include "CL_Evicting.h"
#include "EvictingCache.h"
#include "KeyFamily.h"

namespace CacheLibrary {

namespace {

// The storage must give each value back on removal; the tree refuses to be emptied with no
// callback at all, so this one stands in.
void IgnoreValue(void*) {}

}  // namespace

struct StringEvictingTraits : KeyFamily<char*> {
    typedef String::CEvictingStringCache Cache;
    typedef String::CStringCache Storage;
    typedef String::EvictingItem_ Item;
    static constexpr const char* kClassName = "CEvictingStringCache";
    static constexpr bool kHasModes = true;

    // The guards of every string cache, the mode taken from the one count they ask; a key in the
    // mode of a cache that holds pairs passes without a call.
    static int CheckInsert(Cache& cache, const char* key, int flag) {
        if (key == nullptr) return CheckKeyNotNull(kClassName, "Insert", key);
        const unsigned int count = cache.GetItemsCount();
        if (count != 0 && cache.m_bDuplicateKeys == flag) return CL_SUCCESS;
        return AdoptInsertionMode(kClassName, cache.m_bDuplicateKeys, count, flag);
    }
    // Whether a lookup key passes CheckLookup, told without a call.
    static bool LookupKeyGiven(const char* key) { return key != nullptr; }
    static int CheckLookup(Cache&, const char* operation, const char* key) {
        return CheckKeyNotNull(kClassName, operation, key);
    }
    static int CheckRelease(Cache& cache, const char* operation, KeyRelease pfnDeleteKey) {
        return CheckKeyRelease(kClassName, operation, cache.m_bDuplicateKeys, cache.IsEmpty() == 1,
                               pfnDeleteKey);
    }

    // The storage's operations go through member pointers. Called plainly, the compiler may
    // guess that the storage is an evicting cache too and inline that cache's operation, nested
    // a few deep, into the hot path; through the pointer it makes the one virtual call.
    static int StorageFind(Storage& storage, const char* key, void*& found) {
        int (Storage::*const find)(const char*, void*&) = &Storage::Find;
        return (storage.*find)(key, found);
    }
    // The storage keeps the evicting cache's key pointer (its copy, or the caller's key) and
    // never copies or releases it.
    static int StorageInsert(Storage& storage, char* stored, Item* item) {
        int (Storage::*const insert)(char*, void*, int) = &Storage::Insert;
        return (storage.*insert)(stored, static_cast<void*>(item), 0);
    }
    static int StorageDelete(Storage& storage, const char* key, void*& removed) {
        int (Storage::*const remove)(char*, void*&, KeyRelease) = &Storage::Delete;
        return (storage.*remove)(SearchKey(key), removed, nullptr);
    }
    static int StorageDeleteAll(Storage& storage) {
        return storage.DeleteAll(IgnoreValue, nullptr);
    }

    // Only a copy goes to the callback, which then owns it; without a callback the copy is the
    // cache's to release. A caller's own key (mode 0) was never the cache's and is forgotten.
    static void GiveEvictedKey(Cache& cache, char* key) {
        if (cache.m_bDuplicateKeys == 0) return;
        if (cache.m_pfnEvictKey != nullptr)
            ReleaseKey(cache.m_pfnEvictKey, key);
        else
            CL_DeleteKeyString(key);
    }
    static void WriteModeMembers(const Cache& cache, std::ostream& out) {
        out << "m_bDuplicateKeys = " << cache.m_bDuplicateKeys << std::endl;
    }
};

struct Int64EvictingTraits : KeyFamily<__int64> {
    typedef Int64::CEvictingInt64Cache Cache;
    typedef Int64::CInt64Cache Storage;
    typedef Int64::EvictingItem_ Item;
    static constexpr const char* kClassName = "CEvictingInt64Cache";
    static constexpr bool kHasModes = false;

    static int CheckInsert(Cache&, __int64, int) { return CL_SUCCESS; }
    static bool LookupKeyGiven(__int64) { return true; }
    static int CheckLookup(Cache&, const char*, __int64) { return CL_SUCCESS; }
    static int CheckRelease(Cache&, const char*, KeyRelease) { return CL_SUCCESS; }

    // Through member pointers, as in the string family.
    static int StorageFind(Storage& storage, __int64 key, void*& found) {
        int (Storage::*const find)(__int64, void*&) = &Storage::Find;
        return (storage.*find)(key, found);
    }
    static int StorageInsert(Storage& storage, __int64 key, Item* item) {
        int (Storage::*const insert)(__int64, void*) = &Storage::Insert;
        return (storage.*insert)(key, static_cast<void*>(item));
    }
    static int StorageDelete(Storage& storage, __int64 key, void*& removed) {
        int (Storage::*const remove)(__int64, void*&) = &Storage::Delete;
        return (storage.*remove)(key, removed);
    }
    static int StorageDeleteAll(Storage& storage) { return storage.DeleteAll(nullptr); }

    static void GiveEvictedKey(Cache&, __int64) {}
    static void WriteModeMembers(const Cache&, std::ostream&) {}
};

// ---- The string family ----

namespace String {

namespace {
typedef EvictingCacheAlgorithms<StringEvictingTraits> Algorithms;
}  // namespace

CEvictingStringCache::CEvictingStringCache(CStringCache& storage, unsigned int maxPairs,
                                           void (*pfnEvictValue)(void*),
                                           void (*pfnEvictKey)(char*&), EvictionPolicy policy)
    : m_pfnEvictValue(pfnEvictValue), m_pfnEvictKey(pfnEvictKey), m_ePolicy(policy) {
    Algorithms::Construct(*this, storage, maxPairs);
}

CEvictingStringCache::~CEvictingStringCache() {
    Algorithms::Destroy(*this);
}

int CEvictingStringCache::Insert(char* key, void* value, int bDuplicateKey) {
    return Algorithms::Insert(*this, key, value, bDuplicateKey);
}

int CEvictingStringCache::Find(const char* key, void*& value) {
    return Algorithms::Find(*this, key, value);
}

int CEvictingStringCache::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    return Algorithms::Delete(*this, key, value, pfnDeleteKey);
}

int CEvictingStringCache::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    return Algorithms::DeleteAll(*this, pfnDeleteValue, pfnDeleteKey);
}

int CEvictingStringCache::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}

unsigned int CEvictingStringCache::GetItemsCount() {
    return m_uCountElements;
}

int CEvictingStringCache::GetFirst(void*& iterator, void*& value, char* key) {
    return Algorithms::GetFirst(*this, iterator, value, key);
}

int CEvictingStringCache::GetNext(void*& iterator, void*& value, char* key) {
    return Algorithms::GetNext(*this, iterator, value, key);
}

int CEvictingStringCache::ReleaseIterator(void*& iterator) {
    return Algorithms::ReleaseIterator(*this, iterator);
}

int CEvictingStringCache::DuplicateIterator(const void* source, void*& destination) {
    return Algorithms::DuplicateIterator(*this, source, destination);
}

void CEvictingStringCache::Dump() const {
    Dump(std::cout);
}

void CEvictingStringCache::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

void CEvictingStringCache::ResetStatistics() {
    Algorithms::ResetStatistics(*this);
}

}  // namespace String

// ---- The integer family ----

namespace Int64 {

namespace {
typedef EvictingCacheAlgorithms<Int64EvictingTraits> Algorithms;
}  // namespace

CEvictingInt64Cache::CEvictingInt64Cache(CInt64Cache& storage, unsigned int maxPairs,
                                         void (*pfnEvictValue)(void*), EvictionPolicy policy)
    : m_pfnEvictValue(pfnEvictValue), m_ePolicy(policy) {
    Algorithms::Construct(*this, storage, maxPairs);
}

CEvictingInt64Cache::~CEvictingInt64Cache() {
    Algorithms::Destroy(*this);
}

int CEvictingInt64Cache::Insert(__int64 key, void* value) {
    return Algorithms::Insert(*this, key, value, 0);
}

int CEvictingInt64Cache::Find(__int64 key, void*& value) {
    return Algorithms::Find(*this, key, value);
}

int CEvictingInt64Cache::Delete(__int64 key, void*& value) {
    return Algorithms::Delete(*this, key, value, nullptr);
}

int CEvictingInt64Cache::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return Algorithms::DeleteAll(*this, pfnDeleteValue, nullptr);
}

int CEvictingInt64Cache::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}

unsigned int CEvictingInt64Cache::GetItemsCount() {
    return m_uCountElements;
}

int CEvictingInt64Cache::GetFirst(void*& iterator, void*& value, __int64* key) {
    return Algorithms::GetFirst(*this, iterator, value, key);
}

int CEvictingInt64Cache::GetNext(void*& iterator, void*& value, __int64* key) {
    return Algorithms::GetNext(*this, iterator, value, key);
}

int CEvictingInt64Cache::ReleaseIterator(void*& iterator) {
    return Algorithms::ReleaseIterator(*this, iterator);
}

int CEvictingInt64Cache::DuplicateIterator(const void* source, void*& destination) {
    return Algorithms::DuplicateIterator(*this, source, destination);
}

void CEvictingInt64Cache::Dump() const {
    Dump(std::cout);
}

void CEvictingInt64Cache::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

void CEvictingInt64Cache::ResetStatistics() {
    Algorithms::ResetStatistics(*this);
}

}  // namespace Int64
}  // namespace CacheLibrary
