// SPDX-License-Identifier: MIT
/*
 * What only the integer hash cache does: where its keys land (the lazy array, linear probing
 * with a null second hash), deleted records that keep their pair, signed keys in its lines, and
 * the exact text of its dump.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CL_Int64.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::HashItem_;

// The dump test expects Value(0x20) to print as 0x20, so the number has to be the address itself.
void* Value(std::intptr_t n) {
    return TestValues::Value(n, 0);
}

class Int64HashTest : public DiagnosticsTest {};

TEST_F(Int64HashTest, FirstInsertionMakesTheArrayJustPastItsSlot) {
    CCacheInt64Hash cache;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(1000, Value(7)));
    // The array gets ten slots more than the index it must hold: 1000 % 313 is 61, so 71 slots.
    // Slot 303 then needs exactly the full 313.
    EXPECT_EQ(71u, cache.GetCurrentSize());
    const HashItem_* record = cache.GetHashTable()[61];
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1000, record->key);
    EXPECT_EQ(Value(7), record->value);
    EXPECT_EQ(1, record->used);
    ASSERT_EQ(CL_SUCCESS, cache.Insert(1555, Value(8)));  // slot 303: 313 slots, never more
    EXPECT_EQ(313u, cache.GetCurrentSize());
    EXPECT_NE(nullptr, cache.GetHashTable()[303]);
    EXPECT_EQ(Value(7), cache.GetHashTable()[61]->value);  // records survive the growth
}

// The argument is a wanted slot count: 0 makes no array, a count below the current one changes
// nothing, and one above the capacity is cut to it, here 19 for a request of 13.
TEST_F(Int64HashTest, ReallocHTGrowsWithinTheTableAndNeverShrinks) {
    CCacheInt64Hash cache(13);
    cache.ReallocHT(0);
    EXPECT_EQ(nullptr, cache.GetHashTable());
    cache.ReallocHT(5);
    EXPECT_EQ(5u, cache.GetCurrentSize());
    ASSERT_EQ(CL_SUCCESS, cache.Insert(7, Value(7)));  // slot 7: grows to 17
    EXPECT_EQ(17u, cache.GetCurrentSize());
    // Held across the next growth to show that only the slot array is replaced; the records stay
    // at their addresses, and the added slots start as null.
    HashItem_* record = cache.GetHashTable()[7];
    cache.ReallocHT(3);
    EXPECT_EQ(17u, cache.GetCurrentSize());
    cache.ReallocHT(1000);
    EXPECT_EQ(19u, cache.GetCurrentSize());
    EXPECT_EQ(record, cache.GetHashTable()[7]);
    EXPECT_EQ(nullptr, cache.GetHashTable()[18]);
    EXPECT_TRUE(diagnostics.Lines().empty());

    // A cache too large for the prime list takes pairs once a Rehash has given it a size.
    CCacheInt64Hash unsized(83333339);
    EXPECT_EQ(CL_SUCCESS, unsized.Rehash(211));
    EXPECT_EQ(313u, unsized.Capacity());
    EXPECT_EQ(CL_SUCCESS, unsized.Insert(1000, nullptr));
}

TEST_F(Int64HashTest, NullSecondHashStoresCollisionsInConsecutiveSlots) {
    CCacheInt64Hash cache(211, 0, CCacheInt64Hash::BasicHashFunc1, nullptr);
    // All three keys leave 1 modulo 313, so each later one has to step past those before it.
    for (__int64 key : {1, 314, 627}) ASSERT_EQ(CL_SUCCESS, cache.Insert(key, Value(key)));
    for (unsigned int slot : {1u, 2u, 3u}) {
        ASSERT_NE(nullptr, cache.GetHashTable()[slot]) << slot;
        EXPECT_EQ(1 + 313 * (slot - 1), cache.GetHashTable()[slot]->key);
    }
    EXPECT_EQ(nullptr, cache.GetHashTable()[0]);
    // The first insertion, at slot 1, already made 11 slots, so reading slot 4 stays inside the
    // array.
    EXPECT_EQ(nullptr, cache.GetHashTable()[4]);
}

TEST_F(Int64HashTest, DeletedRecordKeepsItsKeyAndValue) {
    CCacheInt64Hash cache;
    ASSERT_EQ(CL_SUCCESS, cache.Insert(-1, Value(5)));
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(-1, value));
    EXPECT_EQ(Value(5), value);
    // Slot 141 is where -1 hashes to. The record stays in place with used at 0, and that flag
    // alone makes Find miss although key and value still match.
    const HashItem_* record = cache.GetHashTable()[141];
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(-1, record->key);
    EXPECT_EQ(Value(5), record->value);
    EXPECT_EQ(0, record->used);
    value = Value(99);
    EXPECT_EQ(CL_NOT_FOUND, cache.Find(-1, value));
    // A miss leaves the caller's variable as it was.
    EXPECT_EQ(Value(99), value);
}

TEST_F(Int64HashTest, LinesShowKeysAsSignedDecimals) {
    // This request gets capacity 0, so every insertion below fails and sends one line with its
    // key.
    CCacheInt64Hash unsized(83333339);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (__int64 key : {static_cast<__int64>(-5), static_cast<__int64>(INT64_MIN),
                        static_cast<__int64>(INT64_MAX)}) {
        EXPECT_EQ(CL_OVERFLOW, unsized.Insert(key, nullptr));
    }
    const std::string null = LinePointer(nullptr);
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR CCacheInt64Hash: Insert - CL_OVERFLOW - key=<-5>, value=<" + null + ">.",
                  "ERROR CCacheInt64Hash: Insert - CL_OVERFLOW - key=<-9223372036854775808>, "
                  "value=<" +
                      null + ">.",
                  "ERROR CCacheInt64Hash: Insert - CL_OVERFLOW - key=<9223372036854775807>, "
                  "value=<" +
                      null + ">."}),
              diagnostics.Lines());
}

// Streaming a function pointer directly would print it as a bool, so callers cast it to const
// void* first. The text ends in a space, unlike the dump's fixed "NULL POINTER ;".
std::string FunctionText(const void* function) {
    std::ostringstream out;
    out << function << " ; ";
    return out.str();
}

TEST_F(Int64HashTest, DumpWritesMembersAndHeldPairsInSlotOrder) {
    const std::string stars(60, '*');
    const std::string head = "\n" + stars + "\n" + std::string(20, '*') + "  CCacheInt64Hash  " +
                             std::string(20, '*') + "\n" + stars +
                             "\nContenuto delle variabili membro:\n";
    const std::string tail = stars + "\n\n";

    // Nothing has been inserted, so there is no slot array yet: the current size is 0 and the
    // table prints as a null pointer.
    CCacheInt64Hash fresh;
    std::ostringstream out;
    fresh.Dump(out);
    const std::string functions =
        "m_pHashFunc1 = " +
        FunctionText(reinterpret_cast<const void*>(&CCacheInt64Hash::BasicHashFunc1)) +
        "\nm_pHashFunc2 = " +
        FunctionText(reinterpret_cast<const void*>(&CCacheInt64Hash::BasicHashFunc2)) +
        "\nm_pProbeFunc = " +
        FunctionText(reinterpret_cast<const void*>(&CCacheInt64Hash::BasicProbeFunc)) + "\n";
    EXPECT_EQ(head + "m_uMaxSize = 313\nm_uCurrentSize = 0\nm_uCountElements = 0\n" + functions +
                  "m_pHashTable = NULL POINTER ;\n" + tail,
              out.str());

    // The two nulls are treated differently: the first is replaced by the basic function, as the
    // dump below shows, while the second stays null and selects linear probing.
    CCacheInt64Hash cache(211, 0, nullptr, nullptr);
    ASSERT_EQ(CL_SUCCESS, cache.Insert(-1, Value(0x20)));  // slot 141
    ASSERT_EQ(CL_SUCCESS, cache.Insert(2, Value(0x10)));
    // 315 % 313 is 2, which key 2 still holds. Deleting key 2 afterwards does not move this
    // record, so the dump lists it under slot 3, ahead of slot 141 although it was inserted later.
    ASSERT_EQ(CL_SUCCESS, cache.Insert(315, Value(0x30)));  // collides: slot 3
    void* value = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.Delete(2, value));  // not listed
    // Without emptying the stream the second dump would be appended to the first.
    out.str("");
    cache.Dump(out);
    EXPECT_EQ(head + "m_uMaxSize = 313\nm_uCurrentSize = 151\nm_uCountElements = 2\n" +
                  "m_pHashFunc1 = " +
                  FunctionText(reinterpret_cast<const void*>(&CCacheInt64Hash::BasicHashFunc1)) +
                  "\nm_pHashFunc2 = NULL POINTER ;\nm_pProbeFunc = " +
                  FunctionText(reinterpret_cast<const void*>(&CCacheInt64Hash::BasicProbeFunc)) +
                  "\nm_pHashTable = SEE THE ELEMENT LIST BELOW:\n<3>\t315\t0x30\n<141>\t-1\t0x20\n"
                  "m_pHashTable --- END\n" +
                  tail,
              out.str());

    // The array still exists after this, so the dump writes "no items" between its list markers
    // instead of the null pointer text.
    ASSERT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr));
    out.str("");
    cache.Dump(out);
    EXPECT_NE(std::string::npos,
              out.str().find("m_pHashTable = SEE THE ELEMENT LIST BELOW:\nno items\n"
                             "m_pHashTable --- END\n"));

    std::ostringstream captured;
    // Redirects std::cout to check that Dump without an argument writes there. The old buffer goes
    // back before the comparison, so a failure message reaches the real output and std::cout does
    // not keep a pointer into a destroyed stream.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    cache.Dump();
    std::cout.rdbuf(previous);
    // The cache has not changed since the previous dump, so both texts must be identical.
    EXPECT_EQ(out.str(), captured.str());
}

}  // namespace
