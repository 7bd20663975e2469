// SPDX-License-Identifier: MIT
/*
 * The evicting caches' algorithms, written once for both key families: a doubly linked recency
 * list of records (newest first) over an underlying cache that maps each key to its record. A
 * traits type says what differs between the families: the storage's signatures, the key checks
 * and ownership, how a key is written out, and where an evicted key goes.
 */
#ifndef CACHELIB_EVICTING_CACHE_H
#define CACHELIB_EVICTING_CACHE_H

#include <new>
#include <ostream>

#include "CL_Evicting.h"
#include "DumpFrame.h"
#include "Platform.h"

namespace CacheLibrary {

// What a traits type gives the algorithms, besides its key family's Key, LookupKey, KeyOut,
// KeyRelease, MakeStoredKey, DiscardStoredKey, CopyOut and ReleaseKey:
//   Cache, Storage (its family interface), Item; kClassName, kHasModes;
//   CheckInsert(cache, key, flag), CheckLookup(cache, operation, key), CheckRelease(cache,
//   operation, callback): CL_SUCCESS or the refusal, its line sent; LookupKeyGiven(key):
//   whether CheckLookup passes, told inline;
//   StorageFind(storage, key, found), StorageInsert(storage, stored, item),
//   StorageDelete(storage, key, removed), StorageDeleteAll(storage); GiveEvictedKey(cache, key);
//   WriteModeMembers(cache, out).
template <class Traits>
class EvictingCacheAlgorithms {
public:
    typedef typename Traits::Cache Cache;
    typedef typename Traits::Storage Storage;
    typedef typename Traits::Item Item;
    typedef typename Traits::Key Key;
    typedef typename Traits::LookupKey LookupKey;
    typedef typename Traits::KeyOut KeyOut;
    typedef typename Traits::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);

    // ---- Lifetime ----

    // An empty storage is the only one whose values are all records of this cache.
    static void Construct(Cache& cache, Storage& storage, unsigned int maxPairs) {
        cache.m_pStorage = &storage;
        cache.m_uMaxPairs = maxPairs == 0 ? 1 : maxPairs;
        cache.m_uCountElements = 0;
        cache.m_pNewest = nullptr;
        cache.m_pOldest = nullptr;
        ResetStatistics(cache);
        if (storage.IsEmpty() == 1) return;
        CL_PrintDebugError(
            "%s: Costruttore - CL_INVALID_OPERATION - La cache sottostante non "
            "\xE8"
            " vuota.",
            Traits::kClassName);
        cache.m_pStorage = nullptr;
    }

    // Leaves the storage empty and releases the records with the cache's key copies.
    static void Destroy(Cache& cache) {
        if (cache.m_uCountElements == 0) return;
        Traits::StorageDeleteAll(*cache.m_pStorage);
        Item* item = Detach(cache);
        while (item != nullptr) {
            Item* const older = item->older;
            Traits::DiscardStoredKey(item->key, Mode(cache));
            delete item;
            item = older;
        }
    }

    static void ResetStatistics(Cache& cache) {
        cache.m_uHits = 0;
        cache.m_uMisses = 0;
        cache.m_uInsertions = 0;
        cache.m_uEvictions = 0;
    }

    // ---- Pairs ----

