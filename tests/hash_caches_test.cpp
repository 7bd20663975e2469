// SPDX-License-Identifier: MIT
/*
 * What the two hash caches share, run as one typed suite over both: sizing at construction,
 * the iteration protocol, deleted records, overflow and Rehash, probe functions that leave the
 * table, every allocation failure, and deep copies. The string cache runs in duplicating mode,
 * so the sanitizers also check that no key copy is lost or released twice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::String::CCacheStringHash;
// Inside the check macros a braced list of this type stands in extra parentheses, because the
// preprocessor would otherwise split it at its commas.
typedef std::vector<std::string> Lines;

// Turns a small number into a pointer that is only compared and printed, not followed. HeldValues
// subtracts 0x100 to get the number back, so the two must agree on that offset.
void* Value(int n) {
    return TestValues::Value(n);
}

std::string PointerText(const void* pointer) {
    return TestValues::PointerInLine(pointer);
}

// The integer cache driven by small integers.
struct Int64Twin : CacheKinds::NumberedPairs<CCacheInt64Hash> {
    // The type in which the hash and probe functions receive a key; the misbehaving probes below
    // are declared with it.
    typedef __int64 Lookup;
    typedef Cache::HashFunction Hash;
    // The three file names are those expected in assertion reports: kHeader when the constructor
    // cannot make its array, kSource for Rehash and copying, kReallocFile when an insertion cannot
    // grow the array.
    static constexpr const char* kHeader = CacheKinds::Description<Cache>::kConstructionFile;
    static constexpr const char* kSource = "Sources/CL_CacheInt64Hash.cpp";
    static constexpr const char* kReallocFile = "Sources/CL_CacheInt64Hash.cpp";
    // What the allocations of an insertion into a new cache are, in order.
    static std::vector<std::string> InsertAllocations() { return {"array", "record"}; }

    static std::string Key(int n) { return KeyText(n); }
    // The third argument is null because the tests tell pairs apart by their values alone.
    static int First(Cache& c, void*& it, void*& v) { return c.GetFirst(it, v, nullptr); }
    static int Next(Cache& c, void*& it, void*& v) { return c.GetNext(it, v, nullptr); }
    // Passes no release function: the values are numbers dressed as pointers and own nothing.
    static void Drain(Cache& c) { DeleteAll(c, nullptr); }
};

// The string cache in duplicating mode, keys "k<n>".
struct StringTwin : CacheKinds::NumberedPairs<CCacheStringHash> {
    typedef const char* Lookup;
    typedef Cache::HashFunction Hash;
    static constexpr const char* kHeader = CacheKinds::Description<Cache>::kConstructionFile;
    static constexpr const char* kSource = "Sources/CL_CacheStringHash.cpp";
    // Differs from kSource, unlike in the integer twin: here the growth of the array during an
    // insertion is reported from a header.
    static constexpr const char* kReallocFile = "HeaderFiles/CL_String.h";
    // In duplicating mode the copy of the key comes first, before the array and the record. The
    // insertion failure test looks up the failed allocation in this list by its number, so the
    // order matters.
    static std::vector<std::string> InsertAllocations() { return {"key", "array", "record"}; }

    static std::string Key(int n) { return KeyText(n); }
    static int First(Cache& c, void*& it, void*& v) { return c.GetFirst(it, v, nullptr); }
    static int Next(Cache& c, void*& it, void*& v) { return c.GetNext(it, v, nullptr); }
    // Here draining also releases the key copies. A test that leaves pairs in a cache has to call
    // it before the cache is destroyed.
    static void Drain(Cache& c) { DeleteAll(c, nullptr); }
};

// Probe and hash functions that misbehave on purpose.
template <class Twin>
unsigned int ProbeOutside(typename Twin::Hash, typename Twin::Hash, typename Twin::Lookup,
                          unsigned int size, unsigned int, unsigned int&) {
    // Valid indices run from 0 to size - 1, so this is the first one outside: 313 in a table of
    // 313 slots.
    return size;
}

// The basic probe in a table of 313 slots; in any other, `otherwise` (the size: outside).
template <class Twin, bool outside>
unsigned int BasicOnlyAt313(typename Twin::Hash h1, typename Twin::Hash h2,
                            typename Twin::Lookup key, unsigned int size, unsigned int attempt,
                            unsigned int& lastIndex) {
    // A cache built for 211 has 313 slots, so filling it works normally and trouble starts only
    // when Rehash(313) moves to 439 slots. There the probe gives either 439, which is outside, or
    // slot 0 on every attempt, which leaves no place for a second pair.
    if (size == 313) return Twin::Cache::BasicProbeFunc(h1, h2, key, size, attempt, lastIndex);
    return outside ? size : 0;
}

template <class Lookup>
unsigned int SlotSeven(Lookup, unsigned int) {
    // Ignores key and table size, so all keys collide and their slots follow from the order of
    // insertion. The table must have more than seven slots.
    return 7;
}

// The pairs a cache holds, in iteration order, as (value) numbers; checks the count too.
template <class Twin>
std::vector<std::intptr_t> HeldValues(typename Twin::Cache& cache) {
    std::vector<std::intptr_t> values;
    void* it = nullptr;
    void* value = nullptr;
    // Any code other than success ends the walk. An error in the middle therefore shows up as a
    // handle that is still set or as a count that differs from the pairs seen, which the two
    // checks below catch.
    for (int code = Twin::First(cache, it, value); code == CL_SUCCESS;
         code = Twin::Next(cache, it, value)) {
        values.push_back(reinterpret_cast<std::intptr_t>(value) - 0x100);
    }
    EXPECT_EQ(nullptr, it);
    EXPECT_EQ(values.size(), cache.GetItemsCount());
    return values;
}

template <class Twin>
std::vector<std::intptr_t> SortedValues(typename Twin::Cache& cache) {
    // Iteration follows the slots, whose order depends on the hash functions and the table size.
    // Tests with the basic hash functions, or that resize the table, compare sorted values
    // instead.
    std::vector<std::intptr_t> values = HeldValues<Twin>(cache);
    std::sort(values.begin(), values.end());
    return values;
}

// The first two lines of an assertion report exactly, the third up to its line number.
void ExpectAssertion(const Lines& lines, std::size_t at, const std::string& expression,
                     const std::string& file) {
    // Guards the three accesses below. A failed ASSERT returns from this helper only; the calling
    // test goes on.
    ASSERT_LE(at + 3, lines.size());
    // The 0 is a filler for the line number, as the third expected line is not used.
    const Lines expected = AssertionReport(expression, file, 0);
    EXPECT_EQ(expected[0], lines[at]);
    EXPECT_EQ(expected[1], lines[at + 1]);
    EXPECT_EQ(0u, lines[at + 2].rfind("ERROR CL_ASSERT - 3/3 - Line: ", 0)) << lines[at + 2];
}

// A cache on the heap that is emptied before it goes, so duplicated keys are released.
template <class Twin>
struct Drainer {
    // unique_ptr calls its deleter only for a non-null pointer, so the dereference needs no check.
    void operator()(typename Twin::Cache* cache) const {
        Twin::Drain(*cache);
        delete cache;
    }
};
template <class Twin>
using OwnedCache = std::unique_ptr<typename Twin::Cache, Drainer<Twin>>;

// The base class depends on the template parameter, so test bodies must reach Line, Fill and
// diagnostics through "this->".
template <class Twin>
class HashCacheTest : public DiagnosticsTest {
protected:
    typedef typename Twin::Cache Cache;

    std::string Line(const std::string& rest) const {
        return "ERROR " + std::string(Twin::kName) + ": " + rest;
    }

    // Stores each key n with Value(n), so the numbers HeldValues returns are also the keys. A
    // refused insertion stops the filling and fails the test, but does not end the test body.
    void Fill(Cache& cache, std::initializer_list<int> keys) {
        for (int n : keys) ASSERT_EQ(CL_SUCCESS, Twin::Insert(cache, n, Value(n))) << n;
    }
};

typedef ::testing::Types<Int64Twin, StringTwin> Twins;
TYPED_TEST_SUITE(HashCacheTest, Twins, CacheKinds::Names);

TYPED_TEST(HashCacheTest, ConstructionSizesTheTableAndMakesOnlyTheInitialSlots) {
    typedef typename TypeParam::Cache Cache;
    Cache defaults;
    EXPECT_EQ(313u, defaults.Capacity());
    EXPECT_EQ(0u, defaults.GetCurrentSize());
    EXPECT_EQ(nullptr, defaults.GetHashTable());
    EXPECT_EQ(&Cache::BasicHashFunc1, defaults.GetHash1());
    EXPECT_EQ(&Cache::BasicHashFunc2, defaults.GetHash2());
    EXPECT_EQ(&Cache::BasicProbeFunc, defaults.GetProbe());
    EXPECT_EQ(CL_SUCCESS, defaults.GetLastError());

    // Null pointers are treated differently: the first hash function and the probe fall back to
    // the basic ones, while a null second hash function is kept.
    Cache nulls(211, 50, nullptr, nullptr, nullptr);
    EXPECT_EQ(&Cache::BasicHashFunc1, nulls.GetHash1());
    EXPECT_EQ(nullptr, nulls.GetHash2());
    EXPECT_EQ(&Cache::BasicProbeFunc, nulls.GetProbe());
    ASSERT_EQ(50u, nulls.GetCurrentSize());
    // An unused slot is a null pointer; the constructor makes the array but no records.
    for (unsigned int k = 0; k < 50; ++k) EXPECT_EQ(nullptr, nulls.GetHashTable()[k]);

    EXPECT_EQ(19u, Cache(0, 1000).GetCurrentSize());  // capped at the table size

    // No table size can be found for this request, so the capacity is 0 and the 5 initial slots
    // are dropped as well. An insertion must then report an overflow instead of probing a table of
    // size zero.
    Cache unsized(83333339, 5);
    EXPECT_EQ(0u, unsized.Capacity());
    EXPECT_EQ(0u, unsized.GetCurrentSize());
    EXPECT_EQ(CL_OVERFLOW, TypeParam::Insert(unsized, 1, Value(1)));
    // Take hands over the captured lines and empties the capture, whereas Lines only looks at
    // them. That is why the last check of this test can expect no lines.
    EXPECT_EQ((Lines{this->Line("Insert - CL_OVERFLOW - key=<" + TypeParam::Key(1) + ">, value=<" +
                                PointerText(Value(1)) + ">.")}),
              this->diagnostics.Take());
    EXPECT_EQ(0u, unsized.GetItemsCount());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(HashCacheTest, ConstructorReportsAnArrayItCannotMake) {
    std::unique_ptr<typename TypeParam::Cache> cache;
    {
        TestAllocation::ScopedFailure failure(2);  // the cache, then its array
        cache.reset(new typename TypeParam::Cache(211, 50));
    }
    EXPECT_EQ(0u, cache->GetCurrentSize());
    EXPECT_EQ(nullptr, cache->GetHashTable());
    ExpectAssertion(this->diagnostics.Lines(), 0, "m_pHashTable", TypeParam::kHeader);
    // Only the three lines of the assertion are sent; the constructor adds none of its own.
    EXPECT_EQ(3u, this->diagnostics.Take().size());
    // The failed array is not fatal: the first insertion makes it. The pointer has the default
    // deleter, so the pair has to be drained by hand.
    this->Fill(*cache, {1});
    TypeParam::Drain(*cache);
}

// A handle is an allocated slot number: a duplicate is another object that advances on its own.
// (The null convention is every cache's: see the handle refusals.)
TYPED_TEST(HashCacheTest, IterationProtocol) {
    typename TypeParam::Cache cache;
    void* it = nullptr;
    void* value = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::First(cache, it, value));
    EXPECT_EQ(nullptr, it);
    this->Fill(cache, {1, 2, 3});
    EXPECT_EQ(CL_SUCCESS, TypeParam::First(cache, it, value));

    void* copy = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(it, copy));
    EXPECT_EQ(CL_SUCCESS, cache.GetLastError());
    EXPECT_NE(it, copy);
    void* ahead = nullptr;
    // The original stands on the first of three pairs. The duplicate moves to the second and the
    // third, then reaches the end, where its handle is released and set to null.
    EXPECT_EQ(CL_SUCCESS, TypeParam::Next(cache, copy, ahead));
    EXPECT_EQ(CL_SUCCESS, TypeParam::Next(cache, copy, ahead));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Next(cache, copy, ahead));
    EXPECT_EQ(nullptr, copy);
    int delivered = 1;  // the original has not moved
    while (TypeParam::Next(cache, it, value) == CL_SUCCESS) ++delivered;
    EXPECT_EQ(3, delivered);
    EXPECT_EQ(nullptr, it);
    // Reaching the end and finding an empty cache are ordinary results, so neither sends a
    // diagnostic.
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, DeletedRecordsAreWalkedPastAndReused) {
    typedef typename TypeParam::Lookup Lookup;
    // Every key starts at slot 7 and probing is linear: keys 1, 2, 3 take slots 7, 8, 9.
    typename TypeParam::Cache cache(211, 0, SlotSeven<Lookup>, nullptr);
    this->Fill(cache, {1, 2, 3});
    // This pointer holds only until the array is replaced. After the insertion of key 4 the table
    // is therefore fetched again.
    auto* const* slots = cache.GetHashTable();
    auto* firstRecord = slots[7];
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 1, value));
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ(2u, cache.GetItemsCount());
    // Deletion keeps the record in its slot and only clears "used". A null slot would end the
    // search, and key 3, which was pushed from slot 7 to slot 9, could no longer be found.
    EXPECT_EQ(firstRecord, slots[7]);
    EXPECT_EQ(0, slots[7]->used);
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Delete(cache, 1, value));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(cache, 1, value));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Find(cache, 3, value));  // behind the deleted record
    EXPECT_EQ(Value(3), value);
    EXPECT_EQ((std::vector<std::intptr_t>{2, 3}), HeldValues<TypeParam>(cache));

    // Key 4 starts at slot 7, passes the deleted record and keys 2 and 3, and is found nowhere. It
    // then takes over the deleted record in slot 7 rather than the null slot 10, so it comes first
    // in iteration order.
    this->Fill(cache, {4});
    EXPECT_EQ(firstRecord, cache.GetHashTable()[7]);
    EXPECT_EQ(1, firstRecord->used);
    EXPECT_EQ(nullptr, cache.GetHashTable()[10]);
    EXPECT_EQ((std::vector<std::intptr_t>{4, 2, 3}), HeldValues<TypeParam>(cache));
    // A duplicate key is refused without a diagnostic and the stored value stays: the lookup below
    // gives 4, not 9.
    EXPECT_EQ(CL_ALREADY_EXISTS, TypeParam::Insert(cache, 4, Value(9)));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Find(cache, 4, value));
    EXPECT_EQ(Value(4), value);
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, OverflowUntilRehashMakesRoom) {
    typename TypeParam::Cache cache(13);
    ASSERT_EQ(19u, cache.Capacity());
    for (int n = 0; n < 19; ++n) this->Fill(cache, {n});
    // All 19 slots are taken. Insert does not enlarge the table by itself; that is left to an
    // explicit Rehash.
    EXPECT_EQ(CL_OVERFLOW, TypeParam::Insert(cache, 19, Value(19)));
    EXPECT_EQ((Lines{this->Line("Insert - CL_OVERFLOW - key=<" + TypeParam::Key(19) + ">, value=<" +
                                PointerText(Value(19)) + ">.")}),
              this->diagnostics.Take());
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 5, value));

    ASSERT_EQ(CL_SUCCESS, cache.Rehash(19));
    EXPECT_EQ(31u, cache.Capacity());
    // 18 pairs are left after the deletion, so these two bring the records in the new table to 20.
    this->Fill(cache, {19, 20});
    unsigned int records = 0;
    for (unsigned int k = 0; k < cache.GetCurrentSize(); ++k) {
        records += cache.GetHashTable()[k] != nullptr ? 1 : 0;
    }
    EXPECT_EQ(20u, records);  // the deleted record is gone
    for (int n = 0; n <= 20; ++n) {
        EXPECT_EQ(n == 5 ? CL_NOT_FOUND : CL_SUCCESS, TypeParam::Find(cache, n, value)) << n;
    }
    EXPECT_EQ(CL_SUCCESS, cache.Rehash(0));  // never smaller: 31 grows by the factor
    EXPECT_EQ(43u, cache.Capacity());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, RehashBeyondThePrimesIsRefusedAndAnEmptyCacheOnlyResizes) {
    typename TypeParam::Cache empty;
    // With nothing to move, only the capacity changes from 313 to 439; the array is still left to
    // the first insertion.
    ASSERT_EQ(CL_SUCCESS, empty.Rehash(313));
    EXPECT_EQ(439u, empty.Capacity());
    EXPECT_EQ(0u, empty.GetCurrentSize());
    EXPECT_EQ(nullptr, empty.GetHashTable());

    typename TypeParam::Cache cache;
    this->Fill(cache, {1, 2});
    auto* const* slots = cache.GetHashTable();
    const unsigned int size = cache.GetCurrentSize();
    // No table size exists for this request. The refusal must come before anything is touched:
    // same array, same sizes, same pairs.
    EXPECT_EQ(CL_BAD_PARAM, cache.Rehash(200000000));
    EXPECT_EQ(CL_BAD_PARAM, cache.GetLastError());
    EXPECT_EQ((Lines{this->Line("Rehash - CL_BAD_PARAM - Il numero primo restituito non \xE8 "
                                "corretto (superata la massima dimensione rappresentabile).")}),
              this->diagnostics.Lines());
    EXPECT_EQ(313u, cache.Capacity());
    EXPECT_EQ(slots, cache.GetHashTable());
    EXPECT_EQ(size, cache.GetCurrentSize());
    EXPECT_EQ((std::vector<std::intptr_t>{1, 2}), SortedValues<TypeParam>(cache));
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, DeleteAllReleasesHeldValuesOnceAndKeepsTheArraySize) {
    // The release function is a plain function pointer with no context argument, so it can reach
    // the list only through static storage. The list outlives the test body and is cleared first,
    // in case the test is run repeatedly.
    static std::vector<std::intptr_t> released;
    released.clear();
    struct Recorder {
        static void Release(void* value) {
            released.push_back(reinterpret_cast<std::intptr_t>(value) - 0x100);
        }
    };
    typename TypeParam::Cache cache;
    this->Fill(cache, {1, 2, 3});
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 2, value));
    // Taken before DeleteAll, as it gives the expected order of release: values 1 and 3 in the
    // order of their slots, without the deleted 2.
    const std::vector<std::intptr_t> held = HeldValues<TypeParam>(cache);
    const unsigned int size = cache.GetCurrentSize();

    EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, &Recorder::Release));
    EXPECT_EQ(held, released);  // once each, in slot order, not for the deleted record
    EXPECT_EQ(1, cache.IsEmpty());
    ASSERT_EQ(size, cache.GetCurrentSize());
    for (unsigned int k = 0; k < size; ++k) EXPECT_EQ(nullptr, cache.GetHashTable()[k]);
    // Emptying a cache that is already empty is a success, not an error.
    EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, nullptr));
}

TYPED_TEST(HashCacheTest, HandlesThatOutliveDeleteAllOrRehash) {
    typename TypeParam::Cache cache;
    this->Fill(cache, {1, 2});
    void* it = nullptr;
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::First(cache, it, value));
    ASSERT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, nullptr));
    // The handle holds a slot number and no pointer into the old array, so it stays usable after
    // DeleteAll. The walk goes on from that number, meets only null slots and releases the handle
    // at the end.
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Next(cache, it, value));  // walks the fresh array
    EXPECT_EQ(nullptr, it);

    this->Fill(cache, {1, 2});
    ASSERT_EQ(CL_SUCCESS, TypeParam::First(cache, it, value));
    // Reads the slot number out of the handle, because the diagnostic below prints it.
    const unsigned int slot = *static_cast<unsigned int*>(it);
    {
        // The single allocation that fails is the fresh array. The pairs are gone all the same,
        // which is why the code is the "not fail" one and no line is sent; the cache is left with
        // no slots.
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, TypeParam::DeleteAll(cache, nullptr));
    }
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    EXPECT_EQ(0u, cache.GetCurrentSize());
    EXPECT_EQ(1, cache.IsEmpty());
    // With a current size of 0 any slot number is out of range. Unlike the normal end of a walk,
    // this error leaves the handle allocated.
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Next(cache, it, value));
    EXPECT_EQ((Lines{this->Line("GetNext - CL_ACCESS_VIOLATION - indexIteratore=<" +
                                std::to_string(slot) +
                                ">, CurrentSize=<0>, MaxSize=<313>, CurrentElements=<0>.")}),
              this->diagnostics.Take());
    EXPECT_NE(nullptr, it);  // still the caller's to release
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(it));
    EXPECT_EQ(nullptr, it);
    this->Fill(cache, {3});  // the next insertion makes the array again
    EXPECT_EQ((std::vector<std::intptr_t>{3}), HeldValues<TypeParam>(cache));
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, ProbesThatLeaveTheTableAreReported) {
    typedef typename TypeParam::Cache Cache;
    const std::string key = TypeParam::Key(1);
    // Twenty initial slots matter here: an array exists, so even a lookup in an empty cache calls
    // the probe and meets index 313.
    Cache walked(211, 20, Cache::BasicHashFunc1, Cache::BasicHashFunc2, ProbeOutside<TypeParam>);
    void* value = nullptr;
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Find(walked, 1, value));
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Delete(walked, 1, value));
    // Insert looks for the key first, so the bad probe is reported by Find and then by Insert,
    // which turns the failed lookup into CL_ERROR. Hence four lines for three calls.
    EXPECT_EQ(CL_ERROR, TypeParam::Insert(walked, 1, Value(1)));
    const std::string where =
        ">, index=<313>, CurrentSize=<20>, MaxSize=<313>, CurrentElements=<0>.";
    EXPECT_EQ((Lines{this->Line("Find - CL_ACCESS_VIOLATION - key=<" + key + where),
                     this->Line("Delete - CL_ACCESS_VIOLATION - key=<" + key + where),
                     this->Line("Find - CL_ACCESS_VIOLATION - key=<" + key + where),
                     this->Line("Insert - CL_ERROR - La ricerca ha avuto un errore; key=<" + key +
                                ">.")}),
              this->diagnostics.Take());

    // With no slot yet, the lookup makes no probe; the insertion grows the array to the table
    // size and still finds the index outside it.
    Cache placed(211, 0, Cache::BasicHashFunc1, Cache::BasicHashFunc2, ProbeOutside<TypeParam>);
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Insert(placed, 1, Value(1)));
    EXPECT_EQ((Lines{this->Line("Insert - CL_ACCESS_VIOLATION - key=<" + key +
                                ">, index=<313>, CurrentSize=<313>, MaxSize=<313>, "
                                "CurrentElements=<0>.")}),
              this->diagnostics.Take());
    EXPECT_EQ(0u, placed.GetItemsCount());
}

TYPED_TEST(HashCacheTest, RehashFailuresLeaveTheCacheAsItWas) {
    typedef typename TypeParam::Cache Cache;
    const struct {
        typename Cache::ProbeFunction probe;
        int code;
        std::string line;  // a piece of the one line sent
    } cases[] = {
        {BasicOnlyAt313<TypeParam, true>, CL_ACCESS_VIOLATION, "index=<439>"},
        {BasicOnlyAt313<TypeParam, false>, CL_OVERFLOW, "CL_OVERFLOW"},
    };
    // Each probe behaves in the first table and fails in the larger one. The first case breaks on
    // the index 439, the second when two pairs compete for slot 0.
    for (const auto& c : cases) {
        Cache cache(211, 0, Cache::BasicHashFunc1, Cache::BasicHashFunc2, c.probe);
        this->Fill(cache, {1, 2, 3});
        auto* const* slots = cache.GetHashTable();
        EXPECT_EQ(c.code, cache.Rehash(313));
        const Lines lines = this->diagnostics.Take();
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.line)) << lines[0];
        EXPECT_EQ(0u, lines[0].rfind(this->Line("Rehash - "), 0)) << lines[0];
        EXPECT_EQ(313u, cache.Capacity());
        // An unchanged array pointer shows that the old table is given up only after the new one
        // is complete.
        EXPECT_EQ(slots, cache.GetHashTable());
        EXPECT_EQ((std::vector<std::intptr_t>{1, 2, 3}), SortedValues<TypeParam>(cache));
        TypeParam::Drain(cache);
    }
    {
        Cache cache(211, 0, Cache::BasicHashFunc1, Cache::BasicHashFunc2,
                    BasicOnlyAt313<TypeParam, true>);
        this->Fill(cache, {1});
        void* value = nullptr;
        ASSERT_EQ(CL_SUCCESS, TypeParam::Find(cache, 1, value));
        unsigned int slot = 0;
        while (cache.GetHashTable()[slot] == nullptr) ++slot;
        // The line mixes both tables: the index belongs to the new one with 439 slots, while the
        // sizes and the count still describe the old one with 313.
        const std::string expected = this->Line(
            "Rehash - CL_ACCESS_VIOLATION - key=<" + TypeParam::Key(1) + ">, value=<" +
            PointerText(Value(1)) + ">, index=<439>, CurrentSize=<" +
            std::to_string(cache.GetCurrentSize()) + ">, MaxSize=<313>, CurrentElements=<1>.");
        EXPECT_EQ(CL_ACCESS_VIOLATION, cache.Rehash(313));
        EXPECT_EQ((Lines{expected}), this->diagnostics.Take());
        TypeParam::Drain(cache);
    }
    {
        // A record whose pair was dropped behind the cache's back: the count check catches it.
        Cache cache;
        this->Fill(cache, {1, 2, 3});
        unsigned int slot = 0;
        while (cache.GetHashTable()[slot] == nullptr) ++slot;
        // Clearing the flag directly leaves the item count at 3, while only two records are moved.
        // Rehash compares the two numbers before it accepts the new table.
        cache.GetHashTable()[slot]->used = 0;
        EXPECT_EQ(CL_ERROR, cache.Rehash(313));
        EXPECT_EQ((Lines{this->Line("Rehash - CL_ERROR - Errore verifica numero elementi! "
                                    "Prima=<3>, Ora=<2>.")}),
                  this->diagnostics.Take());
        EXPECT_EQ(313u, cache.Capacity());
        // Sets the flag back so that records and count agree again before the walk and the
        // draining.
        cache.GetHashTable()[slot]->used = 1;
        EXPECT_EQ((std::vector<std::intptr_t>{1, 2, 3}), SortedValues<TypeParam>(cache));
        TypeParam::Drain(cache);
    }
}

TYPED_TEST(HashCacheTest, RehashAllocationFailuresLeaveTheCacheAsItWas) {
    typedef typename TypeParam::Cache Cache;
    auto setup = [this] {
        OwnedCache<TypeParam> cache(new Cache(211));
        this->Fill(*cache, {1, 2, 3, 4});
        // Drops whatever was captured during the filling, so the check sees only the lines of the
        // failed Rehash.
        this->diagnostics.Clear();
        return cache;
    };
    auto run = [](Cache& cache) { cache.Rehash(1000); };
    std::size_t records = 0;
    auto check = [&](Cache& cache, std::size_t nth) {
        // The code and the lines are taken first, because the walk in SortedValues makes further
        // calls on the same cache and could replace the last error.
        const int code = cache.GetLastError();
        const Lines lines = this->diagnostics.Take();
        EXPECT_EQ(313u, cache.Capacity()) << nth;
        EXPECT_EQ((std::vector<std::intptr_t>{1, 2, 3, 4}), SortedValues<TypeParam>(cache));
        ASSERT_FALSE(lines.empty()) << nth;
        if (code == CL_MEMORY_ERROR) {
            ++records;
            EXPECT_EQ(1u, lines.size());
            EXPECT_NE(std::string::npos,
                      lines[0].find("Rehash - CL_MEMORY_ERROR - Impossibile allocare l'elemento "
                                    "di Hash per la chiave key=<"))
                << lines[0];
        } else {
            // The other possible failure is the new array. It gives the three lines of the
            // assertion and then one from Rehash itself, four in all.
            EXPECT_EQ(CL_ACCESS_VIOLATION, code) << nth;
            ExpectAssertion(lines, 0, "newHT", TypeParam::kSource);
            ASSERT_EQ(4u, lines.size());
            EXPECT_NE(std::string::npos, lines[3].find("Rehash - CL_ACCESS_VIOLATION")) << lines[3];
        }
    };
    // At least five allocations can fail: the array and one new record for each of the four pairs.
    // The counter below confirms that each record was hit once.
    EXPECT_LE(5u, TestAllocation::SweepFailures(setup, run, check));
    EXPECT_EQ(4u, records);
}

TYPED_TEST(HashCacheTest, InsertionAllocationFailuresKeepNothing) {
    typedef typename TypeParam::Cache Cache;
    const std::vector<std::string> what = TypeParam::InsertAllocations();
    const std::string key = TypeParam::Key(1000);
    auto setup = [] { return OwnedCache<TypeParam>(new Cache); };
    auto run = [](Cache& cache) { TypeParam::Insert(cache, 1000, Value(0)); };
    auto check = [&](Cache& cache, std::size_t nth) {
        const Lines lines = this->diagnostics.Take();
        // Failures are numbered from 1 and the list from 0. For the string cache, failure 2 is
        // entry 1, the array; for the integer cache it is the record.
        const std::string& failed = what.at(nth - 1);
        EXPECT_EQ(0u, cache.GetItemsCount());
        if (failed == "key") {
            EXPECT_EQ(CL_MEMORY_ERROR, cache.GetLastError());
            EXPECT_EQ((Lines{this->Line("Insert - CL_MEMORY_ERROR - Impossibile allocare chiave "
                                        "duplicata.")}),
                      lines);
        } else if (failed == "record") {
            EXPECT_EQ(CL_MEMORY_ERROR, cache.GetLastError());
            EXPECT_EQ((Lines{this->Line("Insert - CL_MEMORY_ERROR - Impossibile allocare "
                                        "l'elemento di Hash per la chiave key=<" +
                                        key + ">.")}),
                      lines);
            // The array had already been made when the record failed, so it may have slots, but no
            // half-made record may stay in one.
            for (unsigned int k = 0; k < cache.GetCurrentSize(); ++k) {
                EXPECT_EQ(nullptr, cache.GetHashTable()[k]) << k;  // the slot stays null
            }
        } else {
            EXPECT_EQ(CL_ACCESS_VIOLATION, cache.GetLastError());
            ExpectAssertion(lines, 0, "newHT", TypeParam::kReallocFile);
            ASSERT_EQ(4u, lines.size());
            // Only the start of the line is compared, because the index that follows depends on
            // the hash of the key.
            EXPECT_EQ(
                0u, lines[3].rfind(
                        this->Line("Insert - CL_ACCESS_VIOLATION - key=<" + key + ">, index=<"), 0))
                << lines[3];
            EXPECT_EQ(0u, cache.GetCurrentSize());
        }
        // The same insertion must work once memory is available again, which shows that the
        // failure left the cache usable. The owner of the cache then drains it.
        EXPECT_EQ(CL_SUCCESS, TypeParam::Insert(cache, 1000, Value(0)));
    };
    // Equality, not a lower bound: an insertion into a new cache makes exactly the allocations
    // listed, so one more or one fewer fails here.
    EXPECT_EQ(what.size(), TestAllocation::SweepFailures(setup, run, check));
}

TYPED_TEST(HashCacheTest, IteratorAllocationFailures) {
    typename TypeParam::Cache cache;
    this->Fill(cache, {1});
    void* it = nullptr;
    void* value = nullptr;
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, TypeParam::First(cache, it, value));
    }
    EXPECT_EQ(nullptr, it);
    ASSERT_EQ(CL_SUCCESS, TypeParam::First(cache, it, value));
    void* copy = nullptr;
    {
        // Only the duplicate fails; the original handle stays valid.
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.DuplicateIterator(it, copy));
    }
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ((Lines{this->Line("GetFirst - CL_MEMORY_ERROR - Impossibile allocare l'iteratore."),
                     this->Line("DuplicateIterator - CL_MEMORY_ERROR - Impossibile allocare "
                                "l'iteratore.")}),
              this->diagnostics.Lines());
    // This walk was not taken to its end, where the handle would have been released, so it is
    // released here.
    cache.ReleaseIterator(it);
    TypeParam::Drain(cache);
}

TYPED_TEST(HashCacheTest, CopiesAreDeepAndIndependent) {
    typedef typename TypeParam::Cache Cache;
    typedef typename TypeParam::Lookup Lookup;
    Cache source(211, 0, SlotSeven<Lookup>, nullptr);  // 1..4 in slots 7..10
    this->Fill(source, {1, 2, 3, 4});
    void* value = nullptr;
    // Leaves an unused record in slot 8, between keys that are still held, so the copy has to
    // reproduce it to keep key 4 reachable.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(source, 2, value));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(source, 9, value));  // copied as the last error
    const int lastError = source.GetLastError();

    Cache copy(source);
    EXPECT_EQ(lastError, copy.GetLastError());
    EXPECT_EQ(source.Capacity(), copy.Capacity());
    EXPECT_EQ(source.GetCurrentSize(), copy.GetCurrentSize());
    EXPECT_EQ(source.GetHash1(), copy.GetHash1());
    EXPECT_EQ(nullptr, copy.GetHash2());
    EXPECT_NE(source.GetHashTable(), copy.GetHashTable());
    for (unsigned int k = 7; k <= 10; ++k) {
        ASSERT_NE(nullptr, copy.GetHashTable()[k]) << k;  // the deleted record too
        // Different addresses with equal flags: the records are duplicated, not shared.
        EXPECT_NE(source.GetHashTable()[k], copy.GetHashTable()[k]);
        EXPECT_EQ(source.GetHashTable()[k]->used, copy.GetHashTable()[k]->used);
    }
    ASSERT_EQ(CL_SUCCESS, TypeParam::Find(copy, 4, value));  // found past the deleted record
    EXPECT_EQ(Value(4), value);

    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(source, 3, value));
    // Key 5 takes over the first deleted record of the source, slot 8. The copy has its own record
    // there and still holds 1, 3 and 4.
    this->Fill(source, {5});
    EXPECT_EQ((std::vector<std::intptr_t>{1, 3, 4}), HeldValues<TypeParam>(copy));

    Cache target(13);
    this->Fill(target, {8, 9});
    // Assignment replaces everything: the 19 slots become 313, and keys 8 and 9 are dropped.
    target = copy;
    EXPECT_EQ(313u, target.Capacity());
    EXPECT_EQ((std::vector<std::intptr_t>{1, 3, 4}), HeldValues<TypeParam>(target));
    auto* const* slots = target.GetHashTable();
    const Cache& itself = target;
    // Self-assignment must do nothing. Emptying the target first would destroy the pairs about to
    // be copied, so the array has to remain the same one.
    target = itself;
    EXPECT_EQ(slots, target.GetHashTable());
    EXPECT_EQ((std::vector<std::intptr_t>{1, 3, 4}), HeldValues<TypeParam>(target));

    Cache none;  // no array: the copy has none either
    Cache noneCopy(none);
    EXPECT_EQ(nullptr, noneCopy.GetHashTable());
    // Assigning a cache without an array also empties the target, which is why only source and
    // copy are drained at the end.
    target = none;
    EXPECT_EQ(nullptr, target.GetHashTable());
    EXPECT_EQ(0u, target.GetItemsCount());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::Drain(source);
    TypeParam::Drain(copy);
}

TYPED_TEST(HashCacheTest, CopiesThatCannotAllocate) {
    typedef typename TypeParam::Cache Cache;
    std::unique_ptr<Cache> source(new Cache);
    this->Fill(*source, {1, 2, 3});
    auto copy = [&] { return std::unique_ptr<Cache>(new Cache(*source)); };
    std::size_t points = 0;
    {
        TestAllocation::Counter counter;
        auto probe = copy();
        // A trial copy counts the allocations, and the first one, the cache object, is taken off.
        // What is left is the number of points at which copying the contents can fail.
        points = counter.Allocations() - 1;  // the object itself
        TypeParam::Drain(*probe);
    }
    // Starts at 2 because allocation 1 is the cache object itself. With 4 points the loop runs
    // from 2 to 5.
    for (std::size_t nth = 2; nth <= points + 1; ++nth) {
        std::unique_ptr<Cache> made;
        {
            TestAllocation::ScopedFailure failure(nth);
            made = copy();
        }
        // A copy that fails halfway keeps none of the pairs already copied: it is an empty cache
        // without an array, but with the capacity of the source.
        EXPECT_EQ(nullptr, made->GetHashTable()) << nth;
        EXPECT_EQ(0u, made->GetCurrentSize());
        EXPECT_EQ(1, made->IsEmpty());
        EXPECT_EQ(313u, made->Capacity());
        ExpectAssertion(this->diagnostics.Take(), 0, "newHT", TypeParam::kSource);
        this->Fill(*made, {7});
        TypeParam::Drain(*made);

        Cache target;
        this->Fill(target, {8});
        auto* const* slots = target.GetHashTable();
        {
            // Assignment creates no cache object, so its numbers are one lower: the array is
            // allocation 2 in the copy above and allocation 1 here.
            TestAllocation::ScopedFailure failure(nth - 1);
            target = *source;
        }
        // The target still has its own array and pair, so the new contents must be complete before
        // the old ones are released.
        EXPECT_EQ(slots, target.GetHashTable()) << nth;
        EXPECT_EQ((std::vector<std::intptr_t>{8}), HeldValues<TypeParam>(target));
        // Removes the lines of the failed assignment; in the next round the assertion is expected
        // at position 0.
        this->diagnostics.Clear();
        TypeParam::Drain(target);
    }
    // At least the array and three records are allocated, so a copy that shared records with its
    // source would fail here.
    EXPECT_LE(4u, points);
    TypeParam::Drain(*source);
}

}  // namespace
