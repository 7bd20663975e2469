// SPDX-License-Identifier: MIT
/*
 * The evicting caches' algorithms, written once for both key families and every policy: one
 * doubly linked list of records (newest first) over an underlying cache that maps each key to
 * its record. LRU keeps the list in recency order, SIEVE in insertion order with a hand, S3-FIFO
 * as its two queues end to end; a ghost queue of fingerprints remembers what S3-FIFO evicted
 * from its small queue. A binding says what differs between the families: the storage's
 * signatures, the key guards and ownership, and where an evicted key goes.
 */
#ifndef CACHELIB_EVICTING_CACHE_H
#define CACHELIB_EVICTING_CACHE_H

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>

#include "CL_Evicting.h"
#include "DumpFrame.h"
#include "HandleRules.h"
#include "KeyFamily.h"
#include "Platform.h"

namespace CacheLibrary {

// ---- The ghost queue of S3-FIFO ----

// The fingerprints of the last `capacity` keys evicted from the small queue, oldest first, in a
// ring, chained by bucket (the fingerprint's low bits over a power of two of buckets, at least
// twice the capacity, so that most chains hold one position or none), each chain from its
// newest to its oldest position:
//
//   struct EvictionGhost {
//       std::uint64_t fingerprint[capacity];  // m_pRing, from m_uOldest on, m_uCount of them
//       std::uint32_t older[capacity];        // m_pOlder: the next position of the same chain
//       std::uint32_t newest[buckets];        // m_pNewest: each chain's first position
//   };
//
// The ring's oldest position is the last of its chain, so forgetting it walks one short chain;
// remembering puts the new position first in its chain. kNone ends a chain.
class EvictionGhost {
public:
    // A ghost remembering up to `capacity` (at least 1) fingerprints, or null when it cannot be
    // allocated.
    static EvictionGhost* Create(unsigned int capacity);
    // Releases a ghost made by Create; null is ignored.
    static void Destroy(EvictionGhost* ghost);

    // Whether the fingerprint is among those remembered.
    bool Remembers(std::uint64_t fingerprint) const;
    // Remembers the fingerprint as the newest, forgetting the oldest when the ring is full.
    void Remember(std::uint64_t fingerprint);

    // Bytes held for a ghost of that capacity, its object included.
    static std::size_t BytesFor(unsigned int capacity);

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    EvictionGhost() = default;
    std::size_t Bucket(std::uint64_t fingerprint) const {
        return static_cast<std::size_t>(fingerprint) & m_uBucketMask;
    }
    void ForgetOldest();

    std::uint64_t* m_pRing = nullptr;
    std::uint32_t* m_pOlder = nullptr;
    std::uint32_t* m_pNewest = nullptr;
    std::size_t m_uBucketMask = 0;
    std::uint32_t m_uCapacity = 0;
    std::uint32_t m_uOldest = 0;
    std::uint32_t m_uCount = 0;
};

// ---- The algorithms ----

// The contract of a binding, the members an instance of this template reads:
//   typedef KeyFamily<...> Keys;   the key family: Key, LookupKey, KeyOut, KeyRelease,
//                                  MakeStoredKey, DiscardStoredKey, CopyOut, ReleaseKey, ModeOf
//   typedef ... Cache;             the public class, whose members hold the state
//   typedef ... Storage;           the family interface the underlying cache is reached through
//   typedef ... Item;              the record of one pair (key, value, newer, older)
//   kClassName                     the class name that opens each line
//   kDumpShowsAddress              whether the dump writes the object's address
//   int CheckInsert(cache, key, flag), int CheckLookup(cache, operation, key),
//   int CheckRelease(cache, operation, keyRelease)
//                                  the key guards: CL_SUCCESS, or the refusal with its line sent
//   bool LookupKeyGiven(key)       whether CheckLookup passes, told inline
//   int StorageFind(storage, key, found), int StorageInsert(storage, stored, item),
//   int StorageDelete(storage, key, removed), int StorageDeleteAll(storage)
//                                  the storage's operations, the record as the stored value
//   void GiveEvictedKey(cache, key, mode)
//                                  hands an evicted key over by the mode it was stored under
//   void WriteModeMembers(cache, out)
//                                  the dump's lines of the key mode, if any
//   typedef ... Bounds;            the bound record of one pair (value, item, newer, older,
//                                  weight, insertedAt)
//   typedef ... Weigher;           the weigher's type
//
// Who records the last error: here, the algorithms (each operation ends in cache.ThrowError),
// not the public members as elsewhere in the library; a callback that used the cache recorded
// its own code, and the operation's own code must come after it.
//
// The list and each record's marks:
//
//   m_pNewest -> [small queue: newest .. oldest] [main queue: m_pMainNewest .. oldest] <- m_pOldest
//                (S3-FIFO only; for LRU and SIEVE the whole list is one queue)
//
//   struct Item {           // 32 bytes with a 64-bit key or pointer
//       Key key;
//       void* value;
//       Item* newer;        // low bits: SIEVE kVisited; S3-FIFO kHitMask (0..3) and kInMain
//       Item* older;
//   };
//
// LRU never sets a mark, so its links are plain pointers and its hit path reads them as such.
template <class Binding>
class EvictingCacheAlgorithms {
public:
    typedef typename Binding::Keys Keys;
    typedef typename Binding::Cache Cache;
    typedef typename Binding::Storage Storage;
    typedef typename Binding::Item Item;
    typedef typename Binding::Bounds Bounds;
    typedef typename Binding::Weigher Weigher;
    typedef typename Keys::Key Key;
    typedef typename Keys::LookupKey LookupKey;
    typedef typename Keys::KeyOut KeyOut;
    typedef typename Keys::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);
    static constexpr const char* kClassName = Binding::kClassName;

    // ---- Lifetime ----

    // An empty storage is the only one whose values are all records of this cache.
    static void Construct(Cache& cache, Storage& storage, unsigned int maxPairs) {
        cache.m_pStorage = &storage;
        cache.m_uMaxPairs = maxPairs == 0 ? 1 : maxPairs;
        ClearList(cache);
        cache.m_pSpare = nullptr;
        cache.m_pGhost = nullptr;
        cache.m_uMaxWeight = 0;
        cache.m_pfnWeigh = nullptr;
        cache.m_uTimeToLive = 0;
        cache.m_pfnNowMilliseconds = SteadyMilliseconds;
        cache.m_bPairBounds = false;
        ResetStatistics(cache);
        if (storage.IsEmpty() == 1) return;
        CL_PrintDebugError(
            "%s: Costruttore - CL_INVALID_OPERATION - La cache sottostante non "
            "\xE8"
            " vuota.",
            kClassName);
        cache.m_pStorage = nullptr;
    }

