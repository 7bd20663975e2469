// SPDX-License-Identifier: MIT
/*
 * How the tests speak to the seven caches and the two evicting caches. A family adapter per key
 * family says how to insert, find, delete, empty and iterate through the family interface, with
 * an integer or a std::string as the key; a description per cache gives its class name, its
 * family, the file its constructor's assertion report names, whether iteration follows key
 * order, whether a handle is an allocated object, the text GetNext sends for a null handle, and
 * whether the key-release rule of mode 1 holds in an empty cache too.
 * An evicting kind is an evicting cache over a storage of its own, bounded well above what a
 * suite inserts, so that a rule every cache shares runs over it as over any other cache. Typed
 * suites, the differential driver and the allocation sweep build their own key choices on these;
 * `Names` names a typed suite's cases after the cache.
 */
#ifndef CACHELIB_TESTS_CACHE_KINDS_H
#define CACHELIB_TESTS_CACHE_KINDS_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"

// The basic hash functions of the hash caches behind other pointers. A cache given these walks
// through its functions on every probe, where one given the basic functions themselves takes
// the fast form; tests hold the two to the same answers.
namespace OtherPointers {
inline unsigned int IntHash1(__int64 key, unsigned int size) {
    return CacheLibrary::Int64::CCacheInt64Hash::BasicHashFunc1(key, size);
}
inline unsigned int IntHash2(__int64 key, unsigned int size) {
    return CacheLibrary::Int64::CCacheInt64Hash::BasicHashFunc2(key, size);
}
inline unsigned int StringHash1(const char* key, unsigned int size) {
    return CacheLibrary::String::CCacheStringHash::BasicHashFunc1(key, size);
}
inline unsigned int StringHash2(const char* key, unsigned int size) {
    return CacheLibrary::String::CCacheStringHash::BasicHashFunc2(key, size);
}
}  // namespace OtherPointers

namespace CacheKinds {

typedef void (*ValueRelease)(void*);
typedef void (*KeyRelease)(char*&);

// Integer keys; the key-release callback and the insertion flag have no place here and are
// ignored.
struct Int64Family {
    typedef CacheLibrary::Int64::CInt64Cache Interface;
    typedef __int64 Key;

    static std::string KeyText(Key key) { return std::to_string(key); }
    // Key n of a suite that numbers its pairs, and the number of such a key.
    static Key Numbered(int n, int = 0) { return n; }
    static int NumberOf(Key key, int = 0) { return static_cast<int>(key); }
    template <class Value>
    static int Insert(Interface& cache, Key key, Value value, int = 1) {
        return cache.Insert(key, value);
    }
    template <class Value>
    static int Find(Interface& cache, Key key, Value& value) {
        return cache.Find(key, value);
    }
    template <class Value>
    static int Delete(Interface& cache, Key key, Value& value, KeyRelease = nullptr) {
        return cache.Delete(key, value);
    }
    static int DeleteAll(Interface& cache, ValueRelease release, KeyRelease = nullptr) {
        return cache.DeleteAll(release);
    }
    // GetFirst when `first`, else GetNext; the key reached goes to `key` on success, and a null
    // `key` asks for none.
    template <class Value>
    static int Visit(Interface& cache, bool first, void*& iterator, Value& value, Key* key) {
        Key stored = 0;
        Key* out = key != nullptr ? &stored : nullptr;
        const int code =
            first ? cache.GetFirst(iterator, value, out) : cache.GetNext(iterator, value, out);
        if (key != nullptr && code == CL_SUCCESS) *key = stored;
        return code;
    }
};

// String keys. The cache receives the very characters of the std::string: in mode 0 it keeps
// that pointer, so the string must live as long as the pair.
struct StringFamily {
    typedef CacheLibrary::String::CStringCache Interface;
    typedef std::string Key;