    // The new pair enters the storage before the oldest leaves it: whatever the storage refuses
    // leaves every pair where it was. A full cache reuses its oldest record for the new pair.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        Storage* const storage = cache.m_pStorage;
        if (CL_UNLIKELY(storage == nullptr)) return Unusable(cache, "Insert");
        int code = Traits::CheckInsert(cache, key, flag);
        if (CL_UNLIKELY(code != CL_SUCCESS)) return cache.ThrowError(code);
        Key stored;
        if (CL_UNLIKELY(!Traits::MakeStoredKey(key, flag, stored)))
            return MemoryError(cache, "Impossibile allocare chiave duplicata.");
        if (cache.m_uCountElements >= cache.m_uMaxPairs)
            return InsertEvicting(cache, *storage, stored, value, flag);
        Item* const item = new (std::nothrow) Item;
        if (CL_UNLIKELY(item == nullptr)) {
            Traits::DiscardStoredKey(stored, flag);
            return MemoryError(cache, "Impossibile allocare l'elemento.");
        }
        code = Traits::StorageInsert(*storage, stored, item);
        if (code != CL_SUCCESS) {
            Traits::DiscardStoredKey(stored, flag);
            delete item;
            return cache.ThrowError(code);
        }
        item->key = stored;
        item->value = value;
        PushNewest(cache, item);
        ++cache.m_uCountElements;
        ++cache.m_uInsertions;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The hit is the path that counts: one call into the storage, the record to the front, a
    // counter. Everything else leaves it.
    static int Find(Cache& cache, LookupKey key, void*& value) {
        Storage* const storage = cache.m_pStorage;
        if (CL_UNLIKELY(storage == nullptr)) return Unusable(cache, "Find");
        if (CL_UNLIKELY(!Traits::LookupKeyGiven(key)))
            return cache.ThrowError(Traits::CheckLookup(cache, "Find", key));
        void* found = nullptr;
        const int code = Traits::StorageFind(*storage, key, found);
        if (CL_UNLIKELY(code != CL_SUCCESS)) return Missed(cache, code);
        Item* const item = static_cast<Item*>(found);
        Promote(cache, item);
        value = item->value;
        ++cache.m_uHits;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The storage hands the record back as the removed value; the key callback runs last, when
    // the cache no longer knows the pair.
    static int Delete(Cache& cache, LookupKey key, void*& value, KeyRelease pfnDeleteKey) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "Delete");
        int code = Traits::CheckLookup(cache, "Delete", key);
        if (code == CL_SUCCESS) code = Traits::CheckRelease(cache, "Delete", pfnDeleteKey);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        if (cache.m_uCountElements == 0) return cache.ThrowError(CL_NOT_FOUND);
        void* removed = nullptr;
        code = Traits::StorageDelete(*cache.m_pStorage, key, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) return cache.ThrowError(code);
        Item* const item = static_cast<Item*>(removed);
        Unlink(cache, item);
        --cache.m_uCountElements;
        const Key storedKey = item->key;
        value = item->value;
        delete item;
        Traits::ReleaseKey(pfnDeleteKey, storedKey);
        return cache.ThrowError(code);
    }

    // The list is detached before any callback runs, so a callback that uses the cache finds
    // it empty.
    static int DeleteAll(Cache& cache, ValueRelease pfnDeleteValue, KeyRelease pfnDeleteKey) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "DeleteAll");
        int code = Traits::CheckRelease(cache, "DeleteAll", pfnDeleteKey);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        if (cache.m_uCountElements == 0) return cache.ThrowError(CL_SUCCESS);
        code = Traits::StorageDeleteAll(*cache.m_pStorage);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) {
            CL_PrintDebugError(
                "%s: DeleteAll - FAIL - Impossibile svuotare la cache sottostante. DeleteAll ha "
                "restituito errore <%d>.",
                Traits::kClassName, code);
            return cache.ThrowError(CL_ERROR);
        }
        Item* item = Detach(cache);
        while (item != nullptr) {
            Item* const older = item->older;
            const Key storedKey = item->key;
            void* const storedValue = item->value;
            delete item;
            if (pfnDeleteValue != nullptr) pfnDeleteValue(storedValue);
            Traits::ReleaseKey(pfnDeleteKey, storedKey);
            item = older;
        }
        return cache.ThrowError(code);
    }

    // ---- Iteration: the handle is the current record ----

    static int GetFirst(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        if (iterator != nullptr)
            return BadParam(cache, "GetFirst", "L'iteratore non rispetta la convenzione NULL.");
        if (cache.m_pNewest == nullptr) return cache.ThrowError(CL_NOT_FOUND);
        iterator = cache.m_pNewest;
        return Deliver(cache, *cache.m_pNewest, value, key);
    }

    static int GetNext(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        if (iterator == nullptr)
            return BadParam(cache, "GetNext", "L'iteratore non rispetta la convenzione NULL.");
        Item* const older = static_cast<Item*>(iterator)->older;
        if (older == nullptr) {
            iterator = nullptr;
            return cache.ThrowError(CL_NOT_FOUND);
        }
        iterator = older;
        return Deliver(cache, *older, value, key);
    }

    static int ReleaseIterator(Cache& cache, void*& iterator) {
        iterator = nullptr;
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
        destination = const_cast<void*>(source);
        return cache.ThrowError(CL_SUCCESS);
    }

    // ---- Dump ----

    static void Dump(const Cache& cache, std::ostream& out) {
        WriteDumpHeader(out, Traits::kClassName);
        if constexpr (Traits::kHasModes)
            out << "this = " << static_cast<const void*>(&cache) << std::endl;
        if (cache.m_pStorage == nullptr)
            WriteNullMember(out, "m_pStorage");
        else
            out << "m_pStorage = " << static_cast<const void*>(cache.m_pStorage) << std::endl;
        out << "m_uMaxPairs = " << cache.m_uMaxPairs << std::endl;
        out << "m_uCountElements = " << cache.m_uCountElements << std::endl;
        Traits::WriteModeMembers(cache, out);
        out << "m_uHits = " << cache.m_uHits << std::endl;
        out << "m_uMisses = " << cache.m_uMisses << std::endl;
        out << "m_uInsertions = " << cache.m_uInsertions << std::endl;
        out << "m_uEvictions = " << cache.m_uEvictions << std::endl;
        if (cache.m_pNewest == nullptr) {
            WriteNullMember(out, "m_pNewest");
        } else {
            out << "m_pNewest = SEE THE ELEMENT LIST BELOW:" << std::endl;
            unsigned int index = 0;
            for (const Item* item = cache.m_pNewest; item != nullptr; item = item->older) {
                out << "<" << index++ << ">\t" << item->key << "\t" << item->value << std::endl;
            }
            out << "m_pNewest --- END" << std::endl;
        }
        WriteDumpFooter(out);
    }

