// SPDX-License-Identifier: MIT
/*
 * The eviction policies of the evicting caches. Each policy (LRU, SIEVE, S3-FIFO) runs against a
 * small model of it written here from the policies' descriptions, over every storage of both
 * families (storages with exactly the bound's room among them) and both key modes, checking
 * after every step the codes, the count and emptiness of the cache and its storage, the pairs in
 * iteration order, every eviction callback (value and exact key pointer), what Delete and
 * DeleteAll hand to their own callbacks, the statistics and that no line is written. Also: the
 * ghost queue against a plain queue, the key handover when a callback switches the key mode, pairs
 * inserted from a DeleteAll callback, and the hit counts of the seeded Zipf trace.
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
#include "EvictionModel.h"
#include "ZipfTrace.h"

namespace {

using namespace CacheLibrary;
using EvictionModel::AsLong;
using EvictionModel::AsValue;
using EvictionModel::Evicted;
using EvictionModel::Int64Side;
using EvictionModel::Int64Storages;
using EvictionModel::kPolicies;
using EvictionModel::PolicyName;
using EvictionModel::StorageKind;
using EvictionModel::StringSide;
using EvictionModel::StringStorages;
using Int64::CEvictingInt64Cache;
using Int64::CInt64Cache;
using String::CEvictingStringCache;
using String::CStringCache;

// ---- The differential run ----

template <class Side>
class PolicyDriver : public EvictionModel::Differential<Side> {
public:
    using Base = EvictionModel::Differential<Side>;
    using Base::Base;

private:
    using Key = typename Base::Key;
    using Pair = typename Base::Pair;
    using Base::m_cache;
    using Base::m_expected;
    using Base::m_mode;
    using Base::m_model;
    using Base::m_random;

    // Finds weigh most, so that the policies' marks and counts matter; a rare DeleteAll
    // restarts the queues (the ghost stays).
    void Step(unsigned index) override {
        const unsigned kind = static_cast<unsigned>(m_random() % 100);
        if (kind < 40) {
            Insert(index);
        } else if (kind < 85) {
            this->Find(index, m_model.Contains(Side::KeyOf(index)));
        } else if (kind < 98) {
            this->Delete(index);
        } else if (kind < 99) {
            this->DeleteAll();
        } else {
            this->ResetStatistics();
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
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        const char* stored = nullptr;
        this->StoredKey(index, passed, stored);
        if (::testing::Test::HasFatalFailure()) return;
        Pair evicted{};
        if (m_model.Insert({key, value, stored}, evicted)) {
            this->Evict(evicted);
            ++m_expected.evictions;
        }
        ++m_expected.insertions;
    }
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
