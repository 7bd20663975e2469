// SPDX-License-Identifier: MIT
/*
 * What both benchmark programs of the caches measure: the keys (made once per size and seed),
 * and one small adapter per container, giving every cache and every peer the same five
 * operations. The Google Benchmark program and the plain loops that cross-check it time these
 * same calls on these same keys, so that where their figures differ the harness is the cause.
 */
#ifndef CACHELIB_BENCH_CONTAINERS_H
#define CACHELIB_BENCH_CONTAINERS_H

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"

#ifdef CACHELIB_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace BenchContainers {

using namespace CacheLibrary;

// ---- The heap ----

// Gives the allocator's free blocks back to it in one piece (malloc_trim), so that what a row
// allocates next lies as it would in a program that had freed nothing yet. Without this, the
// millions of small blocks an earlier row freed are handed out again in the order they were
// freed, scattered over the heap, and a node-based container built from them no longer walks or
// looks up in memory order (seen to double an iteration over a std::unordered_map of 10^6 pairs,
// for whichever container came after the wrong row).
inline void SettleHeap() {
    malloc_trim(0);
}

// ---- Keys ----

// The first `count` distinct keys that `next` makes, in the order it makes them. Repeats are
// found by sorting positions rather than through a set of the keys seen, whose millions of nodes,
// freed at the end, would leave holes among the kept keys for the rows' containers to fall into.
template <class Key, class Next>
std::vector<Key> DistinctKeys(std::size_t count, Next next) {
    std::vector<Key> keys;
    keys.reserve(count);
    while (keys.size() < count) {
        while (keys.size() < count) keys.push_back(next());
        std::vector<std::size_t> positions(keys.size());
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = k;
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
        std::vector<bool> repeated(keys.size(), false);
        for (std::size_t k = 1; k < positions.size(); ++k)
            if (keys[positions[k]] == keys[positions[k - 1]]) repeated[positions[k]] = true;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (repeated[k]) continue;
            if (kept != k) keys[kept] = std::move(keys[k]);
            ++kept;
        }
        keys.resize(kept);
    }
    return keys;
}

inline std::vector<__int64> IntegerKeys(std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    return DistinctKeys<__int64>(count, [&] { return static_cast<__int64>(random() >> 1); });
}

// Random lower-case words of 8 to 20 letters, never beginning with 'z' (kept for prefix scans).
inline std::vector<std::string> StringKeys(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    return DistinctKeys<std::string>(count, [&] {
        std::string key(8 + random() % 13, 'a');
        for (char& c : key) c = static_cast<char>('a' + random() % 26);
        if (key[0] == 'z') key[0] = 'y';
        return key;
    });
}

// How many lookups a stream of orders holds at least (see Orders below).
constexpr std::size_t kStreamProbes = std::size_t(1) << 18;

// The n keys of a set in one shuffled order after another: the orders in which every timed pass
// (a benchmark's iteration, a plain loop's pass) inserts, looks up or erases them, pass k taking
// order k % Count(). There are enough orders for kStreamProbes keys, so that no one order comes
// back often enough for the processor to learn it: a pass over one order of 10^3 keys, repeated,
// has its branches learnt within a few passes and then runs two to three times faster than
// lookups in an order it has not seen, as a user's lookups come (16 orders of 10^3 keys are still
// partly learnt, 64 no longer are).
template <class Key>
class Orders {
public:
    Orders(const std::vector<Key>& keys, std::mt19937_64 random) : m_n(keys.size()) {
        const std::size_t count = m_n == 0 ? 1 : (kStreamProbes + m_n - 1) / m_n;
        m_keys.reserve(count * m_n);
        for (std::size_t k = 0; k < count; ++k) {
            m_keys.insert(m_keys.end(), keys.begin(), keys.end());
            std::shuffle(m_keys.end() - static_cast<std::ptrdiff_t>(m_n), m_keys.end(), random);
        }
    }
    std::size_t Count() const { return m_keys.size() / (m_n == 0 ? 1 : m_n); }
    // The keys of pass k, as a range.
    struct Pass {
        const Key* first;
        const Key* last;
        const Key* begin() const { return first; }
        const Key* end() const { return last; }
    };
    Pass ForPass(std::size_t k) const {
        const Key* first = m_keys.data() + (k % Count()) * m_n;
        return {first, first + m_n};
    }

private:
    std::size_t m_n;
    std::vector<Key> m_keys;
};

