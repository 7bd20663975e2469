// SPDX-License-Identifier: MIT
/*
 * The integer family of the cache library: caches keyed by signed 64-bit integers. CInt64Cache
 * is the interface every integer cache implements; the concrete caches below pick a storage
 * strategy. A cache and its iterator handles belong to one thread at a time.
 *
 * Threads: every operation that returns a code writes the cache (its last error; the hash
 * cache's Find also keeps the divisors of the table size), Find, GetFirst and GetNext included,
 * so none may run at the same time as another operation on the same cache. IsEmpty,
 * GetItemsCount, Dump and the accessors write nothing, but may not run beside one that writes.
 * Caches that several threads share are in CL_Concurrent.h.
 *
 * Internal: the friend declarations name the library's own templates and bindings
 * (VectorCacheAlgorithms, Int64HashBinding), declared here only to be befriended and defined in
 * its sources; they are no part of the interface. HashItem_ and VectItem_ are public as the
 * layout that GetHashTable and GetBuffer hand out, to be read only.
 */
#ifndef CL_INT64_H
#define CL_INT64_H

#include <cstddef>
#include <new>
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

    CL_EXPORT_INLINE bool operator()(__int64 left, __int64 right) const { return left < right; }
};

// The interface of every integer-keyed cache. Values are opaque pointers the cache never owns.
// Every operation that returns a code keeps it as the last error; no operation throws.
// Iteration: GetFirst with a null handle, then GetNext with the same handle until it returns
// anything but CL_SUCCESS (the handle is then released and null). A loop left early must give
// the handle to ReleaseIterator: a hash cache's handle is heap memory. A handle is meaningful
// only to the cache that set it; which changes it survives is told above each cache.
class CL_EXPORT CInt64Cache {
public:
    CInt64Cache();
    CInt64Cache(const CInt64Cache& source);
    CInt64Cache& operator=(const CInt64Cache& source);
    virtual ~CInt64Cache();

    // Adds the pair; CL_ALREADY_EXISTS, without a diagnostic line, when the key is present.
    virtual int Insert(__int64 key, void* value) = 0;
    // Sets value to the key's value; CL_NOT_FOUND (no line) leaves it as it was.
    virtual int Find(__int64 key, void*& value) = 0;
    // Removes the pair and hands its value back to the caller, who owns it; CL_NOT_FOUND.
    virtual int Delete(__int64 key, void*& value) = 0;
    // Removes every pair, giving each value to the callback unless it is null. Every strategy
    // (CCacheInt64Hash, CCacheInt64Vect, CEvictingInt64Cache, and CCacheInt64Map of the static
    // library) accepts a null callback, empty or not, and then empties the cache calling nothing.
    // CL_MEMORY_ERROR_NOT_FAIL: the pairs are gone, only the hash cache's fresh slot array or the
    // vector cache's array of its lower bound could not be made. The pairs leave the cache before
    // the first callback runs: a callback that comes back meets an empty cache, and what it
    // inserts is held after DeleteAll (and never handed to the callback).
    virtual int DeleteAll(void (*pfnDeleteValue)(void*)) = 0;
    // 1 when no pair is held, else 0; the last error is left alone.
    virtual int IsEmpty() = 0;
    // The number of pairs held; the last error is left alone.
    virtual unsigned int GetItemsCount() = 0;
    // Sets the handle, which must be null (else CL_BAD_PARAM, handle untouched), to the first
    // pair and writes its value and, unless key is null, its key. CL_NOT_FOUND when empty,
    // CL_MEMORY_ERROR when a handle that is heap memory cannot be allocated.
    virtual int GetFirst(void*& iterator, void*& value, __int64* key) = 0;
    // Moves a handle from GetFirst to the next pair (CL_BAD_PARAM when null); after the last,
    // CL_NOT_FOUND with the handle released and null.
    virtual int GetNext(void*& iterator, void*& value, __int64* key) = 0;
    // Ends an iteration early: releases what the handle holds and nulls it; null is accepted.
    virtual int ReleaseIterator(void*& iterator) = 0;
    // Makes the null destination a second handle at the source's position, advanced and
    // released on its own. CL_BAD_PARAM for a null source or a non-null destination,
    // CL_MEMORY_ERROR when a handle that is heap memory cannot be allocated.
    virtual int DuplicateIterator(const void* source, void*& destination) = 0;
    // Writes the dump to standard output.
    virtual void Dump() const;
    // Writes the cache's members and pairs to the stream; the interface itself writes nothing.
    virtual void Dump(std::ostream& out) const;

