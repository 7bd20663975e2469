// SPDX-License-Identifier: MIT
/*
 * The behaviour both vector caches share, run as one typed suite over the integer and the
 * string cache (the latter in duplicating mode): construction, growth and shrinking within the
 * bounds, the setters' ranges, record order, iteration by record address and stale handles,
 * allocation failures, deep copies, the dump, and a random run against a std::map model.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocationFailure.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"
#include "VectorCache.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Vect;
using CacheLibrary::String::CCacheStringVect;

// How a test speaks to each cache with small integer keys: key n is the number n, or "k<n>"
// copied by the cache (mode 1).
template <class C>
struct VectorKind : CacheKinds::NumberedPairs<C> {
    typedef typename CacheKinds::NumberedPairs<C>::Family Family;
    // The file name that the second line of a failed construction's assertion has to end with.
    static constexpr const char* kHeader = CacheKinds::Description<C>::kConstructionFile;

    // Reads the record straight from the array without a bounds check, so the index must be below
    // GetItemsCount().
    static int KeyAt(const C& cache, unsigned int index) {
        return Family::NumberOf(cache.GetBuffer()[index].key);
    }
    // Only the string cache writes its address in the dump.
    static std::string AddressLine(const C& cache) {
        // An ordinary `if`, so both branches compile for both caches, and the integer cache
        // returns before the address is written.
        if (!std::is_same_v<Family, CacheKinds::StringFamily>) return "";
        std::ostringstream out;
        out << "this = " << static_cast<const void*>(&cache) << "\n";
        return out.str();
    }
};

typedef VectorKind<CCacheInt64Vect> Int64Family;
typedef VectorKind<CCacheStringVect> StringFamily;

// Key 3 stands for address 1003 and key -1 for 999. The base keeps small negative keys away from
// null, which lets ValueOf(-1) serve as a marker for an output that must stay untouched.
void* ValueOf(int key) {
    return TestValues::Value(key, 1000);
}

std::string PointerText(const void* pointer) {
    return TestValues::PointerInDump(pointer);
}

// The fixture for both caches. Its destructor empties only the member `cache`, and does so before
// that member is destroyed; a test that builds further caches has to call DeleteAll on them
// itself, or the string cache's key copies are left over.
template <class Family>
class VectorCacheTest : public DiagnosticsTest {
protected:
    typedef typename Family::Cache Cache;

    // Gives the string cache's key copies back; the integer cache has nothing to give.
    ~VectorCacheTest() override { Family::DeleteAll(cache, nullptr); }

    // Inserts the keys from first to last, both included, in ascending order; with first greater
    // than last it inserts nothing, which the tables use for zero records. A failed ASSERT leaves
    // this helper but not the test that called it.
    static void Fill(Cache& target, int first, int last) {
        for (int key = first; key <= last; ++key)
            ASSERT_EQ(CL_SUCCESS, Family::Insert(target, key, ValueOf(key))) << key;
    }

    // Deletes in ascending key order. The order matters to tests that look at the array
    // afterwards, because a deletion moves the last record into the hole.
    static void Drain(Cache& target, int first, int last) {
        for (int key = first; key <= last; ++key) {
            void* value = nullptr;
            ASSERT_EQ(CL_SUCCESS, Family::Delete(target, key, value)) << key;
        }
    }

    // The keys in buffer order.
    static std::vector<int> Order(const Cache& target) {
        std::vector<int> keys;
        // The count is asked for through a non-const reference, although nothing is changed; the
        // cast lets callers pass a const cache.
        Cache& reader = const_cast<Cache&>(target);
        for (unsigned int i = 0; i < reader.GetItemsCount(); ++i)
            keys.push_back(Family::KeyAt(target, i));
        return keys;
    }

    // Builds the whole diagnostic line from the part after the class name, so that one expected
    // text serves both caches.
    static std::string Line(const std::string& rest) {
        return "ERROR " + std::string(Family::kName) + ": " + rest;
    }

    Cache cache;
};

typedef ::testing::Types<Int64Family, StringFamily> Families;
TYPED_TEST_SUITE(VectorCacheTest, Families, CacheKinds::Names);

// ---- Construction ----

TYPED_TEST(VectorCacheTest, DefaultsAndQueriesLeaveTheLastErrorAlone) {
    auto& cache = this->cache;
    void* value = nullptr;
    // The failed lookup plants CL_NOT_FOUND as the last error. The getters and the dump that
    // follow must not reset it, which is checked after the dump.
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(cache, 1, value));
    EXPECT_EQ(10u, cache.Capacity());
    EXPECT_EQ(0u, cache.GetReserveMin());
    EXPECT_EQ(-1, cache.GetReserveMax());
    EXPECT_EQ(10u, cache.GetStepDimOnNew());
    EXPECT_EQ(8, cache.GetStepDimOnDelete());
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_EQ(0u, cache.GetItemsCount());
    ASSERT_NE(nullptr, cache.GetBuffer());
    // The ten slots lie beyond the zero records, so this checks that a fresh array is cleared and
    // not left with whatever the heap held.
    for (unsigned int i = 0; i < 10; ++i) {
        EXPECT_TRUE(cache.GetBuffer()[i].key == 0);
        EXPECT_EQ(nullptr, cache.GetBuffer()[i].value);
    }
    std::ostringstream dump;
    cache.Dump(dump);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    EXPECT_NE(std::string::npos,
              dump.str().find("\nReserve memory capacity: min = 0, max = INFINITE;\n"));
}

TYPED_TEST(VectorCacheTest, ZeroCapacityHasNoArrayAndEveryOperationIsSafe) {
    typename TypeParam::Cache empty(0u);
    EXPECT_EQ(nullptr, empty.GetBuffer());
    EXPECT_EQ(0u, empty.Capacity());
    std::ostringstream dump;
    empty.Dump(dump);
    EXPECT_NE(std::string::npos, dump.str().find("\nm_pBuffer = NULL POINTER ;\n"));
    void* value = nullptr;
    void* iterator = nullptr;
    // With no array a first visit is an ordinary end of iteration: not found, with the handle
    // still null, and not an error about the handle.
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Visit(empty, true, iterator, value, nullptr));
    EXPECT_EQ(nullptr, iterator);
    EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(empty, nullptr));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Delete(empty, 1, value));
    // A non-null address that belongs to no array. With no record that could follow it, the handle
    // must be refused.
    void* foreign = &value;
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(empty, false, foreign, value, nullptr));
    // The refusal just above wrote its line. It is dropped so that the later check for silence
    // concerns the insertion alone.
    this->diagnostics.Clear();
    EXPECT_EQ(CL_SUCCESS, TypeParam::Insert(empty, 1, ValueOf(1)));
    EXPECT_EQ(10u, empty.Capacity());  // one growth step
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::DeleteAll(empty, nullptr);
}

TYPED_TEST(VectorCacheTest, ConstructorWithoutMemoryReportsAndStartsWithNoArray) {
    // Size 10 goes through the default constructor and 5 through the one that takes a size; both
    // must fail in the same way.
    for (unsigned int size : {10u, 5u}) {
        // The optional holds the cache in its own storage, so building the object needs no heap
        // block and the forced failure falls on the array.
        std::optional<typename TypeParam::Cache> cache;
        {
            TestAllocation::ScopedFailure failure(1);
            if (size == 10)
                cache.emplace();
            else
                cache.emplace(size);
        }
        const std::vector<std::string> lines = this->diagnostics.Take();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("ERROR CL_ASSERT - 1/3 - Expression \"m_pBuffer\" can't be NULL!", lines[0]);
        EXPECT_EQ(std::string("ERROR CL_ASSERT - 2/3 - File: ") + TypeParam::kHeader, lines[1]);
        // Only the start of the third line is compared, because the line number after it changes
        // whenever the header is edited.
        EXPECT_EQ(0u, lines[2].find("ERROR CL_ASSERT - 3/3 - Line: "));
        EXPECT_EQ(nullptr, cache->GetBuffer());
        EXPECT_EQ(0u, cache->Capacity());
        // The cache must recover from having no array: the first insertion grows it from 0 to 10
        // and the eleventh from 10 to 20. The size passed to the constructor plays no part any
        // more.
        this->Fill(*cache, 1, 11);
        EXPECT_EQ(20u, cache->Capacity());
        TypeParam::DeleteAll(*cache, nullptr);
    }
}

// ---- Capacity ----

TYPED_TEST(VectorCacheTest, GrowsByTheStepAndStopsAtTheUpperBound) {
    auto& cache = this->cache;
    this->Fill(cache, 1, 10);
    EXPECT_EQ(10u, cache.Capacity());
    // The eleventh record finds the array full, so capacity rises by the default step of 10 to 20.
    this->Fill(cache, 11, 11);
    EXPECT_EQ(20u, cache.Capacity());

    typename TypeParam::Cache bounded;
    this->Fill(bounded, 1, 10);
    ASSERT_EQ(CL_SUCCESS, bounded.ReserveMax(15));
    EXPECT_EQ(10u, bounded.Capacity());  // a bound above the capacity changes no array
    // A full step would give 10 + 10 = 20, beyond the bound of 15, so the target is cut to 15
    // instead of the insertion being refused.
    this->Fill(bounded, 11, 11);
    EXPECT_EQ(15u, bounded.Capacity());  // a last, shorter step
    this->Fill(bounded, 12, 15);
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    // Now the array is full and its capacity equals the bound, so nothing is left to grow into.
    // The refusal must leave the fifteen records as they are.
    EXPECT_EQ(CL_OVERFLOW, TypeParam::Insert(bounded, 16, ValueOf(16)));
    EXPECT_EQ(CL_OVERFLOW, bounded.GetLastError());
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "Insert - CL_OVERFLOW - Il vincolo superiore di allocazione di memoria imposto "
                  "non consente la riallocazione e l'immissione del nuovo elemento.")},
              this->diagnostics.Take());
    // A present key is refused before the capacity is looked at, and keeps its value.
    EXPECT_EQ(CL_ALREADY_EXISTS, TypeParam::Insert(bounded, 3, ValueOf(99)));
    // The refused insertion offered ValueOf(99), so finding ValueOf(3) shows that the old value
    // was not overwritten.
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, TypeParam::Find(bounded, 3, value));
    EXPECT_EQ(ValueOf(3), value);
    EXPECT_EQ(15u, bounded.GetItemsCount());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    TypeParam::DeleteAll(bounded, nullptr);
}

TYPED_TEST(VectorCacheTest, ReserveMaxChecksAndShrinks) {
    struct Case {
        int records;
        unsigned int reserveMin;
        int bound;
        int code;
        int reserveMaxAfter;
        unsigned int capacityAfter;
        const char* line;
    };
    // The rows pin down the edges. A bound of 5 is too small for 6 records, while 6 is just enough
    // and cuts the array from 10 to 6. A bound of 2 lies below the lower bound of 3, while 3
    // equals it and is accepted. A bound of 40 is stored without growing the array. The \xE8 in
    // the texts is a single byte, so the lines are compared as single-byte text, not as UTF-8.
    const Case cases[] = {
        {6, 0, 5, CL_ERROR, -1, 10,
         "ReserveMax - CL_ERROR - Il valore specificato <5> non \xE8 sufficiente per contenere "
         "i <6> elementi attualmente presenti."},
        {0, 3, 2, CL_BAD_PARAM, -1, 10,
         "ReserveMax - CL_BAD_PARAM - Il valore richiesto <2> \xE8 inferiore a m_uReserveMin=<3>."},
        {0, 3, 3, CL_SUCCESS, 3, 3, nullptr},
        {6, 0, 6, CL_SUCCESS, 6, 6, nullptr},
        {6, 0, 40, CL_SUCCESS, 40, 10, nullptr},
        {6, 0, -1, CL_SUCCESS, -1, 10, nullptr},
        {6, 0, -5, CL_SUCCESS, -5, 10, nullptr},  // read as unsigned: kept, bounds nothing here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        typename TypeParam::Cache cache;
        this->Fill(cache, 1, c.records);
        // The lower bound is set before the call under test. Neither 0 nor 3 exceeds the starting
        // capacity of 10, so the array is still untouched when ReserveMax runs.
        ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(c.reserveMin));
        EXPECT_EQ(c.code, cache.ReserveMax(c.bound));
        // The last error must equal the returned code on success as well, so an accepted bound
        // replaces whatever code was there before.
        EXPECT_EQ(c.code, cache.GetLastError());
        EXPECT_EQ(c.reserveMaxAfter, cache.GetReserveMax());
        EXPECT_EQ(c.capacityAfter, cache.Capacity());
        EXPECT_EQ(static_cast<unsigned int>(c.records), cache.GetItemsCount());
        // An accepted bound must write nothing, and a refused one exactly one line.
        const std::vector<std::string> expected =
            c.line ? std::vector<std::string>{this->Line(c.line)} : std::vector<std::string>{};
        EXPECT_EQ(expected, this->diagnostics.Take());
        TypeParam::DeleteAll(cache, nullptr);
    }
    typename TypeParam::Cache negative;
    // The dump writes INFINITE for -1 alone; another negative bound appears as the number that was
    // given.
    ASSERT_EQ(CL_SUCCESS, negative.ReserveMax(-5));
    std::ostringstream dump;
    negative.Dump(dump);
    EXPECT_NE(std::string::npos, dump.str().find("min = 0, max = -5;\n"));
}

TYPED_TEST(VectorCacheTest, ReserveMinRangeAndGrowth) {
    auto& cache = this->cache;
    // A printf format and not a finished line: %u takes the requested bound and %d the upper bound
    // in force, -1 when there is none.
    const std::string above =
        "ReserveMin - CL_BAD_PARAM - Il valore richiesto <%u> \xE8 superiore al massimo "
        "rappresentabile o a m_nReserveMax=<%d>.";
    // Captures `above` and the fixture, and yields the single line expected for a refused bound,
    // ready to compare with what was captured.
    auto refusal = [&](unsigned int bound, int reserveMax) {
        char text[256];
        std::snprintf(text, sizeof text, above.c_str(), bound, reserveMax);
        return std::vector<std::string>{this->Line(text)};
    };
    EXPECT_EQ(CL_SUCCESS, cache.ReserveMin(0));
    EXPECT_EQ(CL_SUCCESS, cache.ReserveMin(1));
    EXPECT_EQ(10u, cache.Capacity());  // a bound below the capacity changes no array
    // 2147483647 is the first value out of range. Together with 4294967295 it shows that the test
    // is made on the unsigned value and that large numbers do not slip through as negative ones.
    EXPECT_EQ(CL_BAD_PARAM, cache.ReserveMin(2147483647u));
    EXPECT_EQ(refusal(2147483647u, -1), this->diagnostics.Take());
    EXPECT_EQ(CL_BAD_PARAM, cache.ReserveMin(4294967295u));
    EXPECT_EQ(refusal(4294967295u, -1), this->diagnostics.Take());
    // The two refusals must leave the bound of 1 that was accepted before them.
    EXPECT_EQ(1u, cache.GetReserveMin());
    {
        // 2147483646 passes the range test; the allocation it then needs is made to fail.
        TestAllocation::ScopedFailure failure(1);
        // With records of 16 bytes this request comes to about 32 GiB. Making the allocation fail
        // keeps the result from depending on the memory of the machine.
        EXPECT_EQ(CL_MEMORY_ERROR, cache.ReserveMin(2147483646u));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "ReserveMin - CL_MEMORY_ERROR - Impossibile riallocare fino al nuovo limite "
                  "inferiore.")},
              this->diagnostics.Take());
    // The new bound may be stored only once the array has reached it, or the capacity would lie
    // below the lower bound.
    EXPECT_EQ(1u, cache.GetReserveMin());
    EXPECT_EQ(10u, cache.Capacity());

    ASSERT_EQ(CL_SUCCESS, cache.ReserveMax(30));
    // With an upper bound in force, 31 is refused for exceeding 30, although it is well inside the
    // general range.
    EXPECT_EQ(CL_BAD_PARAM, cache.ReserveMin(31));
    EXPECT_EQ(refusal(31, 30), this->diagnostics.Take());
    EXPECT_EQ(CL_BAD_PARAM, cache.ReserveMin(2147483647u));
    EXPECT_EQ(refusal(2147483647u, 30), this->diagnostics.Take());
    this->Fill(cache, 1, 4);
    // Raising the lower bound grows the array to exactly that size. A growth step from 10 would
    // have given 20.
    EXPECT_EQ(CL_SUCCESS, cache.ReserveMin(11));
    EXPECT_EQ(11u, cache.Capacity());
    EXPECT_EQ(CL_SUCCESS, cache.ReserveMin(30));  // equal to the upper bound
    EXPECT_EQ(30u, cache.Capacity());
    // Two reallocations have taken place by now, and the records must have come through both in
    // their old order.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), this->Order(cache));
    EXPECT_EQ(30u, cache.GetReserveMin());
}

TYPED_TEST(VectorCacheTest, StepSettersAcceptOneTo2147483646) {
    auto& cache = this->cache;
    const std::string tail =
        " - CL_BAD_PARAM - Il valore specificato non \xE8 maggiore di zero o inferiore al "
        "massimo rappresentabile.";
    // Both setters have the same signature, so a pointer to member lets one loop put them through
    // the same table.
    struct Setter {
        const char* name;
        int (TypeParam::Cache::*set)(unsigned int);
    };
    const Setter setters[] = {{"SetStepDimOnNew", &TypeParam::Cache::SetStepDimOnNew},
                              {"SetStepDimOnDelete", &TypeParam::Cache::SetStepDimOnDelete}};
    // 0 and 2147483647 lie just outside the range, and 1 and 2147483646 just inside it.
    const struct {
        unsigned int step;
        int code;
    } cases[] = {{0, CL_BAD_PARAM},
                 {1, CL_SUCCESS},
                 {2147483646u, CL_SUCCESS},
                 {2147483647u, CL_BAD_PARAM},
                 {4294967295u, CL_BAD_PARAM}};
    for (const Setter& setter : setters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(c.step));
            // Each case starts from a step of 7, a value absent from the table, so a refused step
            // shows up as 7 still being there.
            ASSERT_EQ(CL_SUCCESS, (cache.*setter.set)(7));
            EXPECT_EQ(c.code, (cache.*setter.set)(c.step));
            const unsigned int kept = c.code == CL_SUCCESS ? c.step : 7;
            // The getter is chosen by comparing member pointers. GetStepDimOnDelete returns a
            // signed number, hence the cast before the comparison.
            EXPECT_EQ(kept, setter.set == &TypeParam::Cache::SetStepDimOnNew
                                ? cache.GetStepDimOnNew()
                                : static_cast<unsigned int>(cache.GetStepDimOnDelete()));
            const std::vector<std::string> expected =
                c.code == CL_SUCCESS ? std::vector<std::string>{}
                                     : std::vector<std::string>{this->Line(setter.name + tail)};
            EXPECT_EQ(expected, this->diagnostics.Take());
        }
    }
    EXPECT_EQ(10u, cache.Capacity());  // the array is not touched
    // The new steps apply from the next growth and the next shrink decision.
    ASSERT_EQ(CL_SUCCESS, cache.SetStepDimOnNew(1));
    // With both steps at 1, the eleventh record takes the capacity from 10 to 11. Deleting it
    // leaves 11 - 10 = 1 slot free, which reaches the step and brings the capacity back to 10.
    ASSERT_EQ(CL_SUCCESS, cache.SetStepDimOnDelete(1));
    this->Fill(cache, 1, 11);
    EXPECT_EQ(11u, cache.Capacity());
    this->Drain(cache, 11, 11);
    EXPECT_EQ(10u, cache.Capacity());
}

TYPED_TEST(VectorCacheTest, DeletionsShrinkByTheStepDownToTheLowerBound) {
    // The default shrink step is 8. The second round sets a lower bound of 5, at which the shrink
    // has to stop.
    for (unsigned int reserveMin : {0u, 5u}) {
        SCOPED_TRACE(reserveMin);
        typename TypeParam::Cache cache;
        ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(reserveMin));
        this->Fill(cache, 1, 10);
        // Three records remain and 10 - 3 = 7 slots are free, one short of the step, so the array
        // keeps its size.
        this->Drain(cache, 1, 7);
        EXPECT_EQ(10u, cache.Capacity());
        this->Drain(cache, 8, 8);
        // The eighth deletion leaves 8 slots free. The target is the capacity less the step, 10 -
        // 8 = 2, raised to 5 where the lower bound demands it.
        const unsigned int shrunk = reserveMin == 0 ? 2 : 5;
        EXPECT_EQ(shrunk, cache.Capacity());
        // The order follows from the holes being filled from the end. Deleting 1 moves 10 to the
        // front, deleting 2 moves 9 into second place, and the later deletions touch only the
        // places behind them.
        EXPECT_EQ((std::vector<int>{10, 9}), this->Order(cache));
        // One record is left, with 1 slot free of 2 or 4 free of 5. Both are under the step of 8,
        // so no further shrink follows.
        this->Drain(cache, 9, 9);
        EXPECT_EQ(shrunk, cache.Capacity());
        TypeParam::DeleteAll(cache, nullptr);
    }
    // A shrink to nothing still leaves an array, which the dump lists as empty.
    typename TypeParam::Cache small(8u);
    this->Fill(small, 1, 1);
    this->Drain(small, 1, 1);
    EXPECT_EQ(0u, small.Capacity());
    // This differs from a cache built with capacity 0 or emptied by DeleteAll without a lower
    // bound, where the array pointer is null. Code that looks at the buffer must allow for both
    // forms.
    EXPECT_NE(nullptr, small.GetBuffer());
    std::ostringstream dump;
    small.Dump(dump);
    EXPECT_NE(std::string::npos,
              dump.str().find("\nm_pBuffer = SEE THE ELEMENT LIST BELOW:\nm_pBuffer --- END\n"));
    // Growing from a capacity of zero takes the usual step of 10, even though the array pointer is
    // not null this time.
    EXPECT_EQ(CL_SUCCESS, TypeParam::Insert(small, 2, ValueOf(2)));
    EXPECT_EQ(10u, small.Capacity());
    TypeParam::DeleteAll(small, nullptr);
}

// ---- Pairs ----

TYPED_TEST(VectorCacheTest, DeleteMovesTheLastRecordIntoTheHole) {
    auto& cache = this->cache;
    this->Fill(cache, 1, 3);
    void* value = nullptr;
    // Key 1 sits in slot 0, so the last record, key 3, is moved there. Nothing between them
    // shifts, and the order becomes 3, 2.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 1, value));
    EXPECT_EQ(ValueOf(1), value);
    EXPECT_EQ((std::vector<int>{3, 2}), this->Order(cache));
    void* iterator = nullptr;
    int key = 0;
    // Iteration follows the array and not the order of insertion, so key 3 now comes first and
    // must have brought its own value with it.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, iterator, value, &key));
    EXPECT_EQ(3, key);
    EXPECT_EQ(ValueOf(3), value);
    cache.ReleaseIterator(iterator);
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 2, value));  // the last: nothing moves
    EXPECT_EQ((std::vector<int>{3}), this->Order(cache));

    // A marker value that no key in this test stands for. A failed lookup or deletion must leave
    // the output argument as it was.
    void* untouched = ValueOf(-1);
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(cache, 1, untouched));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Delete(cache, 1, untouched));
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    EXPECT_EQ(ValueOf(-1), untouched);
    // A missing key is a normal answer, reported by code and last error but not by a diagnostic
    // line.
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(VectorCacheTest, DeleteAllReleasesLastFirstAndResetsTheCapacity) {
    // The release callback is a plain function pointer and cannot capture, so the list it fills
    // has to be static. It outlives a single round, hence the clear at the start of each.
    static std::vector<void*> released;
    struct Recorder {
        static void Release(void* value) { released.push_back(value); }
    };
    for (unsigned int reserveMin : {0u, 3u}) {
        SCOPED_TRACE(reserveMin);
        released.clear();
        typename TypeParam::Cache cache;
        ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(reserveMin));
        this->Fill(cache, 1, 14);
        EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, &Recorder::Release));
        std::vector<void*> expected;
        // The callback has to receive the values from the last record back to the first: 14 down
        // to 1.
        for (int key = 14; key >= 1; --key) expected.push_back(ValueOf(key));
        EXPECT_EQ(expected, released);
        EXPECT_EQ(1, cache.IsEmpty());
        // The fourteen records had grown the array to 20. DeleteAll brings it down to the lower
        // bound and not to the starting capacity of 10.
        EXPECT_EQ(reserveMin, cache.Capacity());
        // With no lower bound the array is given up altogether; with a bound of 3 an array of
        // three slots must exist.
        EXPECT_EQ(reserveMin == 0, cache.GetBuffer() == nullptr);
        this->Fill(cache, 1, 2);
        EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, nullptr));  // releases nothing
        EXPECT_EQ(0u, cache.GetItemsCount());
        // On an empty cache the callback must not run, which is why the total after the loop is
        // still the 14 of the last round.
        EXPECT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, &Recorder::Release));
    }
    EXPECT_EQ(14u, released.size());
}

// ---- Iteration ----

TYPED_TEST(VectorCacheTest, IterationProtocol) {
    auto& cache = this->cache;
    this->Fill(cache, 1, 3);
    void* iterator = nullptr;
    void* value = nullptr;
    int key = 0;
    std::vector<int> seen;
    // The flag selects the call: true starts with GetFirst, false goes on with GetNext. The handle
    // must be null at the start.
    for (int code = TypeParam::Visit(cache, true, iterator, value, &key); code == CL_SUCCESS;
         code = TypeParam::Visit(cache, false, iterator, value, &key)) {
        EXPECT_EQ(ValueOf(key), value);
        seen.push_back(key);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    // Reaching the end sets the handle back to null, so the same variable can start the next
    // iteration without being released first.
    EXPECT_EQ(nullptr, iterator);
    EXPECT_TRUE(this->diagnostics.Lines().empty());

    // A null key out still delivers the value. (The null convention is every cache's: see the
    // handle refusals.)
    value = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, iterator, value, nullptr));
    EXPECT_EQ(ValueOf(1), value);

    // A handle is the record's address: its duplicate is the same address, moving on its own.
    void* copy = nullptr;
    // Duplicating allocates no separate state that a test could tell apart; the handle itself is
    // the whole position. Advancing one therefore cannot disturb the other.
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(iterator, copy));
    EXPECT_EQ(iterator, copy);
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, false, copy, value, &key));
    EXPECT_EQ(2, key);
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(copy));
    EXPECT_EQ(nullptr, copy);
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, false, iterator, value, &key));
    EXPECT_EQ(2, key);  // the original did not move with the copy
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(iterator));
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(iterator));  // a null handle is accepted
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(VectorCacheTest, IterationSurvivesAppendsAndRefusesHandlesPastTheRecords) {
    auto& cache = this->cache;
    this->Fill(cache, 1, 3);
    void* iterator = nullptr;
    void* value = nullptr;
    int key = 0;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, iterator, value, &key));
    // Four records fit in the capacity of 10, so the array stays where it is and the handle
    // remains a valid address. An insertion that reallocates would not give that guarantee.
    this->Fill(cache, 4, 4);  // no growth: the running iteration reaches the new record
    std::vector<int> rest;
    while (TypeParam::Visit(cache, false, iterator, value, &key) == CL_SUCCESS) rest.push_back(key);
    EXPECT_EQ((std::vector<int>{2, 3, 4}), rest);

    // A handle on the old last record lies past the end once a Delete moved that record.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, iterator, value, &key));
    // Three steps take the handle from the first record to the fourth, which is the last.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, false, iterator, value, &key));
    ASSERT_EQ(4, key);
    // Record 4 moves into slot 0 and three records remain. The handle still points at slot 3, so
    // its next record would be slot 4, beyond the three in use.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 1, value));
    void* stale = iterator;
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, iterator, value, &key));
    // A refused handle is left as it was, in contrast to the ordinary end of an iteration, which
    // turns it into null.
    EXPECT_EQ(stale, iterator);
    this->diagnostics.Clear();
    cache.ReleaseIterator(iterator);
}

TYPED_TEST(VectorCacheTest, StaleHandleAfterDeleteAllIsRefusedWithItsValues) {
    auto& cache = this->cache;
    // Because of the lower bound, DeleteAll ends with an array of four slots instead of none. The
    // two later insertions fit without growth.
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(4));
    this->Fill(cache, 1, 3);
    void* iterator = nullptr;
    void* value = nullptr;
    int key = 0;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, iterator, value, &key));
    ASSERT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, nullptr));
    this->Fill(cache, 7, 8);  // a new array: the old address is outside it
    const void* stale = iterator;
    // The value and key are set to markers, so the checks below can tell whether the refused call
    // wrote to its outputs.
    value = ValueOf(-1);
    key = -1;
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, iterator, value, &key));
    EXPECT_EQ(stale, iterator);
    EXPECT_EQ(ValueOf(-1), value);
    EXPECT_EQ(-1, key);
    char text[256];
    // The line reports the handle, the address one record further on, the array and the record
    // count. A record takes 16 bytes, and the count is 2 after the second fill.
    std::snprintf(text, sizeof text,
                  "GetNext - CL_ACCESS_VIOLATION - iter=<%p>, nextItem=<%p>, m_pBuffer=<%p>, "
                  "m_uCurrentSize=<%u>.",
                  stale,
                  reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(stale) + 16),
                  static_cast<void*>(cache.GetBuffer()), 2u);
    EXPECT_EQ(std::vector<std::string>{this->Line(text)}, this->diagnostics.Take());
}

// Handles are judged by the record after them alone: only one whose next record is in use is
// followed, whatever it points at itself.
TYPED_TEST(VectorCacheTest, ForeignHandlesAreRefusedUnlessTheirNextRecordIsInUse) {
    auto& cache = this->cache;
    // The handles are computed on integers, because pointer arithmetic that leaves the array would
    // be undefined behaviour.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(cache.GetBuffer());
    auto handleAt = [first](int records) {
        return reinterpret_cast<void*>(first + static_cast<std::intptr_t>(records) * 16);
    };
    void* value = nullptr;
    int key = 0;
    // Offset -1 has slot 0 as its next record, which lies in the array but is not in use while the
    // cache is empty.
    for (int offset : {-1, 0, 3}) {  // an empty cache follows nothing
        void* handle = handleAt(offset);
        EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, handle, value, &key));
    }
    this->Fill(cache, 1, 2);
    // With two records these handles have slots -1, 3, 6 and -99999 next, none of them in use.
    // Offset 1 is absent because the last record leads to the normal end of the iteration and not
    // to a refusal.
    for (int offset : {-2, 2, 5, -100000}) {
        SCOPED_TRACE(offset);
        void* handle = handleAt(offset);
        EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, handle, value, &key));
        EXPECT_EQ(handleAt(offset), handle);
    }
    // Three refusals on the empty cache and four on the filled one, with one line each.
    EXPECT_EQ(7u, this->diagnostics.Take().size());
    // One record before the array is no record at all, yet the slot after it is record 0, which is
    // in use. The call delivers key 1 and moves the handle onto the array.
    void* beforeFirst = handleAt(-1);
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, false, beforeFirst, value, &key));
    EXPECT_EQ(1, key);
    EXPECT_EQ(handleAt(0), beforeFirst);
}

// ---- Allocation failures ----

TYPED_TEST(VectorCacheTest, AllocationFailuresLeaveTheCacheConsistent) {
    auto& cache = this->cache;
    // Ten records fill the array, so the next insertion cannot succeed without an allocation.
    this->Fill(cache, 1, 10);
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, TypeParam::Insert(cache, 11, ValueOf(11)));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "Insert - CL_MEMORY_ERROR - Risorse insufficienti per riallocare l'array con "
                  "newCapacity=<20>.")},
              this->diagnostics.Take());
    void* value = nullptr;
    // The failed growth must leave no trace: no new record, the same count and the old array.
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(cache, 11, value));
    EXPECT_EQ(10u, cache.GetItemsCount());
    EXPECT_EQ(10u, cache.Capacity());

    // Stops one deletion short of a shrink, with 7 free slots against a step of 8, so that the
    // next Delete has to reallocate.
    this->Drain(cache, 1, 7);
    {
        TestAllocation::ScopedFailure failure(1);
        // The shrink is a saving and not a need. The record is removed first, and a failure
        // afterwards is reported by a code that says the deletion itself succeeded.
        EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, TypeParam::Delete(cache, 8, value));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "Delete - CL_MEMORY_ERROR_NOT_FAIL - Impossibile riallocare il vettore con "
                  "newCapacity=<2>; riallocazione posticipata.")},
              this->diagnostics.Take());
    EXPECT_EQ(ValueOf(8), value);  // the deletion stands
    EXPECT_EQ((std::vector<int>{10, 9}), this->Order(cache));
    EXPECT_EQ(10u, cache.Capacity());
    // One record is left and 9 slots are free, so the postponed shrink is tried again. The target
    // is 10 - 8 = 2, not the record count of 1.
    this->Drain(cache, 9, 9);  // the next deletion decides again
    EXPECT_EQ(2u, cache.Capacity());

    // Keys 10, 20 and 21 are now present. The third did not fit in two slots and grew the array to
    // 2 + 10 = 12, so a bound of 3 calls for a real reallocation.
    this->Fill(cache, 20, 21);
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.ReserveMax(3));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "ReserveMax - CL_MEMORY_ERROR - Impossibile riallocare l'array fino a <3>.")},
              this->diagnostics.Take());
    // The bound is not stored when the array cannot follow it, or the capacity would exceed the
    // upper bound.
    EXPECT_EQ(-1, cache.GetReserveMax());
    EXPECT_EQ(CL_SUCCESS, cache.ReserveMax(3));
    EXPECT_EQ(3u, cache.Capacity());

    // A lower bound of 2 under a capacity of 3 gives DeleteAll a smaller array to allocate. With
    // no lower bound it would merely drop the array.
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(2));
    const auto* before = cache.GetBuffer();
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR_NOT_FAIL, TypeParam::DeleteAll(cache, nullptr));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "DeleteAll - CL_MEMORY_ERROR_NOT_FAIL - Impossibile rialloocare alla "
                  "ReserveMin=<2> dopo la cancellazione elemento per elemento.")},
              this->diagnostics.Take());
    EXPECT_EQ(1, cache.IsEmpty());
    // The records are gone, but the old array stays in use with its three slots, so the cache can
    // go on working.
    EXPECT_EQ(before, cache.GetBuffer());
    EXPECT_EQ(3u, cache.Capacity());
}

// ---- Copies ----

TYPED_TEST(VectorCacheTest, CopiesAreDeepAndIndependent) {
    typedef typename TypeParam::Cache Cache;
    auto& source = this->cache;
    ASSERT_EQ(CL_SUCCESS, source.ReserveMax(40));
    // Raises the capacity from 10 to 12. Each setting in this test differs from its default, so a
    // copy that missed one would be noticed.
    ASSERT_EQ(CL_SUCCESS, source.ReserveMin(12));
    ASSERT_EQ(CL_SUCCESS, source.SetStepDimOnNew(3));
    ASSERT_EQ(CL_SUCCESS, source.SetStepDimOnDelete(5));
    this->Fill(source, 1, 4);
    void* value = nullptr;
    // Plants CL_NOT_FOUND as the last error, so that the copies can be checked for carrying it
    // over.
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(source, 99, value));

    auto expectSame = [&](Cache& copy) {
        // The arrays must be distinct, or a change to one cache would show in the other.
        EXPECT_NE(source.GetBuffer(), copy.GetBuffer());
        EXPECT_EQ(12u, copy.Capacity());
        EXPECT_EQ(12u, copy.GetReserveMin());
        EXPECT_EQ(40, copy.GetReserveMax());
        EXPECT_EQ(3u, copy.GetStepDimOnNew());
        EXPECT_EQ(5, copy.GetStepDimOnDelete());
        EXPECT_EQ(CL_NOT_FOUND, copy.GetLastError());
        EXPECT_EQ(this->Order(source), this->Order(copy));
    };
    Cache constructed(source);
    expectSame(constructed);
    // Starts with another capacity and other records, so the assignment has to replace both and
    // not merely add what is missing.
    Cache assigned(3u);
    this->Fill(assigned, 50, 52);  // owned before the assignment: released by it
    assigned = source;
    expectSame(assigned);
    // Assigning through an alias makes the source and the target the same object. An assignment
    // that released its own records before reading the source would end up empty here.
    Cache& alias = assigned;
    assigned = alias;
    expectSame(assigned);

    // Each copy is changed in its own way, and then the orders of the three caches are compared.
    // Deleting key 1 moves key 4 to the front of the first copy alone.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(constructed, 1, value));
    this->Fill(assigned, 5, 5);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), this->Order(source));
    EXPECT_EQ((std::vector<int>{4, 2, 3}), this->Order(constructed));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), this->Order(assigned));
    EXPECT_TRUE(this->diagnostics.Lines().empty());

    // A source without an array has nothing to duplicate, and its copy must not have one either.
    typename TypeParam::Cache bare(0u);
    Cache fromBare(bare);
    EXPECT_EQ(nullptr, fromBare.GetBuffer());
    TypeParam::DeleteAll(constructed, nullptr);
    TypeParam::DeleteAll(assigned, nullptr);
}

TYPED_TEST(VectorCacheTest, CopyWithoutMemoryIsEmptyButUsable) {
    typedef typename TypeParam::Cache Cache;
    // Holds what one failure point works on. The destructor empties both caches, and the copy may
    // be null when its own allocation failed.
    struct State {
        Cache source;
        std::unique_ptr<Cache> copy;
        ~State() {
            TypeParam::DeleteAll(source, nullptr);
            if (copy) TypeParam::DeleteAll(*copy, nullptr);
        }
    };
    // Builds a fresh state for the sweep, with a lower bound of 4 that a failed copy must not take
    // over.
    auto setup = [this] {
        auto state = std::make_unique<State>();
        state->source.ReserveMin(4);
        this->Fill(state->source, 1, 3);
        return state;
    };
    // With nothrow new, a failure to allocate the object gives a null pointer. A failure inside
    // the copy constructor still leaves an object to examine.
    auto run = [](State& state) { state.copy.reset(new (std::nothrow) Cache(state.source)); };
    const std::size_t points =
        TestAllocation::SweepFailures(setup, run, [&](State& state, std::size_t nth) {
            SCOPED_TRACE(nth);
            if (state.copy == nullptr) return;  // the object itself was not allocated
            Cache& copy = *state.copy;
            // The same number of lines as for a constructor that gets no array.
            EXPECT_EQ(3u, this->diagnostics.Take().size());
            EXPECT_EQ(nullptr, copy.GetBuffer());
            EXPECT_EQ(0u, copy.Capacity());
            // The lower bound falls to 0 along with the capacity. Keeping the source's 4 would
            // break the rule that the capacity is not below that bound.
            EXPECT_EQ(0u, copy.GetReserveMin());
            EXPECT_EQ(1, copy.IsEmpty());
            this->Fill(copy, 7, 7);
            EXPECT_EQ(10u, copy.Capacity());
            EXPECT_EQ((std::vector<int>{1, 2, 3}), this->Order(state.source));
        });
    // The object and its array are two separate allocations, so a sweep that found fewer points
    // would have missed one of them.
    EXPECT_GE(points, 2u);
}

// ---- Dump ----

TYPED_TEST(VectorCacheTest, DumpWritesTheMembersAndTheRecords) {
    auto& cache = this->cache;
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMax(30));
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(2));
    ASSERT_EQ(CL_SUCCESS, cache.SetStepDimOnNew(5));
    ASSERT_EQ(CL_SUCCESS, cache.SetStepDimOnDelete(4));
    // A negative key and a null value are both legal, and the dump has to write them like the
    // others.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Insert(cache, -7, ValueOf(-7)));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Insert(cache, 22, nullptr));
    const std::string stars60(60, '*');
    const std::string stars20(20, '*');
    // The whole text is compared, so a changed blank or line end counts as a failure. The address
    // line is empty for the integer cache, and m_uMaxSize is the capacity of 10, not the upper
    // bound of 30.
    const std::string expected =
        "\n" + stars60 + "\n" + stars20 + "  " + TypeParam::kName + "  " + stars20 + "\n" +
        stars60 + "\nContenuto delle variabili membro:\n" + TypeParam::AddressLine(cache) +
        "m_uMaxSize = 10\n"
        "m_uCurrentSize = 2\n"
        "Reserve memory capacity: min = 2, max = 30;\n"
        "m_uStepDimOnNew = 5;\n"
        "m_uStepDimOnDelete = 4;\n"
        "m_pBuffer = SEE THE ELEMENT LIST BELOW:\n"
        "<0>\t" +
        TypeParam::KeyText(-7) + "\t" + PointerText(ValueOf(-7)) + "\n<1>\t" +
        TypeParam::KeyText(22) + "\t" + PointerText(nullptr) + "\nm_pBuffer --- END\n" + stars60 +
        "\n\n";
    std::ostringstream out;
    cache.Dump(out);
    EXPECT_EQ(expected, out.str());

    std::ostringstream captured;
    // Dump without an argument writes to std::cout, so the stream's buffer is swapped for the
    // call. It must be put back before `captured` goes out of scope, or cout would be left with a
    // dead buffer.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    cache.Dump();
    std::cout.rdbuf(previous);
    EXPECT_EQ(expected, captured.str());
}

// ---- Model ----

// A fixed-seed random run against a std::map, checking the capacity invariants after each step.
TYPED_TEST(VectorCacheTest, RandomRunMatchesAModel) {
    auto& cache = this->cache;
    std::map<int, void*> model;
    // The standard fixes the sequence of this generator for a given seed. Reducing it with %
    // instead of a library distribution keeps the run the same on different systems.
    std::mt19937 random(20240611);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 3000; ++step) {
        const int key = below(60);
        void* value = nullptr;
        // Out of ten draws, three insert, three delete and one looks up; the other three change
        // the steps or the bounds.
        switch (below(10)) {
            case 0:
                // Adding 1 gives steps from 1 to 12, so the refused value 0 is not drawn.
                cache.SetStepDimOnNew(1 + below(12));
                cache.SetStepDimOnDelete(1 + below(12));
                break;
            case 1:
                // Draws 0 to 24, which may exceed the upper bound in force. The result is ignored,
                // since the checks after the switch must hold whether the call was accepted or
                // refused.
                cache.ReserveMin(below(25));
                break;
            case 2:
                // About one draw in four lifts the bound; the others give 0 to 69, some of them
                // too small for the records present and therefore refused.
                cache.ReserveMax(below(4) == 0 ? -1 : below(70));
                break;
            case 3:
            case 4:
            case 5: {
                // Both conditions are read before the insertion, which may itself change the
                // capacity.
                const bool full = cache.GetItemsCount() == cache.Capacity();
                const bool atBound =
                    cache.GetReserveMax() != -1 &&
                    cache.Capacity() >= static_cast<unsigned int>(cache.GetReserveMax());
                const int code = TypeParam::Insert(cache, key, ValueOf(key));
                // The order of these branches is the order in which the cache decides: a present
                // key is reported as such even when the array is full and at its bound.
                if (model.count(key) != 0)
                    ASSERT_EQ(CL_ALREADY_EXISTS, code);
                else if (full && atBound)
                    ASSERT_EQ(CL_OVERFLOW, code);
                else
                    ASSERT_EQ(CL_SUCCESS, code);
                if (code == CL_SUCCESS) model[key] = ValueOf(key);
                break;
            }
            case 6:
            case 7:
            case 8: {
                const int code = TypeParam::Delete(cache, key, value);
                // erase returns the number of entries removed, so one call updates the model and
                // tells which code to expect.
                ASSERT_EQ(model.erase(key) != 0 ? CL_SUCCESS : CL_NOT_FOUND, code);
                break;
            }
            default: {
                const int code = TypeParam::Find(cache, key, value);
                ASSERT_EQ(model.count(key) != 0 ? CL_SUCCESS : CL_NOT_FOUND, code);
                if (code == CL_SUCCESS) {
                    ASSERT_EQ(model[key], value);
                }
            }
        }
        const unsigned int capacity = cache.Capacity();
        ASSERT_EQ(model.size(), cache.GetItemsCount());
        ASSERT_LE(cache.GetItemsCount(), capacity);
        // Together with the next check this holds the capacity between the two bounds, whichever
        // operation has just run and whether or not it was refused.
        ASSERT_LE(cache.GetReserveMin(), capacity);
        if (cache.GetReserveMax() != -1) {
            ASSERT_LE(capacity, static_cast<unsigned int>(cache.GetReserveMax()));
        }
        // A full walk is made on one step in fifty. The keys are compared as sets, because
        // deletions change the order in the array while the map is sorted.
        if (step % 50 == 0) {
            std::set<int> iterated;
            void* iterator = nullptr;
            int visited = 0;
            for (int code = TypeParam::Visit(cache, true, iterator, value, &visited);
                 code == CL_SUCCESS;
                 code = TypeParam::Visit(cache, false, iterator, value, &visited))
                iterated.insert(visited);
            std::set<int> expected;
            for (const auto& pair : model) expected.insert(pair.first);
            ASSERT_EQ(expected, iterated);
        }
    }
    // The refused bounds and overflowing insertions wrote lines on the way, which are expected
    // here and dropped.
    this->diagnostics.Clear();
}

// ---- Capacity arithmetic ----

TEST(VectorCapacity, GrowthTargets) {
    using CacheLibrary::VectorCapacity::GrowthTarget;
    // The target is capacity plus step, cut down to the upper bound, and growth is refused when
    // the capacity has reached that bound. From 4294967285 a step of 10 lands exactly on
    // 4294967295 and is allowed; from one higher it would wrap to 0.
    const struct {
        unsigned int capacity, step;
        int reserveMax;
        bool grows;
        unsigned int target;
    } cases[] = {
        {10, 10, -1, true, 20},
        {0, 10, -1, true, 10},
        {10, 10, 15, true, 15},
        {15, 10, 15, false, 0},
        {14, 10, 15, true, 15},
        {4294967285u, 10, -1, true, 4294967295u},
        {4294967286u, 10, -1, false, 0},  // would wrap: refused rather than shrunk
        {4294967295u, 1, -1, false, 0},
        {10, 2147483646u, -2, true, 2147483656u},  // -2 reads as 4294967294
        {4294967294u, 1, -2, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + "+" + std::to_string(c.step));
        unsigned int target = 0;
        EXPECT_EQ(c.grows, GrowthTarget(c.capacity, c.step, c.reserveMax, target));
        // The target is compared only when growth is granted; after a refusal its content is not
        // part of what is tested.
        if (c.grows) {
            EXPECT_EQ(c.target, target);
        }
    }
}

TEST(VectorCapacity, ShrinkTargets) {
    using CacheLibrary::VectorCapacity::ShrinkTarget;
    // An array shrinks when capacity less count reaches the step and the capacity is above the
    // lower bound. The target is capacity less step, but not under that bound. With 10, 3 and step
    // 8 only 7 slots are free, so nothing happens. With 20, 0, step 8 and bound 15 the 12 is
    // raised to 15. With 5, 1, step 4 and bound 5 there is no room to shrink.
    const struct {
        unsigned int capacity, count, step, reserveMin;
        bool shrinks;
        unsigned int target;
    } cases[] = {
        {10, 3, 8, 0, false, 0},  {10, 2, 8, 0, true, 2}, {10, 2, 8, 5, true, 5},
        {5, 1, 4, 5, false, 0},   {8, 0, 8, 0, true, 0},  {20, 0, 8, 15, true, 15},
        {20, 12, 8, 0, true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.count));
        unsigned int target = 0;
        EXPECT_EQ(c.shrinks, ShrinkTarget(c.capacity, c.count, c.step, c.reserveMin, target));
        if (c.shrinks) {
            EXPECT_EQ(c.target, target);
        }
    }
}

}  // namespace
