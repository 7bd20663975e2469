// SPDX-License-Identifier: MIT
/*
 * Bounded caches that any number of threads may share: the pairs are split over shards, each
 * behind a lock of its own that lookups under SIEVE and S3-FIFO never take, and FindOrLoad runs
 * a loader once per missing key however many threads ask for it at the same time. Every member
 * may be called from
 * any thread at any time; the classes do not offer the single-threaded interface, whose
 * iteration handles and last error cannot be shared between threads.
 */
#ifndef CL_CONCURRENT_H
#define CL_CONCURRENT_H

#include "CL_Evicting.h"

namespace CacheLibrary {

// The sharded algorithms both key families share; defined with the library's sources.
template <class Binding>
class ConcurrentCacheAlgorithms;
struct Int64ConcurrentBinding;
struct StringConcurrentBinding;
// Per-thread counters of hits and misses; defined with the library's sources.
struct ConcurrentTally;

// Design of both concurrent caches:
// - Shards: a power of two of them. Given 0, four per hardware thread, rounded up to a power of
//   two; a count given is rounded up to a power of two. Either way the count is then halved
//   until it is not above the bound, so that every shard has room for a pair. A key's shard is
//   chosen by the top bits of a multiplicative hash of the key (of the key's bytes for
//   strings), which the shard's own hash table does not use.
// - The share: the bound (0 taken as 1) is split as evenly as it goes, the first (bound mod
//   shards) shards holding one pair more than the others. The shares add up to the bound, which
//   GetMaxPairs() returns; no shard ever holds more than its share, so the count never passes
//   the bound, even summed while other threads insert.
// - A shard evicts exactly as the single-threaded evicting cache of the chosen policy: on one
//   shard and one thread, the same hits, misses, evictions and pairs in the same order. It is
//   one of two structures:
//   - SIEVE and S3-FIFO: a table allocated once with the cache, never moved or freed while it
//     lives: 32-byte records for the share, an open-addressing index of twice the share or more
//     (a power of two of 64-byte lines, each a version and seven 8-byte slots, a slot 32 bits
//     of the key's hash and a record number; a removal shifts its run back, leaving no
//     tombstones), the policy's queue as record numbers, and for S3-FIFO the ghost queue.
//     Insert, Delete and DeleteAll change it under the shard's lock, making the version of each
//     line they change odd before and even after; a Find takes no lock: it reads the versions
//     of the lines it walks, and walks again when one was odd or moved meanwhile. A string key
//     is kept in atomic words of a block of its record's that no lookup ever finds freed (see
//     the string class). A hit writes only the pair's mark (SIEVE's visited bit,
//     S3-FIFO's count up to 3), and only when it is not already at its value, and the calling
//     thread's hit counter, on a line of that thread's own: a pair that many threads ask for is
//     read by all of them and written by none. A hit that races the eviction of its own pair
//     may leave its mark on the pair that took the record, which only keeps that pair longer.
//   - LRU: a single-threaded evicting cache over a hash cache with room for twice the share,
//     behind the shard's lock. An LRU hit must relink its pair, so a Find takes the lock and
//     writes what the evicting cache writes on a hit (the recency list, the hit counter, its
//     last error), on lines of that shard only; the lock's line is written by every Find of the
//     shard, so a shard holding a key that most threads ask for is where they queue.
//   The line every lookup of a shard reads first (the table's address) is written by no one
//   after construction; the lock has a line of its own, and no two shards share a line.
// - Hits and misses of the lookups that take no lock are counted by each thread on a line of
//   its own (each of up to 63 living threads owns one, given back when the thread ends; threads
//   beyond those share one more) and summed when asked for.
// - Locks: one spin lock per shard (a waiting thread watches it, then yields its core), held for
//   the shard's own operation only, never while a callback of the caller runs, and never two at
//   a time. Members that span the shards (GetItemsCount, the statistics, ResetStatistics,
//   DeleteAll, ForEach) take the locks one shard at a time: their answer is a sum of per-shard
//   answers taken at different moments.
// - Callbacks (eviction, delete, visit, loader) run with no lock of the cache held, so they may
//   call the cache, this one included. An insertion's eviction is recorded while the lock is
//   held and handed to the eviction callback after it is released, before the call returns.
// - Values are the caller's: a value found may be evicted, and given to the eviction callback,
//   by another thread at any moment after Find returns it. A caller that releases values in the
//   callback keeps them alive for its readers on its own terms (a reference count, say).
// - FindOrLoad: a shard keeps a list of the keys being loaded. The first thread to miss a key
//   puts it there and runs the loader with no lock held; the threads that miss it meanwhile wait
//   for that load and get its code, and its value when it succeeded. A successful load hands the
//   value to the cache: it is stored under the key, unless a pair with the key was inserted
//   meanwhile (that pair stays, every asker gets its value) or the insertion fails (every asker
//   gets the insertion's code); a value the cache could not keep goes to the eviction callback.
//   A failed load (any code but CL_SUCCESS) stores nothing. A loader may call the cache for
//   other keys, even loading them; one that asks for its own key, directly or through loads it
//   started, gets CL_INVALID_OPERATION. Loaders of different threads that wait for each other's
//   keys in a cycle wait forever: a loader must not need a key whose load needs its own.
// - Memory per pair: for a table, a 32-byte record and 18 to 37 bytes of index, and under
//   S3-FIFO the ghost's 18 to 25 bytes (made with the cache rather than at the first eviction),
//   all allocated with the cache for the whole share, plus for strings the key block (see the
//   string class); for LRU what the shard's evicting cache spends (its 32-byte record and the
//   hash cache's record and slots, with room for twice the share), plus for strings the key
//   copy. Per shard four 64-byte lines (the table's address;
//   the lock and two pointers; counters, a mutex and a condition variable for the threads
//   waiting for a load), and a table's two lines or the store's two small caches; per cache 64
//   lines of per-thread hit and miss counters.
// - Diagnostics go through the debug-message service from the calling thread; a line an
//   operation sends may reach the sink while the shard's lock is held (the sink must not use the
//   cache, as the service already asks).

namespace Int64 {

// One shard of the integer cache; defined with the library's sources.
struct ConcurrentShard_;

// The thread-safe integer cache.
class CL_EXPORT CConcurrentInt64Cache {
public:
    // A loader: sets the value of a missing key and returns CL_SUCCESS, or returns the code that
    // every asker gets. The context is FindOrLoad's.
    typedef int (*Loader)(__int64 key, void*& value, void* context);
    // A visit: one pair and ForEach's context.
    typedef void (*Visitor)(__int64 key, void* value, void* context);

