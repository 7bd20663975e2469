// SPDX-License-Identifier: MIT
/*
 * Benchmarks of every cache next to the standard container a user would pick instead, on the
 * same keys: insert, find hit and miss (keys looked up in a shuffled order, and hits also in
 * insertion order, which walks the records in the order they were allocated and so flatters
 * every node-based container), delete, full iteration, prefix scan, and the bytes allocated per
 * stored pair. Each container is reached through a small adapter so that every
 * operation is measured by one benchmark body.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "BenchAllocation.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"

#ifdef CACHELIB_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace {

using namespace CacheLibrary;

// ---- Keys ----

std::vector<__int64> IntegerKeys(std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<__int64> keys;
    keys.reserve(count);
    std::unordered_map<__int64, bool> seen;
    while (keys.size() < count) {
        const __int64 key = static_cast<__int64>(random() >> 1);
        if (seen.emplace(key, true).second) keys.push_back(key);
    }
    return keys;
}

// Random lower-case words of 8 to 20 letters, never beginning with 'z' (kept for prefix scans).
std::vector<std::string> StringKeys(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> keys;
    keys.reserve(count);
    std::unordered_map<std::string, bool> seen;
    while (keys.size() < count) {
        std::string key(8 + random() % 13, 'a');
        for (char& c : key) c = static_cast<char>('a' + random() % 26);
        if (key[0] == 'z') key[0] = 'y';
        if (seen.emplace(key, true).second) keys.push_back(key);
    }
    return keys;
}

// The keys of one size: those stored (seed 1) and absent ones for misses (seed 2), made once.
template <class Key>
struct KeySet {
    static const std::vector<Key>& Present(std::size_t n) { return Cached(n, 1); }
    static const std::vector<Key>& Absent(std::size_t n) { return Cached(n, 2); }
    // The same keys in a random order, as a user's lookups come.
    static const std::vector<Key>& Shuffled(std::size_t n, unsigned seed) {
        static std::map<std::pair<std::size_t, unsigned>, std::vector<Key>> sets;
        auto& keys = sets[{n, seed}];
        if (keys.empty()) {
            keys = Cached(n, seed);
            std::shuffle(keys.begin(), keys.end(), std::mt19937_64(seed * 31 + n));
        }
        return keys;
    }
    static const std::vector<Key>& Cached(std::size_t n, unsigned seed) {
        static std::map<std::pair<std::size_t, unsigned>, std::vector<Key>> sets;
        auto& keys = sets[{n, seed}];
        const unsigned mixed = seed * 7919 + static_cast<unsigned>(n);
        if (keys.empty()) {
            if constexpr (std::is_same_v<Key, std::string>)
                keys = StringKeys(n, mixed);
            else
                keys = IntegerKeys(n, mixed);
        }
        return keys;
    }
};

void* ValueOf(std::size_t i) {
    return reinterpret_cast<void*>(i + 1);
}

// ---- Adapters: one per container, the same five operations ----

// How the benchmarks call a cache of each family; string caches copy their keys (mode 1).
struct Int64Calls {
    using Key = __int64;
    template <class Cache>
    static void Insert(Cache& cache, const Key& key, void* value) {
        cache.Insert(key, value);
    }
    template <class Cache>
    static void Find(Cache& cache, const Key& key, void*& value) {
        cache.Find(key, value);
    }
    template <class Cache>
    static void Erase(Cache& cache, const Key& key) {
        void* value = nullptr;
        cache.Delete(key, value);
    }
    template <class Cache>
    static void Empty(Cache& cache) {
        cache.DeleteAll(nullptr);
    }
};

struct StringCalls {
    using Key = std::string;
    static char* Text(const Key& key) { return const_cast<char*>(key.c_str()); }
    template <class Cache>
    static void Insert(Cache& cache, const Key& key, void* value) {
        cache.Insert(Text(key), value, 1);
    }
    template <class Cache>
    static void Find(Cache& cache, const Key& key, void*& value) {
        cache.Find(key.c_str(), value);
    }
    template <class Cache>
    static void Erase(Cache& cache, const Key& key) {
        void* value = nullptr;
        cache.Delete(Text(key), value, CL_DeleteKeyString);
    }
    template <class Cache>
    static void Empty(Cache& cache) {
        cache.DeleteAll(nullptr, CL_DeleteKeyString);
    }
};

// One of the library's caches; the hash and vector caches are sized for the pairs to come.
template <class Cache, class Calls>
struct CacheAdapter {
    using Key = typename Calls::Key;
    explicit CacheAdapter(std::size_t n) : cache(Make(n)) {}
    ~CacheAdapter() { Calls::Empty(cache); }
    static Cache Make(std::size_t n) {
        if constexpr (std::is_constructible_v<Cache, unsigned int>)
            return Cache(static_cast<unsigned int>(n));
        else
            return Cache();
    }
    void Insert(const Key& key, void* value) { Calls::Insert(cache, key, value); }
    void* Find(const Key& key) {
        void* value = nullptr;
        Calls::Find(cache, key, value);
        return value;
    }
    void Erase(const Key& key) { Calls::Erase(cache, key); }
    std::size_t Iterate() {
        std::size_t sum = 0;
        void* iterator = nullptr;
        void* value = nullptr;
        for (int rc = cache.GetFirst(iterator, value, nullptr); rc == CL_SUCCESS;
             rc = cache.GetNext(iterator, value, nullptr))
            sum += reinterpret_cast<std::size_t>(value);
        return sum;
    }
    Cache cache;
};

// A standard associative container holding the same pairs.
template <class Container, class KeyType>
struct StandardAdapter {
    using Key = KeyType;
    explicit StandardAdapter(std::size_t n) { Reserve(container, n, 0); }
    template <class C>
    static auto Reserve(C& c, std::size_t n, int) -> decltype(c.reserve(n), void()) {
        c.reserve(n);
    }
    template <class C>
    static void Reserve(C&, std::size_t, long) {}
    // The key as the container takes it; a std::string key is passed on, never copied.
    static decltype(auto) Stored(const Key& key) {
        if constexpr (std::is_same_v<typename Container::key_type, const char*>)
            return key.c_str();
        else
            return (key);
    }
    void Insert(const Key& key, void* value) { container.emplace(Stored(key), value); }
    void* Find(const Key& key) {
        auto found = container.find(Stored(key));
        return found == container.end() ? nullptr : found->second;
    }
    void Erase(const Key& key) { container.erase(Stored(key)); }
    std::size_t Iterate() {
        std::size_t sum = 0;
        for (const auto& pair : container) sum += reinterpret_cast<std::size_t>(pair.second);
        return sum;
    }
    Container container;
};

struct StrcmpLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// What a user writes instead of a vector cache: a loop over a std::vector of records.
template <class KeyType>
struct PlainVectorAdapter {
    using Key = KeyType;
    struct Record {
        KeyType key;
        void* value;
    };
    explicit PlainVectorAdapter(std::size_t n) { records.reserve(n); }
    std::size_t IndexOf(const Key& key) const {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].key == key) return i;
        return records.size();
    }
    void Insert(const Key& key, void* value) {
        if (IndexOf(key) == records.size()) records.push_back({key, value});
    }
    void* Find(const Key& key) {
        const std::size_t i = IndexOf(key);
        return i == records.size() ? nullptr : records[i].value;
    }
    void Erase(const Key& key) {
        const std::size_t i = IndexOf(key);
        if (i == records.size()) return;
        records[i] = records.back();
        records.pop_back();
    }
    std::size_t Iterate() {
        std::size_t sum = 0;
        for (const Record& record : records) sum += reinterpret_cast<std::size_t>(record.value);
        return sum;
    }
    std::vector<Record> records;
};

template <class Adapter>
void Fill(Adapter& adapter, const std::vector<typename Adapter::Key>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) adapter.Insert(keys[i], ValueOf(i));
}

// ---- The benchmark bodies ----

template <class Adapter>
void Insert(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = KeySet<typename Adapter::Key>::Present(n);
    for (auto _ : state) {
        auto* adapter = new Adapter(n);
        Fill(*adapter, keys);
        state.PauseTiming();
        delete adapter;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Lookups of every stored key (or as many absent ones) in a shuffled order; with kInOrder, of
// the stored keys in the order they were inserted.
template <class Adapter, bool kHit, bool kInOrder = false>
void Find(benchmark::State& state) {
    using Keys = KeySet<typename Adapter::Key>;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = Keys::Present(n);
    const auto& probes = kInOrder ? keys : Keys::Shuffled(n, kHit ? 1 : 2);
    Adapter adapter(n);
    Fill(adapter, keys);
    for (auto _ : state)
        for (const auto& key : probes) benchmark::DoNotOptimize(adapter.Find(key));
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

template <class Adapter>
void Delete(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = KeySet<typename Adapter::Key>::Present(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto* adapter = new Adapter(n);
        Fill(*adapter, keys);
        state.ResumeTiming();
        for (const auto& key : keys) adapter->Erase(key);
        state.PauseTiming();
        delete adapter;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

template <class Adapter>
void Iterate(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Adapter adapter(n);
    Fill(adapter, KeySet<typename Adapter::Key>::Present(n));
    for (auto _ : state) benchmark::DoNotOptimize(adapter.Iterate());
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Bytes allocated per stored pair, keys included; reported as a counter, timed trivially.
template <class Adapter>
void Memory(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = KeySet<typename Adapter::Key>::Present(n);
    double perPair = 0;
    for (auto _ : state) {
        perPair = BytesPerPair(n, [&](auto held) {
            Adapter adapter(n);
            Fill(adapter, keys);
            held();
        });
    }
    state.counters["bytes_per_pair"] = perPair;
}

// ---- Prefix scans: 100 matches among 10^5 keys ----

constexpr std::size_t kPrefixKeys = 100000;
constexpr std::size_t kPrefixMatches = 100;
const char kPrefix[] = "zq";

const std::vector<std::string>& PrefixKeys() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> all = StringKeys(kPrefixKeys - kPrefixMatches, 99);
        for (std::size_t i = 0; i < kPrefixMatches; ++i)
            all.push_back(kPrefix + std::to_string(100000 + i * 7919));
        return all;
    }();
    return keys;
}

void PrefixScan_CCacheStringRBTree(benchmark::State& state) {
    String::CCacheStringRBTree tree;
    for (const std::string& key : PrefixKeys())
        tree.Insert(const_cast<char*>(key.c_str()), ValueOf(0), 0);
    for (auto _ : state) {
        std::size_t matches = 0;
        void* iterator = nullptr;
        void* value = nullptr;
        for (int rc = tree.GetFirstByPrefix(kPrefix, iterator, value, nullptr); rc == CL_SUCCESS;
             rc = tree.GetNextByPrefix(iterator, value, nullptr))
            ++matches;
        if (matches != kPrefixMatches) state.SkipWithError("wrong number of matches");
    }
    // The tree refuses a DeleteAll with no callback at all; the values here are nobody's.
    tree.DeleteAll([](void*) {}, nullptr);
}

// The same work with a std::map: the exact lookups of the prefix's proper beginnings (which also
// match), then lower_bound and a scan while the keys begin with the prefix.
void PrefixScan_StdMap(benchmark::State& state) {
    std::map<std::string, void*> map;
    for (const std::string& key : PrefixKeys()) map.emplace(key, ValueOf(0));
    const std::string prefix = kPrefix;
    for (auto _ : state) {
        std::size_t matches = 0;
        for (std::size_t length = 0; length < prefix.size(); ++length)
            matches += map.count(prefix.substr(0, length));
        for (auto it = map.lower_bound(prefix);
             it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            ++matches;
        if (matches != kPrefixMatches) state.SkipWithError("wrong number of matches");
    }
}

// ---- Registration ----

using Int64Hash = CacheAdapter<Int64::CCacheInt64Hash, Int64Calls>;
using Int64Vect = CacheAdapter<Int64::CCacheInt64Vect, Int64Calls>;
using Int64Map = CacheAdapter<Int64::CCacheInt64Map, Int64Calls>;
using StringHash = CacheAdapter<String::CCacheStringHash, StringCalls>;
using StringVect = CacheAdapter<String::CCacheStringVect, StringCalls>;
using StringTree = CacheAdapter<String::CCacheStringRBTree, StringCalls>;
using StringMap = CacheAdapter<String::CCacheStringMap, StringCalls>;
using StdUnorderedInt64 = StandardAdapter<std::unordered_map<__int64, void*>, __int64>;
using StdMapInt64 = StandardAdapter<std::map<__int64, void*>, __int64>;
using StdUnorderedString = StandardAdapter<std::unordered_map<std::string, void*>, std::string>;
#ifdef CACHELIB_BENCH_ABSL
using AbslFlatInt64 = StandardAdapter<absl::flat_hash_map<__int64, void*>, __int64>;
using AbslFlatString = StandardAdapter<absl::flat_hash_map<std::string, void*>, std::string>;
#endif
using StdMapString = StandardAdapter<std::map<std::string, void*>, std::string>;
using StdMapCString = StandardAdapter<std::map<const char*, void*, StrcmpLess>, std::string>;
using PlainVectorInt64 = PlainVectorAdapter<__int64>;
using PlainVectorString = PlainVectorAdapter<std::string>;

#define CACHELIB_BENCH_ALL(Adapter, Sizes, MemoryPairs)                                        \
    BENCHMARK_TEMPLATE(Insert, Adapter) Sizes;                                                 \
    BENCHMARK_TEMPLATE(Find, Adapter, true)->Name("FindHit<" #Adapter ">") Sizes;              \
    BENCHMARK_TEMPLATE(Find, Adapter, true, true)->Name("FindHitInOrder<" #Adapter ">") Sizes; \
    BENCHMARK_TEMPLATE(Find, Adapter, false)->Name("FindMiss<" #Adapter ">") Sizes;            \
    BENCHMARK_TEMPLATE(Delete, Adapter) Sizes;                                                 \
    BENCHMARK_TEMPLATE(Iterate, Adapter) Sizes;                                                \
    BENCHMARK_TEMPLATE(Memory, Adapter)->Arg(MemoryPairs)->Iterations(1)

#define LARGE ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
#define SMALL ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

CACHELIB_BENCH_ALL(Int64Hash, LARGE, 100000);
CACHELIB_BENCH_ALL(StdUnorderedInt64, LARGE, 100000);
#ifdef CACHELIB_BENCH_ABSL
CACHELIB_BENCH_ALL(AbslFlatInt64, LARGE, 100000);
CACHELIB_BENCH_ALL(AbslFlatString, LARGE, 100000);
#endif
CACHELIB_BENCH_ALL(Int64Map, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapInt64, LARGE, 100000);
CACHELIB_BENCH_ALL(StringHash, LARGE, 100000);
CACHELIB_BENCH_ALL(StdUnorderedString, LARGE, 100000);
CACHELIB_BENCH_ALL(StringTree, LARGE, 100000);
CACHELIB_BENCH_ALL(StringMap, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapString, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapCString, LARGE, 100000);
CACHELIB_BENCH_ALL(Int64Vect, SMALL, 10000);
CACHELIB_BENCH_ALL(PlainVectorInt64, SMALL, 10000);
CACHELIB_BENCH_ALL(StringVect, SMALL, 10000);
CACHELIB_BENCH_ALL(PlainVectorString, SMALL, 10000);
BENCHMARK(PrefixScan_CCacheStringRBTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrefixScan_StdMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
