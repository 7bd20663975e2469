// SPDX-License-Identifier: MIT
/*
 * A model of the evicting caches' policies (LRU, SIEVE, S3-FIFO) over plain lists, written from
 * the policies' descriptions, the storages of both families an evicting cache is tested over
 * (storages with exactly the bound's room among them), how a test reaches each family, and the
 * steps and comparisons of a differential run that every evicting cache's run shares. The
 * policies' and the bounds' differential tests both stand on them.
 */
#ifndef CACHELIB_TESTS_EVICTION_MODEL_H
#define CACHELIB_TESTS_EVICTION_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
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
#include "DiagnosticCapture.h"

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

// What Delete and DeleteAll handed to their callbacks, in order. Keys are recorded in mode 0
// only: in mode 1 a cache takes no key callback but CL_DeleteKeyString.
struct Removed {
    static inline std::vector<void*> values;
    static inline std::vector<char*> keys;
    static void Value(void* value) { values.push_back(value); }
    static void Key(char*& key) { keys.push_back(key); }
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
    static int DeleteAll(Cache& cache, int) { return cache.DeleteAll(&Removed::Value); }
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
        return cache.Delete(Text(index, 0), value, mode == 0 ? &Removed::Key : &CL_DeleteKeyString);
    }
    static int DeleteAll(Cache& cache, int mode) {
        return cache.DeleteAll(&Removed::Value, mode == 0 ? &Removed::Key : &CL_DeleteKeyString);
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

// ---- The differential run ----

struct Statistics {
    unsigned long long hits = 0, misses = 0, insertions = 0, evictions = 0, expirations = 0;
};

// A seeded run of one evicting cache against the policies' model: the steps every run shares
// (Find, Delete, DeleteAll, a statistics reset) and, after each step, the comparison of the
// cache with the model. A run draws its own steps and inserts in its own way; it tells the
// comparison which pairs left through the eviction callbacks (`Evict`) and which lines it expects
// (`m_lines`, a fragment each, in order).
template <class Side>
class Differential {
public:
    using Key = typename Side::Key;
    using Model = PolicyModel<Key>;
    using Pair = typename Model::Pair;

    Differential(typename Side::Storage& storage, bool exactRoom, unsigned bound,
                 EvictionPolicy policy, int mode, unsigned seed)
        : m_storage(storage),
          m_exactRoom(exactRoom),
          m_cache(Side::Make(storage, bound, policy)),
          m_model(policy, bound),
          m_mode(mode),
          m_random(seed) {
        EXPECT_EQ(policy, m_cache->GetPolicy());
    }
    virtual ~Differential() { Side::DeleteAll(*m_cache, m_mode); }

    // `steps` seeded steps over the keys of indexes below `keyRange`, each compared at once;
    // the run stops at the first fatal failure.
    void Run(std::size_t steps, unsigned keyRange) {
        for (std::size_t step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Evicted::Clear();
            Removed::Clear();
            m_values.clear();
            m_keys.clear();
            m_lines.clear();
            Step(static_cast<unsigned>(m_random() % keyRange));
            if (::testing::Test::HasFatalFailure()) return;
            Compare();
        }
    }

protected:
    virtual void Step(unsigned index) = 0;

    // A pair that left through the eviction callbacks: its value, and its key if the cache made
    // a copy of it (a caller's own key, mode 0, meets no callback).
    void Evict(const Pair& pair) {
        m_values.push_back(AsValue(pair.value));
        if (pair.stored != nullptr && m_mode != 0) m_keys.push_back(const_cast<char*>(pair.stored));
    }

    // The key pointer the storage keeps for a pair just inserted: in mode 1 one copy, made by
    // the evicting cache and kept by the storage as it is; in mode 0 the caller's pointer.
    void StoredKey(unsigned index, const char* passed, const char*& stored) {
        stored = nullptr;
        if (passed == nullptr) return;
        stored = Side::StoredKey(m_storage, index);
        if (m_mode != 0) {
            ASSERT_NE(passed, stored);
            ASSERT_STREQ(passed, stored);
        } else {
            ASSERT_EQ(passed, stored);
        }
    }

    // `live`: the model holds the key and the cache must find it.
    void Find(unsigned index, bool live) {
        const Key key = Side::KeyOf(index);
        void* value = AsValue(-7);
        const int rc = Side::Find(*m_cache, index, value);
        if (!live) {
            ASSERT_EQ(CL_NOT_FOUND, rc);
            ASSERT_EQ(AsValue(-7), value);
            ++m_expected.misses;
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        ASSERT_EQ(m_model.At(key).value, AsLong(value));
        m_model.Hit(key);
        ++m_expected.hits;
    }

    // A held pair leaves with its value and, in mode 0, its key pointer goes to the key
    // callback; a key not held is not found and reaches no callback.
    void Delete(unsigned index) {
        const Key key = Side::KeyOf(index);
        void* value = nullptr;
        const int rc = Side::Delete(*m_cache, index, value, m_mode);
        ASSERT_TRUE(Removed::values.empty());
        if (!m_model.Contains(key)) {
            ASSERT_EQ(CL_NOT_FOUND, rc);
            ASSERT_TRUE(Removed::keys.empty());
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        const Pair pair = m_model.At(key);
        ASSERT_EQ(pair.value, AsLong(value));
        std::vector<char*> keys;
        if (pair.stored != nullptr && m_mode == 0) keys.push_back(const_cast<char*>(pair.stored));
        ASSERT_EQ(keys, Removed::keys);
        m_model.Erase(key);
    }

    // Every pair goes to the callbacks given to DeleteAll in iteration order (its key pointer
    // too in mode 0); the storage is left empty.
    void DeleteAll() {
        std::vector<void*> values;
        std::vector<char*> keys;
        for (const Pair& pair : m_model.Order()) {
            values.push_back(AsValue(pair.value));
            if (pair.stored != nullptr && m_mode == 0)
                keys.push_back(const_cast<char*>(pair.stored));
        }
        ASSERT_EQ(CL_SUCCESS, Side::DeleteAll(*m_cache, m_mode));
        ASSERT_EQ(values, Removed::values);
        ASSERT_EQ(keys, Removed::keys);
        ASSERT_EQ(1, m_storage.IsEmpty());
        m_model.Clear();
    }

    void ResetStatistics() {
        m_cache->ResetStatistics();
        m_expected = Statistics();
    }

    // The count and emptiness of the cache and of its storage, the pairs in iteration order
    // (twice: iteration leaves the policy's state alone), the eviction callbacks, the statistics
    // and the lines.
    virtual void Compare() {
        ASSERT_EQ(m_model.Size(), m_cache->GetItemsCount());
        ASSERT_EQ(m_model.Size(), m_storage.GetItemsCount());
        ASSERT_EQ(m_model.Size() == 0 ? 1 : 0, m_cache->IsEmpty());
        ASSERT_EQ(m_model.Size() == 0 ? 1 : 0, m_storage.IsEmpty());
        std::vector<std::pair<Key, long>> expected;
        for (const Pair& pair : m_model.Order()) expected.emplace_back(pair.key, pair.value);
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(m_values, Evicted::values);
        ASSERT_EQ(m_keys, Evicted::keys);
        ASSERT_EQ(m_expected.hits, m_cache->GetHits());
        ASSERT_EQ(m_expected.misses, m_cache->GetMisses());
        ASSERT_EQ(m_expected.insertions, m_cache->GetInsertions());
        ASSERT_EQ(m_expected.evictions, m_cache->GetEvictions());
        ASSERT_EQ(m_expected.expirations, m_cache->GetExpirations());
        // Besides the expected lines, only a storage of exactly the bound refusing the new pair
        // of a full cache.
        std::size_t next = 0;
        for (const std::string& line : m_diagnostics.Take()) {
            if (m_exactRoom && line.rfind("ERROR CCache", 0) == 0 &&
                line.find(": Insert - CL_OVERFLOW - ") != std::string::npos)
                continue;
            ASSERT_LT(next, m_lines.size()) << line;
            ASSERT_NE(std::string::npos, line.find(m_lines[next++])) << line;
        }
        ASSERT_EQ(m_lines.size(), next);
    }

    typename Side::Storage& m_storage;
    bool m_exactRoom;
    DiagnosticCapture m_diagnostics;
    std::unique_ptr<typename Side::Cache> m_cache;
    Model m_model;
    int m_mode;
    std::mt19937_64 m_random;
    Statistics m_expected;
    std::vector<void*> m_values;  // the eviction callbacks this step, in order
    std::vector<char*> m_keys;
    std::vector<std::string> m_lines;
};

}  // namespace EvictionModel

#endif  // CACHELIB_TESTS_EVICTION_MODEL_H
