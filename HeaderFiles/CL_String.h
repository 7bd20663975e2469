/*
 * The string family of the cache library: caches keyed by NUL-terminated byte strings, compared
 * as strcmp does. A string cache either copies each key (duplicating mode) or keeps the caller's
 * pointer; the first insertion into an empty cache picks the mode. A cache and its iterator
 * handles belong to one thread at a time.
 */
#ifndef CL_STRING_H
#define CL_STRING_H

#include <cstddef>
#include <ostream>

#include "CacheLibrary.h"

namespace CacheLibrary {
namespace String {

// Byte order of strcmp; false when either key is null.
class CL_EXPORT CStringLess {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;

    bool operator()(const char* left, const char* right) const;
};

// True when both keys are non-null and equal.
class CL_EXPORT CStringEqual {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;

    bool operator()(const char* left, const char* right) const;
};

// 0 when one key is a beginning of the other, else the order of the first differing byte within
// the shorter length; -1 when either key is null.
class CL_EXPORT CStringLessPrefix {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef int result_type;

    int operator()(const char* left, const char* right) const;
};

// The interface of every string-keyed cache. Values are opaque pointers the cache never owns.
// Iteration copies the current key into the caller's buffer, which must hold the longest key
// plus its NUL. Protocol as for the integer family.
class CL_EXPORT CStringCache {
public:
    CStringCache();
    CStringCache(const CStringCache& source);
    CStringCache& operator=(const CStringCache& source);
    virtual ~CStringCache();

    virtual int Insert(char* key, void* value, int bDuplicateKey) = 0;
    virtual int Find(const char* key, void*& value) = 0;
    virtual int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) = 0;
    virtual int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) = 0;
    virtual int IsEmpty() = 0;
    virtual unsigned int GetItemsCount() = 0;
    virtual int GetFirst(void*& iterator, void*& value, char* key) = 0;
    virtual int GetNext(void*& iterator, void*& value, char* key) = 0;
    virtual int ReleaseIterator(void*& iterator) = 0;
    virtual int DuplicateIterator(const void* source, void*& destination) = 0;
    // Writes the dump to standard output.
    virtual void Dump() const;
    virtual void Dump(std::ostream& out) const;

    // The same operations for callers that keep integers as values.
    int Insert(char* key, long value, int bDuplicateKey);
    int Find(const char* key, long& value);
    int Delete(char* key, long& value, void (*pfnDeleteKey)(char*&));
    int GetFirst(void*& iterator, long& value, char* key);
    int GetNext(void*& iterator, long& value, char* key);

    // The result code of the last operation that returned one.
    int GetLastError();

protected:
    // Records the code as the last error and returns it.
    int ThrowError(int code);

    int m_bDuplicateKeys;
    int m_nLastError;
};

// ---- Hash cache: begin ----

// ---- Hash cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Vector cache: begin ----

// ---- Vector cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Red-black tree cache: begin ----

// ---- Red-black tree cache: end ----

/* ------------------------------------------------------------------------------------------ */

}  // namespace String
}  // namespace CacheLibrary

#endif  // CL_STRING_H
