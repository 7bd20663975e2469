// SPDX-License-Identifier: MIT
/*
 * The weight bound and the time to live of the evicting caches. A differential run over every
 * policy, every storage of both families and both key modes, with random weights (zero, exactly
 * the bound, above it) and a clock the test steps, against the policies' model with each pair's
 * weight and insertion time beside it: after each step the codes, the pairs in iteration order,
 * the weight and its bound, each eviction callback (once, in order), what Delete and DeleteAll
 * hand to their own callbacks, the statistics and the lines. Then the
 * rules one at a time: expiry met by Find, Insert and RemoveExpired, the expired pair leaving
 * before the policy's victim, the first bound on a filled cache, the refusals and their lines,
 * callbacks that read the cache while pairs leave for a bound, and the dump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "CL_Evicting.h"
#include "DiagnosticCapture.h"
#include "EvictionModel.h"

namespace {

using namespace CacheLibrary;
using EvictionModel::AsLong;
using EvictionModel::AsValue;
using EvictionModel::Evicted;
using EvictionModel::Int64Side;
using EvictionModel::kPolicies;
using EvictionModel::PolicyName;
using EvictionModel::StringSide;
using Int64::CEvictingInt64Cache;
using String::CEvictingStringCache;

// The clock the caches read, stepped by the tests.
unsigned long long g_now = 0;
unsigned long long Clock() {
    return g_now;
}

// Each value's weight, told by the test before the insertion; the weigher counts its calls.
std::unordered_map<void*, unsigned long long> g_weights;
unsigned long long g_weighings = 0;
unsigned long long WeightOf(void* value) {
    ++g_weighings;
    return g_weights[value];
}
unsigned long long Weigh(__int64, void* value) {
    return WeightOf(value);
}
unsigned long long Weigh(const char*, void* value) {
    return WeightOf(value);
}

// ---- The differential run ----

struct BoundsSetting {
    const char* name;
    unsigned long long weightPerPair;  // the weight bound is this times the count bound; 0: none
    unsigned long long timeToLive;
};

const BoundsSetting kSettings[] = {
    {"weight", 4, 0}, {"time to live", 0, 30}, {"weight and time to live", 3, 30}};

template <class Side>
class BoundsDriver : public EvictionModel::Differential<Side> {
public:
    using Base = EvictionModel::Differential<Side>;
    using Key = typename Base::Key;
    using Pair = typename Base::Pair;

    BoundsDriver(typename Side::Storage& storage, bool exactRoom, unsigned bound,
                 EvictionPolicy policy, int mode, const BoundsSetting& setting, unsigned seed)
        : Base(storage, exactRoom, bound, policy, mode, seed),
          m_bound(bound),
          m_maxWeight(setting.weightPerPair * bound),
          m_timeToLive(setting.timeToLive) {
        g_now = 1000;
        g_weighings = 0;
        EXPECT_EQ(CL_SUCCESS, m_cache->SetMaxWeight(m_maxWeight, &Weigh));
        EXPECT_EQ(CL_SUCCESS, m_cache->SetTimeToLive(m_timeToLive, Clock));
        EXPECT_EQ(m_maxWeight, m_cache->GetMaxWeight());
        EXPECT_EQ(m_timeToLive, m_cache->GetTimeToLive());
    }

private:
    using Base::m_cache;
    using Base::m_expected;
    using Base::m_lines;
    using Base::m_mode;
    using Base::m_model;
    using Base::m_random;

    void Step(unsigned index) override {
        g_now += m_random() % 3;
        const unsigned kind = static_cast<unsigned>(m_random() % 100);
        if (kind < 45) {
            Insert(index);
        } else if (kind < 80) {
            Find(index);
        } else if (kind < 88) {
            Delete(index);
        } else if (kind < 92) {
            RemoveExpired();
        } else if (kind < 95) {
            g_now += m_timeToLive / 2;
        } else if (kind < 97 && m_maxWeight != 0) {
            ChangeMaxWeight();
        } else if (kind < 98) {
            this->DeleteAll();
            m_written.clear();
            m_weight = 0;
        } else {
            this->ResetStatistics();
        }
    }

    // Mostly light pairs, so that both bounds bind; now and then one weighing nothing, exactly
    // the bound, or one more.
    unsigned long long DrawWeight() {
        const unsigned draw = static_cast<unsigned>(m_random() % 100);
        if (draw < 5) return 0;
        if (m_maxWeight != 0 && draw < 8) return m_maxWeight;
        if (m_maxWeight != 0 && draw < 11) return m_maxWeight + 1;
        return 1 + m_random() % 7;
    }

    bool Expired(const Key& key) const {
        const unsigned long long at = m_written.at(key).insertedAt;
        return m_timeToLive != 0 && g_now - at >= m_timeToLive;
    }

    // The pair the cache must give up when it needs room: the first inserted if it expired,
    // else the policy's victim.
    void MakeRoom() {
        const Key* first = nullptr;
        unsigned long long order = ULLONG_MAX;
        for (const auto& [key, written] : m_written) {
            if (written.order < order) {
                order = written.order;
                first = &key;
            }
        }
        if (first != nullptr && Expired(*first)) {
            Expire(*first);
            return;
        }
        const Pair victim = m_model.MakeRoom();
        Forget(victim);
        ++m_expected.evictions;
    }

    void Expire(Key key) {
        const Pair pair = m_model.At(key);
        m_model.Erase(key);
        Forget(pair);
        ++m_expected.expirations;
    }

    // A pair that left through the eviction callbacks.
    void Forget(const Pair& pair) {
        this->Evict(pair);
        m_weight -= m_written.at(pair.key).weight;
        m_written.erase(pair.key);
    }

    void Insert(unsigned index) {
        const Key key = Side::KeyOf(index);
        const long value = ++m_lastValue;
        const unsigned long long weight = DrawWeight();
        g_weights[AsValue(value)] = weight;
        const bool held = m_model.Contains(key);
        const bool expired = held && Expired(key);
        const unsigned long long weighings = g_weighings;
        const char* passed = nullptr;
        const int rc = Side::Insert(*m_cache, index, value, m_mode, passed);
        if (held && !expired) {
            ASSERT_EQ(CL_ALREADY_EXISTS, rc);
            ASSERT_EQ(weighings, g_weighings);
            return;
        }
        ASSERT_EQ(weighings + 1, g_weighings);
        if (m_maxWeight != 0 && weight > m_maxWeight) {
            ASSERT_EQ(CL_BAD_PARAM, rc);
            m_lines.push_back(" - CL_BAD_PARAM - Il peso <" + std::to_string(weight) +
                              "> della chiave <");
            return;
        }
        if (expired) Expire(key);
        const bool remembered = m_model.Remembers(key);
        while (m_model.Size() >= m_bound || (m_maxWeight != 0 && m_weight > m_maxWeight - weight))
            MakeRoom();
        ASSERT_EQ(CL_SUCCESS, rc);
        const char* stored = nullptr;
        this->StoredKey(index, passed, stored);
        if (::testing::Test::HasFatalFailure()) return;
        m_model.Enter({key, value, stored}, remembered);
        m_written[key] = {weight, g_now, m_order++};
        m_weight += weight;
        ++m_expected.insertions;
    }

    // An expired pair is not found, and leaves as an expiration.
    void Find(unsigned index) {
        const Key key = Side::KeyOf(index);
        const bool held = m_model.Contains(key);
        const bool live = held && !Expired(key);
        Base::Find(index, live);
        if (!::testing::Test::HasFatalFailure() && held && !live) Expire(key);
    }

    // Delete takes an expired pair too: it is still held.
    void Delete(unsigned index) {
        const Key key = Side::KeyOf(index);
        const bool held = m_model.Contains(key);
        Base::Delete(index);
        if (::testing::Test::HasFatalFailure() || !held) return;
        m_weight -= m_written.at(key).weight;
        m_written.erase(key);
    }

    void RemoveExpired() {
        ASSERT_EQ(CL_SUCCESS, m_cache->RemoveExpired());
        std::map<unsigned long long, Key> byOrder;
        for (const auto& [key, written] : m_written) byOrder.emplace(written.order, key);
        for (const auto& [order, key] : byOrder)
            if (Expired(key)) Expire(key);
    }

    // A lower bound evicts at once; no pair is weighed again.
    void ChangeMaxWeight() {
        m_maxWeight = m_maxWeight / 2 + 1 + m_random() % (m_maxWeight * 2);
        const unsigned long long weighings = g_weighings;
        ASSERT_EQ(CL_SUCCESS, m_cache->SetMaxWeight(m_maxWeight, &Weigh));
        ASSERT_EQ(weighings, g_weighings);
        while (m_weight > m_maxWeight) MakeRoom();
    }

    // The weight and its bound, then what every run compares.
    void Compare() override {
        ASSERT_EQ(m_weight, m_cache->GetWeight());
        if (m_maxWeight != 0) {
            ASSERT_LE(m_cache->GetWeight(), m_maxWeight);
        }
        Base::Compare();
    }

    struct Written {
        unsigned long long weight, insertedAt, order;
    };

    std::map<Key, Written> m_written;
    unsigned m_bound;
    unsigned long long m_maxWeight, m_timeToLive, m_weight = 0, m_order = 0;
    long m_lastValue = 0;
};

// A bound of 1 keeps one pair under both bounds; 10 gives S3-FIFO a small queue of one pair.
const unsigned kBounds[] = {1, 4, 10, 30};

class BoundsDifferential : public ::testing::TestWithParam<EvictionPolicy> {};

TEST_P(BoundsDifferential, Int64OverEveryStorage) {
    for (const BoundsSetting& setting : kSettings) {
        for (const auto& kind : EvictionModel::Int64Storages()) {
            for (unsigned requested : kBounds) {
                unsigned bound = requested;
                auto storage = kind.make(bound);
                SCOPED_TRACE(std::string(setting.name) + ", " + kind.name + ", bound " +
                             std::to_string(bound));
                BoundsDriver<Int64Side>(*storage, kind.exactRoom, bound, GetParam(), 0, setting,
                                        11 + bound)
                    .Run(800, bound * 5 / 2 + 3);
            }
        }
    }
}

TEST_P(BoundsDifferential, StringOverEveryStorageInBothModes) {
    for (const BoundsSetting& setting : kSettings) {
        for (int mode : {0, 1}) {
            for (const auto& kind : EvictionModel::StringStorages()) {
                for (unsigned requested : kBounds) {
                    unsigned bound = requested;
                    auto storage = kind.make(bound);
                    SCOPED_TRACE(std::string(setting.name) + ", " + kind.name + ", mode " +
                                 std::to_string(mode) + ", bound " + std::to_string(bound));
                    BoundsDriver<StringSide>(*storage, kind.exactRoom, bound, GetParam(), mode,
                                             setting, 23 + bound)
                        .Run(800, bound * 5 / 2 + 3);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, BoundsDifferential, ::testing::ValuesIn(kPolicies), PolicyName);

// ---- The rules one at a time, over a hash cache of integers ----

class BoundsRules : public ::testing::TestWithParam<EvictionPolicy> {
protected:
    void SetUp() override {
        Evicted::Clear();
        g_now = 100;
    }
    void Insert(__int64 key, long value) {
        ASSERT_EQ(CL_SUCCESS, cache.Insert(key, AsValue(value)));
    }
    int Find(__int64 key) {
        void* value = nullptr;
        return cache.Find(key, value);
    }
    std::vector<__int64> Keys() {
        std::vector<__int64> keys;
        for (const auto& pair : Int64Side::Iterate(cache)) keys.push_back(pair.first);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    DiagnosticCapture diagnostics;
    Int64::CCacheInt64Hash storage;
    CEvictingInt64Cache cache{storage, 3, &Evicted::Value, GetParam()};
};

// Expire after write: a Find the moment before does not renew the pair; the Find, the Insert of
// the key and RemoveExpired that meet an expired pair each remove it as an expiration.
TEST_P(BoundsRules, ExpiryMetByFindInsertAndRemoveExpired) {
    ASSERT_EQ(CL_SUCCESS, cache.SetTimeToLive(10, Clock));
    Insert(1, 11);
    Insert(2, 12);
    g_now = 105;
    Insert(3, 13);
    g_now = 109;
    EXPECT_EQ(CL_SUCCESS, Find(1));
    g_now = 110;
    EXPECT_EQ(CL_NOT_FOUND, Find(1));
    Insert(2, 22);
    EXPECT_EQ((std::vector<void*>{AsValue(11), AsValue(12)}), Evicted::values);
    EXPECT_EQ((std::vector<__int64>{2, 3}), Keys());
    g_now = 114;
    EXPECT_EQ(CL_SUCCESS, cache.RemoveExpired());
    EXPECT_EQ((std::vector<__int64>{2, 3}), Keys());
    g_now = 115;
    EXPECT_EQ(CL_SUCCESS, cache.RemoveExpired());
    EXPECT_EQ((std::vector<__int64>{2}), Keys());
    EXPECT_EQ((std::vector<void*>{AsValue(11), AsValue(12), AsValue(13)}), Evicted::values);
    EXPECT_EQ(1u, cache.GetHits());
    EXPECT_EQ(1u, cache.GetMisses());
    EXPECT_EQ(4u, cache.GetInsertions());
    EXPECT_EQ(0u, cache.GetEvictions());
    EXPECT_EQ(3u, cache.GetExpirations());
    cache.ResetStatistics();
    EXPECT_EQ(0u, cache.GetExpirations());
    EXPECT_TRUE(diagnostics.Take().empty());
}

// The first pair has expired but was used since: every policy would evict another, yet the
// expired one leaves first, as an expiration.
TEST_P(BoundsRules, AnExpiredPairLeavesBeforeThePolicysVictim) {
    ASSERT_EQ(CL_SUCCESS, cache.SetTimeToLive(50, Clock));
    Insert(1, 11);
    g_now = 130;
    Insert(2, 12);
    Insert(3, 13);
    g_now = 140;
    EXPECT_EQ(CL_SUCCESS, Find(1));
    g_now = 150;
    Insert(4, 14);
    EXPECT_EQ((std::vector<__int64>{2, 3, 4}), Keys());
    EXPECT_EQ(std::vector<void*>{AsValue(11)}, Evicted::values);
    EXPECT_EQ(0u, cache.GetEvictions());
    EXPECT_EQ(1u, cache.GetExpirations());
    // A pair held when the first time to live is set counts from then.
    Int64::CCacheInt64Map laterStorage;
    CEvictingInt64Cache later(laterStorage, 3, nullptr, GetParam());
    ASSERT_EQ(CL_SUCCESS, later.Insert(1, AsValue(1)));
    g_now = 1000;
    ASSERT_EQ(CL_SUCCESS, later.SetTimeToLive(5, Clock));
    g_now = 1004;
    EXPECT_EQ(CL_SUCCESS, later.RemoveExpired());
    EXPECT_EQ(1u, later.GetItemsCount());
    g_now = 1005;
    EXPECT_EQ(CL_SUCCESS, later.RemoveExpired());
    EXPECT_EQ(0u, later.GetItemsCount());
}

// The first weigher weighs each held pair once; a bound below the weight evicts by the policy
// at once; a later bound weighs nothing again, and a bound of 0 lifts it.
TEST_P(BoundsRules, FirstBoundOnAFilledCacheWeighsOnceAndEvictsAtOnce) {
    const unsigned long long weights[] = {10, 15, 25};
    for (long i = 1; i <= 3; ++i) {
        g_weights[AsValue(i)] = weights[i - 1];
        Insert(i, i);
    }
    g_weighings = 0;
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(55, &Weigh));
    EXPECT_EQ(3u, g_weighings);
    EXPECT_EQ(50u, cache.GetWeight());
    EXPECT_EQ(0u, cache.GetEvictions());
    g_weights[AsValue(1)] = 1000;  // a value that changes is not weighed again
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(45, &Weigh));
    EXPECT_EQ(3u, g_weighings);
    // LRU and SIEVE (no pair visited) take the oldest; S3-FIFO the small queue's oldest.
    EXPECT_EQ(std::vector<void*>{AsValue(1)}, Evicted::values);
    EXPECT_EQ((std::vector<__int64>{2, 3}), Keys());
    EXPECT_EQ(50u - 10u, cache.GetWeight());
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(0, nullptr));
    EXPECT_EQ(0u, cache.GetMaxWeight());
    g_weights[AsValue(4)] = 500;
    Insert(4, 4);  // the count bound still holds, the weight is still summed
    EXPECT_EQ(540u, cache.GetWeight());
    EXPECT_EQ(4u, g_weighings);
}

// The refusals: each with its code and line, nothing evicted, nothing stored, nothing changed.
TEST_P(BoundsRules, RefusalsChangeNothing) {
    EXPECT_EQ(CL_BAD_PARAM, cache.SetMaxWeight(5, nullptr));
    EXPECT_EQ(std::vector<std::string>{"ERROR CEvictingInt64Cache: SetMaxWeight - CL_BAD_PARAM - "
                                       "La funzione di peso risulta NULL."},
              diagnostics.Take());
    // The sum of weights past the largest value, when the first weigher weighs held pairs.
    g_weights[AsValue(1)] = ULLONG_MAX / 2 + 1;
    g_weights[AsValue(2)] = ULLONG_MAX / 2 + 1;
    Insert(1, 1);
    Insert(2, 2);
    const std::string sumLine =
        "CL_BAD_PARAM - La somma dei pesi supera il valore massimo rappresentabile.";
    EXPECT_EQ(CL_BAD_PARAM, cache.SetMaxWeight(0, &Weigh));
    EXPECT_EQ(std::vector<std::string>{"ERROR CEvictingInt64Cache: SetMaxWeight - " + sumLine},
              diagnostics.Take());
    EXPECT_EQ(0u, cache.GetWeight());
    // With no bound the sum is still guarded at each insertion.
    void* removed = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(2, removed));
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(0, &Weigh));
    EXPECT_EQ(CL_BAD_PARAM, cache.Insert(2, AsValue(2)));
    EXPECT_EQ(std::vector<std::string>{"ERROR CEvictingInt64Cache: Insert - " + sumLine},
              diagnostics.Take());
    // A pair above the bound, into a full cache: nothing evicted.
    ASSERT_EQ(CL_SUCCESS, cache.Delete(1, removed));
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(100, &Weigh));
    for (long i = 3; i <= 5; ++i) {
        g_weights[AsValue(i)] = 30;
        Insert(i, i);
    }
    g_weights[AsValue(6)] = 101;
    EXPECT_EQ(CL_BAD_PARAM, cache.Insert(6, AsValue(6)));
    EXPECT_EQ(std::vector<std::string>{"ERROR CEvictingInt64Cache: Insert - CL_BAD_PARAM - Il "
                                       "peso <101> della chiave <6> supera il limite <100>."},
              diagnostics.Take());
    EXPECT_EQ((std::vector<__int64>{3, 4, 5}), Keys());
    EXPECT_EQ(90u, cache.GetWeight());
    EXPECT_TRUE(Evicted::values.empty());
    // Exactly the bound fits, alone.
    g_weights[AsValue(7)] = 100;
    Insert(7, 7);
    EXPECT_EQ(std::vector<__int64>{7}, Keys());
    EXPECT_EQ(3u, cache.GetEvictions());
}

INSTANTIATE_TEST_SUITE_P(Policies, BoundsRules, ::testing::ValuesIn(kPolicies), PolicyName);

// ---- Callbacks during a removal for a bound ----

// An eviction callback that reads the cache: every pair it iterates is one the cache holds, the
// count and the weight agree with them, and a pair just inserted is found.
struct Reader {
    static inline CEvictingStringCache* cache = nullptr;
    static inline const char* newKey = nullptr;
    static inline int calls = 0;
    static void Value(void*) {
        ++calls;
        unsigned long long weight = 0;
        unsigned count = 0;
        void* it = nullptr;
        void* value = nullptr;
        char key[16];
        for (int rc = cache->GetFirst(it, value, key); rc == CL_SUCCESS;
             rc = cache->GetNext(it, value, key)) {
            ++count;
            weight += g_weights[value];
        }
        EXPECT_EQ(cache->GetItemsCount(), count);
        EXPECT_EQ(cache->GetWeight(), weight);
        EXPECT_LE(cache->GetWeight(), cache->GetMaxWeight());
        if (newKey != nullptr) {
            EXPECT_EQ(CL_SUCCESS, cache->Find(newKey, value));
        }
    }
};

TEST(BoundsCallbacks, ACallbackSeesAWholeCacheDuringWeightAndExpiryRemovals) {
    CacheLibrary::String::CCacheStringMap storage;
    CEvictingStringCache cache(storage, 10, &Reader::Value, nullptr, EvictionPolicy::Sieve);
    Reader::cache = &cache;
    Reader::calls = 0;
    g_now = 0;
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(10, &Weigh));
    ASSERT_EQ(CL_SUCCESS, cache.SetTimeToLive(20, Clock));
    char keys[6][4] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 4; ++i) {
        g_weights[AsValue(i + 1)] = 3;
        ASSERT_EQ(CL_SUCCESS, cache.Insert(keys[i], AsValue(i + 1), 1));
    }
    // Three pairs leave for one of weight 9, each callback finding the new one.
    EXPECT_EQ(1, Reader::calls);
    Reader::newKey = "e";
    g_weights[AsValue(5)] = 9;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(keys[4], AsValue(5), 1));
    EXPECT_EQ(4, Reader::calls);
    // An expired pair met by a Find and by RemoveExpired.
    Reader::newKey = nullptr;
    g_now = 20;
    void* value = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, cache.Find("e", value));
    g_weights[AsValue(6)] = 1;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(keys[5], AsValue(6), 1));
    g_now = 40;
    EXPECT_EQ(CL_SUCCESS, cache.RemoveExpired());
    EXPECT_EQ(6, Reader::calls);
    EXPECT_EQ(0u, cache.GetItemsCount());
}

// ---- Dump ----

TEST(BoundsDump, TheBoundsFollowTheStatistics) {
    Int64::CCacheInt64Map storage;
    CEvictingInt64Cache cache(storage, 4, nullptr);
    g_weights[AsValue(5)] = 7;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(3, AsValue(5)));
    ASSERT_EQ(CL_SUCCESS, cache.SetMaxWeight(20, &Weigh));
    ASSERT_EQ(CL_SUCCESS, cache.SetTimeToLive(900, Clock));
    std::ostringstream out;
    cache.Dump(out);
    const std::string text = out.str();
    EXPECT_NE(std::string::npos, text.find("m_uEvictions = 0\nm_uWeight = 7\nm_uMaxWeight = 20\n"
                                           "m_uTimeToLive = 900\nm_uExpirations = 0\nm_pNewest "));
    std::ostringstream pair;
    pair << "<0>\t3\t" << AsValue(5) << "\n";
    EXPECT_NE(std::string::npos, text.find(pair.str()));
}

}  // namespace
