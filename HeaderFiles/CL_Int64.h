/*
 * The integer family of the cache library: caches keyed by signed 64-bit integers. CInt64Cache
 * is the interface every integer cache implements; the concrete caches below pick a storage
 * strategy. A cache and its iterator handles belong to one thread at a time.
 */
#ifndef CL_INT64_H
#define CL_INT64_H

#include <cstddef>
#include <ostream>

#include "CacheLibrary.h"

namespace CacheLibrary {
namespace Int64 {

// Orders keys as signed 64-bit numbers.
class CL_EXPORT CInt64Less {
public:
    typedef __int64 first_argument_type;
    typedef __int64 second_argument_type;
    typedef bool result_type;

    bool operator()(__int64 left, __int64 right) const;
};

// The interface of every integer-keyed cache. Values are opaque pointers the cache never owns.
// Iteration: GetFirst on a null handle, GetNext until it stops returning CL_SUCCESS (the handle
// is then released and null), or ReleaseIterator to stop early.
class CL_EXPORT CInt64Cache {
public:
    CInt64Cache();
    CInt64Cache(const CInt64Cache& source);
    CInt64Cache& operator=(const CInt64Cache& source);
    virtual ~CInt64Cache();

    virtual int Insert(__int64 key, void* value) = 0;
    virtual int Find(__int64 key, void*& value) = 0;
    virtual int Delete(__int64 key, void*& value) = 0;
    virtual int DeleteAll(void (*pfnDeleteValue)(void*)) = 0;
    virtual int IsEmpty() = 0;
    virtual unsigned int GetItemsCount() = 0;
    virtual int GetFirst(void*& iterator, void*& value, __int64* key) = 0;
    virtual int GetNext(void*& iterator, void*& value, __int64* key) = 0;
    virtual int ReleaseIterator(void*& iterator) = 0;
    virtual int DuplicateIterator(const void* source, void*& destination) = 0;
    // Writes the dump to standard output.
    virtual void Dump() const;
    virtual void Dump(std::ostream& out) const;

    // The same operations for callers that keep integers as values.
    int Insert(__int64 key, long value);
    int Find(__int64 key, long& value);
    int Delete(__int64 key, long& value);
    int GetFirst(void*& iterator, long& value, __int64* key);
    int GetNext(void*& iterator, long& value, __int64* key);

    // The result code of the last operation that returned one.
    int GetLastError();

protected:
    // Records the code as the last error and returns it.
    int ThrowError(int code);

    int m_nLastError;
};

// ---- Hash cache: begin ----

// ---- Hash cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Vector cache: begin ----

// ---- Vector cache: end ----

/* ------------------------------------------------------------------------------------------ */

}  // namespace Int64
}  // namespace CacheLibrary

#endif  // CL_INT64_H
