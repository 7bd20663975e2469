/*
 * The algorithms of the two ordered-map caches, written once against a small traits type. The
 * int64 and string caches differ only in the key they store (an integer, or a string that is
 * either the cache's copy or the caller's pointer), in how a key is copied, released and handed
 * out, and in the class name of their lines; everything else is here.
 */
#ifndef CACHELIB_ORDERED_MAP_CACHE_H
#define CACHELIB_ORDERED_MAP_CACHE_H

#include <cstddef>
#include <new>
#include <ostream>

#include "CacheLibrary.h"
#include "DumpFrame.h"

namespace CacheLibrary {

// What a traits type gives the algorithms:
//   Cache and its interface Base, Map (std::map from Key to void*), Key (the stored key), KeyOut
//   (where iteration writes a key), KeyRelease (the key-release callback, or std::nullptr_t
//   when there is none); kClassName; kCopiesKeys (whether the cache has an insertion mode);
//   MakeStoredKey(key, flag, stored): false when a copy cannot be allocated;
//   DiscardStoredKey(stored, flag): undoes MakeStoredKey;
//   WriteKey(out, key), ReleaseKey(callback, key), ReportDeleteFailure(key).
template <class Traits>
class OrderedMapAlgorithms {
public:
    typedef typename Traits::Cache Cache;
    typedef typename Traits::Map Map;
    typedef typename Traits::Key Key;
    typedef typename Traits::KeyOut KeyOut;
    typedef typename Traits::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);

    // What a handle points to: one position in the map.
    struct Position {
        typename Map::iterator at;
    };

    // A new empty map, or null when it cannot be allocated.
    static Map* NewMap() { return new (std::nothrow) Map(); }

    // A deep copy of the source's map (the cache's own key copies in duplicating mode), or null
    // when any part of it cannot be allocated; a partial copy is released again.
    static Map* CopyMap(const Cache& source) {
        Map* copy = NewMap();
        if (copy == nullptr || source.m_pMap == nullptr) return copy;
        const int mode = KeyMode(source);
        for (const auto& entry : *source.m_pMap) {
            Key stored;
            if (!Traits::MakeStoredKey(entry.first, mode, stored)) {
                ReleaseMap(copy, mode);
                return nullptr;
            }
            try {
                copy->emplace_hint(copy->end(), stored, entry.second);
            } catch (...) {
                Traits::DiscardStoredKey(stored, mode);
                ReleaseMap(copy, mode);
                return nullptr;
            }
        }
        return copy;
    }

    // Releases the cache's map with the key copies it still holds; the cache has no map after.
    static void ReleaseStorage(Cache& cache) {
        ReleaseMap(cache.m_pMap, KeyMode(cache));
        cache.m_pMap = nullptr;
    }

    // Releases what the target owns, then copies the source's interface fields and map; the
    // target is left without a map when the copy cannot be allocated.
    static void Assign(Cache& target, const Cache& source) {
        ReleaseStorage(target);
        static_cast<typename Traits::Base&>(target) = source;
        target.m_pMap = CopyMap(source);
    }

