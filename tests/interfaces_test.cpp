// SPDX-License-Identifier: MIT
/*
 * The pieces of the cache interfaces that exist without a concrete cache: the long operations
 * reaching the virtual slots, the last-error rule, Dump() going to standard output, the dump
 * frame, and the string key family: the key-ownership checks every string cache shares. A small
 * recording double stands in for a cache.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <iostream>
#include <sstream>

#include "AllocationFailure.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "DumpFrame.h"
#include "KeyFamily.h"

namespace {

using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CStringCache;
// Binds the shared key-ownership helpers to char* keys. The string double below and the ownership
// tests at the end both go through this one instantiation.
typedef CacheLibrary::KeyFamily<char*> StringKeys;

// The key a string cache stores for the flag, null when the copy cannot be made; the family's
// answer must agree.
char* StoredKey(char* key, int flag) {
    // Starts null, so a failed copy that leaves the argument alone still compares as no key below.
    char* stored = nullptr;
    const bool made = StringKeys::MakeStoredKey(key, flag, stored);
    // The check is non-fatal on purpose of flow: the pointer is returned even after a mismatch,
    // and the caller still tests it for null.
    EXPECT_EQ(made, stored != nullptr);
    return stored;
}

// Holds at most one pair; enough to see what the long operations hand to the slots.
class OnePairInt64Cache : public CInt64Cache {
public:
    using CInt64Cache::Delete;
    using CInt64Cache::Find;
    using CInt64Cache::GetFirst;
    using CInt64Cache::GetNext;
    using CInt64Cache::Insert;

    // A second pair is refused whatever its key, because m_full is tested before the key is looked
    // at. The refusal leaves the first pair in place.
    int Insert(__int64 key, void* value) override {
        if (m_full) return ThrowError(CL_ALREADY_EXISTS);
        m_full = true;
        m_key = key;
        m_value = value;
        return ThrowError(CL_SUCCESS);
    }
    // On a miss the value argument is not written. The long overload is expected to preserve that:
    // a caller's 77 must still be 77 after CL_NOT_FOUND.
    int Find(__int64 key, void*& value) override {
        if (!m_full || key != m_key) return ThrowError(CL_NOT_FOUND);
        value = m_value;
        return ThrowError(CL_SUCCESS);
    }
    int Delete(__int64 key, void*& value) override {
        // Find does double duty here: it hands out the value and, on a miss, has already recorded
        // the code, so m_nLastError is returned as it stands.
        if (Find(key, value) != CL_SUCCESS) return m_nLastError;
        m_full = false;
        return ThrowError(CL_SUCCESS);
    }
    int DeleteAll(void (*)(void*)) override { return ThrowError(CL_SUCCESS); }
    // The two queries return plain answers without going through ThrowError, so they leave the
    // last code as the previous operation set it.
    int IsEmpty() override { return m_full ? 0 : 1; }
    unsigned int GetItemsCount() override { return m_full ? 1 : 0; }
    // The object's own address serves as a non-null iterator token. An empty double writes neither
    // iterator nor value, and a null key pointer asks for the value only.
    int GetFirst(void*& iterator, void*& value, __int64* key) override {
        if (!m_full) return ThrowError(CL_NOT_FOUND);
        iterator = this;
        value = m_value;
        if (key != nullptr) *key = m_key;
        return ThrowError(CL_SUCCESS);
    }
    // With one pair at most, any step forward is the end: the iterator is cleared, while the value
    // and key arguments are left untouched.
    int GetNext(void*& iterator, void*&, __int64*) override {
        iterator = nullptr;
        return ThrowError(CL_NOT_FOUND);
    }
    int ReleaseIterator(void*& iterator) override {
        iterator = nullptr;
        return ThrowError(CL_SUCCESS);
    }
    int DuplicateIterator(const void*, void*&) override { return ThrowError(CL_BAD_PARAM); }
    // Writes the frame with no members in it. Declaring this overload would hide the inherited
    // Dump() without a stream, hence the using-declaration after it.
    void Dump(std::ostream& out) const override {
        CacheLibrary::WriteDumpHeader(out, "OnePairInt64Cache");
        CacheLibrary::WriteDumpFooter(out);
    }
    using CInt64Cache::Dump;

private:
    // m_key and m_value mean something only while this is true; Delete clears the flag and leaves
    // them stale. A separate flag is needed because 0 is a valid key and a null pointer a valid
    // value.
    bool m_full = false;
    __int64 m_key = 0;
    void* m_value = nullptr;
};

// Keeps a string key under the ownership rules, to exercise the shared checks as a cache does.
class OnePairStringCache : public CStringCache {
public:
    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;
    int Mode() const { return m_bDuplicateKeys; }

    // The order of checks decides which code is reported: null key, then mode, then occupancy,
    // then the copy. A full cache given a different flag therefore answers
    // CL_INVALID_MEMORY_MANAGEMENT, not CL_ALREADY_EXISTS, and no copy is made for an insertion
    // already refused.
    int Insert(char* key, void* value, int flag) override {
        int code = StringKeys::CheckKeyNotNull("OnePairStringCache", "Insert", key);
        if (code == CL_SUCCESS)
            code = StringKeys::AdoptInsertionMode("OnePairStringCache", m_bDuplicateKeys,
                                                  GetItemsCount(), flag);
        if (code != CL_SUCCESS) return ThrowError(code);
        if (m_key != nullptr) return ThrowError(CL_ALREADY_EXISTS);
        m_key = StoredKey(key, flag);
        // A failed copy leaves m_key null, which is also the empty state, so the double needs no
        // undoing. The value is stored only after this point.
        if (m_key == nullptr) return ThrowError(CL_MEMORY_ERROR);
        m_value = value;
        return ThrowError(CL_SUCCESS);
    }
    // Keys match by text, not by address. The null test on m_key must come first, since strcmp
    // cannot take a null pointer.
    int Find(const char* key, void*& value) override {
        if (m_key == nullptr || std::strcmp(key, m_key) != 0) return ThrowError(CL_NOT_FOUND);
        value = m_value;
        return ThrowError(CL_SUCCESS);
    }
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override {
        // The release callback is judged before the key is looked up, so a wrong callback is
        // refused even for an absent key, and nothing has been removed by then.
        int code = StringKeys::CheckKeyRelease("OnePairStringCache", "Delete", m_bDuplicateKeys,
                                               IsEmpty() != 0, pfnDeleteKey);
        if (code != CL_SUCCESS) return ThrowError(code);
        if (Find(key, value) != CL_SUCCESS) return m_nLastError;
        StringKeys::ReleaseKey(pfnDeleteKey, m_key);
        // ReleaseKey works on a copy of the pointer, so m_key still holds the old address
        // afterwards. Clearing it is what marks the double empty and keeps a released key from
        // being read again.
        m_key = nullptr;
        return ThrowError(CL_SUCCESS);
    }
    int DeleteAll(void (*)(void*), void (*)(char*&)) override { return ThrowError(CL_SUCCESS); }
    int IsEmpty() override { return m_key == nullptr ? 1 : 0; }
    unsigned int GetItemsCount() override { return m_key == nullptr ? 0 : 1; }
    int GetFirst(void*& iterator, void*& value, char* key) override {
        if (m_key == nullptr) return ThrowError(CL_NOT_FOUND);
        iterator = this;
        value = m_value;
        // Copies the terminator as well, so the caller's buffer needs the key's length plus one:
        // two chars for "k".
        if (key != nullptr) std::strcpy(key, m_key);
        return ThrowError(CL_SUCCESS);
    }
    int GetNext(void*& iterator, void*&, char*) override {
        iterator = nullptr;
        return ThrowError(CL_NOT_FOUND);
    }
    int ReleaseIterator(void*& iterator) override {
        iterator = nullptr;
        return ThrowError(CL_SUCCESS);
    }
    int DuplicateIterator(const void*, void*&) override { return ThrowError(CL_BAD_PARAM); }

private:
    // Null means empty, and m_value counts only while this is set. In mode 0 it is the caller's
    // pointer, otherwise a copy. The double has no destructor to release a copy, so a test that
    // inserts with flag 1 must delete the pair with CL_DeleteKeyString.
    char* m_key = nullptr;
    void* m_value = nullptr;
};

TEST(LongOperations, MinusOneIsStoredWithAllBitsSet) {
    OnePairInt64Cache cache;
    // Calls go through the interface, as a user's would: its long overloads must reach the
    // double's virtual void* versions.
    CInt64Cache& through = cache;
    ASSERT_EQ(CL_SUCCESS, through.Insert(5, -1L));
    void* raw = nullptr;
    ASSERT_EQ(CL_SUCCESS, through.Find(5, raw));
    // Sign extension turns -1 into a pointer with every bit set. Zero extension from a narrower
    // long would leave the upper bits clear and fail here.
    EXPECT_EQ(~std::uintptr_t{0}, reinterpret_cast<std::uintptr_t>(raw));
    long value = 0;
    EXPECT_EQ(CL_SUCCESS, through.Find(5, value));
    EXPECT_EQ(-1L, value);
}

TEST(LongOperations, PassResultsThroughAndLeaveMissesAlone) {
    OnePairInt64Cache cache;
    long value = 77;
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(1, value));
    EXPECT_EQ(77L, value);
    const long widest = std::numeric_limits<long>::max();
    ASSERT_EQ(CL_SUCCESS, cache.Insert(1, widest));
    // The refused insertion must not replace the value: GetFirst below still expects the widest
    // long, not 2.
    EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(1, 2L));
    void* iterator = nullptr;
    __int64 key = 0;
    EXPECT_EQ(CL_SUCCESS, cache.GetFirst(iterator, value, &key));
    EXPECT_EQ(widest, value);
    EXPECT_EQ(1, key);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetNext(iterator, value, &key));
    EXPECT_EQ(nullptr, iterator);
    // Reset so that the check after Delete sees what Delete wrote, not what GetFirst left behind.
    // The tests below do the same.
    value = 0;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(1, value));
    EXPECT_EQ(widest, value);
}

// Whatever the width of long (64 bits on Linux, 32 on Windows), a long goes into the pointer
// slot sign-extended and comes back out of every long operation unchanged.
TEST(LongOperations, EveryLongComesBackUnchanged) {
    // The extremes expose truncation, and -2 and -1 a lost sign. 0 travels as a null pointer,
    // which must still count as a stored value rather than a miss.
    const long values[] = {std::numeric_limits<long>::min(), -2, -1, 0, 1,
                           std::numeric_limits<long>::max()};
    for (const long stored : values) {
        SCOPED_TRACE(stored);
        // New doubles for each value, because each holds a single pair.
        OnePairInt64Cache numbers;
        OnePairStringCache words;
        char key[] = "k";
        ASSERT_EQ(CL_SUCCESS, numbers.Insert(1, stored));
        ASSERT_EQ(CL_SUCCESS, words.Insert(key, stored, 0));
        void* raw = nullptr;
        ASSERT_EQ(CL_SUCCESS, numbers.Find(1, raw));
        EXPECT_EQ(static_cast<std::intptr_t>(stored), reinterpret_cast<std::intptr_t>(raw));
        ASSERT_EQ(CL_SUCCESS, words.Find("k", raw));
        EXPECT_EQ(static_cast<std::intptr_t>(stored), reinterpret_cast<std::intptr_t>(raw));

        long value = 0;
        __int64 number = 0;
        void* iterator = nullptr;
        EXPECT_EQ(CL_SUCCESS, numbers.GetFirst(iterator, value, &number));
        EXPECT_EQ(stored, value);
        value = 0;
        EXPECT_EQ(CL_SUCCESS, numbers.Delete(1, value));
        EXPECT_EQ(stored, value);
        char buffer[2] = {};
        value = 0;
        EXPECT_EQ(CL_SUCCESS, words.GetFirst(iterator, value, buffer));
        EXPECT_EQ(stored, value);
        value = 0;
        EXPECT_EQ(CL_SUCCESS, words.Delete(key, value, nullptr));
        EXPECT_EQ(stored, value);
    }
}

TEST(LongOperations, StringFamilyReachesTheSlots) {
    OnePairStringCache cache;
    char key[] = "k";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, -7L, 0));
    long value = 0;
    EXPECT_EQ(CL_SUCCESS, cache.Find("k", value));
    EXPECT_EQ(-7L, value);
    void* iterator = nullptr;
    // Filled with 'x' so that the terminator EXPECT_STREQ relies on can only have come from
    // GetFirst.
    char buffer[2] = {'x', 'x'};
    value = 0;
    EXPECT_EQ(CL_SUCCESS, cache.GetFirst(iterator, value, buffer));
    EXPECT_STREQ("k", buffer);
    EXPECT_EQ(CL_NOT_FOUND, cache.GetNext(iterator, value, buffer));
    value = 0;
    EXPECT_EQ(CL_SUCCESS, cache.Delete(key, value, nullptr));
    EXPECT_EQ(-7L, value);
}

TEST(LastError, FollowsEveryCodeAndNotTheQueries) {
    OnePairInt64Cache cache;
    EXPECT_EQ(CL_SUCCESS, cache.GetLastError());
    void* value = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(9, value));
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    cache.IsEmpty();
    cache.GetItemsCount();
    EXPECT_EQ(CL_NOT_FOUND, cache.GetLastError());
    EXPECT_EQ(CL_SUCCESS, cache.Insert(9, value));
    EXPECT_EQ(CL_SUCCESS, cache.GetLastError());

    OnePairInt64Cache copy(cache);
    EXPECT_EQ(CL_SUCCESS, copy.GetLastError());
    // This miss sets the source's last code to CL_NOT_FOUND while the copy still has CL_SUCCESS,
    // so the check after the assignment passes only if the code is copied too.
    cache.Find(10, value);
    copy = cache;
    EXPECT_EQ(CL_NOT_FOUND, copy.GetLastError());

    OnePairStringCache strings;
    EXPECT_EQ(CL_SUCCESS, strings.GetLastError());
    // A string cache starts in mode 1, before any insertion has chosen one.
    EXPECT_EQ(1, strings.Mode());
}

TEST(DumpFrame, DumpWithoutStreamWritesToStandardOutput) {
    OnePairInt64Cache cache;
    std::ostringstream expected;
    cache.Dump(expected);
    std::ostringstream captured;
    // std::cout borrows the buffer of a local stream. It must get its own back before that stream
    // is destroyed, and before the comparison, so that a failure message reaches the real output.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    static_cast<const CInt64Cache&>(cache).Dump();
    std::cout.rdbuf(previous);
    EXPECT_EQ(expected.str(), captured.str());
}

TEST(DumpFrame, HeaderAndFooterLines) {
    const std::string stars60(60, '*');
    const std::string stars20(20, '*');
    std::ostringstream out;
    CacheLibrary::WriteDumpHeader(out, "CCacheInt64Hash");
    CacheLibrary::WriteNullMember(out, "m_pHashTable");
    CacheLibrary::WriteDumpFooter(out);
    EXPECT_EQ("\n" + stars60 + "\n" + stars20 + "  CCacheInt64Hash  " + stars20 + "\n" + stars60 +
                  "\nContenuto delle variabili membro:\nm_pHashTable = NULL POINTER ;\n" + stars60 +
                  "\n\n",
              out.str());
    std::ostringstream map;
    // The third argument is the number of spaces before the name: three here, against two in the
    // header above. Two spaces follow the name in both.
    CacheLibrary::WriteDumpHeader(map, "CCacheInt64Map", 3);
    EXPECT_NE(std::string::npos, map.str().find(stars20 + "   CCacheInt64Map  " + stars20 + "\n"));
}

TEST(DumpFrame, InterfaceDumpWritesNothing) {
    struct Bare : OnePairStringCache {
        // The qualified call bypasses virtual dispatch, so it runs the interface's own body and
        // does not recurse into this override.
        void Dump(std::ostream& out) const override { CStringCache::Dump(out); }
    } bare;
    std::ostringstream out;
    bare.Dump(out);
    EXPECT_EQ("", out.str());
}

class KeyOwnershipTest : public DiagnosticsTest {};

TEST_F(KeyOwnershipTest, NullKeyIsRefusedWithTheOperationsLine) {
    OnePairStringCache cache;
    EXPECT_EQ(CL_BAD_PARAM, cache.Insert(nullptr, nullptr, 1));
    EXPECT_EQ(std::vector<std::string>{"ERROR OnePairStringCache: Insert - CL_BAD_PARAM - La "
                                       "chiave specificata risulta NULL."},
              diagnostics.Lines());
}

TEST_F(KeyOwnershipTest, FirstInsertionSetsTheModeAndMixingIsRefused) {
    OnePairStringCache cache;
    char key[] = "a";
    char other[] = "b";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, nullptr, 0));
    EXPECT_EQ(0, cache.Mode());
    // The double is already full, so this code also shows that the mode check comes before the
    // occupancy check.
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Insert(other, nullptr, 1));
    EXPECT_EQ(0, cache.Mode());
    EXPECT_EQ(std::vector<std::string>{"ERROR OnePairStringCache: Insert - "
                                       "CL_INVALID_MEMORY_MANAGEMENT - Rilevata modalit\xE0 di "
                                       "inserimento mista."},
              diagnostics.Take());
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(key, value, nullptr));
    EXPECT_EQ(0, cache.Mode());  // kept by an empty cache
    // Flag 1 was refused while a pair was held; with the cache empty, the same flag is adopted as
    // the new mode.
    ASSERT_EQ(CL_SUCCESS, cache.Insert(other, nullptr, 1));
    EXPECT_EQ(1, cache.Mode());
    EXPECT_EQ(CL_SUCCESS, cache.Delete(other, value, CL_DeleteKeyString));
}

TEST_F(KeyOwnershipTest, ModeOneNeedsTheLibrarysReleaseOnlyWhenNotEmpty) {
    OnePairStringCache cache;
    char key[] = "a";
    void* value = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, cache.Delete(key, value, nullptr));  // empty: accepted
    ASSERT_EQ(CL_SUCCESS, cache.Insert(key, nullptr, 1));
    char absent[] = "zz";
    // One present key and one absent: both get the same refusal, since the callback is checked
    // before the lookup. Take() empties the capture, so each round must produce its own line.
    for (char* target : {key, absent}) {
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(target, value, nullptr));
        EXPECT_EQ(std::vector<std::string>{"ERROR OnePairStringCache: Delete - "
                                           "CL_INVALID_MEMORY_MANAGEMENT - La funzione di "
                                           "deallocazione della chiave non corrisponde con il "
                                           "metodo di inserimento corrente."},
                  diagnostics.Take());
    }
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, cache.Delete(key, value, CL_DeleteKeyString));  // copy released
}

TEST_F(KeyOwnershipTest, ModeTwoAcceptsAnyCallback) {
    // The false argument says the cache is not empty, so acceptance here comes from the mode and
    // not from the leniency shown to an empty cache.
    EXPECT_EQ(CL_SUCCESS, StringKeys::CheckKeyRelease("C", "Delete", 2, false, nullptr));
    EXPECT_EQ(CL_SUCCESS, StringKeys::CheckKeyRelease("C", "DeleteAll", 0, false, nullptr));
    EXPECT_EQ(CL_SUCCESS, StringKeys::CheckKeyRelease("C", "Delete", 2, false, CL_DeleteKeyString));
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST(KeyOwnership, CopiesAreZeroFilledAndIndependent) {
    char key[] = "chiave\xE8";
    char* copy = StoredKey(key, 2);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(key, copy);
    // Changing the original after the copy shows that the two share no storage.
    key[0] = 'X';
    EXPECT_STREQ("chiave\xE8", copy);
    StringKeys::DiscardStoredKey(copy, 2);
    EXPECT_EQ(key, StoredKey(key, 0));
    StringKeys::DiscardStoredKey(key, 0);  // the caller's pointer is left alone
    EXPECT_EQ('X', key[0]);
    // Makes the next allocation fail, so it is armed only after the copy in mode 2 has been made
    // and discarded.
    TestAllocation::ScopedFailure failure(1);
    EXPECT_EQ(nullptr, StoredKey(key, 1));
}

TEST(KeyOwnership, ReleaseGetsACopyOfTheStoredPointer) {
    // Static because a member function of a local class cannot use the automatic variables of the
    // enclosing function.
    static char* received = nullptr;
    struct Recorder {
        static void Release(char*& key) {
            received = key;
            // Clears its argument as a real release might. The stored pointer must survive this,
            // which proves the callback was given a reference to a copy.
            key = nullptr;
        }
    };
    char key[] = "a";
    char* stored = key;
    StringKeys::ReleaseKey(&Recorder::Release, stored);
    EXPECT_EQ(key, received);
    EXPECT_EQ(key, stored);
    // A null callback must be accepted, since a deletion without a release passes one straight on.
    StringKeys::ReleaseKey(nullptr, stored);
}

}  // namespace