    // An empty cache of at most maxPairs pairs (0 is taken as 1) over `shards` shards (0: chosen
    // from the hardware threads), evicting by the policy; the callback (may be null) receives
    // evicted values. When the shards cannot be allocated the line is sent and every operation
    // gives CL_INVALID_OPERATION.
    CConcurrentInt64Cache(unsigned int maxPairs, EvictionPolicy policy = EvictionPolicy::Sieve,
                          void (*pfnEvictValue)(void*) = nullptr, unsigned int shards = 0);
    CConcurrentInt64Cache(const CConcurrentInt64Cache&) = delete;
    CConcurrentInt64Cache& operator=(const CConcurrentInt64Cache&) = delete;
    // Releases the shards; values are left alone. No other thread may be using the cache.
    ~CConcurrentInt64Cache();

    // Adds the pair, evicting from the key's shard when it is full (the callback has run when
    // Insert returns). CL_ALREADY_EXISTS when the key is present, CL_MEMORY_ERROR, and
    // CL_ACCESS_VIOLATION when the shard's hash table cannot grow (its hash cache's code).
    int Insert(__int64 key, void* value);
    // The value stored under the key, or CL_NOT_FOUND with the value left alone. Counts a hit
    // or a miss.
    int Find(__int64 key, void*& value);
    // Removes the pair and hands its value back (never to the eviction callback); CL_NOT_FOUND.
    int Delete(__int64 key, void*& value);
    // Removes every pair, shard by shard, each value going to the callback (may be null) with
    // no lock held; a pair inserted into a shard already emptied stays. CL_MEMORY_ERROR, with
    // the shards from there on left as they were, when a shard's empty cache (or, for a table,
    // the room its values are copied into) cannot be made.
    int DeleteAll(void (*pfnDeleteValue)(void*));
    // The value stored under the key; on a miss, the loader's, run once however many threads
    // ask (see the design above). CL_BAD_PARAM for a null loader, CL_INVALID_OPERATION for a
    // loader asking for its own key, CL_MEMORY_ERROR, or the loader's or the insertion's code.
    int FindOrLoad(__int64 key, void*& value, Loader pfnLoad, void* context);
    // Visits every pair once, shard by shard, with no lock held: a shard's pairs are read under
    // its lock, then visited. A visit may call the cache in any way; a pair it (or another
    // thread) changes in a shard already read is visited as it was, and one inserted into a
    // shard not yet read is visited too. CL_BAD_PARAM for a null visit, CL_MEMORY_ERROR when a
    // shard's pairs cannot be read (the shards before it were visited).
    int ForEach(Visitor pfnVisit, void* context);

