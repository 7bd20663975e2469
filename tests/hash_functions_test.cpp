// SPDX-License-Identifier: MIT
/*
 * The static functions of both hash caches: table sizing from the prime list, the basic hash
 * functions (with their 32-bit wrap-around and signed bytes), the probe sequences, and the lines
 * the string functions send for a null key.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::String::CCacheStringHash;

// The efficient sizes follow a factor of 1.4 for requests up to 1000 and 1.2 from 1001 on, with
// the fraction dropped: 19 gives 26, 1001 gives 1201. The two largest requests depend on single
// precision and 32-bit wrap: 3579139413 * 1.2 rounds up to 2^32 and becomes 0, and 4294967295
// gives 5153960960, which less 2^32 is 858993664. Exact arithmetic would leave 858993458, so
// changing the arithmetic type breaks these rows.
TEST(HashSizing, EfficientSizeAndNearPrimeAreTheSameInBothCaches) {
    const struct {
        unsigned int request, efficient;
    } efficient[] = {
        {0, 0},       {10, 14},         {19, 26},         {211, 295}, {1000, 1400},
        {1001, 1201}, {100000, 120000}, {3579139413u, 0}, {13, 18},   {4294967295u, 858993664u}};
    for (const auto& c : efficient) {
        EXPECT_EQ(c.efficient, CCacheInt64Hash::GetEfficientSize(c.request)) << c.request;
        EXPECT_EQ(c.efficient, CCacheStringHash::GetEfficientSize(c.request)) << c.request;
    }
    // The result is the smallest listed prime not below the wanted value: 19 stays 19, 20 moves on
    // to 31. Beyond the last prime, 100000007, it is 0.
    const struct {
        unsigned int wanted, prime;
    } primes[] = {{0, 19},        {1, 19},         {19, 19},     {20, 31},
                  {295, 313},     {1400, 1613},    {5010, 8191}, {100000007, 100000007},
                  {100000008, 0}, {4294967295u, 0}};
    for (const auto& c : primes) {
        EXPECT_EQ(c.prime, CCacheInt64Hash::GetNearPrime(c.wanted)) << c.wanted;
        EXPECT_EQ(c.prime, CCacheStringHash::GetNearPrime(c.wanted)) << c.wanted;
    }
}

TEST(HashSizing, RequestsBecomeTableSizes) {
    // Both sizing steps run in turn: 211 becomes 295, then 313. For 83333339 the exact product,
    // 100000006.8, would still fit the last prime, but rounding in single precision carries it
    // past, so the capacity is 0.
    const struct {
        unsigned int request, size;
    } cases[] = {{211, 313}, {1000, 1613}, {13, 19}, {71428571, 100000007}, {83333339, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, CCacheInt64Hash(c.request).Capacity()) << c.request;
        EXPECT_EQ(c.size, CCacheStringHash(c.request).Capacity()) << c.request;
    }
}

TEST(HashFunctions, IntegerKeysAreTakenAsUnsigned64Bits) {
    // As unsigned, -1 is 2^64 - 1, so the remainder is a valid slot; a signed remainder would be
    // negative.
    EXPECT_EQ(141u, CCacheInt64Hash::BasicHashFunc1(-1, 313));
    EXPECT_EQ(207u, CCacheInt64Hash::BasicHashFunc2(-1, 313));
    EXPECT_EQ(61u, CCacheInt64Hash::BasicHashFunc1(1000, 313));
    // The second function divides by the size less 2: 1000 % 311 is 67, where the first gives 1000
    // % 313 = 61.
    EXPECT_EQ(67u, CCacheInt64Hash::BasicHashFunc2(1000, 313));
    // The second divisor wraps: sizes 0 and 1 divide by 4294967294 and 4294967295.
    EXPECT_EQ(7u, CCacheInt64Hash::BasicHashFunc2(4294967294LL + 7, 0));
    // 2^64 - 1 is (2^32 - 1) * (2^32 + 1), so dividing by 4294967295 leaves nothing.
    EXPECT_EQ(0u, CCacheInt64Hash::BasicHashFunc2(-1, 1));
}

// The byte E8 counts as -24, which wraps to 4294967272 and leaves 1 modulo 19; read as unsigned it
// would be 232 and leave 4.
TEST(HashFunctions, StringBytesAreSignedAndSumsWrap) {
    const struct {
        const char* key;
        unsigned int size, first, second;
    } cases[] = {
        {"abc", 313, 165, 176},
        {"\xE8", 19, 1, 0},
        {"", 313, 0, 0},
        {"abcdefghijklmnopq", 313, 21, 291},  // both sums pass 2^32
        {"\xE8\xE8\xE8\xE8", 313, 227, 267},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first, CCacheStringHash::BasicHashFunc1(c.key, c.size)) << c.key;
        EXPECT_EQ(c.second, CCacheStringHash::BasicHashFunc2(c.key, c.size)) << c.key;
    }
}

template <class Cache, class Key>
std::vector<unsigned int> ProbeSequence(typename Cache::HashFunction second, Key key,
                                        unsigned int size, unsigned int count) {
    std::vector<unsigned int> sequence;
    // Lies outside each table size used here, so a first attempt that read it would show up in the
    // sequence.
    unsigned int lastIndex = 12345;
    // Attempts must run in order from 0, because linear probing steps on from the index the
    // previous call left in lastIndex.
    for (unsigned int attempt = 0; attempt < count; ++attempt) {
        sequence.push_back(
            Cache::BasicProbeFunc(Cache::BasicHashFunc1, second, key, size, attempt, lastIndex));
    }
    return sequence;
}

TEST(HashProbing, DoubleHashingAndItsLinearFallback) {
    typedef std::vector<unsigned int> Seq;
    auto& basic2 = CCacheInt64Hash::BasicHashFunc2;
    // Each step adds the second hash, 67, modulo 313: 262 + 67 = 329 becomes 16.
    EXPECT_EQ((Seq{61, 128, 195, 262, 16, 83}),
              ProbeSequence<CCacheInt64Hash>(basic2, static_cast<__int64>(1000), 313, 6));
    // 1555 is 5 * 311, so the step would be 0 and the probe would stay on slot 303; it moves on by
    // one slot instead.
    EXPECT_EQ((Seq{303, 304, 305, 306}),  // second hash 0
              ProbeSequence<CCacheInt64Hash>(basic2, static_cast<__int64>(1555), 313, 4));
    EXPECT_EQ((Seq{42, 84, 126}),
              ProbeSequence<CCacheInt64Hash>(basic2, static_cast<__int64>(42), 313, 3));
    EXPECT_EQ((Seq{42, 43, 44}),
              ProbeSequence<CCacheInt64Hash>(nullptr, static_cast<__int64>(42), 313, 3));
    EXPECT_EQ((Seq{311, 312, 0, 1}),  // linear probing wraps at the size
              ProbeSequence<CCacheInt64Hash>(nullptr, static_cast<__int64>(311), 313, 4));
    EXPECT_EQ((Seq{165, 28, 204, 67, 243}),
              ProbeSequence<CCacheStringHash>(CCacheStringHash::BasicHashFunc2, "abc", 313, 5));
    EXPECT_EQ((Seq{165, 166, 167}), ProbeSequence<CCacheStringHash>(nullptr, "abc", 313, 3));
}

TEST(HashProbing, FirstAttemptIgnoresLastIndexAndNullFirstHashMeansBasic) {
    unsigned int lastIndex = 61;  // what a finished search of key 1000 could leave
    // The result is 61 and not 62, so a search may start with whatever an earlier one left behind.
    EXPECT_EQ(61u, CCacheInt64Hash::BasicProbeFunc(nullptr, nullptr, 1000, 313, 0, lastIndex));
    EXPECT_EQ(61u, lastIndex);
    EXPECT_EQ(62u, CCacheInt64Hash::BasicProbeFunc(nullptr, nullptr, 1000, 313, 1, lastIndex));
    lastIndex = 165;
    EXPECT_EQ(165u, CCacheStringHash::BasicProbeFunc(nullptr, nullptr, "abc", 313, 0, lastIndex));
}

class StringHashNullKey : public DiagnosticsTest {};

TEST_F(StringHashNullKey, FunctionsSendTheirLineAndGiveTheSize) {
    // The size is one past the last valid slot, so a caller can tell this result from a real
    // index.
    EXPECT_EQ(313u, CCacheStringHash::BasicHashFunc1(nullptr, 313));
    EXPECT_EQ(313u, CCacheStringHash::BasicHashFunc2(nullptr, 313));
    unsigned int lastIndex = 77;
    EXPECT_EQ(313u, CCacheStringHash::BasicProbeFunc(CCacheStringHash::BasicHashFunc1,
                                                     CCacheStringHash::BasicHashFunc2, nullptr, 313,
                                                     0, lastIndex));
    EXPECT_EQ(77u, lastIndex);
    const std::string tail = " - INVALID! La chiave \xE8 NULL: verr\xE0 restituito uMaxSize.";
    // Three lines for three calls: the probe checks the key itself and does not go on to the hash
    // functions, which would add lines of their own.
    EXPECT_EQ((std::vector<std::string>{"ERROR CCacheStringHash: BasicHashFunc1" + tail,
                                        "ERROR CCacheStringHash: BasicHashFunc2" + tail,
                                        "ERROR CCacheStringHash: BasicProbeFunc" + tail}),
              diagnostics.Lines());
}

}  // namespace