private:
    // ---- The recency list ----

    static void PushNewest(Cache& cache, Item* item) {
        item->newer = nullptr;
        item->older = cache.m_pNewest;
        if (cache.m_pNewest != nullptr)
            cache.m_pNewest->newer = item;
        else
            cache.m_pOldest = item;
        cache.m_pNewest = item;
    }

    static void Unlink(Cache& cache, Item* item) {
        if (item->newer != nullptr)
            item->newer->older = item->older;
        else
            cache.m_pNewest = item->older;
        if (item->older != nullptr)
            item->older->newer = item->newer;
        else
            cache.m_pOldest = item->newer;
    }

    // Makes a listed record the newest. One that is not the newest already has a newer
    // neighbour, and the list a newest record, so only its older side needs a test.
    static void Promote(Cache& cache, Item* item) {
        Item* const newest = cache.m_pNewest;
        if (item == newest) return;
        Item* const newer = item->newer;
        Item* const older = item->older;
        newer->older = older;
        if (older != nullptr)
            older->newer = newer;
        else
            cache.m_pOldest = newer;
        item->newer = nullptr;
        item->older = newest;
        newest->newer = item;
        cache.m_pNewest = item;
    }

    // A lookup the storage did not answer with a pair: a miss is counted, any other code is
    // passed on as it is.
    static int Missed(Cache& cache, int code) {
        if (code == CL_NOT_FOUND) ++cache.m_uMisses;
        return cache.ThrowError(code);
    }

    // Empties the list and hands its newest record over; the records stay chained by `older`.
    static Item* Detach(Cache& cache) {
        Item* const first = cache.m_pNewest;
        cache.m_pNewest = nullptr;
        cache.m_pOldest = nullptr;
        cache.m_uCountElements = 0;
        return first;
    }

    // An insertion into a full cache: the new pair enters the storage under the oldest record,
    // which then leaves the storage and takes the new pair. The leaving pair is read first, so
    // that the load of a record long unused runs alongside the storage's work. The callbacks
    // run last, on a cache that is whole again, so they may use it.
    static int InsertEvicting(Cache& cache, Storage& storage, Key stored, void* value, int flag) {
        Item* const item = cache.m_pOldest;
        const Key leavingKey = item->key;
        void* const leavingValue = item->value;
        int code = Traits::StorageInsert(storage, stored, item);
        if (code != CL_SUCCESS) {
            Traits::DiscardStoredKey(stored, flag);
            return cache.ThrowError(code);
        }
        void* removed = nullptr;
        code = Traits::StorageDelete(storage, leavingKey, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL)
            return UndoInsertion(cache, stored, code);
        item->key = stored;
        item->value = value;
        Promote(cache, item);
        ++cache.m_uInsertions;
        ++cache.m_uEvictions;
        if (cache.m_pfnEvictValue != nullptr) cache.m_pfnEvictValue(leavingValue);
        Traits::GiveEvictedKey(cache, leavingKey);
        // A callback that used the cache recorded its own code; this insertion's comes last.
        return cache.ThrowError(code);
    }

    // The storage would not give the oldest pair up: the new pair leaves it again.
    CL_COLD static int UndoInsertion(Cache& cache, Key stored, int code) {
        void* removed = nullptr;
        Traits::StorageDelete(*cache.m_pStorage, stored, removed);
        Traits::DiscardStoredKey(stored, Mode(cache));
        CL_PrintDebugError(
            "%s: Insert - FAIL - Impossibile eliminare l'elemento meno recente. Delete ha "
            "restituito errore <%d>.",
            Traits::kClassName, code);
        return cache.ThrowError(CL_ERROR);
    }

    static int Mode(const Cache& cache) {
        if constexpr (Traits::kHasModes) {
            return cache.m_bDuplicateKeys;
        } else {
            return 0;
        }
    }

    static int Deliver(Cache& cache, const Item& item, void*& value, KeyOut key) {
        value = item.value;
        Traits::CopyOut(item.key, key);
        return cache.ThrowError(CL_SUCCESS);
    }

    CL_COLD static int BadParam(Cache& cache, const char* operation, const char* text) {
        CL_PrintDebugError("%s: %s - CL_BAD_PARAM - %s", Traits::kClassName, operation, text);
        return cache.ThrowError(CL_BAD_PARAM);
    }

    CL_COLD static int MemoryError(Cache& cache, const char* text) {
        CL_PrintDebugError("%s: Insert - CL_MEMORY_ERROR - %s", Traits::kClassName, text);
        return cache.ThrowError(CL_MEMORY_ERROR);
    }

    CL_COLD static int Unusable(Cache& cache, const char* operation) {
        CL_PrintDebugError(
            "%s: %s - CL_INVALID_OPERATION - La cache sottostante non "
            "\xE8"
            " utilizzabile.",
            Traits::kClassName, operation);
        return cache.ThrowError(CL_INVALID_OPERATION);
    }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_EVICTING_CACHE_H
