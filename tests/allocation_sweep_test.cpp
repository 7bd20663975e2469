// SPDX-License-Identifier: MIT
/*
 * Allocation-failure sweep: every allocating operation of every cache is first run to count its
 * allocations, then run again on a fresh cache once per allocation with that one failing. Each
 * run must end with a code the operation may give for the failure, no exception, the cache
 * holding either the pairs it held before or those a clean run leaves (as the code says), still
 * usable afterwards; LeakSanitizer checks at exit that nothing was lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AllocationFailure.h"
#include "CL_Evicting.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestPlatform.h"

namespace {

using namespace CacheLibrary;
using Int64::CInt64Cache;
using String::CStringCache;

using Int64Contents = std::vector<std::pair<__int64, long>>;
using StringContents = std::vector<std::pair<std::string, long>>;

// The pairs a cache holds, in key order, read through its interface.
template <class Family>
std::vector<std::pair<typename Family::Key, long>> PairsOf(typename Family::Interface& cache) {
    std::vector<std::pair<typename Family::Key, long>> pairs;
    void* iterator = nullptr;
    long value = 0;
    typename Family::Key key{};
    for (int rc = Family::Visit(cache, true, iterator, value, &key); rc == CL_SUCCESS;
         rc = Family::Visit(cache, false, iterator, value, &key))
        pairs.emplace_back(key, value);
    cache.ReleaseIterator(iterator);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

Int64Contents ContentsOf(CInt64Cache& cache) {
    return PairsOf<CacheKinds::Int64Family>(cache);
}

StringContents ContentsOf(CStringCache& cache) {
    return PairsOf<CacheKinds::StringFamily>(cache);
}

// Keys of the string caches: the cache copies them (mode 1) or keeps these very pointers.
std::string g_keys[40];
const std::string& StringKey(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "k%02d", i);
    if (g_keys[i].empty()) g_keys[i] = text;
    return g_keys[i];
}

// Values are plain numbers here; the tree refuses to be emptied with no callback at all.
void IgnoreValue(void*) {}

// How the sweep stores, removes and empties pairs in each key family; pair i has key i (as a
// number, or the text of StringKey(i)) and value i.
struct Int64Family : CacheKinds::Int64Family {
    using Base = Interface;
    static int Insert(Base& cache, int i, int) {
        return Family::Insert(cache, Key{i} * 313 + 1, long{i});
    }
    static int Delete(Base& cache, int i, int) {
        long value = 0;
        return Family::Delete(cache, Key{i} * 313 + 1, value);
    }
    static int DeleteAll(Base& cache, int) { return Family::DeleteAll(cache, nullptr); }

private:
    typedef CacheKinds::Int64Family Family;
};

struct StringFamily : CacheKinds::StringFamily {
    using Base = Interface;
    // Pair 39 is the one the usability check adds.
    static int Insert(Base& cache, int i, int mode) {
        return Family::Insert(cache, StringKey(i), long{i}, mode);
    }
    static int Delete(Base& cache, int i, int mode) {
        long value = 0;
        return Family::Delete(cache, StringKey(i), value, Release(mode));
    }
    static int DeleteAll(Base& cache, int mode) {
        return Family::DeleteAll(cache, IgnoreValue, Release(mode));
    }
    static CacheKinds::KeyRelease Release(int mode) {
        return mode == 0 ? nullptr : &CL_DeleteKeyString;
    }

private:
    typedef CacheKinds::StringFamily Family;
};

template <class Family>
void Fill(typename Family::Base& cache, int count, int mode) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(CL_SUCCESS, Family::Insert(cache, i, mode));
}

// A cache after a failure must take a new pair and give every pair back.
template <class Family>
void CheckUsableAndEmpty(typename Family::Base& cache, int mode) {
    const unsigned int count = cache.GetItemsCount();
    EXPECT_EQ(CL_SUCCESS, Family::Insert(cache, 39, mode));
    EXPECT_EQ(count + 1, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, Family::DeleteAll(cache, mode));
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
public:
    template <class Cache, class Usable>
    void SweepEvictingOperation(const Operation<Cache>& op, Usable usable) {
        Sweep(op, usable);
    }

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

// ---- The operations every cache has ----

template <class Family, class Cache>
std::vector<Operation<Cache>> CommonOperations(int mode) {
    auto make = [] { return std::make_unique<Cache>(); };
    auto filled = [make, mode] {
        auto cache = make();
        Fill<Family>(*cache, 12, mode);
        return cache;
    };
    std::vector<Operation<Cache>> ops;
    ops.push_back({"Insert into an empty cache",
                   make,
                   [mode](Cache& c) { return Family::Insert(c, 30, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert into a filled cache",
                   filled,
                   [mode](Cache& c) { return Family::Insert(c, 31, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Delete",
                   filled,
                   [mode](Cache& c) {
                       return DeleteEach(12,
                                         [&c, mode](int i) { return Family::Delete(c, i, mode); });
                   },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    ops.push_back({"DeleteAll",
                   filled,
                   [mode](Cache& c) { return Family::DeleteAll(c, mode); },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    if (CacheKinds::Description<Cache>::kAllocatedHandles) {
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
                       CheckUsableAndEmpty<Family>(copy, mode);
                       return same ? CL_SUCCESS : CL_MEMORY_ERROR;
                   },
                   {CL_MEMORY_ERROR}});
    // The source lives as long as the operation; it gives its key copies back when it goes.
    std::shared_ptr<Cache> source(filled().release(), [mode](Cache* cache) {
        Family::DeleteAll(*cache, mode);
        delete cache;
    });
    ops.push_back({"assignment",
                   [make, mode] {
                       auto target = make();
                       Family::Insert(*target, 35, mode);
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

template <class Family, class Cache>
std::unique_ptr<Cache> Filled(int mode) {
    auto cache = std::make_unique<Cache>();
    Fill<Family>(*cache, 12, mode);
    return cache;
}

// ---- Integer caches ----

template <class Family>
auto UsableIn(int mode) {
    return [mode](typename Family::Base& cache) { CheckUsableAndEmpty<Family>(cache, mode); };
}

TEST_F(AllocationSweep, Int64Hash) {
    using Cache = Int64::CCacheInt64Hash;
    auto ops = CommonOperations<Int64Family, Cache>(1);
    ops.push_back({"Rehash",
                   [] { return Filled<Int64Family, Cache>(1); },
                   [](Cache& c) { return c.Rehash(1000); },
                   {CL_MEMORY_ERROR}});
    AllowProbeBeyondArray(ops);
    for (const auto& op : ops) Sweep(op, UsableIn<Int64Family>(1));
}

TEST_F(AllocationSweep, Int64Vect) {
    using Cache = Int64::CCacheInt64Vect;
    auto ops = CommonOperations<Int64Family, Cache>(1);
    auto filled = [] { return Filled<Int64Family, Cache>(1); };
    ops.push_back(
        {"ReserveMin", filled, [](Cache& c) { return c.ReserveMin(100); }, {CL_MEMORY_ERROR}});
    ops.push_back(
        {"ReserveMax", filled, [](Cache& c) { return c.ReserveMax(15); }, {CL_MEMORY_ERROR}});
    for (const auto& op : ops) Sweep(op, UsableIn<Int64Family>(1));
}

TEST_F(AllocationSweep, Int64Map) {
    for (const auto& op : CommonOperations<Int64Family, Int64::CCacheInt64Map>(1))
        Sweep(op, UsableIn<Int64Family>(1));
}

// ---- String caches, in both insertion modes ----

class StringSweep : public AllocationSweep, public ::testing::WithParamInterface<int> {};

TEST_P(StringSweep, StringHash) {
    using Cache = String::CCacheStringHash;
    const int mode = GetParam();
    auto ops = CommonOperations<StringFamily, Cache>(mode);
    ops.push_back({"Rehash",
                   [mode] { return Filled<StringFamily, Cache>(mode); },
                   [](Cache& c) { return c.Rehash(1000); },
                   {CL_MEMORY_ERROR}});
    AllowProbeBeyondArray(ops);
    for (const auto& op : ops) Sweep(op, UsableIn<StringFamily>(mode));
}

TEST_P(StringSweep, StringVect) {
    const int mode = GetParam();
    for (const auto& op : CommonOperations<StringFamily, String::CCacheStringVect>(mode))
        Sweep(op, UsableIn<StringFamily>(mode));
}

TEST_P(StringSweep, StringRBTree) {
    using Cache = String::CCacheStringRBTree;
    const int mode = GetParam();
    auto ops = CommonOperations<StringFamily, Cache>(mode);
    auto filled = [mode] { return Filled<StringFamily, Cache>(mode); };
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
    const std::string directory = TestPlatform::MakeTemporaryDirectory("cachelib-sweep-");
    ASSERT_FALSE(directory.empty());
    // Both texts are made before the sweep, so that only the export's own allocations fail.
    const std::string dir = directory + "/";
    const std::string file = dir + "sweep.dot";
    ops.push_back({"CreateDotFile",
                   filled,
                   [dir, file](Cache& c) {
                       const int failed = c.CreateDotFile("sweep", dir.c_str());
                       EXPECT_TRUE(failed == 0 || failed == 1);
                       std::remove(file.c_str());
                       return failed == 0 ? CL_SUCCESS : CL_ERROR;
                   },
                   {CL_ERROR}});
    for (const auto& op : ops) Sweep(op, UsableIn<StringFamily>(mode));
    std::filesystem::remove(directory);
}

TEST_P(StringSweep, StringMap) {
    const int mode = GetParam();
    for (const auto& op : CommonOperations<StringFamily, String::CCacheStringMap>(mode))
        Sweep(op, UsableIn<StringFamily>(mode));
}

INSTANTIATE_TEST_SUITE_P(Modes, StringSweep, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// ---- Evicting caches, over every strategy of their family ----

// An evicting cache that owns its storage, so that the sweep can make and drop it whole. The
// storage is a base listed first, so it is built before the cache over it and outlives it.
template <class Storage>
struct StorageHolder {
    Storage storage;
};

constexpr unsigned int kEvictingBound = 16;

template <class Storage>
struct OwningEvictingInt64 : StorageHolder<Storage>, Int64::CEvictingInt64Cache {
    OwningEvictingInt64()
        : Int64::CEvictingInt64Cache(this->storage, kEvictingBound, IgnoreValue) {}
};

// No key callback: evicted key copies are the cache's to release.
template <class Storage>
struct OwningEvictingString : StorageHolder<Storage>, String::CEvictingStringCache {
    OwningEvictingString()
        : String::CEvictingStringCache(this->storage, kEvictingBound, IgnoreValue, nullptr) {}
};

// A failed insertion evicts nothing, so an evicting cache, full or not, still takes a pair.
template <class Family>
auto UsableEvicting(int mode) {
    return [mode](typename Family::Base& cache) {
        const unsigned int count = cache.GetItemsCount();
        EXPECT_EQ(CL_SUCCESS, Family::Insert(cache, 39, mode));
        EXPECT_EQ(std::min(count + 1, kEvictingBound), cache.GetItemsCount());
        EXPECT_EQ(CL_SUCCESS, Family::DeleteAll(cache, mode));
        EXPECT_EQ(1, cache.IsEmpty());
    };
}

template <class Family, class Cache>
std::vector<Operation<Cache>> EvictingOperations(int mode) {
    auto make = [] { return std::make_unique<Cache>(); };
    auto holding = [make, mode](int count) {
        return [make, mode, count] {
            auto cache = make();
            Fill<Family>(*cache, count, mode);
            return cache;
        };
    };
    std::vector<Operation<Cache>> ops;
    ops.push_back({"Insert into an empty cache",
                   make,
                   [mode](Cache& c) { return Family::Insert(c, 30, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert into a filled cache",
                   holding(12),
                   [mode](Cache& c) { return Family::Insert(c, 31, mode); },
                   {CL_MEMORY_ERROR}});
    // The oldest pair leaves only once the new one is in.
    ops.push_back({"Insert into a full cache, evicting",
                   holding(kEvictingBound),
                   [mode](Cache& c) { return Family::Insert(c, 32, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Delete",
                   holding(12),
                   [mode](Cache& c) {
                       return DeleteEach(12,
                                         [&c, mode](int i) { return Family::Delete(c, i, mode); });
                   },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    ops.push_back({"DeleteAll",
                   holding(12),
                   [mode](Cache& c) { return Family::DeleteAll(c, mode); },
                   {CL_MEMORY_ERROR_NOT_FAIL}});
    return ops;
}

template <class Family, class Cache>
void SweepEvicting(AllocationSweep& sweep, int mode, bool probesBeyondArray) {
    auto ops = EvictingOperations<Family, Cache>(mode);
    if (probesBeyondArray) AllowProbeBeyondArray(ops);
    for (const auto& op : ops) sweep.SweepEvictingOperation(op, UsableEvicting<Family>(mode));
}

TEST_F(AllocationSweep, EvictingInt64) {
    SweepEvicting<Int64Family, OwningEvictingInt64<Int64::CCacheInt64Hash>>(*this, 1, true);
    SweepEvicting<Int64Family, OwningEvictingInt64<Int64::CCacheInt64Vect>>(*this, 1, false);
    SweepEvicting<Int64Family, OwningEvictingInt64<Int64::CCacheInt64Map>>(*this, 1, false);
}

TEST_P(StringSweep, Evicting) {
    const int mode = GetParam();
    SweepEvicting<StringFamily, OwningEvictingString<String::CCacheStringHash>>(*this, mode, true);
    SweepEvicting<StringFamily, OwningEvictingString<String::CCacheStringVect>>(*this, mode, false);
    SweepEvicting<StringFamily, OwningEvictingString<String::CCacheStringRBTree>>(*this, mode,
                                                                                  false);
    SweepEvicting<StringFamily, OwningEvictingString<String::CCacheStringMap>>(*this, mode, false);
}

// ---- Eviction policies: the spare record, the ghost, a storage of exactly the bound ----

template <class Storage, EvictionPolicy kPolicy>
struct OwningPolicyInt64 : StorageHolder<Storage>, Int64::CEvictingInt64Cache {
    OwningPolicyInt64()
        : Int64::CEvictingInt64Cache(this->storage, kEvictingBound, IgnoreValue, kPolicy) {}
};

template <class Storage, EvictionPolicy kPolicy>
struct OwningPolicyString : StorageHolder<Storage>, String::CEvictingStringCache {
    OwningPolicyString()
        : String::CEvictingStringCache(this->storage, kEvictingBound, IgnoreValue, nullptr,
                                       kPolicy) {}
};

// A storage with room for exactly the bound: a full cache over it makes room before the new pair
// enters. It refuses without a line (the capture would allocate for one in the middle of the
// sweep).
struct ExactInt64Vect : Int64::CCacheInt64Vect {
    using Int64::CCacheInt64Vect::Insert;
    int Insert(__int64 key, void* value) override {
        if (GetItemsCount() >= kEvictingBound) return ThrowError(CL_OVERFLOW);
        return Int64::CCacheInt64Vect::Insert(key, value);
    }
};

struct ExactStringVect : String::CCacheStringVect {
    using String::CCacheStringVect::Insert;
    int Insert(char* key, void* value, int flag) override {
        if (GetItemsCount() >= kEvictingBound) return ThrowError(CL_OVERFLOW);
        return String::CCacheStringVect::Insert(key, value, flag);
    }
};

// The first eviction allocates what the policy keeps for evictions (SIEVE and S3-FIFO: a spare
// record; S3-FIFO: the ghost); later ones allocate only the key copy. A key already held is
// refused as such whatever allocation fails.
template <class Family, class Cache>
std::vector<Operation<Cache>> PolicyOperations(int mode) {
    auto holding = [mode](int count) {
        return [mode, count] {
            auto cache = std::make_unique<Cache>();
            Fill<Family>(*cache, count, mode);
            return cache;
        };
    };
    std::vector<Operation<Cache>> ops;
    ops.push_back({"Insert into a full cache, the first eviction",
                   holding(kEvictingBound),
                   [mode](Cache& c) { return Family::Insert(c, 32, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert into a full cache, after evictions",
                   holding(kEvictingBound + 6),
                   [mode](Cache& c) { return Family::Insert(c, 33, mode); },
                   {CL_MEMORY_ERROR}});
    ops.push_back({"Insert of a held key into a full cache",
                   holding(kEvictingBound),
                   [mode](Cache& c) { return Family::Insert(c, 3, mode); },
                   {}});
    ops.push_back({"Insert of a held key into a filled cache",
                   holding(12),
                   [mode](Cache& c) { return Family::Insert(c, 3, mode); },
                   {}});
    return ops;
}

template <class Family, class Cache>
void SweepPolicy(AllocationSweep& sweep, int mode) {
    for (const auto& op : PolicyOperations<Family, Cache>(mode))
        sweep.SweepEvictingOperation(op, UsableEvicting<Family>(mode));
}

template <EvictionPolicy kPolicy>
void SweepPolicyInt64(AllocationSweep& sweep) {
    SweepPolicy<Int64Family, OwningPolicyInt64<Int64::CCacheInt64Map, kPolicy>>(sweep, 1);
    SweepPolicy<Int64Family, OwningPolicyInt64<Int64::CCacheInt64Vect, kPolicy>>(sweep, 1);
    SweepPolicy<Int64Family, OwningPolicyInt64<ExactInt64Vect, kPolicy>>(sweep, 1);
}

template <EvictionPolicy kPolicy>
void SweepPolicyString(AllocationSweep& sweep, int mode) {
    SweepPolicy<StringFamily, OwningPolicyString<String::CCacheStringRBTree, kPolicy>>(sweep, mode);
    SweepPolicy<StringFamily, OwningPolicyString<String::CCacheStringMap, kPolicy>>(sweep, mode);
    SweepPolicy<StringFamily, OwningPolicyString<ExactStringVect, kPolicy>>(sweep, mode);
}

TEST_F(AllocationSweep, EvictionPoliciesInt64) {
    SweepPolicyInt64<EvictionPolicy::Lru>(*this);
    SweepPolicyInt64<EvictionPolicy::Sieve>(*this);
    SweepPolicyInt64<EvictionPolicy::S3Fifo>(*this);
}

TEST_P(StringSweep, EvictionPolicies) {
    SweepPolicyString<EvictionPolicy::Lru>(*this, GetParam());
    SweepPolicyString<EvictionPolicy::Sieve>(*this, GetParam());
    SweepPolicyString<EvictionPolicy::S3Fifo>(*this, GetParam());
}

// ---- Bounds: the pairs' bound records, made at the first bound and with each pair after ----

// Pair i weighs i % 3 + 1; the clock is the test's.
unsigned long long g_boundsNow = 0;
unsigned long long BoundsClock() {
    return g_boundsNow;
}
unsigned long long PairWeight(void* value) {
    return static_cast<unsigned long long>(reinterpret_cast<std::intptr_t>(value) % 3 + 1);
}
unsigned long long WeighInt64(__int64, void* value) {
    return PairWeight(value);
}
unsigned long long WeighString(const char*, void* value) {
    return PairWeight(value);
}

// A weight bound of 24 binds before the count bound of 16; pairs live 1000 ticks. The values
// that leave are counted.
constexpr unsigned long long kSweepMaxWeight = 24;
int g_boundsCode = CL_SUCCESS;
int g_boundsHandedOver = 0;
void CountValue(void*) {
    ++g_boundsHandedOver;
}

template <class Storage, EvictionPolicy kPolicy>
struct OwningBoundedInt64 : StorageHolder<Storage>, Int64::CEvictingInt64Cache {
    OwningBoundedInt64()
        : Int64::CEvictingInt64Cache(this->storage, kEvictingBound, CountValue, kPolicy) {
        EXPECT_EQ(CL_SUCCESS, this->SetMaxWeight(kSweepMaxWeight, WeighInt64));
        EXPECT_EQ(CL_SUCCESS, this->SetTimeToLive(1000, BoundsClock));
    }
};

template <class Storage, EvictionPolicy kPolicy>
struct OwningBoundedString : StorageHolder<Storage>, String::CEvictingStringCache {
    OwningBoundedString()
        : String::CEvictingStringCache(this->storage, kEvictingBound, CountValue, nullptr,
                                       kPolicy) {
        EXPECT_EQ(CL_SUCCESS, this->SetMaxWeight(kSweepMaxWeight, WeighString));
        EXPECT_EQ(CL_SUCCESS, this->SetTimeToLive(1000, BoundsClock));
    }
};

// A bounded cache may give up more than one pair for a new one.
template <class Family>
auto UsableBounded(int mode) {
    return [mode](typename Family::Base& cache) {
        EXPECT_EQ(CL_SUCCESS, Family::Insert(cache, 39, mode));
        EXPECT_EQ(CL_SUCCESS, Family::DeleteAll(cache, mode));
        EXPECT_EQ(1, cache.IsEmpty());
    };
}

// Over a cache with bounds: an insertion that evicts by weight, and one that meets the expired
// pair of its key (which leaves only once the new pair's records are made). Over a cache with
// none: the first bounds, which give every held pair its record before any is attached.
template <class Family, class Bounded, class Plain, class Weigher>
void SweepBounds(AllocationSweep& sweep, int mode, Weigher weigh) {
    auto holding = [mode](int count, unsigned long long then) {
        return [mode, count, then] {
            g_boundsNow = 0;
            auto cache = std::make_unique<Bounded>();
            Fill<Family>(*cache, count, mode);
            g_boundsNow = then;
            return cache;
        };
    };
    sweep.SweepEvictingOperation(
        Operation<Bounded>{"Insert into a cache with bounds, evicting by weight",
                           holding(kEvictingBound, 0),
                           [mode](Bounded& c) { return Family::Insert(c, 31, mode); },
                           {CL_MEMORY_ERROR}},
        UsableBounded<Family>(mode));
    // The expired pair of the key leaves (through the callback) once the new pair's records and
    // key copy are made; a storage that then refuses the new pair has it gone all the same.
    {
        SCOPED_TRACE("Insert of the key of an expired pair");
        const auto setup = holding(12, 5000);
        auto clean = setup();
        const auto before = ContentsOf(*clean);
        ASSERT_EQ(CL_SUCCESS, Family::Insert(*clean, 3, mode));
        const auto after = ContentsOf(*clean);
        auto without = before;
        without.erase(without.begin() + 3);
        TestAllocation::SweepFailures(
            [&] {
                auto cache = setup();
                g_boundsHandedOver = 0;
                return cache;
            },
            [mode](Bounded& c) { g_boundsCode = Family::Insert(c, 3, mode); },
            [&](Bounded& c, std::size_t nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                Disarm();
                const auto now = ContentsOf(c);
                if (g_boundsCode == CL_SUCCESS) {
                    EXPECT_EQ(after, now);
                } else {
                    EXPECT_EQ(CL_MEMORY_ERROR, g_boundsCode);
                    EXPECT_EQ(g_boundsHandedOver == 0 ? before : without, now);
                }
                EXPECT_EQ(g_boundsCode == CL_SUCCESS || now == without ? 1 : 0, g_boundsHandedOver);
                UsableBounded<Family>(mode)(c);
            });
    }
    auto plain = [mode] {
        auto cache = std::make_unique<Plain>();
        Fill<Family>(*cache, 12, mode);
        return cache;
    };
    std::vector<Operation<Plain>> first;
    first.push_back({"SetMaxWeight on a filled cache",
                     plain,
                     [weigh](Plain& c) { return c.SetMaxWeight(10, weigh); },
                     {CL_MEMORY_ERROR}});
    first.push_back({"SetTimeToLive on a filled cache",
                     plain,
                     [](Plain& c) { return c.SetTimeToLive(10, BoundsClock); },
                     {CL_MEMORY_ERROR}});
    for (const auto& op : first) sweep.SweepEvictingOperation(op, UsableBounded<Family>(mode));
}

template <EvictionPolicy kPolicy>
void SweepBoundsInt64(AllocationSweep& sweep) {
    SweepBounds<Int64Family, OwningBoundedInt64<Int64::CCacheInt64Map, kPolicy>,
                OwningPolicyInt64<Int64::CCacheInt64Map, kPolicy>>(sweep, 1, WeighInt64);
    SweepBounds<Int64Family, OwningBoundedInt64<ExactInt64Vect, kPolicy>,
                OwningPolicyInt64<ExactInt64Vect, kPolicy>>(sweep, 1, WeighInt64);
}

template <EvictionPolicy kPolicy>
void SweepBoundsString(AllocationSweep& sweep, int mode) {
    SweepBounds<StringFamily, OwningBoundedString<String::CCacheStringRBTree, kPolicy>,
                OwningPolicyString<String::CCacheStringRBTree, kPolicy>>(sweep, mode, WeighString);
    SweepBounds<StringFamily, OwningBoundedString<ExactStringVect, kPolicy>,
                OwningPolicyString<ExactStringVect, kPolicy>>(sweep, mode, WeighString);
}

TEST_F(AllocationSweep, EvictingBoundsInt64) {
    SweepBoundsInt64<EvictionPolicy::Lru>(*this);
    SweepBoundsInt64<EvictionPolicy::Sieve>(*this);
    SweepBoundsInt64<EvictionPolicy::S3Fifo>(*this);
}

TEST_P(StringSweep, EvictingBounds) {
    SweepBoundsString<EvictionPolicy::Lru>(*this, GetParam());
    SweepBoundsString<EvictionPolicy::Sieve>(*this, GetParam());
    SweepBoundsString<EvictionPolicy::S3Fifo>(*this, GetParam());
}

void Check(CInt64Cache& cache) {
    CheckUsableAndEmpty<Int64Family>(cache, 1);
}
void Check(CStringCache& cache) {
    CheckUsableAndEmpty<StringFamily>(cache, 1);
}

// Constructors that allocate their storage: a failure leaves an empty, usable cache.
TEST_F(AllocationSweep, ConstructorsWithAnInitialArray) {
    struct Constructor {
        const char* name;
        std::function<void()> run;
    };
    const Constructor constructors[] = {
        {"CCacheInt64Hash(211, 50)",
         [] {
             Int64::CCacheInt64Hash c(211, 50);
             Check(c);
         }},
        {"CCacheInt64Vect()",
         [] {
             Int64::CCacheInt64Vect c;
             Check(c);
         }},
        {"CCacheInt64Vect(100)",
         [] {
             Int64::CCacheInt64Vect c(100);
             Check(c);
         }},
        {"CCacheInt64Map()",
         [] {
             Int64::CCacheInt64Map c;
             Check(c);
         }},
        {"CCacheStringHash(211, 50)",
         [] {
             String::CCacheStringHash c(211, 50);
             Check(c);
         }},
        {"CCacheStringVect()",
         [] {
             String::CCacheStringVect c;
             Check(c);
         }},
        {"CCacheStringRBTree()",
         [] {
             String::CCacheStringRBTree c;
             Check(c);
         }},
        {"CCacheStringMap()",
         [] {
             String::CCacheStringMap c;
             Check(c);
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
