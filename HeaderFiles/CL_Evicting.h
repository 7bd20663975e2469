// SPDX-License-Identifier: MIT
/*
 * Bounded caches over any strategy: an evicting cache holds at most a fixed number of pairs in
 * a cache of its own family (hash, vector, tree, map) and, when an insertion finds it full,
 * evicts one pair chosen by its policy, handing its value (and a key copy it made) to the
 * caller's callbacks.
 *
 * The policies (EvictionPolicy, given at construction, LRU by default):
 * - LRU: Insert and a successful Find make a pair the most recently used; the least recently
 *   used pair leaves. Iteration: from the most to the least recently used.
 * - SIEVE: the pairs stay in insertion order and a Find only marks its pair visited. A hand
 *   walks from the oldest pair toward newer ones (from where it last stopped), clearing marks,
 *   and evicts the first pair it finds unmarked; it then rests at that pair's newer neighbour,
 *   going round to the oldest after the newest. Iteration: from the newest to the oldest pair.
 * - S3-FIFO: a small queue (a tenth of the bound, at least one pair) takes new keys and a main
 *   queue the rest; each pair counts its Find hits up to 3. A full cache takes from the small
 *   queue while it holds at least its share (or the main queue is empty): its oldest pair moves
 *   to the main queue if it was hit, else leaves and its key is remembered in a ghost queue of
 *   64-bit fingerprints, as long as the main queue's share. A new key the ghost remembers enters
 *   the main queue directly. The main queue's oldest pair leaves if its count is 0, else goes
 *   back to the main queue's newest end with its count lowered by one. Iteration: the small
 *   queue from its newest to its oldest pair, then the main queue from its newest to its oldest.
 * Under every policy iteration changes nothing the policy reads, Delete and DeleteAll never
 * reach the eviction callbacks, and the bound is never passed.
 *
 * Threads: every operation that returns a code writes the cache (its last error, and Find marks
 * the pair it finds as used and counts a hit or a miss), so none may run at the same time as
 * another operation on the same cache or on the cache under it. Caches that several threads share
 * are in CL_Concurrent.h.
 *
 * Internal: the friend declarations name the library's own template and bindings
 * (EvictingCacheAlgorithms and the family bindings), declared here only to be befriended and
 * defined in its sources; they and the records below (EvictingItem_, EvictionGhost) are the
 * library's own, no part of the interface.
 */
#ifndef CL_EVICTING_H
#define CL_EVICTING_H

#include <ostream>

#include "CL_Int64.h"
#include "CL_String.h"