    // Leaves the storage empty and releases the records with the cache's key copies, the spare
    // record and the ghost.
    static void Destroy(Cache& cache) {
        if (cache.m_uCountElements != 0) {
            const int mode = Mode(cache);
            Binding::StorageDeleteAll(*cache.m_pStorage);
            Item* item = Detach(cache);
            while (item != nullptr) {
                Item* const older = item->older;
                Keys::DiscardStoredKey(item->key, mode);
                FreeBounds(cache, item);
                FreeRecord(cache, item);
                item = older;
            }
        }
        FreeRecord(cache, cache.m_pSpare);
        cache.m_pSpare = nullptr;
        EvictionGhost::Destroy(cache.m_pGhost);
        cache.m_pGhost = nullptr;
    }

    static void ResetStatistics(Cache& cache) {
        cache.m_uHits = 0;
        cache.m_uMisses = 0;
        cache.m_uInsertions = 0;
        cache.m_uEvictions = 0;
        cache.m_uExpirations = 0;
    }

    // ---- Pairs ----

    // Below the bound the pair enters the storage and its queue. A full cache goes on in
    // InsertFull. Whatever the storage refuses below the bound is passed on unchanged.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        Storage* const storage = cache.m_pStorage;
        if (CL_UNLIKELY(storage == nullptr)) return Unusable(cache, "Insert");
        int code = Binding::CheckInsert(cache, key, flag);
        if (CL_UNLIKELY(code != CL_SUCCESS)) return cache.ThrowError(code);
        Key stored;
        if (CL_UNLIKELY(!Keys::MakeStoredKey(key, flag, stored)))
            return AllocationFailed(cache, key, nullptr);
        if (CL_UNLIKELY(cache.m_bPairBounds))
            return InsertBounded(cache, *storage, stored, value, flag);
        if (cache.m_uCountElements >= cache.m_uMaxPairs)
            return InsertFull(cache, *storage, stored, value, flag);
        Item* const item = NewRecord(cache);
        if (CL_UNLIKELY(item == nullptr)) {
            Keys::DiscardStoredKey(stored, flag);
            return AllocationFailed(cache, key, "Impossibile allocare l'elemento.");
        }
        const bool toMain = GhostRemembers(cache, stored);
        code = Binding::StorageInsert(*storage, stored, item);
        if (code != CL_SUCCESS) {
            Keys::DiscardStoredKey(stored, flag);
            FreeRecord(cache, item);
            return cache.ThrowError(code);
        }
        item->key = stored;
        item->value = value;
        Enqueue(cache, item, toMain);
        ++cache.m_uCountElements;
        ++cache.m_uInsertions;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The hit is the path that counts: one call into the storage, the policy's one touch of
    // the record, a counter. Everything else leaves it.
    static int Find(Cache& cache, LookupKey key, void*& value) {
        Storage* const storage = cache.m_pStorage;
        if (CL_UNLIKELY(storage == nullptr)) return Unusable(cache, "Find");
        if (CL_UNLIKELY(!Binding::LookupKeyGiven(key)))
            return cache.ThrowError(Binding::CheckLookup(cache, "Find", key));
        void* found = nullptr;
        const int code = Binding::StorageFind(*storage, key, found);
        if (CL_UNLIKELY(code != CL_SUCCESS)) return Missed(cache, code);
        Item* const item = static_cast<Item*>(found);
        if (CL_UNLIKELY(cache.m_bPairBounds)) return FoundBounded(cache, item, value);
        Touch(cache, item);
        value = item->value;
        ++cache.m_uHits;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The storage hands the record back as the removed value; the key callback runs last, when
    // the cache no longer knows the pair.
    static int Delete(Cache& cache, LookupKey key, void*& value, KeyRelease pfnDeleteKey) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "Delete");
        int code = Binding::CheckLookup(cache, "Delete", key);
        if (code == CL_SUCCESS) code = Binding::CheckRelease(cache, "Delete", pfnDeleteKey);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        if (cache.m_uCountElements == 0) return cache.ThrowError(CL_NOT_FOUND);
        void* removed = nullptr;
        code = Binding::StorageDelete(*cache.m_pStorage, key, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) return cache.ThrowError(code);
        Item* const item = static_cast<Item*>(removed);
        Leave(cache, item);
        --cache.m_uCountElements;
        const Key storedKey = item->key;
        value = ValueOf(cache, item);
        if (cache.m_bPairBounds) {
            ForgetWritten(cache, BoundsOf(item));
            FreeBounds(cache, item);
        }
        FreeRecord(cache, item);
        Keys::ReleaseKey(pfnDeleteKey, storedKey);
        return cache.ThrowError(code);
    }

    // The list is detached before any callback runs, so a callback that uses the cache finds
    // it empty, and a pair a callback inserts stays when DeleteAll returns.
    static int DeleteAll(Cache& cache, ValueRelease pfnDeleteValue, KeyRelease pfnDeleteKey) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "DeleteAll");
        int code = Binding::CheckRelease(cache, "DeleteAll", pfnDeleteKey);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        if (cache.m_uCountElements == 0) return cache.ThrowError(CL_SUCCESS);
        code = Binding::StorageDeleteAll(*cache.m_pStorage);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) {
            CL_PrintDebugError(
                "%s: DeleteAll - FAIL - Impossibile svuotare la cache sottostante. DeleteAll ha "
                "restituito errore <%d>.",
                kClassName, code);
            return cache.ThrowError(CL_ERROR);
        }
        Item* item = Detach(cache);
        while (item != nullptr) {
            Item* const older = item->older;
            const Key storedKey = item->key;
            void* const storedValue = ValueOf(cache, item);
            FreeBounds(cache, item);
            FreeRecord(cache, item);
            if (pfnDeleteValue != nullptr) pfnDeleteValue(storedValue);
            Keys::ReleaseKey(pfnDeleteKey, storedKey);
            item = older;
        }
        return cache.ThrowError(code);
    }

    // ---- Iteration: the handle is the current record, the list read from newest to oldest ----

    static int GetFirst(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        const int code = HandleRules::CheckStartHandle(kClassName, iterator);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        if (cache.m_pNewest == nullptr) return cache.ThrowError(CL_NOT_FOUND);
        iterator = cache.m_pNewest;
        return Deliver(cache, *cache.m_pNewest, value, key);
    }

    static int GetNext(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        if (iterator == nullptr) {
            return cache.ThrowError(
                HandleRules::RefuseHandle(kClassName, "GetNext", HandleRules::kNotNullConvention));
        }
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
        const int code = HandleRules::CheckDuplication(kClassName, source, destination);
        if (code != CL_SUCCESS) return cache.ThrowError(code);
        destination = const_cast<void*>(source);
        return cache.ThrowError(CL_SUCCESS);
    }

    // ---- Bounds: weight and time to live ----

    // The first weigher weighs every pair held, into their bound records (made here if the
    // cache has none yet); a sum past the largest value leaves every weight unknown again.
    static int SetMaxWeight(Cache& cache, unsigned long long maxWeight, Weigher pfnWeigh) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "SetMaxWeight");
        if (maxWeight != 0 && pfnWeigh == nullptr) {
            CL_PrintDebugError(
                "%s: SetMaxWeight - CL_BAD_PARAM - La funzione di peso risulta NULL.", kClassName);
            return cache.ThrowError(CL_BAD_PARAM);
        }
        if (pfnWeigh != nullptr) {
            if (!KeepPairBounds(cache, "SetMaxWeight")) return cache.ThrowError(CL_MEMORY_ERROR);
            if (maxWeight != 0 && !PrepareGhost(cache))
                return BoundsAllocationFailed(cache, "SetMaxWeight");
        }
        if (pfnWeigh != nullptr && cache.m_pfnWeigh == nullptr && !WeighHeldPairs(cache, pfnWeigh))
            return SumTooLarge(cache, "SetMaxWeight");
        if (pfnWeigh != nullptr) cache.m_pfnWeigh = pfnWeigh;
        cache.m_uMaxWeight = maxWeight;
        if (maxWeight == 0 || cache.m_uWeight <= maxWeight) return cache.ThrowError(CL_SUCCESS);
        const int mode = Mode(cache);
        const unsigned long long now = Now(cache);
        Departures gone;
        int code = CL_SUCCESS;
        while (cache.m_uWeight > maxWeight) {
            bool expired = false;
            Item* const victim = BoundedVictim(cache, now, expired);
            if (!TakeOut(cache, victim, expired, gone)) {
                code = RefusedRemoval(cache, "SetMaxWeight");
                break;
            }
        }
        HandOverAll(cache, gone, mode);
        return cache.ThrowError(code);
    }

    // The clock is read once, to date the pairs held when the first time to live is set.
    static int SetTimeToLive(Cache& cache, unsigned long long milliseconds,
                             unsigned long long (*pfnNowMilliseconds)()) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "SetTimeToLive");
        if (milliseconds != 0 && !KeepPairBounds(cache, "SetTimeToLive"))
            return cache.ThrowError(CL_MEMORY_ERROR);
        cache.m_pfnNowMilliseconds =
            pfnNowMilliseconds != nullptr ? pfnNowMilliseconds : SteadyMilliseconds;
        if (milliseconds != 0 && cache.m_uTimeToLive == 0) {
            const unsigned long long now = cache.m_pfnNowMilliseconds();
            for (Bounds* bounds = cache.m_pNewestWritten; bounds != nullptr; bounds = bounds->older)
                bounds->insertedAt = now;
        }
        cache.m_uTimeToLive = milliseconds;
        return cache.ThrowError(CL_SUCCESS);
    }

    // The pairs expire in the order they were inserted: the walk stops at the first that has
    // not.
    static int RemoveExpired(Cache& cache) {
        if (cache.m_pStorage == nullptr) return Unusable(cache, "RemoveExpired");
        if (cache.m_uTimeToLive == 0) return cache.ThrowError(CL_SUCCESS);
        const int mode = Mode(cache);
        const unsigned long long now = Now(cache);
        Departures gone;
        int code = CL_SUCCESS;
        while (cache.m_pOldestWritten != nullptr && IsExpired(cache, cache.m_pOldestWritten, now)) {
            if (!TakeOut(cache, cache.m_pOldestWritten->item, true, gone)) {
                code = RefusedRemoval(cache, "RemoveExpired");
                break;
            }
        }
        HandOverAll(cache, gone, mode);
        return cache.ThrowError(code);
    }

    // ---- Dump ----

    static void Dump(const Cache& cache, std::ostream& out) {
        WriteDumpHeader(out, kClassName);
        if constexpr (Binding::kDumpShowsAddress)
            out << "this = " << static_cast<const void*>(&cache) << std::endl;
        if (cache.m_pStorage == nullptr)
            WriteNullMember(out, "m_pStorage");
        else
            out << "m_pStorage = " << static_cast<const void*>(cache.m_pStorage) << std::endl;
        out << "m_uMaxPairs = " << cache.m_uMaxPairs << std::endl;
        out << "m_uCountElements = " << cache.m_uCountElements << std::endl;
        Binding::WriteModeMembers(cache, out);
        out << "m_uHits = " << cache.m_uHits << std::endl;
        out << "m_uMisses = " << cache.m_uMisses << std::endl;
        out << "m_uInsertions = " << cache.m_uInsertions << std::endl;
        out << "m_uEvictions = " << cache.m_uEvictions << std::endl;
        if (cache.m_bPairBounds) {
            out << "m_uWeight = " << cache.m_uWeight << std::endl;
            out << "m_uMaxWeight = " << cache.m_uMaxWeight << std::endl;
            out << "m_uTimeToLive = " << cache.m_uTimeToLive << std::endl;
            out << "m_uExpirations = " << cache.m_uExpirations << std::endl;
        }
        if (cache.m_pNewest == nullptr) {
            WriteNullMember(out, "m_pNewest");
        } else {
            out << "m_pNewest = SEE THE ELEMENT LIST BELOW:" << std::endl;
            unsigned int index = 0;
            for (const Item* item = cache.m_pNewest; item != nullptr; item = item->older) {
                out << "<" << index++ << ">\t" << item->key << "\t" << ValueOf(cache, item)
                    << std::endl;
            }
            out << "m_pNewest --- END" << std::endl;
        }
        WriteDumpFooter(out);
    }

