// SPDX-License-Identifier: MIT
/*
 * The int64 ordered-map cache: every pair lives in one std::map ordered by CInt64Less, so
 * iteration visits keys in ascending signed order. Part of the library but not of its exported
 * interface: this header is private and the class keeps the default hidden visibility.
 */
#ifndef CACHELIB_CACHE_INT64_MAP_H
#define CACHELIB_CACHE_INT64_MAP_H

#include <map>
#include <ostream>

#include "CL_Int64.h"

namespace CacheLibrary {
template <class>
class OrderedMapAlgorithms;

namespace Int64 {

// Handles: a handle is a heap object holding one map position. Inserting or deleting other
// entries leaves it usable (an entry inserted after its position is still visited); deleting
// its own entry, DeleteAll, assignment and destruction leave it fit only for ReleaseIterator.
// Memory: one map node per pair, 48 bytes on x86-64 (three links and a colour, the key, the
// value) plus the allocator's overhead; 8 bytes per live handle. The map itself is created with
// the cache; without it (allocation failed) the cache acts as an empty one until an Insert
// manages to create it. A cache and its handles belong to one thread at a time.
class CCacheInt64Map : public CInt64Cache {
    template <class>
    friend class CacheLibrary::OrderedMapAlgorithms;

public:
    typedef std::map<__int64, void*, CInt64Less> Map;

    using CInt64Cache::Delete;
    using CInt64Cache::Find;
    using CInt64Cache::GetFirst;
    using CInt64Cache::GetNext;
    using CInt64Cache::Insert;

    // An empty cache with its own map; a failed map allocation is reported as "m_pMap".
    CCacheInt64Map();
    // A deep copy: its own map holding the same pairs.
    CCacheInt64Map(const CCacheInt64Map& source);
    // Releases this cache's map, then copies the source's; self-assignment changes nothing.
    CCacheInt64Map& operator=(const CCacheInt64Map& source);
    // Releases the map; the values are the caller's and are not touched.
    ~CCacheInt64Map() override;

    // Adds the pair; CL_ALREADY_EXISTS keeps the stored value, CL_MEMORY_ERROR changes nothing.
    int Insert(__int64 key, void* value) override;
    // The stored value, or CL_NOT_FOUND with the out-parameter untouched.
    int Find(__int64 key, void*& value) override;
    // Removes the pair and hands its value back; CL_NOT_FOUND when absent.
    int Delete(__int64 key, void*& value) override;
    // Empties the cache; a callback receives every value once, in ascending key order.
    int DeleteAll(void (*pfnDeleteValue)(void*)) override;
    // 1 when the cache holds no pair, else 0.
    int IsEmpty() override;
    // The number of pairs.
    unsigned int GetItemsCount() override;
    // Allocates a handle on the smallest key; CL_NOT_FOUND, allocating nothing, when empty.
    int GetFirst(void*& iterator, void*& value, __int64* key) override;
    // Moves to the next key; past the last one releases the handle and gives CL_NOT_FOUND.
    int GetNext(void*& iterator, void*& value, __int64* key) override;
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
std::ostream& operator<<(std::ostream& out, const CCacheInt64Map& cache);

}  // namespace Int64
}  // namespace CacheLibrary

#endif  // CACHELIB_CACHE_INT64_MAP_H
