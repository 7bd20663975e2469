// SPDX-License-Identifier: MIT
/*
 * Bad input, run across every cache it applies to (the evicting caches among them, as kinds of
 * CacheKinds.h): null keys, handles that are null, foreign or stale, mixed insertion modes, a
 * wrong key release, sizes beyond the prime list, bounds and steps out of range, keys of 10,000
 * bytes or holding printf conversions, and DOT exports that cannot be written or carry hostile
 * keys. Each case checks its result code, its exact line, and that the cache still
 * holds what it held, with its handles where they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "AllocationFailure.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"
#include "TestPlatform.h"
#include "TestValues.h"

namespace {

namespace fs = std::filesystem;
using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::CCacheInt64Map;
using CacheLibrary::Int64::CCacheInt64Vect;
using CacheLibrary::Int64::CInt64Cache;
using CacheLibrary::String::CCacheStringHash;
using CacheLibrary::String::CCacheStringMap;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::CCacheStringVect;
using CacheLibrary::String::CStringCache;
typedef std::vector<std::string> Lines;
// The pairs of a cache in its own iteration order: key text and value.
typedef std::vector<std::pair<std::string, std::intptr_t>> Pairs;

void* Value(std::intptr_t n) {
    return TestValues::Value(n);
}

// What an out-parameter holds when an operation must not write it.
void* const kUntouched = reinterpret_cast<void*>(0x5EED);

std::string PointerText(const void* pointer) {
    return TestValues::PointerInLine(pointer);
}

// A line as the service receives it: the prefix, and never more than 199 characters.
std::string Sent(const std::string& message) {
    return ("ERROR " + message).substr(0, 199);
}

const char* const kConvention = CacheKinds::kNotNullConvention;

// ---- How the tables speak to each cache ---------------------------------------------------

// String caches with their insertion mode in view.
template <class C>
class Moded : public C {
public:
    using C::C;
    int Mode() const { return this->m_bDuplicateKeys; }
};

// Key n is the number n, or "k<n>" copied by the cache (mode 1); the value of pair n is Value(n).
template <class C, class Driven = C>
struct Kind : CacheKinds::NumberedPairs<C> {
    typedef CacheKinds::NumberedPairs<C> Pairs;
    typedef typename Pairs::Family Family;
    typedef typename Pairs::Interface Interface;
    typedef Driven Cache;
    static constexpr const char* kNextNull = CacheKinds::Description<C>::kNextNull;

    static int Insert(Interface& cache, int n) { return Pairs::Insert(cache, n, Value(n)); }
    static int Visit(Interface& cache, bool first, void*& it, void*& value, std::string& key) {
        typename Family::Key stored{};
        const int code = Family::Visit(cache, first, it, value, &stored);
        if (code == CL_SUCCESS) key = Family::KeyText(stored);
        return code;
    }
    static void Drain(Interface& cache) { Pairs::DeleteAll(cache, nullptr); }
};
template <class C>
using Int64Kind = Kind<C>;
template <class C>
using StringKind = Kind<C, Moded<C>>;

struct Int64Hash : Int64Kind<CCacheInt64Hash> {};
struct Int64Vect : Int64Kind<CCacheInt64Vect> {};
struct Int64Map : Int64Kind<CCacheInt64Map> {};
struct StringHash : StringKind<CCacheStringHash> {};
struct StringVect : StringKind<CCacheStringVect> {};
struct StringTree : StringKind<CCacheStringRBTree> {};
struct StringMap : StringKind<CCacheStringMap> {};
struct EvictingInt64 : Int64Kind<CacheKinds::EvictingInt64> {};
struct EvictingString : StringKind<CacheKinds::EvictingString> {};

using CacheKinds::Names;

template <class Kind>
class BadInput : public DiagnosticsTest {
protected:
    typedef typename Kind::Cache Cache;

    ~BadInput() override { Kind::Drain(cache); }

    static std::string Line(const std::string& rest) {
        return Sent(std::string(Kind::kName) + ": " + rest);
    }
    static void Fill(Cache& target, std::initializer_list<int> keys) {
        for (int n : keys) ASSERT_EQ(CL_SUCCESS, Kind::Insert(target, n)) << n;
    }
    // The pairs a handle still has to visit, the handle ending released.
    static Pairs Rest(Cache& target, void*& it) {
        Pairs pairs;
        void* value = nullptr;
        std::string key;
        while (Kind::Visit(target, false, it, value, key) == CL_SUCCESS)
            pairs.emplace_back(key, TestValues::NumberOf(value));
        EXPECT_EQ(nullptr, it);
        return pairs;
    }
    // Every pair in iteration order; the count must agree.
    static Pairs Held(Cache& target) {
        Pairs pairs;
        void* it = nullptr;
        void* value = nullptr;
        std::string key;
        if (Kind::Visit(target, true, it, value, key) == CL_SUCCESS) {
            pairs.emplace_back(key, TestValues::NumberOf(value));
            for (const auto& pair : Rest(target, it)) pairs.push_back(pair);
        }
        EXPECT_EQ(pairs.size(), target.GetItemsCount());
        return pairs;
    }

    Cache cache;
};

typedef ::testing::Types<Int64Hash, Int64Vect, Int64Map, StringHash, StringVect, StringTree,
                         StringMap, EvictingInt64, EvictingString>
    EveryCache;
template <class Kind>
using EveryCacheTest = BadInput<Kind>;
TYPED_TEST_SUITE(EveryCacheTest, EveryCache, Names);

// ---- Handles that break the null convention ----------------------------------------------

TYPED_TEST(EveryCacheTest, HandlesThatBreakTheNullConventionChangeNothing) {
    auto& cache = this->cache;
    this->Fill(cache, {1, 2, 3});
    const Pairs before = this->Held(cache);

    void* none = nullptr;
    void* value = kUntouched;
    std::string key = "untouched";
    EXPECT_EQ(CL_BAD_PARAM, TypeParam::Visit(cache, false, none, value, key));
    EXPECT_EQ(CL_BAD_PARAM, cache.GetLastError());
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(kUntouched, value);
    EXPECT_EQ("untouched", key);
    EXPECT_EQ(CL_BAD_PARAM, cache.DuplicateIterator(nullptr, none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(none));  // a null handle is released quietly
    EXPECT_EQ(nullptr, none);

    // Live handles are never overwritten, and stay where they were.
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, first, value, key));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, second, value, key));
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, false, second, value, key));
    void* const firstWas = first;
    void* const secondWas = second;
    value = kUntouched;
    key = "untouched";
    EXPECT_EQ(CL_BAD_PARAM, cache.DuplicateIterator(first, second));
    EXPECT_EQ(CL_BAD_PARAM, TypeParam::Visit(cache, true, first, value, key));
    EXPECT_EQ(CL_BAD_PARAM, cache.GetLastError());
    EXPECT_EQ(firstWas, first);
    EXPECT_EQ(secondWas, second);
    EXPECT_EQ(kUntouched, value);
    EXPECT_EQ("untouched", key);
    EXPECT_EQ((Lines{this->Line(std::string("GetNext - CL_BAD_PARAM - ") + TypeParam::kNextNull),
                     this->Line("DuplicateIterator - CL_BAD_PARAM - L'iteratore sorgente "
                                "risulta NULL."),
                     this->Line("DuplicateIterator - CL_BAD_PARAM - L'iteratore destinazione non "
                                "rispetta la convenzione (non \xE8 NULL)."),
                     this->Line(std::string("GetFirst - CL_BAD_PARAM - ") + kConvention)}),
              this->diagnostics.Take());

    EXPECT_EQ(Pairs(before.begin() + 1, before.end()), this->Rest(cache, first));
    EXPECT_EQ(Pairs(before.begin() + 2, before.end()), this->Rest(cache, second));
    EXPECT_EQ(before, this->Held(cache));
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

// ---- Foreign and stale handles: the caches that can tell ----------------------------------

// The hash caches' handles hold a slot number, the vector caches' a record address; a number
// beyond the array, or an address whose next record is not in use, is refused with its line.
struct Int64HashSlots : Int64Hash {
    static unsigned int Home(int n, unsigned int size) {
        return Cache::BasicHashFunc1(static_cast<__int64>(n), size);
    }
};
struct StringHashSlots : StringHash {
    static unsigned int Home(int n, unsigned int size) {
        return Cache::BasicHashFunc1(KeyText(n).c_str(), size);
    }
};

template <class Kind>
using HashHandleTest = BadInput<Kind>;
typedef ::testing::Types<Int64HashSlots, StringHashSlots> HashKinds;
TYPED_TEST_SUITE(HashHandleTest, HashKinds, Names);

// The first key whose home slot in a table of `size` satisfies `wanted`.
template <class Kind>
int KeyWithHome(unsigned int size, const std::function<bool(unsigned int)>& wanted) {
    for (int n = 0;; ++n)
        if (wanted(Kind::Home(n, size))) return n;
}

template <class Kind>
std::string SlotViolation(const std::string& name, const void* handle,
                          typename Kind::Cache& cache) {
    return Sent(name + ": GetNext - CL_ACCESS_VIOLATION - indexIteratore=<" +
                std::to_string(*static_cast<const unsigned int*>(handle)) + ">, CurrentSize=<" +
                std::to_string(cache.GetCurrentSize()) + ">, MaxSize=<" +
                std::to_string(cache.Capacity()) + ">, CurrentElements=<" +
                std::to_string(cache.GetItemsCount()) + ">.");
}

TYPED_TEST(HashHandleTest, ForeignHandleBeyondTheArrayIsRefused) {
    auto& cache = this->cache;
    const int low = KeyWithHome<TypeParam>(313, [](unsigned int s) { return s < 40; });
    this->Fill(cache, {low});
    const Pairs before = this->Held(cache);
    ASSERT_LT(cache.GetCurrentSize(), 50u);

    typename TypeParam::Cache other;
    this->Fill(other, {KeyWithHome<TypeParam>(313, [](unsigned int s) { return s > 200; })});
    void* foreign = nullptr;
    void* value = nullptr;
    std::string key;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(other, true, foreign, value, key));
    const std::string line = SlotViolation<TypeParam>(TypeParam::kName, foreign, cache);

    value = kUntouched;
    key = "untouched";
    void* const foreignWas = foreign;
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, foreign, value, key));
    EXPECT_EQ(CL_ACCESS_VIOLATION, cache.GetLastError());
    EXPECT_EQ(foreignWas, foreign);
    // Duplication does not look at the source; the copy is refused alike.
    void* copy = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(foreign, copy));
    EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, copy, value, key));
    EXPECT_EQ(kUntouched, value);
    EXPECT_EQ("untouched", key);
    EXPECT_EQ((Lines{line, line}), this->diagnostics.Take());

    EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(copy));
    EXPECT_EQ(CL_SUCCESS, other.ReleaseIterator(foreign));
    EXPECT_EQ(before, this->Held(cache));
    TypeParam::Drain(other);
}

TYPED_TEST(HashHandleTest, HandleThatOutlivesARehashIsRefusedBeyondTheNewArray) {
    auto& cache = this->cache;
    // Rehash(313) rebuilds at 439 slots; the pair moves from a high slot to a low one.
    const int n = KeyWithHome<TypeParam>(313, [](unsigned int s) { return s > 250; });
    const int moved = [&] {
        for (int k = n;; ++k)
            if (TypeParam::Home(k, 313) > 250 && TypeParam::Home(k, 439) < 100) return k;
    }();
    this->Fill(cache, {moved});
    void* stale = nullptr;
    void* value = nullptr;
    std::string key;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, stale, value, key));
    ASSERT_EQ(CL_SUCCESS, cache.Rehash(313));
    ASSERT_EQ(439u, cache.Capacity());
    ASSERT_LE(cache.GetCurrentSize(), *static_cast<unsigned int*>(stale));
    const Pairs before = this->Held(cache);
    const std::string line = SlotViolation<TypeParam>(TypeParam::kName, stale, cache);

    void* copy = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(stale, copy));
    for (void** handle : {&stale, &copy}) {
        void* const was = *handle;
        value = kUntouched;
        EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, *handle, value, key));
        EXPECT_EQ(was, *handle);
        EXPECT_EQ(kUntouched, value);
        EXPECT_EQ(CL_SUCCESS, cache.ReleaseIterator(*handle));
    }
    EXPECT_EQ((Lines{line, line}), this->diagnostics.Take());
    EXPECT_EQ(before, this->Held(cache));
}

// Requests whose table would lie beyond the prime list are refused: nothing is rebuilt and a
// running iteration goes on.
TYPED_TEST(HashHandleTest, RehashBeyondThePrimeListChangesNothing) {
    auto& cache = this->cache;
    this->Fill(cache, {1, 2, 3});
    const Pairs before = this->Held(cache);
    auto* const slots = cache.GetHashTable();
    const unsigned int size = cache.GetCurrentSize();
    void* it = nullptr;
    void* value = nullptr;
    std::string key;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, it, value, key));
    const std::string line = this->Line(
        "Rehash - CL_BAD_PARAM - Il numero primo restituito non \xE8 corretto (superata la "
        "massima dimensione rappresentabile).");
    for (unsigned int request : {83333339u, 100000008u, 2000000000u, 4294967295u}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(CL_BAD_PARAM, cache.Rehash(request));
        EXPECT_EQ(CL_BAD_PARAM, cache.GetLastError());
        EXPECT_EQ(Lines{line}, this->diagnostics.Take());
        EXPECT_EQ(313u, cache.Capacity());
        EXPECT_EQ(slots, cache.GetHashTable());
        EXPECT_EQ(size, cache.GetCurrentSize());
    }
    EXPECT_EQ(Pairs(before.begin() + 1, before.end()), this->Rest(cache, it));
    EXPECT_EQ(before, this->Held(cache));

    // A cache sized beyond the list holds nothing until a Rehash gives it a table.
    typename TypeParam::Cache unsized(83333339);
    ASSERT_EQ(0u, unsized.Capacity());
    EXPECT_EQ(CL_BAD_PARAM, unsized.Rehash(83333339));
    EXPECT_EQ(Lines{line}, this->diagnostics.Take());
    EXPECT_EQ(0u, unsized.Capacity());
    ASSERT_EQ(CL_SUCCESS, unsized.Rehash(0));
    EXPECT_EQ(19u, unsized.Capacity());
    this->Fill(unsized, {1});
    EXPECT_EQ((Pairs{{TypeParam::KeyText(1), 1}}), this->Held(unsized));
    TypeParam::Drain(unsized);
}

// A request whose efficient size wraps past 2^32 is beyond the list, not a small table: left
// to the wrap, 3579139413 would size 19 slots, and Rehash with it would shrink 313 slots to 19.
TYPED_TEST(HashHandleTest, RequestsWhoseEfficientSizeWrapsAreBeyondTheList) {
    auto& cache = this->cache;
    this->Fill(cache, {1, 2, 3});
    const Pairs before = this->Held(cache);
    for (unsigned int request : {3579139413u, 3600000000u, 3662472752u}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(0u, typename TypeParam::Cache(request).Capacity());
        EXPECT_EQ(CL_BAD_PARAM, cache.Rehash(request));
        EXPECT_EQ(313u, cache.Capacity());
        this->diagnostics.Clear();
    }
    EXPECT_EQ(before, this->Held(cache));
}

template <class Kind>
using VectorHandleTest = BadInput<Kind>;
typedef ::testing::Types<Int64Vect, StringVect> VectorKinds;
TYPED_TEST_SUITE(VectorHandleTest, VectorKinds, Names);

TYPED_TEST(VectorHandleTest, ForeignHandleIsRefused) {
    auto& cache = this->cache;
    this->Fill(cache, {1, 2, 3});
    const Pairs before = this->Held(cache);
    typename TypeParam::Cache other;
    this->Fill(other, {4, 5});
    void* foreign = nullptr;
    void* value = nullptr;
    std::string key;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(other, true, foreign, value, key));
    const std::size_t record = sizeof *cache.GetBuffer();
    const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(foreign) + record;
    const std::string line =
        this->Line("GetNext - CL_ACCESS_VIOLATION - iter=<" + PointerText(foreign) +
                   ">, nextItem=<" + PointerText(reinterpret_cast<void*>(next)) + ">, m_pBuffer=<" +
                   PointerText(cache.GetBuffer()) + ">, m_uCurrentSize=<3>.");

    void* copy = nullptr;
    ASSERT_EQ(CL_SUCCESS, cache.DuplicateIterator(foreign, copy));  // the source is not checked
    for (void** handle : {&foreign, &copy}) {
        value = kUntouched;
        key = "untouched";
        EXPECT_EQ(CL_ACCESS_VIOLATION, TypeParam::Visit(cache, false, *handle, value, key));
        EXPECT_EQ(CL_ACCESS_VIOLATION, cache.GetLastError());
        EXPECT_EQ(reinterpret_cast<void*>(next - record), *handle);
        EXPECT_EQ(kUntouched, value);
        EXPECT_EQ("untouched", key);
    }
    EXPECT_EQ((Lines{line, line}), this->diagnostics.Take());
    EXPECT_EQ(before, this->Held(cache));
    TypeParam::Drain(other);
}

// Refused bounds and steps reallocate nothing: the array, its records and a running handle
// stay as they were.
TYPED_TEST(VectorHandleTest, RefusedBoundsAndStepsKeepTheArrayAndItsHandles) {
    auto& cache = this->cache;
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMin(2));
    ASSERT_EQ(CL_SUCCESS, cache.ReserveMax(30));
    this->Fill(cache, {1, 2, 3, 4});
    const Pairs before = this->Held(cache);
    const void* const buffer = cache.GetBuffer();
    void* it = nullptr;
    void* value = nullptr;
    std::string key;
    ASSERT_EQ(CL_SUCCESS, TypeParam::Visit(cache, true, it, value, key));

    typedef typename TypeParam::Cache Cache;
    const std::string min = "ReserveMin - CL_BAD_PARAM - Il valore richiesto <";
    const std::string minTail =
        "> \xE8 superiore al massimo rappresentabile o a m_nReserveMax=<30>.";
    const std::string step =
        " - CL_BAD_PARAM - Il valore specificato non \xE8 maggiore di zero o "
        "inferiore al massimo rappresentabile.";
    const struct {
        std::function<int(Cache&)> call;
        int code;
        std::string line;
    } cases[] = {
        {[](Cache& c) { return c.ReserveMin(2147483647u); }, CL_BAD_PARAM,
         min + "2147483647" + minTail},
        {[](Cache& c) { return c.ReserveMin(4294967295u); }, CL_BAD_PARAM,
         min + "4294967295" + minTail},
        {[](Cache& c) { return c.ReserveMin(31); }, CL_BAD_PARAM, min + "31" + minTail},
        {[](Cache& c) { return c.ReserveMax(1); }, CL_BAD_PARAM,
         "ReserveMax - CL_BAD_PARAM - Il valore richiesto <1> \xE8 inferiore a m_uReserveMin=<2>."},
        {[](Cache& c) { return c.ReserveMax(3); }, CL_ERROR,
         "ReserveMax - CL_ERROR - Il valore specificato <3> non \xE8 sufficiente per contenere i "
         "<4> elementi attualmente presenti."},
        {[](Cache& c) { return c.SetStepDimOnNew(0); }, CL_BAD_PARAM, "SetStepDimOnNew" + step},
        {[](Cache& c) { return c.SetStepDimOnNew(2147483647u); }, CL_BAD_PARAM,
         "SetStepDimOnNew" + step},
        {[](Cache& c) { return c.SetStepDimOnDelete(0); }, CL_BAD_PARAM,
         "SetStepDimOnDelete" + step},
        {[](Cache& c) { return c.SetStepDimOnDelete(4294967295u); }, CL_BAD_PARAM,
         "SetStepDimOnDelete" + step},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.code, c.call(cache));
        EXPECT_EQ(c.code, cache.GetLastError());
        EXPECT_EQ(Lines{this->Line(c.line)}, this->diagnostics.Take());
        EXPECT_EQ(buffer, cache.GetBuffer());
        EXPECT_EQ(10u, cache.Capacity());
        EXPECT_EQ(2u, cache.GetReserveMin());
        EXPECT_EQ(30, cache.GetReserveMax());
        EXPECT_EQ(10u, cache.GetStepDimOnNew());
        EXPECT_EQ(8, cache.GetStepDimOnDelete());
    }
    EXPECT_EQ(Pairs(before.begin() + 1, before.end()), this->Rest(cache, it));
    EXPECT_EQ(before, this->Held(cache));
}

// ---- String keys: null keys, mixed modes, keys of 10,000 bytes ---------------------------

template <class Kind>
using StringCacheTest = BadInput<Kind>;
typedef ::testing::Types<StringHash, StringVect, StringTree, StringMap, EvictingString>
    StringCaches;
TYPED_TEST_SUITE(StringCacheTest, StringCaches, Names);

void KeepKey(char*&) {}

// The release that gives back what a cache in this mode stored: its copies, or nothing.
void (*ReleaseFor(int mode))(char*&) {
    return mode != 0 ? CL_DeleteKeyString : KeepKey;
}

// The pairs in key order.
Pairs Sorted(Pairs pairs) {
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

void WrongRelease(char*&) {
    ADD_FAILURE() << "a refused removal released a key";
}
void CountValue(void*) {
    ADD_FAILURE() << "a refused removal released a value";
}

// Null keys are refused before the mode is looked at, in an empty cache and in one filled in any
// mode, through every form of the three operations, and change nothing: no value is written, no
// mode taken, no pair lost.
TYPED_TEST(StringCacheTest, NullKeysAreRefusedBeforeTheMode) {
    const std::string tail = " - CL_BAD_PARAM - La chiave specificata risulta NULL.";
    const std::string insert = this->Line("Insert" + tail), find = this->Line("Find" + tail),
                      erase = this->Line("Delete" + tail);
    const auto refused = [&](CStringCache& cache, int flag) {
        void* value = kUntouched;
        long number = 77;
        const int codes[] = {cache.Insert(nullptr, Value(3), flag),
                             cache.Insert(nullptr, 5L, flag),
                             cache.Find(nullptr, value),
                             cache.Find(nullptr, number),
                             cache.Delete(nullptr, value, nullptr),
                             cache.Delete(nullptr, number, nullptr),
                             cache.Delete(nullptr, value, CL_DeleteKeyString)};
        for (int code : codes) EXPECT_EQ(CL_BAD_PARAM, code);
        EXPECT_EQ(CL_BAD_PARAM, cache.GetLastError());
        EXPECT_EQ(kUntouched, value);
        EXPECT_EQ(77, number);
        EXPECT_EQ((Lines{insert, insert, find, find, erase, erase, erase}),
                  this->diagnostics.Take());
    };
    for (int flag : {0, 1, 2}) {
        SCOPED_TRACE("empty, flag " + std::to_string(flag));
        refused(this->cache, flag);
        EXPECT_EQ(1, this->cache.Mode());  // the mode of a new cache, not the flag's
        EXPECT_EQ(1, this->cache.IsEmpty());
    }
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("filled in mode " + std::to_string(mode));
        typename TypeParam::Cache cache;
        char a[] = "a", b[] = "b";
        ASSERT_EQ(CL_SUCCESS, cache.Insert(a, Value(1), mode));
        ASSERT_EQ(CL_SUCCESS, cache.Insert(b, Value(2), mode));
        const Pairs before = this->Held(cache);
        refused(cache, (mode + 1) % 3);  // a mode the cache would refuse, were the key not null
        refused(cache, mode);
        EXPECT_EQ(mode, cache.Mode());
        EXPECT_EQ(before, this->Held(cache));
        cache.DeleteAll(nullptr, ReleaseFor(mode));
    }
}

// Once a pair is in, an insertion in another mode is refused, for a new key and a present one
// alike; an emptied cache keeps its mode until the next insertion takes its own.
TYPED_TEST(StringCacheTest, MixedModesAreRefusedAndChangeNothing) {
    const std::string mixed = this->Line(
        "Insert - CL_INVALID_MEMORY_MANAGEMENT - Rilevata modalit\xE0 di inserimento mista.");
    const struct { int mode, flag; } cases[] = {{1, 0}, {0, 1}, {1, 2}, {2, 1}, {0, 2}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " then " + std::to_string(c.flag));
        typename TypeParam::Cache cache;
        char a[] = "a", b[] = "b";
        ASSERT_EQ(CL_SUCCESS, cache.Insert(a, Value(1), c.mode));
        const Pairs before = this->Held(cache);
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Insert(b, Value(2), c.flag));
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Insert(a, Value(2), c.flag));  // present
        EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.GetLastError());
        EXPECT_EQ((Lines{mixed, mixed}), this->diagnostics.Take());
        EXPECT_EQ(c.mode, cache.Mode());
        EXPECT_EQ(before, this->Held(cache));

        ASSERT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, ReleaseFor(c.mode)));
        EXPECT_EQ(c.mode, cache.Mode());
        EXPECT_EQ(CL_SUCCESS, cache.Insert(b, Value(2), c.flag));
        EXPECT_EQ(c.flag, cache.Mode());
        EXPECT_EQ(CL_SUCCESS, cache.Insert(a, Value(1), c.flag));
        EXPECT_EQ((Pairs{{"a", 1}, {"b", 2}}), Sorted(this->Held(cache)));
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, ReleaseFor(c.flag)));
        EXPECT_TRUE(this->diagnostics.Lines().empty());
    }

    // In mode 1 only the library's release takes keys back, for present and absent keys alike.
    auto& cache = this->cache;
    this->Fill(cache, {1, 2});
    const Pairs before = this->Held(cache);
    const std::string release =
        " - CL_INVALID_MEMORY_MANAGEMENT - La funzione di deallocazione della chiave non "
        "corrisponde con il metodo di inserimento corrente.";
    void* value = kUntouched;
    char present[] = "k1", absent[] = "zz";
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(present, value, WrongRelease));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(present, value, nullptr));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(absent, value, WrongRelease));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.Delete(absent, value, nullptr));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(CountValue, WrongRelease));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.DeleteAll(CountValue, nullptr));
    EXPECT_EQ(CL_INVALID_MEMORY_MANAGEMENT, cache.GetLastError());
    EXPECT_EQ(kUntouched, value);
    const std::string erase = this->Line("Delete" + release),
                      all = this->Line("DeleteAll" + release);
    EXPECT_EQ((Lines{erase, erase, erase, erase, all, all}), this->diagnostics.Take());
    EXPECT_EQ(before, this->Held(cache));
}

// An insertion into an empty cache takes its mode before it can fail: a key copy that cannot be
// made leaves the cache empty, in the mode asked for.
TYPED_TEST(StringCacheTest, AFailedInsertionStillSetsTheMode) {
    auto& cache = this->cache;
    char key[] = "k";
    {
        TestAllocation::ScopedFailure failure(1);
        EXPECT_EQ(CL_MEMORY_ERROR, cache.Insert(key, Value(1), 2));
    }
    EXPECT_EQ(CL_MEMORY_ERROR, cache.GetLastError());
    EXPECT_EQ(
        Lines{this->Line("Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.")},
        this->diagnostics.Take());
    EXPECT_EQ(2, cache.Mode());
    EXPECT_EQ(Pairs{}, this->Held(cache));
}

std::string LongKey(char first, char last) {
    std::string key(10000, 'a');
    key.front() = first;
    key.back() = last;
    return key;
}

// Keys of 10,000 bytes go in, are found through other pointers, come out whole with their NUL
// and nothing after it, and go out again, in both modes.
TYPED_TEST(StringCacheTest, KeysOfTenThousandBytes) {
    const std::vector<std::string> keys = {LongKey('a', 'x'), LongKey('a', 'y'),
                                           LongKey('%', '\xE8'), LongKey('b', 'a')};
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        typename TypeParam::Cache cache;
        std::vector<std::string> stored = keys;  // the caller's strings in mode 0
        for (std::size_t i = 0; i < stored.size(); ++i) {
            std::string passed = stored[i];
            char* key = mode == 0 ? &stored[i][0] : &passed[0];
            ASSERT_EQ(CL_SUCCESS, cache.Insert(key, Value(static_cast<int>(i)), mode)) << i;
            if (mode == 1) passed.assign(passed.size(), 'z');  // the copy is the cache's own
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::string other = keys[i];
            void* value = nullptr;
            EXPECT_EQ(CL_SUCCESS, cache.Find(other.c_str(), value)) << i;
            EXPECT_EQ(Value(static_cast<int>(i)), value);
            EXPECT_EQ(CL_ALREADY_EXISTS, cache.Insert(&other[0], Value(9), mode)) << i;
        }

        std::vector<char> buffer(10002, '#');
        std::vector<std::string> seen;
        void* it = nullptr;
        void* value = nullptr;
        for (int code = cache.GetFirst(it, value, buffer.data()); code == CL_SUCCESS;
             code = cache.GetNext(it, value, buffer.data())) {
            EXPECT_EQ('\0', buffer[10000]);
            EXPECT_EQ('#', buffer[10001]);  // nothing written past the NUL
            seen.emplace_back(buffer.data());
            buffer[10001] = '#';
        }
        std::vector<std::string> sortedSeen = seen, sortedKeys = keys;
        std::sort(sortedSeen.begin(), sortedSeen.end());
        std::sort(sortedKeys.begin(), sortedKeys.end());
        EXPECT_EQ(sortedKeys, sortedSeen);
        if (TypeParam::Describe::kOrdered) {
            EXPECT_EQ(sortedKeys, seen);  // key order
        }

        std::string gone = keys[1];
        EXPECT_EQ(CL_SUCCESS, cache.Delete(&gone[0], value, ReleaseFor(mode)));
        EXPECT_EQ(Value(1), value);
        EXPECT_EQ(CL_NOT_FOUND, cache.Find(keys[1].c_str(), value));
        EXPECT_EQ(3u, cache.GetItemsCount());
        EXPECT_EQ(CL_SUCCESS, cache.DeleteAll(nullptr, ReleaseFor(mode)));
        EXPECT_TRUE(this->diagnostics.Lines().empty());
    }
}

// ---- Lines that carry a string key -------------------------------------------------------

unsigned int ProbeOutside(CCacheStringHash::HashFunction, CCacheStringHash::HashFunction,
                          const char*, unsigned int size, unsigned int, unsigned int&) {
    return size;
}

// The basic probe in a table of 313 slots, outside any other.
unsigned int BasicOnlyAt313(CCacheStringHash::HashFunction h1, CCacheStringHash::HashFunction h2,
                            const char* key, unsigned int size, unsigned int attempt,
                            unsigned int& lastIndex) {
    if (size != 313) return size;
    return CCacheStringHash::BasicProbeFunc(h1, h2, key, size, attempt, lastIndex);
}

class HostileKeyLines : public DiagnosticsTest, public ::testing::WithParamInterface<std::string> {
protected:
    static std::string Line(const std::string& rest) { return Sent("CCacheStringHash: " + rest); }
};

// Keys are arguments of the lines, never their format: conversions come out as they stand, and
// a long key fills the line up to its 199 characters.
TEST_P(HostileKeyLines, StringHashLinesShowTheKeyLiterally) {
    std::string key = GetParam();
    const std::string value = PointerText(Value(1));

    CCacheStringHash unsized(83333339);
    EXPECT_EQ(CL_OVERFLOW, unsized.Insert(&key[0], Value(1), 1));  // the copy goes again
    EXPECT_EQ(0u, unsized.GetItemsCount());

    CCacheStringHash outside(13, 19, CCacheStringHash::BasicHashFunc1,
                             CCacheStringHash::BasicHashFunc2, ProbeOutside);
    void* found = kUntouched;
    EXPECT_EQ(CL_ACCESS_VIOLATION, outside.Find(key.c_str(), found));
    EXPECT_EQ(CL_ACCESS_VIOLATION, outside.Delete(&key[0], found, CL_DeleteKeyString));
    EXPECT_EQ(CL_ERROR, outside.Insert(&key[0], Value(1), 0));
    EXPECT_EQ(kUntouched, found);
    EXPECT_EQ(0u, outside.GetItemsCount());

    CCacheStringHash full(211, 313);  // the array exists: the record is the last allocation
    {
        TestAllocation::ScopedFailure failure(2);
        EXPECT_EQ(CL_MEMORY_ERROR, full.Insert(&key[0], Value(1), 1));
    }
    EXPECT_EQ(0u, full.GetItemsCount());

    CCacheStringHash moving(211, 0, CCacheStringHash::BasicHashFunc1,
                            CCacheStringHash::BasicHashFunc2, BasicOnlyAt313);
    ASSERT_EQ(CL_SUCCESS, moving.Insert(&key[0], Value(1), 0));
    const unsigned int size = moving.GetCurrentSize();
    EXPECT_EQ(CL_ACCESS_VIOLATION, moving.Rehash(313));
    EXPECT_EQ(1u, moving.GetItemsCount());
    EXPECT_EQ(313u, moving.Capacity());

    const std::string where = ", index=<19>, CurrentSize=<19>, MaxSize=<19>, CurrentElements=<0>.";
    EXPECT_EQ((Lines{Line("Insert - CL_OVERFLOW - key=<" + key + ">, value=<" + value + ">."),
                     Line("Find - CL_ACCESS_VIOLATION - key=<" + key + ">" + where),
                     Line("Delete - CL_ACCESS_VIOLATION - key=<" + key + ">" + where),
                     Line("Find - CL_ACCESS_VIOLATION - key=<" + key + ">" + where),
                     Line("Insert - CL_ERROR - La ricerca ha avuto un errore; key=<" + key + ">."),
                     Line("Insert - CL_MEMORY_ERROR - Impossibile allocare l'elemento di Hash per "
                          "la chiave key=<" +
                          key + ">."),
                     Line("Rehash - CL_ACCESS_VIOLATION - key=<" + key + ">, value=<" + value +
                          ">, index=<439>, CurrentSize=<" + std::to_string(size) +
                          ">, MaxSize=<313>, CurrentElements=<1>.")}),
              diagnostics.Take());
    moving.DeleteAll(nullptr, nullptr);
}

// Named by what each key is: a name made of the key's bytes would fill every line of a run.
INSTANTIATE_TEST_SUITE_P(Keys, HostileKeyLines,
                         ::testing::Values(std::string("%s%n%d%p%x%%"),
                                           "%s%n%d\xE8" + std::string(9994, 'k')),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "percent_conversions_" + std::to_string(info.param.size()) +
                                    "_bytes";
                         });

// ---- DOT export ---------------------------------------------------------------------------

using TestPlatform::GraphvizInstalled;

// Keys that a DOT label must carry safely: quotes, backslashes (a trailing one too), printf
// conversions, bytes that are not UTF-8, a line end, and 10,000 bytes of all of them.
std::vector<std::string> HostileKeys() {
    std::string huge;
    while (huge.size() < 10000) huge += "\"\\%s\xE8\\n";
    huge.resize(10000);
    return {"say \"hi\"", "back\\slash\\", "\\",         "\"",       "%s%n%d", "caff\xE8",
            "\xC3",       "\xC3\"",        "two\nlines", "{ } -> ;", huge};
}

// The keys in the node statements of a DOT file, read back through DOT's quoting: inside a
// label, \" and \\ stand for one character and \n breaks the label's lines.
std::vector<std::string> LabelKeys(const std::string& dot) {
    std::vector<std::string> keys;
    const std::string open = "[label=\"";
    for (std::size_t at = dot.find(open); at != std::string::npos; at = dot.find(open, at)) {
        std::vector<std::string> lines(1);
        for (at += open.size(); at < dot.size() && dot[at] != '"'; ++at) {
            if (dot[at] == '\\' && at + 1 < dot.size() && dot[at + 1] == 'n') {
                lines.emplace_back();
                ++at;
            } else if (dot[at] == '\\' && at + 1 < dot.size()) {
                lines.back() += dot[++at];
            } else {
                lines.back() += dot[at];
            }
        }
        // An edge's label has no line break; a node's ends with the key and "[value]".
        if (lines.size() >= 2) keys.push_back(lines[lines.size() - 2]);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

class DotExport : public DiagnosticsTest {
protected:
    void SetUp() override {
        m_dir = TestPlatform::MakeTemporaryDirectory("bad_input_dot_");
        ASSERT_FALSE(m_dir.empty());
        m_keys = HostileKeys();
        for (std::string& key : m_keys) ASSERT_EQ(CL_SUCCESS, m_tree.Insert(&key[0], &key, 1));
        m_held = Held();
    }
    void TearDown() override {
        EXPECT_EQ(m_held, Held());
        m_tree.DeleteAll(nullptr, CL_DeleteKeyString);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Read as text, so that the system's line ends come back as '\n'.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The export holds one node statement per key and the sentinel's, and Graphviz lays it out.
    void ExpectFaithfulExport(const std::string& path) const {
        std::vector<std::string> expected = m_keys;
        expected.push_back("key NULL");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, LabelKeys(Read(path)));
        if (!GraphvizInstalled()) {
            std::printf("Graphviz (dot) is not installed: %s was not rendered\n", path.c_str());
            return;
        }
        EXPECT_TRUE(TestPlatform::GraphvizRenders(path)) << path;
    }
    // The pairs in key order, read with a buffer big enough for the longest key.
    Pairs Held() {
        Pairs pairs;
        std::vector<char> buffer(10001);
        void* it = nullptr;
        void* value = nullptr;
        for (int code = m_tree.GetFirst(it, value, buffer.data()); code == CL_SUCCESS;
             code = m_tree.GetNext(it, value, buffer.data()))
            pairs.emplace_back(buffer.data(), reinterpret_cast<std::intptr_t>(value));
        return pairs;
    }

    std::string m_dir;
    std::vector<std::string> m_keys;
    CCacheStringRBTree m_tree;
    Pairs m_held;
};

TEST_F(DotExport, HostileKeysAreQuotedAndFailedExportsChangeNothing) {
    void* value = nullptr;
    ASSERT_EQ(CL_NOT_FOUND, m_tree.Find("absent", value));
    std::ofstream(Path("plain")) << "a regular file";
    EXPECT_EQ(1, m_tree.CreateDotFile(nullptr, Path("plain/sub").c_str()));
    EXPECT_EQ(1, m_tree.CreateDotFile("named", Path("plain").c_str()));
    EXPECT_EQ((std::vector<std::string>{"plain"}), Entries());
    EXPECT_EQ(CL_NOT_FOUND, m_tree.GetLastError());

    ASSERT_EQ(0, m_tree.CreateDotFile(nullptr, m_dir.c_str()));
    ExpectFaithfulExport(Path("DotTree.dot"));
    m_tree.SetDrawSentinel(false);
    m_tree.SetDrawParent(true);
    ASSERT_EQ(0, m_tree.CreateDotFile("options", m_dir.c_str()));
    if (GraphvizInstalled()) {
        EXPECT_TRUE(TestPlatform::GraphvizRenders(Path("options.dot")));
    }
    EXPECT_EQ(CL_NOT_FOUND, m_tree.GetLastError());
    EXPECT_TRUE(diagnostics.Lines().empty());
}

// An existing file that cannot be read is taken as an earlier export: it is left as it was and
// the export goes to the next free name.
TEST_F(DotExport, ExportBesideAnUnreadableFile) {
    const std::string old = Path("DotTree.dot");
    std::ofstream(old) << "digraph old {}\n";
    std::string whyNot;
    if (!TestPlatform::MakeUnreadable(old, whyNot)) GTEST_SKIP() << whyNot;
    const int written = m_tree.CreateDotFile(nullptr, m_dir.c_str());
    TestPlatform::MakeReadable(old);
    EXPECT_EQ(0, written);
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot"}), Entries());
    EXPECT_EQ("digraph old {}\n", Read(old));
    ExpectFaithfulExport(Path("DotTree_1.dot"));
    EXPECT_TRUE(diagnostics.Lines().empty());
}

}  // namespace
