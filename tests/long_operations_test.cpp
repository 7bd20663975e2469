// SPDX-License-Identifier: MIT
/*
 * The long forms of Insert, Find, Delete, GetFirst and GetNext on every cache, called on the
 * cache's own class: each must be visible there (a class that declares the pointer forms hides
 * the interface's long forms unless it brings them back) and reach the cache's own operations,
 * its codes passed through, a long stored sign-extended in the value pointer and given back
 * unchanged, and a value the operation does not produce left alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "CacheKinds.h"
#include "DiagnosticCapture.h"

namespace {

using CacheKinds::Int64Family;
using CacheKinds::StringFamily;

// The long forms of one family, on the cache's class C; pair n has the key Numbered(n), which
// a string cache copies (mode 1).
template <class F>
struct LongForms;

template <>
struct LongForms<Int64Family> {
    template <class C>
    static int Insert(C& cache, int n, long value) {
        return cache.Insert(Int64Family::Numbered(n), value);
    }
    template <class C>
    static int Find(C& cache, int n, long& value) {
        return cache.Find(Int64Family::Numbered(n), value);
    }
    template <class C>
    static int Delete(C& cache, int n, long& value) {
        return cache.Delete(Int64Family::Numbered(n), value);
    }
    template <class C>
    static int Visit(C& cache, bool first, void*& iterator, long& value, std::string& key) {
        __int64 number = -1;
        const int code = first ? cache.GetFirst(iterator, value, &number)
                               : cache.GetNext(iterator, value, &number);
        key = std::to_string(number);
        return code;
    }
};

template <>
struct LongForms<StringFamily> {
    template <class C>
    static int Insert(C& cache, int n, long value) {
        std::string key = StringFamily::Numbered(n);
        return cache.Insert(&key[0], value, 1);
    }
    template <class C>
    static int Find(C& cache, int n, long& value) {
        return cache.Find(StringFamily::Numbered(n).c_str(), value);
    }
    template <class C>
    static int Delete(C& cache, int n, long& value) {
        std::string key = StringFamily::Numbered(n);
        return cache.Delete(&key[0], value, CL_DeleteKeyString);
    }
    template <class C>
    static int Visit(C& cache, bool first, void*& iterator, long& value, std::string& key) {
        char buffer[16] = "-1";
        const int code = first ? cache.GetFirst(iterator, value, buffer)
                               : cache.GetNext(iterator, value, buffer);
        key = buffer;
        return code;
    }
};

template <class Kind>
class LongOperations : public DiagnosticsTest {
protected:
    typedef typename Kind::Cache Cache;
    typedef LongForms<typename Kind::Family> Forms;

    ~LongOperations() override { Kind::DeleteAll(cache, nullptr); }

    Cache cache;
};

typedef ::testing::Types<CacheKinds::NumberedPairs<CacheLibrary::Int64::CCacheInt64Hash>,
                         CacheKinds::NumberedPairs<CacheLibrary::Int64::CCacheInt64Vect>,
                         CacheKinds::NumberedPairs<CacheLibrary::Int64::CCacheInt64Map>,
                         CacheKinds::NumberedPairs<CacheKinds::EvictingInt64>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringHash>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringVect>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringRBTree>,
                         CacheKinds::NumberedPairs<CacheLibrary::String::CCacheStringMap>,
                         CacheKinds::NumberedPairs<CacheKinds::EvictingString>>
    EveryCache;
TYPED_TEST_SUITE(LongOperations, EveryCache, CacheKinds::Names);

// -1 has every bit of the pointer set; the extremes keep their sign whatever the width of long.
TYPED_TEST(LongOperations, EveryFormGivesTheLongBackUnchanged) {
    typedef typename TestFixture::Forms Forms;
    auto& cache = this->cache;
    for (const long stored : {-1L, LONG_MIN, 0L, LONG_MAX}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(CL_SUCCESS, Forms::Insert(cache, 1, stored));
        void* raw = nullptr;
        ASSERT_EQ(CL_SUCCESS, TypeParam::Find(cache, 1, raw));
        EXPECT_EQ(static_cast<std::intptr_t>(stored), reinterpret_cast<std::intptr_t>(raw));
        long value = 0;
        EXPECT_EQ(CL_SUCCESS, Forms::Find(cache, 1, value));
        EXPECT_EQ(stored, value);

        void* iterator = nullptr;
        std::string key;
        value = 0;
        EXPECT_EQ(CL_SUCCESS, Forms::Visit(cache, true, iterator, value, key));
        EXPECT_EQ(stored, value);
        EXPECT_EQ(TypeParam::KeyText(1), key);
        EXPECT_EQ(CL_NOT_FOUND, Forms::Visit(cache, false, iterator, value, key));
        EXPECT_EQ(nullptr, iterator);

        value = 0;
        EXPECT_EQ(CL_SUCCESS, Forms::Delete(cache, 1, value));
        EXPECT_EQ(stored, value);
        EXPECT_EQ(1, cache.IsEmpty());
    }
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

// Codes come through as the cache gives them, and a miss leaves the caller's long as it was.
TYPED_TEST(LongOperations, CodesPassThroughAndMissesLeaveTheLongAlone) {
    typedef typename TestFixture::Forms Forms;
    auto& cache = this->cache;
    long value = 77;
    EXPECT_EQ(CL_NOT_FOUND, Forms::Find(cache, 1, value));
    EXPECT_EQ(CL_NOT_FOUND, Forms::Delete(cache, 1, value));
    void* iterator = nullptr;
    std::string key;
    EXPECT_EQ(CL_NOT_FOUND, Forms::Visit(cache, true, iterator, value, key));
    EXPECT_EQ(nullptr, iterator);
    EXPECT_EQ(77L, value);

    ASSERT_EQ(CL_SUCCESS, Forms::Insert(cache, 1, 5L));
    EXPECT_EQ(CL_ALREADY_EXISTS, Forms::Insert(cache, 1, 6L));
    EXPECT_EQ(CL_ALREADY_EXISTS, cache.GetLastError());
    EXPECT_EQ(CL_NOT_FOUND, Forms::Find(cache, 2, value));
    EXPECT_EQ(CL_NOT_FOUND, Forms::Delete(cache, 2, value));
    EXPECT_EQ(77L, value);
    EXPECT_EQ(CL_SUCCESS, Forms::Find(cache, 1, value));
    EXPECT_EQ(5L, value);
    EXPECT_EQ(1u, cache.GetItemsCount());
    EXPECT_TRUE(this->diagnostics.Lines().empty());
}

}  // namespace