namespace CacheLibrary {

// How an evicting cache chooses the pair that leaves when it must make room.
enum class EvictionPolicy { Lru, Sieve, S3Fifo };

// The eviction algorithms both key families share, their bindings and the ghost queue of
// S3-FIFO; defined with the library's sources.
template <class Binding>
class EvictingCacheAlgorithms;
struct StringEvictingBinding;
struct Int64EvictingBinding;
class EvictionGhost;

namespace String {

// One pair of an evicting string cache: its stored key, its value and its neighbours in the
// list of pairs. The underlying cache stores the same key pointer with this record as its value.
// Under SIEVE and S3-FIFO the three low bits of `newer` hold the policy's marks of the pair.
struct EvictingItem_ {
    char* key;
    void* value;
    EvictingItem_* newer;
    EvictingItem_* older;
};

// What a cache that has set a bound keeps of each pair beside its record: the value (the
// record's `value` then points here), the pair's record, its neighbours in the order of
// insertion, its weight and its insertion time.
struct EvictingBounds_ {
    void* value;
    EvictingItem_* item;
    EvictingBounds_* newer;
    EvictingBounds_* older;
    unsigned long long weight;
    unsigned long long insertedAt;
};

// The evicting string cache. Design:
// - The underlying cache (given empty, held by reference, never owned) maps each key to the
//   pair's record; the evicting cache keeps the records in one doubly linked list, in the order
//   of its policy (above). It uses the underlying cache only through the interface and always
//   inserts into it with the flag 0.
// - Keys: the modes of every string cache (the first insertion into an empty cache picks it;
//   mixed modes and, in mode 1, key-release callbacks other than CL_DeleteKeyString are refused).
//   In duplicating mode the evicting cache makes the one copy of the key and the underlying
//   cache keeps that very pointer: one copy per pair.
// - Eviction: an Insert into a full cache first puts the new pair into the underlying cache and
//   then removes the policy's victim from it, so a refused insertion (CL_MEMORY_ERROR,
//   CL_ALREADY_EXISTS, passed on unchanged) evicts nothing. An underlying cache with no room for
//   the new pair (CL_OVERFLOW while the cache is at its bound, as a vector capped at the bound
//   or a hash table of exactly that many slots gives) has the victim leave first, then takes the
//   new pair; should it still refuse, its code is passed on and the victim stays evicted. Below
//   the bound a CL_OVERFLOW is passed on with nothing evicted. The evicted pair's value goes to
//   the value callback and, when the key was stored in duplicating mode, its key copy to the key
//   callback, once, after the cache has forgotten the pair (a callback that changes the cache's
//   mode does not change where the key goes); the key callback then owns the copy and releases
//   it with CL_DeleteKeyString. A null key callback has the cache release its copy itself; a
//   null value callback drops the value. A key stored in mode 0 stays the caller's: no callback.
//   An Insert of a key already held answers CL_ALREADY_EXISTS, even when an allocation fails.
// - Over a hash cache every eviction leaves a deleted record that later probes walk past, and
//   deleted records soon take every never-used slot. With the basic functions a lookup that
//   misses then stops after the longest placement the table has seen rather than walking the
//   whole table, and that walk is shorter the more room the table has. In the steady state of
//   eviction a miss with its insertion and eviction measured about 3 times the classic list-and-
//   map LRU's at 10^3 integer pairs over a hash cache with room for one pair more than the
//   bound, and 1.1 to 1.5 times over one with room for twice the bound, which then costs about
//   120 bytes more per pair (a deleted record in every slot); docs/eviction.md has every row.
//   With functions of the caller's own it walks the whole table. The tree cache keeps its
//   O(log n) in any case.
// - Handles are the records themselves (nothing allocated). Under LRU, Find and Insert move
//   pairs to the front, and under every policy an eviction moves pairs, so a running iteration
//   may miss or meet again a pair that moved; Delete and DeleteAll free records, so no handle
//   may be used after either.
// - Memory per pair: a 32-byte record (plus the allocator's overhead) under every policy (SIEVE
//   and S3-FIFO keep their marks in the low bits of a link), what the underlying cache spends on
//   a pair, and in duplicating mode the key copy (length plus one byte). SIEVE and S3-FIFO keep
//   one spare record per cache from the first eviction on. S3-FIFO's ghost, made at the first
//   eviction, remembers up to 9 keys in 10 of the bound, 12 bytes each (a 64-bit fingerprint and
//   a link; no key copy) and 8 to 16 bytes of buckets per remembered key: about 18 to 25 bytes
//   per pair (19 at a bound of 10^3, 21 at 10^5).
// - Bounds (SetMaxWeight, SetTimeToLive; none by default): after an insertion pairs leave by
//   the policy, through the eviction callbacks, until both the count and the weight are within
//   their bounds, the new pair last; an expired pair leaves before any other. A pair heavier
//   than the bound is refused with CL_BAD_PARAM (its key copy released, nothing evicted). Pairs
//   expire after write: a Find that meets an expired pair removes it through the eviction
//   callbacks, counts a miss and an expiration and answers CL_NOT_FOUND; an Insert of its key
//   removes it the same way and stores the new pair. Until a Find, an Insert or RemoveExpired
//   meets it, an expired pair is still seen by iteration and GetItemsCount. Every pair removed
//   for a bound is out of the storage and the list before the first callback runs, so a
//   callback finds a whole cache.
// - What the bounds cost: a cache that never sets one pays one test on a hit and one on an
//   insertion, and nothing per pair. From the first bound or weigher on (for the cache's life),
//   each pair also has a 48-byte bound record (its value, weight, insertion time and place in
//   the order of insertion; 56 bytes with glibc's overhead), which a hit reads too, and an
//   insertion looks its key up once more before the storage is asked. A Find under a time to
//   live reads the clock, whose read also waits for the loads before it: measured over a hash
//   cache of integers, a hit of about 7 ns without bounds took 8.5 with a weight bound and 29
//   with a time to live at 10^3 pairs, and 45 ns took 75 and 250 at 10^5.
// - The destructor removes its pairs from the underlying cache (leaving it empty and usable)
//   and releases its records and key copies; values are the caller's and are left alone.
// - A cache, its underlying cache and its handles belong to one thread at a time.
class CL_EXPORT CEvictingStringCache : public CStringCache {
public:
    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty cache of at most maxPairs pairs (0 is taken as 1) over the empty storage, with
    // the callbacks that receive evicted values and keys (either may be null). A storage that is
    // not empty is refused: the line is sent and every operation gives CL_INVALID_OPERATION.
    CEvictingStringCache(CStringCache& storage, unsigned int maxPairs, void (*pfnEvictValue)(void*),
                         void (*pfnEvictKey)(char*&), EvictionPolicy policy = EvictionPolicy::Lru);
    // An evicting cache cannot share its storage with a copy of itself.
    CEvictingStringCache(const CEvictingStringCache&) = delete;
    CEvictingStringCache& operator=(const CEvictingStringCache&) = delete;
    // Empties the storage and releases the records and the key copies; values are left alone.
    ~CEvictingStringCache() override;

