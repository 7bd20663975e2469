// SPDX-License-Identifier: MIT
/*
 * CConcurrentInt64Cache and CConcurrentStringCache. Every member forwards to the sharded
 * algorithms both families share; the bindings here say what differs: a shard's evicting and
 * hash caches, how a key is checked and hashed, and how a string key is copied and released.
 */
#include <cstring>

#include "CL_Concurrent.h"
#include "ConcurrentCache.h"
#include "KeyFamily.h"

namespace CacheLibrary {

// ---- What every thread keeps ----

// Each living thread owns one of the first kSharedTally tallies, the lowest free when it first
// uses a concurrent cache, and gives it back when it ends; threads beyond those share the last.
// A tally given back keeps its counts for the thread that takes it next.
namespace {
std::atomic<std::uint64_t> g_talliesOwned{0};  // bit t: tally t is a living thread's

unsigned int ClaimTally() {
    std::uint64_t owned = g_talliesOwned.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t free = ~owned & ((1ull << kSharedTally) - 1);
        if (free == 0) return kSharedTally;
        unsigned int tally = 0;
        while (((free >> tally) & 1) == 0) ++tally;
        if (g_talliesOwned.compare_exchange_weak(owned, owned | (1ull << tally),
                                                 std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            return tally;
    }
}

struct ThreadRecord {
    ConcurrentThreadState state = {nullptr, false, nullptr, ClaimTally()};
    ~ThreadRecord() {
        if (state.tally != kSharedTally)
            g_talliesOwned.fetch_and(~(1ull << state.tally), std::memory_order_release);
    }
};
}  // namespace

ConcurrentThreadState& ThisThreadState() {
    static thread_local ThreadRecord record;
    return record.state;
}

void RecordEviction(void* value) {
    ConcurrentThreadState& state = ThisThreadState();
    state.evictedValue = value;
    state.evicted = true;
}

// ---- The bindings ----

// The 64-bit finaliser the evicting caches fingerprint keys with: every bit of the input reaches
// every bit of the output. A table's ghost must remember the very fingerprints the evicting
// cache's does, so that both decide alike.
namespace {
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}
}  // namespace

struct Int64ConcurrentBinding {
    typedef KeyFamily<__int64> Keys;
    typedef Int64::CConcurrentInt64Cache Owner;
    typedef Int64::ConcurrentShard_ Shard;
    typedef Int64::CEvictingInt64Cache Cache;
    typedef Int64::CCacheInt64Hash Storage;
    static constexpr const char* kClassName = "CConcurrentInt64Cache";

    static Cache MakeCache(Storage& storage, unsigned int share, void (*pfnEvict)(void*),
                           EvictionPolicy policy) {
        return Cache(storage, share, pfnEvict, policy);
    }
    static int CheckKey(const char*, __int64) { return CL_SUCCESS; }
    static std::uint64_t HashKey(__int64 key) { return static_cast<std::uint64_t>(key); }

    static int Insert(Cache& cache, __int64 key, void* value) { return cache.Insert(key, value); }
    static int Find(Cache& cache, __int64 key, void*& value) { return cache.Find(key, value); }
    static int Delete(Cache& cache, __int64 key, void*& value) { return cache.Delete(key, value); }
    static void DeleteAll(Cache& cache, void (*pfnDeleteValue)(void*)) {
        cache.DeleteAll(pfnDeleteValue);
    }

    static __int64 HeldKey(void* handle) { return static_cast<Int64::EvictingItem_*>(handle)->key; }
    static std::size_t KeyBytes(__int64) { return 0; }
    static __int64 CopyKey(__int64 key, char*&) { return key; }

