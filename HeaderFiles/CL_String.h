// SPDX-License-Identifier: MIT
/*
 * The string family of the cache library: caches keyed by NUL-terminated byte strings, compared
 * as strcmp does. A string cache either copies each key (duplicating mode) or keeps the caller's
 * pointer; the first insertion into an empty cache picks the mode. A cache and its iterator
 * handles belong to one thread at a time.
 *
 * Threads: every operation that returns a code writes the cache (its last error), Find,
 * GetFirst, GetNext and the prefix scan included, so none may run at the same time as another
 * operation on the same cache. IsEmpty, GetItemsCount, Dump, the tree's listings and the
 * accessors write nothing, but may not run beside one that writes. Caches that several threads
 * share are in CL_Concurrent.h.
 *
 * Internal: the friend declarations name the library's own templates and bindings
 * (VectorCacheAlgorithms, StringHashBinding), declared here only to be befriended and defined in
 * its sources, and CheckReallocatedHashArray is the hash cache's own check; none of them is part
 * of the interface. HashItem_, VectItem_, RBTItem_ and RBTPrefixIter_ are public as the layouts
 * that GetHashTable, GetBuffer, the tree's node accessors and its prefix handles hand out, to be
 * read only.
 */
#ifndef CL_STRING_H
#define CL_STRING_H

#include <cstddef>
#include <cstring>
#include <new>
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

    CL_EXPORT_INLINE bool operator()(const char* left, const char* right) const {
        return left != nullptr && right != nullptr && std::strcmp(left, right) < 0;
    }
};

// True when both keys are non-null and equal.
class CL_EXPORT CStringEqual {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;

    // The first bytes settle most mismatches without calling strcmp.
    CL_EXPORT_INLINE bool operator()(const char* left, const char* right) const {
        return left != nullptr && right != nullptr && left[0] == right[0] &&
               std::strcmp(left, right) == 0;
    }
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

// The interface of every string-keyed cache. Values are opaque pointers the cache never owns;
// keys are copied by the cache or stay the caller's, as the first insertion into an empty cache
// chose (pass 1 to have them copied). Every operation that returns a code keeps it as the last
// error; no operation throws.
// Iteration: GetFirst with a null handle, then GetNext with the same handle until it returns
// anything but CL_SUCCESS (the handle is then released and null). A loop left early must give
// the handle to ReleaseIterator: a hash cache's handle is heap memory. A handle is meaningful
// only to the cache that set it; which changes it survives is told above each cache.
class CL_EXPORT CStringCache {
public:
    CStringCache();
    CStringCache(const CStringCache& source);
    CStringCache& operator=(const CStringCache& source);
    virtual ~CStringCache();

