// SPDX-License-Identifier: MIT
/*
 * A model of the evicting caches' policies (LRU, SIEVE, S3-FIFO) over plain lists, written from
 * the policies' descriptions, the storages of both families an evicting cache is tested over
 * (storages with exactly the bound's room among them), and how a test reaches each family. The
 * policies' and the bounds' differential tests both run against them.
 */
#ifndef CACHELIB_TESTS_EVICTION_MODEL_H
#define CACHELIB_TESTS_EVICTION_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CL_Evicting.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"

namespace EvictionModel {

using CacheLibrary::EvictionPolicy;
using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CStringCache;
namespace Int64 = CacheLibrary::Int64;
namespace String = CacheLibrary::String;
using Int64::CEvictingInt64Cache;
using String::CEvictingStringCache;

void* AsValue(long value) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}
long AsLong(void* value) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(value));
}

// The policies, and their names in parameterised tests' names.
inline const EvictionPolicy kPolicies[] = {EvictionPolicy::Lru, EvictionPolicy::Sieve,
                                           EvictionPolicy::S3Fifo};

inline std::string PolicyName(const ::testing::TestParamInfo<EvictionPolicy>& info) {
    switch (info.param) {
        case EvictionPolicy::Lru:
            return "Lru";
        case EvictionPolicy::Sieve:
            return "Sieve";
        case EvictionPolicy::S3Fifo:
            return "S3Fifo";
    }
    return "Unknown";
}

// What the eviction callbacks received, in order. Key copies are released once recorded.
struct Evicted {
    static inline std::vector<void*> values;
    static inline std::vector<char*> keys;
    static void Value(void* value) { values.push_back(value); }
    static void Key(char*& key) {
        keys.push_back(key);
        CL_DeleteKeyString(key);
    }
    static void Clear() {
        values.clear();
        keys.clear();
    }
};

// ---- The model ----

// The three policies as their descriptions state them, over plain lists (front: the oldest).
// Each pair keeps the key pointer the cache is expected to store (null for integer keys).
template <class Key>
class PolicyModel {
public:
    struct Pair {
        Key key;
        long value;
        const char* stored;
        unsigned hits = 0;     // S3-FIFO, capped at 3
        bool visited = false;  // SIEVE
    };
    typedef std::list<Pair> Queue;

    PolicyModel(EvictionPolicy policy, unsigned bound)
        : m_policy(policy),
          m_bound(bound),
          m_smallShare(std::max(1u, bound / 10)),
          m_mainShare(bound - m_smallShare),
          m_hand(m_queue.end()) {}

    std::size_t Size() const { return m_queue.size() + m_main.size(); }
    bool Contains(const Key& key) const { return Find(key) != nullptr; }
    const Pair& At(const Key& key) const { return *Find(key); }

    // The pairs in the order iteration visits them: newest first, the small queue (or the only
    // one) before the main queue.
    std::vector<Pair> Order() const {
        std::vector<Pair> order(m_queue.rbegin(), m_queue.rend());
        order.insert(order.end(), m_main.rbegin(), m_main.rend());
        return order;
    }

    // A key not held enters, the policy making room first in a full cache; the evicted pair, if
    // any, is copied to `evicted`.
    bool Insert(const Pair& pair, Pair& evicted) {
        const bool remembered = Remembers(pair.key);
        const bool full = Size() >= m_bound;
        if (full) evicted = MakeRoom();
        Enter(pair, remembered);
        return full;
    }

    // S3-FIFO: whether the ghost remembers the key (a new pair then enters the main queue).
    bool Remembers(const Key& key) const {
        return m_policy == EvictionPolicy::S3Fifo &&
               std::find(m_ghost.begin(), m_ghost.end(), key) != m_ghost.end();
    }
    // A key not held takes its place, the room made already.
    void Enter(const Pair& pair, bool remembered) {
        (remembered ? m_main : m_queue).push_back(pair);
    }

    void Hit(const Key& key) {
        const auto [queue, at] = Locate(key);
        if (m_policy == EvictionPolicy::Lru) {
            queue->splice(queue->end(), *queue, at);
        } else if (m_policy == EvictionPolicy::Sieve) {
            at->visited = true;
        } else {
            at->hits = std::min(at->hits + 1, 3u);
        }
    }

    void Erase(const Key& key) {
        const auto [queue, at] = Locate(key);
        if (at == m_hand) m_hand = std::next(at);
        queue->erase(at);
    }