    static std::string KeyText(const Key& key) { return key; }
    // Key n of a suite that numbers its pairs, "k<n + offset>" (an offset of 100 makes the texts
    // of small numbers sort as the numbers), and the number of such a key (-1 for other texts).
    static Key Numbered(int n, int offset = 0) { return "k" + std::to_string(n + offset); }
    static int NumberOf(const Key& key, int offset = 0) {
        return key.size() > 1 && key[0] == 'k' ? std::atoi(key.c_str() + 1) - offset : -1;
    }
    static char* Text(const Key& key) { return const_cast<char*>(key.c_str()); }
    template <class Value>
    static int Insert(Interface& cache, const Key& key, Value value, int mode) {
        return cache.Insert(Text(key), value, mode);
    }
    template <class Value>
    static int Find(Interface& cache, const Key& key, Value& value) {
        return cache.Find(key.c_str(), value);
    }
    template <class Value>
    static int Delete(Interface& cache, const Key& key, Value& value, KeyRelease release) {
        return cache.Delete(Text(key), value, release);
    }
    static int DeleteAll(Interface& cache, ValueRelease release, KeyRelease keyRelease) {
        return cache.DeleteAll(release, keyRelease);
    }
    template <class Value>
    static int Visit(Interface& cache, bool first, void*& iterator, Value& value, Key* key) {
        char buffer[256] = {};
        char* out = key != nullptr ? buffer : nullptr;
        const int code =
            first ? cache.GetFirst(iterator, value, out) : cache.GetNext(iterator, value, out);
        if (key != nullptr && code == CL_SUCCESS) *key = buffer;
        return code;
    }
};

// The two texts of a refused handle.
inline constexpr char kNotNullConvention[] = "L'iteratore non rispetta la convenzione NULL.";
inline constexpr char kNullHandle[] = "L'iteratore specificato risulta NULL.";

// What a suite may need to know of one cache.
struct Facts {
    const char* name;
    const char* constructionFile;  // the file the constructor's assertion report names (if any)
    bool ordered;                  // iteration visits keys in ascending order
    bool allocatedHandles;         // GetFirst and DuplicateIterator allocate a handle object
    const char* nextNull;          // GetNext's text for a null handle
    bool releaseRuleWhileEmpty;    // mode 1 refuses a wrong key release even with no pair held
};

template <class F, const Facts& facts>
struct Described {
    typedef F Family;
    static constexpr const char* kName = facts.name;
    static constexpr const char* kConstructionFile = facts.constructionFile;
    static constexpr bool kOrdered = facts.ordered;
    static constexpr bool kAllocatedHandles = facts.allocatedHandles;
    static constexpr const char* kNextNull = facts.nextNull;
    static constexpr bool kReleaseRuleWhileEmpty = facts.releaseRuleWhileEmpty;
};

// clang-format off
inline constexpr Facts kInt64Hash      = {"CCacheInt64Hash",      "HeaderFiles/CL_Int64.h",     false, true,  kNotNullConvention, false};
inline constexpr Facts kInt64Vect      = {"CCacheInt64Vect",      "HeaderFiles/CL_Int64.h",     false, false, kNullHandle,        false};
inline constexpr Facts kInt64Map       = {"CCacheInt64Map",       "Sources/CacheInt64Map.cpp",  true,  true,  kNullHandle,        false};
inline constexpr Facts kStringHash     = {"CCacheStringHash",     "HeaderFiles/CL_String.h",    false, true,  kNotNullConvention, false};
inline constexpr Facts kStringVect     = {"CCacheStringVect",     "HeaderFiles/CL_String.h",    false, false, kNullHandle,        false};
inline constexpr Facts kStringRBTree   = {"CCacheStringRBTree",   "HeaderFiles/CL_String.h",    true,  false, kNotNullConvention, false};
inline constexpr Facts kStringMap      = {"CCacheStringMap",      "Sources/CacheStringMap.cpp", true,  true,  kNullHandle,        true};
// Iteration goes from the most to the least recently used pair; a handle is the pair's record.
inline constexpr Facts kEvictingInt64  = {"CEvictingInt64Cache",  nullptr,                     false, false, kNotNullConvention, false};
inline constexpr Facts kEvictingString = {"CEvictingStringCache", nullptr,                     false, false, kNotNullConvention, false};
// clang-format on

// More pairs than any suite over the kinds holds at once: an evicting kind evicts nothing.
inline constexpr unsigned int kEvictingBound = 64;

template <class Storage>
struct StorageOf {
    Storage storage;
};

// An evicting cache over a default-constructed storage that it owns (built before the cache and
// destroyed after it); evicted values and key copies are dropped by the cache.
template <class Storage>
class EvictingInt64Over : StorageOf<Storage>, public CacheLibrary::Int64::CEvictingInt64Cache {
public:
    EvictingInt64Over() : CEvictingInt64Cache(this->storage, kEvictingBound, nullptr) {}
};
template <class Storage>
class EvictingStringOver : StorageOf<Storage>, public CacheLibrary::String::CEvictingStringCache {
public:
    EvictingStringOver() : CEvictingStringCache(this->storage, kEvictingBound, nullptr, nullptr) {}
};
// The evicting kinds of the typed suites. A kind is named after its evicting class, so a suite
// takes one storage for each.
typedef EvictingInt64Over<CacheLibrary::Int64::CCacheInt64Hash> EvictingInt64;
typedef EvictingStringOver<CacheLibrary::String::CCacheStringRBTree> EvictingString;

template <class Cache>
struct Description;
template <>
struct Description<CacheLibrary::Int64::CCacheInt64Hash> : Described<Int64Family, kInt64Hash> {};
template <>
struct Description<CacheLibrary::Int64::CCacheInt64Vect> : Described<Int64Family, kInt64Vect> {};
template <>
struct Description<CacheLibrary::Int64::CCacheInt64Map> : Described<Int64Family, kInt64Map> {};
template <>
struct Description<CacheLibrary::String::CCacheStringHash> : Described<StringFamily, kStringHash> {
};
template <>
struct Description<CacheLibrary::String::CCacheStringVect> : Described<StringFamily, kStringVect> {
};
template <>
struct Description<CacheLibrary::String::CCacheStringRBTree>
    : Described<StringFamily, kStringRBTree> {};
template <>
struct Description<CacheLibrary::String::CCacheStringMap> : Described<StringFamily, kStringMap> {};
template <class Storage>
struct Description<EvictingInt64Over<Storage>> : Described<Int64Family, kEvictingInt64> {};
template <class Storage>
struct Description<EvictingStringOver<Storage>> : Described<StringFamily, kEvictingString> {};

// Names the cases of a typed suite after the cache of each kind (its kName).
struct Names {
    template <class Kind>
    static std::string GetName(int) {
        return Kind::kName;
    }
};

// A cache driven by numbered pairs: pair n has key Family::Numbered(n, kOffset), copied by the
// cache (mode 1), and whatever value the suite gives it; removals hand keys to
// CL_DeleteKeyString.
template <class C, int kOffset = 0>
struct NumberedPairs {
    typedef C Cache;
    typedef Description<C> Describe;
    typedef typename Describe::Family Family;
    typedef typename Family::Interface Interface;
    static constexpr const char* kName = Describe::kName;