    // The common part of Insert, after any checks of the key and the mode.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        if (cache.m_pMap == nullptr) cache.m_pMap = NewMap();
        Key stored;
        if (cache.m_pMap == nullptr || !Traits::MakeStoredKey(key, flag, stored))
            return InsertMemoryError(cache);
        try {
            if (cache.m_pMap->insert(typename Map::value_type(stored, value)).second)
                return cache.ThrowError(CL_SUCCESS);
        } catch (...) {
            Traits::DiscardStoredKey(stored, flag);
            return InsertMemoryError(cache);
        }
        Traits::DiscardStoredKey(stored, flag);
        if (cache.m_pMap->count(key) != 0) return cache.ThrowError(CL_ALREADY_EXISTS);
        CL_PrintDebugError("%s: Insert - CL_ERROR - Non si dovrebbe verificare.",
                           Traits::kClassName);
        return cache.ThrowError(CL_ERROR);
    }

    static int Find(Cache& cache, Key key, void*& value) {
        if (cache.m_pMap == nullptr) return cache.ThrowError(CL_NOT_FOUND);
        const auto found = cache.m_pMap->find(key);
        if (found == cache.m_pMap->end()) return cache.ThrowError(CL_NOT_FOUND);
        value = found->second;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The common part of Delete, after any checks of the key and the callback.
    static int Delete(Cache& cache, Key key, void*& value, KeyRelease pfnDeleteKey) {
        if (cache.m_pMap == nullptr) return cache.ThrowError(CL_NOT_FOUND);
        const auto found = cache.m_pMap->find(key);
        if (found == cache.m_pMap->end()) return cache.ThrowError(CL_NOT_FOUND);
        const Key storedKey = found->first;
        void* const storedValue = found->second;
        // Removing at the position just found saves a second descent; the size tells whether
        // the map really removed the entry.
        const std::size_t sizeBefore = cache.m_pMap->size();
        cache.m_pMap->erase(found);
        if (cache.m_pMap->size() == sizeBefore) {
            Traits::ReportDeleteFailure(key);
            return cache.ThrowError(CL_ERROR);
        }
        value = storedValue;
        Traits::ReleaseKey(pfnDeleteKey, storedKey);
        return cache.ThrowError(CL_SUCCESS);
    }

    // The common part of DeleteAll, after any check of the key callback. With a callback the
    // entries leave one by one from the smallest key, the value before the key.
    static int DeleteAll(Cache& cache, ValueRelease pfnDeleteValue, KeyRelease pfnDeleteKey) {
        Map* map = cache.m_pMap;
        if (map == nullptr) return cache.ThrowError(CL_SUCCESS);
        if (pfnDeleteValue == nullptr && pfnDeleteKey == nullptr) {
            map->clear();
            return cache.ThrowError(CL_SUCCESS);
        }
        while (!map->empty()) {
            const auto first = map->begin();
            const Key storedKey = first->first;
            if (pfnDeleteValue != nullptr) pfnDeleteValue(first->second);
            map->erase(first);
            Traits::ReleaseKey(pfnDeleteKey, storedKey);
        }
        return cache.ThrowError(CL_SUCCESS);
    }

    static int IsEmpty(const Cache& cache) {
        return cache.m_pMap == nullptr || cache.m_pMap->empty() ? 1 : 0;
    }

    static unsigned int GetItemsCount(const Cache& cache) {
        return cache.m_pMap == nullptr ? 0u : static_cast<unsigned int>(cache.m_pMap->size());
    }

    // An empty cache answers before any iterator object is allocated.
    static int GetFirst(Cache& cache, void*& handle, void*& value, KeyOut key) {
        if (handle != nullptr)
            return BadParam(cache, "GetFirst", "L'iteratore non rispetta la convenzione NULL.");
        if (IsEmpty(cache)) return cache.ThrowError(CL_NOT_FOUND);
        Position* position = new (std::nothrow) Position{cache.m_pMap->begin()};
        if (position == nullptr) return IteratorMemoryError(cache, "GetFirst");
        handle = position;
        return Deliver(cache, *position, value, key);
    }

    // Past the last entry the handle is released through the cache's ReleaseIterator.
    static int GetNext(Cache& cache, void*& handle, void*& value, KeyOut key) {
        if (handle == nullptr)
            return BadParam(cache, "GetNext", "L'iteratore specificato risulta NULL.");
        Position& position = *static_cast<Position*>(handle);
        // Without a map no handle can still point into one: end the iteration.
        if (cache.m_pMap == nullptr || ++position.at == cache.m_pMap->end()) {
            cache.ReleaseIterator(handle);
            return cache.ThrowError(CL_NOT_FOUND);
        }
        return Deliver(cache, position, value, key);
    }

    static int ReleaseIterator(Cache& cache, void*& handle) {
        delete static_cast<Position*>(handle);
        handle = nullptr;
        return cache.ThrowError(CL_SUCCESS);
    }

    static int DuplicateIterator(Cache& cache, const void* source, void*& destination) {
        if (source == nullptr)
            return BadParam(cache, "DuplicateIterator", "L'iteratore sorgente risulta NULL.");
        if (destination != nullptr) {
            return BadParam(cache, "DuplicateIterator",
                            "L'iteratore destinazione non rispetta la convenzione (non "
                            "\xE8"
                            " NULL).");
        }
        Position* copy = new (std::nothrow) Position(*static_cast<const Position*>(source));
        if (copy == nullptr) return IteratorMemoryError(cache, "DuplicateIterator");
        destination = copy;
        return cache.ThrowError(CL_SUCCESS);
    }

    static void Dump(const Cache& cache, std::ostream& out) {
        WriteDumpHeader(out, Traits::kClassName, 3);
        if (cache.m_pMap == nullptr) {
            WriteNullMember(out, "m_pMap");
        } else {
            out << "m_pMap = " << static_cast<const void*>(cache.m_pMap) << " ;" << std::endl;
            out << "La mappa contiene " << GetItemsCount(cache) << " elementi." << std::endl;
            if (!cache.m_pMap->empty()) {
                out << "In dettaglio:" << std::endl;
                WriteEntries(out, cache);
            }
        }
        WriteDumpFooter(out);
    }

    // One line per entry in key order: "<position>", a tab, the key, a tab, the value.
    static std::ostream& WriteEntries(std::ostream& out, const Cache& cache) {
        if (cache.m_pMap == nullptr) return out;
        unsigned int index = 0;
        for (const auto& entry : *cache.m_pMap) {
            out << '<' << index++ << ">\t" << entry.first << '\t'
                << static_cast<const void*>(entry.second) << std::endl;
        }
        return out;
    }

private:
    // 0 when the map holds the callers' keys, else the flag its key copies were made with.
    static int KeyMode(const Cache& cache) {
        if constexpr (Traits::kCopiesKeys) {
            return cache.m_bDuplicateKeys;
        } else {
            return 0;
        }
    }

    static void ReleaseMap(Map* map, int mode) {
        if (map == nullptr) return;
        if (mode != 0) {
            for (const auto& entry : *map) Traits::DiscardStoredKey(entry.first, mode);
        }
        delete map;
    }

    static int Deliver(Cache& cache, const Position& position, void*& value, KeyOut key) {
        value = position.at->second;
        Traits::WriteKey(key, position.at->first);
        return cache.ThrowError(CL_SUCCESS);
    }

    // Sends "<class>: <operation> - CL_BAD_PARAM - <text>" and records CL_BAD_PARAM.
    static int BadParam(Cache& cache, const char* operation, const char* text) {
        CL_PrintDebugError("%s: %s - CL_BAD_PARAM - %s", Traits::kClassName, operation, text);
        return cache.ThrowError(CL_BAD_PARAM);
    }

    static int InsertMemoryError(Cache& cache) {
        CL_PrintDebugError("%s: Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.",
                           Traits::kClassName);
        return cache.ThrowError(CL_MEMORY_ERROR);
    }

    static int IteratorMemoryError(Cache& cache, const char* operation) {
        CL_PrintDebugError("%s: %s - CL_MEMORY_ERROR - Impossibile allocare l'iteratore.",
                           Traits::kClassName, operation);
        return cache.ThrowError(CL_MEMORY_ERROR);
    }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_ORDERED_MAP_CACHE_H
