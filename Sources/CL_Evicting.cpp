// SPDX-License-Identifier: MIT
/*
 * CEvictingStringCache and CEvictingInt64Cache, and the ghost queue of S3-FIFO. Every member
 * forwards to the algorithms both families share; the bindings here add to each key family what
 * the evicting caches need: the shape of the storage's operations, where an evicted key goes and
 * a key's fingerprint for the ghost.
 */
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>

#include "CL_Evicting.h"
#include "EvictingCache.h"
#include "KeyFamily.h"

namespace CacheLibrary {

namespace {

// The storage must give each value back on removal; the tree refuses to be emptied with no
// callback at all, so this one stands in.
void IgnoreValue(void*) {}

// The 64-bit finaliser: every bit of the input reaches every bit of the fingerprint.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

}  // namespace

// ---- The ghost queue ----

namespace {

// The number of buckets for a capacity: the smallest power of two not below twice it.
std::size_t BucketsFor(unsigned int capacity) {
    std::size_t buckets = 1;
    while (buckets < std::size_t{capacity} * 2) buckets *= 2;
    return buckets;
}

}  // namespace

EvictionGhost* EvictionGhost::Create(unsigned int capacity) {
    if (capacity == 0 || capacity == kNone) return nullptr;
    EvictionGhost* const ghost = new (std::nothrow) EvictionGhost;
    if (ghost == nullptr) return nullptr;
    const std::size_t buckets = BucketsFor(capacity);
    ghost->m_pRing = new (std::nothrow) std::uint64_t[capacity];
    ghost->m_pOlder = new (std::nothrow) std::uint32_t[capacity];
    ghost->m_pNewest = new (std::nothrow) std::uint32_t[buckets];
    if (ghost->m_pRing == nullptr || ghost->m_pOlder == nullptr || ghost->m_pNewest == nullptr) {
        Destroy(ghost);
        return nullptr;
    }
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) ghost->m_pNewest[bucket] = kNone;
    ghost->m_uBucketMask = buckets - 1;
    ghost->m_uCapacity = capacity;
    return ghost;
}

void EvictionGhost::Destroy(EvictionGhost* ghost) {
    if (ghost == nullptr) return;
    delete[] ghost->m_pRing;
    delete[] ghost->m_pOlder;
    delete[] ghost->m_pNewest;
    delete ghost;
}

std::size_t EvictionGhost::BytesFor(unsigned int capacity) {
    return sizeof(EvictionGhost) +
           std::size_t{capacity} * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
           BucketsFor(capacity) * sizeof(std::uint32_t);
}

bool EvictionGhost::Remembers(std::uint64_t fingerprint) const {
    for (std::uint32_t at = m_pNewest[Bucket(fingerprint)]; at != kNone; at = m_pOlder[at])
        if (m_pRing[at] == fingerprint) return true;
    return false;
}

void EvictionGhost::Remember(std::uint64_t fingerprint) {
    std::uint32_t position;
    if (m_uCount == m_uCapacity) {
        position = m_uOldest;
        ForgetOldest();
        m_uOldest = m_uOldest + 1 == m_uCapacity ? 0 : m_uOldest + 1;
    } else {
        position = m_uOldest + m_uCount;
        if (position >= m_uCapacity) position -= m_uCapacity;
        ++m_uCount;
    }
    m_pRing[position] = fingerprint;
    std::uint32_t& first = m_pNewest[Bucket(fingerprint)];
    m_pOlder[position] = first;
    first = position;
}

// The oldest position ends its chain: the link to it, from the chain's start or from the
// position just newer, is cut.
void EvictionGhost::ForgetOldest() {
    std::uint32_t* link = &m_pNewest[Bucket(m_pRing[m_uOldest])];
    while (*link != m_uOldest) link = &m_pOlder[*link];
    *link = kNone;
}

// ---- The bindings ----

struct StringEvictingBinding {
    typedef KeyFamily<char*> Keys;
    typedef String::CEvictingStringCache Cache;
    typedef String::CStringCache Storage;
    typedef String::EvictingItem_ Item;
    typedef String::EvictingBounds_ Bounds;
    typedef unsigned long long (*Weigher)(const char*, void*);
    typedef Keys::KeyRelease KeyRelease;
    static constexpr const char* kClassName = "CEvictingStringCache";
    static constexpr bool kDumpShowsAddress = true;

