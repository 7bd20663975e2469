// SPDX-License-Identifier: MIT
/*
 * What only the string hash cache does: where string keys land and the order they come back in,
 * deleted records that forget their key, mode 2 copies it forgets, the mode taken by an
 * insertion that overflows, key copies through Rehash, overflow and copies of the cache, and
 * the exact text of its dump. The key-ownership modes and their refusals are every string
 * cache's rules (key_modes_test, bad_input_test).
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::String::CCacheStringHash;
using CacheLibrary::String::HashItem_;
typedef std::vector<std::string> Lines;

void* Value(std::intptr_t n) {
    return TestValues::Value(n, 0);
}

// The cache with its mode in view.
class Cache : public CCacheStringHash {
public:
    using CCacheStringHash::CCacheStringHash;
    // Exposes the protected flag of the base, so a test can tell which key-ownership mode the last
    // adopted insertion left behind.
    int Mode() const { return m_bDuplicateKeys; }
    // The record holding a key, by a walk over the array.
    const HashItem_* Record(const char* key) const {
        // Keys are compared by text and no probe function is involved, so the caller gets the
        // record itself and can check which pointer it holds. Records with a null key are skipped,
        // because a deleted pair leaves its record in the array with the key cleared.
        for (unsigned int k = 0; k < GetCurrentSize(); ++k) {
            const HashItem_* item = GetHashTable()[k];
            if (item != nullptr && item->key != nullptr && std::strcmp(item->key, key) == 0) {
                return item;
            }
        }
        return nullptr;
    }
};

class StringHashTest : public DiagnosticsTest {};

TEST_F(StringHashTest, DefaultCacheAndTheSlotOfAbc) {
    Cache cache;
    EXPECT_EQ(313u, cache.Capacity());
    EXPECT_EQ(1, cache.Mode());
    EXPECT_EQ(CL_SUCCESS, cache.GetLastError());
    char key[] = "abc";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, Value(1), 1));
    // The array is grown lazily: 175 slots are enough to reach slot 165, although the capacity is
    // 313.
    EXPECT_EQ(175u, cache.GetCurrentSize());
    ASSERT_NE(nullptr, cache.GetHashTable()[165]);
    EXPECT_STREQ("abc", cache.GetHashTable()[165]->key);
    // In mode 1 the cache holds a copy of the key, so a null key callback would be refused here
    // and the copy would stay allocated.
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));
}

// A deleted record stays in its slot for the probes to walk past, but forgets its key and value
// (in mode 0 the key was the caller's pointer).
TEST_F(StringHashTest, DeletedRecordsForgetTheirKeyAndValue) {
    Cache cache;
    char first[] = "uno";
    char second[] = "due";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(first, Value(1), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(second, Value(2), 0));
    EXPECT_EQ(first, cache.Record("uno")->key);
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(first, value, nullptr));
    ASSERT_EQ(CL_SUCCESS, cache.Delete(second, value, nullptr));
    unsigned int records = 0;
    for (unsigned int k = 0; k < cache.GetCurrentSize(); ++k) {
        const HashItem_* item = cache.GetHashTable()[k];
        if (item == nullptr) continue;
        ++records;
        EXPECT_EQ(0, item->used);
        EXPECT_EQ(nullptr, item->key);
        EXPECT_EQ(nullptr, item->value);
    }
    EXPECT_EQ(2u, records);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

// The mode is taken before the slots are probed: an insertion that overflows keeps it.
TEST_F(StringHashTest, AnInsertionThatOverflowsStillSetsTheMode) {
    Cache unsized(83333339);
    char a[] = "a";
    EXPECT_EQ(CL_OVERFLOW, unsized.Insert(a, nullptr, 0));
    EXPECT_EQ(0, unsized.Mode());
    EXPECT_EQ(1, unsized.IsEmpty());
}

// Without a release callback, mode 2 forgets its copies: they are the caller's to release.
TEST_F(StringHashTest, ModeTwoWithoutAReleaseForgetsItsCopies) {
    Cache cache;
    char a[] = "a";
    char b[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(a, Value(1), 2));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, Value(2), 2));
    EXPECT_EQ(2, cache.Mode());
    char* copyOfA = cache.Record("a")->key;
    char* copyOfB = cache.Record("b")->key;
    EXPECT_NE(a, copyOfA);
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(a, value, nullptr));  // forgotten, not released
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, nullptr));
    EXPECT_TRUE(diagnostics.Lines().empty());
    CL_DeleteKeyString(copyOfA);
    CL_DeleteKeyString(copyOfB);
}

TEST_F(StringHashTest, IterationFollowsSlotsAndCopiesKeysWithTheirNul) {
    Cache cache;
    char ab[] = "ab";  // slot 173
    char b[] = "b";    // slot 98
    ASSERT_EQ(CL_SUCCESS, cache.Insert(ab, Value(1), 1));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, Value(2), 1));
    void* it = nullptr;
    void* value = nullptr;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // "ab" went in first, but the walk goes by slot number: 98 comes before 173, so "b" is
    // returned first.
    ASSERT_EQ(CL_SUCCESS, cache.GetFirst(it, value, buffer));
    // The buffer started as four 'x', so the two left over show that exactly the key and its
    // terminator were written. memcmp is needed because a string comparison would stop at the
    // terminator.
    EXPECT_EQ(0, std::memcmp("b\0xx", buffer, 4));
    EXPECT_EQ(Value(2), value);
    ASSERT_EQ(CL_SUCCESS, cache.GetNext(it, value, nullptr));  // no buffer: value only
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetNext(it, value, buffer));
    EXPECT_EQ(nullptr, it);
    EXPECT_EQ(0, std::memcmp("b\0xx", buffer, 4));  // untouched by the end
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(StringHashTest, RehashMovesKeyCopiesWithoutCopyingOrReleasingThem) {
    Cache cache(13);
    std::vector<char*> copies;
    for (int n = 0; n < 19; ++n) {
        std::string key = "chiave" + std::to_string(n);
        // `key` dies at the end of each turn, so the later lookups work only because mode 1 made a
        // copy. Nineteen keys fill a cache built with 13, where a twentieth would overflow.
        ASSERT_EQ(CL_SUCCESS, cache.Insert(&key[0], Value(n), 1));
        copies.push_back(cache.Record(key.c_str())->key);
    }
    ASSERT_EQ(CL_SUCCESS, cache.Rehash(19));
    EXPECT_EQ(31u, cache.Capacity());
    for (int n = 0; n < 19; ++n) {
        const std::string key = "chiave" + std::to_string(n);
        void* value = nullptr;
        ASSERT_EQ(CL_SUCCESS, cache.Find(key.c_str(), value));
        EXPECT_EQ(Value(n), value);
        // The same addresses as before Rehash: the records were placed again, but the key copies
        // were handed over as they were.
        EXPECT_EQ(copies[n], cache.Record(key.c_str())->key);
    }
    // Each copy is released once here: a copy lost or released twice fails the sanitizers.
    EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, CL_DeleteKeyString));
    EXPECT_EQ(0u, cache.GetItemsCount());
}

TEST_F(StringHashTest, FailedInsertionsKeepNoCopy) {
    Cache full(13);
    for (int n = 0; n < 19; ++n) {
        std::string key = std::to_string(n);
        ASSERT_EQ(CL_SUCCESS, full.Insert(&key[0], nullptr, 1));
    }
    char key[] = "%s%n<20>";  // caller data is printed, never read as a format
    // The nineteen keys above fill the table, so this twentieth one fails. The copy made for it
    // must be released by the cache, since the caller never gets to see it.
    EXPECT_EQ(CL_OVERFLOW, full.Insert(key, Value(0x20), 1));
    EXPECT_EQ((Lines{"ERROR CCacheStringHash: Insert - CL_OVERFLOW - key=<%s%n<20>>, value=<" +
                     LinePointer(Value(0x20)) + ">."}),
              diagnostics.Take());
    EXPECT_EQ(CL_SUCCESS, full.DeleteAll(nullptr, CL_DeleteKeyString));

    Cache cache;
    {
        // The failure is confined to this block, so the strings the test builds for its checks
        // below are allocated normally.
        TestAllocation::ScopedFailure failure(1);  // the key copy
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, nullptr, 1));
    }
    EXPECT_EQ((Lines{"ERROR CCacheStringHash: Insert - CL_MEMORY_ERROR - Impossibile allocare "
                     "chiave duplicata."}),
              diagnostics.Take());
    EXPECT_EQ(0u, cache.GetCurrentSize());  // nothing was probed
}

TEST_F(StringHashTest, CopiesOwnTheirKeyCopiesInDuplicatingMode) {
    Cache source;
    char a[] = "a";
    char b[] = "b";
    ASSERT_EQ(CL_SUCCESS, source.Insert(a, Value(1), 1));
    ASSERT_EQ(CL_SUCCESS, source.Insert(b, Value(2), 1));
    Cache copy(source);
    EXPECT_EQ(1, copy.Mode());
    ASSERT_NE(nullptr, copy.Record("a"));
    EXPECT_NE(source.Record("a")->key, copy.Record("a")->key);
    // Emptying the source first makes the next lookup meaningful: if the two caches shared key
    // copies, it would read released memory.
    EXPECT_EQ(CL_SUCCESS, source.DeleteAll(nullptr, CL_DeleteKeyString));
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, copy.Find("b", value));  // its own copy is still alive
    EXPECT_EQ(Value(2), value);

    Cache callers;  // mode 0: the copy shares the caller's pointers
    ASSERT_EQ(CL_SUCCESS, callers.Insert(a, Value(3), 0));
    copy = callers;  // the target's own copies are released first
    EXPECT_EQ(0, copy.Mode());
    EXPECT_EQ(a, copy.Record("a")->key);
    EXPECT_EQ(CL_NOT_FOUND, copy.Find("b", value));

    // The source is empty but still in mode 1. Assignment must bring mode 0 along with the pairs,
    // or `again` would duplicate the key instead of sharing the pointer `a`.
    source = copy;
    Cache again(source);
    EXPECT_EQ(a, again.Record("a")->key);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(StringHashTest, DumpShowsTheAddressAndKeysAsText) {
    Cache cache;
    char ab[] = "ab";
    char b[] = "b";
    char gone[] = "zz";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(ab, Value(0x10), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(gone, Value(0x30), 0));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(b, Value(0x20), 0));
    void* value = nullptr;
    // "zz" leaves a free record in the array; the expected text below has no line for it and
    // counts two elements.
    ASSERT_EQ(CL_SUCCESS, cache.Delete(gone, value, nullptr));
    std::ostringstream out;
    cache.Dump(out);
    std::ostringstream expected;
    const std::string stars(60, '*');
    // Pairs are listed by slot, not by insertion: <98> comes before <173> although "ab" went in
    // first. Addresses and the current size are read from the cache, so only the layout and the
    // fixed text are pinned.
    expected << "\n"
             << stars << "\n"
             << std::string(20, '*') << "  CCacheStringHash  " << std::string(20, '*') << "\n"
             << stars << "\nContenuto delle variabili membro:\n"
             << "this = " << static_cast<const void*>(&cache) << "\n"
             << "m_uMaxSize = 313\nm_uCurrentSize = " << cache.GetCurrentSize()
             << "\nm_uCountElements = 2\n"
             << "m_pHashFunc1 = " << reinterpret_cast<const void*>(cache.GetHash1()) << " ; \n"
             << "m_pHashFunc2 = " << reinterpret_cast<const void*>(cache.GetHash2()) << " ; \n"
             << "m_pProbeFunc = " << reinterpret_cast<const void*>(cache.GetProbe()) << " ; \n"
             << "m_pHashTable = SEE THE ELEMENT LIST BELOW:\n<98>\tb\t0x20\n<173>\tab\t0x10\n"
             << "m_pHashTable --- END\n"
             << stars << "\n\n";
    EXPECT_EQ(expected.str(), out.str());

    // Without a second hash and with no slots made yet, both members take the null form of their
    // lines.
    Cache empty(211, 0, nullptr, nullptr, nullptr);
    // Drops the first dump, so the searches below cannot match text left over from it.
    out.str("");
    empty.Dump(out);
    EXPECT_NE(std::string::npos, out.str().find("\nm_pHashFunc2 = NULL POINTER ;\n"));
    EXPECT_NE(std::string::npos, out.str().find("\nm_pHashTable = NULL POINTER ;\n"));
}

}  // namespace
