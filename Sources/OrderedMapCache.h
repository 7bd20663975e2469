// SPDX-License-Identifier: MIT
/*
 * The algorithms of the two ordered-map caches, written once over the key family (KeyFamily.h)
 * and a small binding: the cache's class and interface, its std::map type and its class name.
 * Everything else is here. Each operation returns its code; the public members record it.
 */
#ifndef CACHELIB_ORDERED_MAP_CACHE_H
#define CACHELIB_ORDERED_MAP_CACHE_H

#include <cstddef>
#include <new>
#include <ostream>

#include "CacheLibrary.h"
#include "DumpFrame.h"
#include "HandleRules.h"
#include "KeyFamily.h"

namespace CacheLibrary {

// Every operation of both ordered-map caches. What a binding provides (Int64MapBinding and
// StringMapBinding):
//
//     struct Binding {
//         typedef KeyFamily<...> Keys;              // the key family (KeyFamily.h)
//         typedef ... Cache;                        // the public class; it befriends this
//         typedef ... Base;                         // the family interface, for assignment
//         typedef ... Map;                          // its std::map of keys to values
//         static constexpr const char* kClassName;  // the class name of the lines
//     };
template <class Binding>
class OrderedMapAlgorithms {
public:
    typedef typename Binding::Keys Keys;
    typedef typename Binding::Cache Cache;
    typedef typename Binding::Map Map;
    typedef typename Keys::Key Key;
    typedef typename Keys::LookupKey LookupKey;
    typedef typename Keys::KeyOut KeyOut;
    typedef typename Keys::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);
    static constexpr const char* kClassName = Binding::kClassName;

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
        const int mode = Keys::ModeOf(source);
        for (const auto& entry : *source.m_pMap) {
            Key stored;
            if (!Keys::MakeStoredKey(entry.first, mode, stored)) {
                ReleaseMap(copy, mode);
                return nullptr;
            }
            try {
                copy->emplace_hint(copy->end(), stored, entry.second);
            } catch (...) {
                Keys::DiscardStoredKey(stored, mode);
                ReleaseMap(copy, mode);
                return nullptr;
            }
        }
        return copy;
    }

    // Releases the cache's map with the key copies it still holds; the cache has no map after.
    static void ReleaseStorage(Cache& cache) {
        ReleaseMap(cache.m_pMap, Keys::ModeOf(cache));
        cache.m_pMap = nullptr;
    }

    // Releases what the target owns, then copies the source's interface fields and map; the
    // target is left without a map when the copy cannot be allocated.
    static void Assign(Cache& target, const Cache& source) {
        ReleaseStorage(target);
        static_cast<typename Binding::Base&>(target) = source;
        target.m_pMap = CopyMap(source);
    }

    // The mode adopted by an empty cache stays even when the insertion then fails.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        const int checked = Keys::CheckInsertion(kClassName, cache, Keys::ModeOf(cache), key, flag);
        if (checked != CL_SUCCESS) return checked;
        if (cache.m_pMap == nullptr) cache.m_pMap = NewMap();
        Key stored;
        if (cache.m_pMap == nullptr || !Keys::MakeStoredKey(key, flag, stored))
            return RefuseKeyCopy(kClassName);
        try {
            if (cache.m_pMap->insert(typename Map::value_type(stored, value)).second)
                return CL_SUCCESS;
        } catch (...) {
            Keys::DiscardStoredKey(stored, flag);
            return RefuseKeyCopy(kClassName);
        }
        Keys::DiscardStoredKey(stored, flag);
        if (cache.m_pMap->count(key) != 0) return CL_ALREADY_EXISTS;
        CL_PrintDebugError("%s: Insert - CL_ERROR - Non si dovrebbe verificare.", kClassName);
        return CL_ERROR;
    }

    static int Find(Cache& cache, LookupKey key, void*& value) {
        const int checked = Keys::CheckLookup(kClassName, "Find", key);
        if (checked != CL_SUCCESS) return checked;
        if (cache.m_pMap == nullptr) return CL_NOT_FOUND;
        const auto found = cache.m_pMap->find(Keys::SearchKey(key));
        if (found == cache.m_pMap->end()) return CL_NOT_FOUND;
        value = found->second;
        return CL_SUCCESS;
    }

    // The key callback is checked before the lookup and even on an empty cache.
    static int Delete(Cache& cache, Key key, void*& value, KeyRelease pfnDeleteKey) {
        const int checked = Keys::CheckRemoval(kClassName, RuleEvenWhenEmpty(), Keys::ModeOf(cache),
                                               key, pfnDeleteKey);
        if (checked != CL_SUCCESS) return checked;
        if (cache.m_pMap == nullptr) return CL_NOT_FOUND;
        const auto found = cache.m_pMap->find(key);
        if (found == cache.m_pMap->end()) return CL_NOT_FOUND;
        const Key storedKey = found->first;
        void* const storedValue = found->second;
        // Removing at the position just found saves a second descent; the size tells whether
        // the map really removed the entry.
        const std::size_t sizeBefore = cache.m_pMap->size();
        cache.m_pMap->erase(found);
        if (cache.m_pMap->size() == sizeBefore) {
            const KeyText text(key);
            CL_PrintDebugError("%s: Delete - CL_ERROR - key=<%s>.", kClassName, text.Text());
            return CL_ERROR;
        }
        value = storedValue;
        Keys::ReleaseKey(pfnDeleteKey, storedKey);
        return CL_SUCCESS;
    }

    // With a callback the entries leave one by one from the smallest key, the value before the
    // key. They leave the cache's map before the first callback runs (a swap with an empty map,
    // which allocates nothing): the callbacks meet an empty cache, and what they insert stays.
    // The key callback is checked even on an empty cache.
    static int DeleteAll(Cache& cache, ValueRelease pfnDeleteValue, KeyRelease pfnDeleteKey) {
        const int checked = Keys::CheckReleaseAll(kClassName, RuleEvenWhenEmpty(),
                                                  Keys::ModeOf(cache), pfnDeleteKey);
        if (checked != CL_SUCCESS) return checked;
        Map* map = cache.m_pMap;
        if (map == nullptr) return CL_SUCCESS;
        if (pfnDeleteValue == nullptr && pfnDeleteKey == nullptr) {
            map->clear();
            return CL_SUCCESS;
        }
        Map released;
        released.swap(*map);
        while (!released.empty()) {
            const auto first = released.begin();
            const Key storedKey = first->first;
            if (pfnDeleteValue != nullptr) pfnDeleteValue(first->second);
            released.erase(first);
            Keys::ReleaseKey(pfnDeleteKey, storedKey);
        }
        return CL_SUCCESS;
    }

    static int IsEmpty(const Cache& cache) {
        return cache.m_pMap == nullptr || cache.m_pMap->empty() ? 1 : 0;
    }

    static unsigned int GetItemsCount(const Cache& cache) {
        return cache.m_pMap == nullptr ? 0u : static_cast<unsigned int>(cache.m_pMap->size());
    }

    // An empty cache answers before any iterator object is allocated.
    static int GetFirst(Cache& cache, void*& handle, void*& value, KeyOut key) {
        const int checked = HandleRules::CheckStartHandle(kClassName, handle);
        if (checked != CL_SUCCESS) return checked;
        if (IsEmpty(cache)) return CL_NOT_FOUND;
        Position* position = new (std::nothrow) Position{cache.m_pMap->begin()};
        if (position == nullptr) return HandleRules::RefuseHandleAllocation(kClassName, "GetFirst");
        handle = position;
        return Deliver(*position, value, key);
    }

    // Past the last entry the handle is released through the cache's ReleaseIterator.
    static int GetNext(Cache& cache, void*& handle, void*& value, KeyOut key) {
        if (handle == nullptr)
            return HandleRules::RefuseHandle(kClassName, "GetNext", HandleRules::kNullHandle);
        Position& position = *static_cast<Position*>(handle);
        // Without a map no handle can still point into one: end the iteration.
        if (cache.m_pMap == nullptr || ++position.at == cache.m_pMap->end()) {
            cache.ReleaseIterator(handle);
            return CL_NOT_FOUND;
        }
        return Deliver(position, value, key);
    }

    static int ReleaseIterator(void*& handle) {
        delete static_cast<Position*>(handle);
        handle = nullptr;
        return CL_SUCCESS;
    }

    static int DuplicateIterator(const void* source, void*& destination) {
        const int checked = HandleRules::CheckDuplication(kClassName, source, destination);
        if (checked != CL_SUCCESS) return checked;
        Position* copy = new (std::nothrow) Position(*static_cast<const Position*>(source));
        if (copy == nullptr)
            return HandleRules::RefuseHandleAllocation(kClassName, "DuplicateIterator");
        destination = copy;
        return CL_SUCCESS;
    }

    static void Dump(const Cache& cache, std::ostream& out) {
        WriteDumpHeader(out, kClassName, 3);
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
            out << '<' << index++ << ">\t";
            Keys::WriteKey(out, entry.first);
            out << '\t' << static_cast<const void*>(entry.second) << std::endl;
        }
        return out;
    }

private:
    static void ReleaseMap(Map* map, int mode) {
        if (map == nullptr) return;
        if (mode != 0) {
            for (const auto& entry : *map) Keys::DiscardStoredKey(entry.first, mode);
        }
        delete map;
    }

    static int Deliver(const Position& position, void*& value, KeyOut key) {
        value = position.at->second;
        Keys::CopyOut(position.at->first, key);
        return CL_SUCCESS;
    }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_ORDERED_MAP_CACHE_H
