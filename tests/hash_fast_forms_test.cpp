// SPDX-License-Identifier: MIT
/*
 * The fast forms of the hash caches' basic functions against their function forms: the one-pass
 * string hashes, the computed probe sequences (past the point where a + attempt * b wraps at
 * 2^32), and whole caches on the fast path against caches reaching the same functions through
 * other pointers, with tags that collide, second hashes of 0, lazily grown arrays and deleted
 * records on the way. Also the tag bytes kept after the slot pointers, and the report of a
 * failed slot-array growth.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocationFailure.h"
#include "CL_Int64.h"
#include "CacheKinds.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "HashProbe.h"
#include "ReciprocalForms.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::String::CCacheStringHash;
namespace HT = CacheLibrary::HashTable;
namespace RF = ReciprocalForms;

typedef CacheLibrary::Int64::HashItem_ Int64Item;
typedef CacheLibrary::String::HashItem_ StringItem;

// ---- The one-pass string hashes ----------------------------------------------------------

std::vector<std::string> EdgeWords() {
    std::vector<std::string> words = {"",
                                      "a",
                                      "abc",
                                      "\x80",
                                      "\xff\xfe\x7f",
                                      "zzzzzzzzzzzzzzzz",
                                      std::string(40, 'q'),
                                      std::string(300, '\xe9')};
    std::mt19937 random(5);
    for (int n = 0; n < 200; ++n) {
        std::string word(random() % 30, ' ');
        for (char& c : word) c = static_cast<char>(1 + random() % 255);
        words.push_back(word);
    }
    return words;
}

TEST(StringHashesInOnePass, AreTheBasicHashFunctionsBeforeTheirModulo) {
    std::vector<unsigned int> sizes(std::begin(HT::kPrimes), std::end(HT::kPrimes));
    sizes.insert(sizes.end(), {1u, 2u, 65536u, 4294967295u});
    for (const std::string& word : EdgeWords()) {
        const HT::StringHashes h = HT::StringHashesOf(word.c_str());
        for (unsigned int size : sizes) {
            ASSERT_EQ(CCacheStringHash::BasicHashFunc1(word.c_str(), size), h.first % size)
                << word << " / " << size;
            ASSERT_EQ(CCacheStringHash::BasicHashFunc2(word.c_str(), size), h.second % size)
                << word << " / " << size;
        }
    }
}

// ---- Probe sequences ---------------------------------------------------------------------

// A word whose second hash is a multiple of the size, so probing is linear; searched for in the
// smaller tables only (about `size` words are tried), a plain word in the others.
std::string WordWithNoStep(unsigned int size) {
    if (size > 50021) return "plain";
    for (unsigned int n = 0;; ++n) {
        const std::string word = "w" + std::to_string(n);
        if (HT::StringHashesOf(word.c_str()).second % size == 0) return word;
    }
}

// Compares a fast sequence with the probe function for up to `attempts` attempts; returns
// whether a + attempt * b passed 2^32 on the way.
template <class Fast, class Function>
bool ExpectSameSequence(Fast fast, Function function, unsigned int size, unsigned int attempts,
                        unsigned int a, unsigned int b) {
    unsigned int lastIndex = 0;
    bool wrapped = false;
    for (unsigned int attempt = 0; attempt < size && attempt < attempts; ++attempt) {
        wrapped = wrapped || a + static_cast<unsigned long long>(attempt) * b > 0xFFFFFFFFull;
        const unsigned int expected = function(attempt, lastIndex);
        const unsigned int got = fast.At(attempt);
        EXPECT_EQ(expected, got) << "size " << size << ", attempt " << attempt;
        if (expected != got) break;
    }
    return wrapped;
}

TEST(FastProbeSequences, StringSequencesAreTheBasicProbeFunction) {
    bool wrapped = false;
    std::mt19937 random(17);
    for (unsigned int size : HT::kPrimes) {
        const std::string words[] = {"k" + std::to_string(random()), WordWithNoStep(size),
                                     std::string(25, static_cast<char>('a' + size % 26))};
        for (const std::string& word : words) {
            for (bool second : {true, false}) {
                // Long enough, for the random word in the largest tables, to wrap past 2^32.
                const unsigned int attempts = (&word == &words[0] && second) ? 70000 : 3000;
                const HT::StringHashes h = HT::StringHashesOf(word.c_str());
                const unsigned int a = h.first % size;
                const unsigned int b = second ? h.second % size : 0;
                auto hash2 = second ? CCacheStringHash::BasicHashFunc2 : nullptr;
                auto function = [&](unsigned int attempt, unsigned int& lastIndex) {
                    return CCacheStringHash::BasicProbeFunc(CCacheStringHash::BasicHashFunc1, hash2,
                                                            word.c_str(), size, attempt, lastIndex);
                };
                wrapped |= ExpectSameSequence(HT::Probe<HT::PlainModulo>(a, b, {size}), function,
                                              size, attempts, a, b);
            }
        }
    }
    EXPECT_TRUE(wrapped);  // the sums passed 2^32 in the largest tables
}

TEST(FastProbeSequences, IntegerSequencesAreTheBasicProbeFunction) {
    bool wrapped = false;
    for (unsigned int size : HT::kPrimes) {
        const RF::Reciprocal first = RF::ReciprocalOf(size);
        const RF::Reciprocal second = RF::ReciprocalOf(size - 2);
        const __int64 edges[] = {INT64_MIN,
                                 -1,
                                 0,
                                 INT64_MAX,
                                 static_cast<__int64>(size - 2) * 977,
                                 static_cast<__int64>(0x5DEECE66DLL) * size + 3};
        for (__int64 key : edges) {
            const unsigned long long n = static_cast<unsigned long long>(key);
            const unsigned int a = static_cast<unsigned int>(n % size);
            const unsigned int b = static_cast<unsigned int>(n % (size - 2));
            ASSERT_EQ(a, RF::RemainderBy(n, first, size));
            ASSERT_EQ(b, RF::RemainderBy(n, second, size - 2));
            auto function = [&](unsigned int attempt, unsigned int& lastIndex) {
                return CCacheInt64Hash::BasicProbeFunc(CCacheInt64Hash::BasicHashFunc1,
                                                       CCacheInt64Hash::BasicHashFunc2, key, size,
                                                       attempt, lastIndex);
            };
            wrapped |= ExpectSameSequence(HT::Probe<RF::ReciprocalModulo>(a, b, {size, first}),
                                          function, size, 120000, a, b);
        }
    }
    EXPECT_TRUE(wrapped);
}

// ---- Whole caches ------------------------------------------------------------------------

// The basic functions behind other pointers: those caches probe through the functions.
using namespace OtherPointers;

// How the tests reach each family; string caches keep the caller's pointers (mode 0), which
// stay alive in `words`.
struct IntFamily {
    typedef CCacheInt64Hash Cache;
    typedef __int64 Key;
    static Cache Fast(unsigned int size, unsigned int initial, bool second) {
        return Cache(size, initial, Cache::BasicHashFunc1,
                     second ? Cache::BasicHashFunc2 : nullptr);
    }
    static Cache Reference(unsigned int size, unsigned int initial, bool second) {
        return Cache(size, initial, IntHash1, second ? IntHash2 : nullptr);
    }
    static Key Make(unsigned long long n) { return static_cast<__int64>(n); }
    static int Insert(Cache& c, Key key, void* value) { return c.Insert(key, value); }
    static int Find(Cache& c, Key key, void*& value) { return c.Find(key, value); }
    static int Delete(Cache& c, Key key, void*& value) { return c.Delete(key, value); }
    static HT::Tag TagOf(Key key) { return HT::TagOf(static_cast<unsigned long long>(key)); }
    static bool SameKey(Key a, Key b) { return a == b; }
    static unsigned int FirstSlot(Key key, unsigned int size) {
        return CCacheInt64Hash::BasicHashFunc1(key, size);
    }
    static unsigned int SecondHash(Key key, unsigned int size) {
        return CCacheInt64Hash::BasicHashFunc2(key, size);
    }
};

struct StringFamily {
    typedef CCacheStringHash Cache;
    typedef const char* Key;
    static std::deque<std::string>& Words() {
        static std::deque<std::string> words;
        return words;
    }
    static Cache Fast(unsigned int size, unsigned int initial, bool second) {
        return Cache(size, initial, Cache::BasicHashFunc1,
                     second ? Cache::BasicHashFunc2 : nullptr);
    }
    static Cache Reference(unsigned int size, unsigned int initial, bool second) {
        return Cache(size, initial, StringHash1, second ? StringHash2 : nullptr);
    }
    static Key Make(unsigned long long n) {
        Words().push_back("key" + std::to_string(n));
        return Words().back().c_str();
    }
    static int Insert(Cache& c, Key key, void* value) {
        return c.Insert(const_cast<char*>(key), value, 0);
    }
    static int Find(Cache& c, Key key, void*& value) { return c.Find(key, value); }
    static int Delete(Cache& c, Key key, void*& value) {
        return c.Delete(const_cast<char*>(key), value, nullptr);
    }
    static HT::Tag TagOf(Key key) { return HT::TagOf(HT::StringHashesOf(key)); }
    static bool SameKey(Key a, Key b) { return std::string(a) == b; }
    static unsigned int FirstSlot(Key key, unsigned int size) {
        return CCacheStringHash::BasicHashFunc1(key, size);
    }
    static unsigned int SecondHash(Key key, unsigned int size) {
        return CCacheStringHash::BasicHashFunc2(key, size);
    }
};

// The tag bytes after the slot pointers: 0 exactly for null slots, 1 for free records, the
// key's tag for held pairs.
template <class Family, class Cache>
void ExpectTags(const Cache& cache) {
    auto* const* slots = cache.GetHashTable();
    const unsigned int size = cache.GetCurrentSize();
    if (slots == nullptr) return;
    const HT::Tag* tags = reinterpret_cast<const HT::Tag*>(slots + size);
    for (unsigned int k = 0; k < size; ++k) {
        ASSERT_EQ(slots[k] == nullptr, tags[k] == HT::kNullTag) << "slot " << k;
        if (slots[k] == nullptr) continue;
        const HT::Tag expected = slots[k]->used == 1 ? Family::TagOf(slots[k]->key) : HT::kFreeTag;
        ASSERT_EQ(expected, tags[k]) << "slot " << k;
    }
}

template <class Family, class Cache>
void ExpectSameLayout(const Cache& fast, const Cache& reference) {
    ASSERT_EQ(reference.Capacity(), fast.Capacity());
    ASSERT_EQ(reference.GetCurrentSize(), fast.GetCurrentSize());
    for (unsigned int k = 0; k < fast.GetCurrentSize(); ++k) {
        const auto* a = fast.GetHashTable()[k];
        const auto* b = reference.GetHashTable()[k];
        ASSERT_EQ(b == nullptr, a == nullptr) << "slot " << k;
        if (a == nullptr) continue;
        ASSERT_EQ(b->used, a->used) << "slot " << k;
        if (a->used == 1) {
            ASSERT_TRUE(Family::SameKey(a->key, b->key)) << "slot " << k;
        }
    }
    ExpectTags<Family>(fast);
    ExpectTags<Family>(reference);
}

// Keys that share their first slot and their tag in a table of `size` slots, then keys whose
// second hash is 0 there, then random ones.
template <class Family>
std::vector<typename Family::Key> Keys(unsigned int size, std::mt19937_64& random) {
    std::vector<typename Family::Key> keys;
    std::map<std::pair<unsigned int, int>, std::vector<typename Family::Key>> groups;
    for (unsigned long long n = 0; keys.size() < 4; ++n) {
        const typename Family::Key key = Family::Make(random());
        auto& group = groups[{Family::FirstSlot(key, size), Family::TagOf(key)}];
        group.push_back(key);
        if (group.size() == 4) keys = group;
    }
    for (unsigned int found = 0; found < 3;) {
        const typename Family::Key key = Family::Make(random());
        if (Family::SecondHash(key, size) != 0) continue;
        keys.push_back(key);
        ++found;
    }
    for (int n = 0; n < 60; ++n) keys.push_back(Family::Make(random()));
    return keys;
}

// Inserts, deletes (the colliding keys' second one early, so later ones walk past its record)
// and finds in both caches until the table is full; every code and the layout must agree.
template <class Family>
void Exercise(typename Family::Cache& fast, typename Family::Cache& reference,
              const std::vector<typename Family::Key>& keys, std::mt19937_64& random) {
    void* a = nullptr;
    void* b = nullptr;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        void* value = reinterpret_cast<void*>(k + 1);
        ASSERT_EQ(Family::Insert(reference, keys[k], value), Family::Insert(fast, keys[k], value))
            << k;
        if (k == 1 || random() % 4 == 0) {
            const auto victim = keys[k == 1 ? 1 : random() % (k + 1)];
            ASSERT_EQ(Family::Delete(reference, victim, b), Family::Delete(fast, victim, a)) << k;
        }
    }
    for (const auto& key : keys) {
        a = b = nullptr;
        ASSERT_EQ(Family::Find(reference, key, b), Family::Find(fast, key, a));
        ASSERT_EQ(b, a);
    }
    ExpectSameLayout<Family>(fast, reference);
}

template <class Family>
class FastCacheTest : public ::testing::Test {};
typedef ::testing::Types<IntFamily, StringFamily> Families;
// The suite's cases are named by their family: FastCacheTest/Int64.<case>.
struct FamilyNames {
    template <class Family>
    static std::string GetName(int) {
        return std::is_same<Family, IntFamily>::value ? "Int64" : "String";
    }
};
TYPED_TEST_SUITE(FastCacheTest, Families, FamilyNames);

// Every line comes twice in a row: the reference cache's, then the same from the fast one.
void ExpectLinesInPairs(const std::vector<std::string>& lines) {
    ASSERT_EQ(0u, lines.size() % 2);
    for (std::size_t k = 0; k < lines.size(); k += 2) ASSERT_EQ(lines[k], lines[k + 1]) << k;
}

TYPED_TEST(FastCacheTest, PlacesFindsAndDeletesAsTheFunctionPointersDo) {
    DiagnosticCapture diagnostics;
    std::mt19937_64 random(2024);
    for (bool second : {true, false}) {
        for (unsigned int initial : {0u, 5u, 400u}) {  // grown lazily, partly, made at once
            SCOPED_TRACE(::testing::Message() << "second " << second << ", initial " << initial);
            auto fast = TypeParam::Fast(13, initial, second);
            auto reference = TypeParam::Reference(13, initial, second);
            const unsigned int size = fast.Capacity();
            ASSERT_EQ(19u, size);
            const auto keys = Keys<TypeParam>(size, random);
            Exercise<TypeParam>(fast, reference, keys, random);
            // A Rehash probes a table of another size; a copy and an assignment keep the tags.
            ASSERT_EQ(reference.Rehash(200), fast.Rehash(200));
            ExpectSameLayout<TypeParam>(fast, reference);
            auto fastCopy(fast);
            auto referenceCopy(reference);
            ExpectSameLayout<TypeParam>(fastCopy, referenceCopy);
            auto assigned = TypeParam::Fast(400, 0, second);
            assigned = fast;
            Exercise<TypeParam>(assigned, referenceCopy,
                                Keys<TypeParam>(assigned.Capacity(), random), random);
        }
    }
    EXPECT_FALSE(diagnostics.Lines().empty());  // the small tables overflowed
    ExpectLinesInPairs(diagnostics.Lines());
}

// A probe function that counts its calls: the caller's functions still see every probe.
unsigned int g_probeCalls = 0;
unsigned int CountingProbe(CCacheStringHash::HashFunction h1, CCacheStringHash::HashFunction h2,
                           const char* key, unsigned int size, unsigned int attempt,
                           unsigned int& lastIndex) {
    ++g_probeCalls;
    return CCacheStringHash::BasicProbeFunc(h1, h2, key, size, attempt, lastIndex);
}

TEST(FastCacheFunctions, ACallersProbeFunctionIsCalledForEverySlotProbed) {
    CCacheStringHash cache(13, 0, CCacheStringHash::BasicHashFunc1, nullptr, CountingProbe);
    // Linear probing from one first slot: the third key probes three slots.
    std::vector<std::string> words;
    for (unsigned int n = 0; words.size() < 3; ++n) {
        const std::string word = "p" + std::to_string(n);
        if (CCacheStringHash::BasicHashFunc1(word.c_str(), 19) == 4) words.push_back(word);
    }
    for (std::string& word : words) ASSERT_EQ(CL_SUCCESS, cache.Insert(&word[0], nullptr, 0));
    g_probeCalls = 0;
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Find(words[2].c_str(), value));
    EXPECT_EQ(3u, g_probeCalls);
    g_probeCalls = 0;
    ASSERT_EQ(CL_NOT_FOUND, cache.Find(("x" + words[2]).c_str(), value));
    EXPECT_LE(1u, g_probeCalls);
}

// ---- Callbacks that come back --------------------------------------------------------------

// A DeleteAll value callback that looks every key up: the array being released has left the
// cache before the first callback, so the lookups find nothing and read nothing that is gone.
CCacheInt64Hash* g_reentered = nullptr;
int g_foundDuringRelease = 0;
void LookEverythingUp(void*) {
    for (__int64 key = 0; key < 40; ++key) {
        void* value = nullptr;
        if (g_reentered->Find(key * 7919, value) == CL_SUCCESS) ++g_foundDuringRelease;
    }
}

TEST(FastCacheReentry, ADeleteAllCallbackThatLooksUpFindsAnEmptyCache) {
    CCacheInt64Hash cache(50);
    for (__int64 key = 0; key < 40; ++key) {
        ASSERT_EQ(CL_SUCCESS, cache.Insert(key * 7919, reinterpret_cast<void*>(key + 1)));
    }
    g_reentered = &cache;
    g_foundDuringRelease = 0;
    ASSERT_EQ(CL_SUCCESS, cache.DeleteAll(LookEverythingUp));
    EXPECT_EQ(0, g_foundDuringRelease);
    ExpectTags<IntFamily>(cache);
    g_reentered = nullptr;
}

// ---- The report of a failed growth -------------------------------------------------------

TEST(FastCacheReports, AFailedGrowthNamesAFileAndALineOfThatFile) {
    for (bool strings : {false, true}) {
        DiagnosticCapture diagnostics;
        CCacheInt64Hash integers(211);
        CCacheStringHash words(211);
        char key[] = "k";
        {
            TestAllocation::ScopedFailure failure(1);  // the slot array of the first insertion
            if (strings) {
                words.Insert(key, nullptr, 0);
            } else {
                integers.Insert(1, nullptr);
            }
        }
        const std::vector<std::string> lines = diagnostics.Lines();
        ASSERT_LE(3u, lines.size());
        const std::string filePrefix = "ERROR CL_ASSERT - 2/3 - File: ";
        const std::string linePrefix = "ERROR CL_ASSERT - 3/3 - Line: ";
        ASSERT_EQ(0u, lines[1].rfind(filePrefix, 0)) << lines[1];
        ASSERT_EQ(0u, lines[2].rfind(linePrefix, 0)) << lines[2];
        const std::string file = lines[1].substr(filePrefix.size());
        EXPECT_EQ(strings ? "HeaderFiles/CL_String.h" : "Sources/CL_CacheInt64Hash.cpp", file);
        const std::string text = ReportedSourceLine(lines);
        EXPECT_NE(std::string::npos, text.find("CL_ASSERT")) << file << ": " << text;
        EXPECT_NE(std::string::npos, text.find("(newHT")) << file << ": " << text;
    }
}

}  // namespace
