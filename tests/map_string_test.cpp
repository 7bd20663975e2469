// SPDX-License-Identifier: MIT
/*
 * The string ordered-map cache on its own: byte order and the key buffer, and the order of
 * DeleteAll's calls. The key-ownership modes are every string cache's rules (key_modes_test);
 * that the map holds its key-release rule even while empty is in its kind's description.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CacheStringMap.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::String::CCacheStringMap;

void* ValueFor(int n) {
    return TestValues::Value(n);
}

// What the release callbacks saw, in order: "value <n>" and "key <text>".
std::vector<std::string>& g_events = TestValues::ReleaseLog::events;
void (*const RecordValue)(void*) = TestValues::ReleaseLog::Value;
// Records the key and releases the cache's copy.
void RecordAndReleaseKey(char*& key) {
    TestValues::ReleaseLog::Key(key);
    CL_DeleteKeyString(key);
}

class StringMapTest : public DiagnosticsTest {
protected:
    void SetUp() override { g_events.clear(); }

    std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        void* handle = nullptr;
        void* value = nullptr;
        // The cache is not told the size of this buffer, so a key used with this helper may have
        // at most 15 characters plus the NUL.
        char buffer[16];
        for (int code = cache.GetFirst(handle, value, buffer); code == CL_SUCCESS;
             code = cache.GetNext(handle, value, buffer))
            keys.push_back(buffer);
        return keys;
    }

    CCacheStringMap cache;
};

TEST_F(StringMapTest, IteratesInByteOrderAndCopiesTheKeyWithItsNul) {
    // Insert takes a char*, so the keys are kept in strings that can be modified. The byte E8 must
    // sort last, after 'a' (61): compared as signed chars it would be negative and come first.
    std::string keys[] = {"a", "ab", "\xE8", "B"};
    for (int n = 0; n < 4; ++n) ASSERT_EQ(CL_SUCCESS, cache.Insert(&keys[n][0], ValueFor(n), 1));
    EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "\xE8"}), Keys());

    void* handle = nullptr;
    void* value = nullptr;
    // The filler shows how much is written: key "B" takes two bytes, and the last two must still
    // be 'x'.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(handle, value, buffer));
    EXPECT_EQ(0, std::memcmp("B\0xx", buffer, 4));
    // "B" is keys[3] and so carries ValueFor(3); the next key, "a", is keys[0] and carries
    // ValueFor(0).
    EXPECT_EQ(ValueFor(3), value);
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(handle, value, nullptr));  // no buffer: value only
    EXPECT_EQ(ValueFor(0), value);
    cache.ReleaseIterator(handle);
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(StringMapTest, DeleteAllCallsValueThenKeyInAscendingOrder) {
    std::string keys[] = {"c", "a", "b"};
    for (int n = 0; n < 3; ++n) ASSERT_EQ(CL_SUCCESS, cache.Insert(&keys[n][0], ValueFor(n), 2));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(RecordValue, RecordAndReleaseKey));
    EXPECT_EQ(
        (std::vector<std::string>{"value 1", "key a", "value 2", "key b", "value 0", "key c"}),
        g_events);
    EXPECT_EQ(1, cache.IsEmpty());

    // A value callback alone in mode 1: the keys then go with CL_DeleteKeyString.
    g_events.clear();
    ASSERT_EQ(CL_SUCCESS, cache.Insert(&keys[0][0], ValueFor(0), 1));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(RecordValue, CL_DeleteKeyString));
    EXPECT_EQ(std::vector<std::string>{"value 0"}, g_events);

    // No callback at all in mode 0: the map is emptied and the callers' strings left alone.
    g_events.clear();
    char first[] = "a", second[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, ValueFor(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, ValueFor(2), 0));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, nullptr));
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_TRUE(g_events.empty());
    EXPECT_STREQ("a", first);
    EXPECT_STREQ("b", second);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

}  // namespace