private:
    // ---- Records and their marks ----

    static constexpr std::uintptr_t kVisited = 1;  // SIEVE: found since the hand last passed
    static constexpr std::uintptr_t kHitMask = 3;  // S3-FIFO: hits, capped at 3
    static constexpr std::uintptr_t kInMain = 4;   // S3-FIFO: the pair is in the main queue
    static constexpr std::uintptr_t kMarks = 7;
    static_assert(alignof(Item) > kMarks, "a record's address must leave three low bits free");

    // Every record comes and goes here, one size for every policy: a bound that keeps more per
    // pair grows the record here, for the caches that set it, leaving the policies alone.
    static Item* NewRecord(Cache&) { return new (std::nothrow) Item; }
    static void FreeRecord(Cache&, Item* item) { delete item; }

    static std::uintptr_t Word(const Item* item) { return reinterpret_cast<std::uintptr_t>(item); }
    static Item* Newer(const Item* item) {
        return reinterpret_cast<Item*>(Word(item->newer) & ~kMarks);
    }
    static std::uintptr_t Marks(const Item* item) { return Word(item->newer) & kMarks; }
    static void SetNewer(Item* item, Item* newer) {
        item->newer = reinterpret_cast<Item*>(Word(newer) | Marks(item));
    }
    static void SetMarks(Item* item, std::uintptr_t marks) {
        item->newer = reinterpret_cast<Item*>((Word(item->newer) & ~kMarks) | marks);
    }

    // ---- The list ----

    // Links the record, carrying `marks`, between two neighbours (either may be null: an end).
    static void LinkBetween(Cache& cache, Item* item, Item* newer, Item* older,
                            std::uintptr_t marks) {
        item->newer = reinterpret_cast<Item*>(Word(newer) | marks);
        item->older = older;
        if (newer != nullptr)
            newer->older = item;
        else
            cache.m_pNewest = item;
        if (older != nullptr)
            SetNewer(older, item);
        else
            cache.m_pOldest = item;
    }

    static void Unlink(Cache& cache, Item* item) {
        Item* const newer = Newer(item);
        Item* const older = item->older;
        if (newer != nullptr)
            newer->older = older;
        else
            cache.m_pNewest = older;
        if (older != nullptr)
            SetNewer(older, newer);
        else
            cache.m_pOldest = newer;
    }

    // Makes a listed record the newest (LRU: no marks). One that is not the newest already has
    // a newer neighbour, and the list a newest record, so only its older side needs a test.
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

    // Empties the list and hands its newest record over; the records stay chained by `older`.
    static Item* Detach(Cache& cache) {
        Item* const first = cache.m_pNewest;
        ClearList(cache);
        return first;
    }

    // The state of an empty list under every policy: no pair, no hand, no queues, no weight.
    static void ClearList(Cache& cache) {
        cache.m_pNewest = nullptr;
        cache.m_pOldest = nullptr;
        cache.m_uCountElements = 0;
        cache.m_pHand = nullptr;
        cache.m_pMainNewest = nullptr;
        cache.m_uSmallCount = 0;
        cache.m_pNewestWritten = nullptr;
        cache.m_pOldestWritten = nullptr;
        cache.m_uWeight = 0;
    }

    // ---- What each policy does ----

    // A new pair takes its place: the newest of the list, or (S3-FIFO, a key the ghost
    // remembers) the newest of the main queue.
    static void Enqueue(Cache& cache, Item* item, bool toMain) {
        if (toMain) {
            LinkBetween(cache, item, SmallOldest(cache), cache.m_pMainNewest, kInMain);
            cache.m_pMainNewest = item;
            return;
        }
        LinkBetween(cache, item, nullptr, cache.m_pNewest, 0);
        if (cache.m_ePolicy == EvictionPolicy::S3Fifo) ++cache.m_uSmallCount;
    }

    // A pair leaves the list (removed, or evicted once the storage gave it up); the hand and the
    // queue boundary move off it.
    static void Leave(Cache& cache, Item* item) {
        if (cache.m_ePolicy == EvictionPolicy::Sieve) {
            if (cache.m_pHand == item) cache.m_pHand = Newer(item);
        } else if (cache.m_ePolicy == EvictionPolicy::S3Fifo) {
            if ((Marks(item) & kInMain) == 0)
                --cache.m_uSmallCount;
            else if (cache.m_pMainNewest == item)
                cache.m_pMainNewest = item->older;
        }
        Unlink(cache, item);
    }

    // A hit as the policy notes it: LRU promotes, the others mark.
    static void Touch(Cache& cache, Item* item) {
        if (cache.m_ePolicy == EvictionPolicy::Lru)
            Promote(cache, item);
        else
            MarkHit(cache, item);
    }

    // SIEVE marks the pair visited; S3-FIFO counts the hit, up to 3.
    static void MarkHit(Cache& cache, Item* item) {
        const std::uintptr_t word = Word(item->newer);
        if (cache.m_ePolicy == EvictionPolicy::Sieve) {
            if ((word & kVisited) == 0) item->newer = reinterpret_cast<Item*>(word | kVisited);
        } else if ((word & kHitMask) != kHitMask) {
            item->newer = reinterpret_cast<Item*>(word + 1);
        }
    }

    // The pair the policy evicts from a full cache, still listed. The policy's own moves on the
    // way (SIEVE's cleared marks, S3-FIFO's promotions and second chances) are done; they are
    // not evictions.
    static Item* ChooseVictim(Cache& cache) {
        if (cache.m_ePolicy == EvictionPolicy::Lru) return cache.m_pOldest;
        if (cache.m_ePolicy == EvictionPolicy::Sieve) return SieveVictim(cache);
        return S3FifoVictim(cache);
    }

    // The hand walks toward newer pairs, round to the oldest after the newest, clearing marks;
    // the first unmarked pair is the one. Every pair's mark is cleared within one round.
    static Item* SieveVictim(Cache& cache) {
        Item* hand = cache.m_pHand != nullptr ? cache.m_pHand : cache.m_pOldest;
        for (;;) {
            const std::uintptr_t word = Word(hand->newer);
            if ((word & kVisited) == 0) return hand;
            hand->newer = reinterpret_cast<Item*>(word & ~kVisited);
            hand = reinterpret_cast<Item*>(word & ~kMarks);
            if (hand == nullptr) hand = cache.m_pOldest;
        }
    }

    // The small queue's share of the bound: a tenth, at least one pair.
    static unsigned int SmallShare(const Cache& cache) {
        const unsigned int share = cache.m_uMaxPairs / 10;
        return share == 0 ? 1 : share;
    }
    static unsigned int MainShare(const Cache& cache) {
        return cache.m_uMaxPairs - SmallShare(cache);
    }

    // The small queue's oldest pair, or null when the small queue is empty.
    static Item* SmallOldest(const Cache& cache) {
        return cache.m_pMainNewest != nullptr ? Newer(cache.m_pMainNewest) : cache.m_pOldest;
    }

    // From the small queue while it holds its share (or the main queue is empty): its oldest
    // pair, if hit, becomes the main queue's newest (the two are neighbours in the list: only
    // the boundary moves), and a main queue then above its share makes room by its own rule;
    // an unhit one is the victim. Else the main queue's rule.
    static Item* S3FifoVictim(Cache& cache) {
        const unsigned int smallShare = SmallShare(cache);
        const unsigned int mainShare = cache.m_uMaxPairs - smallShare;
        for (;;) {
            const unsigned int mainCount = cache.m_uCountElements - cache.m_uSmallCount;
            if (cache.m_uSmallCount < smallShare && mainCount != 0) return MainVictim(cache);
            Item* const oldest = SmallOldest(cache);
            if ((Marks(oldest) & kHitMask) == 0) return oldest;
            SetMarks(oldest, kInMain);
            cache.m_pMainNewest = oldest;
            --cache.m_uSmallCount;
            if (mainCount + 1 > mainShare) return MainVictim(cache);
        }
    }

    // The main queue's oldest pair leaves if its count is 0, else goes back to the main queue's
    // newest end with one hit less.
    static Item* MainVictim(Cache& cache) {
        for (;;) {
            Item* const oldest = cache.m_pOldest;
            const std::uintptr_t hits = Marks(oldest) & kHitMask;
            if (hits == 0) return oldest;
            SetMarks(oldest, kInMain | (hits - 1));
            if (oldest == cache.m_pMainNewest) continue;  // alone in the main queue
            Unlink(cache, oldest);
            LinkBetween(cache, oldest, SmallOldest(cache), cache.m_pMainNewest, Marks(oldest));
            cache.m_pMainNewest = oldest;
        }
    }

    // The bookkeeping of an eviction the storage has taken effect on: S3-FIFO remembers a key
    // evicted from the small queue, SIEVE's hand rests at the victim's newer neighbour.
    static void Evicted(Cache& cache, Item* victim) {
        if (cache.m_ePolicy == EvictionPolicy::Sieve) {
            cache.m_pHand = Newer(victim);
        } else if (cache.m_ePolicy == EvictionPolicy::S3Fifo && (Marks(victim) & kInMain) == 0 &&
                   cache.m_pGhost != nullptr) {
            cache.m_pGhost->Remember(Binding::Keys::Fingerprint(victim->key));
        }
        Leave(cache, victim);
        --cache.m_uCountElements;
        ++cache.m_uEvictions;
    }

    static bool GhostRemembers(const Cache& cache, Key key) {
        return cache.m_pGhost != nullptr &&
               cache.m_pGhost->Remembers(Binding::Keys::Fingerprint(key));
    }

    // What an eviction needs beyond the victim's record, allocated before anything changes:
    // SIEVE and S3-FIFO carry the new pair in a spare record (their victim is known only once
    // the storage took the new pair), and S3-FIFO's ghost is made at the first eviction.
    static bool PrepareEviction(Cache& cache) {
        if (cache.m_ePolicy == EvictionPolicy::Lru) return true;
        if (cache.m_pSpare == nullptr) {
            cache.m_pSpare = NewRecord(cache);
            if (cache.m_pSpare == nullptr) return false;
        }
        if (cache.m_ePolicy != EvictionPolicy::S3Fifo || cache.m_pGhost != nullptr ||
            MainShare(cache) == 0)
            return true;
        cache.m_pGhost = EvictionGhost::Create(MainShare(cache));
        return cache.m_pGhost != nullptr;
    }

    // ---- A full cache ----

    // The new pair enters the storage before the victim leaves it, so whatever the storage
    // refuses leaves every pair where it was and evicts nothing; but a storage with no room for
    // it (CL_OVERFLOW) has the victim leave first. LRU knows its victim beforehand and carries
    // the new pair in its record, read early so that the load of a record long unused runs
    // alongside the storage's work; SIEVE and S3-FIFO carry it in the spare record, which the
    // victim's record then replaces. The callbacks run last, on a cache that is whole again,
    // so they may use it; the evicted key goes by the mode it was stored under.
    static int InsertFull(Cache& cache, Storage& storage, Key stored, void* value, int flag) {
        int code;
        if (CL_UNLIKELY(!PrepareEviction(cache))) {
            code = AllocationFailed(cache, stored, "Impossibile allocare l'elemento.");
            Keys::DiscardStoredKey(stored, flag);
            return code;
        }
        const bool lru = cache.m_ePolicy == EvictionPolicy::Lru;
        Item* const carrier = lru ? cache.m_pOldest : cache.m_pSpare;
        const Key earlyKey = lru ? carrier->key : Key();
        void* const earlyValue = lru ? carrier->value : nullptr;
        const bool toMain = GhostRemembers(cache, stored);
        code = Binding::StorageInsert(storage, stored, carrier);
        if (code == CL_OVERFLOW) return MakeRoomFirst(cache, storage, stored, value, flag, toMain);
        if (code != CL_SUCCESS) {
            Keys::DiscardStoredKey(stored, flag);
            return cache.ThrowError(code);
        }
        Item* const victim = lru ? carrier : ChooseVictim(cache);
        const Key leavingKey = lru ? earlyKey : victim->key;
        void* const leavingValue = lru ? earlyValue : victim->value;
        const int leavingMode = Mode(cache);
        void* removed = nullptr;
        code = Binding::StorageDelete(storage, leavingKey, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL)
            return UndoInsertion(cache, stored, code);
        carrier->key = stored;
        carrier->value = value;
        if (lru) {
            Promote(cache, carrier);
            ++cache.m_uEvictions;
        } else {
            Evicted(cache, victim);
            cache.m_pSpare = victim;
            Enqueue(cache, carrier, toMain);
            ++cache.m_uCountElements;
        }
        ++cache.m_uInsertions;
        HandOver(cache, leavingKey, leavingValue, leavingMode);
        // A callback that used the cache recorded its own code; this insertion's comes last.
        return cache.ThrowError(code);
    }

    // The storage had no room for the new pair: the victim leaves first (through the callbacks,
    // as any eviction), then the new pair enters in its record. A key the storage already holds
    // is refused as such first, whatever the storage checked first; a storage that still
    // refuses has its code passed on, the victim gone.
    static int MakeRoomFirst(Cache& cache, Storage& storage, Key stored, void* value, int flag,
                             bool toMain) {
        void* found = nullptr;
        if (Binding::StorageFind(storage, stored, found) == CL_SUCCESS) {
            Keys::DiscardStoredKey(stored, flag);
            return cache.ThrowError(CL_ALREADY_EXISTS);
        }
        const int leavingMode = Mode(cache);
        Item* const victim = ChooseVictim(cache);
        const Key leavingKey = victim->key;
        void* const leavingValue = victim->value;
        void* removed = nullptr;
        int code = Binding::StorageDelete(storage, leavingKey, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) {
            Keys::DiscardStoredKey(stored, flag);
            return RefusedEviction(cache, code);
        }
        Evicted(cache, victim);
        const int retry = Binding::StorageInsert(storage, stored, victim);
        if (retry == CL_SUCCESS) {
            victim->key = stored;
            victim->value = value;
            Enqueue(cache, victim, toMain);
            ++cache.m_uCountElements;
            ++cache.m_uInsertions;
        } else {
            Keys::DiscardStoredKey(stored, flag);
            FreeRecord(cache, victim);
            code = retry;
        }
        HandOver(cache, leavingKey, leavingValue, leavingMode);
        return cache.ThrowError(code);
    }

    // The evicted value to its callback, then the key by the mode it was stored under.
    static void HandOver(Cache& cache, Key key, void* value, int mode) {
        if (cache.m_pfnEvictValue != nullptr) cache.m_pfnEvictValue(value);
        Binding::GiveEvictedKey(cache, key, mode);
    }

    // The storage would not give the victim up: the new pair leaves it again.
    CL_COLD static int UndoInsertion(Cache& cache, Key stored, int code) {
        void* removed = nullptr;
        Binding::StorageDelete(*cache.m_pStorage, stored, removed);
        Keys::DiscardStoredKey(stored, Mode(cache));
        return RefusedEviction(cache, code);
    }

    CL_COLD static int RefusedEviction(Cache& cache, int code) {
        CL_PrintDebugError(
            "%s: Insert - FAIL - Impossibile eliminare l'elemento meno recente. Delete ha "
            "restituito errore <%d>.",
            kClassName, code);
        return cache.ThrowError(CL_ERROR);
    }

    // ---- Bounds: the pairs' bound records ----
    //
    // From the first bound or weigher on, every pair has a bound record and its record's
    // `value` points to it; the records are chained in the order of insertion, which is the
    // order pairs expire in (one time to live for all, a clock that never goes back):
    //
    //   m_pNewestWritten -> [Bounds] <-> [Bounds] <-> ... <-> [Bounds] <- m_pOldestWritten
    //                          |  (value, item, weight, insertedAt)
    //   Item { key, value = &Bounds, newer, older }
    //
    // Every operation that removes pairs for a bound takes each out of the storage, the list
    // and the chain first (TakeOut), and hands them over to the callbacks only once the cache
    // is whole again (HandOverAll).

    static unsigned long long SteadyMilliseconds() {
        return static_cast<unsigned long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    // The clock's time, or 0 when pairs never expire (the clock is then not called).
    static unsigned long long Now(Cache& cache) {
        return cache.m_uTimeToLive != 0 ? cache.m_pfnNowMilliseconds() : 0;
    }

    static bool IsExpired(const Cache& cache, const Bounds* bounds, unsigned long long now) {
        return cache.m_uTimeToLive != 0 && now >= bounds->insertedAt &&
               now - bounds->insertedAt >= cache.m_uTimeToLive;
    }

    static Bounds* BoundsOf(const Item* item) { return static_cast<Bounds*>(item->value); }

    static void* ValueOf(const Cache& cache, const Item* item) {
        return cache.m_bPairBounds ? BoundsOf(item)->value : item->value;
    }

    // Releases a record's bound record, if the cache keeps them.
    static void FreeBounds(Cache& cache, Item* item) {
        if (cache.m_bPairBounds) delete BoundsOf(item);
    }

    static void AppendWritten(Cache& cache, Bounds* bounds) {
        bounds->newer = nullptr;
        bounds->older = cache.m_pNewestWritten;
        if (cache.m_pNewestWritten != nullptr)
            cache.m_pNewestWritten->newer = bounds;
        else
            cache.m_pOldestWritten = bounds;
        cache.m_pNewestWritten = bounds;
    }

    // Unchains a bound record and takes its weight off the sum.
    static void ForgetWritten(Cache& cache, Bounds* bounds) {
        if (bounds->newer != nullptr)
            bounds->newer->older = bounds->older;
        else
            cache.m_pNewestWritten = bounds->older;
        if (bounds->older != nullptr)
            bounds->older->newer = bounds->newer;
        else
            cache.m_pOldestWritten = bounds->newer;
        cache.m_uWeight -= bounds->weight;
    }

    // Gives every pair held a bound record (weight 0, undated), in the list's order from the
    // oldest; all are allocated before any is attached, so a failure changes nothing.
    static bool KeepPairBounds(Cache& cache, const char* operation) {
        if (cache.m_bPairBounds) return true;
        Bounds* made = nullptr;
        for (unsigned int count = 0; count < cache.m_uCountElements; ++count) {
            Bounds* const bounds = new (std::nothrow) Bounds;
            if (bounds == nullptr) {
                while (made != nullptr) {
                    Bounds* const next = made->older;
                    delete made;
                    made = next;
                }
                BoundsAllocationFailed(cache, operation);
                return false;
            }
            bounds->older = made;
            made = bounds;
        }
        for (Item* item = cache.m_pOldest; item != nullptr; item = Newer(item)) {
            Bounds* const bounds = made;
            made = made->older;
            bounds->value = item->value;
            bounds->item = item;
            bounds->weight = 0;
            bounds->insertedAt = 0;
            AppendWritten(cache, bounds);
            item->value = bounds;
        }
        cache.m_uWeight = 0;
        cache.m_bPairBounds = true;
        return true;
    }

    // Weighs every pair held once; false, with every weight back to 0, when the sum would pass
    // the largest value.
    static bool WeighHeldPairs(Cache& cache, Weigher pfnWeigh) {
        unsigned long long sum = 0;
        bool fits = true;
        for (Bounds* bounds = cache.m_pOldestWritten; bounds != nullptr && fits;
             bounds = bounds->newer) {
            bounds->weight = pfnWeigh(bounds->item->key, bounds->value);
            fits = bounds->weight <= ULLONG_MAX - sum;
            if (fits) sum += bounds->weight;
        }
        if (!fits) {
            for (Bounds* bounds = cache.m_pOldestWritten; bounds != nullptr; bounds = bounds->newer)
                bounds->weight = 0;
            return false;
        }
        cache.m_uWeight = sum;
        return true;
    }

    // S3-FIFO's ghost, made before the first eviction as the full cache's is.
    static bool PrepareGhost(Cache& cache) {
        if (cache.m_ePolicy != EvictionPolicy::S3Fifo || cache.m_pGhost != nullptr ||
            MainShare(cache) == 0)
            return true;
        cache.m_pGhost = EvictionGhost::Create(MainShare(cache));
        return cache.m_pGhost != nullptr;
    }

    // The pair that leaves when room is needed: the oldest inserted if it has expired, else the
    // policy's victim.
    static Item* BoundedVictim(Cache& cache, unsigned long long now, bool& expired) {
        expired =
            cache.m_pOldestWritten != nullptr && IsExpired(cache, cache.m_pOldestWritten, now);
        return expired ? cache.m_pOldestWritten->item : ChooseVictim(cache);
    }

    // The pairs taken out for a bound, in the order they left, chained through `older`.
    struct Departures {
        Departures() : first(nullptr), end(&first) {}
        Departures(const Departures&) = delete;
        Departures& operator=(const Departures&) = delete;
        Item* first;
        Item** end;
    };

    // Takes a listed pair out of the storage, the list and the chain, counted as an expiration
    // or an eviction, and appends it to `gone` for HandOverAll. False, nothing
    // changed, when the storage will not give it up.
    static bool TakeOut(Cache& cache, Item* item, bool expired, Departures& gone) {
        void* removed = nullptr;
        const int code = Binding::StorageDelete(*cache.m_pStorage, item->key, removed);
        if (code != CL_SUCCESS && code != CL_MEMORY_ERROR_NOT_FAIL) return false;
        if (expired) {
            Leave(cache, item);
            --cache.m_uCountElements;
            ++cache.m_uExpirations;
        } else {
            Evicted(cache, item);
        }
        ForgetWritten(cache, BoundsOf(item));
        item->older = nullptr;
        *gone.end = item;
        gone.end = &item->older;
        return true;
    }

    // The pairs taken out, to the eviction callbacks in the order they left, their records
    // released first; the keys go by the mode they were stored under.
    static void HandOverAll(Cache& cache, Departures& gone, int mode) {
        Item* item = gone.first;
        gone.first = nullptr;
        gone.end = &gone.first;
        while (item != nullptr) {
            Item* const next = item->older;
            const Key key = item->key;
            void* const value = BoundsOf(item)->value;
            delete BoundsOf(item);
            FreeRecord(cache, item);
            HandOver(cache, key, value, mode);
            item = next;
        }
    }

    // A hit on a cache with bounds: an expired pair leaves as an expiration and the lookup
    // misses; else the hit as without bounds. Kept out of Find, whose hit without bounds then
    // keeps as few registers as it did before bounds existed.
    CL_NOINLINE static int FoundBounded(Cache& cache, Item* item, void*& value) {
        Bounds* const bounds = BoundsOf(item);
        if (CL_UNLIKELY(cache.m_uTimeToLive != 0 &&
                        IsExpired(cache, bounds, cache.m_pfnNowMilliseconds()))) {
            const int mode = Mode(cache);
            Departures gone;
            if (!TakeOut(cache, item, true, gone))
                return cache.ThrowError(RefusedRemoval(cache, "Find"));
            ++cache.m_uMisses;
            HandOverAll(cache, gone, mode);
            return cache.ThrowError(CL_NOT_FOUND);
        }
        Touch(cache, item);
        value = bounds->value;
        ++cache.m_uHits;
        return cache.ThrowError(CL_SUCCESS);
    }

    // An insertion into a cache with bounds. Before anything changes: a key held is refused
    // (unless its pair has expired), the records are made, the pair is weighed and a weight
    // above the bound or past the largest sum refused. Then the expired pair of the same key
    // leaves, the new pair enters the storage (a storage with no room for it at the count
    // bound has a victim leave first), and victims leave, expired ones first, until both bounds
    // hold with the new pair, which is listed last. The callbacks run at the end.
    CL_NOINLINE static int InsertBounded(Cache& cache, Storage& storage, Key stored, void* value,
                                         int flag) {
        const int mode = Mode(cache);
        const unsigned long long now = Now(cache);
        Item* held = nullptr;
        void* found = nullptr;
        if (Binding::StorageFind(storage, stored, found) == CL_SUCCESS) {
            held = static_cast<Item*>(found);
            if (!IsExpired(cache, BoundsOf(held), now)) {
                Keys::DiscardStoredKey(stored, flag);
                return cache.ThrowError(CL_ALREADY_EXISTS);
            }
        }
        Item* const item = NewRecord(cache);
        Bounds* const bounds = item != nullptr ? new (std::nothrow) Bounds : nullptr;
        if (CL_UNLIKELY(bounds == nullptr || !PrepareGhost(cache))) {
            delete bounds;
            FreeRecord(cache, item);
            Keys::DiscardStoredKey(stored, flag);
            return BoundsAllocationFailed(cache, "Insert");
        }
        const unsigned long long weight =
            cache.m_pfnWeigh != nullptr ? cache.m_pfnWeigh(stored, value) : 0;
        int code = CL_SUCCESS;
        if (cache.m_uMaxWeight != 0 && weight > cache.m_uMaxWeight) {
            const KeyText text(stored);
            CL_PrintDebugError(
                "%s: Insert - CL_BAD_PARAM - Il peso <%llu> della chiave <%s> supera il limite "
                "<%llu>.",
                kClassName, weight, text.Text(), cache.m_uMaxWeight);
            code = CL_BAD_PARAM;
        }
        Departures gone;
        if (code == CL_SUCCESS && held != nullptr && !TakeOut(cache, held, true, gone))
            code = RefusedRemoval(cache, "Insert");
        if (code == CL_SUCCESS && cache.m_uMaxWeight == 0 && weight > ULLONG_MAX - cache.m_uWeight)
            code = SumTooLarge(cache, "Insert");
        if (code == CL_SUCCESS) {
            const bool toMain = GhostRemembers(cache, stored);
            code = Binding::StorageInsert(storage, stored, item);
            if (code == CL_OVERFLOW && cache.m_uCountElements >= cache.m_uMaxPairs) {
                bool expired = false;
                Item* const victim = BoundedVictim(cache, now, expired);
                code = TakeOut(cache, victim, expired, gone)
                           ? Binding::StorageInsert(storage, stored, item)
                           : RefusedRemoval(cache, "Insert");
            }
            const bool entered = code == CL_SUCCESS;
            if (entered) code = MakeRoomFor(cache, weight, now, gone);
            if (code == CL_SUCCESS) {
                item->key = stored;
                item->value = bounds;
                bounds->value = value;
                bounds->item = item;
                bounds->weight = weight;
                bounds->insertedAt = now;
                AppendWritten(cache, bounds);
                cache.m_uWeight += weight;
                Enqueue(cache, item, toMain);
                ++cache.m_uCountElements;
                ++cache.m_uInsertions;
            } else if (entered) {
                void* removed = nullptr;
                Binding::StorageDelete(storage, stored, removed);
            }
        }
        if (code != CL_SUCCESS) {
            delete bounds;
            FreeRecord(cache, item);
            Keys::DiscardStoredKey(stored, flag);
        }
        HandOverAll(cache, gone, mode);
        return cache.ThrowError(code);
    }

    // Victims leave until a pair of that weight fits beside the others within both bounds.
    static int MakeRoomFor(Cache& cache, unsigned long long weight, unsigned long long now,
                           Departures& gone) {
        while (cache.m_uCountElements >= cache.m_uMaxPairs ||
               (cache.m_uMaxWeight != 0 && cache.m_uWeight > cache.m_uMaxWeight - weight)) {
            bool expired = false;
            Item* const victim = BoundedVictim(cache, now, expired);
            if (!TakeOut(cache, victim, expired, gone)) return RefusedRemoval(cache, "Insert");
        }
        return CL_SUCCESS;
    }

    CL_COLD static int BoundsAllocationFailed(Cache& cache, const char* operation) {
        CL_PrintDebugError("%s: %s - CL_MEMORY_ERROR - Impossibile allocare l'elemento.",
                           kClassName, operation);
        return cache.ThrowError(CL_MEMORY_ERROR);
    }

    CL_COLD static int SumTooLarge(Cache& cache, const char* operation) {
        CL_PrintDebugError(
            "%s: %s - CL_BAD_PARAM - La somma dei pesi supera il valore massimo rappresentabile.",
            kClassName, operation);
        return cache.ThrowError(CL_BAD_PARAM);
    }

    // The storage would not give up a pair leaving for a bound: CL_ERROR with its line.
    CL_COLD static int RefusedRemoval(Cache&, const char* operation) {
        CL_PrintDebugError(
            "%s: %s - FAIL - Impossibile eliminare un elemento dalla cache sottostante.",
            kClassName, operation);
        return CL_ERROR;
    }

    // ---- Small helpers ----

    static int Mode(const Cache& cache) { return Keys::ModeOf(cache); }

    // A lookup the storage did not answer with a pair: a miss is counted, any other code is
    // passed on as it is.
    static int Missed(Cache& cache, int code) {
        if (code == CL_NOT_FOUND) ++cache.m_uMisses;
        return cache.ThrowError(code);
    }

    static int Deliver(Cache& cache, const Item& item, void*& value, KeyOut key) {
        value = ValueOf(cache, &item);
        Keys::CopyOut(item.key, key);
        return cache.ThrowError(CL_SUCCESS);
    }

    // An allocation for an insertion failed (the key copy when `text` is null, else what the
    // text names). A key the cache already holds (in a pair that has not expired) is refused as
    // it would have been without the failure; otherwise CL_MEMORY_ERROR with its line.
    CL_COLD static int AllocationFailed(Cache& cache, LookupKey key, const char* text) {
        void* found = nullptr;
        if (Binding::StorageFind(*cache.m_pStorage, key, found) == CL_SUCCESS &&
            !(cache.m_bPairBounds &&
              IsExpired(cache, BoundsOf(static_cast<Item*>(found)), Now(cache))))
            return cache.ThrowError(CL_ALREADY_EXISTS);
        if (text == nullptr) return cache.ThrowError(RefuseKeyCopy(kClassName));
        CL_PrintDebugError("%s: Insert - CL_MEMORY_ERROR - %s", kClassName, text);
        return cache.ThrowError(CL_MEMORY_ERROR);
    }

    CL_COLD static int Unusable(Cache& cache, const char* operation) {
        CL_PrintDebugError(
            "%s: %s - CL_INVALID_OPERATION - La cache sottostante non "
            "\xE8"
            " utilizzabile.",
            kClassName, operation);
        return cache.ThrowError(CL_INVALID_OPERATION);
    }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_EVICTING_CACHE_H
