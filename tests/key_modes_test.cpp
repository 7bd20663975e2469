// SPDX-License-Identifier: MIT
/*
 * The key-ownership modes every string cache shares, run over each of them: mode 0 keeps the
 * caller's pointers and hands the stored one to the release callback; mode 1 keeps a copy of its
 * own, given back only through CL_DeleteKeyString; mode 2 keeps a copy and accepts any release.
 * The refusals (null keys, mixed modes, a wrong release in mode 1) are in bad_input_test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using TestValues::Value;
typedef std::vector<std::string> Lines;

// The key pointers a release callback received, in order.
std::vector<char*> g_keys;
void RecordKey(char*& key) {
    g_keys.push_back(key);
}
void RecordAndReleaseKey(char*& key) {
    g_keys.push_back(key);
    CL_DeleteKeyString(key);
}
void UnexpectedValue(void*) {
    ADD_FAILURE() << "a value was released";
}
void UnexpectedKey(char*&) {
    ADD_FAILURE() << "a key was released";
}

template <class Kind>
class KeyModes : public DiagnosticsTest {
protected:
    typedef typename Kind::Cache Cache;

    KeyModes() { g_keys.clear(); }

    static std::vector<char*> Sorted(std::vector<char*> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    Cache cache;
};

typedef ::testing::Types<CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringHash>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringVect>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringRBTree>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringMap>,
                         CacheKinds::NumberedPairs<CacheKinds::EvictingString>>
    StringCaches;
TYPED_TEST_SUITE(KeyModes, StringCaches, CacheKinds::Names);

// Removals find the pair by its text and hand the release callback the pointer stored, which is
// the caller's own; without a callback the caller's string is simply left alone.
TYPED_TEST(KeyModes, ModeZeroKeepsTheCallersPointers) {
    auto& cache = this->cache;
    char first[] = "a", second[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, Value(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, Value(2), 0));
    char equal[] = "a";  // the same text at another address
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(equal, value, RecordKey));
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ(std::vector<char*>{first}, g_keys);
    ASSERT_EQ(CL_SUCCESS, cache.Delete(second, value, nullptr));
    EXPECT_EQ(Value(2), value);
    EXPECT_EQ(1, cache.IsEmpty());

    g_keys.clear();
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, Value(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, Value(2), 0));
    ASSERT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, RecordKey));
    EXPECT_EQ(this->Sorted({first, second}), this->Sorted(g_keys));
    EXPECT_STREQ("a", first);
    EXPECT_STREQ("b", second);
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

// The cache keeps its own copy: the caller's string may change at once, an insertion of a
// present key keeps the first value (its copy released again), and the pair goes with
// CL_DeleteKeyString. A cache holding nothing accepts any release, unless its description says
// the rule holds while empty too.
TYPED_TEST(KeyModes, ModeOneKeepsACopyOfItsOwn) {
    auto& cache = this->cache;
    char key[] = "chiave\xE8";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, Value(1), 1));
    key[0] = 'X';
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Find("chiave\xE8", value));
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(key, value));
    char again[] = "chiave\xE8";
    EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(again, Value(2), 1));
    EXPECT_EQ(CL_SUCCESS, cache.Find("chiave\xE8", value));
    EXPECT_EQ(Value(1), value);
    value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(again, value, CL_DeleteKeyString));
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_TRUE(this->diagnostics.Lines().empty());

    // Emptied, and new: the releases an empty cache in mode 1 accepts.
    typename TypeParam::Cache fresh;
    for (auto* empty : {&cache, &fresh}) {
        const bool refused = TypeParam::Describe::kReleaseRuleWhileEmpty;
        const int code = refused ? CL_INVALID_MEMORY_MANAGEMENT : CL_SUCCESS;
        EXPECT_EQ(refused ? code : CL_NOT_FOUND, empty->Delete(again, value, nullptr));
        EXPECT_EQ(refused ? code : CL_NOT_FOUND, empty->Delete(again, value, UnexpectedKey));
        EXPECT_EQ(code, empty->DeleteAll(UnexpectedValue, nullptr));
        EXPECT_EQ(code, empty->DeleteAll(UnexpectedValue, UnexpectedKey));
        const std::string release =
            " - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione della chiave non "
            "corrisponde con il metodo di inserimento corrente.";
        const std::string erase = "ERROR " + std::string(TypeParam::kName) + ": Delete" + release,
                          all = "ERROR " + std::string(TypeParam::kName) + ": DeleteAll" + release;
        EXPECT_EQ(refused ? (Lines{erase, erase, all, all}) : Lines{}, this->diagnostics.Take());
        EXPECT_EQ(CL_NOT_FOUND, empty->Delete(again, value, CL_DeleteKeyString));
        EXPECT_EQ(CL_SUCCESS, empty->DeleteAll(UnexpectedValue, CL_DeleteKeyString));
    }
}

// Mode 2 copies like mode 1 but accepts any release callback: the callback receives the cache's
// copy, neither the string inserted nor the one asked with, and owns it from then on.
TYPED_TEST(KeyModes, ModeTwoKeepsACopyAndAcceptsAnyRelease) {
    auto& cache = this->cache;
    char first[] = "a", second[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, Value(2), 2));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, Value(1), 2));
    first[0] = 'z';
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Find("a", value));
    EXPECT_EQ(Value(1), value);
    char lookup[] = "a";
    ASSERT_EQ(CL_SUCCESS, cache.Delete(lookup, value, RecordAndReleaseKey));
    ASSERT_EQ(1u, g_keys.size());
    EXPECT_NE(first, g_keys[0]);
    EXPECT_NE(lookup, g_keys[0]);
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(lookup, value, nullptr));
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(lookup, value, UnexpectedKey));

    g_keys.clear();
    ASSERT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, RecordAndReleaseKey));
    ASSERT_EQ(1u, g_keys.size());
    EXPECT_NE(second, g_keys[0]);
    EXPECT_STREQ("b", second);
    EXPECT_EQ(1, cache.IsEmpty());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

}  // namespace
