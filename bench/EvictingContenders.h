// SPDX-License-Identifier: MIT
/*
 * The contenders of the evicting-cache measurements, shared by the Google Benchmark program and
 * the plain loop that cross-checks it, so that both time the very same work: the classic
 * hand-written LRU (a std::list in recency order and a std::unordered_map of its iterators), the
 * evicting caches over a storage with a given room and policy, and the random keys they are
 * asked. Every contender answers Find (true on a hit, the pair promoted as its policy says) and
 * Insert (evicting when full).
 */
#ifndef CACHELIB_BENCH_EVICTING_CONTENDERS_H
#define CACHELIB_BENCH_EVICTING_CONTENDERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "ZipfTrace.h"

namespace EvictingBench {

using CacheLibrary::EvictionPolicy;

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
    // Whether the key is held; its recency stays as it is.
    bool Contains(const Key& key) const { return m_index.count(key) != 0; }
    // Adds a key not held, the oldest pair leaving a full cache.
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

// The storage of an evicting cache, with room for one pair more than the bound (room 1), or for
// `room` times the bound: a hash cache under steady eviction keeps a deleted record in every
// slot a pair has left, so its misses walk the whole probe path that placements have reached,
// and more room makes that path shorter, at a cost in bytes per pair.
template <class Storage>
std::unique_ptr<Storage> MakeStorage(std::size_t bound, unsigned int room) {
    if constexpr (std::is_constructible_v<Storage, unsigned int>)
        return std::make_unique<Storage>(static_cast<unsigned int>(room * bound + 1));
    else
        return std::make_unique<Storage>();
}

template <class Storage, unsigned int kRoom, EvictionPolicy kPolicy = EvictionPolicy::Lru>
class EvictingInt64 {
public:
    explicit EvictingInt64(std::size_t bound)
        : m_storage(MakeStorage<Storage>(bound, kRoom)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr, kPolicy) {}
    bool Find(__int64 key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(__int64 key, void* value) { m_cache.Insert(key, value); }
    CacheLibrary::Int64::CEvictingInt64Cache& Cache() { return m_cache; }

private:
    std::unique_ptr<Storage> m_storage;
    CacheLibrary::Int64::CEvictingInt64Cache m_cache;
};

// Keys are copied (mode 1), as a user storing words does; evicted copies are the cache's to
// release, so no callback is given.
template <class Storage, unsigned int kRoom, EvictionPolicy kPolicy = EvictionPolicy::Lru>
class EvictingString {
public:
    explicit EvictingString(std::size_t bound)
        : m_storage(MakeStorage<Storage>(bound, kRoom)),
          m_cache(*m_storage, static_cast<unsigned int>(bound), nullptr, nullptr, kPolicy) {}
    bool Find(const std::string& key, void*& value) {
        return m_cache.Find(key.c_str(), value) == CL_SUCCESS;
    }
    void Insert(const std::string& key, void* value) {
        m_cache.Insert(const_cast<char*>(key.c_str()), value, 1);
    }

private:
    std::unique_ptr<Storage> m_storage;
    CacheLibrary::String::CEvictingStringCache m_cache;
};

// The integer rows both programs time, each beside ClassicInt64.
typedef ClassicLru<__int64> ClassicInt64;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 1> Int64OverHash;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 1, EvictionPolicy::Sieve>
    SieveInt64OverHash;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 1, EvictionPolicy::S3Fifo>
    S3FifoInt64OverHash;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 2> Int64OverHashTwice;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 2, EvictionPolicy::Sieve>
    SieveInt64OverHashTwice;
typedef EvictingInt64<CacheLibrary::Int64::CCacheInt64Hash, 2, EvictionPolicy::S3Fifo>
    S3FifoInt64OverHashTwice;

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

// An endless stream of random keys for misses: 63-bit numbers, or words of 8 to 15 letters.
// They are not checked against each other (a repeat among 63-bit numbers is a one in 10^6
// event over a run; among words a few in a run, each a hit in place of a miss).
template <class Key>
class FreshKeys {
public:
    explicit FreshKeys(std::uint64_t seed) : m_random(seed) {}
    Key Next() {
        if constexpr (std::is_same_v<Key, std::string>) {
            Key key(8 + m_random.Next() % 8, 'a');
            for (char& c : key) c = static_cast<char>('a' + m_random.Next() % 26);
            return key;
        } else {
            return static_cast<Key>(m_random.Next() >> 1);
        }
    }
    // Overwrites the chunk with the next keys.
    void NextChunk(std::vector<Key>& chunk) {
        for (Key& key : chunk) key = Next();
    }

private:
    Trace::SplitMix64 m_random;
};

// Every step of a timed pass is a miss followed by an insertion, and each insertion into a full
// cache evicts. A hash storage under steady eviction leaves a deleted record in every slot a
// pair has left; its misses slow down until those records have taken the never-used slots,
// which takes several times the bound in evictions (about 8 at 10^5 with room for twice the
// bound). The timed passes start after this many evictions per pair of the bound.
constexpr std::size_t kSteadyEvictionsPerPair = 16;

// Fills the cache with fresh keys to its bound, evicts kSteadyEvictionsPerPair times the bound
// more, and returns the keys it then holds in a shuffled order: the last `bound` given, since
// every step was a miss and no policy keeps a pair that was never asked again over a newer one.
template <class Lru, class Key>
std::vector<Key> SteadyState(Lru& lru, std::size_t bound, FreshKeys<Key>& fresh) {
    std::vector<Key> held(bound);
    for (std::size_t i = 0; i < (kSteadyEvictionsPerPair + 1) * bound; ++i) {
        Key key = fresh.Next();
        lru.Insert(key, nullptr);
        held[i % bound] = std::move(key);
    }
    std::shuffle(held.begin(), held.end(), std::mt19937_64(2));
    return held;
}

// A timing covers PassesPerTiming(n) passes, 10^5 keys in all (one pass at 10^5, a hundred at
// 10^3), so that what reading the clocks costs (about 12 microseconds a timing in Google
// Benchmark here, a tenth of a pass of hits at 10^3) stays near 1 %.
inline std::size_t PassesPerTiming(std::size_t n) {
    return n >= 100000 ? 1 : 100000 / n;
}
// The timings per contender and row: the plain loop's rounds, the benchmark's repetitions.
constexpr int kTimings = 15;
// Untimed timings' worth of passes before the first timed one: on a new cache the first three
// passes of hits at 10^3 take 2 to 3 times as long as the later ones, for ours and the classic
// alike.
constexpr int kWarmUpTimings = 4;

// Hits: `passes` times every held key once, in the given order; the number of hits.
template <class Lru, class Key>
std::size_t HitPasses(Lru& lru, const std::vector<Key>& held, std::size_t passes) {
    std::size_t hits = 0;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (const Key& key : held) {
            void* value = nullptr;
            hits += lru.Find(key, value);
        }
    }
    return hits;
}

// Misses: each key of the chunk (PassesPerTiming(n) times n fresh keys) looked up, missed and
// inserted, evicting a pair; the number of insertions.
template <class Lru, class Key>
std::size_t MissPass(Lru& lru, const std::vector<Key>& fresh) {
    std::size_t inserted = 0;
    for (const Key& key : fresh) {
        void* value = nullptr;
        if (!lru.Find(key, value)) {
            lru.Insert(key, &value);
            ++inserted;
        }
    }
    return inserted;
}

}  // namespace EvictingBench

#endif  // CACHELIB_BENCH_EVICTING_CONTENDERS_H