    // The same operations for callers that keep integers as values.
    int Insert(__int64 key, long value);
    int Find(__int64 key, long& value);
    int Delete(__int64 key, long& value);
    int GetFirst(void*& iterator, long& value, __int64* key);
    int GetNext(void*& iterator, long& value, __int64* key);

    // The result code of the last operation that returned one.
    CL_EXPORT_INLINE int GetLastError() { return m_nLastError; }

protected:
    // Records the code as the last error and returns it; every operation ends with it, so it
    // is inline.
    int ThrowError(int code) {
        m_nLastError = code;
        return code;
    }

    int m_nLastError;
};

// ---- Hash cache: begin ----

// The integer hash cache: open addressing over a prime number of slots, double hashing, records
// allocated one per used slot; a deletion leaves a free record that a later insertion reuses.
// - Layout: m_uMaxSize (a prime) is the modulus of every probe; only the first m_uCurrentSize
//   slot pointers exist, up to the furthest slot an insertion reached plus 10. A slot is null
//   (never used) or points to its record for as long as the array lives.
// - With the basic functions, probing is computed inline, giving the same slots as the function
//   pointers; a tag byte per existing slot, kept after the slot pointers in the same block, lets
//   most probes that cannot match end without reading a record.
// - Growth: none by itself. When no probe of an insertion finds a place, Insert returns
//   CL_OVERFLOW; Rehash makes the table larger and drops the deleted records.
// - Handles hold a slot number. Insert and Delete keep them usable (iteration goes on from the
//   slot, in slot order); after DeleteAll or Rehash a handle's number means nothing, and GetNext
//   reports CL_ACCESS_VIOLATION when it lies beyond the array.
// - Memory per pair: a 24-byte record of its own (plus the allocator's overhead) and 9 bytes per
//   existing slot (its pointer and tag), about 1.2 to 1.4 slots per pair in a table sized for
//   them.
// - A cache and its handles belong to one thread at a time.

// One record of the slot array. A deleted pair keeps its key and value and has used 0.
struct HashItem_ {
    __int64 key;
    void* value;
    int used;
};

struct Int64HashBinding;

class CL_EXPORT CCacheInt64Hash : public CInt64Cache {
public:
    // A hash function: the key and the table size give a slot number.
    typedef unsigned int (*HashFunction)(__int64 key, unsigned int uMaxSize);
    // A probe function: slot number `attempt` of the key's sequence; lastIndex belongs to one
    // search and is reset by attempt 0.
    typedef unsigned int (*ProbeFunction)(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                          __int64 key, unsigned int uMaxSize, unsigned int attempt,
                                          unsigned int& lastIndex);

    using CInt64Cache::Delete;
    using CInt64Cache::Find;
    using CInt64Cache::GetFirst;
    using CInt64Cache::GetNext;
    using CInt64Cache::Insert;

    // An empty cache of GetNearPrime(GetEfficientSize(uSize)) slots (0 when that exceeds the
    // list: every insertion then overflows until a Rehash) with uInitialSize of them made now.
    // A null first hash or probe function stands for the basic one; a null second hash
    // function makes probing linear.
    CCacheInt64Hash(unsigned int uSize = 211, unsigned int uInitialSize = 0,
                    HashFunction pHashFunc1 = BasicHashFunc1,
                    HashFunction pHashFunc2 = BasicHashFunc2,
                    ProbeFunction pProbeFunc = BasicProbeFunc);
    // A deep copy: its own array and records with the same pairs, sizes and functions. Left
    // empty (with the assertion report) when that cannot be allocated.
    CCacheInt64Hash(const CCacheInt64Hash& source);
    // Drops what this cache holds and becomes a deep copy; unchanged when the copy cannot be
    // allocated.
    CCacheInt64Hash& operator=(const CCacheInt64Hash& source);
    // Releases the records and the array; values are the caller's and are left alone.
    ~CCacheInt64Hash() override;

