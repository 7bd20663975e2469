// SPDX-License-Identifier: MIT
/*
 * The evicting caches, rule by rule: callbacks that re-enter the cache; what the storage
 * refuses; handles and promotion; where evicted keys go; the default policy and the smallest
 * bound; the dump. The seeded differential runs of every policy against its model are in the
 * policies' test (and, with weights and times to live, in the bounds' test). The rules every
 * cache shares (null keys, mixed modes, the long forms, the handle refusals) run over both
 * evicting caches in the typed suites over the cache kinds.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CL_Evicting.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"
#include "EvictionModel.h"

namespace {

using namespace CacheLibrary;
using EvictionModel::AsLong;
using EvictionModel::AsValue;
using EvictionModel::Evicted;
using EvictionModel::Int64Side;
using Int64::CEvictingInt64Cache;
using String::CEvictingStringCache;

// ---- Callbacks that use the cache ----

// From inside the eviction callback: the evicted pair is gone, the new one is there and the
// most recent, the cache is full and whole; an insertion from there evicts in turn.
struct ReentrantEviction {
    static inline CEvictingStringCache* cache = nullptr;
    static inline std::vector<std::string> seen;
    static inline bool inserted = false;
    // Relies on the pair with value i having the key "k<i>", since the callback receives the value
    // and has to rebuild the key from it.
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
            // GetFirst and GetNext run in the middle of the outer Insert here, so the list must
            // already be relinked when the callback is called.
            EXPECT_NE(evictedKey, key);
            ++visited;
        }
        EXPECT_EQ(cache->GetItemsCount(), visited);
        // Recorded before the nested insertion, so the outer eviction comes ahead of the one it
        // causes.
        seen.push_back(evictedKey);
        if (!inserted) {
            // Set before the insertion, because that insertion evicts and enters this function
            // again. Set afterwards, the inner call would try "extra" a second time and get
            // CL_ALREADY_EXISTS.
            inserted = true;
            static char extra[] = "extra";
            EXPECT_EQ(CL_SUCCESS, cache->Insert(extra, AsValue(1000), 1));
        }
    }
};

TEST(EvictingReentry, EvictionCallbackLooksUpAndInsertsIntoTheSameCache) {
    for (const auto& kind : EvictionModel::StringStorages()) {
        if (kind.exactRoom) continue;
        SCOPED_TRACE(kind.name);
        unsigned bound = 4;
        auto storage = kind.make(bound);
        CEvictingStringCache cache(*storage, bound, &ReentrantEviction::Value, &CL_DeleteKeyString);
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
    for (const auto& kind : EvictionModel::Int64Storages()) {
        if (kind.exactRoom) continue;
        SCOPED_TRACE(kind.name);
        unsigned bound = 4;
        auto storage = kind.make(bound);
        CEvictingInt64Cache cache(*storage, bound, nullptr);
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
    Evicted::Clear();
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
    Evicted::Clear();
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
    // A constructor has no code to return, so the refusal shows as a diagnostic line and as
    // CL_INVALID_OPERATION from each operation tried below.
    CEvictingInt64Cache cache(storage, 4, nullptr);
    void* value = nullptr;
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Insert(1, AsValue(1)));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Find(5, value));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.Delete(5, value));
    EXPECT_EQ(CL_INVALID_OPERATION, cache.DeleteAll(nullptr));
    // One line from the constructor and one from each of the four calls. The accented letter is a
    // single byte, and the space after its escape matters: a hex digit there would be read as part
    // of it.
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
    // The foreign pair survives, even the DeleteAll tried through the refused cache.
    EXPECT_EQ(1u, storage.GetItemsCount());
}

// The destructor hands the storage back empty and releases its own key copies.
TEST(EvictingStorage, DestructionEmptiesTheStorage) {
    String::CCacheStringRBTree storage;
    {
        // Neither callback is given, and the test does not call DeleteAll, so emptying the storage
        // and freeing the two copies is left to the destructor at the end of this block.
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
    // CL_SUCCESS in these three fields means that nothing is scripted and the call goes to the
    // real map.
    int refuseDelete = CL_SUCCESS;
    int deleteThenReport = CL_SUCCESS;
    int refuseFind = CL_SUCCESS;
    int Delete(__int64 key, void*& value) override {
        if (refuseDelete != CL_SUCCESS) {
            const int code = refuseDelete;
            // Cleared before returning, so that just one Delete is refused. The cache needs the
            // next one to take the new pair out again.
            refuseDelete = CL_SUCCESS;
            return ThrowError(code);
        }
        // The deletion is carried out first, and the scripted code replaces only a success, so a
        // real failure is still reported as it is. Unlike refuseDelete, this setting stays on
        // until it is changed.
        const int rc = Int64::CCacheInt64Map::Delete(key, value);
        return rc == CL_SUCCESS && deleteThenReport != CL_SUCCESS ? ThrowError(deleteThenReport)
                                                                  : rc;
    }
    int Find(__int64 key, void*& value) override {
        // Stays in force until the test resets it, and leaves the output value untouched.
        if (refuseFind != CL_SUCCESS) return ThrowError(refuseFind);
        return Int64::CCacheInt64Map::Find(key, value);
    }
};

class EvictingOverScriptedStorage : public DiagnosticsTest {
protected:
    void SetUp() override {
        Evicted::Clear();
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
    // The order is the same as before the attempt, so undoing the insertion also put back whatever
    // the new pair had displaced.
    EXPECT_EQ(held, Int64Side::Iterate(cache));
    EXPECT_EQ(3u, storage.GetItemsCount());
    EXPECT_TRUE(Evicted::values.empty());
    EXPECT_EQ(0ull, cache.GetEvictions());
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR CEvictingInt64Cache: Insert - FAIL - Impossibile eliminare l'elemento "
                  "meno recente. Delete ha restituito errore <1>."}),
              diagnostics.Lines());
    // The refusal was used up, so the same key can be inserted again; that it is not reported as
    // present proves that the first attempt left nothing behind.
    EXPECT_EQ(CL_SUCCESS, cache.Insert(3, AsValue(3)));
    EXPECT_EQ(std::vector<void*>{AsValue(0)}, Evicted::values);
}

// An eviction that took effect with a postponed storage change reports it as such.
TEST_F(EvictingOverScriptedStorage, APostponedChangeOfTheStorageIsPassedOn) {
    storage.deleteThenReport = CL_MEMORY_ERROR_NOT_FAIL;
    // This code is not CL_SUCCESS, yet the work was done: the new pair is in, pair 0 is out and
    // its callback was called. A caller must not take it as a failed insertion.
    EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, cache.Insert(3, AsValue(3)));
    EXPECT_EQ((std::vector<std::pair<__int64, long>>{{3, 3}, {2, 2}, {1, 1}}),
              Int64Side::Iterate(cache));
    EXPECT_EQ(std::vector<void*>{AsValue(0)}, Evicted::values);
    void* value = nullptr;
    EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, cache.Delete(2, value));
    // The value is delivered along with the code, since the pair has really left the cache.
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
    // Pair 0 is still last; a lookup that counted as a hit would have brought it to the front.
    EXPECT_EQ(held, Int64Side::Iterate(cache));
}

// ---- Handles and recency ----

class EvictingStringProtocol : public DiagnosticsTest {
protected:
    String::CCacheStringHash storage;
    CEvictingStringCache cache{storage, 2, nullptr, nullptr};
    // Writable arrays and not literals, because the insertion takes a char pointer without const.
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
    Evicted::Clear();
    CEvictingStringCache callers(other, 1, &Evicted::Value, &Evicted::Key);
    ASSERT_EQ(CL_SUCCESS, callers.Insert(first, AsValue(1), 0));
    ASSERT_EQ(CL_SUCCESS, callers.Insert(second, AsValue(2), 0));
    EXPECT_TRUE(Evicted::keys.empty());
    EXPECT_EQ(std::vector<void*>{AsValue(1)}, Evicted::values);
}

// A cache made without a policy evicts by LRU.
TEST(EvictingPolicy, LruIsTheDefault) {
    Int64::CCacheInt64Map integers;
    String::CCacheStringMap strings;
    EXPECT_EQ(EvictionPolicy::Lru, CEvictingInt64Cache(integers, 4, nullptr).GetPolicy());
    EXPECT_EQ(EvictionPolicy::Lru, CEvictingStringCache(strings, 4, nullptr, nullptr).GetPolicy());
}

TEST(EvictingBounds, ABoundOfZeroIsOne) {
    Int64::CCacheInt64Map storage;
    CEvictingInt64Cache cache(storage, 0, nullptr);
    EXPECT_EQ(1u, cache.GetMaxPairs());
    // With one place, the second insertion evicts the first pair, so the count stays at 1.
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
    // Brings 10 ahead of the newer 20, so the dump lists it as element 0, and accounts for the one
    // hit in the expected text.
    ASSERT_EQ(CL_SUCCESS, cache.Find(10, value));
    std::ostringstream out;
    cache.Dump(out);
    std::ostringstream storageAddress;
    // Printed through the same stream conversion as in the dump, because the text of a pointer
    // differs between platforms and the address between runs.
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
    // An empty cache prints a single closing line for the list instead of the frame with elements.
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
    // Searches for single lines instead of comparing the whole dump, so the test does not depend
    // on the fields it does not name.
    EXPECT_NE(std::string::npos, out.str().find(self.str()));
    EXPECT_NE(std::string::npos, out.str().find("m_bDuplicateKeys = 0\n"));
    EXPECT_NE(std::string::npos, out.str().find("<0>\tword\t0x1\n"));
}

}  // namespace
