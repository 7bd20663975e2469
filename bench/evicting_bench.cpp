// SPDX-License-Identifier: MIT
/*
 * The evicting caches next to the classic hand-written LRU (a std::list in recency order and a
 * std::unordered_map of its iterators): a hit (find and promote) on a full cache, a miss that
 * inserts and evicts, and the bytes allocated per held pair. Keys are random 64-bit numbers or
 * random words, looked up in random order. Ours runs over the hash caches (sized for the bound,
 * and for twice the bound), and the integer one also over the ordered-map cache, which keeps no
 * deleted records. The hash caches alone, asked
 * what the evicting cache asks of them, show what of each step is the storage's and what is the
 * recency layer's.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BenchAllocation.h"
#include "CL_Evicting.h"
#include "CacheInt64Map.h"
#include "CL_String.h"

namespace {

using namespace CacheLibrary;

// ---- The contenders ----

// The classic LRU everyone writes: the list holds the pairs newest first, the map finds them.
template <class Key>
class ClassicLru {
public:
    explicit ClassicLru(std::size_t bound) : m_bound(bound) { m_index.reserve(bound + 1); }
    bool Find(const Key& key, void*& value) {
        const auto found = m_index.find(key);
        if (found == m_index.end()) return false;
        m_order.splice(m_order.begin(), m_order, found->second);
        value = found->second->second;
        return true;
    }
    void Insert(const Key& key, void* value) {
        if (m_index.size() >= m_bound) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, value);
        m_index.emplace(key, m_order.begin());
    }

private:
    typedef std::list<std::pair<Key, void*>> Order;
    std::size_t m_bound;
    Order m_order;
    std::unordered_map<Key, typename Order::iterator> m_index;
};

// The storage of an evicting cache, with room for one pair more than the bound, or for `room`
// times the bound: a hash cache under steady eviction keeps a deleted record in every slot a
// pair has left, so its misses walk the whole probe path that placements have reached, and
// more room makes that path shorter, at a cost in bytes per pair.
template <class Storage>
std::unique_ptr<Storage> MakeStorage(std::size_t bound, unsigned int room = 1) {
    if constexpr (std::is_constructible_v<Storage, unsigned int>)
        return std::make_unique<Storage>(static_cast<unsigned int>(room * bound + 1));
    else
        return std::make_unique<Storage>();
}

template <class Storage, unsigned int kRoom = 1>
class EvictingInt64 {
public:
    explicit EvictingInt64(std::size_t bound)
        : m_storage(MakeStorage<Storage>(bound, kRoom)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr) {}
    bool Find(__int64 key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(__int64 key, void* value) { m_cache.Insert(key, value); }

private:
    std::unique_ptr<Storage> m_storage;
    Int64::CEvictingInt64Cache m_cache;
};

// Keys are copied (mode 1), as a user storing words does; evicted copies are the cache's to
// release, so no callback is given.
template <class Storage, unsigned int kRoom = 1>
class EvictingString {
public:
    explicit EvictingString(std::size_t bound)
        : m_storage(MakeStorage<Storage>(bound, kRoom)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr, nullptr) {}
    bool Find(const std::string& key, void*& value) {
        return m_cache.Find(key.c_str(), value) == CL_SUCCESS;
    }
    void Insert(const std::string& key, void* value) {
        m_cache.Insert(const_cast<char*>(key.c_str()), value, 1);
    }

private:
    std::unique_ptr<Storage> m_storage;
    String::CEvictingStringCache m_cache;
};

// For reference, the storage alone doing what an evicting cache asks of it, through its
// interface as the evicting cache calls it, with no recency list: a hit is its Find; a miss is
// its Find, its Insert and, once full, the Delete of the pair inserted `bound` insertions
// earlier, which in these runs is the least recently used one. Its keys wait in a ring.
template <class Storage, class Key>
class StorageAlone {
public:
    explicit StorageAlone(std::size_t bound)
        : m_owned(MakeStorage<Storage>(bound)), m_storage(*m_owned), m_ring(bound) {}
    bool Find(const Key& key, void*& value) {
        if constexpr (std::is_same_v<Key, std::string>)
            return m_storage.Find(key.c_str(), value) == CL_SUCCESS;
        else
            return m_storage.Find(key, value) == CL_SUCCESS;
    }
    void Insert(const Key& key, void* value) {
        if constexpr (std::is_same_v<Key, std::string>)
            m_storage.Insert(const_cast<char*>(key.c_str()), value, 1);
        else
            m_storage.Insert(key, value);
        if (m_held == m_ring.size()) {
            void* removed = nullptr;
            if constexpr (std::is_same_v<Key, std::string>)
                m_storage.Delete(const_cast<char*>(m_ring[m_next].c_str()), removed,
                                 CL_DeleteKeyString);
            else
                m_storage.Delete(m_ring[m_next], removed);
        } else {
            ++m_held;
        }
        m_ring[m_next] = key;
        if (++m_next == m_ring.size()) m_next = 0;
    }

private:
    typedef std::conditional_t<std::is_same_v<Key, std::string>, String::CStringCache,
                               Int64::CInt64Cache>
        Interface;
    std::unique_ptr<Storage> m_owned;
    Interface& m_storage;
    std::vector<Key> m_ring;
    std::size_t m_held = 0;
    std::size_t m_next = 0;
};

typedef ClassicLru<__int64> ClassicInt64;
typedef EvictingInt64<Int64::CCacheInt64Hash> Int64OverHash;
typedef EvictingInt64<Int64::CCacheInt64Map> Int64OverMap;
typedef ClassicLru<std::string> ClassicString;
typedef EvictingString<String::CCacheStringHash> StringOverHash;
typedef EvictingInt64<Int64::CCacheInt64Hash, 2> Int64OverHashTwice;
typedef EvictingString<String::CCacheStringHash, 2> StringOverHashTwice;
typedef StorageAlone<Int64::CCacheInt64Hash, __int64> Int64HashAlone;
typedef StorageAlone<String::CCacheStringHash, std::string> StringHashAlone;

// ---- Keys ----

// Random 64-bit numbers, or random lower-case words of 8 to 15 letters, all different.
template <class Key>
std::vector<Key> DistinctKeys(std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::unordered_set<Key> seen;
    std::vector<Key> keys;
    while (keys.size() < count) {
        Key key;
        if constexpr (std::is_same_v<Key, std::string>) {
            key.assign(8 + random() % 8, 'a');
            for (char& c : key) c = static_cast<char>('a' + random() % 26);
        } else {
            key = static_cast<Key>(random() >> 1);
        }
        if (seen.insert(key).second) keys.push_back(key);
    }
    return keys;
}

template <class Lru, class Key>
void Fill(Lru& lru, const std::vector<Key>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        lru.Insert(keys[i], reinterpret_cast<void*>(i + 1));
}

// ---- The benchmarks ----

// A full cache; each step finds a held key (drawn in random order) and makes it the newest.
template <class Lru, class Key>
void Hit(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<Key> keys = DistinctKeys<Key>(n, 1);
    std::vector<Key> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(2));
    Lru lru(n);
    Fill(lru, keys);
    std::size_t i = 0;
    for (auto _ : state) {
        void* value = nullptr;
        benchmark::DoNotOptimize(lru.Find(order[i], value));
        benchmark::DoNotOptimize(value);
        if (++i == n) i = 0;
    }
}

// A full cache that has already evicted range(1) pairs; each step looks up a new key, misses,
// inserts it and so evicts the oldest pair. The new keys (random, so never held in practice)
// are made beforehand.
template <class Lru, class Key>
void MissInsertEvict(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t warmUp = static_cast<std::size_t>(state.range(1));
    const std::vector<Key> fresh =
        DistinctKeys<Key>(warmUp + static_cast<std::size_t>(state.max_iterations), 3);
    Lru lru(n);
    Fill(lru, DistinctKeys<Key>(n, 1));
    std::size_t next = 0;
    for (; next < warmUp; ++next) lru.Insert(fresh[next], nullptr);
    for (auto _ : state) {
        const Key& key = fresh[next++];
        void* value = nullptr;
        if (!lru.Find(key, value)) lru.Insert(key, &value);
    }
}

// Bytes allocated per held pair, the storage and its slack included.
template <class Lru, class Key>
void Memory(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<Key> keys = DistinctKeys<Key>(n, 1);
    double perPair = 0;
    for (auto _ : state) {
        perPair = BytesPerPair(n, [&](auto held) {
            Lru lru(n);
            Fill(lru, keys);
            held();
        });
    }
    state.counters["bytes_per_pair"] = perPair;
}

// Misses: 10^3 pairs after 4 * 10^3 evictions (the hash cache's steady state there), then
// 2 * 10^4 steps; 10^5 pairs after 10^5 evictions, then 10^5 steps.
#define EVICTING_STEPS(Lru, Key)                                                      \
    BENCHMARK_TEMPLATE(Hit, Lru, Key)->Name("Hit<" #Lru ">")->Arg(1000)->Arg(100000); \
    BENCHMARK_TEMPLATE(MissInsertEvict, Lru, Key)                                     \
        ->Name("MissInsertEvict<" #Lru ">")                                           \
        ->Args({1000, 4000})                                                          \
        ->Iterations(20000);                                                          \
    BENCHMARK_TEMPLATE(MissInsertEvict, Lru, Key)                                     \
        ->Name("MissInsertEvict<" #Lru ">")                                           \
        ->Args({100000, 100000})                                                      \
        ->Iterations(100000)
#define EVICTING_BENCHMARKS(Lru, Key) \
    EVICTING_STEPS(Lru, Key);         \
    BENCHMARK_TEMPLATE(Memory, Lru, Key)->Name("Memory<" #Lru ">")->Arg(100000)->Iterations(1)

EVICTING_BENCHMARKS(ClassicInt64, __int64);
EVICTING_BENCHMARKS(Int64OverHash, __int64);
EVICTING_BENCHMARKS(Int64OverMap, __int64);
EVICTING_BENCHMARKS(ClassicString, std::string);
EVICTING_BENCHMARKS(StringOverHash, std::string);
EVICTING_BENCHMARKS(Int64OverHashTwice, __int64);
EVICTING_BENCHMARKS(StringOverHashTwice, std::string);
EVICTING_STEPS(Int64HashAlone, __int64);
EVICTING_STEPS(StringHashAlone, std::string);

// ---- The bounds: the same caches with a weight bound, a time to live, or both ----

// Which bounds a contender sets: every pair weighs 8 against a bound of 8 per pair (so the
// count bound and the weight bound bind together), and pairs live an hour by the steady clock
// (so none expires during a run, and every Find reads the clock).
enum BoundsSet { kNoBound = 0, kWeightBound = 1, kTimeToLive = 2, kBothBounds = 3 };

unsigned long long WeighEightInt64(__int64, void*) {
    return 8;
}
unsigned long long WeighEightString(const char*, void*) {
    return 8;
}

template <class Cache, class Weigher>
void SetBounds(Cache& cache, int bounds, std::size_t pairs, Weigher weigh) {
    if ((bounds & kWeightBound) != 0) cache.SetMaxWeight(8ull * pairs, weigh);
    if ((bounds & kTimeToLive) != 0) cache.SetTimeToLive(3600000);
}

// Over a hash cache with room for twice the bound, as the policies are measured.
template <EvictionPolicy kPolicy, int kBounds>
class BoundedInt64 {
public:
    explicit BoundedInt64(std::size_t bound)
        : m_storage(MakeStorage<Int64::CCacheInt64Hash>(bound, 2)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr, kPolicy) {
        SetBounds(m_cache, kBounds, bound, WeighEightInt64);
    }
    bool Find(__int64 key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(__int64 key, void* value) { m_cache.Insert(key, value); }

private:
    std::unique_ptr<Int64::CCacheInt64Hash> m_storage;
    Int64::CEvictingInt64Cache m_cache;
};

template <EvictionPolicy kPolicy, int kBounds>
class BoundedString {
public:
    explicit BoundedString(std::size_t bound)
        : m_storage(MakeStorage<String::CCacheStringHash>(bound, 2)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr, nullptr, kPolicy) {
        SetBounds(m_cache, kBounds, bound, WeighEightString);
    }
    bool Find(const std::string& key, void*& value) {
        return m_cache.Find(key.c_str(), value) == CL_SUCCESS;
    }
    void Insert(const std::string& key, void* value) {
        m_cache.Insert(const_cast<char*>(key.c_str()), value, 1);
    }

private:
    std::unique_ptr<String::CCacheStringHash> m_storage;
    String::CEvictingStringCache m_cache;
};

typedef BoundedInt64<EvictionPolicy::Lru, kNoBound> Int64LruNoBound;
typedef BoundedInt64<EvictionPolicy::Lru, kWeightBound> Int64LruWeightBound;
typedef BoundedInt64<EvictionPolicy::Lru, kTimeToLive> Int64LruTimeToLiveBound;
typedef BoundedInt64<EvictionPolicy::Lru, kBothBounds> Int64LruBothBounds;
typedef BoundedInt64<EvictionPolicy::Sieve, kNoBound> Int64SieveNoBound;
typedef BoundedInt64<EvictionPolicy::Sieve, kBothBounds> Int64SieveBothBounds;
typedef BoundedString<EvictionPolicy::Lru, kNoBound> StringLruNoBound;
typedef BoundedString<EvictionPolicy::Lru, kBothBounds> StringLruBothBounds;

EVICTING_BENCHMARKS(Int64LruNoBound, __int64);
EVICTING_BENCHMARKS(Int64LruWeightBound, __int64);
EVICTING_BENCHMARKS(Int64LruTimeToLiveBound, __int64);
EVICTING_BENCHMARKS(Int64LruBothBounds, __int64);
EVICTING_BENCHMARKS(Int64SieveNoBound, __int64);
EVICTING_BENCHMARKS(Int64SieveBothBounds, __int64);
EVICTING_BENCHMARKS(StringLruNoBound, std::string);
EVICTING_BENCHMARKS(StringLruBothBounds, std::string);

}  // namespace

BENCHMARK_MAIN();
