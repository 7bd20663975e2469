// SPDX-License-Identifier: MIT
/*
 * The checks that only debug builds (the tests') compile into the library: a hash table whose
 * slots disagree with its tags or its count stops the program at the next operation that
 * rebuilds or releases the whole table (here its destructor), with an assertion and no
 * diagnostic line. A release build runs the same statements to their end.
 */
#include <gtest/gtest.h>

#include "CL_Int64.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::HashItem_;

// A table of three pairs, one record of it changed behind the cache's back.
struct Corruption {
    const char* name;
    void (*spoil)(HashItem_& record);
};

void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.name;
}

class DebugChecks : public ::testing::TestWithParam<Corruption> {};

HashItem_* HeldRecord(CCacheInt64Hash& cache) {
    for (unsigned int k = 0; k < cache.GetCurrentSize(); ++k) {
        HashItem_* record = cache.GetHashTable()[k];
        if (record != nullptr && record->used == 1) return record;
    }
    return nullptr;
}

TEST_P(DebugChecks, ATableThatDisagreesWithItselfStopsTheDebugBuild) {
    auto run = [](void (*spoil)(HashItem_&)) {
        CCacheInt64Hash cache(50);
        for (__int64 key = 1; key <= 3; ++key) cache.Insert(key, nullptr);
        HashItem_* record = HeldRecord(cache);
        if (record != nullptr) spoil(*record);
    };  // the destructor checks the table before releasing it
    EXPECT_DEBUG_DEATH(run(GetParam().spoil), "Agrees");
}

INSTANTIATE_TEST_SUITE_P(
    HashTable, DebugChecks,
    ::testing::Values(Corruption{"HeldRecordMarkedFree", [](HashItem_& r) { r.used = 0; }},
                      Corruption{"RecordInAnUnknownState", [](HashItem_& r) { r.used = 2; }}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.name; });

}  // namespace