    // SIEVE and S3-FIFO shards are tables; a record holds its key in one atomic word.
    static constexpr bool kReadsWithoutLock = true;
    typedef std::atomic<__int64> Held;
    static std::uint32_t TableHash(__int64 key) {
        return static_cast<std::uint32_t>(Mix(static_cast<std::uint64_t>(key)) >> 32);
    }
    static std::uint64_t TableFingerprint(__int64 key) {
        return Mix(static_cast<std::uint64_t>(key));
    }
    static bool HeldIs(const Held& held, __int64 key) {
        return held.load(std::memory_order_relaxed) == key;
    }
    static void Hold(Held& held, __int64 key) { held.store(key, std::memory_order_relaxed); }
    static __int64 KeyHeld(const Held& held) { return held.load(std::memory_order_relaxed); }
};

// Keys are always copied (the evicting cache's duplicating mode) and released by the cache.
struct StringConcurrentBinding {
    typedef KeyFamily<char*> Keys;
    typedef String::CConcurrentStringCache Owner;
    typedef String::ConcurrentShard_ Shard;
    typedef String::CEvictingStringCache Cache;
    typedef String::CCacheStringHash Storage;
    static constexpr const char* kClassName = "CConcurrentStringCache";

    static Cache MakeCache(Storage& storage, unsigned int share, void (*pfnEvict)(void*),
                           EvictionPolicy policy) {
        return Cache(storage, share, pfnEvict, nullptr, policy);
    }
    static int CheckKey(const char* operation, const char* key) {
        return Keys::CheckKeyNotNull(kClassName, operation, key);
    }
    // FNV-1a over the key's bytes.
    static std::uint64_t HashKey(const char* key) {
        std::uint64_t hash = 0xCBF29CE484222325ull;
        for (const unsigned char* at = reinterpret_cast<const unsigned char*>(key); *at != 0; ++at)
            hash = (hash ^ *at) * 0x100000001B3ull;
        return hash;
    }

    // The evicting cache copies the key in duplicating mode and never writes the caller's.
    static int Insert(Cache& cache, const char* key, void* value) {
        return cache.Insert(const_cast<char*>(key), value, 1);
    }
    static int Find(Cache& cache, const char* key, void*& value) { return cache.Find(key, value); }
    static int Delete(Cache& cache, const char* key, void*& value) {
        return cache.Delete(const_cast<char*>(key), value, CL_DeleteKeyString);
    }
    static void DeleteAll(Cache& cache, void (*pfnDeleteValue)(void*)) {
        cache.DeleteAll(pfnDeleteValue, CL_DeleteKeyString);
    }

    static const char* HeldKey(void* handle) {
        return static_cast<String::EvictingItem_*>(handle)->key;
    }
    static std::size_t KeyBytes(const char* key) { return std::strlen(key) + 1; }
    // Every shard is an evicting cache behind the shard's lock: a lookup compares key bytes
    // that a writer may free.
    static constexpr bool kReadsWithoutLock = false;
    static const char* CopyKey(const char* key, char*& arena) {
        const std::size_t bytes = KeyBytes(key);
        char* const copy = arena;
        std::memcpy(copy, key, bytes);
        arena += bytes;
        return copy;
    }
};

namespace Int64 {
struct ConcurrentShard_ : ConcurrentShard<Int64ConcurrentBinding> {};
}  // namespace Int64
namespace String {
struct ConcurrentShard_ : ConcurrentShard<StringConcurrentBinding> {};
}  // namespace String

// ---- The integer family ----

namespace Int64 {

namespace {
typedef ConcurrentCacheAlgorithms<Int64ConcurrentBinding> Algorithms;
}  // namespace

CConcurrentInt64Cache::CConcurrentInt64Cache(unsigned int maxPairs, EvictionPolicy policy,
                                             void (*pfnEvictValue)(void*), unsigned int shards) {
    Algorithms::Construct(*this, maxPairs, policy, pfnEvictValue, shards);
}

CConcurrentInt64Cache::~CConcurrentInt64Cache() {
    Algorithms::Destroy(*this);
}

int CConcurrentInt64Cache::Insert(__int64 key, void* value) {
    return Algorithms::Insert(*this, key, value);
}

int CConcurrentInt64Cache::Find(__int64 key, void*& value) {
    return Algorithms::Find(*this, key, value);
}

int CConcurrentInt64Cache::Delete(__int64 key, void*& value) {
    return Algorithms::Delete(*this, key, value);
}

int CConcurrentInt64Cache::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return Algorithms::DeleteAll(*this, pfnDeleteValue);
}

int CConcurrentInt64Cache::FindOrLoad(__int64 key, void*& value, Loader pfnLoad, void* context) {
    return Algorithms::FindOrLoad(*this, key, value, pfnLoad, context);
}

int CConcurrentInt64Cache::ForEach(Visitor pfnVisit, void* context) {
    return Algorithms::ForEach(*this, pfnVisit, context);
}

unsigned int CConcurrentInt64Cache::GetItemsCount() const {
    return Algorithms::GetItemsCount(*this);
}

unsigned int CConcurrentInt64Cache::GetMaxPairs() const {
    return Algorithms::GetMaxPairs(*this);
}

unsigned int CConcurrentInt64Cache::GetShardCount() const {
    return m_uShardCount;
}

EvictionPolicy CConcurrentInt64Cache::GetPolicy() const {
    return m_ePolicy;
}

unsigned long long CConcurrentInt64Cache::GetHits() const {
    return Algorithms::GetCounter(*this, 0);
}

unsigned long long CConcurrentInt64Cache::GetMisses() const {
    return Algorithms::GetCounter(*this, 1);
}

unsigned long long CConcurrentInt64Cache::GetInsertions() const {
    return Algorithms::GetCounter(*this, 2);
}

unsigned long long CConcurrentInt64Cache::GetEvictions() const {
    return Algorithms::GetCounter(*this, 3);
}

void CConcurrentInt64Cache::ResetStatistics() {
    Algorithms::ResetStatistics(*this);
}

}  // namespace Int64