    // Adds the pair. Flag 1 copies the key (given back only through CL_DeleteKeyString); 0 keeps
    // the caller's pointer, which must stay valid while the pair is held; other flags copy
    // without that guard. CL_BAD_PARAM (null key), CL_INVALID_MEMORY_MANAGEMENT (a flag other
    // than a non-empty cache's mode), CL_ALREADY_EXISTS (no line).
    virtual int Insert(char* key, void* value, int bDuplicateKey) = 0;
    // Sets value to the key's value; CL_NOT_FOUND (no line) leaves it as it was. The key is
    // only read; CL_BAD_PARAM when it is null.
    virtual int Find(const char* key, void*& value) = 0;
    // Removes the pair, hands its value back to the caller and gives the stored key to the key
    // callback (null: the key is only forgotten). In mode 1 a non-empty cache accepts only
    // CL_DeleteKeyString (else CL_INVALID_MEMORY_MANAGEMENT, nothing removed); CL_NOT_FOUND.
    virtual int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) = 0;
    // Removes every pair, each value and key going to its callback unless it is null, under
    // Delete's rule for the key callback. What each strategy accepts (a refusal removes nothing):
    // - all of them, holding pairs in mode 1: only CL_DeleteKeyString as the key callback, else
    //   CL_INVALID_MEMORY_MANAGEMENT; in the other modes any key callback, null included (a null
    //   one forgets the keys; in mode 0 they are the caller's own);
    // - CCacheStringHash, CCacheStringVect and CEvictingStringCache accept two null callbacks
    //   wherever that rule does (empty, or a mode other than 1) and empty the cache calling
    //   nothing;
    // - CCacheStringRBTree refuses two null callbacks in every mode, empty or not: CL_ERROR, no
    //   line, every pair kept; give it a value callback or CL_DeleteKeyString;
    // - CCacheStringMap (static library) tests the mode even when empty, and a new map is in
    //   mode 1: two null callbacks give CL_INVALID_MEMORY_MANAGEMENT until a mode-0 insertion.
    // The pairs leave the cache before the first callback runs: a callback that comes back meets
    // an empty cache, and what it inserts is held after DeleteAll (and never handed to the
    // callbacks).
    virtual int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) = 0;
    // 1 when no pair is held, else 0; the last error is left alone.
    virtual int IsEmpty() = 0;
    // The number of pairs held; the last error is left alone.
    virtual unsigned int GetItemsCount() = 0;
    // Sets the handle, which must be null (else CL_BAD_PARAM, handle untouched), to the first
    // pair and writes its value and, unless key is null, copies its key into that buffer, which
    // must hold the longest key held plus its NUL (no length is passed). CL_NOT_FOUND when
    // empty, CL_MEMORY_ERROR when a handle that is heap memory cannot be allocated.
    virtual int GetFirst(void*& iterator, void*& value, char* key) = 0;
    // Moves a handle from GetFirst to the next pair, as GetFirst writes it (CL_BAD_PARAM when
    // null); after the last, CL_NOT_FOUND with the handle released and null.
    virtual int GetNext(void*& iterator, void*& value, char* key) = 0;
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
    int Insert(char* key, long value, int bDuplicateKey);
    int Find(const char* key, long& value);
    int Delete(char* key, long& value, void (*pfnDeleteKey)(char*&));
    int GetFirst(void*& iterator, long& value, char* key);
    int GetNext(void*& iterator, long& value, char* key);

    // The result code of the last operation that returned one.
    CL_EXPORT_INLINE int GetLastError() { return m_nLastError; }

protected:
    // Records the code as the last error and returns it; every operation ends with it, so it
    // is inline.
    int ThrowError(int code) {
        m_nLastError = code;
        return code;
    }

    int m_bDuplicateKeys;
    int m_nLastError;
};

// ---- Hash cache: begin ----

// The string hash cache: the integer hash cache's table (prime size, double hashing, slot array
// made on demand with 10 slots of slack, one record per used slot, deletions leaving a free
// record, Rehash called by the caller) over string keys, with the key-ownership rule of every
// string cache: in duplicating mode the cache stores its own copy of each key.
// - Handles hold a slot number. Insert and Delete keep them usable; after DeleteAll or Rehash a
//   handle's number means nothing, and GetNext reports CL_ACCESS_VIOLATION beyond the array.
// - Memory per pair: a 24-byte record of its own (plus the allocator's overhead), 9 bytes per
//   existing slot (its pointer and tag; about 1.2 to 1.4 slots per pair), and in duplicating mode
//   the key copy.
// - A cache and its handles belong to one thread at a time.

// One record of the slot array. A deleted record has used 0 and a null key and value.
struct HashItem_ {
    char* key;
    void* value;
    int used;
};

struct StringHashBinding;