    // Adds the pair (LRU: as the most recently used), evicting the policy's victim from a full
    // cache. CL_BAD_PARAM for a null key, CL_INVALID_MEMORY_MANAGEMENT for a mixed mode,
    // CL_MEMORY_ERROR, and whatever the storage refuses with (CL_ALREADY_EXISTS, CL_OVERFLOW);
    // a refused insertion keeps no copy and evicts nothing, but see Eviction above for a
    // storage with no room.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The value stored under the key, the hit noted by the policy (LRU: the pair becomes the
    // most recently used); CL_NOT_FOUND with the value left alone. Counts a hit or a miss.
    int Find(const char* key, void*& value) override;
    // Removes the pair, hands its value back and its stored key to the callback (never to the
    // eviction callbacks); the key-release rule of every string cache applies.
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Removes every pair, in iteration order, each value and key going to the callbacks given
    // here. The cache is empty before the first callback runs: a pair a callback inserts stays.
    // CL_MEMORY_ERROR_NOT_FAIL when the storage says so.
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when no pair is held, else 0.
    int IsEmpty() override;
    // The number of pairs held, never above GetMaxPairs().
    unsigned int GetItemsCount() override;
    // The first pair in the policy's iteration order (LRU: the most recently used), its key
    // copied into the buffer when there is one; nothing the policy reads changes.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // The next pair in that order; CL_NOT_FOUND (handle null) after the last.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Nulls the handle; nothing was allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle on the same pair; the destination must be null.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump to standard output.
    void Dump() const override;
    // Writes the address, the bound, the statistics and the pairs in iteration order.
    void Dump(std::ostream& out) const override;

    // Find hits and misses, successful insertions and evictions since construction or the
    // last ResetStatistics(); a pair that expired counts as an expiration, never an eviction.
    CL_EXPORT_INLINE unsigned long long GetHits() const { return m_uHits; }
    CL_EXPORT_INLINE unsigned long long GetMisses() const { return m_uMisses; }
    CL_EXPORT_INLINE unsigned long long GetInsertions() const { return m_uInsertions; }
    CL_EXPORT_INLINE unsigned long long GetEvictions() const { return m_uEvictions; }
    // Sets the four counters and the expirations to 0.
    void ResetStatistics();
    // The bound on the number of pairs.
    CL_EXPORT_INLINE unsigned int GetMaxPairs() const { return m_uMaxPairs; }
    // The policy given at construction.
    CL_EXPORT_INLINE EvictionPolicy GetPolicy() const { return m_ePolicy; }

