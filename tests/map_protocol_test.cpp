// SPDX-License-Identifier: MIT
/*
 * What the two ordered-map caches share, run as one typed suite over both: the iteration
 * protocol and its handles, allocation failures of iterator objects, insertions and copies, the
 * behaviour of a cache whose map could not be allocated, deep copies and the dump. The string
 * cache runs in duplicating mode here; its own rules have their own suite.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocationFailure.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Map;
using CacheLibrary::String::CCacheStringMap;

void* ValueFor(int n) {
    return TestValues::Value(n, 0x1000);
}

// How a test speaks to each map cache: key n is the number n, or "k<100 + n>" (so the strings
// sort as the numbers), copied by the cache (mode 1).
template <class C>
struct MapKind : CacheKinds::NumberedPairs<C, 100> {
    typedef CacheKinds::NumberedPairs<C, 100> Pairs;
    // The source file that the second line of the missing-map report must name;
    // ExpectMissingMapReport compares against it.
    static constexpr const char* kFile = CacheKinds::Description<C>::kConstructionFile;

    static std::string Text(int n) { return Pairs::KeyText(n); }
    static int Insert(C& cache, int n) { return Pairs::Insert(cache, n, ValueFor(n)); }
    // Drops the value handed back, for tests that need only the code.
    static int Delete(C& cache, int n) {
        void* value = nullptr;
        return Pairs::Delete(cache, n, value);
    }
    static int Clear(C& cache) { return Pairs::DeleteAll(cache, nullptr); }
    // Steps an iteration (GetFirst on a null handle, else GetNext); the key reached goes to n.
    static int Step(C& cache, void*& handle, int& n) {
        void* value = nullptr;
        // Value-initialised because NumberOf reads the key even after a failed step, when the
        // cache may have written nothing to it.
        typename Pairs::Family::Key key{};
        // The handle alone selects the call, so a step after the end, when the handle is null
        // again, starts over at the first key. Callers therefore stop on the code, not on the
        // handle.
        const int code = Pairs::Family::Visit(cache, handle == nullptr, handle, value, &key);
        // The 100 must match the offset in Pairs: "k105" gives back 5. After a failed step n means
        // nothing, and the tests read it only after CL_SUCCESS.
        n = Pairs::Family::NumberOf(key, 100);
        if (code == CL_SUCCESS) {
            // The expected value is computed from the key just reached, so a key delivered with
            // another entry's value fails here.
            EXPECT_EQ(ValueFor(n), value);
        }
        return code;
    }
};

typedef MapKind<CCacheInt64Map> Int64Keys;
typedef MapKind<CCacheStringMap> StringKeys;

// Gives the tests the map's address, which the dump prints.
template <class Cache>
struct Exposed : Cache {
    // The explicit this-> is required: the base class depends on the template parameter, so a bare
    // m_pMap would not be looked up in it.
    const void* MapAddress() const { return this->m_pMap; }
};

std::string PointerText(const void* pointer) {
    return TestValues::PointerInDump(pointer);
}

const std::string kStars60(60, '*');
const std::string kStars20(20, '*');

template <class Keys>
class MapProtocolTest : public DiagnosticsTest {
protected:
    typedef typename Keys::Cache Cache;

    static std::string Line(const std::string& rest) {
        return "ERROR " + std::string(Keys::kName) + ": " + rest;
    }

    // Static, like Visit, so that the sweeps below can call it from lambdas that do not capture
    // the test object.
    static void Fill(Cache& cache, std::initializer_list<int> keys) {
        for (int n : keys) ASSERT_EQ(CL_SUCCESS, Keys::Insert(cache, n)) << n;
    }

    // The keys a full iteration visits; the handle must be null at the end.
    static std::vector<int> Visit(Cache& cache) {
        std::vector<int> keys;
        void* handle = nullptr;
        // A null handle makes the first Step a GetFirst; the later ones continue with GetNext
        // until a code other than CL_SUCCESS comes back.
        int n = 0;
        while (Keys::Step(cache, handle, n) == CL_SUCCESS) keys.push_back(n);
        EXPECT_EQ(nullptr, handle);
        return keys;
    }

    static std::string DumpText(const Cache& cache) {
        std::ostringstream out;
        cache.Dump(out);
        return out.str();
    }

    // The report a constructor or an assignment sends when it is left without a map.
    void ExpectMissingMapReport() {
        // Take also empties the capture, so a later check that no line was sent sees only what
        // came after this report.
        const std::vector<std::string> lines = diagnostics.Take();
        // This must be an ASSERT: with fewer lines, the indexing below would run past the end of
        // the vector.
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("ERROR CL_ASSERT - 1/3 - Expression \"m_pMap\" can't be NULL!", lines[0]);
        EXPECT_EQ("ERROR CL_ASSERT - 2/3 - File: " + std::string(Keys::kFile), lines[1]);
        // Only the start of the line is compared, since the number after it moves with every edit
        // of the cache's source.
        EXPECT_EQ(0u, lines[2].find("ERROR CL_ASSERT - 3/3 - Line: ")) << lines[2];
    }
};

typedef ::testing::Types<Int64Keys, StringKeys> MapKinds;
TYPED_TEST_SUITE(MapProtocolTest, MapKinds, CacheKinds::Names);

TYPED_TEST(MapProtocolTest, IteratesInKeyOrderAndReleasesTheHandleAtTheEnd) {
    typename TestFixture::Cache cache;
    this->Fill(cache, {7, 3, 5});
    EXPECT_EQ((std::vector<int>{3, 5, 7}), this->Visit(cache));
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(MapProtocolTest, GetFirstOnAnEmptyCacheAllocatesNothing) {
    typename TestFixture::Cache cache;
    for (int round = 0; round < 2; ++round) {
        void* handle = nullptr;
        void* value = nullptr;
        TestAllocation::Counter counter;
        EXPECT_EQ(CL_NOT_FOUND, cache.GetFirst(handle, value, nullptr));
        // Read before Fill runs, because the counter is still active then and would include the
        // insertions' allocations.
        EXPECT_EQ(0u, counter.Allocations());
        EXPECT_EQ(nullptr, handle);
        // The second round runs on a cache that has been filled and emptied again.
        this->Fill(cache, {1, 2});
        ASSERT_EQ(CL_SUCCESS, TypeParam::Clear(cache));
    }
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

TYPED_TEST(MapProtocolTest, DuplicatedHandlesAdvanceIndependently) {
    typename TestFixture::Cache cache;
    this->Fill(cache, {1, 2, 3});
    void* original = nullptr;
    void* copy = nullptr;
    int n = 0;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Step(cache, original, n));
    // The copy takes over the position, not just the cache: both handles now stand on key 1. The
    // original then moves on to 3, and the copy's next step must still give 2.
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(original, copy));
    ASSERT_NE(original, copy);
    EXPECT_EQ(CL_SUCCESS, TypeParam::Step(cache, original, n));
    EXPECT_EQ(CL_SUCCESS, TypeParam::Step(cache, original, n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(CL_SUCCESS, TypeParam::Step(cache, copy, n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Step(cache, original, n));
    EXPECT_EQ(nullptr, original);
    // Reaching the end released only the original's iterator; the copy owns a separate one, which
    // is still at key 2 and has to be released itself.
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(copy));
    EXPECT_EQ(nullptr, copy);
}

TYPED_TEST(MapProtocolTest, HandleSurvivesChangesToOtherEntries) {
    typename TestFixture::Cache cache;
    this->Fill(cache, {2, 4, 6});
    void* handle = nullptr;
    int n = 0;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Step(cache, handle, n));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Step(cache, handle, n));
    ASSERT_EQ(4, n);
    // With the handle on 4, key 5 lands ahead of it and must be visited, while key 1 lands behind
    // it and must not. Once 6 and 2 are deleted, the iteration has 5 left and then ends.
    this->Fill(cache, {5, 1});  // after and before the handle's position
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 6));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(cache, 2));
    EXPECT_EQ(CL_SUCCESS, TypeParam::Step(cache, handle, n));
    EXPECT_EQ(5, n);
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Step(cache, handle, n));
    EXPECT_EQ(nullptr, handle);
}

TYPED_TEST(MapProtocolTest, IteratorObjectsThatCannotBeAllocated) {
    typename TestFixture::Cache cache;
    this->Fill(cache, {1});
    void* handle = nullptr;
    void* value = nullptr;
    {
        // The failure is confined to this block, so the GetFirst after it can show that the cache
        // still iterates normally.
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.GetFirst(handle, value, nullptr));
    }
    EXPECT_EQ(nullptr, handle);
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(handle, value, nullptr));
    void* copy = nullptr;
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.DuplicateIterator(handle, copy));
    }
    // The failed duplication leaves the target handle null and the source handle valid; the source
    // is released at the end of the test.
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ((std::vector<std::string>{
                  this->Line("GetFirst - CL_MEMORY_ERROR - Impossibile allocare l'iteratore."),
                  this->Line("DuplicateIterator - CL_MEMORY_ERROR - Impossibile allocare "
                             "l'iteratore."),
              }),
              this->diagnostics.Lines());
    cache.ReleaseIterator(handle);
}

TYPED_TEST(MapProtocolTest, InsertionThatCannotAllocateChangesNothing) {
    typedef typename TestFixture::Cache Cache;
    const std::string line =
        this->Line("Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.");
    // The sweep takes three steps: build a fresh cache, run the insertion with the nth allocation
    // failing, then check what is left. It returns how many allocations it made fail.
    const std::size_t points = TestAllocation::SweepFailures(
        [] {
            auto cache = std::make_unique<Cache>();
            TestFixture::Fill(*cache, {1, 3});
            // Key 2 belongs between 1 and 3, so an entry left half inserted would show up in the
            // middle of the visit.
            return cache;
        },
        [](Cache& cache) { TypeParam::Insert(cache, 2); },
        [&](Cache& cache, std::size_t nth) {
            // The insertion's own result is dropped in the step above, so the code is read here,
            // and before Visit, whose last step would replace it with CL_NOT_FOUND.
            EXPECT_EQ(CL_MEMORY_ERROR, cache.GetLastError()) << nth;
            EXPECT_EQ((std::vector<int>{1, 3}), TestFixture::Visit(cache)) << nth;
            EXPECT_EQ(std::vector<std::string>{line}, this->diagnostics.Take()) << nth;
        });
    EXPECT_GE(points, 1u);  // the map's node, and the key copy of the string cache
}

TYPED_TEST(MapProtocolTest, CacheWithoutAMapActsEmptyUntilInsertCreatesOne) {
    // The optional lets the constructor run inside the failure block while the cache outlives it.
    // It keeps the object within itself, so emplace adds no allocation of its own and the one that
    // fails is the cache's.
    std::optional<typename TestFixture::Cache> cache;
    {
        TestAllocation::ScopedFailure failure(1);
        cache.emplace();
    }
    this->ExpectMissingMapReport();
    EXPECT_EQ(1, cache->IsEmpty());
    EXPECT_EQ(0u, cache->GetItemsCount());
    void* value = nullptr;
    void* handle = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Find(*cache, 1, value));
    EXPECT_EQ(CL_NOT_FOUND, TypeParam::Delete(*cache, 1));
    EXPECT_EQ(CL_NOT_FOUND, cache->GetFirst(handle, value, nullptr));
    // Clearing a cache that has no map counts as success, the same as clearing an empty one.
    EXPECT_EQ(CL_SUCCESS, TypeParam::Clear(*cache));
    // Without a map the dump shows NULL POINTER in place of the address and leaves out the line
    // that counts the elements.
    EXPECT_EQ("\n" + kStars60 + "\n" + kStars20 + "   " + TypeParam::kName + "  " + kStars20 +
                  "\n" + kStars60 + "\nContenuto delle variabili membro:\n" +
                  "m_pMap = NULL POINTER ;\n" + kStars60 + "\n\n",
              this->DumpText(*cache));
    std::ostringstream entries;
    // The stream operator writes only entries, without the frame that Dump adds, so here it writes
    // nothing.
    entries << *cache;
    EXPECT_EQ("", entries.str());
    EXPECT_TRUE(this->diagnostics.Lines().empty());

    {
        TestAllocation::ScopedFailure failure(1);
        // The same insertion fails once and then succeeds below: a failure must leave the cache in
        // a state where a retry can still create the map.
        EXPECT_EQ(CL_MEMORY_ERROR, TypeParam::Insert(*cache, 1));
    }
    EXPECT_EQ(std::vector<std::string>{this->Line(
                  "Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.")},
              this->diagnostics.Take());
    EXPECT_EQ(CL_SUCCESS, TypeParam::Insert(*cache, 1));
    EXPECT_EQ(CL_SUCCESS, TypeParam::Find(*cache, 1, value));
    EXPECT_EQ(ValueFor(1), value);
}

TYPED_TEST(MapProtocolTest, CopiesAreDeepAndAssignmentReplacesTheTarget) {
    typedef typename TestFixture::Cache Cache;
    Cache source;
    this->Fill(source, {1, 2});
    Cache copy(source);
    Cache assigned;
    this->Fill(assigned, {9});
    // The target already holds 9, which must be gone afterwards: assignment replaces the entries
    // and does not merge them.
    assigned = source;
    // The source becomes {2, 3} while both copies must keep {1, 2}; a shared map would show the
    // change in all three.
    ASSERT_EQ(CL_SUCCESS, TypeParam::Delete(source, 1));
    this->Fill(source, {3});
    EXPECT_EQ((std::vector<int>{1, 2}), this->Visit(copy));
    EXPECT_EQ((std::vector<int>{1, 2}), this->Visit(assigned));

    Cache& alias = assigned;
    // Assigning a cache to itself must keep its entries; emptying the target before copying would
    // destroy the source as well.
    assigned = alias;
    EXPECT_EQ((std::vector<int>{1, 2}), this->Visit(assigned));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Clear(source));
    // Visiting after the source is cleared also shows that the string copies own their key text,
    // since the source's copies have been released by then.
    EXPECT_EQ((std::vector<int>{1, 2}), this->Visit(copy));
    EXPECT_TRUE(this->diagnostics.Lines().empty());
    // The caches are destroyed holding entries: the string cache's key copies go with them.
}

TYPED_TEST(MapProtocolTest, CopyThatCannotAllocateLeavesTheTargetWithoutAMap) {
    typedef typename TestFixture::Cache Cache;
    struct State {
        Cache source;
        // An optional, so that the copy constructor runs in the step under failure and not while
        // the state is being built.
        std::optional<Cache> copy;
        Cache assigned;
    };
    for (bool assign : {false, true}) {
        const std::size_t points = TestAllocation::SweepFailures(
            [] {
                auto state = std::make_unique<State>();
                TestFixture::Fill(state->source, {1, 2, 3});
                TestFixture::Fill(state->assigned, {7});
                return state;
            },
            [assign](State& state) {
                if (assign) {
                    state.assigned = state.source;
                } else {
                    state.copy.emplace(state.source);
                }
            },
            [&](State& state, std::size_t nth) {
                SCOPED_TRACE(testing::Message() << "assign " << assign << ", allocation " << nth);
                this->ExpectMissingMapReport();
                // The copy can be dereferenced because its constructor completes even when an
                // allocation fails; the failure shows in the report and the missing map, not in an
                // exception.
                Cache& target = assign ? state.assigned : *state.copy;
                // A failed assignment does not keep the old content: the target held 7 before and
                // ends up with no entries.
                EXPECT_EQ(0u, target.GetItemsCount());
                EXPECT_NE(std::string::npos,
                          this->DumpText(target).find("m_pMap = NULL POINTER ;"));
                EXPECT_EQ((std::vector<int>{1, 2, 3}), TestFixture::Visit(state.source));
            });
        EXPECT_GE(points, 4u);  // the map and its three nodes, and the string cache's key copies
    }
}

TYPED_TEST(MapProtocolTest, DumpShowsTheMapAndNumbersTheEntriesFromZero) {
    Exposed<typename TestFixture::Cache> cache;
    // The head is built once, with the address of the empty map, and used again after Fill, so
    // insertions must keep the same map object.
    const std::string head = "\n" + kStars60 + "\n" + kStars20 + "   " + TypeParam::kName + "  " +
                             kStars20 + "\n" + kStars60 + "\nContenuto delle variabili membro:\n" +
                             "m_pMap = " + PointerText(cache.MapAddress()) + " ;\n";
    const std::string tail = kStars60 + "\n\n";
    EXPECT_EQ(head + "La mappa contiene 0 elementi.\n" + tail, this->DumpText(cache));

    this->Fill(cache, {9, 5});
    // The numbers follow key order, not insertion order: 9 went in first, yet 5 is entry <0>. The
    // string cache shows that key as "k105".
    const std::string entries = "<0>\t" + TypeParam::Text(5) + "\t" + PointerText(ValueFor(5)) +
                                "\n<1>\t" + TypeParam::Text(9) + "\t" + PointerText(ValueFor(9)) +
                                "\n";
    EXPECT_EQ(head + "La mappa contiene 2 elementi.\nIn dettaglio:\n" + entries + tail,
              this->DumpText(cache));
    std::ostringstream out;
    // Comparing addresses shows that the operator returns the very stream it was given, which
    // chained output relies on.
    EXPECT_EQ(&out, &(out << cache));
    EXPECT_EQ(entries, out.str());
}

}  // namespace