class CL_EXPORT CCacheStringHash : public CStringCache {
public:
    // A hash function: the key and the table size give a slot number.
    typedef unsigned int (*HashFunction)(const char* key, unsigned int uMaxSize);
    // A probe function: slot number `attempt` of the key's sequence; lastIndex belongs to one
    // search and is reset by attempt 0.
    typedef unsigned int (*ProbeFunction)(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                          const char* key, unsigned int uMaxSize,
                                          unsigned int attempt, unsigned int& lastIndex);

    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty cache of GetNearPrime(GetEfficientSize(uSize)) slots (0 when that exceeds the
    // list) with uInitialSize of them made now, in mode 1. A null first hash or probe function
    // stands for the basic one; a null second hash function makes probing linear.
    CCacheStringHash(unsigned int uSize = 211, unsigned int uInitialSize = 0,
                     HashFunction pHashFunc1 = BasicHashFunc1,
                     HashFunction pHashFunc2 = BasicHashFunc2,
                     ProbeFunction pProbeFunc = BasicProbeFunc);
    // A deep copy: its own array, records and (in duplicating mode) key copies. Left empty (with
    // the assertion report) when that cannot be allocated.
    CCacheStringHash(const CCacheStringHash& source);
    // Drops what this cache holds (its key copies included) and becomes a deep copy; unchanged
    // when the copy cannot be allocated.
    CCacheStringHash& operator=(const CCacheStringHash& source);
    // Releases the records and the array; keys (copies included) and values are left alone, so
    // a duplicating cache is emptied with DeleteAll and CL_DeleteKeyString first.
    ~CCacheStringHash() override;

    // Adds the pair, copying the key when the flag is non-zero. CL_BAD_PARAM for a null key,
    // CL_INVALID_MEMORY_MANAGEMENT for a flag that differs from the mode of a non-empty cache,
    // CL_ALREADY_EXISTS, CL_OVERFLOW, CL_MEMORY_ERROR; a failed insertion keeps no copy.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The value stored under the key, or CL_NOT_FOUND with the value left alone.
    int Find(const char* key, void*& value) override;
    // Removes the pair, hands its value back and gives the stored key to the callback. In mode 1
    // a non-empty cache accepts only CL_DeleteKeyString (else CL_INVALID_MEMORY_MANAGEMENT).
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Removes every pair, each value and key going to its callback, under Delete's rule for the
    // key callback, and keeps an array of the same size, or the one a callback's insertion
    // made. CL_MEMORY_ERROR_NOT_FAIL when the array cannot be made again.
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when no pair is held, else 0.
    int IsEmpty() override;
    // The number of pairs held.
    unsigned int GetItemsCount() override;
    // The pair in the lowest used slot, its key copied into the buffer when there is one.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // The pair in the next used slot; CL_NOT_FOUND (handle released and null) after the last.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Releases the handle, null or not, and nulls it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle at the source's slot; the destination must be null.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the members and the held pairs to standard output.
    void Dump() const override;
    // Writes the cache's address, the members and the held pairs, in slot order.
    void Dump(std::ostream& out) const override;

    // Rebuilds the table at GetNearPrime(GetEfficientSize(n)) slots, n being at least the
    // current size, moving the stored key pointers. CL_BAD_PARAM when n is beyond the prime
    // list; on any failure the cache is left as it was.
    int Rehash(unsigned int uNewSize);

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
    // Shift-and-add over the key's bytes (read as signed), modulo the table size. A null key
    // sends its "INVALID!" line and gives uMaxSize.
    static unsigned int BasicHashFunc1(const char* key, unsigned int uMaxSize);
    // Multiply-and-add over the key's bytes from its length, modulo the table size. A null key
    // sends its "INVALID!" line and gives uMaxSize.
    static unsigned int BasicHashFunc2(const char* key, unsigned int uMaxSize);
    // Double hashing, linear when the second function is null or gives a multiple of the size.
    // A null key sends its "INVALID!" line and gives uMaxSize.
    static unsigned int BasicProbeFunc(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                       const char* key, unsigned int uMaxSize, unsigned int attempt,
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
    friend struct StringHashBinding;

    // Makes the array uNewSize slots long (at most Capacity()); it never shrinks.
    void ReallocHT(unsigned int uNewSize);
    // A new array of uNewSize slots, the first uOldSize taken from the old array, the rest null;
    // null when uNewSize is 0 or the allocation fails.
    HashItem_** AllocArrayHT(unsigned int uNewSize, HashItem_** pOldHT, unsigned int uOldSize);
    // Releases the array and, with the flag 1, every record, each held value and key going to
    // its callback when there is one.
    void FreeHT(int bFreeItems, void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&));
};

inline CCacheStringHash::CCacheStringHash(unsigned int uSize, unsigned int uInitialSize,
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
    CL_ASSERT_IN(m_pHashTable, "HeaderFiles/CL_String.h");
    if (m_pHashTable == nullptr) m_uCurrentSize = 0;
}

// Internal, not for callers: the check of a slot array that ReallocHT (private, above) could not
// grow, standing in this header with ReallocHT, so that its report names this file and this line.
inline void CheckReallocatedHashArray(HashItem_** newHT) {
    CL_ASSERT_IN(newHT, "HeaderFiles/CL_String.h");
}

// ---- Hash cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Vector cache: begin ----

}  // namespace String

// The vector algorithms both key families share; defined with the library's sources.
template <class Keys>
class VectorCacheAlgorithms;