    // Bounds the total weight of the pairs (0: no bound, the default) and names the weigher,
    // called once per insertion of a key not held (before the storage is asked), its answer
    // kept with the pair and never asked again. The first weigher given weighs each pair already
    // held, once. A bound below the weight evicts at once by the policy (expired pairs first) until
    // it fits. A null weigher keeps the one given before; with no weigher ever given, a non-zero
    // bound is refused with CL_BAD_PARAM, and so is a sum of weights past the largest value. The
    // weigher must not use the cache. CL_MEMORY_ERROR when the pairs' records cannot be made.
    int SetMaxWeight(unsigned long long maxWeight,
                     unsigned long long (*pfnWeigh)(const char* key, void* value));
    // The sum of the kept weights of the pairs held (0 before the first weigher).
    CL_EXPORT_INLINE unsigned long long GetWeight() const { return m_uWeight; }
    // The weight bound (0: none).
    CL_EXPORT_INLINE unsigned long long GetMaxWeight() const { return m_uMaxWeight; }
    // Pairs expire `milliseconds` after their insertion (0: never, the default), by the clock
    // given (null: std::chrono::steady_clock in milliseconds), which must never go back. A pair
    // held when the first non-zero time to live is set counts from then. CL_MEMORY_ERROR when
    // the pairs' records cannot be made.
    int SetTimeToLive(unsigned long long milliseconds,
                      unsigned long long (*pfnNowMilliseconds)() = nullptr);
    // The time to live in milliseconds (0: pairs never expire).
    CL_EXPORT_INLINE unsigned long long GetTimeToLive() const { return m_uTimeToLive; }
    // Removes every expired pair now, through the eviction callbacks; CL_SUCCESS.
    int RemoveExpired();
    // The pairs removed because they expired since construction or the last ResetStatistics().
    CL_EXPORT_INLINE unsigned long long GetExpirations() const { return m_uExpirations; }

protected:
    template <class>
    friend class ::CacheLibrary::EvictingCacheAlgorithms;
    friend struct ::CacheLibrary::StringEvictingBinding;

    CStringCache* m_pStorage;
    unsigned int m_uMaxPairs;
    unsigned int m_uCountElements;
    void (*m_pfnEvictValue)(void*);
    void (*m_pfnEvictKey)(char*&);
    EvictingItem_* m_pNewest;
    EvictingItem_* m_pOldest;
    unsigned long long m_uHits;
    unsigned long long m_uMisses;
    unsigned long long m_uInsertions;
    unsigned long long m_uEvictions;
    EvictionPolicy m_ePolicy;
    // SIEVE: where the hand rests (null: at the oldest pair).
    EvictingItem_* m_pHand;
    // S3-FIFO: the newest pair of the main queue (null when it is empty); the small queue runs
    // from m_pNewest to the pair just newer than this one.
    EvictingItem_* m_pMainNewest;
    // S3-FIFO: the pairs in the small queue.
    unsigned int m_uSmallCount;
    // SIEVE and S3-FIFO: a record kept for the next eviction's new pair (null before the first).
    EvictingItem_* m_pSpare;
    // S3-FIFO: the fingerprints of the keys evicted from the small queue (null before the first
    // eviction).
    ::CacheLibrary::EvictionGhost* m_pGhost;
    // The bounds (all 0 or null until set): the weight bound, the sum of the kept weights, the
    // weigher, the time to live, the clock, the expirations counted.
    unsigned long long m_uMaxWeight;
    unsigned long long m_uWeight;
    unsigned long long (*m_pfnWeigh)(const char*, void*);
    unsigned long long m_uTimeToLive;
    unsigned long long (*m_pfnNowMilliseconds)();
    unsigned long long m_uExpirations;
    // The pairs' bound records from the newest to the oldest insertion (null: none).
    EvictingBounds_* m_pNewestWritten;
    EvictingBounds_* m_pOldestWritten;
    // Whether each pair has its bound record (from the first bound or weigher on).
    bool m_bPairBounds;
};

}  // namespace String

namespace Int64 {

// One pair of an evicting integer cache; see the string family's record.
struct EvictingItem_ {
    __int64 key;
    void* value;
    EvictingItem_* newer;
    EvictingItem_* older;
};

// What a cache that has set a bound keeps of each pair; see the string family's.
struct EvictingBounds_ {
    void* value;
    EvictingItem_* item;
    EvictingBounds_* newer;
    EvictingBounds_* older;
    unsigned long long weight;
    unsigned long long insertedAt;
};

// The evicting integer cache: the string family's design without keys to own. The evicted
// value goes to the value callback, once. Memory per pair: a 32-byte record (plus the
// allocator's overhead) under every policy, what the underlying cache spends on a pair and,
// under S3-FIFO, the ghost's 18 to 25 bytes (see the string family).
class CL_EXPORT CEvictingInt64Cache : public CInt64Cache {
public:
    using CInt64Cache::Delete;
    using CInt64Cache::Find;
    using CInt64Cache::GetFirst;
    using CInt64Cache::GetNext;
    using CInt64Cache::Insert;

