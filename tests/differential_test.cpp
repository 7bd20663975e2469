// SPDX-License-Identifier: MIT
/*
 * Every cache, driven through its family interface by the same seeded random sequence of
 * insertions, lookups, deletions, iterations and emptyings, agrees with a std::map model after
 * every step. CACHELIB_DIFFERENTIAL_STEPS sets the length of a run (make soak asks for 10^6).
 */
#include <gtest/gtest.h>

#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DifferentialDriver.h"
#include "RBTreeInvariants.h"

namespace {

using namespace CacheLibrary;
using Differential::Driver;
using Differential::Int64Family;
using Differential::Options;
using Differential::StringFamily;

constexpr unsigned kSeeds[] = {1, 2, 3};

// A run over the cache as its description has it: key order is checked where it promises one.
template <class Cache>
Options RunOf(std::size_t steps, int mode = 1) {
    Options options;
    options.steps = Differential::StepsFromEnvironment(steps);
    options.ordered = CacheKinds::Description<Cache>::kOrdered;
    options.mode = mode;
    return options;
}

// A hash cache never grows by itself: an insertion may overflow only when every slot holds a
// record (a pair or a deleted one); the driver then rehashes it to a larger prime and retries.
template <class Hash>
std::function<bool()> RehashWhenFull(Hash& cache) {
    return [&cache] {
        unsigned int records = 0;
        for (unsigned int slot = 0; slot < cache.GetCurrentSize(); ++slot)
            records += cache.GetHashTable()[slot] != nullptr ? 1 : 0;
        const bool full = records == cache.Capacity();
        return cache.Rehash(cache.Capacity() * 2) == CL_SUCCESS && full;
    };
}

TEST(Differential, Int64Hash) {
    for (unsigned seed : kSeeds) {
        Int64::CCacheInt64Hash cache(13);  // 19 slots: overflows and rehashes happen early
        Options options = RunOf<decltype(cache)>(20000);
        options.onOverflow = RehashWhenFull(cache);
        Driver<Int64Family>(cache, seed, options).Run();
    }
}

TEST(Differential, Int64Vect) {
    for (unsigned seed : kSeeds) {
        Int64::CCacheInt64Vect cache;
        Driver<Int64Family>(cache, seed, RunOf<decltype(cache)>(20000)).Run();
    }
}

TEST(Differential, Int64Map) {
    for (unsigned seed : kSeeds) {
        Int64::CCacheInt64Map cache;
        Driver<Int64Family>(cache, seed, RunOf<decltype(cache)>(20000)).Run();
    }
}

class StringModes : public ::testing::TestWithParam<int> {};

TEST_P(StringModes, StringHash) {
    for (unsigned seed : kSeeds) {
        String::CCacheStringHash cache(13);
        Options options = RunOf<decltype(cache)>(20000, GetParam());
        options.onOverflow = RehashWhenFull(cache);
        Driver<StringFamily>(cache, seed, options).Run();
    }
}

TEST_P(StringModes, StringVect) {
    for (unsigned seed : kSeeds) {
        String::CCacheStringVect cache;
        Driver<StringFamily>(cache, seed, RunOf<decltype(cache)>(20000, GetParam())).Run();
    }
}

// The tree is also checked for every red-black property after every step.
TEST_P(StringModes, StringRBTree) {
    for (unsigned seed : kSeeds) {
        String::CCacheStringRBTree cache;
        Options options = RunOf<decltype(cache)>(20000, GetParam());
        options.check = [&cache] { ASSERT_EQ("", RBTreeInvariants::Check(cache)); };
        Driver<StringFamily>(cache, seed, options).Run();
    }
}

TEST_P(StringModes, StringMap) {
    for (unsigned seed : kSeeds) {
        String::CCacheStringMap cache;
        Driver<StringFamily>(cache, seed, RunOf<decltype(cache)>(20000, GetParam())).Run();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StringModes, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
