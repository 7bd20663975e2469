// SPDX-License-Identifier: MIT
/*
 * The evicting caches: a seeded differential run against a model LRU (a std::list in recency
 * order and a std::map into it) over every strategy of both families and both key modes,
 * checking after every step the codes, the values, the count, the iteration order, the
 * statistics and every eviction callback; callbacks that re-enter the cache; what the storage
 * refuses; handles and promotion; the dump. The rules every cache shares (null keys, mixed
 * modes, the long forms, the handle refusals) run over both evicting caches in the typed suites
 * over the cache kinds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CL_Evicting.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"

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

// What the eviction callbacks received, in order. Key copies are released once recorded.
struct Evicted {
    static inline std::vector<void*> values;
    static inline std::vector<char*> keys;
    static inline bool releaseCopies = false;
    static void Value(void* value) { values.push_back(value); }
    static void Key(char*& key) {
        keys.push_back(key);
        if (releaseCopies) CL_DeleteKeyString(key);
    }
    static void Reset(bool copies = false) {
        values.clear();
        keys.clear();
        releaseCopies = copies;
    }
};

// What a Delete or DeleteAll hands to its callbacks in mode 0.
struct Removed {
    static inline std::vector<void*> values;
    static inline std::vector<char*> keys;
    static void Value(void* value) { values.push_back(value); }
    static void Key(char*& key) { keys.push_back(key); }
    static void Reset() {
        values.clear();
        keys.clear();
    }
};

// ---- The model ----

// The pairs from the most to the least recently used, each with the key pointer the cache is
// expected to store (integer keys have none).
template <class Key>
class ModelLru {
public:
    struct Pair {
        Key key;
        long value;
        const char* stored;
    };

    explicit ModelLru(std::size_t bound) : m_bound(bound) {}

    bool Contains(const Key& key) const { return m_index.count(key) != 0; }
    std::size_t Size() const { return m_order.size(); }
    bool Full() const { return m_order.size() >= m_bound; }
    const Pair& Oldest() const { return m_order.back(); }
    const Pair& At(const Key& key) const { return *m_index.at(key); }
    const std::list<Pair>& Order() const { return m_order; }

    void Touch(const Key& key) { m_order.splice(m_order.begin(), m_order, m_index.at(key)); }
    void Insert(const Pair& pair) {
        m_order.push_front(pair);
        m_index[pair.key] = m_order.begin();
    }
    void Erase(const Key& key) {
        m_order.erase(m_index.at(key));
        m_index.erase(key);
    }
    void Clear() {
        m_order.clear();
        m_index.clear();
    }

private:
    std::size_t m_bound;
    std::list<Pair> m_order;
    std::map<Key, typename std::list<Pair>::iterator> m_index;
};

struct Statistics {
    unsigned long long hits = 0, misses = 0, insertions = 0, evictions = 0;
};

// ---- The two families ----

struct Int64Side {
    using Storage = CInt64Cache;
    using Cache = CEvictingInt64Cache;
    using Key = __int64;

    static std::unique_ptr<Cache> Make(Storage& storage, unsigned int bound, int) {
        return std::make_unique<Cache>(storage, bound, &Evicted::Value);
    }
    static Key KeyOf(unsigned index) { return static_cast<Key>(index) * 7919 - 40; }
    static int Insert(Cache& cache, unsigned index, long value, int, const char*&) {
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

// Keys are the texts "k<index>"; each has two caller buffers, so that a mode-0 cache can be
// seen to keep the very pointer of the insertion.
struct StringSide {
    using Storage = CStringCache;
    using Cache = CEvictingStringCache;
    using Key = std::string;
    static inline char texts[2][64][8];

    static std::unique_ptr<Cache> Make(Storage& storage, unsigned int bound, int mode) {
        Evicted::Reset(mode != 0);
        return std::make_unique<Cache>(storage, bound, &Evicted::Value, &Evicted::Key);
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

template <class Side>
class LruDriver {
public:
    using Key = typename Side::Key;

    LruDriver(typename Side::Storage& storage, unsigned int bound, int mode, unsigned seed)
        : m_storage(storage),
          m_cache(Side::Make(storage, bound, mode)),
          m_model(bound),
          m_mode(mode),
          m_random(seed) {}

    ~LruDriver() {
        if (m_cache) Side::DeleteAll(*m_cache, m_mode);
    }

    void Run(std::size_t steps, unsigned keyRange) {
        for (std::size_t step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Step(static_cast<unsigned>(m_random() % keyRange));
            Compare();
        }
    }

private:
    void Step(unsigned index) {
        const unsigned kind = static_cast<unsigned>(m_random() % 100);
        if (kind < 45) {
            Insert(index);
        } else if (kind < 82) {
            Find(index);
        } else if (kind < 97) {
            Delete(index);
        } else if (kind < 98) {
            DeleteAll();
        } else {
            ResetStatistics();
        }
    }

    void Insert(unsigned index) {
        const Key key = Side::KeyOf(index);
        const long value = static_cast<long>(m_random() % 1000000) - 500000;
        const char* passed = nullptr;
        Evicted::values.clear();
        Evicted::keys.clear();
        const bool present = m_model.Contains(key);
        const bool evicts = !present && m_model.Full();
        typename ModelLru<Key>::Pair oldest{};
        if (evicts) oldest = m_model.Oldest();
        const int rc = Side::Insert(*m_cache, index, value, m_mode, passed);
        if (present) {
            ASSERT_EQ(CL_ALREADY_EXISTS, rc);
            ASSERT_TRUE(Evicted::values.empty());
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        if (evicts) {
            ASSERT_EQ(std::vector<void*>{AsValue(oldest.value)}, Evicted::values);
            // A key copy goes to the callback; a caller's own key (mode 0) does not.
            if (passed != nullptr && m_mode != 0) {
                ASSERT_EQ(std::vector<char*>{const_cast<char*>(oldest.stored)}, Evicted::keys);
            } else {
                ASSERT_TRUE(Evicted::keys.empty());
            }
            m_model.Erase(oldest.key);
            ++m_expected.evictions;
        } else {
            ASSERT_TRUE(Evicted::values.empty());
            ASSERT_TRUE(Evicted::keys.empty());
        }
        const char* stored = passed;
        if (passed != nullptr && m_mode != 0) {
            // One copy, made by the evicting cache and kept by the storage as it is.
            stored = Side::StoredKey(m_storage, index);
            ASSERT_NE(passed, stored);
            ASSERT_STREQ(passed, stored);
        } else if (passed != nullptr) {
            ASSERT_EQ(passed, Side::StoredKey(m_storage, index));
        }
        m_model.Insert({key, value, stored});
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
        m_model.Touch(key);
        ++m_expected.hits;
    }

    void Delete(unsigned index) {
        const Key key = Side::KeyOf(index);
        void* value = nullptr;
        Removed::Reset();
        Evicted::values.clear();
        const int rc = Side::Delete(*m_cache, index, value, m_mode);
        ASSERT_TRUE(Evicted::values.empty());
        if (!m_model.Contains(key)) {
            ASSERT_EQ(CL_NOT_FOUND, rc);
            return;
        }
        ASSERT_EQ(CL_SUCCESS, rc);
        ASSERT_EQ(m_model.At(key).value, AsLong(value));
        if (m_model.At(key).stored != nullptr && m_mode == 0) {
            ASSERT_EQ(std::vector<char*>{const_cast<char*>(m_model.At(key).stored)}, Removed::keys);
        }
        m_model.Erase(key);
    }

    // Every pair goes to the callbacks given to DeleteAll, most recent first.
    void DeleteAll() {
        std::vector<void*> values;
        std::vector<char*> keys;
        for (const auto& pair : m_model.Order()) {
            values.push_back(AsValue(pair.value));
            keys.push_back(const_cast<char*>(pair.stored));
        }
        Removed::Reset();
        Evicted::values.clear();
        ASSERT_EQ(CL_SUCCESS, Side::DeleteAll(*m_cache, m_mode));
        ASSERT_EQ(values, Removed::values);
        if (m_mode == 0 && !keys.empty() && keys[0] != nullptr) {
            ASSERT_EQ(keys, Removed::keys);
        }
        ASSERT_TRUE(Evicted::values.empty());
        ASSERT_EQ(1u, m_storage.IsEmpty());
        m_model.Clear();
    }

    void ResetStatistics() {
        m_cache->ResetStatistics();
        m_expected = Statistics();
    }

    void Compare() {
        ASSERT_EQ(m_model.Size(), m_cache->GetItemsCount());
        ASSERT_EQ(m_model.Size(), m_storage.GetItemsCount());
        ASSERT_EQ(m_model.Size() == 0 ? 1 : 0, m_cache->IsEmpty());
        std::vector<std::pair<Key, long>> expected;
        for (const auto& pair : m_model.Order()) expected.emplace_back(pair.key, pair.value);
        // Iterating twice also shows that iteration leaves recency alone.
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(expected, Side::Iterate(*m_cache));
        ASSERT_EQ(m_expected.hits, m_cache->GetHits());
        ASSERT_EQ(m_expected.misses, m_cache->GetMisses());
        ASSERT_EQ(m_expected.insertions, m_cache->GetInsertions());
        ASSERT_EQ(m_expected.evictions, m_cache->GetEvictions());
        ASSERT_TRUE(m_diagnostics.Lines().empty()) << m_diagnostics.Lines()[0];
    }

    typename Side::Storage& m_storage;
    DiagnosticCapture m_diagnostics;
    std::unique_ptr<typename Side::Cache> m_cache;
    ModelLru<Key> m_model;
    int m_mode;
    std::mt19937_64 m_random;
    Statistics m_expected;
};

template <class Storage>
struct Strategy {
    std::string name;
    std::function<std::unique_ptr<Storage>()> make;
};

std::vector<Strategy<CInt64Cache>> Int64Strategies() {
    return {{"Hash", [] { return std::make_unique<Int64::CCacheInt64Hash>(); }},
            {"Vector", [] { return std::make_unique<Int64::CCacheInt64Vect>(); }},
            {"Map", [] { return std::make_unique<Int64::CCacheInt64Map>(); }}};
}

std::vector<Strategy<CStringCache>> StringStrategies() {
    return {{"Hash", [] { return std::make_unique<String::CCacheStringHash>(); }},
            {"Vector", [] { return std::make_unique<String::CCacheStringVect>(); }},
            {"Tree", [] { return std::make_unique<String::CCacheStringRBTree>(); }},
            {"Map", [] { return std::make_unique<String::CCacheStringMap>(); }}};
}

// Small bounds evict all the time; a bound of 1 keeps only the newest pair.
const unsigned int kBounds[] = {1, 8, 40};

TEST(EvictingDifferential, Int64OverEveryStrategy) {
    for (const auto& strategy : Int64Strategies()) {
        for (unsigned int bound : kBounds) {
            SCOPED_TRACE(strategy.name + ", bound " + std::to_string(bound));
            auto storage = strategy.make();
            LruDriver<Int64Side>(*storage, bound, 0, 17 + bound).Run(2000, 60);
        }
    }
}

TEST(EvictingDifferential, StringOverEveryStrategyInBothModes) {
    for (int mode : {0, 1}) {
        for (const auto& strategy : StringStrategies()) {
            for (unsigned int bound : kBounds) {
                SCOPED_TRACE(strategy.name + ", mode " + std::to_string(mode) + ", bound " +
                             std::to_string(bound));
                auto storage = strategy.make();
                LruDriver<StringSide>(*storage, bound, mode, 29 + bound).Run(2000, 60);
            }
        }
    }
}

// ---- Callbacks that use the cache ----

// From inside the eviction callback: the evicted pair is gone, the new one is there and the
// most recent, the cache is full and whole; an insertion from there evicts in turn.
struct ReentrantEviction {
    static inline CEvictingStringCache* cache = nullptr;
    static inline std::vector<std::string> seen;
    static inline bool inserted = false;
    static void Value(void* value) {
        const long evicted = AsLong(value);
        const std::string evictedKey = "k" + std::to_string(evicted);
        void* found = nullptr;
        EXPECT_EQ(CL_NOT_FOUND, cache->Find(evictedKey.c_str(), found));
        EXPECT_EQ(cache->GetMaxPairs(), cache->GetItemsCount());
        void* it = nullptr;
        char key[16] = {};
        unsigned int visited = 0;
        for (int rc = cache->GetFirst(it, found, key); rc == CL_SUCCESS;
             rc = cache->GetNext(it, found, key)) {
            EXPECT_NE(evictedKey, key);
            ++visited;
        }
        EXPECT_EQ(cache->GetItemsCount(), visited);
        seen.push_back(evictedKey);
        if (!inserted) {
            inserted = true;
            static char extra[] = "extra";
            EXPECT_EQ(CL_SUCCESS, cache->Insert(extra, AsValue(1000), 1));
        }
    }
};

TEST(EvictingReentry, EvictionCallbackLooksUpAndInsertsIntoTheSameCache) {
    for (const auto& strategy : StringStrategies()) {
        SCOPED_TRACE(strategy.name);
        auto storage = strategy.make();
        CEvictingStringCache cache(*storage, 4, &ReentrantEviction::Value, &CL_DeleteKeyString);
        ReentrantEviction::cache = &cache;
        ReentrantEviction::seen.clear();
        ReentrantEviction::inserted = false;
        for (long i = 0; i < 6; ++i) {
            std::string key = "k" + std::to_string(i);
            ASSERT_EQ(CL_SUCCESS, cache.Insert(&key[0], AsValue(i), 1));
        }
        // k4 evicted k0, whose callback inserted "extra", evicting k1 from inside it; k5 then
        // evicted k2.
        EXPECT_EQ((std::vector<std::string>{"k0", "k1", "k2"}), ReentrantEviction::seen);
        EXPECT_EQ(4u, cache.GetItemsCount());
        EXPECT_EQ(4u, storage->GetItemsCount());
        void* value = nullptr;
        EXPECT_EQ(CL_SUCCESS, cache.Find("extra", value));
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, &CL_DeleteKeyString));
    }
}

// A DeleteAll callback that looks the cache up finds it already empty.
TEST(EvictingReentry, DeleteAllCallbackSeesAnEmptyCache) {
    static CEvictingInt64Cache* current = nullptr;
    for (const auto& strategy : Int64Strategies()) {
        SCOPED_TRACE(strategy.name);
        auto storage = strategy.make();
        CEvictingInt64Cache cache(*storage, 4, nullptr);
        current = &cache;
        for (long i = 0; i < 4; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(i, AsValue(i)));
        auto lookUp = [](void* value) {
            void* found = nullptr;
            EXPECT_EQ(CL_NOT_FOUND, current->Find(AsLong(value), found));
            EXPECT_EQ(1, current->IsEmpty());
        };
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(lookUp));
        EXPECT_EQ(1, storage->IsEmpty());
    }
}

// ---- What the storage refuses ----

// A storage that is full passes its CL_OVERFLOW on, and nothing is evicted for it.
TEST(EvictingStorage, OverflowIsPassedOnWithNothingEvicted) {
    DiagnosticCapture diagnostics;
    Int64::CCacheInt64Vect storage(4);
    ASSERT_EQ(CL_SUCCESS, storage.ReserveMax(4));
    Evicted::Reset();
    CEvictingInt64Cache cache(storage, 10, &Evicted::Value);
    for (long i = 0; i < 4; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(i, AsValue(i)));
    EXPECT_EQ(CL_OVERFLOW, cache.Insert(4, AsValue(4)));
    EXPECT_EQ(CL_OVERFLOW, cache.GetLastError());
    EXPECT_TRUE(Evicted::values.empty());
    EXPECT_EQ(4u, cache.GetItemsCount());
    EXPECT_EQ(4ull, cache.GetInsertions());
    EXPECT_EQ(0ull, cache.GetEvictions());
    diagnostics.Clear();
}

// A storage with room for exactly the bound refuses the new pair of a full cache for lack of
// room: the oldest pair leaves first, through the callback, and the new one takes its place.
TEST(EvictingStorage, AStorageOfExactlyTheBoundMakesRoomFirst) {
    DiagnosticCapture diagnostics;
    Int64::CCacheInt64Vect storage(3);
    ASSERT_EQ(CL_SUCCESS, storage.ReserveMax(3));
    Evicted::Reset();
    CEvictingInt64Cache cache(storage, 3, &Evicted::Value);
    for (long i = 0; i < 3; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(i, AsValue(i)));
    EXPECT_EQ(CL_SUCCESS, cache.Insert(3, AsValue(3)));
    EXPECT_EQ((std::vector<std::pair<__int64, long>>{{3, 3}, {2, 2}, {1, 1}}),
              Int64Side::Iterate(cache));
    EXPECT_EQ(std::vector<void*>{AsValue(0)}, Evicted::values);
    EXPECT_EQ(1ull, cache.GetEvictions());
    diagnostics.Clear();
}

TEST(EvictingStorage, ANonEmptyStorageIsRefused) {
    DiagnosticCapture diagnostics;
    Int64::CCacheInt64Hash storage;
    ASSERT_EQ(CL_SUCCESS, storage.Insert(5, AsValue(5)));
    CEvictingInt64Cache cache(storage, 4, nullptr);
    void* value = nullptr;
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Insert(1, AsValue(1)));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Find(5, value));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Delete(5, value));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.DeleteAll(nullptr));
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR CEvictingInt64Cache: Costruttore - CL_INVALID_OPERATION - La cache "
                  "sottostante non \xE8 vuota.",
                  "ERROR CEvictingInt64Cache: Insert - CL_INVALID_OPERATION - La cache "
                  "sottostante non \xE8 utilizzabile.",
                  "ERROR CEvictingInt64Cache: Find - CL_INVALID_OPERATION - La cache "
                  "sottostante non \xE8 utilizzabile.",
                  "ERROR CEvictingInt64Cache: Delete - CL_INVALID_OPERATION - La cache "
                  "sottostante non \xE8 utilizzabile.",
                  "ERROR CEvictingInt64Cache: DeleteAll - CL_INVALID_OPERATION - La cache "
                  "sottostante non \xE8 utilizzabile."}),
              diagnostics.Lines());
    EXPECT_EQ(1u, storage.GetItemsCount());
}

// The destructor hands the storage back empty and releases its own key copies.
TEST(EvictingStorage, DestructionEmptiesTheStorage) {
    String::CCacheStringRBTree storage;
    {
        CEvictingStringCache cache(storage, 8, nullptr, nullptr);
        char a[] = "a", b[] = "b";
        ASSERT_EQ(CL_SUCCESS, cache.Insert(a, AsValue(1), 1));
        ASSERT_EQ(CL_SUCCESS, cache.Insert(b, AsValue(2), 1));
    }
    EXPECT_EQ(1, storage.IsEmpty());
}

// A storage that answers an operation with a chosen code instead of doing it (a refused Delete
// once), or does it and then reports a chosen code.
class ScriptedStorage : public Int64::CCacheInt64Map {
public:
    using Int64::CCacheInt64Map::Delete;
    using Int64::CCacheInt64Map::Find;
    int refuseDelete = CL_SUCCESS;
    int deleteThenReport = CL_SUCCESS;
    int refuseFind = CL_SUCCESS;
    int Delete(__int64 key, void*& value) override {
        if (refuseDelete != CL_SUCCESS) {
            const int code = refuseDelete;
            refuseDelete = CL_SUCCESS;
            return ThrowError(code);
        }
        const int rc = Int64::CCacheInt64Map::Delete(key, value);
        return rc == CL_SUCCESS && deleteThenReport != CL_SUCCESS ? ThrowError(deleteThenReport)
                                                                  : rc;
    }
    int Find(__int64 key, void*& value) override {
        if (refuseFind != CL_SUCCESS) return ThrowError(refuseFind);
        return Int64::CCacheInt64Map::Find(key, value);
    }
};

class EvictingOverScriptedStorage : public DiagnosticsTest {
protected:
    void SetUp() override {
        Evicted::Reset();
        for (long i = 0; i < 3; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(i, AsValue(i)));
    }
    void TearDown() override { cache.DeleteAll(nullptr); }
    ScriptedStorage storage;
    CEvictingInt64Cache cache{storage, 3, &Evicted::Value};
    const std::vector<std::pair<__int64, long>> held{{2, 2}, {1, 1}, {0, 0}};
};

// A storage that will not give the oldest pair up: the new pair leaves it again, nothing is
// evicted and the insertion fails.
TEST_F(EvictingOverScriptedStorage, AnEvictionTheStorageRefusesUndoesTheInsertion) {
    storage.refuseDelete = CL_ERROR;
    EXPECT_EQ(CL_ERROR, cache.Insert(3, AsValue(3)));
    EXPECT_EQ(held, Int64Side::Iterate(cache));
    EXPECT_EQ(3u, storage.GetItemsCount());
    EXPECT_TRUE(Evicted::values.empty());
    EXPECT_EQ(0ull, cache.GetEvictions());
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR CEvictingInt64Cache: Insert - FAIL - Impossibile eliminare l'elemento "
                  "meno recente. Delete ha restituito errore <1>."}),
              diagnostics.Lines());
    EXPECT_EQ(CL_SUCCESS, cache.Insert(3, AsValue(3)));
    EXPECT_EQ(std::vector<void*>{AsValue(0)}, Evicted::values);
}

// An eviction that took effect with a postponed storage change reports it as such.
TEST_F(EvictingOverScriptedStorage, APostponedChangeOfTheStorageIsPassedOn) {
    storage.deleteThenReport = CL_MEMORY_ERROR_NOT_FAIL;
    EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, cache.Insert(3, AsValue(3)));
    EXPECT_EQ((std::vector<std::pair<__int64, long>>{{3, 3}, {2, 2}, {1, 1}}),
              Int64Side::Iterate(cache));
    EXPECT_EQ(std::vector<void*>{AsValue(0)}, Evicted::values);
    void* value = nullptr;
    EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, cache.Delete(2, value));
    EXPECT_EQ(AsValue(2), value);
    EXPECT_EQ(2u, cache.GetItemsCount());
}

// A lookup the storage fails is neither a hit nor a miss, and moves nothing.
TEST_F(EvictingOverScriptedStorage, AFailedLookupIsPassedOn) {
    storage.refuseFind = CL_ACCESS_VIOLATION;
    void* value = AsValue(9);
    EXPECT_EQ(CL_ACCESS_VIOLATION, cache.Find(0, value));
    EXPECT_EQ(AsValue(9), value);
    EXPECT_EQ(0ull, cache.GetHits() + cache.GetMisses());
    storage.refuseFind = CL_SUCCESS;
    EXPECT_EQ(held, Int64Side::Iterate(cache));
}

// ---- Handles and recency ----

class EvictingStringProtocol : public DiagnosticsTest {
protected:
    String::CCacheStringHash storage;
    CEvictingStringCache cache{storage, 2, nullptr, nullptr};
    char a[2] = "a";
    char b[2] = "b";
    char c[2] = "c";

    void TearDown() override { cache.DeleteAll(nullptr, &CL_DeleteKeyString); }
};

// Handles are the records: a duplicate advances on its own, the end nulls the handle, and a
// release nulls it. (The null convention is every cache's: see the handle refusals.)
TEST_F(EvictingStringProtocol, IterationProtocol) {
    void* it = nullptr;
    void* value = nullptr;
    char key[4] = {};
    EXPECT_EQ(CL_NOT_FOUND, cache.GetFirst(it, value, key));
    EXPECT_EQ(nullptr, it);
    ASSERT_EQ(CL_SUCCESS, cache.Insert(a, AsValue(1), 1));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, AsValue(2), 1));
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(it, value, nullptr));
    EXPECT_EQ(AsValue(2), value);
    void* copy = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(it, copy));
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(copy, value, key));
    EXPECT_STREQ("a", key);
    EXPECT_EQ(AsValue(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetNext(copy, value, key));
    EXPECT_EQ(nullptr, copy);
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(it, value, key));  // the original is where it was
    EXPECT_STREQ("a", key);
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(it));
    EXPECT_EQ(nullptr, it);
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(it));
    EXPECT_TRUE(diagnostics.Lines().empty());
}

// A Find makes its pair the most recent, so the other one is evicted next.
TEST_F(EvictingStringProtocol, FindPromotesThePair) {
    ASSERT_EQ(CL_SUCCESS, cache.Insert(a, AsValue(1), 1));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, AsValue(2), 1));
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Find("a", value));
    EXPECT_EQ(AsValue(1), value);
    ASSERT_EQ(CL_SUCCESS, cache.Insert(c, AsValue(3), 1));
    EXPECT_EQ(CL_NOT_FOUND, cache.Find("b", value));
    void* it = nullptr;
    char key[4] = {};
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(it, value, key));
    EXPECT_STREQ("c", key);
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(it, value, key));
    EXPECT_STREQ("a", key);
    EXPECT_EQ(AsValue(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetNext(it, value, key));
    ASSERT_EQ(CL_SUCCESS, cache.Delete(a, value, &CL_DeleteKeyString));
    EXPECT_EQ(AsValue(1), value);
    EXPECT_EQ(1ull, cache.GetHits());
    EXPECT_EQ(1ull, cache.GetMisses());
    EXPECT_EQ(3ull, cache.GetInsertions());
    EXPECT_EQ(1ull, cache.GetEvictions());
    cache.ResetStatistics();
    EXPECT_EQ(0ull,
              cache.GetHits() + cache.GetMisses() + cache.GetInsertions() + cache.GetEvictions());
}

// Without a key callback the cache releases its own copy of an evicted key (LeakSanitizer
// would see it otherwise); in mode 0 the caller's key stays the caller's and meets no callback.
TEST(EvictingKeys, EvictedKeysGoWhereTheModeSays) {
    String::CCacheStringMap storage;
    CEvictingStringCache copies(storage, 1, nullptr, nullptr);
    char first[] = "first", second[] = "second";
    ASSERT_EQ(CL_SUCCESS, copies.Insert(first, AsValue(1), 1));
    ASSERT_EQ(CL_SUCCESS, copies.Insert(second, AsValue(2), 1));
    ASSERT_EQ(CL_SUCCESS, copies.DeleteAll(nullptr, &CL_DeleteKeyString));

    String::CCacheStringVect other;
    Evicted::Reset();
    CEvictingStringCache callers(other, 1, &Evicted::Value, &Evicted::Key);
    ASSERT_EQ(CL_SUCCESS, callers.Insert(first, AsValue(1), 0));
    ASSERT_EQ(CL_SUCCESS, callers.Insert(second, AsValue(2), 0));
    EXPECT_TRUE(Evicted::keys.empty());
    EXPECT_EQ(std::vector<void*>{AsValue(1)}, Evicted::values);
}

TEST(EvictingBounds, ABoundOfZeroIsOne) {
    Int64::CCacheInt64Map storage;
    CEvictingInt64Cache cache(storage, 0, nullptr);
    EXPECT_EQ(1u, cache.GetMaxPairs());
    ASSERT_EQ(CL_SUCCESS, cache.Insert(1, AsValue(1)));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(2, AsValue(2)));
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(1ull, cache.GetEvictions());
}

// ---- Dump ----

TEST(EvictingDump, FrameBoundStatisticsAndPairsInRecencyOrder) {
    Int64::CCacheInt64Hash storage;
    CEvictingInt64Cache cache(storage, 3, nullptr);
    ASSERT_EQ(CL_SUCCESS, cache.Insert(10, AsValue(0x10)));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(20, AsValue(0x20)));
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Find(10, value));
    std::ostringstream out;
    cache.Dump(out);
    std::ostringstream storageAddress;
    storageAddress << static_cast<const void*>(&storage);
    const std::string stars(60, '*'), half(20, '*');
    EXPECT_EQ("\n" + stars + "\n" + half + "  CEvictingInt64Cache  " + half + "\n" + stars +
                  "\nContenuto delle variabili membro:\nm_pStorage = " + storageAddress.str() +
                  "\nm_uMaxPairs = 3\nm_uCountElements = 2\nm_uHits = 1\nm_uMisses = 0\n"
                  "m_uInsertions = 2\nm_uEvictions = 0\nm_pNewest = SEE THE ELEMENT LIST "
                  "BELOW:\n<0>\t10\t0x10\n<1>\t20\t0x20\nm_pNewest --- END\n" +
                  stars + "\n\n",
              out.str());
    cache.DeleteAll(nullptr);
    std::ostringstream empty;
    cache.Dump(empty);
    EXPECT_NE(std::string::npos, empty.str().find("\nm_pNewest = NULL POINTER ;\n"));
}

TEST(EvictingDump, StringDumpShowsTheObjectAndTheMode) {
    String::CCacheStringVect storage;
    CEvictingStringCache cache(storage, 3, nullptr, nullptr);
    char key[] = "word";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, AsValue(0x1), 0));
    std::ostringstream out;
    cache.Dump(out);
    std::ostringstream self;
    self << "this = " << static_cast<const void*>(&cache) << "\n";
    EXPECT_NE(std::string::npos, out.str().find(self.str()));
    EXPECT_NE(std::string::npos, out.str().find("m_bDuplicateKeys = 0\n"));
    EXPECT_NE(std::string::npos, out.str().find("<0>\tword\t0x1\n"));
}

}  // namespace