    // An empty cache of at most maxPairs pairs (0 is taken as 1) over the empty storage; the
    // callback (may be null) receives evicted values. A storage that is not empty is refused:
    // the line is sent and every operation gives CL_INVALID_OPERATION.
    CEvictingInt64Cache(CInt64Cache& storage, unsigned int maxPairs, void (*pfnEvictValue)(void*),
                        EvictionPolicy policy = EvictionPolicy::Lru);
    CEvictingInt64Cache(const CEvictingInt64Cache&) = delete;
    CEvictingInt64Cache& operator=(const CEvictingInt64Cache&) = delete;
    // Empties the storage and releases the records; values are left alone.
    ~CEvictingInt64Cache() override;

    // Adds the pair (LRU: as the most recently used), evicting the policy's victim from a full
    // cache. CL_MEMORY_ERROR, and whatever the storage refuses with (CL_ALREADY_EXISTS,
    // CL_OVERFLOW); a refused insertion evicts nothing, but see the string family's Eviction
    // for a storage with no room.
    int Insert(__int64 key, void* value) override;
    // The value stored under the key, the hit noted by the policy (LRU: the pair becomes the
    // most recently used); CL_NOT_FOUND with the value left alone. Counts a hit or a miss.
    int Find(__int64 key, void*& value) override;
    // Removes the pair and hands its value back (never to the eviction callback).
    int Delete(__int64 key, void*& value) override;
    // Removes every pair, in iteration order, each value going to the callback given here. The
    // cache is empty before the first callback runs: a pair a callback inserts stays.
    // CL_MEMORY_ERROR_NOT_FAIL when the storage says so.
    int DeleteAll(void (*pfnDeleteValue)(void*)) override;
    // 1 when no pair is held, else 0.
    int IsEmpty() override;
    // The number of pairs held, never above GetMaxPairs().
    unsigned int GetItemsCount() override;
    // The first pair in the policy's iteration order (LRU: the most recently used); nothing
    // the policy reads changes.
    int GetFirst(void*& iterator, void*& value, __int64* key) override;
    // The next pair in that order; CL_NOT_FOUND (handle null) after the last.
    int GetNext(void*& iterator, void*& value, __int64* key) override;
    // Nulls the handle; nothing was allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle on the same pair; the destination must be null.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump to standard output.
    void Dump() const override;
    // Writes the bound, the statistics and the pairs in iteration order.
    void Dump(std::ostream& out) const override;

