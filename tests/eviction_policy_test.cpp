// SPDX-License-Identifier: MIT
/*
 * The eviction policies of the evicting caches. Each policy (LRU, SIEVE, S3-FIFO) runs against a
 * small model of it written here from the policies' descriptions, over every storage of both
 * families (storages with exactly the bound's room among them) and both key modes, checking
 * after every step the codes, the count, the pairs in iteration order, every eviction callback
 * (value and exact key pointer) and the statistics. Also: the ghost queue against a plain
 * queue, the key handover when a callback switches the key mode, pairs inserted from a DeleteAll
 * callback, and the hit counts of the seeded Zipf trace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CL_Evicting.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"
#include "EvictingCache.h"
#include "ZipfTrace.h"

namespace {

using namespace CacheLibrary;
using Int64::CEvictingInt64Cache;
using Int64::CInt64Cache;
using String::CEvictingStringCache;
using String::CStringCache;

void* AsValue(long value) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}
long AsLong(void* value) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(value));
}

const EvictionPolicy kPolicies[] = {EvictionPolicy::Lru, EvictionPolicy::Sieve,
                                    EvictionPolicy::S3Fifo};

std::string PolicyName(const ::testing::TestParamInfo<EvictionPolicy>& info) {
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
        const bool remembered =
            m_policy == EvictionPolicy::S3Fifo &&
            std::find(m_ghost.begin(), m_ghost.end(), pair.key) != m_ghost.end();
        const bool full = Size() >= m_bound;
        if (full) evicted = MakeRoom();
        (remembered ? m_main : m_queue).push_back(pair);
        return full;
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

private:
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

struct Statistics {
    unsigned long long hits = 0, misses = 0, insertions = 0, evictions = 0;
};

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

// ---- The differential run ----

template <class Side>
class PolicyDriver {
public:
    using Key = typename Side::Key;
    using Model = PolicyModel<Key>;

    PolicyDriver(typename Side::Storage& storage, bool exactRoom, unsigned bound,
                 EvictionPolicy policy, int mode, unsigned seed)
        : m_storage(storage),
          m_exactRoom(exactRoom),
          m_cache(Side::Make(storage, bound, policy)),
          m_model(policy, bound),
          m_mode(mode),
          m_random(seed) {
        EXPECT_EQ(policy, m_cache->GetPolicy());
    }

    ~PolicyDriver() { Side::DeleteAll(*m_cache, m_mode); }

    void Run(std::size_t steps, unsigned keyRange) {
        for (std::size_t step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Step(static_cast<unsigned>(m_random() % keyRange));
            Compare();
        }
    }

private:
    // Finds weigh most, so that the policies' marks and counts matter; a rare DeleteAll
    // restarts the queues (the ghost stays).
    void Step(unsigned index) {
        const unsigned kind = static_cast<unsigned>(m_random() % 100);
        Evicted::Clear();
        if (kind < 40) {
            Insert(index);
        } else if (kind < 85) {
            Find(index);
        } else if (kind < 98) {
            Delete(index);
        } else if (kind < 99) {
            DeleteAll();
        } else {
            m_cache->ResetStatistics();
            m_expected = Statistics();
        }
        if (kind >= 40) {
            ASSERT_TRUE(Evicted::values.empty() && Evicted::keys.empty());
        }
    }

    void Insert(unsigned index) {
        const Key key = Side::KeyOf(index);
        const long value = static_cast<long>(m_random() % 1000000) - 500000;
        const char* passed = nullptr;
        const bool present = m_model.Contains(key);
        const int rc = Side::Insert(*m_cache, index, value, m_mode, passed);
        if (present) {
            ASSERT_EQ(CL_ALREADY_EXISTS, rc);
            ASSERT_TRUE(Evicted::values.empty());
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        const char* stored = passed;
        if (passed != nullptr) {
            // Mode 1: one copy, made by the evicting cache and kept by the storage as it is;
            // mode 0: the caller's pointer.
            stored = Side::StoredKey(m_storage, index);
            if (m_mode != 0) {
                ASSERT_NE(passed, stored);
                ASSERT_STREQ(passed, stored);
            } else {
                ASSERT_EQ(passed, stored);
            }
        }
        typename Model::Pair evicted{};
        if (m_model.Insert({key, value, stored}, evicted)) {
            ASSERT_EQ(std::vector<void*>{AsValue(evicted.value)}, Evicted::values);
            // A key copy goes to the callback; a caller's own key (mode 0) does not.
            if (evicted.stored != nullptr && m_mode != 0) {
                ASSERT_EQ(std::vector<char*>{const_cast<char*>(evicted.stored)}, Evicted::keys);
            } else {
                ASSERT_TRUE(Evicted::keys.empty());
            }
            ++m_expected.evictions;
        } else {
            ASSERT_TRUE(Evicted::values.empty());
            ASSERT_TRUE(Evicted::keys.empty());
        }
        ++m_expected.insertions;
    }

    void Find(unsigned index) {
        const Key key = Side::KeyOf(index);
        void* value = AsValue(-7);
        const int rc = Side::Find(*m_cache, index, value);
        if (!m_model.Contains(key)) {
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

    void Delete(unsigned index) {
        const Key key = Side::KeyOf(index);
        void* value = nullptr;
        const int rc = Side::Delete(*m_cache, index, value, m_mode);
        if (!m_model.Contains(key)) {
            ASSERT_EQ(CL_NOT_FOUND, rc);
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        ASSERT_EQ(m_model.At(key).value, AsLong(value));
        m_model.Erase(key);
    }

    void DeleteAll() {
        ASSERT_EQ(CL_SUCCESS, Side::DeleteAll(*m_cache, m_mode));
        ASSERT_EQ(1, m_storage.IsEmpty());
        m_model.Clear();
    }

    void Compare() {
        ASSERT_EQ(m_model.Size(), m_cache->GetItemsCount());
        ASSERT_EQ(m_model.Size(), m_storage.GetItemsCount());
        std::vector<std::pair<Key, long>> expected;
        for (const auto& pair : m_model.Order()) expected.emplace_back(pair.key, pair.value);
        // Iterating twice also shows that iteration leaves the policy's state alone.
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(m_expected.hits, m_cache->GetHits());
        ASSERT_EQ(m_expected.misses, m_cache->GetMisses());
        ASSERT_EQ(m_expected.insertions, m_cache->GetInsertions());
        ASSERT_EQ(m_expected.evictions, m_cache->GetEvictions());
        // The only lines: a storage of exactly the bound refusing a full cache's new pair.
        for (const std::string& line : m_diagnostics.Take()) {
            ASSERT_TRUE(m_exactRoom && line.rfind("ERROR CCache", 0) == 0 &&
                        line.find(": Insert - CL_OVERFLOW - ") != std::string::npos)
                << line;
        }
    }

    typename Side::Storage& m_storage;
    bool m_exactRoom;
    DiagnosticCapture m_diagnostics;
    std::unique_ptr<typename Side::Cache> m_cache;
    Model m_model;
    int m_mode;
    std::mt19937_64 m_random;
    Statistics m_expected;
};

// A bound of 1 keeps only the newest pair (S3-FIFO: no main queue, no ghost); 10 gives S3-FIFO
// a small queue of one pair, 40 one of four.
const unsigned kBounds[] = {1, 3, 10, 40};

class PolicyDifferential : public ::testing::TestWithParam<EvictionPolicy> {};

TEST_P(PolicyDifferential, Int64OverEveryStorage) {
    for (const auto& kind : Int64Storages()) {
        for (unsigned requested : kBounds) {
            unsigned bound = requested;
            auto storage = kind.make(bound);
            SCOPED_TRACE(kind.name + ", bound " + std::to_string(bound));
            PolicyDriver<Int64Side>(*storage, kind.exactRoom, bound, GetParam(), 0, 17 + bound)
                .Run(1500, bound * 5 / 2 + 3);
        }
    }
}

TEST_P(PolicyDifferential, StringOverEveryStorageInBothModes) {
    for (int mode : {0, 1}) {
        for (const auto& kind : StringStorages()) {
            for (unsigned requested : kBounds) {
                unsigned bound = requested;
                auto storage = kind.make(bound);
                SCOPED_TRACE(kind.name + ", mode " + std::to_string(mode) + ", bound " +
                             std::to_string(bound));
                PolicyDriver<StringSide>(*storage, kind.exactRoom, bound, GetParam(), mode,
                                         29 + bound)
                    .Run(1500, bound * 5 / 2 + 3);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyDifferential, ::testing::ValuesIn(kPolicies), PolicyName);

// ---- The ghost queue ----

// Against a plain queue of the last `capacity` fingerprints, over few distinct values (so that
// fingerprints repeat and share index slots) and capacities around the index's sizes.
TEST(EvictionGhost, RemembersExactlyTheLastFingerprints) {
    std::mt19937_64 random(5);
    for (unsigned capacity : {1u, 2u, 3u, 7u, 8u, 33u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        EvictionGhost* ghost = EvictionGhost::Create(capacity);
        ASSERT_NE(nullptr, ghost);
        std::deque<std::uint64_t> model;
        for (int step = 0; step < 3000; ++step) {
            // Low bits alike and high bits alike, so that homes collide.
            const std::uint64_t fingerprint = (random() % (3 * capacity + 2)) * 0x10000000001ull;
            ASSERT_EQ(std::find(model.begin(), model.end(), fingerprint) != model.end(),
                      ghost->Remembers(fingerprint));
            if (random() % 3 != 0) {
                ghost->Remember(fingerprint);
                model.push_back(fingerprint);
                if (model.size() > capacity) model.pop_front();
            }
        }
        EvictionGhost::Destroy(ghost);
    }
}

// ---- Callbacks that change the cache ----

// Storages of exactly the bound send their refusals; the tests here look at what the cache does.
class PolicyCallbacks : public ::testing::TestWithParam<EvictionPolicy> {
protected:
    DiagnosticCapture diagnostics;
};

// A value callback that empties the cache and inserts in the other mode: the evicted key is
// handed over by the mode it was stored under. From 1 to 0, the copy goes to the key callback
// (not leaked); from 0 to 1, the caller's key is left alone (not released: with no key callback
// the cache would release it).
struct ModeSwitch {
    static inline CEvictingStringCache* cache = nullptr;
    static inline int newMode = 0;
    static inline char replacement[] = "replacement";
    static void Value(void*) {
        EXPECT_EQ(CL_SUCCESS,
                  cache->DeleteAll(nullptr, newMode == 0 ? &CL_DeleteKeyString : nullptr));
        EXPECT_EQ(CL_SUCCESS, cache->Insert(replacement, AsValue(9), newMode));
    }
};

TEST_P(PolicyCallbacks, TheEvictedKeyGoesByTheModeItWasStoredUnder) {
    for (int from : {1, 0}) {
        SCOPED_TRACE("from mode " + std::to_string(from));
        String::CCacheStringHash storage;
        Evicted::Clear();
        CEvictingStringCache cache(storage, 1, &ModeSwitch::Value,
                                   from == 1 ? &Evicted::Key : nullptr, GetParam());
        ModeSwitch::cache = &cache;
        ModeSwitch::newMode = 1 - from;
        char first[] = "first", second[] = "second";
        ASSERT_EQ(CL_SUCCESS, cache.Insert(first, AsValue(1), from));
        void* record = nullptr;
        ASSERT_EQ(CL_SUCCESS, storage.Find("first", record));
        char* const storedFirst = static_cast<String::EvictingItem_*>(record)->key;
        ASSERT_EQ(CL_SUCCESS, cache.Insert(second, AsValue(2), from));
        if (from == 1) {
            EXPECT_EQ(std::vector<char*>{storedFirst}, Evicted::keys);
        } else {
            EXPECT_EQ(first, storedFirst);
        }
        EXPECT_EQ(1u, cache.GetItemsCount());
        void* value = nullptr;
        EXPECT_EQ(CL_SUCCESS, cache.Find("replacement", value));
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, from == 1 ? nullptr : &CL_DeleteKeyString));
    }
}

// A pair inserted from a DeleteAll callback stays: the queues were emptied before any callback
// ran, and the cache goes on evicting by its policy afterwards.
struct InsertOnRelease {
    static inline CInt64Cache* cache = nullptr;
    static inline bool inserted = false;
    static void Value(void*) {
        if (inserted) return;
        inserted = true;
        EXPECT_EQ(CL_SUCCESS, cache->Insert(1000, AsValue(1000)));
    }
};

TEST_P(PolicyCallbacks, APairInsertedFromADeleteAllCallbackStays) {
    for (const auto& kind : Int64Storages()) {
        unsigned bound = 10;
        auto storage = kind.make(bound);
        SCOPED_TRACE(kind.name);
        CEvictingInt64Cache cache(*storage, bound, nullptr, GetParam());
        InsertOnRelease::cache = &cache;
        InsertOnRelease::inserted = false;
        for (long i = 0; i < static_cast<long>(bound); ++i) {
            ASSERT_EQ(CL_SUCCESS, cache.Insert(i, AsValue(i)));
            void* value = nullptr;
            if (i % 2 == 0) {
                ASSERT_EQ(CL_SUCCESS, cache.Find(i, value));
            }
        }
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(&InsertOnRelease::Value));
        EXPECT_EQ(1u, cache.GetItemsCount());
        EXPECT_EQ(1u, storage->GetItemsCount());
        void* value = nullptr;
        EXPECT_EQ(CL_SUCCESS, cache.Find(1000, value));
        EXPECT_EQ(AsValue(1000), value);
        for (long i = 0; i < static_cast<long>(2 * bound); ++i)
            ASSERT_EQ(CL_SUCCESS, cache.Insert(2000 + i, AsValue(i)));
        EXPECT_EQ(bound, cache.GetItemsCount());
        EXPECT_EQ(bound, storage->GetItemsCount());
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyCallbacks, ::testing::ValuesIn(kPolicies), PolicyName);

// ---- Hit ratios ----

// A seeded Zipf trace (skew 0.99, 10^4 keys, 2 * 10^5 requests, seed 42) replayed as a Find,
// then an Insert on a miss, at 0.1, 1, 5 and 10 % of the keys, over a hash cache with room for
// twice the bound: the hits are exact counts, the same on every platform. The trace of 10^5 keys
// and 2 * 10^6 requests is the hit-ratio benchmark's, in a release build.
TEST(PolicyHitRatio, ASeededZipfTrace) {
    const std::vector<std::int64_t> trace = Trace::ZipfKeys(10000, 0.99, 200000, 42);
    const unsigned bounds[] = {10, 100, 500, 1000};
    struct Expected {
        EvictionPolicy policy;
        unsigned long long hits[4];
    };
    // clang-format off
    const Expected expected[] = {
        {EvictionPolicy::Lru,    {24637, 75572, 114912, 132825}},  // 12.32 37.79 57.46 66.41 %
        {EvictionPolicy::Sieve,  {49793, 99025, 131529, 144810}},  // 24.90 49.51 65.76 72.41 %
        {EvictionPolicy::S3Fifo, {53809, 98610, 131266, 145186}},  // 26.90 49.30 65.63 72.59 %
    };
    // clang-format on
    for (const Expected& row : expected) {
        for (int size = 0; size < 4; ++size) {
            const unsigned bound = bounds[size];
            SCOPED_TRACE(PolicyName({row.policy, 0}) + ", bound " + std::to_string(bound));
            Int64::CCacheInt64Hash storage(2 * bound + 1);
            CEvictingInt64Cache cache(storage, bound, nullptr, row.policy);
            for (std::int64_t key : trace) {
                void* value = nullptr;
                if (cache.Find(key, value) != CL_SUCCESS) {
                    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, nullptr));
                }
            }
            EXPECT_EQ(row.hits[size], cache.GetHits());
            EXPECT_EQ(trace.size(), cache.GetHits() + cache.GetMisses());
        }
    }
}

}  // namespace
