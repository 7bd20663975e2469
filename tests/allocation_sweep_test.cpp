/*
 * Allocation-failure sweep: every allocating operation of every cache is first run to count its
 * allocations, then run again on a fresh cache once per allocation with that one failing. Each
 * run must end with a code the operation may give for the failure, no exception, the cache
 * holding either the pairs it held before or those a clean run leaves (as the code says), still
 * usable afterwards; LeakSanitizer checks at exit that nothing was lost.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AllocationFailure.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"

namespace {

using namespace CacheLibrary;
using Int64::CInt64Cache;
using String::CStringCache;

using Int64Contents = std::vector<std::pair<__int64, long>>;
using StringContents = std::vector<std::pair<std::string, long>>;

// The pairs a cache holds, in key order, read through its interface.
Int64Contents ContentsOf(CInt64Cache& cache) {
    Int64Contents pairs;
    void* iterator = nullptr;
    long value = 0;
    __int64 key = 0;
    for (int rc = cache.GetFirst(iterator, value, &key); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, value, &key))
        pairs.emplace_back(key, value);
    cache.ReleaseIterator(iterator);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

StringContents ContentsOf(CStringCache& cache) {
    StringContents pairs;
    void* iterator = nullptr;
    long value = 0;
    char key[64] = {};
    for (int rc = cache.GetFirst(iterator, value, key); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, value, key))
        pairs.emplace_back(key, value);
    cache.ReleaseIterator(iterator);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Keys of the string caches: the cache copies them (mode 1) or keeps these very pointers.
char g_keys[40][8];
char* StringKey(int i) {
    std::snprintf(g_keys[i], sizeof g_keys[i], "k%02d", i);
    return g_keys[i];
}

void Fill(CInt64Cache& cache, int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(CL_SUCCESS, cache.Insert(i * 313 + 1, long{i}));
}

void Fill(CStringCache& cache, int count, int mode) {
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(CL_SUCCESS, cache.Insert(StringKey(i), long{i}, mode));
}

// A cache after a failure must take a new pair and give every pair back.
void CheckUsableAndEmpty(CInt64Cache& cache) {
    const unsigned int count = cache.GetItemsCount();
    EXPECT_EQ(CL_SUCCESS, cache.Insert(-424242, 7L));
    EXPECT_EQ(count + 1, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr));
    EXPECT_EQ(1, cache.IsEmpty());
}

// Values are plain numbers here; the tree refuses to be emptied with no callback at all.
void IgnoreValue(void*) {}

void CheckUsableAndEmpty(CStringCache& cache, int mode) {
    const unsigned int count = cache.GetItemsCount();
    char key[] = "zz-new";
    // A mode-0 cache keeps the pointer: give it one that outlives the check.
    static char kept[] = "zz-new";
    EXPECT_EQ(CL_SUCCESS, cache.Insert(mode == 0 ? kept : key, 7L, mode));
    EXPECT_EQ(count + 1, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(IgnoreValue, mode == 0 ? nullptr : CL_DeleteKeyString));
    EXPECT_EQ(1, cache.IsEmpty());
}

// Deletes the pairs 0 to count - 1 one by one. A deletion whose shrinking was put off still took
// effect, so the run goes on and reports CL_MEMORY_ERROR_NOT_FAIL at the end.
template <class DeleteOne>
int DeleteEach(int count, DeleteOne deleteOne) {
    int result = CL_SUCCESS;
    for (int i = 0; i < count; ++i) {
        const int rc = deleteOne(i);
        if (rc == CL_MEMORY_ERROR_NOT_FAIL) {
            result = rc;
        } else if (rc != CL_SUCCESS) {
            return rc;
        }
    }
    return result;
}

// Ends the injected failure, so the checks after the operation allocate freely.
void Disarm() {
    TestAllocation::FailNth(0);
}

// One allocating operation of one cache type: how to make the cache it starts from, the
// operation (its code), and the codes a failed allocation may turn it into.
template <class Cache>
struct Operation {
    std::string name;
    std::function<std::unique_ptr<Cache>()> setup;
    std::function<int(Cache&)> run;
    std::set<int> failureCodes;
    // A failed assignment may leave the target empty instead of as it was.
    bool failureMayEmpty = false;
};

class AllocationSweep : public DiagnosticsTest {
protected:
    // Runs the sweep of one operation; `usable` checks and empties the cache afterwards.
    template <class Cache, class Usable>
    void Sweep(const Operation<Cache>& op, Usable usable) {
        SCOPED_TRACE(op.name);
        auto clean = op.setup();
        const auto before = ContentsOf(*clean);
        const int cleanCode = op.run(*clean);
        const auto after = ContentsOf(*clean);
        usable(*clean);
        std::size_t points = 0;
        {
            auto counted = op.setup();
            TestAllocation::Counter counter;
            op.run(*counted);
            points = counter.Allocations();
            usable(*counted);
        }
        for (std::size_t nth = 1; nth <= points; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            auto cache = op.setup();
            int code = -1;
            try {
                TestAllocation::ScopedFailure failure(nth);
                code = op.run(*cache);
            } catch (...) {
                ADD_FAILURE() << "an exception left the operation";
            }
            const auto now = ContentsOf(*cache);
            if (code == cleanCode) {
                EXPECT_EQ(after, now);
            } else {
                EXPECT_EQ(1u, op.failureCodes.count(code)) << "code " << code;
                // Only CL_MEMORY_ERROR_NOT_FAIL reports an operation that took effect.
                const auto& expected = code == CL_MEMORY_ERROR_NOT_FAIL ? after : before;
                if (!(op.failureMayEmpty && now.empty())) {
                    EXPECT_EQ(expected, now);
                }
            }
            EXPECT_EQ(now.size(), cache->GetItemsCount());
            usable(*cache);
        }
        m_points += points;
        diagnostics.Clear();
    }

    void TearDown() override {
        std::printf("[ sweep    ] %zu allocation points failed in turn\n", m_points);
        RecordProperty("allocation_points", static_cast<int>(m_points));
    }

    std::size_t m_points = 0;
};

// A hash cache whose slot array cannot grow to reach a probed slot reports the probe as
// beyond the array (CL_ACCESS_VIOLATION) after the assertion report, and changes nothing.
template <class Cache>
void AllowProbeBeyondArray(std::vector<Operation<Cache>>& ops) {
    for (auto& op : ops)
        if (op.name.rfind("Insert", 0) == 0 || op.name == "Rehash")
            op.failureCodes.insert(CL_ACCESS_VIOLATION);
}

// ---- Integer caches ----

template <class Cache>
std::vector<Operation<Cache>> CommonInt64Operations(std::function<std::unique_ptr<Cache>()> make,
                                                    bool allocatedHandles) {
    auto filled = [make] {
        auto cache = make();
        Fill(*cache, 12);
        return cache;
    };
    std::vector<Operation<Cache>> ops;
    ops.push_back({"Insert into an empty cache",
                   make,
                   [](Cache& c) { return c.Insert(5, 50L); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert into a filled cache",
                   filled,
                   [](Cache& c) { return c.Insert(99999, 50L); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Delete",
                   filled,
                   [](Cache& c) {
                       return DeleteEach(12, [&c](int i) {
                           long value = 0;
                           return c.Delete(i * 313 + 1, value);
                       });
                   },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    ops.push_back({"DeleteAll",
                   filled,
                   [](Cache& c) { return c.DeleteAll(nullptr); },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    if (allocatedHandles) {
        ops.push_back({"GetFirst",
                       filled,
                       [](Cache& c) {
                           void* it = nullptr;
                           long value = 0;
                           const int rc = c.GetFirst(it, value, nullptr);
                           EXPECT_EQ(rc == CL_SUCCESS, it != nullptr);
                           c.ReleaseIterator(it);
                           return rc;
                       },
                       {CL_MEMORY_ERROR}});
        ops.push_back({"DuplicateIterator",
                       filled,
                       [](Cache& c) {
                           void* it = nullptr;
                           void* copy = nullptr;
                           long value = 0;
                           int rc = c.GetFirst(it, value, nullptr);
                           if (rc == CL_SUCCESS) rc = c.DuplicateIterator(it, copy);
                           EXPECT_EQ(rc == CL_SUCCESS, copy != nullptr);
                           c.ReleaseIterator(it);
                           c.ReleaseIterator(copy);
                           return rc;
                       },
                       {CL_MEMORY_ERROR}});
    }
    ops.push_back({"copy construction",
                   filled,
                   [](Cache& c) {
                       Cache copy(c);
                       Disarm();
                       const bool same = ContentsOf(copy) == ContentsOf(c);
                       EXPECT_TRUE(same || copy.IsEmpty());
                       CheckUsableAndEmpty(copy);
                       return same ? CL_SUCCESS : CL_MEMORY_ERROR;
                   },
                   {CL_MEMORY_ERROR}});
    std::shared_ptr<Cache> source = filled();
    ops.push_back({"assignment",
                   [make] {
                       auto target = make();
                       target->Insert(-1, -1L);
                       return target;
                   },
                   [source](Cache& target) {
                       target = *source;
                       Disarm();
                       return ContentsOf(target) == ContentsOf(*source) ? CL_SUCCESS
                                                                        : CL_MEMORY_ERROR;
                   },
                   {CL_MEMORY_ERROR},
                   true});
    return ops;
}

TEST_F(AllocationSweep, Int64Hash) {
    using Cache = Int64::CCacheInt64Hash;
    auto make = [] { return std::make_unique<Cache>(); };
    auto ops = CommonInt64Operations<Cache>(make, true);
    auto filled = [make] {
        auto cache = make();
        Fill(*cache, 12);
        return cache;
    };
    ops.push_back({"Rehash", filled, [](Cache& c) { return c.Rehash(1000); }, {CL_MEMORY_ERROR}});
    AllowProbeBeyondArray(ops);
    for (const auto& op : ops) Sweep(op, [](Cache& c) { CheckUsableAndEmpty(c); });
}

TEST_F(AllocationSweep, Int64Vect) {
    using Cache = Int64::CCacheInt64Vect;
    auto make = [] { return std::make_unique<Cache>(); };
    auto ops = CommonInt64Operations<Cache>(make, false);
    auto filled = [make] {
        auto cache = make();
        Fill(*cache, 12);
        return cache;
    };
    ops.push_back(
        {"ReserveMin", filled, [](Cache& c) { return c.ReserveMin(100); }, {CL_MEMORY_ERROR}});
    ops.push_back(
        {"ReserveMax", filled, [](Cache& c) { return c.ReserveMax(15); }, {CL_MEMORY_ERROR}});
    for (const auto& op : ops) Sweep(op, [](Cache& c) { CheckUsableAndEmpty(c); });
}

TEST_F(AllocationSweep, Int64Map) {
    using Cache = Int64::CCacheInt64Map;
    auto ops = CommonInt64Operations<Cache>([] { return std::make_unique<Cache>(); }, true);
    for (const auto& op : ops)
        if (op.name != "Delete" && op.name != "DeleteAll")  // a map gives storage back only
            Sweep(op, [](Cache& c) { CheckUsableAndEmpty(c); });
}

// ---- String caches, in both insertion modes ----

template <class Cache>
std::vector<Operation<Cache>> CommonStringOperations(std::function<std::unique_ptr<Cache>()> make,
                                                     int mode, bool allocatedHandles) {
    auto filled = [make, mode] {
        auto cache = make();
        Fill(*cache, 12, mode);
        return cache;
    };
    void (*release)(char*&) = mode == 0 ? nullptr : &CL_DeleteKeyString;
    std::vector<Operation<Cache>> ops;
    ops.push_back({"Insert into an empty cache",
                   make,
                   [mode](Cache& c) { return c.Insert(StringKey(30), 50L, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert into a filled cache",
                   filled,
                   [mode](Cache& c) { return c.Insert(StringKey(31), 50L, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Delete",
                   filled,
                   [release](Cache& c) {
                       return DeleteEach(12, [&c, release](int i) {
                           long value = 0;
                           return c.Delete(StringKey(i), value, release);
                       });
                   },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    ops.push_back({"DeleteAll",
                   filled,
                   [release](Cache& c) { return c.DeleteAll(IgnoreValue, release); },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    if (allocatedHandles) {
        ops.push_back({"GetFirst",
                       filled,
                       [](Cache& c) {
                           void* it = nullptr;
                           long value = 0;
                           const int rc = c.GetFirst(it, value, nullptr);
                           EXPECT_EQ(rc == CL_SUCCESS, it != nullptr);
                           c.ReleaseIterator(it);
                           return rc;
                       },
                       {CL_MEMORY_ERROR}});
        ops.push_back({"DuplicateIterator",
                       filled,
                       [](Cache& c) {
                           void* it = nullptr;
                           void* copy = nullptr;
                           long value = 0;
                           int rc = c.GetFirst(it, value, nullptr);
                           if (rc == CL_SUCCESS) rc = c.DuplicateIterator(it, copy);
                           EXPECT_EQ(rc == CL_SUCCESS, copy != nullptr);
                           c.ReleaseIterator(it);
                           c.ReleaseIterator(copy);
                           return rc;
                       },
                       {CL_MEMORY_ERROR}});
    }
    ops.push_back({"copy construction",
                   filled,
                   [mode](Cache& c) {
                       Cache copy(c);
                       Disarm();
                       const bool same = ContentsOf(copy) == ContentsOf(c);
                       EXPECT_TRUE(same || copy.IsEmpty());
                       CheckUsableAndEmpty(copy, mode);
                       return same ? CL_SUCCESS : CL_MEMORY_ERROR;
                   },
                   {CL_MEMORY_ERROR}});
    // The source lives as long as the operation; it gives its key copies back when it goes.
    std::shared_ptr<Cache> source(filled().release(), [release](Cache* cache) {
        cache->DeleteAll(IgnoreValue, release);
        delete cache;
    });
    ops.push_back({"assignment",
                   [make, mode] {
                       static char other[] = "other";
                       auto target = make();
                       target->Insert(other, -1L, mode);
                       return target;
                   },
                   [source](Cache& target) {
                       target = *source;
                       Disarm();
                       return ContentsOf(target) == ContentsOf(*source) ? CL_SUCCESS
                                                                        : CL_MEMORY_ERROR;
                   },
                   {CL_MEMORY_ERROR},
                   true});
    return ops;
}

class StringSweep : public AllocationSweep, public ::testing::WithParamInterface<int> {};

TEST_P(StringSweep, StringHash) {
    using Cache = String::CCacheStringHash;
    const int mode = GetParam();
    auto make = [] { return std::make_unique<Cache>(); };
    auto ops = CommonStringOperations<Cache>(make, mode, true);
    ops.push_back({"Rehash",
                   [make, mode] {
                       auto cache = make();
                       Fill(*cache, 12, mode);
                       return cache;
                   },
                   [](Cache& c) { return c.Rehash(1000); },
                   {CL_MEMORY_ERROR}});
    AllowProbeBeyondArray(ops);
    for (const auto& op : ops) Sweep(op, [mode](Cache& c) { CheckUsableAndEmpty(c, mode); });
}

TEST_P(StringSweep, StringVect) {
    using Cache = String::CCacheStringVect;
    const int mode = GetParam();
    auto make = [] { return std::make_unique<Cache>(); };
    auto ops = CommonStringOperations<Cache>(make, mode, false);
    for (const auto& op : ops) Sweep(op, [mode](Cache& c) { CheckUsableAndEmpty(c, mode); });
}

TEST_P(StringSweep, StringRBTree) {
    using Cache = String::CCacheStringRBTree;
    const int mode = GetParam();
    auto make = [] { return std::make_unique<Cache>(); };
    auto ops = CommonStringOperations<Cache>(make, mode, false);
    auto filled = [make, mode] {
        auto cache = make();
        Fill(*cache, 12, mode);
        return cache;
    };
    ops.push_back({"GetFirstByPrefix",
                   filled,
                   [](Cache& c) {
                       void* it = nullptr;
                       long value = 0;
                       const int rc = c.GetFirstByPrefix("k1", it, value, nullptr);
                       EXPECT_EQ(rc == CL_SUCCESS, it != nullptr);
                       c.ReleaseIteratorPrefix(it);
                       return rc;
                   },
                   {CL_MEMORY_ERROR}});
    char directory[] = "/tmp/cachelib-sweep-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    // Both texts are made before the sweep, so that only the export's own allocations fail.
    const std::string dir = std::string(directory) + "/";
    const std::string file = dir + "sweep.dot";
    ops.push_back({"CreateDotFile",
                   filled,
                   [dir, file](Cache& c) {
                       const int failed = c.CreateDotFile("sweep", dir.c_str());
                       struct stat info;
                       const bool written = stat(file.c_str(), &info) == 0;
                       EXPECT_TRUE(failed == 0 || failed == 1);
                       if (written) unlink(file.c_str());
                       // A failed export leaves no file behind, or an unfinished one.
                       return failed == 0 ? CL_SUCCESS : CL_ERROR;
                   },
                   {CL_ERROR}});
    for (const auto& op : ops) Sweep(op, [mode](Cache& c) { CheckUsableAndEmpty(c, mode); });
    rmdir(directory);
}

TEST_P(StringSweep, StringMap) {
    using Cache = String::CCacheStringMap;
    const int mode = GetParam();
    auto ops = CommonStringOperations<Cache>([] { return std::make_unique<Cache>(); }, mode, true);
    for (const auto& op : ops)
        if (op.name != "Delete" && op.name != "DeleteAll")
            Sweep(op, [mode](Cache& c) { CheckUsableAndEmpty(c, mode); });
}

INSTANTIATE_TEST_SUITE_P(Modes, StringSweep, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// Constructors that allocate an initial array: a failure leaves an empty, usable cache.
TEST_F(AllocationSweep, ConstructorsWithAnInitialArray) {
    struct Constructor {
        const char* name;
        std::function<void()> run;
    };
    const Constructor constructors[] = {
        {"CCacheInt64Hash(211, 50)",
         [] {
             Int64::CCacheInt64Hash c(211, 50);
             CheckUsableAndEmpty(c);
         }},
        {"CCacheInt64Vect()",
         [] {
             Int64::CCacheInt64Vect c;
             CheckUsableAndEmpty(c);
         }},
        {"CCacheInt64Vect(100)",
         [] {
             Int64::CCacheInt64Vect c(100);
             CheckUsableAndEmpty(c);
         }},
        {"CCacheInt64Map()",
         [] {
             Int64::CCacheInt64Map c;
             CheckUsableAndEmpty(c);
         }},
        {"CCacheStringHash(211, 50)",
         [] {
             String::CCacheStringHash c(211, 50);
             CheckUsableAndEmpty(c, 1);
         }},
        {"CCacheStringVect()",
         [] {
             String::CCacheStringVect c;
             CheckUsableAndEmpty(c, 1);
         }},
        {"CCacheStringMap()",
         [] {
             String::CCacheStringMap c;
             CheckUsableAndEmpty(c, 1);
         }},
    };
    for (const Constructor& constructor : constructors) {
        SCOPED_TRACE(constructor.name);
        // Only the constructor's own first allocation is failed; the check afterwards may
        // allocate freely.
        TestAllocation::FailNth(1);
        constructor.run();
        EXPECT_TRUE(TestAllocation::FailureHappened());
        TestAllocation::FailNth(0);
        ++m_points;
    }
    diagnostics.Clear();
}

}  // namespace