    // The ownership rule of every string cache, its mode kept in this cache's interface part.
    static int CheckInsert(Cache& cache, const char* key, int flag) {
        return Keys::CheckInsertion(kClassName, cache, cache.m_bDuplicateKeys, key, flag);
    }
    // Whether a lookup key passes CheckLookup, told without a call.
    static bool LookupKeyGiven(const char* key) { return key != nullptr; }
    static int CheckLookup(Cache&, const char* operation, const char* key) {
        return Keys::CheckLookup(kClassName, operation, key);
    }
    static int CheckRelease(Cache& cache, const char* operation, KeyRelease pfnDeleteKey) {
        return Keys::CheckKeyRelease(kClassName, operation, cache.m_bDuplicateKeys,
                                     cache.IsEmpty() == 1, pfnDeleteKey);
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
        return (storage.*remove)(Keys::SearchKey(key), removed, nullptr);
    }
    static int StorageDeleteAll(Storage& storage) {
        return storage.DeleteAll(IgnoreValue, nullptr);
    }

    // Only a copy (mode 1) goes to the callback, which then owns it; without a callback the copy
    // is the cache's to release. A caller's own key (mode 0) was never the cache's and is
    // forgotten. The mode is the one the key was stored under, read before any callback ran.
    static void GiveEvictedKey(Cache& cache, char* key, int mode) {
        if (mode == 0) return;
        if (cache.m_pfnEvictKey != nullptr)
            Keys::ReleaseKey(cache.m_pfnEvictKey, key);
        else
            CL_DeleteKeyString(key);
    }
    // FNV-1a over the bytes, then mixed.
    static std::uint64_t Fingerprint(const char* key) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(key); *byte != 0;
             ++byte)
            hash = (hash ^ *byte) * 0x100000001b3ull;
        return Mix(hash);
    }
    static void WriteModeMembers(const Cache& cache, std::ostream& out) {
        out << "m_bDuplicateKeys = " << cache.m_bDuplicateKeys << std::endl;
    }
};

struct Int64EvictingBinding {
    typedef KeyFamily<__int64> Keys;
    typedef Int64::CEvictingInt64Cache Cache;
    typedef Int64::CInt64Cache Storage;
    typedef Int64::EvictingItem_ Item;
    typedef Int64::EvictingBounds_ Bounds;
    typedef unsigned long long (*Weigher)(__int64, void*);
    typedef Keys::KeyRelease KeyRelease;
    static constexpr const char* kClassName = "CEvictingInt64Cache";
    static constexpr bool kDumpShowsAddress = false;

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

    static void GiveEvictedKey(Cache&, __int64, int) {}
    static std::uint64_t Fingerprint(__int64 key) { return Mix(static_cast<std::uint64_t>(key)); }
    static void WriteModeMembers(const Cache&, std::ostream&) {}
};

// ---- The string family ----

namespace String {

namespace {
typedef EvictingCacheAlgorithms<StringEvictingBinding> Algorithms;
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

int CEvictingStringCache::SetMaxWeight(unsigned long long maxWeight,
                                       unsigned long long (*pfnWeigh)(const char*, void*)) {
    return Algorithms::SetMaxWeight(*this, maxWeight, pfnWeigh);
}

int CEvictingStringCache::SetTimeToLive(unsigned long long milliseconds,
                                        unsigned long long (*pfnNowMilliseconds)()) {
    return Algorithms::SetTimeToLive(*this, milliseconds, pfnNowMilliseconds);
}

int CEvictingStringCache::RemoveExpired() {
    return Algorithms::RemoveExpired(*this);
}

}  // namespace String

// ---- The integer family ----

namespace Int64 {

namespace {
typedef EvictingCacheAlgorithms<Int64EvictingBinding> Algorithms;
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

int CEvictingInt64Cache::SetMaxWeight(unsigned long long maxWeight,
                                      unsigned long long (*pfnWeigh)(__int64, void*)) {
    return Algorithms::SetMaxWeight(*this, maxWeight, pfnWeigh);
}

int CEvictingInt64Cache::SetTimeToLive(unsigned long long milliseconds,
                                       unsigned long long (*pfnNowMilliseconds)()) {
    return Algorithms::SetTimeToLive(*this, milliseconds, pfnNowMilliseconds);
}

int CEvictingInt64Cache::RemoveExpired() {
    return Algorithms::RemoveExpired(*this);
}

}  // namespace Int64
}  // namespace CacheLibrary
