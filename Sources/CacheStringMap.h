// SPDX-License-Identifier: MIT
/*
 * The string ordered-map cache: every pair lives in one std::map ordered by CStringLess (the
 * byte order of strcmp), under the key-ownership rule of the string caches. Part of the library
 * but not of its exported interface: this header is private and the class stays hidden.
 */
#ifndef CACHELIB_CACHE_STRING_MAP_H
#define CACHELIB_CACHE_STRING_MAP_H

#include <map>
#include <ostream>

#include "CL_String.h"

namespace CacheLibrary {
template <class>
class OrderedMapAlgorithms;

namespace String {

// Handles: a handle is a heap object holding one map position. Inserting or deleting other
// entries leaves it usable (an entry inserted after its position is still visited); deleting
// its own entry, DeleteAll, assignment and destruction leave it fit only for ReleaseIterator.
// Memory: one map node per pair, 48 bytes on x86-64 (three links and a colour, the key pointer,
// the value) plus the allocator's overhead, and in duplicating mode the key copy (length plus
// one byte); 8 bytes per live handle. The destructor releases the key copies still held. The
// map itself is created with the cache; without it (allocation failed) the cache acts as an
// empty one until an Insert manages to create it. A cache and its handles belong to one thread
// at a time.
class CCacheStringMap : public CStringCache {
    template <class>
    friend class CacheLibrary::OrderedMapAlgorithms;

public:
    typedef std::map<char*, void*, CStringLess> Map;

    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty cache in mode 1 with its own map; a failed map allocation is reported as "m_pMap".
    CCacheStringMap();
    // A deep copy: its own map, and its own key copies in duplicating mode.
    CCacheStringMap(const CCacheStringMap& source);
    // Releases this cache's map and key copies, then copies the source; self-assignment is a no-op.
    CCacheStringMap& operator=(const CCacheStringMap& source);
    // Releases the map and, in duplicating mode, the key copies; values are not touched.
    ~CCacheStringMap() override;

    // Adds the pair under the insertion mode (a non-zero flag copies the key); CL_ALREADY_EXISTS
    // keeps the stored value and releases the attempt's copy; failures leave the pairs unchanged.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The stored value, or CL_NOT_FOUND with the out-parameter untouched; null keys refused.
    int Find(const char* key, void*& value) override;
    // Removes the pair, hands its value back and the stored key to the callback; in mode 1 only
    // CL_DeleteKeyString is accepted, even on an empty cache.
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Empties the cache; callbacks see every pair once in ascending key order, value before key.
    // In mode 1 only CL_DeleteKeyString is accepted, even on an empty cache.
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when the cache holds no pair, else 0.
    int IsEmpty() override;
    // The number of pairs.
    unsigned int GetItemsCount() override;
    // Allocates a handle on the smallest key and copies the key into the buffer when one is
    // given; CL_NOT_FOUND, allocating nothing, when empty.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // Moves to the next key; past the last one releases the handle and gives CL_NOT_FOUND.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Releases the handle (null accepted) and nulls it.
    int ReleaseIterator(void*& iterator) override;
    // A second, independent handle at the source's position, into a null destination.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump to standard output.
    void Dump() const override;
    // The dump frame with the map's address, its size and one line per pair.
    void Dump(std::ostream& out) const override;

protected:
    Map* m_pMap;
};

// One line per pair in key order: "<n>", a tab, the key, a tab, the value; nothing without a map.
std::ostream& operator<<(std::ostream& out, const CCacheStringMap& cache);

}  // namespace String
}  // namespace CacheLibrary

#endif  // CACHELIB_CACHE_STRING_MAP_H
