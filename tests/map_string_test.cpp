// SPDX-License-Identifier: MIT
/*
 * The string ordered-map cache on its own: byte order and the key buffer, and the key-ownership
 * rule in its three modes (1 from construction, checked even while empty; 0 keeping the
 * callers' pointers; 2 copying but accepting any release callback), with the order of
 * DeleteAll's calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::String::CCacheStringMap;

void* ValueFor(int n) {
    return TestValues::Value(n);
}

const char kWrongRelease[] =
    " - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione della chiave non corrisponde "
    "con il metodo di inserimento corrente.";

// What the release callbacks saw, in order: "value <n>" and "key <text>".
std::vector<std::string>& g_events = TestValues::ReleaseLog::events;
std::vector<const char*> g_keyPointers;
void (*const RecordValue)(void*) = TestValues::ReleaseLog::Value;
// Records the key and leaves it where it is (the caller's own string).
void RecordKey(char*& key) {
    TestValues::ReleaseLog::Key(key);
    g_keyPointers.push_back(key);
}
// Records the key and releases the cache's copy.
void RecordAndReleaseKey(char*& key) {
    RecordKey(key);
    CL_DeleteKeyString(key);
}

class StringMapTest : public DiagnosticsTest {
protected:
    void SetUp() override {
        g_events.clear();
        g_keyPointers.clear();
    }

    std::vector<std::string> Keys() {
        std::vector<std::string> keys;
        void* handle = nullptr;
        void* value = nullptr;
        char buffer[16];
        for (int code = cache.GetFirst(handle, value, buffer); code == CL_SUCCESS;
             code = cache.GetNext(handle, value, buffer))
            keys.push_back(buffer);
        return keys;
    }

    CCacheStringMap cache;
};

TEST_F(StringMapTest, IteratesInByteOrderAndCopiesTheKeyWithItsNul) {
    std::string keys[] = {"a", "ab", "\xE8", "B"};
    for (int n = 0; n < 4; ++n) ASSERT_EQ(CL_SUCCESS, cache.Insert(&keys[n][0], ValueFor(n), 1));
    EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "\xE8"}), Keys());

    void* handle = nullptr;
    void* value = nullptr;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(handle, value, buffer));
    EXPECT_EQ(0, std::memcmp("B\0xx", buffer, 4));
    EXPECT_EQ(ValueFor(3), value);
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(handle, value, nullptr));  // no buffer: value only
    EXPECT_EQ(ValueFor(0), value);
    cache.ReleaseIterator(handle);
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(StringMapTest, ExistingKeyKeepsItsValueAndTheAttemptsCopyIsReleased) {
    char key[] = "k";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueFor(1), 1));
    key[0] = 'x';  // the cache holds its own copy
    char again[] = "k";
    EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(again, ValueFor(2), 1));
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Find("k", value));
    EXPECT_EQ(ValueFor(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find("x", value));
    EXPECT_TRUE(diagnostics.Lines().empty());
    // Left in the cache: the destructor releases the copy (LeakSanitizer would see it).
}

TEST_F(StringMapTest, NewCacheIsInModeOneEvenWhileEmpty) {
    char key[] = "k";
    void* value = nullptr;
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(key, value, nullptr));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(nullptr, nullptr));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(RecordValue, RecordAndReleaseKey));
    EXPECT_EQ((std::vector<std::string>{
                  std::string("ERROR CCacheStringMap: Delete") + kWrongRelease,
                  std::string("ERROR CCacheStringMap: DeleteAll") + kWrongRelease,
                  std::string("ERROR CCacheStringMap: DeleteAll") + kWrongRelease,
              }),
              diagnostics.Take());
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(key, value, CL_DeleteKeyString));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));

    // Refused on a filled cache too, and nothing leaves it.
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, ValueFor(1), 1));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(RecordValue, nullptr));
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(1u, diagnostics.Take().size());
    EXPECT_EQ(CL_SUCCESS, cache.Delete(key, value, CL_DeleteKeyString));
    EXPECT_EQ(ValueFor(1), value);
}

TEST_F(StringMapTest, ModeZeroKeepsTheCallersPointers) {
    char first[] = "a";
    char second[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, ValueFor(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, ValueFor(2), 0));
    char equal[] = "a";  // equal text, other pointer
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(equal, value, RecordKey));
    EXPECT_EQ(ValueFor(1), value);
    EXPECT_EQ(std::vector<const char*>{first}, g_keyPointers);

    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, nullptr));
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_STREQ("a", first);
    EXPECT_STREQ("b", second);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(StringMapTest, ModeTwoCopiesKeysAndAcceptsAnyRelease) {
    char first[] = "a";
    char second[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, ValueFor(2), 2));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, ValueFor(1), 2));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Insert(first, ValueFor(1), 1));
    diagnostics.Clear();
    first[0] = 'z';
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Find("a", value));
    char lookup[] = "a";
    EXPECT_EQ(CL_SUCCESS, cache.Delete(lookup, value, RecordAndReleaseKey));
    ASSERT_EQ(1u, g_keyPointers.size());
    EXPECT_NE(first, g_keyPointers[0]);
    EXPECT_NE(lookup, g_keyPointers[0]);
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(lookup, value, nullptr));
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, RecordAndReleaseKey));
    EXPECT_EQ((std::vector<std::string>{"key a", "key b"}), g_events);
    EXPECT_TRUE(diagnostics.Lines().empty());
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
}

}  // namespace