    // Adds the pair: CL_ALREADY_EXISTS for a present key, CL_OVERFLOW when no slot is left,
    // CL_MEMORY_ERROR when the record cannot be allocated.
    int Insert(__int64 key, void* value) override;
    // The value stored under the key, or CL_NOT_FOUND with the value left alone.
    int Find(__int64 key, void*& value) override;
    // Removes the pair and hands its value back; its record stays for reuse. CL_NOT_FOUND.
    int Delete(__int64 key, void*& value) override;
    // Removes every pair, giving each value to the callback when there is one, and keeps an
    // array of the same size, or the one a callback's insertion made. CL_MEMORY_ERROR_NOT_FAIL
    // when that array cannot be made again (the pairs are gone all the same).
    int DeleteAll(void (*pfnDeleteValue)(void*)) override;
    // 1 when no pair is held, else 0.
    int IsEmpty() override;
    // The number of pairs held.
    unsigned int GetItemsCount() override;
    // The pair in the lowest used slot; the handle must be null. CL_NOT_FOUND when empty,
    // CL_MEMORY_ERROR when the handle cannot be allocated.
    int GetFirst(void*& iterator, void*& value, __int64* key) override;
    // The pair in the next used slot; CL_NOT_FOUND (handle released and null) after the last.
    int GetNext(void*& iterator, void*& value, __int64* key) override;
    // Releases the handle, null or not, and nulls it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle at the source's slot; the destination must be null.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the members and the held pairs to standard output.
    void Dump() const override;
    // Writes the members and the held pairs, in slot order.
    void Dump(std::ostream& out) const override;

    // Rebuilds the table at GetNearPrime(GetEfficientSize(n)) slots, n being at least the
    // current size, keeping every pair. CL_BAD_PARAM when n is beyond the prime list; on any
    // failure the cache is left as it was.
    int Rehash(unsigned int uNewSize);
    // Makes the array uNewSize slots long (at most Capacity()); it never shrinks.
    void ReallocHT(unsigned int uNewSize);

    // The table size, the modulus of every probe.
    unsigned int Capacity() const;
    // The number of slots that exist in the array.
    unsigned int GetCurrentSize() const;
    // The slot array (null when none exists); its slots and records are read-only to callers.
    HashItem_** GetHashTable() const;
    HashFunction GetHash1() const;
    HashFunction GetHash2() const;
    ProbeFunction GetProbe() const;

    // The smallest listed prime not below the argument; 0 above 100000007.
    static unsigned int GetNearPrime(unsigned int uSize);
    // The request enlarged by the load factor (1.4 up to 1000, else 1.2) in single precision,
    // kept to its low 32 bits.
    static unsigned int GetEfficientSize(unsigned int uSize);
    // The key's 64 bits, unsigned, modulo the table size.
    static unsigned int BasicHashFunc1(__int64 key, unsigned int uMaxSize);
    // The key's 64 bits, unsigned, modulo (uMaxSize - 2) in 32-bit arithmetic.
    static unsigned int BasicHashFunc2(__int64 key, unsigned int uMaxSize);
    // Double hashing, linear when the second function is null or gives a multiple of the size.
    static unsigned int BasicProbeFunc(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                       __int64 key, unsigned int uMaxSize, unsigned int attempt,
                                       unsigned int& lastIndex);

protected:
    HashItem_** m_pHashTable;
    unsigned int m_uMaxSize;
    unsigned int m_uCurrentSize;
    unsigned int m_uCountElements;
    HashFunction m_pHashFunc1;
    HashFunction m_pHashFunc2;
    ProbeFunction m_pProbeFunc;

private:
    friend struct Int64HashBinding;

    // A new array of uNewSize slots, the first uOldSize taken from the old array, the rest null;
    // null when uNewSize is 0 or the allocation fails.
    HashItem_** AllocArrayHT(unsigned int uNewSize, HashItem_** pOldHT, unsigned int uOldSize);
    // Releases the array and, with the flag 1, every record, each held value going to the
    // callback when there is one.
    void FreeHT(int bFreeItems, void (*pfnDeleteValue)(void*));