namespace String {

/*
 * CCacheStringVect is the string-keyed twin of the integer vector cache: one contiguous,
 * unsorted array of records scanned linearly with CStringEqual, append on Insert, the last record
 * moved into the hole on Delete, and whole reallocations only by a growing Insert, a shrinking
 * Delete, ReserveMin or ReserveMax moving a bound past the capacity, and DeleteAll.
 * Handles are record addresses: every reallocation invalidates them all, and a Delete that does
 * not shrink moves the last record, which an iteration may then miss.
 * Memory: 16 bytes per record of capacity (key pointer and value), plus, in duplicating mode,
 * the key's length and one byte for each pair. Keys still stored at destruction are not
 * released: empty a duplicating cache with DeleteAll and CL_DeleteKeyString first.
 */

// One record; GetBuffer hands the array of them out, so the layout is public.
struct VectItem_ {
    char* key;
    void* value;
};

class CL_EXPORT CCacheStringVect : public CStringCache {
public:
    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty cache with 10 zero-filled records, in duplicating mode.
    CCacheStringVect();
    // An empty cache with room for uSize records; no array at all when uSize is 0.
    CCacheStringVect(unsigned int uSize);
    // A deep copy: its own array with the same records, bounds, steps, mode and last error, and
    // its own key copies in duplicating mode. On an allocation failure it is empty, without an
    // array or a lower bound, and the report is sent.
    CCacheStringVect(const CCacheStringVect& source);
    // Releases this cache's array and, in duplicating mode, its key copies; then copies the
    // source as the copy constructor does.
    CCacheStringVect& operator=(const CCacheStringVect& source);
    // Releases the array only; keys and values still stored are dropped, not released.
    virtual ~CCacheStringVect();

