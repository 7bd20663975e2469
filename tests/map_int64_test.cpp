// SPDX-License-Identifier: MIT
/*
 * The int64 ordered-map cache on its own: signed key order, the outcomes that send no line,
 * and Delete and DeleteAll handing values back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CacheInt64Map.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Map;

void* ValueFor(__int64 n) {
    return TestValues::Value(n);
}

class Int64MapTest : public DiagnosticsTest {
protected:
    // A failed assertion returns from Fill only: the test is marked as failed but goes on with the
    // keys stored so far.
    void Fill(std::initializer_list<__int64> keys) {
        for (__int64 key : keys) ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueFor(key))) << key;
    }

    CCacheInt64Map cache;
};

TEST_F(Int64MapTest, IteratesInSignedOrder) {
    // The two extremes catch a comparison made on unsigned bits, which would give 0, 3, LLONG_MAX,
    // LLONG_MIN, -5.
    Fill({3, -5, 0, LLONG_MAX, LLONG_MIN});
    void* handle = nullptr;
    void* value = nullptr;
    __int64 key = 42;
    std::vector<__int64> keys;
    // The loop has to run until a step fails, because it is the last GetNext that releases the
    // iterator and sets the handle to null.
    for (int code = cache.GetFirst(handle, value, &key); code == CL_SUCCESS;
         code = cache.GetNext(handle, value, &key)) {
        EXPECT_EQ(ValueFor(key), value);
        keys.push_back(key);
    }
    EXPECT_EQ((std::vector<__int64>{LLONG_MIN, -5, 0, 3, LLONG_MAX}), keys);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    EXPECT_EQ(nullptr, handle);
    EXPECT_TRUE(diagnostics.Lines().empty());

    // One more step on the released handle is a refused argument.
    EXPECT_EQ(CL_BAD_PARAM, cache.GetNext(handle, value, &key));
    EXPECT_EQ(std::vector<std::string>{"ERROR CCacheInt64Map: GetNext - CL_BAD_PARAM - "
                                       "L'iteratore specificato risulta NULL."},
              diagnostics.Lines());

    // Without a key pointer the value is still delivered.
    value = nullptr;
    // One step does not reach the end of the five entries, so this iterator has to be released by
    // hand below.
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(handle, value, nullptr));
    EXPECT_EQ(ValueFor(LLONG_MIN), value);
    cache.ReleaseIterator(handle);
}

TEST_F(Int64MapTest, OrdinaryOutcomesSendNoLineAndKeepWhatIsStored) {
    Fill({7});
    // A marker that no stored entry has: if one of the misses below wrote to value, the comparison
    // after them would show it.
    void* value = ValueFor(-1);
    {
        // Lookups and a refused insertion allocate nothing, not even a node thrown away.
        TestAllocation::Counter counter;
        EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(7, ValueFor(8)));
        EXPECT_EQ(CL_NOT_FOUND, cache.Find(8, value));
        EXPECT_EQ(CL_NOT_FOUND, cache.Delete(8, value));
        EXPECT_EQ(ValueFor(-1), value);
        EXPECT_EQ(CL_SUCCESS, cache.Find(7, value));
        EXPECT_EQ(0u, counter.Allocations());
    }
    // Key 7 still has its first value, not the ValueFor(8) of the refused insertion.
    EXPECT_EQ(ValueFor(7), value);
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(Int64MapTest, DeleteHandsTheValueBack) {
    Fill({1, 2});
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(1, value));
    EXPECT_EQ(ValueFor(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(1, value));
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(0, cache.IsEmpty());
}

// The list is shared static state that outlives a single DeleteAll, so it is cleared before each
// one whose calls are checked.
std::vector<void*>& g_released = TestValues::ReleasedValues::values;
void (*const RecordValue)(void*) = TestValues::ReleasedValues::Record;

TEST_F(Int64MapTest, DeleteAllPassesEveryValueOnceInAscendingKeyOrder) {
    Fill({30, -10, 20});
    g_released.clear();
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(RecordValue));
    // The keys went in as 30, -10, 20; the calls follow the signed key order instead, with the
    // negative key first.
    EXPECT_EQ((std::vector<void*>{ValueFor(-10), ValueFor(20), ValueFor(30)}), g_released);
    EXPECT_EQ(1, cache.IsEmpty());

    Fill({1, 2});
    g_released.clear();
    // With a null callback the entries are still removed, but nothing is called for their values,
    // so the list stays empty.
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr));
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(0u, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.Insert(1, ValueFor(1)));  // the map is still there
}

}  // namespace