    // Delete and DeleteAll leave the ghost alone: it remembers evictions only.
    void Clear() {
        m_queue.clear();
        m_main.clear();
        m_hand = m_queue.end();
    }

    // The pair the policy evicts, gone from the model.
    Pair MakeRoom() {
        if (m_policy == EvictionPolicy::Lru) return Take(m_queue, m_queue.begin());
        if (m_policy == EvictionPolicy::Sieve) return SieveVictim();
        for (;;) {
            if (m_queue.size() < m_smallShare && !m_main.empty()) return MainVictim();
            Pair oldest = Take(m_queue, m_queue.begin());
            if (oldest.hits == 0) {
                if (m_mainShare != 0) m_ghost.push_back(oldest.key);
                if (m_ghost.size() > m_mainShare) m_ghost.pop_front();
                return oldest;
            }
            oldest.hits = 0;
            m_main.push_back(oldest);
            if (m_main.size() > m_mainShare) return MainVictim();
        }
    }

private:
    // The hand starts at the oldest (the end iterator stands for it) or where it stopped, and
    // walks toward newer pairs, round to the oldest, clearing marks.
    Pair SieveVictim() {
        auto hand = m_hand == m_queue.end() ? m_queue.begin() : m_hand;
        while (hand->visited) {
            hand->visited = false;
            if (++hand == m_queue.end()) hand = m_queue.begin();
        }
        m_hand = std::next(hand);
        return Take(m_queue, hand);
    }

    Pair MainVictim() {
        for (;;) {
            Pair oldest = Take(m_main, m_main.begin());
            if (oldest.hits == 0) return oldest;
            --oldest.hits;
            m_main.push_back(oldest);
        }
    }

    static Pair Take(Queue& queue, typename Queue::iterator at) {
        Pair pair = *at;
        queue.erase(at);
        return pair;
    }

    std::pair<Queue*, typename Queue::iterator> Locate(const Key& key) {
        for (Queue* queue : {&m_queue, &m_main}) {
            for (auto at = queue->begin(); at != queue->end(); ++at)
                if (at->key == key) return {queue, at};
        }
        return {nullptr, m_queue.end()};
    }
    const Pair* Find(const Key& key) const {
        for (const Queue* queue : {&m_queue, &m_main}) {
            for (const Pair& pair : *queue)
                if (pair.key == key) return &pair;
        }
        return nullptr;
    }

    EvictionPolicy m_policy;
    unsigned m_bound, m_smallShare, m_mainShare;
    Queue m_queue;  // LRU, SIEVE: every pair; S3-FIFO: the small queue
    Queue m_main;   // S3-FIFO
    std::deque<Key> m_ghost;
    typename Queue::iterator m_hand;
};

// ---- Storages ----

// A storage for a bound; the storages with room for exactly the bound set it (a hash table's
// bound is its own number of slots).
template <class Storage>
struct StorageKind {
    std::string name;
    std::function<std::unique_ptr<Storage>(unsigned& bound)> make;
    // The storage refuses the new pair of a full cache, with its own CL_OVERFLOW line.
    bool exactRoom = false;
};

template <class Vector, class Interface>
StorageKind<Interface> ExactVector() {
    return {"vector of exactly the bound",
            [](unsigned& bound) {
                auto vector = std::make_unique<Vector>(bound);
                EXPECT_EQ(CL_SUCCESS, vector->ReserveMax(static_cast<int>(bound)));
                return std::unique_ptr<Interface>(std::move(vector));
            },
            true};
}

template <class Storage, class Interface>
StorageKind<Interface> Plain(const char* name) {
    return {name,
            [](unsigned&) { return std::unique_ptr<Interface>(std::make_unique<Storage>()); }};
}

std::vector<StorageKind<CInt64Cache>> Int64Storages() {
    return {Plain<Int64::CCacheInt64Hash, CInt64Cache>("hash"),
            Plain<Int64::CCacheInt64Vect, CInt64Cache>("vector"),
            Plain<Int64::CCacheInt64Map, CInt64Cache>("map"),
            {"hash of exactly the bound",
             [](unsigned& bound) {
                 auto hash = std::make_unique<Int64::CCacheInt64Hash>(bound);
                 bound = hash->Capacity();
                 return std::unique_ptr<CInt64Cache>(std::move(hash));
             },
             true},
            ExactVector<Int64::CCacheInt64Vect, CInt64Cache>()};
}

