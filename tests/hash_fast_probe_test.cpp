// SPDX-License-Identifier: MIT
/*
 * The integer cache computes the basic hash and probe functions inline, dividing through the
 * inverses of the table size and the size - 2 (a reciprocal form stays for other targets). These
 * tests show that this changes nothing: the remainders equal the divisions for edge and random
 * numbers, and a cache on the inline path places, finds and deletes every key exactly as a cache
 * that reaches the same functions through other pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "CL_Int64.h"
#include "HashTable.h"
#include "ReciprocalForms.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
namespace HT = CacheLibrary::HashTable;
namespace RF = ReciprocalForms;

std::vector<unsigned int> Divisors() {
    std::vector<unsigned int> divisors = {
        1u, 2u, 3u, 7u, 65536u, 2147483647u, 2147483648u, 2147483649u, 4294967294u, 4294967295u};
    for (unsigned int prime : HT::kPrimes) {
        divisors.push_back(prime);
        divisors.push_back(prime - 2);
    }
    std::mt19937 random(20240611);
    for (int n = 0; n < 20; ++n) divisors.push_back(random() | 1u);
    return divisors;
}

TEST(FastModulo, RemaindersThroughTheReciprocalAndTheInverseEqualTheDivision) {
    std::mt19937_64 random(77);
    for (unsigned int d : Divisors()) {
        const RF::Reciprocal reciprocal = RF::ReciprocalOf(d);
        const unsigned long long top = ~0ull;
        const unsigned long long lastMultiple = top - top % d;
        std::vector<unsigned long long> numbers = {0,
                                                   1,
                                                   d - 1ull,
                                                   d,
                                                   d + 1ull,
                                                   4294967295ull,
                                                   4294967296ull,
                                                   9223372036854775807ull,
                                                   9223372036854775808ull,
                                                   top,
                                                   top - 1,
                                                   lastMultiple,
                                                   lastMultiple - 1,
                                                   lastMultiple - d,
                                                   static_cast<unsigned long long>(d) * d,
                                                   static_cast<unsigned long long>(d) * d - 1};
        for (int n = 0; n < 2000; ++n) numbers.push_back(random() >> (n % 64));
        const unsigned long long inverse = HT::InverseOf(d);
        for (unsigned long long n : numbers) {
            ASSERT_EQ(static_cast<unsigned int>(n % d), RF::RemainderBy(n, reciprocal, d))
                << n << " % " << d;
            ASSERT_EQ(static_cast<unsigned int>(n % d), HT::RemainderByInverse(n, inverse, d))
                << n << " % " << d << " through the inverse";
        }
    }
}

TEST(FastProbe, InlineSequencesAreTheBasicProbeFunctions) {
    // Long enough, in the tables of 100003 slots and more, for a + attempt * b to pass 2^32.
    const unsigned int kAttempts = 100000;
    std::mt19937_64 random(99);
    for (unsigned int size : HT::kPrimes) {
        const RF::Reciprocal reciprocal = RF::ReciprocalOf(size);
        const RF::Reciprocal second = RF::ReciprocalOf(size - 2);
        const __int64 keys[] = {static_cast<__int64>(random()), -static_cast<__int64>(size),
                                static_cast<__int64>(size - 2) * 12345};  // the last: b == 0
        for (__int64 key : keys) {
            for (bool secondHash : {true, false}) {
                auto hash2 = secondHash ? CCacheInt64Hash::BasicHashFunc2 : nullptr;
                RF::BasicInt64Probe inlined(static_cast<unsigned long long>(key), size, reciprocal,
                                            secondHash ? &second : nullptr);
                unsigned int lastIndex = 0;
                for (unsigned int attempt = 0; attempt < size && attempt < kAttempts; ++attempt) {
                    const unsigned int expected = CCacheInt64Hash::BasicProbeFunc(
                        CCacheInt64Hash::BasicHashFunc1, hash2, key, size, attempt, lastIndex);
                    ASSERT_EQ(expected, inlined.Next(attempt))
                        << "key " << key << ", size " << size << ", attempt " << attempt
                        << ", second hash " << secondHash;
                }
            }
        }
    }
}

// A walk takes the plain rule alone only when the probe says so; then each slot must be the one
// the full rule gives. Cases at the edge: the last sum just below 2^32 and just at it, a step of
// 0, a single attempt, and attempts counted before any placement (0).
TEST(FastProbe, ThePlainRuleIsTakenOnlyWhereItIsTheFullRule) {
    struct Case {
        const char* what;
        unsigned int size, a, b, attempts;
        bool plain;
    };
    const unsigned int big = 100000007u;
    const unsigned int step = big - 3;
    const unsigned int fits = (4294967295u - 5u) / step;  // 5 + fits * step <= 2^32 - 1
    const Case cases[] = {
        {"a small table walked far", 19, 3, 7, 19, true},
        {"the last sum just below 2^32", big, 5, step, fits + 1, true},
        {"the last sum past 2^32", big, 5, step, fits + 2, false},
        {"a step of 0", 19, 3, 0, 10, false},
        {"a single attempt", big, big - 1, big - 3, 1, true},
        {"no placement yet", 19, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        HT::Probe<HT::PlainModulo> probe(c.a, c.b, {c.size});
        HT::Probe<HT::PlainModulo> reference(c.a, c.b, {c.size});
        ASSERT_EQ(c.plain, probe.StaysPlain(c.attempts)) << c.what;
        if (!c.plain) continue;
        unsigned int index = probe.First();
        for (unsigned int attempt = 1; attempt < c.attempts; ++attempt) {
            index = probe.Plain(index);
            ASSERT_EQ(reference.Next(attempt), index) << c.what << ", attempt " << attempt;
        }
    }
}

// The basic functions behind pointers that are not the basic ones: the cache then probes
// through the pointers, which is the reference the inline path must match.
unsigned int Hash1(__int64 key, unsigned int size) {
    return CCacheInt64Hash::BasicHashFunc1(key, size);
}
unsigned int Hash2(__int64 key, unsigned int size) {
    return CCacheInt64Hash::BasicHashFunc2(key, size);
}

struct Pair {
    CCacheInt64Hash inlined;
    CCacheInt64Hash reference;
    Pair(unsigned int size, bool secondHash)
        : inlined(size, 0, CCacheInt64Hash::BasicHashFunc1,
                  secondHash ? CCacheInt64Hash::BasicHashFunc2 : nullptr),
          reference(size, 0, Hash1, secondHash ? Hash2 : nullptr) {}
};

void ExpectSameLayout(const CCacheInt64Hash& inlined, const CCacheInt64Hash& reference) {
    ASSERT_EQ(reference.Capacity(), inlined.Capacity());
    ASSERT_EQ(reference.GetCurrentSize(), inlined.GetCurrentSize());
    for (unsigned int k = 0; k < inlined.GetCurrentSize(); ++k) {
        const auto* a = inlined.GetHashTable()[k];
        const auto* b = reference.GetHashTable()[k];
        ASSERT_EQ(b == nullptr, a == nullptr) << "slot " << k;
        if (a == nullptr) continue;
        EXPECT_EQ(b->key, a->key) << "slot " << k;
        EXPECT_EQ(b->used, a->used) << "slot " << k;
    }
}

// Random keys (with edge keys, and keys whose second hash is 0 or a multiple of the size) go
// into both caches until they overflow, with deletions in between; every result must agree.
void Exercise(Pair& pair, std::mt19937_64& random, std::vector<__int64>& keys) {
    const unsigned int size = pair.inlined.Capacity();
    for (unsigned int step = 0; step < 2 * size; ++step) {
        __int64 key = static_cast<__int64>(random());
        switch (step % 5) {
            case 1:
                key = static_cast<__int64>(random() % 1000) * (size - 2);
                break;  // b == 0
            case 2:
                key = -static_cast<__int64>(random() % 100000);
                break;
            case 3:
                if (!keys.empty()) key = keys[random() % keys.size()];  // present or deleted
                break;
            default:
                break;
        }
        keys.push_back(key);
        void* a = nullptr;
        void* b = nullptr;
        if (step % 4 == 3) {
            ASSERT_EQ(pair.reference.Delete(key, b), pair.inlined.Delete(key, a)) << key;
        } else {
            ASSERT_EQ(pair.reference.Insert(key, nullptr), pair.inlined.Insert(key, nullptr))
                << key;
        }
    }
    for (__int64 key : {static_cast<__int64>(INT64_MIN), static_cast<__int64>(INT64_MAX),
                        static_cast<__int64>(-1), static_cast<__int64>(0)}) {
        ASSERT_EQ(pair.reference.Insert(key, nullptr), pair.inlined.Insert(key, nullptr));
    }
    for (__int64 key : keys) {
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(pair.reference.Find(key, b), pair.inlined.Find(key, a)) << key;
    }
    ExpectSameLayout(pair.inlined, pair.reference);
}

TEST(FastProbe, InlineProbingPlacesKeysAsTheFunctionPointersDo) {
    std::mt19937_64 random(4242);
    for (bool secondHash : {true, false}) {
        for (unsigned int request : {0u, 0u, 0u, 0u, 211u}) {
            SCOPED_TRACE(::testing::Message()
                         << "request " << request << ", second hash " << secondHash);
            Pair pair(request, secondHash);
            std::vector<__int64> keys;
            Exercise(pair, random, keys);
            // A Rehash changes the table size, so the reciprocals are made again.
            ASSERT_EQ(pair.reference.Rehash(0), pair.inlined.Rehash(0));
            ExpectSameLayout(pair.inlined, pair.reference);
            Exercise(pair, random, keys);
            // So does a copy, and an assignment over a cache of another size.
            CCacheInt64Hash inlinedCopy(pair.inlined);
            CCacheInt64Hash referenceCopy(pair.reference);
            Pair assigned(13, secondHash);
            ASSERT_EQ(CL_SUCCESS, assigned.inlined.Insert(5, nullptr));
            assigned.inlined = inlinedCopy;
            assigned.reference = referenceCopy;
            Exercise(assigned, random, keys);
        }
    }
}

}  // namespace
