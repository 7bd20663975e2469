// SPDX-License-Identifier: MIT
/*
 * What the string vector cache adds to the shared vector behaviour: the insertion modes and the
 * key-release rule, key copies that outlive the caller's string, the callbacks' order in
 * DeleteAll, the key buffer of iteration, and copies that own their keys.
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
    int Mode() const { return m_bDuplicateKeys; }
};

void* ValueOf(int n) {
    return TestValues::Value(n);
}

std::string Line(const std::string& rest) {
    return "ERROR CCacheStringVect: " + rest;
}

const char kWrongRelease[] =
    " - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione della chiave non corrisponde "
    "con il metodo di inserimento corrente.";

// Records what DeleteAll and Delete hand back, in order.
std::vector<std::string>& g_events = TestValues::ReleaseLog::events;
void (*const RecordValue)(void*) = TestValues::ReleaseLog::Value;
void RecordKey(char*& key) {
    TestValues::ReleaseLog::Key(key);
    key = nullptr;  // dropped by the cache: the record is not touched through it
}

class StringVectorTest : public DiagnosticsTest {
protected:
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

TEST_F(StringVectorTest, CopiedKeysOutliveTheCallersString) {
    CCacheStringVect cache;
    char key[] = "chiave\xE8";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueOf(1), 1));
    key[0] = 'X';
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Find("chiave\xE8", value));
    EXPECT_EQ(ValueOf(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(key, value));

    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    void* iterator = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(iterator, value, buffer));
    EXPECT_EQ(0, std::memcmp("chiave\xE8\0#", buffer, 9));  // the key, its NUL, nothing more
    cache.ReleaseIterator(iterator);
    value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(iterator, value, nullptr));
    EXPECT_EQ(ValueOf(1), value);
    cache.ReleaseIterator(iterator);
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(key, value, CL_DeleteKeyString));  // the changed text
    char original[] = "chiave\xE8";
    EXPECT_EQ(CL_SUCCESS, cache.Delete(original, value, CL_DeleteKeyString));
}

TEST_F(StringVectorTest, ModeOneGivesKeysBackOnlyThroughTheLibrarysRelease) {
    CCacheStringVect cache;
    char key[] = "a";
    char absent[] = "zz";
    void* value = ValueOf(0);
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(absent, value, nullptr));  // empty: not tested
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueOf(1), 1));
    for (char* target : {absent, key}) {
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(target, value, nullptr));
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(target, value, RecordKey));
    }
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(RecordValue, nullptr));
    EXPECT_EQ(
        std::vector<std::string>(4, Line(std::string("Delete") + kWrongRelease)),
        std::vector<std::string>(diagnostics.Lines().begin(), diagnostics.Lines().begin() + 4));
    EXPECT_EQ(Line(std::string("DeleteAll") + kWrongRelease), diagnostics.Lines().at(4));
    diagnostics.Clear();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(ValueOf(0), value);
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.Delete(key, value, CL_DeleteKeyString));
    EXPECT_EQ(ValueOf(1), value);
}

TEST_F(StringVectorTest, OtherModesAcceptAnyReleaseAndHandBackTheStoredPointer) {
    CCacheStringVect cache;
    char stored[] = "a";
    char other[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(stored, ValueOf(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(other, ValueOf(2), 0));
    static char* received = nullptr;
    struct Catch {
        static void Release(char*& key) { received = key; }
    };
    char equal[] = "a";  // the same text at another address
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(equal, value, &Catch::Release));
    EXPECT_EQ(stored, received);
    EXPECT_EQ(CL_SUCCESS, cache.Delete(other, value, nullptr));
    EXPECT_EQ(0u, cache.GetItemsCount());

    char copied[] = "c";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(copied, ValueOf(3), 2));
    char* copy = cache.GetBuffer()[0].key;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(copied, value, nullptr));  // mode 2: released by no one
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

    CCacheStringVect bare(0u);
    EXPECT_EQ(CL_SUCCESS, bare.DeleteAll(nullptr, nullptr));
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(StringVectorTest, AKeyCopyThatCannotBeMadeInsertsNothing) {
    ProbedCache cache;
    char key[] = "k";
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, ValueOf(1), 2));
    }
    EXPECT_EQ(2, cache.Mode());
    EXPECT_EQ(0u, cache.GetItemsCount());
    for (int i = 0; i < 10; ++i) {
        std::string text = "k" + std::to_string(i);
        ASSERT_EQ(CL_SUCCESS, cache.Insert(&text[0], ValueOf(i), 2));
    }
    {
        TestAllocation::ScopedFailure failure(2);  // the array grows, the copy fails
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, ValueOf(1), 2));
    }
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
    EXPECT_NE(source.GetBuffer()[0].key, copy.GetBuffer()[0].key);
    EXPECT_STREQ("a", copy.GetBuffer()[0].key);

    ProbedCache assigned;
    char c[] = "c";
    ASSERT_EQ(CL_SUCCESS, assigned.Insert(c, ValueOf(3), 2));  // its copy goes with the assignment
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
    assigned = borrowed;
    EXPECT_EQ(a, assigned.GetBuffer()[0].key);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

}  // namespace