    static typename Family::Key KeyOf(int n) { return Family::Numbered(n, kOffset); }
    static std::string KeyText(int n) { return Family::KeyText(KeyOf(n)); }
    static int Insert(Interface& cache, int n, void* value) {
        return Family::Insert(cache, KeyOf(n), value, 1);
    }
    static int Find(Interface& cache, int n, void*& value) {
        return Family::Find(cache, KeyOf(n), value);
    }
    static int Delete(Interface& cache, int n, void*& value) {
        return Family::Delete(cache, KeyOf(n), value, CL_DeleteKeyString);
    }
    static int DeleteAll(Interface& cache, ValueRelease release) {
        return Family::DeleteAll(cache, release, CL_DeleteKeyString);
    }
    // GetFirst when `first`, else GetNext; the number of the key reached goes to `n` on success
    // (a null `n` asks for no key).
    static int Visit(Interface& cache, bool first, void*& iterator, void*& value, int* n) {
        typename Family::Key key{};
        const int code =
            Family::Visit(cache, first, iterator, value, n != nullptr ? &key : nullptr);
        if (n != nullptr && code == CL_SUCCESS) *n = Family::NumberOf(key, kOffset);
        return code;
    }
};

}  // namespace CacheKinds

#endif  // CACHELIB_TESTS_CACHE_KINDS_H
