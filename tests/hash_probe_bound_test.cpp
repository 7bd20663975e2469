// SPDX-License-Identifier: MIT
/*
 * The longest placement each hash slot array keeps, which lets a fast lookup that misses stop
 * early: caches on the fast path against caches reaching the same basic functions through other
 * pointers (so walking every attempt) in long runs of steady insertion and eviction, where the
 * free records take every slot that was null. Also forms switched by a subclass halfway, copies,
 * Rehash, DeleteAll and lazily grown arrays, and the word itself: it covers every held pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "CL_Int64.h"
#include "CacheKinds.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "HashTable.h"

namespace {

using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::String::CCacheStringHash;
namespace HT = CacheLibrary::HashTable;

// ---- The two families --------------------------------------------------------------------

using namespace OtherPointers;

// A cache whose protected members a test may change, as a subclass can.
template <class Base>
class Switchable : public Base {
public:
    using Base::Base;
    void SetFunctions(typename Base::HashFunction first, typename Base::HashFunction second) {
        this->m_pHashFunc1 = first;
        this->m_pHashFunc2 = second;
    }
    void SetMaxSize(unsigned int size) { this->m_uMaxSize = size; }
};

struct IntFamily {
    typedef Switchable<CCacheInt64Hash> Cache;
    typedef __int64 Key;
    typedef CCacheInt64Hash::HashFunction Function;
    static constexpr Function kBasic1 = CCacheInt64Hash::BasicHashFunc1;
    static constexpr Function kBasic2 = CCacheInt64Hash::BasicHashFunc2;
    static constexpr Function kOther1 = IntHash1;
    static constexpr Function kOther2 = IntHash2;
    static Key Make(unsigned long long n) { return static_cast<__int64>(n); }
    static int Insert(Cache& c, Key key, void* value, int) { return c.Insert(key, value); }
    static int Find(Cache& c, Key key, void*& value) { return c.Find(key, value); }
    static int Delete(Cache& c, Key key, void*& value, int) { return c.Delete(key, value); }
    static int DeleteAll(Cache& c, int) { return c.DeleteAll(nullptr); }
    static bool SameKey(Key a, Key b) { return a == b; }
    static unsigned int Slot(const Cache& c, Key key, unsigned int attempt, unsigned int& last) {
        return CCacheInt64Hash::BasicProbeFunc(c.GetHash1(), c.GetHash2(), key, c.Capacity(),
                                               attempt, last);
    }
};

// Keys live in `Words()`; mode 1 caches keep copies of their own.
struct StringFamily {
    typedef Switchable<CCacheStringHash> Cache;
    typedef const char* Key;
    typedef CCacheStringHash::HashFunction Function;
    static constexpr Function kBasic1 = CCacheStringHash::BasicHashFunc1;
    static constexpr Function kBasic2 = CCacheStringHash::BasicHashFunc2;
    static constexpr Function kOther1 = StringHash1;
    static constexpr Function kOther2 = StringHash2;
    static std::deque<std::string>& Words() {
        static std::deque<std::string> words;
        return words;
    }
    static Key Make(unsigned long long n) {
        Words().push_back("w" + std::to_string(n));
        return Words().back().c_str();
    }
    static int Insert(Cache& c, Key key, void* value, int mode) {
        return c.Insert(const_cast<char*>(key), value, mode);
    }
    static int Find(Cache& c, Key key, void*& value) { return c.Find(key, value); }
    static int Delete(Cache& c, Key key, void*& value, int mode) {
        return c.Delete(const_cast<char*>(key), value, mode == 1 ? CL_DeleteKeyString : nullptr);
    }
    static int DeleteAll(Cache& c, int mode) {
        return c.DeleteAll(nullptr, mode == 1 ? CL_DeleteKeyString : nullptr);
    }
    static bool SameKey(Key a, Key b) { return std::string(a) == b; }
    static unsigned int Slot(const Cache& c, Key key, unsigned int attempt, unsigned int& last) {
        return CCacheStringHash::BasicProbeFunc(c.GetHash1(), c.GetHash2(), key, c.Capacity(),
                                                attempt, last);
    }
};

// ---- Checks ------------------------------------------------------------------------------

template <class Cache>
const HT::Placements& PlacementsOf(const Cache& cache) {
    auto* const* slots = cache.GetHashTable();
    const unsigned int size = cache.GetCurrentSize();
    const unsigned int tagWords = (size + sizeof(*slots) - 1) / sizeof(*slots);
    return *reinterpret_cast<const HT::Placements*>(slots + size + tagWords);
}

// Same slots, records, keys and tags.
template <class Family>
void ExpectSameLayout(const typename Family::Cache& fast, const typename Family::Cache& reference) {
    ASSERT_EQ(reference.Capacity(), fast.Capacity());
    ASSERT_EQ(reference.GetCurrentSize(), fast.GetCurrentSize());
    ASSERT_EQ(reference.GetHashTable() == nullptr, fast.GetHashTable() == nullptr);
    const unsigned int size = fast.GetCurrentSize();
    if (fast.GetHashTable() == nullptr) return;
    const HT::Tag* fastTags = reinterpret_cast<const HT::Tag*>(fast.GetHashTable() + size);
    const HT::Tag* referenceTags =
        reinterpret_cast<const HT::Tag*>(reference.GetHashTable() + size);
    for (unsigned int k = 0; k < size; ++k) {
        const auto* a = fast.GetHashTable()[k];
        const auto* b = reference.GetHashTable()[k];
        ASSERT_EQ(b == nullptr, a == nullptr) << "slot " << k;
        ASSERT_EQ(referenceTags[k], fastTags[k]) << "slot " << k;
        if (a == nullptr) continue;
        ASSERT_EQ(b->used, a->used) << "slot " << k;
        if (a->used == 1) {
            ASSERT_TRUE(Family::SameKey(a->key, b->key)) << "slot " << k;
        }
    }
}

// When the fast form of the cache's functions is the one the word names, every held pair lies
// within the word's attempts of its own sequence.
template <class Family>
void ExpectPlacementsCover(const typename Family::Cache& cache) {
    if (cache.GetHashTable() == nullptr) return;
    const HT::Placements& p = PlacementsOf(cache);
    if (p.attempts == HT::Placements::kUnknown || p.size != cache.Capacity() ||
        p.second != (cache.GetHash2() != nullptr ? 1u : 0u)) {
        return;
    }
    for (unsigned int k = 0; k < cache.GetCurrentSize(); ++k) {
        const auto* item = cache.GetHashTable()[k];
        if (item == nullptr || item->used != 1) continue;
        unsigned int last = 0;
        unsigned int attempt = 0;
        while (attempt < p.attempts && Family::Slot(cache, item->key, attempt, last) != k) {
            ++attempt;
        }
        ASSERT_LT(attempt, p.attempts) << "slot " << k;
    }
}

template <class Cache>
bool KnownLongest(const Cache& cache) {
    if (cache.GetHashTable() == nullptr) return false;
    return PlacementsOf(cache).attempts != HT::Placements::kUnknown;
}

// ---- The run -----------------------------------------------------------------------------

// Two caches fed the same operations: at most `bound` pairs, each insertion of a new key into a
// full cache deleting the oldest first, with lookups of held, evicted and unknown keys and
// deletions of random pairs. Every code and value must agree.
template <class Family>
class SteadyRun {
public:
    typedef typename Family::Key Key;

    SteadyRun(typename Family::Cache& fast, typename Family::Cache& reference, unsigned int bound,
              int mode, unsigned long long seed)
        : m_fast(&fast), m_reference(&reference), m_bound(bound), m_mode(mode), m_random(seed) {}

    void Retarget(typename Family::Cache& fast, typename Family::Cache& reference) {
        m_fast = &fast;
        m_reference = &reference;
    }

    void Steps(unsigned int count, unsigned int layoutEvery) {
        for (unsigned int n = 0; n < count; ++n) {
            Step();
            if (::testing::Test::HasFatalFailure()) return;
            if (n % layoutEvery == 0) {
                ExpectSameLayout<Family>(*m_fast, *m_reference);
                ExpectPlacementsCover<Family>(*m_fast);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
        ExpectSameLayout<Family>(*m_fast, *m_reference);
        ExpectPlacementsCover<Family>(*m_fast);
    }

    void Forget() { m_held.clear(); }

private:
    void Step() {
        const unsigned int kind = m_random() % 10;
        if (kind < 4) {
            if (m_held.size() >= m_bound) Delete(0);
            const Key key = Family::Make(m_random());
            void* value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(++m_values));
            ASSERT_EQ(Family::Insert(*m_reference, key, value, m_mode),
                      Family::Insert(*m_fast, key, value, m_mode));
            m_held.push_back(key);
            m_gone.push_back(key);
        } else if (kind < 7 && !m_held.empty()) {
            Find(m_held[m_random() % m_held.size()]);
        } else if (kind < 9) {
            Find(kind == 7 && !m_gone.empty() ? m_gone[m_random() % m_gone.size()]
                                              : Family::Make(m_random()));
        } else if (!m_held.empty()) {
            Delete(m_random() % m_held.size());
        }
    }

    void Find(Key key) {
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(Family::Find(*m_reference, key, b), Family::Find(*m_fast, key, a));
        ASSERT_EQ(b, a);
    }

    void Delete(std::size_t index) {
        const Key key = m_held[index];
        m_held.erase(m_held.begin() + static_cast<std::ptrdiff_t>(index));
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(Family::Delete(*m_reference, key, b, m_mode),
                  Family::Delete(*m_fast, key, a, m_mode));
        ASSERT_EQ(b, a);
    }

    typename Family::Cache* m_fast;
    typename Family::Cache* m_reference;
    unsigned int m_bound;
    int m_mode;
    std::mt19937_64 m_random;
    std::deque<Key> m_held;  // oldest first
    std::vector<Key> m_gone;
    unsigned long long m_values = 0;
};

struct Shape {
    const char* name;
    unsigned int bound;
    unsigned int initial;  // slots made at construction; the rest grow lazily
    bool second;
    int mode;  // string key mode
};

template <class Family>
class ProbeBoundTest : public ::testing::Test {};
typedef ::testing::Types<IntFamily, StringFamily> Families;
// The suite's cases are named by their family: ProbeBoundTest/Int64.<case>.
struct FamilyNames {
    template <class Family>
    static std::string GetName(int) {
        return std::is_same<Family, IntFamily>::value ? "Int64" : "String";
    }
};
TYPED_TEST_SUITE(ProbeBoundTest, Families, FamilyNames);

const Shape kShapes[] = {
    {"tiny table", 15, 0, true, 0},       {"small table", 200, 0, true, 1},
    {"made at once", 200, 293, true, 0},  {"linear probing", 200, 0, false, 1},
    {"larger table", 3000, 100, true, 1},
};

// Steady eviction runs until every null slot is a free record, and long after.
TYPED_TEST(ProbeBoundTest, SteadyEvictionAnswersAsTheFullWalk) {
    DiagnosticCapture diagnostics;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const auto second = shape.second ? TypeParam::kBasic2 : nullptr;
        const auto otherSecond = shape.second ? TypeParam::kOther2 : nullptr;
        typename TypeParam::Cache fast(shape.bound + 1, shape.initial, TypeParam::kBasic1, second);
        typename TypeParam::Cache reference(shape.bound + 1, shape.initial, TypeParam::kOther1,
                                            otherSecond);
        SteadyRun<TypeParam> run(fast, reference, shape.bound, shape.mode, shape.bound);
        run.Steps(shape.bound * (shape.bound > 1000 ? 12 : 40), 97);
        if (::testing::Test::HasFatalFailure()) return;
        // No null slot is left, yet the fast lookups are cut short.
        unsigned int nulls = 0;
        for (unsigned int k = 0; k < fast.GetCurrentSize(); ++k) {
            nulls += fast.GetHashTable()[k] == nullptr ? 1 : 0;
        }
        EXPECT_EQ(0u, nulls);
        ASSERT_TRUE(KnownLongest(fast));
        EXPECT_LT(PlacementsOf(fast).attempts, fast.GetCurrentSize() / 2);
        EXPECT_FALSE(KnownLongest(reference));
        TypeParam::DeleteAll(fast, shape.mode);
        TypeParam::DeleteAll(reference, shape.mode);
    }
    EXPECT_TRUE(diagnostics.Lines().empty());
}

// A subclass switches the functions halfway: the second hash off and on, a caller's functions,
// another table size; the reference switches to the same functions behind other pointers. Each
// form that differs from the one that placed the pairs must walk every attempt.
TYPED_TEST(ProbeBoundTest, FormsSwitchedBySubclassAnswerAsTheFullWalk) {
    DiagnosticCapture diagnostics;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        typename TypeParam::Cache fast(201, 0, TypeParam::kBasic1, TypeParam::kBasic2);
        typename TypeParam::Cache reference(201, 0, TypeParam::kOther1, TypeParam::kOther2);
        SteadyRun<TypeParam> run(fast, reference, 200, mode, 7 + mode);
        run.Steps(4000, 41);
        ASSERT_TRUE(KnownLongest(fast));

        fast.SetFunctions(TypeParam::kBasic1, nullptr);  // another fast form
        reference.SetFunctions(TypeParam::kOther1, nullptr);
        run.Steps(3000, 41);
        EXPECT_FALSE(KnownLongest(fast));

        fast.SetFunctions(TypeParam::kBasic1, TypeParam::kBasic2);  // back: still unknown
        reference.SetFunctions(TypeParam::kOther1, TypeParam::kOther2);
        run.Steps(2000, 41);
        EXPECT_FALSE(KnownLongest(fast));

        // Rehash makes the array again, and its placements are the only ones.
        ASSERT_EQ(reference.Rehash(260), fast.Rehash(260));
        ASSERT_TRUE(KnownLongest(fast));
        run.Steps(4000, 41);

        fast.SetFunctions(TypeParam::kOther1, TypeParam::kOther2);  // a caller's functions
        run.Steps(2000, 41);
        EXPECT_FALSE(KnownLongest(fast));
        fast.SetFunctions(TypeParam::kBasic1, TypeParam::kBasic2);
        run.Steps(2000, 41);

        // DeleteAll makes a new array; then a larger table size set by the subclass.
        ASSERT_EQ(TypeParam::DeleteAll(reference, mode), TypeParam::DeleteAll(fast, mode));
        run.Forget();
        EXPECT_EQ(0u, PlacementsOf(fast).attempts);
        run.Steps(3000, 41);
        ASSERT_TRUE(KnownLongest(fast));
        const unsigned int larger = HT::NearPrime(fast.Capacity() + 1);
        fast.SetMaxSize(larger);
        reference.SetMaxSize(larger);
        run.Steps(3000, 41);
        EXPECT_FALSE(KnownLongest(fast));
        TypeParam::DeleteAll(fast, mode);
        TypeParam::DeleteAll(reference, mode);
    }
    EXPECT_TRUE(diagnostics.Lines().empty());
}

// Copies and assignments keep the word with the array; lazily grown arrays carry it along.
TYPED_TEST(ProbeBoundTest, CopiesAndGrownArraysKeepTheLongestPlacement) {
    DiagnosticCapture diagnostics;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        typename TypeParam::Cache fast(301, 3, TypeParam::kBasic1, TypeParam::kBasic2);
        typename TypeParam::Cache reference(301, 3, TypeParam::kOther1, TypeParam::kOther2);
        SteadyRun<TypeParam> run(fast, reference, 300, mode, 11 + mode);
        run.Steps(8000, 41);
        ASSERT_TRUE(KnownLongest(fast));

        typename TypeParam::Cache fastCopy(fast);
        typename TypeParam::Cache referenceCopy(reference);
        ASSERT_EQ(PlacementsOf(fast).attempts, PlacementsOf(fastCopy).attempts);
        run.Retarget(fastCopy, referenceCopy);
        run.Steps(4000, 41);

        typename TypeParam::Cache fastAssigned(19, 0, TypeParam::kBasic1, TypeParam::kBasic2);
        typename TypeParam::Cache referenceAssigned(19, 0, TypeParam::kOther1, TypeParam::kOther2);
        fastAssigned = fastCopy;
        referenceAssigned = referenceCopy;
        run.Retarget(fastAssigned, referenceAssigned);
        run.Steps(4000, 41);

        // The originals are untouched by what their copies did.
        run.Forget();
        run.Retarget(fast, reference);
        ExpectSameLayout<TypeParam>(fast, reference);
        for (auto* cache :
             {&fast, &reference, &fastCopy, &referenceCopy, &fastAssigned, &referenceAssigned}) {
            TypeParam::DeleteAll(*cache, mode);
        }
    }
    EXPECT_TRUE(diagnostics.Lines().empty());
}

}  // namespace
