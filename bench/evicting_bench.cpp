// SPDX-License-Identifier: MIT
/*
 * The evicting caches next to the classic hand-written LRU (a std::list in recency order and a
 * std::unordered_map of its iterators): a hit (find and promote) on a full cache, a miss that
 * inserts and evicts, and the bytes allocated per held pair. Keys are random 64-bit numbers or
 * random words, looked up in random order. Ours runs over the hash caches (sized for the bound
 * + 1, and for twice the bound) under each eviction policy, linked as a user links it (the
 * shared library). The hash caches alone, asked what the evicting cache asks of them, show what
 * of each step is the storage's and what is the policy layer's.
 *
 * One iteration is one timing of the plain loop beside this program (evicting_loop.cpp): passes
 * over every held key in a shuffled order, or over a chunk of fresh keys, 10^5 keys in all, on
 * a cache in the steady state of eviction, through the same functions (EvictingContenders.h).
 * The timed rows set their own repetitions (kTimings), whatever --benchmark_repetitions says.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchAllocation.h"
#include "EvictingContenders.h"

namespace {

using namespace CacheLibrary;
using namespace EvictingBench;

// For reference, the storage alone doing what an evicting cache asks of it, through its
// interface as the evicting cache calls it, with no recency list: a hit is its Find; a miss is
// its Find, its Insert and, once full, the Delete of the pair inserted `bound` insertions
// earlier, which in these runs is the least recently used one. Its keys wait in a ring.
template <class Storage, class Key>
class StorageAlone {
public:
    explicit StorageAlone(std::size_t bound)
        : m_owned(MakeStorage<Storage>(bound, 1)), m_storage(*m_owned), m_ring(bound) {}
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

typedef ClassicLru<std::string> ClassicString;
typedef EvictingString<String::CCacheStringHash, 1> StringOverHash;
typedef EvictingString<String::CCacheStringHash, 2> StringOverHashTwice;
typedef StorageAlone<Int64::CCacheInt64Hash, __int64> Int64HashAlone;
typedef StorageAlone<String::CCacheStringHash, std::string> StringHashAlone;

// ---- The benchmarks ----

// Each repetition brings a new cache to the steady state, warms it with kWarmUpTimings
// timings' worth of passes, and times one (one iteration): the median of kTimings repetitions
// is the plain loop's median of as many timings.

// A full cache in the steady state; each pass finds every held key once, in a shuffled order,
// each found pair promoted as the policy says.
template <class Lru, class Key>
void Hit(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t passes = PassesPerTiming(n);
    FreshKeys<Key> fresh(1);
    Lru lru(n);
    const std::vector<Key> held = SteadyState(lru, n, fresh);
    HitPasses(lru, held, kWarmUpTimings * passes);
    for (auto _ : state) {
        if (HitPasses(lru, held, passes) != passes * n) {
            state.SkipWithError("a held key was not found");
            break;
        }
    }
}

// A full cache in the steady state; each key of the chunk, new, misses, is inserted and evicts
// a pair. The chunks are made before the timing.
template <class Lru, class Key>
void MissInsertEvict(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    FreshKeys<Key> fresh(1);
    Lru lru(n);
    SteadyState(lru, n, fresh);
    std::vector<Key> chunk(PassesPerTiming(n) * n);
    for (int timing = 0; timing < kWarmUpTimings; ++timing) {
        fresh.NextChunk(chunk);
        MissPass(lru, chunk);
    }
    fresh.NextChunk(chunk);
    for (auto _ : state) benchmark::DoNotOptimize(MissPass(lru, chunk));
}

// Bytes allocated per held pair, the storage and its slack included: once filled, and in the
// steady state of eviction, where S3-FIFO has made its ghost and SIEVE and S3-FIFO their spare
// record.
template <class Lru, class Key>
void Memory(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<Key> keys = DistinctKeys<Key>(n, 1);
    double filled = 0;
    double steady = 0;
    for (auto _ : state) {
        filled = BytesPerPair(n, [&](auto held) {
            Lru lru(n);
            Fill(lru, keys);
            held();
        });
        steady = BytesPerPair(n, [&](auto held) {
            FreshKeys<Key> fresh(1);
            Lru lru(n);
            SteadyState(lru, n, fresh);
            held();
        });
    }
    state.counters["bytes_per_pair"] = filled;
    state.counters["bytes_per_pair_steady"] = steady;
}

#define EVICTING_STEPS(Lru, Key)                  \
    BENCHMARK_TEMPLATE(Hit, Lru, Key)             \
        ->Name("Hit<" #Lru ">")                   \
        ->Arg(1000)                               \
        ->Arg(100000)                             \
        ->Iterations(1)                           \
        ->Repetitions(kTimings);                  \
    BENCHMARK_TEMPLATE(MissInsertEvict, Lru, Key) \
        ->Name("MissInsertEvict<" #Lru ">")       \
        ->Arg(1000)                               \
        ->Arg(100000)                             \
        ->Iterations(1)                           \
        ->Repetitions(kTimings)
// Bytes per pair are a count: one repetition.
#define EVICTING_BENCHMARKS(Lru, Key)    \
    EVICTING_STEPS(Lru, Key);            \
    BENCHMARK_TEMPLATE(Memory, Lru, Key) \
        ->Name("Memory<" #Lru ">")       \
        ->Arg(100000)                    \
        ->Iterations(1)                  \
        ->Repetitions(1)

EVICTING_BENCHMARKS(ClassicInt64, __int64);
EVICTING_BENCHMARKS(Int64OverHash, __int64);
EVICTING_BENCHMARKS(SieveInt64OverHash, __int64);
EVICTING_BENCHMARKS(S3FifoInt64OverHash, __int64);
EVICTING_BENCHMARKS(Int64OverHashTwice, __int64);
EVICTING_BENCHMARKS(SieveInt64OverHashTwice, __int64);
EVICTING_BENCHMARKS(S3FifoInt64OverHashTwice, __int64);
EVICTING_BENCHMARKS(ClassicString, std::string);
EVICTING_BENCHMARKS(StringOverHash, std::string);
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