std::vector<StorageKind<CStringCache>> StringStorages() {
    return {Plain<String::CCacheStringHash, CStringCache>("hash"),
            Plain<String::CCacheStringVect, CStringCache>("vector"),
            Plain<String::CCacheStringRBTree, CStringCache>("tree"),
            Plain<String::CCacheStringMap, CStringCache>("map"),
            {"hash of exactly the bound",
             [](unsigned& bound) {
                 auto hash = std::make_unique<String::CCacheStringHash>(bound);
                 bound = hash->Capacity();
                 return std::unique_ptr<CStringCache>(std::move(hash));
             },
             true},
            ExactVector<String::CCacheStringVect, CStringCache>()};
}

// ---- The two families ----

struct Int64Side {
    using Storage = CInt64Cache;
    using Cache = CEvictingInt64Cache;
    using Key = __int64;

    static std::unique_ptr<Cache> Make(Storage& storage, unsigned bound, EvictionPolicy policy) {
        return std::make_unique<Cache>(storage, bound, &Evicted::Value, policy);
    }
    static Key KeyOf(unsigned index) { return static_cast<Key>(index) * 7919 - 40; }
    static int Insert(Cache& cache, unsigned index, long value, int, const char*& passed) {
        passed = nullptr;
        return cache.Insert(KeyOf(index), AsValue(value));
    }
    static int Find(Cache& cache, unsigned index, void*& value) {
        return cache.Find(KeyOf(index), value);
    }
    static int Delete(Cache& cache, unsigned index, void*& value, int) {
        return cache.Delete(KeyOf(index), value);
    }
    static int DeleteAll(Cache& cache, int) { return cache.DeleteAll(nullptr); }
    static std::vector<std::pair<Key, long>> Iterate(Cache& cache) {
        std::vector<std::pair<Key, long>> pairs;
        void* it = nullptr;
        void* value = nullptr;
        Key key = 0;
        for (int rc = cache.GetFirst(it, value, &key); rc == CL_SUCCESS;
             rc = cache.GetNext(it, value, &key))
            pairs.emplace_back(key, AsLong(value));
        EXPECT_EQ(nullptr, it);
        return pairs;
    }
    static const char* StoredKey(Storage&, unsigned) { return nullptr; }
};

// Keys are the texts "k<index>", each in two caller buffers, so that a mode-0 cache is seen to
// keep the very pointer of its insertion.
struct StringSide {
    using Storage = CStringCache;
    using Cache = CEvictingStringCache;
    using Key = std::string;
    static inline char texts[2][256][8];

    static std::unique_ptr<Cache> Make(Storage& storage, unsigned bound, EvictionPolicy policy) {
        return std::make_unique<Cache>(storage, bound, &Evicted::Value, &Evicted::Key, policy);
    }
    static Key KeyOf(unsigned index) { return "k" + std::to_string(index); }
    static char* Text(unsigned index, unsigned copy) {
        std::snprintf(texts[copy][index], sizeof texts[copy][index], "k%u", index);
        return texts[copy][index];
    }
    static int Insert(Cache& cache, unsigned index, long value, int mode, const char*& passed) {
        char* text = Text(index, value & 1);
        passed = text;
        return cache.Insert(text, AsValue(value), mode);
    }
    static int Find(Cache& cache, unsigned index, void*& value) {
        return cache.Find(KeyOf(index).c_str(), value);
    }
    static int Delete(Cache& cache, unsigned index, void*& value, int mode) {
        return cache.Delete(Text(index, 0), value, mode == 0 ? nullptr : &CL_DeleteKeyString);
    }
    static int DeleteAll(Cache& cache, int mode) {
        return cache.DeleteAll(nullptr, mode == 0 ? nullptr : &CL_DeleteKeyString);
    }
    static std::vector<std::pair<Key, long>> Iterate(Cache& cache) {
        std::vector<std::pair<Key, long>> pairs;
        void* it = nullptr;
        void* value = nullptr;
        char key[16] = {};
        for (int rc = cache.GetFirst(it, value, key); rc == CL_SUCCESS;
             rc = cache.GetNext(it, value, key))
            pairs.emplace_back(key, AsLong(value));
        EXPECT_EQ(nullptr, it);
        return pairs;
    }
    // The key pointer the storage keeps: its value is the pair's record, which holds it too.
    static const char* StoredKey(Storage& storage, unsigned index) {
        void* record = nullptr;
        if (storage.Find(KeyOf(index).c_str(), record) != CL_SUCCESS) return nullptr;
        return static_cast<String::EvictingItem_*>(record)->key;
    }
};

}  // namespace EvictionModel

#endif  // CACHELIB_TESTS_EVICTION_MODEL_H
