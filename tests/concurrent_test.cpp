// SPDX-License-Identifier: MIT
/*
 * The thread-safe sharded caches: each member's answers and lines on one thread, the loader's
 * rules (once per key, failures, the cache used from inside it), callbacks that call the cache,
 * the bound, the allocation-failure sweep, and then the threads: a stampede on one missing key, a
 * failing load with waiters, and a stress run mixing every member while the diagnostic sink is
 * swapped, checked against each thread's own model. `make tsan` runs this under
 * ThreadSanitizer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "CL_Concurrent.h"
#include "DebMsg.h"
#include "DiagnosticCapture.h"

namespace {

using namespace CacheLibrary;
using Int64::CConcurrentInt64Cache;
using String::CConcurrentStringCache;

// ---- The two families as the tests name keys: by a number ----

template <class Cache>
struct Family;

template <>
struct Family<CConcurrentInt64Cache> {
    typedef __int64 Key;
    static constexpr const char* kClassName = "CConcurrentInt64Cache";
    // Keys spread over the whole range, as a number the test can read back.
    class Name {
    public:
        explicit Name(int id) : m_key(static_cast<__int64>(id) * 1000000007LL + 3) {}
        Key Get() const { return m_key; }

    private:
        __int64 m_key;
    };
    static int IdOf(Key key) { return static_cast<int>((key - 3) / 1000000007LL); }
};

template <>
struct Family<CConcurrentStringCache> {
    typedef const char* Key;
    static constexpr const char* kClassName = "CConcurrentStringCache";
    class Name {
    public:
        // Keys of one to four 8-byte words, so that a record's key may need more room than the
        // key it held before; made with no allocation (the sweep counts the cache's own).
        explicit Name(int id) {
            std::snprintf(m_text, sizeof m_text, "key/%d/%.*s", id, (id % 4) * 7,
                          "xxxxxxxxxxxxxxxxxxxxx");
        }
        Key Get() const { return m_text; }

    private:
        char m_text[40];
    };
    static int IdOf(Key key) { return std::atoi(key + 4); }
};

template <class Cache>
typename Family<Cache>::Name K(int id) {
    return typename Family<Cache>::Name(id);
}

// Values the tests can recognise: the address of a record saying whose it is.
struct Value {
    int id = 0;
    std::atomic<int> released{0};
};

// The values given to the callbacks of the current test, in order.
std::vector<void*> g_released;
void Release(void* value) {
    g_released.push_back(value);
}

template <class Cache>
class ConcurrentCacheTest : public DiagnosticsTest {
protected:
    typedef Family<Cache> F;
    void SetUp() override { g_released.clear(); }
};

typedef ::testing::Types<CConcurrentInt64Cache, CConcurrentStringCache> Families;
// The suite's cases are named by their family: ConcurrentCacheTest/Int64.<case>.
struct FamilyNames {
    template <class Cache>
    static std::string GetName(int) {
        return std::is_same<Cache, CConcurrentInt64Cache>::value ? "Int64" : "String";
    }
};
TYPED_TEST_SUITE(ConcurrentCacheTest, Families, FamilyNames);

void* V(std::intptr_t n) {
    return reinterpret_cast<void*>(n);
}

// ---- One thread ----

TYPED_TEST(ConcurrentCacheTest, MembersAnswerAsTheEvictingCacheDoes) {
    TypeParam cache(64, EvictionPolicy::Sieve, &Release, 4);
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(1).Get(), V(10)));
    EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(K<TypeParam>(1).Get(), V(11)));
    EXPECT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(2).Get(), V(20)));
    EXPECT_EQ(CL_SUCCESS, cache.Find(K<TypeParam>(1).Get(), value));
    EXPECT_EQ(V(10), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(K<TypeParam>(3).Get(), value));
    EXPECT_EQ(V(10), value);
    EXPECT_EQ(2u, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.Delete(K<TypeParam>(2).Get(), value));
    EXPECT_EQ(V(20), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(K<TypeParam>(2).Get(), value));
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(1ull, cache.GetHits());
    EXPECT_EQ(1ull, cache.GetMisses());
    EXPECT_EQ(2ull, cache.GetInsertions());
    EXPECT_EQ(0ull, cache.GetEvictions());
    EXPECT_EQ(EvictionPolicy::Sieve, cache.GetPolicy());
    cache.ResetStatistics();
    EXPECT_EQ(0ull, cache.GetHits() + cache.GetMisses() + cache.GetInsertions());
    EXPECT_TRUE(g_released.empty());  // a deletion is never an eviction
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

// How the shard count and the shares come out of the arguments.
TYPED_TEST(ConcurrentCacheTest, ShardsArePowersOfTwoAndSharesAddUpToTheBound) {
    const unsigned int hardware = std::thread::hardware_concurrency();
    unsigned int chosen = 1;
    while (chosen < 4 * (hardware == 0 ? 1 : hardware)) chosen <<= 1;
    struct Case {
        const char* what;
        unsigned int maxPairs, shards, expectedShards, expectedMax;
    } cases[] = {
        {"given a power of two", 1000, 8, 8, 1000},
        {"given three, rounded up", 1000, 3, 4, 1000},
        {"more shards than pairs", 3, 16, 2, 3},
        {"a bound of zero holds one pair", 0, 4, 1, 1},
        {"one shard", 10, 1, 1, 10},
        {"chosen from the hardware", 1u << 20, 0, chosen, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam cache(c.maxPairs, EvictionPolicy::Lru, &Release, c.shards);
        EXPECT_EQ(c.expectedShards, cache.GetShardCount());
        EXPECT_EQ(c.expectedMax, cache.GetMaxPairs());
    }
    // Shares of 10 over 4 shards are 3, 3, 2, 2: filling it with far more keys than that
    // leaves exactly the bound, whatever shard each key goes to.
    TypeParam cache(10, EvictionPolicy::Lru, &Release, 4);
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i + 1)));
        ASSERT_LE(cache.GetItemsCount(), 10u);
    }
    EXPECT_EQ(10u, cache.GetItemsCount());
    EXPECT_EQ(390u, g_released.size());
    EXPECT_EQ(390ull, cache.GetEvictions());
}

// Each evicted value reaches the callback once, by the time the insertion returns, and every
// value is either held or was evicted.
TYPED_TEST(ConcurrentCacheTest, EvictedValuesReachTheCallbackOnceBeforeInsertReturns) {
    TypeParam cache(32, EvictionPolicy::Sieve, &Release, 4);
    std::set<void*> inserted;
    for (int i = 1; i <= 500; ++i) {
        const std::size_t before = g_released.size();
        const unsigned int heldBefore = cache.GetItemsCount();
        ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i)));
        inserted.insert(V(i));
        // Either the count grew or exactly one value left, already handed over.
        EXPECT_EQ(heldBefore + 1 - cache.GetItemsCount(), g_released.size() - before);
    }
    std::set<void*> accounted(g_released.begin(), g_released.end());
    EXPECT_EQ(g_released.size(), accounted.size());
    cache.ForEach([](typename TestFixture::F::Key, void* value,
                     void* context) { static_cast<std::set<void*>*>(context)->insert(value); },
                  &accounted);
    EXPECT_EQ(inserted, accounted);
}

// The single-threaded evicting cache of each family over a hash cache with room for twice its
// bound, as a shard is made; keys by id, string keys copied by the cache.
template <class Cache>
struct SingleEvicting;

template <>
struct SingleEvicting<CConcurrentInt64Cache> {
    SingleEvicting(unsigned int bound, EvictionPolicy policy)
        : storage(2 * bound), cache(storage, bound, nullptr, policy) {}
    int Find(int id, void*& value) { return cache.Find(K<CConcurrentInt64Cache>(id).Get(), value); }
    int Insert(int id, void* value) {
        return cache.Insert(K<CConcurrentInt64Cache>(id).Get(), value);
    }
    int Delete(int id, void*& value) {
        return cache.Delete(K<CConcurrentInt64Cache>(id).Get(), value);
    }
    std::vector<int> Order() {
        std::vector<int> ids;
        void* handle = nullptr;
        void* value = nullptr;
        __int64 key = 0;
        for (int rc = cache.GetFirst(handle, value, &key); rc == CL_SUCCESS;
             rc = cache.GetNext(handle, value, &key))
            ids.push_back(Family<CConcurrentInt64Cache>::IdOf(key));
        return ids;
    }
    Int64::CCacheInt64Hash storage;
    Int64::CEvictingInt64Cache cache;
};

template <>
struct SingleEvicting<CConcurrentStringCache> {
    SingleEvicting(unsigned int bound, EvictionPolicy policy)
        : storage(2 * bound), cache(storage, bound, nullptr, nullptr, policy) {}
    int Find(int id, void*& value) {
        return cache.Find(K<CConcurrentStringCache>(id).Get(), value);
    }
    int Insert(int id, void* value) {
        std::string key = K<CConcurrentStringCache>(id).Get();
        return cache.Insert(&key[0], value, 1);
    }
    int Delete(int id, void*& value) {
        std::string key = K<CConcurrentStringCache>(id).Get();
        return cache.Delete(&key[0], value, CL_DeleteKeyString);
    }
    std::vector<int> Order() {
        std::vector<int> ids;
        void* handle = nullptr;
        void* value = nullptr;
        char key[64];
        for (int rc = cache.GetFirst(handle, value, key); rc == CL_SUCCESS;
             rc = cache.GetNext(handle, value, key))
            ids.push_back(Family<CConcurrentStringCache>::IdOf(key));
        return ids;
    }
    String::CCacheStringHash storage;
    String::CEvictingStringCache cache;
};

// On one shard the cache evicts exactly as the single-threaded evicting cache of its policy:
// the same answers, counts and, at the end, the same pairs in the same order, deletions (which
// move SIEVE's hand and S3-FIFO's queue boundary) among the requests.
TYPED_TEST(ConcurrentCacheTest, OneShardCountsAsTheEvictingCache) {
    for (EvictionPolicy policy :
         {EvictionPolicy::Lru, EvictionPolicy::Sieve, EvictionPolicy::S3Fifo}) {
        SCOPED_TRACE(static_cast<int>(policy));
        TypeParam sharded(100, policy, nullptr, 1);
        SingleEvicting<TypeParam> single(100, policy);
        std::uint64_t state = 42;
        for (int i = 0; i < 20000; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // A skewed choice: the product of two uniform draws favours small keys.
            const int id = static_cast<int>(((state >> 33) % 400) * ((state >> 13) % 400) / 400);
            const typename TestFixture::F::Name key(id);
            void* value = nullptr;
            void* other = nullptr;
            if ((state >> 5) % 20 == 0) {
                ASSERT_EQ(single.Delete(id, value), sharded.Delete(key.Get(), other));
                continue;
            }
            const int code = sharded.Find(key.Get(), value);
            ASSERT_EQ(single.Find(id, other), code);
            if (code == CL_NOT_FOUND) {
                ASSERT_EQ(single.Insert(id, V(id + 1)), sharded.Insert(key.Get(), V(id + 1)));
            } else {
                ASSERT_EQ(other, value);
            }
        }
        EXPECT_EQ(single.cache.GetHits(), sharded.GetHits());
        EXPECT_EQ(single.cache.GetMisses(), sharded.GetMisses());
        EXPECT_EQ(single.cache.GetInsertions(), sharded.GetInsertions());
        EXPECT_EQ(single.cache.GetEvictions(), sharded.GetEvictions());
        EXPECT_GT(sharded.GetEvictions(), 0ull);
        std::vector<int> order;
        sharded.ForEach(
            [](typename TestFixture::F::Key key, void*, void* context) {
                static_cast<std::vector<int>*>(context)->push_back(TestFixture::F::IdOf(key));
            },
            &order);
        EXPECT_EQ(single.Order(), order);
    }
}

// Keys that all start their probe in the same line of a shard's index (seven slots a line, 32
// lines for a share of 100: the home line is the top bits of the keys' 64-bit mix): their run
// spans more lines than a lookup without the lock keeps track of, removals shift it back across
// lines, and every key stays found, with its value, counted once.
TEST(ConcurrentCacheHits, KeysSharingOneHomeLineStayFoundAcrossTheirRun) {
    auto homeLine = [](std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return (x >> 32) & 31;
    };
    std::vector<__int64> keys;
    for (__int64 key = 0; keys.size() < 60; ++key) {
        if (homeLine(static_cast<std::uint64_t>(key)) == 5) keys.push_back(key);
    }
    for (EvictionPolicy policy : {EvictionPolicy::Sieve, EvictionPolicy::S3Fifo}) {
        SCOPED_TRACE(static_cast<int>(policy));
        CConcurrentInt64Cache cache(100, policy, nullptr, 1);
        for (__int64 key : keys) ASSERT_EQ(CL_SUCCESS, cache.Insert(key, V(key + 1)));
        void* value = nullptr;
        for (std::size_t n = 0; n < keys.size(); n += 3)
            ASSERT_EQ(CL_SUCCESS, cache.Delete(keys[n], value));
        for (std::size_t n = 0; n < keys.size(); ++n) {
            value = nullptr;
            const int expected = n % 3 == 0 ? CL_NOT_FOUND : CL_SUCCESS;
            EXPECT_EQ(expected, cache.Find(keys[n], value)) << n;
            if (expected == CL_SUCCESS) EXPECT_EQ(V(keys[n] + 1), value) << n;
        }
        EXPECT_EQ(40ull, cache.GetHits());
        EXPECT_EQ(20ull, cache.GetMisses());
        EXPECT_EQ(40u, cache.GetItemsCount());
    }
}

TYPED_TEST(ConcurrentCacheTest, DeleteAllHandsEveryValueOverAndKeepsTheStatistics) {
    TypeParam cache(100, EvictionPolicy::Sieve, nullptr, 8);
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i)));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(&Release));
    EXPECT_EQ(0u, cache.GetItemsCount());
    EXPECT_EQ(50u, g_released.size());
    EXPECT_EQ(50u, std::set<void*>(g_released.begin(), g_released.end()).size());
    EXPECT_EQ(50ull, cache.GetInsertions());
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr));  // empty, no callback
    EXPECT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(1).Get(), V(1)));
    EXPECT_EQ(1u, cache.GetItemsCount());
}

TYPED_TEST(ConcurrentCacheTest, ForEachVisitsEveryPairOnce) {
    TypeParam cache(100, EvictionPolicy::Sieve, nullptr, 8);
    std::map<int, void*> expected;
    for (int i = 1; i <= 60; ++i) {
        ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i)));
        expected[i] = V(i);
    }
    std::multimap<int, void*> visited;
    EXPECT_EQ(CL_SUCCESS, cache.ForEach(
                              [](typename TestFixture::F::Key key, void* value, void* context) {
                                  static_cast<std::multimap<int, void*>*>(context)->emplace(
                                      TestFixture::F::IdOf(key), value);
                              },
                              &visited));
    EXPECT_EQ((std::multimap<int, void*>(expected.begin(), expected.end())), visited);
}

// ---- Callbacks that call the cache ----

template <class Cache>
struct Reentry {
    static Cache* cache;
    static int calls;
    // An eviction puts the evicted value back under a key of its own and looks it up.
    static void EvictAndReinsert(void* value) {
        ++calls;
        const std::intptr_t n = reinterpret_cast<std::intptr_t>(value);
        if (n >= 1000) return;
        void* found = nullptr;
        EXPECT_EQ(CL_SUCCESS,
                  cache->Insert(K<Cache>(static_cast<int>(n + 1000)).Get(), V(n + 1000)));
        // Later evictions in the chain this one started may take it out again.
        cache->Find(K<Cache>(static_cast<int>(n + 1000)).Get(), found);
    }
    // A deletion callback that inserts: the shard it lands in may or may not be emptied yet.
    static void DeleteAndInsert(void* value) {
        ++calls;
        const std::intptr_t n = reinterpret_cast<std::intptr_t>(value);
        if (n < 1000) cache->Insert(K<Cache>(static_cast<int>(n + 1000)).Get(), V(n + 1000));
    }
};
template <class Cache>
Cache* Reentry<Cache>::cache = nullptr;
template <class Cache>
int Reentry<Cache>::calls = 0;

TYPED_TEST(ConcurrentCacheTest, CallbacksMayCallTheCache) {
    typedef Reentry<TypeParam> R;
    {
        TypeParam cache(8, EvictionPolicy::Lru, &R::EvictAndReinsert, 2);
        R::cache = &cache;
        R::calls = 0;
        for (int i = 1; i <= 40; ++i)
            ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i)));
        EXPECT_GT(R::calls, 32);
        EXPECT_LE(cache.GetItemsCount(), 8u);
    }
    {
        TypeParam cache(64, EvictionPolicy::Lru, nullptr, 4);
        R::cache = &cache;
        R::calls = 0;
        for (int i = 1; i <= 20; ++i)
            ASSERT_EQ(CL_SUCCESS, cache.Insert(K<TypeParam>(i).Get(), V(i)));
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(&R::DeleteAndInsert));
        // Every first value was handed over once; the ones put back either stayed or were
        // handed over in their turn.
        EXPECT_EQ(20u + 20u, R::calls + cache.GetItemsCount());
        // A visit that deletes what it visits empties the cache.
        EXPECT_EQ(CL_SUCCESS, cache.ForEach(
                                  [](typename TestFixture::F::Key key, void*, void*) {
                                      void* value = nullptr;
                                      EXPECT_EQ(CL_SUCCESS, R::cache->Delete(key, value));
                                  },
                                  nullptr));
        EXPECT_EQ(0u, cache.GetItemsCount());
    }
}

// ---- The loader on one thread ----

template <class Cache>
struct Loading {
    typedef typename Family<Cache>::Key Key;
    static Cache* cache;
    static std::vector<int> loads;
    static int nestedCode;

    // Loads key n as the value n + 100.
    static int Plain(Key key, void*& value, void*) {
        loads.push_back(Family<Cache>::IdOf(key));
        value = V(Family<Cache>::IdOf(key) + 100);
        return CL_SUCCESS;
    }
    static int Failing(Key key, void*&, void*) {
        loads.push_back(Family<Cache>::IdOf(key));
        return CL_NOT_FOUND;
    }
    // Asks for its own key again.
    static int AsksForItself(Key key, void*& value, void*) {
        loads.push_back(Family<Cache>::IdOf(key));
        void* again = nullptr;
        nestedCode = cache->FindOrLoad(key, again, &Plain, nullptr);
        value = V(1);
        return CL_SUCCESS;
    }
    // Key 1 loads key 2 through the cache, whose loader asks for key 1.
    static int LoadsAnother(Key key, void*& value, void*) {
        const int id = Family<Cache>::IdOf(key);
        loads.push_back(id);
        void* other = nullptr;
        if (id == 1) {
            EXPECT_EQ(CL_SUCCESS,
                      cache->FindOrLoad(K<Cache>(2).Get(), other, &LoadsAnother, nullptr));
        } else {
            nestedCode = cache->FindOrLoad(K<Cache>(1).Get(), other, &Plain, nullptr);
            EXPECT_EQ(CL_SUCCESS, cache->Insert(K<Cache>(3).Get(), V(3)));
        }
        value = V(id + 100);
        return CL_SUCCESS;
    }
    // Inserts its own key directly before answering with another value.
    static int InsertsItsOwnKey(Key key, void*& value, void*) {
        loads.push_back(Family<Cache>::IdOf(key));
        EXPECT_EQ(CL_SUCCESS, cache->Insert(key, V(7)));
        value = V(8);
        return CL_SUCCESS;
    }
};
template <class Cache>
Cache* Loading<Cache>::cache = nullptr;
template <class Cache>
std::vector<int> Loading<Cache>::loads;
template <class Cache>
int Loading<Cache>::nestedCode = 0;

TYPED_TEST(ConcurrentCacheTest, FindOrLoadLoadsAMissOnceAndStoresOnlySuccess) {
    typedef Loading<TypeParam> L;
    TypeParam cache(64, EvictionPolicy::Sieve, &Release, 4);
    L::cache = &cache;
    L::loads.clear();
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.FindOrLoad(K<TypeParam>(5).Get(), value, &L::Plain, nullptr));
    EXPECT_EQ(V(105), value);
    EXPECT_EQ(CL_SUCCESS, cache.FindOrLoad(K<TypeParam>(5).Get(), value, &L::Failing, nullptr));
    EXPECT_EQ(V(105), value);
    EXPECT_EQ(std::vector<int>{5}, L::loads);
    value = V(0);
    EXPECT_EQ(CL_NOT_FOUND, cache.FindOrLoad(K<TypeParam>(6).Get(), value, &L::Failing, nullptr));
    EXPECT_EQ(CL_NOT_FOUND, cache.FindOrLoad(K<TypeParam>(6).Get(), value, &L::Failing, nullptr));
    EXPECT_EQ(V(0), value);
    EXPECT_EQ((std::vector<int>{5, 6, 6}), L::loads);
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(1ull, cache.GetHits());
    EXPECT_EQ(3ull, cache.GetMisses());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(ConcurrentCacheTest, ALoaderMayUseTheCacheButNotWaitForItself) {
    typedef Loading<TypeParam> L;
    const std::string line = std::string("ERROR ") + TestFixture::F::kClassName +
                             ": FindOrLoad - CL_INVALID_OPERATION - La chiave \xE8 gi\xE0 in "
                             "caricamento in questo thread.";
    TypeParam cache(64, EvictionPolicy::Sieve, &Release, 4);
    L::cache = &cache;
    L::loads.clear();
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS,
              cache.FindOrLoad(K<TypeParam>(9).Get(), value, &L::AsksForItself, nullptr));
    EXPECT_EQ(CL_INVALID_OPERATION, L::nestedCode);
    EXPECT_EQ(V(1), value);
    EXPECT_EQ(std::vector<std::string>{line}, this->diagnostics.Take());

    // Through a load it started: 1 loads 2, whose loader asks for 1.
    L::loads.clear();
    L::nestedCode = 0;
    EXPECT_EQ(CL_SUCCESS,
              cache.FindOrLoad(K<TypeParam>(1).Get(), value, &L::LoadsAnother, nullptr));
    EXPECT_EQ(V(101), value);
    EXPECT_EQ(CL_INVALID_OPERATION, L::nestedCode);
    EXPECT_EQ((std::vector<int>{1, 2}), L::loads);
    EXPECT_EQ(std::vector<std::string>{line}, this->diagnostics.Take());
    for (int id : {2, 3}) {
        EXPECT_EQ(CL_SUCCESS, cache.Find(K<TypeParam>(id).Get(), value));
        EXPECT_EQ(V(id == 2 ? 102 : 3), value);
    }

    // A pair inserted while its key loads stays; the loaded value goes to the callback.
    g_released.clear();
    EXPECT_EQ(CL_SUCCESS,
              cache.FindOrLoad(K<TypeParam>(20).Get(), value, &L::InsertsItsOwnKey, nullptr));
    EXPECT_EQ(V(7), value);
    EXPECT_EQ(std::vector<void*>{V(8)}, g_released);
}

// ---- Refusals and their lines ----

TYPED_TEST(ConcurrentCacheTest, NullCallbacksAreRefusedWithTheirLines) {
    TypeParam cache(8);
    void* value = nullptr;
    EXPECT_EQ(CL_BAD_PARAM, cache.FindOrLoad(K<TypeParam>(1).Get(), value, nullptr, nullptr));
    EXPECT_EQ(CL_BAD_PARAM, cache.ForEach(nullptr, nullptr));
    const std::string name = TestFixture::F::kClassName;
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR " + name +
                      ": FindOrLoad - CL_BAD_PARAM - Il caricatore specificato risulta NULL.",
                  "ERROR " + name +
                      ": ForEach - CL_BAD_PARAM - La funzione di visita specificata risulta "
                      "NULL."}),
              this->diagnostics.Lines());
}

TEST(ConcurrentStringCache, NullKeysAreRefusedAndKeysAreCopied) {
    DiagnosticCapture diagnostics;
    CConcurrentStringCache cache(8);
    void* value = nullptr;
    EXPECT_EQ(CL_BAD_PARAM, cache.Insert(nullptr, V(1)));
    EXPECT_EQ(CL_BAD_PARAM, cache.Find(nullptr, value));
    EXPECT_EQ(CL_BAD_PARAM, cache.Delete(nullptr, value));
    EXPECT_EQ(CL_BAD_PARAM,
              cache.FindOrLoad(nullptr, value, &Loading<CConcurrentStringCache>::Plain, nullptr));
    std::vector<std::string> expected;
    for (const char* operation : {"Insert", "Find", "Delete", "FindOrLoad"})
        expected.push_back(std::string("ERROR CConcurrentStringCache: ") + operation +
                           " - CL_BAD_PARAM - La chiave specificata risulta NULL.");
    EXPECT_EQ(expected, diagnostics.Take());
    char key[] = "mutable";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, V(1)));
    key[0] = 'M';
    EXPECT_EQ(CL_SUCCESS, cache.Find("mutable", value));
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(key, value));
}

// ---- Allocation failures, one thread ----

// Every allocation of a run that builds a cache, fills it past its bound, loads, visits and
// empties it fails in turn: each member then answers CL_MEMORY_ERROR (or the unusable cache's
// CL_INVALID_OPERATION) with a line, the bound holds, every value that entered is either still
// held or was handed over exactly once, and the sanitizers see no leak. The run itself allocates
// nothing of its own.
struct SweptRun {
    int codes[16];
    int codeCount = 0;
    void* released[64];
    int releasedCount = 0;
    void* held[64];
    int heldCount = 0;
    unsigned int count = 0, maxPairs = 0;

    void Code(int code) { codes[codeCount++] = code; }
    static void Give(void* value) { current->released[current->releasedCount++] = value; }
    static SweptRun* current;
};
SweptRun* SweptRun::current = nullptr;

template <class Cache>
void SweepRun(SweptRun& run, EvictionPolicy policy) {
    SweptRun::current = &run;
    Cache* const cache = new (std::nothrow) Cache(6, policy, &SweptRun::Give, 2);
    if (cache == nullptr) return;
    for (int i = 1; i <= 10; ++i) run.Code(cache->Insert(K<Cache>(i).Get(), V(i)));
    void* value = nullptr;
    run.Code(cache->FindOrLoad(
        K<Cache>(11).Get(), value,
        [](typename Family<Cache>::Key, void*& loaded, void*) {
            loaded = V(11);
            return CL_SUCCESS;
        },
        nullptr));
    run.Code(cache->ForEach([](typename Family<Cache>::Key, void*, void*) {}, nullptr));
    run.Code(cache->Delete(K<Cache>(10).Get(), value));
    if (run.codes[run.codeCount - 1] == CL_SUCCESS) SweptRun::Give(value);
    run.Code(cache->DeleteAll(&SweptRun::Give));
    run.Code(cache->Insert(K<Cache>(12).Get(), V(12)));
    run.count = cache->GetItemsCount();
    run.maxPairs = cache->GetMaxPairs();
    cache->ForEach([](typename Family<Cache>::Key, void* v,
                      void*) { SweptRun::current->held[SweptRun::current->heldCount++] = v; },
                   nullptr);
    delete cache;
}

TYPED_TEST(ConcurrentCacheTest, AllocationFailuresAreReportedAndLoseNothing) {
    for (EvictionPolicy policy : {EvictionPolicy::Lru, EvictionPolicy::S3Fifo}) {
        SCOPED_TRACE(static_cast<int>(policy));
        const std::size_t points = TestAllocation::SweepFailures(
            [] { return std::make_unique<SweptRun>(); },
            [policy](SweptRun& run) { SweepRun<TypeParam>(run, policy); },
            [this](SweptRun& run, std::size_t nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                const std::vector<std::string> lines = this->diagnostics.Take();
                bool refused = false;
                for (int n = 0; n < run.codeCount; ++n) {
                    const int code = run.codes[n];
                    // A shard's hash table that cannot grow answers CL_ACCESS_VIOLATION.
                    EXPECT_TRUE(code == CL_SUCCESS || code == CL_MEMORY_ERROR ||
                                code == CL_ACCESS_VIOLATION || code == CL_INVALID_OPERATION ||
                                code == CL_NOT_FOUND)
                        << "member " << n << " answered " << code;
                    refused = refused || (code != CL_SUCCESS && code != CL_NOT_FOUND);
                }
                if (refused) {
                    EXPECT_FALSE(lines.empty());
                }
                EXPECT_LE(run.count, run.maxPairs);
                std::multiset<void*> seen(run.released, run.released + run.releasedCount);
                seen.insert(run.held, run.held + run.heldCount);
                for (void* value : seen) EXPECT_EQ(1u, seen.count(value)) << value;
                // The first ten and the loaded value went in and out; only a refused insertion or
                // load leaves its value unseen.
                for (int i = 1; i <= 11 && i <= run.codeCount; ++i) {
                    if (run.codes[i - 1] == CL_SUCCESS) {
                        EXPECT_EQ(1u, seen.count(V(i))) << i;
                    }
                }
            });
        EXPECT_GT(points, 10u);
    }
}

// ---- Threads ----

// Threads released at once: each counts itself in, then waits for the others.
class StartLine {
public:
    explicit StartLine(int threads) : m_waiting(threads) {}
    void Arrive() {
        m_waiting.fetch_sub(1);
        while (m_waiting.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> m_waiting;
};

constexpr int kCrowd = 16;

struct Stampede {
    std::atomic<int> loads{0};
    std::atomic<int> arrived{0};
    int code = CL_SUCCESS;
};

template <class Key>
int SlowLoad(Key, void*& value, void* context) {
    Stampede& stampede = *static_cast<Stampede*>(context);
    stampede.loads.fetch_add(1);
    // Give every other asker the time to find the load and wait for it.
    while (stampede.arrived.load() < kCrowd) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    value = V(42);
    return stampede.code;
}

template <class Cache>
std::vector<std::pair<int, void*>> RunStampede(Cache& cache, Stampede& stampede) {
    std::vector<std::pair<int, void*>> answers(kCrowd, {-1, nullptr});
    StartLine start(kCrowd);
    std::vector<std::thread> crowd;
    for (int t = 0; t < kCrowd; ++t) {
        crowd.emplace_back([&, t] {
            const typename Family<Cache>::Name key(77);
            start.Arrive();
            stampede.arrived.fetch_add(1);
            answers[t].first = cache.FindOrLoad(key.Get(), answers[t].second,
                                                &SlowLoad<typename Family<Cache>::Key>, &stampede);
        });
    }
    for (std::thread& thread : crowd) thread.join();
    return answers;
}

// Lookups racing writers that insert, evict and delete 24 keys of one shard of 8 pairs (so
// that records change keys and keys move along the index all the time): a hit answers only its
// key's own value, and the counts add up to what the threads did.
TYPED_TEST(ConcurrentCacheTest, LookupsRacingWritersAnswerOnlyTheirKeysValues) {
    constexpr int kKeys = 24, kWriters = 4, kReaders = 4, kWrites = 20000, kReads = 50000;
    std::vector<typename TestFixture::F::Name> keys;
    for (int id = 0; id < kKeys; ++id) keys.emplace_back(id);
    for (EvictionPolicy policy : {EvictionPolicy::Sieve, EvictionPolicy::S3Fifo}) {
        SCOPED_TRACE(static_cast<int>(policy));
        TypeParam cache(8, policy, nullptr, 1);
        auto valueOf = [](int id) { return V(2 * id + 1); };
        std::atomic<long> wrong{0}, inserted{0}, deleted{0};
        std::atomic<int> writersDone{0};
        StartLine start(kWriters + kReaders);
        std::vector<std::thread> threads;
        for (int t = 0; t < kWriters + kReaders; ++t) {
            threads.emplace_back([&, t] {
                std::uint64_t state = 0x9E3779B97F4A7C15ull * (t + 1);
                start.Arrive();
                // A scheduler that runs one thread at a time (valgrind's) could otherwise let a
                // reader finish before any writer has begun: readers start once a pair is in.
                while (t >= kWriters && inserted.load() == 0 && writersDone.load() < kWriters)
                    std::this_thread::yield();
                for (int n = 0; n < (t < kWriters ? kWrites : kReads); ++n) {
                    state = state * 6364136223846793005ull + 1442695040888963407ull;
                    const int id = static_cast<int>((state >> 33) % kKeys);
                    const auto key = keys[id].Get();
                    void* value = nullptr;
                    if (t >= kWriters) {
                        if (cache.Find(key, value) == CL_SUCCESS && value != valueOf(id)) ++wrong;
                    } else if ((state >> 20) % 10 < 6) {
                        if (cache.Insert(key, valueOf(id)) == CL_SUCCESS) ++inserted;
                    } else if (cache.Delete(key, value) == CL_SUCCESS) {
                        ++deleted;
                        if (value != valueOf(id)) ++wrong;
                    }
                }
                if (t < kWriters) ++writersDone;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(0, wrong.load());
        EXPECT_EQ(static_cast<unsigned long long>(kReaders) * kReads,
                  cache.GetHits() + cache.GetMisses());
        EXPECT_EQ(static_cast<unsigned long long>(inserted.load()), cache.GetInsertions());
        EXPECT_EQ(static_cast<unsigned long long>(inserted - deleted) - cache.GetEvictions(),
                  cache.GetItemsCount());
        EXPECT_GT(cache.GetEvictions(), 0ull);
        EXPECT_GT(cache.GetHits(), 0ull);
    }
}

TYPED_TEST(ConcurrentCacheTest, SixteenThreadsMissingOneKeyCallTheLoaderOnce) {
    TypeParam cache(1000);
    Stampede stampede;
    for (const auto& answer : RunStampede(cache, stampede)) {
        EXPECT_EQ(CL_SUCCESS, answer.first);
        EXPECT_EQ(V(42), answer.second);
    }
    EXPECT_EQ(1, stampede.loads.load());
    EXPECT_EQ(1u, cache.GetItemsCount());
}

TYPED_TEST(ConcurrentCacheTest, AFailedLoadGivesEveryWaiterItsCode) {
    TypeParam cache(1000);
    Stampede stampede;
    stampede.code = CL_OUT_OF_RANGE;
    for (const auto& answer : RunStampede(cache, stampede)) {
        EXPECT_EQ(CL_OUT_OF_RANGE, answer.first);
        EXPECT_EQ(nullptr, answer.second);
    }
    EXPECT_EQ(1, stampede.loads.load());
    EXPECT_EQ(0u, cache.GetItemsCount());
}

// The stress run. Each worker owns the keys id = worker * kKeysEach + k and keeps a model of
// them: which value it last stored under each. Other workers' insertions evict its pairs and
// DeleteAll empties everything, so a pair the model holds may be gone; every value therefore
// records how often a callback released it, and at the end each value a worker made must be
// exactly one of: still held, given back by its Delete, or released once. Shared keys, loaded
// by everyone, always answer their one value.
constexpr int kWorkers = 8;
constexpr int kKeysEach = 48;
constexpr int kSharedKeys = 16;
constexpr int kSteps = 4000;
constexpr int kSharedBase = 1000000;

struct Made {
    int key = -1;  // the key id it was made for
    std::atomic<int> released{0};
    bool givenBack = false;  // by its owner's Delete
    bool refused = false;    // its Insert was refused: the cache never held it
};

std::vector<std::unique_ptr<Made[]>> g_made;
std::vector<Made> g_shared(kSharedKeys);
std::atomic<long> g_linesOne{0}, g_linesTwo{0}, g_wrongLines{0};

void ReleaseMade(void* value) {
    static_cast<Made*>(value)->released.fetch_add(1);
}

void CountLine(std::atomic<long>& sink, const char* text) {
    sink.fetch_add(1);
    if (std::strstr(text,
                    ": FindOrLoad - CL_BAD_PARAM - Il caricatore specificato risulta "
                    "NULL.") == nullptr)
        g_wrongLines.fetch_add(1);
}
void SinkOne(int, const char* text, int, int) {
    CountLine(g_linesOne, text);
}
void SinkTwo(int, const char* text, int, int) {
    CountLine(g_linesTwo, text);
}

template <class Cache>
struct Worker {
    typedef typename Family<Cache>::Key Key;
    Cache* cache;
    int index;
    int made = 0;
    int loads = 0;
    long linesSent = 0;
    std::vector<std::string> failures;
    std::vector<Made*> model = std::vector<Made*>(kKeysEach, nullptr);

    Made* Fresh(int key) {
        Made* value = &g_made[index][made++];
        value->key = key;
        return value;
    }
    void Fail(const std::string& what, int step) {
        if (failures.size() < 10) failures.push_back(what + " at step " + std::to_string(step));
    }
    // The model's pair is gone: a callback released it (checked at the end).
    void Lost(int k) { model[k] = nullptr; }

    // Loads the worker's own keys as fresh values, failing one load in five.
    static int LoadOwn(Key key, void*& value, void* context) {
        Worker& worker = *static_cast<Worker*>(context);
        if (++worker.loads % 5 == 0) return CL_ERROR;
        void* ignored = nullptr;
        worker.cache->Find(typename Family<Cache>::Name(kSharedBase).Get(), ignored);
        value = worker.Fresh(Family<Cache>::IdOf(key));
        return CL_SUCCESS;
    }
    static int LoadShared(Key key, void*& value, void*) {
        value = &g_shared[Family<Cache>::IdOf(key) - kSharedBase];
        return CL_SUCCESS;
    }
    // Checks a visited pair against its value; looks the key up again from inside the visit.
    static void Visit(Key key, void* value, void* context) {
        Worker& worker = *static_cast<Worker*>(context);
        const int id = Family<Cache>::IdOf(key);
        const Made* made = static_cast<const Made*>(value);
        const bool shared = id >= kSharedBase && made == &g_shared[id - kSharedBase];
        if (!shared && made->key != id) worker.Fail("a visit met a foreign value", -1);
        void* again = nullptr;
        worker.cache->Find(key, again);
    }

    void Run() {
        std::uint64_t state = 0x9E3779B97F4A7C15ull * (index + 1);
        for (int step = 0; step < kSteps; ++step) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const int k = static_cast<int>((state >> 33) % kKeysEach);
            const int id = index * kKeysEach + k;
            const typename Family<Cache>::Name key(id);
            const int roll = static_cast<int>((state >> 20) % 1000);
            void* value = nullptr;
            if (roll < 300) {
                const int code = cache->Find(key.Get(), value);
                if (code == CL_SUCCESS && value != model[k]) Fail("Find answered wrong", step);
                if (code == CL_NOT_FOUND) Lost(k);
            } else if (roll < 500) {
                Made* fresh = Fresh(id);
                const int code = cache->Insert(key.Get(), fresh);
                if (code == CL_SUCCESS) {
                    if (model[k] != nullptr) Lost(k);  // it left meanwhile
                    model[k] = fresh;
                } else if (code == CL_ALREADY_EXISTS && model[k] != nullptr) {
                    fresh->refused = true;
                } else {
                    Fail("Insert answered " + std::to_string(code), step);
                }
            } else if (roll < 650) {
                const int code = cache->Delete(key.Get(), value);
                if (code == CL_SUCCESS) {
                    if (value != model[k]) Fail("Delete gave back a wrong value", step);
                    static_cast<Made*>(value)->givenBack = true;
                } else if (code != CL_NOT_FOUND) {
                    Fail("Delete answered " + std::to_string(code), step);
                }
                model[k] = nullptr;
            } else if (roll < 850) {
                const int loadsBefore = loads;
                const int code = cache->FindOrLoad(key.Get(), value, &LoadOwn, this);
                const bool loaded = loads != loadsBefore;
                if (code == CL_SUCCESS && !loaded && value != model[k])
                    Fail("FindOrLoad answered wrong", step);
                if (code == CL_SUCCESS && loaded && value != &g_made[index][made - 1])
                    Fail("FindOrLoad did not answer the loaded value", step);
                if (code == CL_ERROR && !loaded) Fail("a failure without a load", step);
                if (code != CL_SUCCESS && code != CL_ERROR)
                    Fail("FindOrLoad answered " + std::to_string(code), step);
                if (loaded) model[k] = code == CL_SUCCESS ? static_cast<Made*>(value) : nullptr;
            } else if (roll < 900) {
                const int shared = kSharedBase + static_cast<int>((state >> 40) % kSharedKeys);
                const typename Family<Cache>::Name sharedKey(shared);
                const int code = cache->FindOrLoad(sharedKey.Get(), value, &LoadShared, nullptr);
                if (code != CL_SUCCESS || value != &g_shared[shared - kSharedBase])
                    Fail("a shared key answered wrong", step);
            } else if (roll < 920) {
                if (cache->ForEach(&Visit, this) != CL_SUCCESS) Fail("ForEach failed", step);
            } else if (roll < 960) {
                if (cache->GetItemsCount() > cache->GetMaxPairs()) Fail("the bound passed", step);
                if (cache->GetHits() + cache->GetMisses() + cache->GetInsertions() +
                        cache->GetEvictions() ==
                    ~0ull)
                    Fail("statistics", step);
            } else if (roll < 980) {
                cache->FindOrLoad(key.Get(), value, nullptr, nullptr);
                ++linesSent;
            } else if (roll < 998) {
                cache->ResetStatistics();
            } else {
                if (cache->DeleteAll(&ReleaseMade) != CL_SUCCESS) Fail("DeleteAll failed", step);
            }
        }
    }
};

TYPED_TEST(ConcurrentCacheTest, ThreadsMixingEveryMemberAnswerAsTheirModels) {
    g_made.clear();
    for (int w = 0; w < kWorkers; ++w) g_made.emplace_back(new Made[kSteps]);
    for (Made& shared : g_shared) shared.released = 0;
    g_linesOne = g_linesTwo = g_wrongLines = 0;
    // Room for about half of the workers' keys: evictions all along.
    TypeParam cache(kWorkers * kKeysEach / 2, EvictionPolicy::Sieve, &ReleaseMade, 16);
    std::vector<Worker<TypeParam>> workers(kWorkers);
    DebMsgSetSink(&SinkOne);
    std::atomic<bool> working{true};
    std::thread swapper([&working] {
        for (long swaps = 0; working.load(); ++swaps) {
            DebMsgSetSink(swaps % 2 == 0 ? &SinkTwo : &SinkOne);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        workers[w].cache = &cache;
        workers[w].index = w;
        threads.emplace_back([&workers, w] { workers[w].Run(); });
    }
    for (std::thread& thread : threads) thread.join();
    working = false;
    swapper.join();
    DebMsgSetSink(nullptr);

    long linesSent = 0;
    for (const auto& worker : workers) {
        EXPECT_EQ(std::vector<std::string>{}, worker.failures) << "worker " << worker.index;
        linesSent += worker.linesSent;
    }
    EXPECT_EQ(linesSent, g_linesOne.load() + g_linesTwo.load());
    EXPECT_EQ(0, g_wrongLines.load());
    EXPECT_LE(cache.GetItemsCount(), cache.GetMaxPairs());

    std::set<const Made*> held;
    cache.ForEach(
        [](typename TestFixture::F::Key, void* value, void* context) {
            static_cast<std::set<const Made*>*>(context)->insert(static_cast<const Made*>(value));
        },
        &held);
    for (const auto& worker : workers) {
        for (int n = 0; n < worker.made; ++n) {
            const Made& value = g_made[worker.index][n];
            const int fates = value.released.load() + (value.givenBack ? 1 : 0) +
                              (value.refused ? 1 : 0) + static_cast<int>(held.count(&value));
            // A load that failed made no value; a refused or failed load's value never entered.
            EXPECT_EQ(1, fates) << "worker " << worker.index << " value " << n;
        }
        for (int k = 0; k < kKeysEach; ++k) {
            const Made* last = worker.model[k];
            if (last != nullptr && held.count(last) == 0) {
                EXPECT_EQ(1, last->released.load()) << "a pair vanished";
            }
        }
    }
    std::printf("%d workers x %d steps, %ld lines across the sink swaps, %u pairs held\n", kWorkers,
                kSteps, linesSent, cache.GetItemsCount());
}

}  // namespace