    // Appends the pair (a key copy when the flag is non-zero). CL_BAD_PARAM for a null key,
    // CL_INVALID_MEMORY_MANAGEMENT for a flag that differs from a non-empty cache's mode,
    // CL_ALREADY_EXISTS, CL_OVERFLOW at the upper bound, CL_MEMORY_ERROR.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The value stored under the key, or CL_NOT_FOUND with the out-parameter untouched.
    int Find(const char* key, void*& value) override;
    // Removes the pair, hands its value back and the stored key to the callback; the last record
    // fills the hole. In mode 1 a non-empty cache accepts only CL_DeleteKeyString.
    // CL_MEMORY_ERROR_NOT_FAIL when the shrink it called for could not be made.
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Removes every pair, last record first: the value callback, then the key callback, for
    // each; the array then has the lower bound's capacity (none when it is 0), unless a
    // callback's insertion made the cache an array of its own, which it keeps.
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when no pair is stored, else 0.
    int IsEmpty() override;
    // The number of pairs stored.
    unsigned int GetItemsCount() override;
    // Sets the null handle to the first record, copying its key into the buffer when given.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // Moves to the next record; CL_NOT_FOUND (handle cleared) after the last,
    // CL_ACCESS_VIOLATION for a handle whose next record is not in use.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Clears the handle; nothing was allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // Copies the source handle into the null destination.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump to standard output.
    void Dump() const override;
    // Writes the object's address, the members and the records in use.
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
inline CCacheStringVect::CCacheStringVect()
    : m_pBuffer(new (std::nothrow) VectItem_[10]()), m_uMaxSize(10) {
    CL_ASSERT_IN(m_pBuffer, "HeaderFiles/CL_String.h");
    if (m_pBuffer == nullptr) m_uMaxSize = 0;
}

inline CCacheStringVect::CCacheStringVect(unsigned int uSize)
    : m_pBuffer(uSize == 0 ? nullptr : new (std::nothrow) VectItem_[uSize]), m_uMaxSize(uSize) {
    if (uSize == 0) return;
    CL_ASSERT_IN(m_pBuffer, "HeaderFiles/CL_String.h");
    if (m_pBuffer == nullptr) m_uMaxSize = 0;
}

// ---- Vector cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Red-black tree cache: begin ----

// The tree cache keeps its pairs in a red-black tree ordered by strcmp, with one black sentinel
// node standing for every missing child, for the root's parent and for the root of an empty tree.
// Handles: a GetFirst/GetNext handle is the current node itself (nothing allocated); a prefix
// handle is an allocated record holding its own copy of the prefix. The two kinds look alike
// and must each go to their own operations. Insert keeps every handle valid (a key inserted
// after the handle's key is still visited); Delete and DeleteAll may free a handle's node or
// move another key into it, so no handle may be used after either. Bytes per pair: one 48-byte
// node, plus the key's length and its NUL in duplicating mode, plus the allocator's overhead for
// each block. A tree and its handles belong to one thread at a time.

// Colour of a node: every node enters the tree red; the sentinel is always black.
enum RBColor { BLACK = 0, RED = 1 };

// One node of the tree; key and value are null only in the sentinel.
struct RBTItem_ {
    char* key;
    void* value;
    RBTItem_* parent;
    RBTItem_* left;
    RBTItem_* right;
    RBColor color;
};

// The handle of a prefix scan: the node last returned and the handle's own copy of the prefix.
// Nothing more is kept: each step goes on from the node's key in the tree as it stands.
struct RBTPrefixIter_ {
    RBTItem_* pNode;
    char* keyPrefix;
};

class CL_EXPORT CCacheStringRBTree : public CStringCache {
public:
    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty tree with its own sentinel (reported, and left without one, when it cannot be
    // allocated: such a tree stays empty and refuses insertions with CL_MEMORY_ERROR).
    CCacheStringRBTree();
    // A deep copy: own sentinel, nodes of the same shape and colours, own key copies in
    // duplicating mode, same options and last error. On allocation failure the copy is empty
    // and its last error is CL_MEMORY_ERROR.
    CCacheStringRBTree(const CCacheStringRBTree& source);
    // Releases this tree's nodes (and key copies in duplicating mode), then copies as above;
    // self-assignment changes nothing.
    CCacheStringRBTree& operator=(const CCacheStringRBTree& source);
    // Reports a tree that still holds pairs, then frees its nodes and sentinel; calls no
    // callback, so keys and values left in the tree stay the caller's business.
    ~CCacheStringRBTree() override;

    // Adds the pair: CL_ALREADY_EXISTS for a present key, CL_MEMORY_ERROR when the key copy or
    // the node cannot be allocated (nothing kept), CL_BAD_PARAM for a null key.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The value stored under the key, or CL_NOT_FOUND with the out-parameter untouched.
    int Find(const char* key, void*& value) override;
    // Removes the pair and hands its value back; the stored key goes to the callback.
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Removes every pair, passing each key and value to the callbacks, each pair's once the tree
    // stands without it; CL_ERROR when both are null (nothing removed).
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when the tree holds no pair, else 0.
    int IsEmpty() override;
    // The number of pairs.
    unsigned int GetItemsCount() override;
    // Starts an iteration in ascending key order at the smallest key.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // Moves to the next key; at the end clears the handle and returns CL_NOT_FOUND.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Clears the handle; nothing is allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle on the same node, advancing on its own.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump (members, root, sentinel and the node listing) to standard output.
    void Dump() const override;
    // Writes the dump to the stream.
    void Dump(std::ostream& out) const override;

    // Starts a scan, in ascending key order, of the keys that match the prefix: those that begin
    // with it and those that are themselves a beginning of it (so "" matches everything). The
    // handle must be null; no match gives CL_NOT_FOUND and allocates nothing.
    int GetFirstByPrefix(const char* prefix, void*& iterator, void*& value, char* key);
    int GetFirstByPrefix(const char* prefix, void*& iterator, long& value, char* key);
    // Moves to the next matching key; at the end releases the handle and returns CL_NOT_FOUND.
    int GetNextByPrefix(void*& iterator, void*& value, char* key);
    int GetNextByPrefix(void*& iterator, long& value, char* key);
    // Ends a prefix scan early; a null handle is accepted.
    int ReleaseIteratorPrefix(void*& iterator);

    // The node listing: the sentinel (when drawn), then one line per node in key order.
    void PrintTree(std::ostream& os) const;
    // The debug walk: writes nothing anywhere.
    void PrintTreeDbg() const;
    // Writes the tree as a new DOT file "<directory>/<fileName or DotTree>[_n].dot", never
    // overwriting an existing file; 0 when written, 1 when no file could be created. On Windows
    // the separator added is a backslash and the lines end in CR LF.
    int CreateDotFile(const char* fileName, const char* directory) const;

    // Whether the listing and the DOT graph show the sentinel (initially true).
    void SetDrawSentinel(bool bDrawSentinel);
    bool GetDrawSentinel() const;
    // Whether the DOT graph carries an edge from each node to its parent (initially false).
    void SetDrawParent(bool bDrawParent);
    bool GetDrawParent() const;

    // The tree's sentinel, and its root (the sentinel when the tree is empty).
    RBTItem_* GetNilNode() const;
    RBTItem_* GetRootNode() const;

protected:
    // The node itself, or the sentinel for a null pointer.
    RBTItem_* GetSafeNode(RBTItem_* node) const;
    // A new node holding the key pointer as passed (never copied); null on failure.
    RBTItem_* AllocNode(const char* key, void* value, RBTItem_* parent, RBTItem_* left,
                        RBTItem_* right, RBColor color);
    // Writes the six fields; the sentinel only with bAllowSentinel.
    int SetNode(RBTItem_* node, const char* key, void* value, RBTItem_* parent, RBTItem_* left,
                RBTItem_* right, RBColor color, bool bAllowSentinel);
    // Passes value then key to the callbacks (when given and not null), frees the node and
    // nulls the pointer; the sentinel only with bAllowSentinel.
    int FreeNode(RBTItem_*& node, void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&),
                 bool bAllowSentinel);