    // The number of pairs held, summed shard by shard; never above GetMaxPairs().
    unsigned int GetItemsCount() const;
    // The bound: the sum of the shards' shares.
    unsigned int GetMaxPairs() const;
    // The number of shards, a power of two.
    unsigned int GetShardCount() const;
    // The policy given at construction.
    EvictionPolicy GetPolicy() const;
    // Find hits and misses (FindOrLoad's lookups among them), successful insertions and
    // evictions, summed over the shards, since construction or the last ResetStatistics().
    unsigned long long GetHits() const;
    unsigned long long GetMisses() const;
    unsigned long long GetInsertions() const;
    unsigned long long GetEvictions() const;
    // Sets the four counters of every shard to 0.
    void ResetStatistics();

private:
    template <class>
    friend class ::CacheLibrary::ConcurrentCacheAlgorithms;
    friend struct ::CacheLibrary::Int64ConcurrentBinding;

    ConcurrentShard_* m_pShards;
    unsigned int m_uShardCount;
    unsigned int m_uMaxPairs;
    EvictionPolicy m_ePolicy;
    void (*m_pfnEvictValue)(void*);
    ::CacheLibrary::ConcurrentTally* m_pTallies;
};

}  // namespace Int64

namespace String {

// One shard of the string cache; defined with the library's sources.
struct ConcurrentShard_;

// The thread-safe string cache: the integer cache's design, every key copied by the cache when
// the pair is inserted and released by it when the pair leaves. A null key is refused with
// CL_BAD_PARAM and its line by every member that takes one. Under SIEVE and S3-FIFO a record
// keeps its key in a block of 8-byte words (24 bytes and the key's bytes, its terminator among
// them, rounded up to 8): a shorter key is written over the block, a longer one takes the
// shard's spare block (the record's goes spare), and a spare too small for an insertion is
// replaced by one at least twice its size and kept, unused, until the cache is destroyed, so
// that a lookup that read a block's address never reads freed memory. A shard thus holds,
// besides its records' blocks, a spare of at most twice its longest key and the spares it
// replaced, which together take less. A removal leaves the block with its record, for the key
// that takes the record next; the blocks are released with the cache.
class CL_EXPORT CConcurrentStringCache {
public:
    // A loader: sets the value of a missing key and returns CL_SUCCESS, or returns the code that
    // every asker gets. The key is the asker's and lives for the call.
    typedef int (*Loader)(const char* key, void*& value, void* context);
    // A visit: one pair (the key lives for the call) and ForEach's context.
    typedef void (*Visitor)(const char* key, void* value, void* context);

    // As the integer cache's.
    CConcurrentStringCache(unsigned int maxPairs, EvictionPolicy policy = EvictionPolicy::Sieve,
                           void (*pfnEvictValue)(void*) = nullptr, unsigned int shards = 0);
    CConcurrentStringCache(const CConcurrentStringCache&) = delete;
    CConcurrentStringCache& operator=(const CConcurrentStringCache&) = delete;
    // Releases the shards and the key copies; values are left alone.
    ~CConcurrentStringCache();

    // Adds the pair with a copy of the key; as the integer cache's.
    int Insert(const char* key, void* value);
    // As the integer cache's.
    int Find(const char* key, void*& value);
    // Removes the pair and hands its value back; its key copy is released (under SIEVE and
    // S3-FIFO its block stays with the record, see above). CL_NOT_FOUND.
    int Delete(const char* key, void*& value);
    // As the integer cache's; the key copies are released.
    int DeleteAll(void (*pfnDeleteValue)(void*));
    // As the integer cache's; the loader gets the asker's key.
    int FindOrLoad(const char* key, void*& value, Loader pfnLoad, void* context);
    // As the integer cache's; the visit gets a copy of each key, alive for the call.
    int ForEach(Visitor pfnVisit, void* context);

    unsigned int GetItemsCount() const;
    unsigned int GetMaxPairs() const;
    unsigned int GetShardCount() const;
    EvictionPolicy GetPolicy() const;
    unsigned long long GetHits() const;
    unsigned long long GetMisses() const;
    unsigned long long GetInsertions() const;
    unsigned long long GetEvictions() const;
    void ResetStatistics();

private:
    template <class>
    friend class ::CacheLibrary::ConcurrentCacheAlgorithms;
    friend struct ::CacheLibrary::StringConcurrentBinding;

    ConcurrentShard_* m_pShards;
    unsigned int m_uShardCount;
    unsigned int m_uMaxPairs;
    EvictionPolicy m_ePolicy;
    void (*m_pfnEvictValue)(void*);
    ::CacheLibrary::ConcurrentTally* m_pTallies;
};

}  // namespace String
}  // namespace CacheLibrary

#endif  // CL_CONCURRENT_H
