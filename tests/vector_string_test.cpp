// SPDX-License-Identifier: MIT
/*
 * What the string vector cache adds to the shared vector behaviour: the mode taken by an
 * insertion that overflows, a mode 2 copy it forgets, the callbacks' order in DeleteAll, a key
 * copy that cannot be made, and copies that own their keys. The key-ownership modes and their
 * refusals are every string cache's rules (key_modes_test, bad_input_test).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::String::CCacheStringVect;

// Shows the insertion mode, which the cache keeps to itself.
class ProbedCache : public CCacheStringVect {
public:
    using CCacheStringVect::CCacheStringVect;
    // Reads 0 when the caller's pointers are kept, 1 or 2 when keys are copied. A
    // default-constructed cache starts at 1, so a test that wants to see the mode change has to
    // insert with 0 or 2.
    int Mode() const { return m_bDuplicateKeys; }
};

// The tests compare these pointers by address, so the same n has to give the same pointer on every
// call. ValueOf(0) mostly serves as a marker for an output argument that must stay untouched.
void* ValueOf(int n) {
    return TestValues::Value(n);
}

std::string Line(const std::string& rest) {
    return "ERROR CCacheStringVect: " + rest;
}

// Records what DeleteAll and Delete hand back, in order.
std::vector<std::string>& g_events = TestValues::ReleaseLog::events;
void (*const RecordValue)(void*) = TestValues::ReleaseLog::Value;
// The key arrives by reference, so the null assigned here reaches the caller's own pointer. The
// text has to be logged before that. Nothing is freed, so this suits keys that are arrays of the
// test itself.
void RecordKey(char*& key) {
    TestValues::ReleaseLog::Key(key);
    key = nullptr;  // dropped by the cache: the record is not touched through it
}

class StringVectorTest : public DiagnosticsTest {
protected:
    // The log is static and outlives each test, so entries left by an earlier one would show up in
    // the next comparison.
    void SetUp() override { g_events.clear(); }
};

// The mode is taken before the array can grow: an insertion beyond the upper bound keeps it.
TEST_F(StringVectorTest, AnInsertionThatOverflowsStillSetsTheMode) {
    ProbedCache full(0u);
    ASSERT_EQ(CL_SUCCESS, full.ReserveMax(0));
    char key[] = "k";
    EXPECT_EQ(CL_OVERFLOW, full.Insert(key, nullptr, 0));
    EXPECT_EQ(0, full.Mode());
    EXPECT_EQ(1, full.IsEmpty());
    diagnostics.Clear();
}

// Without a release callback, mode 2 forgets its copy: it is the caller's to release.
TEST_F(StringVectorTest, ModeTwoWithoutAReleaseForgetsItsCopy) {
    CCacheStringVect cache;
    char copied[] = "c";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(copied, ValueOf(3), 2));
    char* copy = cache.GetBuffer()[0].key;
    EXPECT_NE(copied, copy);
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(copied, value, nullptr));
    EXPECT_EQ(ValueOf(3), value);
    CL_DeleteKeyString(copy);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(StringVectorTest, DeleteAllGivesTheValueThenTheKeyLastRecordFirst) {
    ProbedCache cache;
    char a[] = "a", b[] = "b", c[] = "c";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(a, ValueOf(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, ValueOf(2), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(c, ValueOf(3), 0));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(RecordValue, RecordKey));
    EXPECT_EQ(
        (std::vector<std::string>{"value 3", "key c", "value 2", "key b", "value 1", "key a"}),
        g_events);
    EXPECT_EQ(0, cache.Mode());  // kept while empty
    ASSERT_EQ(CL_SUCCESS, cache.Insert(a, ValueOf(1), 1));
    EXPECT_EQ(1, cache.Mode());
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));

    // With no records there is no key to give back, so a null release is accepted.
    CCacheStringVect bare(0u);
    EXPECT_EQ(CL_SUCCESS, bare.DeleteAll(nullptr, nullptr));
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(StringVectorTest, AKeyCopyThatCannotBeMadeInsertsNothing) {
    ProbedCache cache;
    char key[] = "k";
    {
        // Makes the first allocation fail. That is the key copy, as the array of a new cache
        // already has room; the mode has been set to 2 by then.
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, ValueOf(1), 2));
    }
    EXPECT_EQ(2, cache.Mode());
    EXPECT_EQ(0u, cache.GetItemsCount());
    // Ten records fill the array, so the next insert must grow it. Each text dies at the end of
    // its pass, which is harmless only because mode 2 stores copies.
    for (int i = 0; i < 10; ++i) {
        std::string text = "k" + std::to_string(i);
        ASSERT_EQ(CL_SUCCESS, cache.Insert(&text[0], ValueOf(i), 2));
    }
    {
        TestAllocation::ScopedFailure failure(2);  // the array grows, the copy fails
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, ValueOf(1), 2));
    }
    // The growth from 10 to 20 stays although the insert failed; the item count does not move.
    EXPECT_EQ(20u, cache.Capacity());
    EXPECT_EQ(10u, cache.GetItemsCount());
    EXPECT_EQ(std::vector<std::string>(
                  2, Line("Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.")),
              diagnostics.Take());
    void* value = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(key, value));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));

    // Keeping the caller's pointers, neither Insert into room nor Find allocates anything.
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueOf(1), 0));  // a new array: DeleteAll left none
    char other[] = "o";
    // Created after the first insert, so that the allocation of the new array is not counted.
    TestAllocation::Counter counter;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(other, ValueOf(2), 0));
    EXPECT_EQ(CL_SUCCESS, cache.Find("k", value));
    EXPECT_EQ(0u, counter.Allocations());
    cache.DeleteAll(nullptr, nullptr);
}

TEST_F(StringVectorTest, CopiesOwnTheirKeysInDuplicatingModeOnly) {
    ProbedCache source;
    char a[] = "a", b[] = "b";
    ASSERT_EQ(CL_SUCCESS, source.Insert(a, ValueOf(1), 1));
    ASSERT_EQ(CL_SUCCESS, source.Insert(b, ValueOf(2), 1));
    ProbedCache copy(source);
    EXPECT_EQ(1, copy.Mode());
    // Different addresses with equal text: the copy constructor duplicated the key instead of
    // sharing it.
    EXPECT_NE(source.GetBuffer()[0].key, copy.GetBuffer()[0].key);
    EXPECT_STREQ("a", copy.GetBuffer()[0].key);

    ProbedCache assigned;
    char c[] = "c";
    ASSERT_EQ(CL_SUCCESS, assigned.Insert(c, ValueOf(3), 2));  // its copy goes with the assignment
    // Assignment replaces the mode along with the records: assigned goes from 2 to 1.
    assigned = source;
    EXPECT_EQ(1, assigned.Mode());
    EXPECT_NE(source.GetBuffer()[1].key, assigned.GetBuffer()[1].key);

    // Emptying the source releases its copies only: the others still match.
    EXPECT_EQ(CL_SUCCESS, source.DeleteAll(nullptr, CL_DeleteKeyString));
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, copy.Find("b", value));
    EXPECT_EQ(ValueOf(2), value);
    EXPECT_EQ(CL_SUCCESS, assigned.Find("a", value));
    EXPECT_EQ(CL_SUCCESS, copy.DeleteAll(nullptr, CL_DeleteKeyString));
    EXPECT_EQ(CL_SUCCESS, assigned.DeleteAll(nullptr, CL_DeleteKeyString));

    // Keeping the caller's pointers, a copy keeps them too.
    ProbedCache borrowed;
    ASSERT_EQ(CL_SUCCESS, borrowed.Insert(a, ValueOf(1), 0));
    ProbedCache alias(borrowed);
    EXPECT_EQ(0, alias.Mode());
    EXPECT_EQ(a, alias.GetBuffer()[0].key);
    // Here assigned, emptied but still in mode 1, takes mode 0 from borrowed. Had it kept its own
    // mode, the key would be a duplicate at another address than a.
    assigned = borrowed;
    EXPECT_EQ(a, assigned.GetBuffer()[0].key);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

}  // namespace