    // The inverses of m_uInverseSize and m_uInverseSize - 2, through which the walk with the
    // basic functions divides by multiplication; the lookups make them again when the size they
    // are for (0: none yet) is not the size probed.
    unsigned long long m_uSizeInverse = 0;
    unsigned long long m_uSecondInverse = 0;
    unsigned int m_uInverseSize = 0;
};

inline CCacheInt64Hash::CCacheInt64Hash(unsigned int uSize, unsigned int uInitialSize,
                                        HashFunction pHashFunc1, HashFunction pHashFunc2,
                                        ProbeFunction pProbeFunc)
    : m_pHashTable(nullptr),
      // A request whose efficient size wraps past 2^32 is beyond the prime list as well.
      m_uMaxSize(GetEfficientSize(uSize) < uSize ? 0 : GetNearPrime(GetEfficientSize(uSize))),
      m_uCurrentSize(uInitialSize < m_uMaxSize ? uInitialSize : m_uMaxSize),
      m_uCountElements(0),
      m_pHashFunc1(pHashFunc1 != nullptr ? pHashFunc1 : BasicHashFunc1),
      m_pHashFunc2(pHashFunc2),
      m_pProbeFunc(pProbeFunc != nullptr ? pProbeFunc : BasicProbeFunc) {
    if (m_uCurrentSize == 0) return;
    m_pHashTable = AllocArrayHT(m_uCurrentSize, nullptr, 0);
    CL_ASSERT_IN(m_pHashTable, "HeaderFiles/CL_Int64.h");
    if (m_pHashTable == nullptr) m_uCurrentSize = 0;
}

// ---- Hash cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Vector cache: begin ----

}  // namespace Int64

// The vector algorithms both key families share; defined with the library's sources.
template <class Keys>
class VectorCacheAlgorithms;

namespace Int64 {

/*
 * CCacheInt64Vect keeps its pairs in one contiguous, unsorted array of records, so a lookup is a
 * linear scan over consecutive memory. Insert appends; Delete moves the last record into the
 * hole. The array is only ever reallocated whole: by an Insert into a full array (one growth
 * step, cut at the upper bound), by a Delete that leaves a shrink step of records free (floored
 * at the lower bound), by ReserveMin or ReserveMax moving a bound past the capacity, and by
 * DeleteAll (down to the lower bound).
 * Handles are record addresses, so every one of those reallocations invalidates them all. A
 * Delete that does not shrink moves the last record: an iteration then misses it when the hole
 * is at or before the handle, and a handle on the old last record is refused by GetNext.
 * Memory: 16 bytes per record of capacity (key and value), whether in use or not.
 */

// One record; GetBuffer hands the array of them out, so the layout is public.
struct VectItem_ {
    __int64 key;
    void* value;
};

class CL_EXPORT CCacheInt64Vect : public CInt64Cache {
public:
    using CInt64Cache::Delete;
    using CInt64Cache::Find;
    using CInt64Cache::GetFirst;
    using CInt64Cache::GetNext;
    using CInt64Cache::Insert;

    // An empty cache with 10 zero-filled records.
    CCacheInt64Vect();
    // An empty cache with room for uSize records; no array at all when uSize is 0.
    CCacheInt64Vect(unsigned int uSize);
    // A deep copy: its own array with the same records, bounds, steps and last error. On an
    // allocation failure it is empty, without an array or a lower bound, and the report is sent.
    CCacheInt64Vect(const CCacheInt64Vect& source);
    // Releases this cache's array, then copies the source as the copy constructor does.
    CCacheInt64Vect& operator=(const CCacheInt64Vect& source);
    // Releases the array; values still stored are dropped, not released.
    virtual ~CCacheInt64Vect();

