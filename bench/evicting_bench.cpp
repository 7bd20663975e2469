/*
 * The evicting integer cache next to the classic hand-written LRU (a std::list in recency order
 * and a std::unordered_map of its iterators): a hit (find and promote) on a full cache, a miss
 * that inserts and evicts, and the bytes allocated per held pair. Keys are random 64-bit numbers,
 * looked up in random order. Ours runs over the hash cache, and over the ordered-map cache,
 * which keeps no deleted records, to show the cost of the recency layer itself.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CL_Evicting.h"
#include "CacheInt64Map.h"

// ---- Bytes allocated through operator new, for the memory-per-pair figures ----

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long long> g_liveBytes{0};

void* CountedAllocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) g_liveBytes += static_cast<long long>(malloc_usable_size(block));
    return block;
}

void CountedRelease(void* block) {
    if (block == nullptr) return;
    g_liveBytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* block = CountedAllocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void operator delete(void* block) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block) noexcept {
    CountedRelease(block);
}
void operator delete(void* block, std::size_t) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    CountedRelease(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    CountedRelease(block);
}

namespace {

using namespace CacheLibrary;

// ---- The contenders ----

// The classic LRU everyone writes: the list holds the pairs newest first, the map finds them.
class ClassicLru {
public:
    explicit ClassicLru(std::size_t bound) : m_bound(bound) { m_index.reserve(bound + 1); }
    bool Find(__int64 key, void*& value) {
        const auto found = m_index.find(key);
        if (found == m_index.end()) return false;
        m_order.splice(m_order.begin(), m_order, found->second);
        value = found->second->second;
        return true;
    }
    void Insert(__int64 key, void* value) {
        if (m_index.size() >= m_bound) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, value);
        m_index.emplace(key, m_order.begin());
    }

private:
    typedef std::list<std::pair<__int64, void*>> Order;
    std::size_t m_bound;
    Order m_order;
    std::unordered_map<__int64, Order::iterator> m_index;
};

// The evicting cache over a storage of its own, which has room for one pair more than the bound.
template <class Storage>
class Evicting {
public:
    explicit Evicting(std::size_t bound)
        : m_storage(MakeStorage(bound)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr) {}
    bool Find(__int64 key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(__int64 key, void* value) { m_cache.Insert(key, value); }

private:
    static std::unique_ptr<Storage> MakeStorage(std::size_t bound) {
        if constexpr (std::is_constructible_v<Storage, unsigned int>)
            return std::make_unique<Storage>(static_cast<unsigned int>(bound + 1));
        else
            return std::make_unique<Storage>();
    }
    std::unique_ptr<Storage> m_storage;
    Int64::CEvictingInt64Cache m_cache;
};

typedef Evicting<Int64::CCacheInt64Hash> OverHash;
typedef Evicting<Int64::CCacheInt64Map> OverMap;

// ---- Keys ----

std::vector<__int64> DistinctKeys(std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::unordered_set<__int64> seen;
    std::vector<__int64> keys;
    while (keys.size() < count) {
        const __int64 key = static_cast<__int64>(random() >> 1);
        if (seen.insert(key).second) keys.push_back(key);
    }
    return keys;
}

// Fresh keys for misses: 64-bit random numbers, which never meet a held key in practice.
class FreshKeys {
public:
    explicit FreshKeys(unsigned seed) : m_random(seed) {}
    __int64 Next() { return static_cast<__int64>(m_random() >> 1); }

private:
    std::mt19937_64 m_random;
};

template <class Lru>
void Fill(Lru& lru, const std::vector<__int64>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        lru.Insert(keys[i], reinterpret_cast<void*>(i + 1));
}

// ---- The benchmarks ----

// A full cache; each step finds a held key (drawn in random order) and makes it the newest.
template <class Lru>
void Hit(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<__int64> keys = DistinctKeys(n, 1);
    std::vector<__int64> order = keys;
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
// inserts it and so evicts the oldest pair. Exactly n steps are timed.
template <class Lru>
void MissInsertEvict(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t warmUp = static_cast<std::size_t>(state.range(1));
    Lru lru(n);
    Fill(lru, DistinctKeys(n, 1));
    FreshKeys fresh(3);
    for (std::size_t k = 0; k < warmUp; ++k) lru.Insert(fresh.Next(), nullptr);
    for (auto _ : state) {
        const __int64 key = fresh.Next();
        void* value = nullptr;
        if (!lru.Find(key, value)) lru.Insert(key, &value);
    }
}

// Bytes allocated per held pair, the storage and its slack included.
template <class Lru>
void Memory(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<__int64> keys = DistinctKeys(n, 1);
    double perPair = 0;
    for (auto _ : state) {
        const long long before = g_liveBytes.load();
        {
            Lru lru(n);
            Fill(lru, keys);
            perPair = static_cast<double>(g_liveBytes.load() - before) / static_cast<double>(n);
        }
    }
    state.counters["bytes_per_pair"] = perPair;
}

// 10^3 pairs after 4 * 10^3 evictions (the hash cache's steady state there), then 2 * 10^4
// steps; 10^5 pairs after 10^5 evictions, then 10^5 steps.
#define EVICTING_BENCHMARKS(Lru)                                                          \
    BENCHMARK_TEMPLATE(Hit, Lru)->Arg(1000)->Arg(100000);                                 \
    BENCHMARK_TEMPLATE(MissInsertEvict, Lru)->Args({1000, 4000})->Iterations(20000);      \
    BENCHMARK_TEMPLATE(MissInsertEvict, Lru)->Args({100000, 100000})->Iterations(100000); \
    BENCHMARK_TEMPLATE(Memory, Lru)->Arg(100000)->Iterations(1)

EVICTING_BENCHMARKS(ClassicLru);
EVICTING_BENCHMARKS(OverHash);
EVICTING_BENCHMARKS(OverMap);

}  // namespace

BENCHMARK_MAIN();