    // The walks: none recurses; a null link counts as the sentinel.
    RBTItem_* BST_IterativeTreeSearch(const char* key) const;
    RBTItem_* BST_TreeMinimum(RBTItem_* node) const;
    RBTItem_* BST_TreeMaximum(RBTItem_* node) const;
    RBTItem_* BST_TreeSuccessor(RBTItem_* node) const;
    RBTItem_* BST_TreePredecessor(RBTItem_* node) const;

    // The first node of a prefix scan (the smallest matching key), or null.
    RBTItem_* FindFirstNodeWithPrefixKey(const char* prefix) const;

    // Rotations and the red-black insertion and deletion with their fix-ups.
    int RB_LeftRotate(RBTItem_* node);
    int RB_RightRotate(RBTItem_* node);
    int RB_Insert(RBTItem_* node);
    int RB_InsertFixUp(RBTItem_* z);
    int RB_Delete(RBTItem_* z, void (*pfnDeleteKey)(char*&), void (*pfnDeleteValue)(void*));
    int RB_DeleteFixUp(RBTItem_* x);

    // The node line of the listing, and the in-order walk of a subtree writing them.
    void PrintNode(std::ostream& os, RBTItem_* node) const;
    void PrintInorderTreeWalk(std::ostream& os, RBTItem_* node) const;
    // Debug counterparts: they write nothing.
    void PrintNodeDbg(RBTItem_* node) const;
    void PrintInorderTreeWalkDbg(RBTItem_* node) const;
    // One DOT block (node statement, edges P, L, R, empty line), and the in-order walk of them.
    void PrintNodeDot(std::ostream& os, RBTItem_* node) const;
    void PrintInorderTreeWalkDot(std::ostream& os, RBTItem_* node) const;
    // The first DOT file name that does not exist yet, newly allocated (delete[]), creating
    // the directory first; null when a piece cannot be allocated.
    char* GetDotFileName(const char* fileName, const char* directory) const;

    RBTItem_* m_pRoot;
    RBTItem_* m_pNil;
    unsigned int m_uCountElements;
    bool m_bDrawSentinel;
    bool m_bDrawParent;

    friend CL_EXPORT std::ostream& operator<<(std::ostream& os, const CCacheStringRBTree& tree);

private:
    // Gives a tree whose sentinel could not be allocated (so an empty one) another chance to
    // get it; false when it still cannot.
    bool RestoreSentinel();
};

// The node listing of a non-empty tree, or "No items.".
CL_EXPORT std::ostream& operator<<(std::ostream& os, const CCacheStringRBTree& tree);

inline CCacheStringRBTree::CCacheStringRBTree()
    : CStringCache(),
      m_pRoot(nullptr),
      m_pNil(nullptr),
      m_uCountElements(0),
      m_bDrawSentinel(true),
      m_bDrawParent(false) {
    m_pNil = AllocNode(nullptr, nullptr, nullptr, nullptr, nullptr, BLACK);
    CL_ASSERT_IN(m_pNil, "HeaderFiles/CL_String.h");
    SetNode(m_pNil, nullptr, nullptr, m_pNil, m_pNil, m_pNil, BLACK, true);
    m_pRoot = m_pNil;
}

// ---- Red-black tree cache: end ----

/* ------------------------------------------------------------------------------------------ */

}  // namespace String
}  // namespace CacheLibrary

#endif  // CL_STRING_H