    // Appends the pair, growing a full array first. CL_ALREADY_EXISTS (the old value stays),
    // CL_OVERFLOW at the upper bound, CL_MEMORY_ERROR when the array cannot grow.
    int Insert(__int64 key, void* value) override;
    // The value stored under the key, or CL_NOT_FOUND with the out-parameter untouched.
    int Find(__int64 key, void*& value) override;
    // Removes the pair and hands its value back; the last record fills the hole.
    // CL_MEMORY_ERROR_NOT_FAIL when the shrink it called for could not be made.
    int Delete(__int64 key, void*& value) override;
    // Removes every pair, last record first, handing each value to the callback when there is
    // one; the array then has the lower bound's capacity (none when it is 0), unless a
    // callback's insertion made the cache an array of its own, which it keeps.
    int DeleteAll(void (*pfnDeleteValue)(void*)) override;
    // 1 when no pair is stored, else 0.
    int IsEmpty() override;
    // The number of pairs stored.
    unsigned int GetItemsCount() override;
    // Sets the null handle to the first record; CL_NOT_FOUND on an empty cache.
    int GetFirst(void*& iterator, void*& value, __int64* key) override;
    // Moves to the next record; CL_NOT_FOUND (handle cleared) after the last,
    // CL_ACCESS_VIOLATION for a handle whose next record is not in use.
    int GetNext(void*& iterator, void*& value, __int64* key) override;
    // Clears the handle; nothing was allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // Copies the source handle into the null destination.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump to standard output.
    void Dump() const override;
    // Writes the members and the records in use.
    void Dump(std::ostream& out) const override;

    // Sets the lower bound (0 to 2147483646, not above the upper bound), growing the array to
    // it when it is larger; CL_MEMORY_ERROR keeps the old bound.
    int ReserveMin(unsigned int uReserveMin);
    // Sets the upper bound (-1 for none, else not below the lower bound nor the count),
    // shrinking the array to it when it is smaller; CL_MEMORY_ERROR keeps the old bound.
    int ReserveMax(int nReserveMax);
    // Records added when an insertion finds the array full (1 to 2147483646).
    int SetStepDimOnNew(unsigned int uStepDimOnNew);
    // Free records that make a deletion shrink the array, and by how much (1 to 2147483646).
    int SetStepDimOnDelete(unsigned int uStepDimOnDelete);
    // The record array (null when there is none); valid until the next reallocation.
    VectItem_* GetBuffer() const { return m_pBuffer; }
    // The number of records allocated.
    unsigned int Capacity() const { return m_uMaxSize; }
    // The lower bound of the capacity.
    unsigned int GetReserveMin() const { return m_uReserveMin; }
    // The upper bound of the capacity, -1 for none.
    int GetReserveMax() const { return m_nReserveMax; }
    // The growth step.
    unsigned int GetStepDimOnNew() const { return m_uStepDimOnNew; }
    // The shrink step.
    int GetStepDimOnDelete() const { return static_cast<int>(m_uStepDimOnDelete); }

protected:
    template <class>
    friend class ::CacheLibrary::VectorCacheAlgorithms;

    VectItem_* m_pBuffer = nullptr;
    unsigned int m_uMaxSize = 0;
    unsigned int m_uCurrentSize = 0;
    unsigned int m_uReserveMin = 0;
    int m_nReserveMax = -1;
    unsigned int m_uStepDimOnNew = 10;
    unsigned int m_uStepDimOnDelete = 8;
};

// A cache that cannot get its array reports it and starts with no array and capacity 0; the
// first Insert then allocates one.
inline CCacheInt64Vect::CCacheInt64Vect()
    : m_pBuffer(new (std::nothrow) VectItem_[10]()), m_uMaxSize(10) {
    CL_ASSERT_IN(m_pBuffer, "HeaderFiles/CL_Int64.h");
    if (m_pBuffer == nullptr) m_uMaxSize = 0;
}

inline CCacheInt64Vect::CCacheInt64Vect(unsigned int uSize)
    : m_pBuffer(uSize == 0 ? nullptr : new (std::nothrow) VectItem_[uSize]), m_uMaxSize(uSize) {
    if (uSize == 0) return;
    CL_ASSERT_IN(m_pBuffer, "HeaderFiles/CL_Int64.h");
    if (m_pBuffer == nullptr) m_uMaxSize = 0;
}

// ---- Vector cache: end ----

/* ------------------------------------------------------------------------------------------ */

}  // namespace Int64
}  // namespace CacheLibrary

#endif  // CL_INT64_H
