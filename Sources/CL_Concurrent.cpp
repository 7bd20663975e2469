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

// A table's ghost must remember the very fingerprints the evicting cache's does (the key
// family's), so that both decide alike.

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

    // SIEVE and S3-FIFO shards are tables; a record holds its key in one atomic word, and
    // there is nothing else to keep.
    static constexpr bool kReadsWithoutLock = true;
    typedef std::atomic<__int64> Held;
    struct KeyRoom {};
    static std::uint32_t TableHash(__int64 key) {
        return static_cast<std::uint32_t>(Keys::Fingerprint(key) >> 32);
    }
    static std::uint64_t TableFingerprint(__int64 key) { return Keys::Fingerprint(key); }
    static std::uint64_t HeldFingerprint(const Held& held) { return TableFingerprint(Load(held)); }
    static bool HeldIs(const Held& held, __int64 key) { return Load(held) == key; }
    static bool Prepare(KeyRoom&, __int64) { return true; }
    static void Hold(KeyRoom&, Held& held, __int64 key) {
        held.store(key, std::memory_order_relaxed);
    }
    static void ReleaseHeld(Held&) {}
    static void ReleaseRoom(KeyRoom&) {}
    static std::size_t KeyBytes(const Held&) { return 0; }
    static __int64 CopyKey(const Held& held, char*&) { return Load(held); }

private:
    static __int64 Load(const Held& held) { return held.load(std::memory_order_relaxed); }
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
    static std::uint64_t HashKey(const char* key) { return FnvHash(key); }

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

    // SIEVE and S3-FIFO shards are tables. A record holds its key as a text block that no
    // lookup can find freed: a block stays with its record (a shorter key is written over it),
    // goes to the table's spare when a longer key takes the record, and the spare, when a
    // still longer key needs a new one, to the retired blocks; all are freed with the table.
    // A lookup reads a block's words with atomic loads only, so a block a writer is writing
    // gives it a mismatch or a line whose version moved, never a race.
    //
    //   Word block[3 + room]:  [0] the key's length  [1] room, in words  [2] next retired block
    //                          [3..] the key's bytes and its terminator, eight a word, the last
    //                                padded with zeros
    static constexpr bool kReadsWithoutLock = true;
    typedef std::atomic<std::uint64_t> Word;
    struct Held {
        std::atomic<Word*> text{nullptr};
    };
    struct KeyRoom {
        Word* spare = nullptr;
        Word* retired = nullptr;
    };
    static std::uint32_t TableHash(const char* key) {
        return static_cast<std::uint32_t>(TableFingerprint(key) >> 32);
    }
    // The evicting cache's fingerprint: FNV-1a over the bytes, mixed.
    static std::uint64_t TableFingerprint(const char* key) { return Keys::Fingerprint(key); }
    static std::uint64_t HeldFingerprint(const Held& held) {
        const Word* const text = held.text.load(std::memory_order_relaxed);
        const std::size_t length = text[0].load(std::memory_order_relaxed);
        std::uint64_t hash = kFnvStart;
        for (std::size_t at = 0; at < length; ++at) hash = FnvStep(hash, ByteAt(text, at));
        return FinaliseBits(hash);
    }
    static bool HeldIs(const Held& held, const char* key) {
        const Word* const text = held.text.load(std::memory_order_acquire);
        if (text == nullptr) return false;
        const std::size_t bytes = std::strlen(key) + 1;
        if (text[0].load(std::memory_order_relaxed) + 1 != bytes) return false;
        const std::size_t words = WordsFor(bytes);
        if (words > text[1].load(std::memory_order_relaxed)) return false;
        for (std::size_t n = 0; n < words; ++n) {
            if (text[3 + n].load(std::memory_order_relaxed) != KeyWord(key, bytes, n)) return false;
        }
        return true;
    }
    // A spare block with room for the key, made when the one there is too small, and then at
    // least twice its size: the blocks retired take less room, together, than the spare.
    static bool Prepare(KeyRoom& room, const char* key) {
        std::size_t words = WordsFor(std::strlen(key) + 1);
        if (room.spare != nullptr && RoomOf(room.spare) >= words) return true;
        if (room.spare != nullptr && words < 2 * RoomOf(room.spare)) words = 2 * RoomOf(room.spare);
        Word* const block = new (std::nothrow) Word[3 + words];
        if (block == nullptr) return false;
        block[0].store(0, std::memory_order_relaxed);
        block[1].store(words, std::memory_order_relaxed);
        block[2].store(0, std::memory_order_relaxed);
        if (room.spare != nullptr) {
            room.spare[2].store(reinterpret_cast<std::uintptr_t>(room.retired),
                                std::memory_order_relaxed);
            room.retired = room.spare;
        }
        room.spare = block;
        return true;
    }
    // Writes the key over the record's block, or over the spare when it is too small (the
    // record's block then becomes the spare).
    static void Hold(KeyRoom& room, Held& held, const char* key) {
        const std::size_t bytes = std::strlen(key) + 1;
        const std::size_t words = WordsFor(bytes);
        Word* text = held.text.load(std::memory_order_relaxed);
        if (text == nullptr || RoomOf(text) < words) {
            Word* const spare = room.spare;
            room.spare = text;
            text = spare;
            held.text.store(text, std::memory_order_release);
        }
        for (std::size_t n = 0; n < words; ++n)
            text[3 + n].store(KeyWord(key, bytes, n), std::memory_order_relaxed);
        text[0].store(bytes - 1, std::memory_order_relaxed);
    }
    static void ReleaseHeld(Held& held) { delete[] held.text.load(std::memory_order_relaxed); }
    static void ReleaseRoom(KeyRoom& room) {
        delete[] room.spare;
        while (room.retired != nullptr) {
            Word* const next =
                reinterpret_cast<Word*>(room.retired[2].load(std::memory_order_relaxed));
            delete[] room.retired;
            room.retired = next;
        }
    }
    static std::size_t KeyBytes(const Held& held) {
        return held.text.load(std::memory_order_relaxed)[0].load(std::memory_order_relaxed) + 1;
    }
    static const char* CopyKey(const Held& held, char*& arena) {
        const Word* const text = held.text.load(std::memory_order_relaxed);
        const std::size_t bytes = KeyBytes(held);
        char* const copy = arena;
        for (std::size_t at = 0; at < bytes; ++at) copy[at] = static_cast<char>(ByteAt(text, at));
        arena += bytes;
        return copy;
    }

private:
    static std::size_t WordsFor(std::size_t bytes) { return (bytes + 7) / 8; }
    static std::size_t RoomOf(const Word* block) {
        return static_cast<std::size_t>(block[1].load(std::memory_order_relaxed));
    }
    // Word n of the key's bytes (its terminator among them), as a block holds it.
    static std::uint64_t KeyWord(const char* key, std::size_t bytes, std::size_t n) {
        std::uint64_t word = 0;
        const std::size_t at = 8 * n;
        std::memcpy(&word, key + at, bytes - at < 8 ? bytes - at : 8);
        return word;
    }
    static unsigned char ByteAt(const Word* text, std::size_t at) {
        const std::uint64_t word = text[3 + at / 8].load(std::memory_order_relaxed);
        unsigned char bytes[8];
        std::memcpy(bytes, &word, 8);
        return bytes[at % 8];
    }

public:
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