// ---- The string family ----

namespace String {

namespace {
typedef ConcurrentCacheAlgorithms<StringConcurrentBinding> Algorithms;
}  // namespace

CConcurrentStringCache::CConcurrentStringCache(unsigned int maxPairs, EvictionPolicy policy,
                                               void (*pfnEvictValue)(void*), unsigned int shards) {
    Algorithms::Construct(*this, maxPairs, policy, pfnEvictValue, shards);
}

CConcurrentStringCache::~CConcurrentStringCache() {
    Algorithms::Destroy(*this);
}

int CConcurrentStringCache::Insert(const char* key, void* value) {
    return Algorithms::Insert(*this, key, value);
}

int CConcurrentStringCache::Find(const char* key, void*& value) {
    return Algorithms::Find(*this, key, value);
}

int CConcurrentStringCache::Delete(const char* key, void*& value) {
    return Algorithms::Delete(*this, key, value);
}

int CConcurrentStringCache::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return Algorithms::DeleteAll(*this, pfnDeleteValue);
}

int CConcurrentStringCache::FindOrLoad(const char* key, void*& value, Loader pfnLoad,
                                       void* context) {
    return Algorithms::FindOrLoad(*this, key, value, pfnLoad, context);
}

int CConcurrentStringCache::ForEach(Visitor pfnVisit, void* context) {
    return Algorithms::ForEach(*this, pfnVisit, context);
}

unsigned int CConcurrentStringCache::GetItemsCount() const {
    return Algorithms::GetItemsCount(*this);
}

unsigned int CConcurrentStringCache::GetMaxPairs() const {
    return Algorithms::GetMaxPairs(*this);
}

unsigned int CConcurrentStringCache::GetShardCount() const {
    return m_uShardCount;
}

EvictionPolicy CConcurrentStringCache::GetPolicy() const {
    return m_ePolicy;
}

unsigned long long CConcurrentStringCache::GetHits() const {
    return Algorithms::GetCounter(*this, 0);
}

unsigned long long CConcurrentStringCache::GetMisses() const {
    return Algorithms::GetCounter(*this, 1);
}

unsigned long long CConcurrentStringCache::GetInsertions() const {
    return Algorithms::GetCounter(*this, 2);
}

unsigned long long CConcurrentStringCache::GetEvictions() const {
    return Algorithms::GetCounter(*this, 3);
}

void CConcurrentStringCache::ResetStatistics() {
    Algorithms::ResetStatistics(*this);
}

}  // namespace String
}  // namespace CacheLibrary