    // Find hits and misses, successful insertions and evictions since construction or the
    // last ResetStatistics(); a pair that expired counts as an expiration, never an eviction.
    CL_EXPORT_INLINE unsigned long long GetHits() const { return m_uHits; }
    CL_EXPORT_INLINE unsigned long long GetMisses() const { return m_uMisses; }
    CL_EXPORT_INLINE unsigned long long GetInsertions() const { return m_uInsertions; }
    CL_EXPORT_INLINE unsigned long long GetEvictions() const { return m_uEvictions; }
    // Sets the four counters and the expirations to 0.
    void ResetStatistics();
    // The bound on the number of pairs.
    CL_EXPORT_INLINE unsigned int GetMaxPairs() const { return m_uMaxPairs; }
    // The policy given at construction.
    CL_EXPORT_INLINE EvictionPolicy GetPolicy() const { return m_ePolicy; }

    // Bounds the total weight of the pairs by the weigher's answers; see the string family.
    int SetMaxWeight(unsigned long long maxWeight,
                     unsigned long long (*pfnWeigh)(__int64 key, void* value));
    // The sum of the kept weights of the pairs held (0 before the first weigher).
    CL_EXPORT_INLINE unsigned long long GetWeight() const { return m_uWeight; }
    // The weight bound (0: none).
    CL_EXPORT_INLINE unsigned long long GetMaxWeight() const { return m_uMaxWeight; }
    // Pairs expire `milliseconds` after their insertion; see the string family.
    int SetTimeToLive(unsigned long long milliseconds,
                      unsigned long long (*pfnNowMilliseconds)() = nullptr);
    // The time to live in milliseconds (0: pairs never expire).
    CL_EXPORT_INLINE unsigned long long GetTimeToLive() const { return m_uTimeToLive; }
    // Removes every expired pair now, through the eviction callbacks; CL_SUCCESS.
    int RemoveExpired();
    // The pairs removed because they expired since construction or the last ResetStatistics().
    CL_EXPORT_INLINE unsigned long long GetExpirations() const { return m_uExpirations; }

protected:
    template <class>
    friend class ::CacheLibrary::EvictingCacheAlgorithms;
    friend struct ::CacheLibrary::Int64EvictingBinding;

    CInt64Cache* m_pStorage;
    unsigned int m_uMaxPairs;
    unsigned int m_uCountElements;
    void (*m_pfnEvictValue)(void*);
    EvictingItem_* m_pNewest;
    EvictingItem_* m_pOldest;
    unsigned long long m_uHits;
    unsigned long long m_uMisses;
    unsigned long long m_uInsertions;
    unsigned long long m_uEvictions;
    EvictionPolicy m_ePolicy;
    // SIEVE: where the hand rests (null: at the oldest pair).
    EvictingItem_* m_pHand;
    // S3-FIFO: the newest pair of the main queue (null when it is empty); the small queue runs
    // from m_pNewest to the pair just newer than this one.
    EvictingItem_* m_pMainNewest;
    // S3-FIFO: the pairs in the small queue.
    unsigned int m_uSmallCount;
    // SIEVE and S3-FIFO: a record kept for the next eviction's new pair (null before the first).
    EvictingItem_* m_pSpare;
    // S3-FIFO: the fingerprints of the keys evicted from the small queue (null before the first
    // eviction).
    ::CacheLibrary::EvictionGhost* m_pGhost;
    // The bounds (all 0 or null until set): the weight bound, the sum of the kept weights, the
    // weigher, the time to live, the clock, the expirations counted.
    unsigned long long m_uMaxWeight;
    unsigned long long m_uWeight;
    unsigned long long (*m_pfnWeigh)(__int64, void*);
    unsigned long long m_uTimeToLive;
    unsigned long long (*m_pfnNowMilliseconds)();
    unsigned long long m_uExpirations;
    // The pairs' bound records from the newest to the oldest insertion (null: none).
    EvictingBounds_* m_pNewestWritten;
    EvictingBounds_* m_pOldestWritten;
    // Whether each pair has its bound record (from the first bound or weigher on).
    bool m_bPairBounds;
};

}  // namespace Int64
}  // namespace CacheLibrary

#endif  // CL_EVICTING_H