// The keys of one size: those stored (seed 1) and absent ones for misses (seed 2), made once.
template <class Key>
struct KeySet {
    static const std::vector<Key>& Present(std::size_t n) { return Cached(n, 1); }
    static const std::vector<Key>& Absent(std::size_t n) { return Cached(n, 2); }
    // The orders of the stored (seed 1) or absent (seed 2) keys for the passes.
    static const Orders<Key>& Shuffled(std::size_t n, unsigned seed) {
        static std::map<std::pair<std::size_t, unsigned>, Orders<Key>> sets;
        auto found = sets.find({n, seed});
        if (found == sets.end())
            found = sets.emplace(std::make_pair(n, seed),
                                 Orders<Key>(Cached(n, seed), std::mt19937_64(seed * 31 + n)))
                        .first;
        return found->second;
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

inline void* ValueOf(std::size_t i) {
    return reinterpret_cast<void*>(i + 1);
}

// ---- Prefix scans: 100 matches among 10^5 keys ----

constexpr std::size_t kPrefixKeys = 100000;
constexpr std::size_t kPrefixMatches = 100;
constexpr const char* kPrefix = "zq";

inline const std::vector<std::string>& PrefixKeys() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> all = StringKeys(kPrefixKeys - kPrefixMatches, 99);
        for (std::size_t i = 0; i < kPrefixMatches; ++i)
            all.push_back(kPrefix + std::to_string(100000 + i * 7919));
        return all;
    }();
    return keys;
}

// The tree's own scan: the matches of kPrefix, counted.
inline std::size_t ScanByPrefix(String::CCacheStringRBTree& tree) {
    std::size_t matches = 0;
    void* iterator = nullptr;
    void* value = nullptr;
    for (int rc = tree.GetFirstByPrefix(kPrefix, iterator, value, nullptr); rc == CL_SUCCESS;
         rc = tree.GetNextByPrefix(iterator, value, nullptr))
        ++matches;
    return matches;
}

// The same work with a std::map: the exact lookups of the prefix's proper beginnings (which also
// match), then lower_bound and a scan while the keys begin with the prefix.
inline std::size_t ScanByPrefix(const std::map<std::string, void*>& map) {
    const std::string prefix = kPrefix;
    std::size_t matches = 0;
    for (std::size_t length = 0; length < prefix.size(); ++length)
        matches += map.count(prefix.substr(0, length));
    for (auto it = map.lower_bound(prefix);
         it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        ++matches;
    return matches;
}

// Makes every key set and order the rows use (the sizes of both programs), before any row runs.
// Made on first use, between rows, their millions of long-lived blocks would lie among the free
// ones the rows before them left, and no settling of the heap (SettleHeap) could give the rows
// after them memory in one piece again.
inline void MakeAllKeys() {
    for (std::size_t n : {1000, 10000, 100000, 1000000}) {
        for (unsigned seed : {1u, 2u}) {
            KeySet<__int64>::Shuffled(n, seed);
            KeySet<std::string>::Shuffled(n, seed);
        }
    }
    PrefixKeys();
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

// Inserts the keys of a range, each with a value of its own.
template <class Adapter, class Range>
void Fill(Adapter& adapter, const Range& keys) {
    std::size_t i = 0;
    for (const auto& key : keys) adapter.Insert(key, ValueOf(i++));
}

// ---- The contenders, by the names the reports use ----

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

}  // namespace BenchContainers

#endif  // CACHELIB_BENCH_CONTAINERS_H
