// SPDX-License-Identifier: MIT
/*
 * The concurrent caches' algorithms, written once for both key families: shards behind a lock
 * of their own, each either a single-threaded evicting cache (LRU, whose every hit relinks) or a
 * table whose lookups take no lock (SIEVE and S3-FIFO, where the family's binding offers one), a
 * per-shard list of the keys being loaded, per-thread counters of hits and misses, and the
 * per-thread record through which evictions and loads reach the caller's callbacks after the
 * shard's lock is released. A binding says what differs between the families: how a key is
 * checked, hashed, stored and copied out.
 */
#ifndef CACHELIB_CONCURRENT_CACHE_H
#define CACHELIB_CONCURRENT_CACHE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "CL_Concurrent.h"
#include "Platform.h"
#include "SeqlockTable.h"

namespace CacheLibrary {

// The bytes of a cache line on the machines the library runs on; shards are aligned to it so
// that no two locks share a line.
constexpr std::size_t kConcurrentLineBytes = 64;

// A shard's lock. A free lock is taken by one exchange and given back by one store; a thread
// that finds it taken watches it by reading (the line stays shared meanwhile) and, after a
// while, gives its core away before watching again. A shard is held for a lookup or two, far
// less than it takes to put a thread to sleep and wake it, which is where contended threads
// spent their time with a mutex.
class ShardLock {
public:
    void lock() {
        while (m_taken.exchange(true, std::memory_order_acquire)) {
            for (unsigned int watched = 0; m_taken.load(std::memory_order_relaxed); ++watched) {
                if (watched >= kWatchesBeforeYielding) std::this_thread::yield();
            }
        }
    }
    void unlock() { m_taken.store(false, std::memory_order_release); }

private:
    static constexpr unsigned int kWatchesBeforeYielding = 64;
    std::atomic<bool> m_taken{false};
};

typedef std::lock_guard<ShardLock> ShardHold;

// ---- What each thread keeps for the caches ----

// A load this thread is running, on its stack while the loader runs.
struct LoadingMark {
    const void* load;
    LoadingMark* outer;
};

// One per thread: the value an eviction gave up during the current call (recorded by
// RecordEviction, which the shards' evicting caches call under the lock), and the loads this
// thread is running, innermost first.
struct ConcurrentThreadState {
    void* evictedValue;
    bool evicted;
    LoadingMark* loading;
    unsigned int tally;  // this thread's counters in every cache, below kConcurrentTallies
};

// The hits and misses of the lookups that take no lock, counted by each thread on a line of its
// own and summed on demand. Threads are given the tallies in turn, each the only one to write
// its own; every thread past the first kConcurrentTallies - 1 shares the last tally, counted
// there by atomic additions. ResetStatistics moves each tally's base up to its count, so that it
// never writes a count a thread is writing.
constexpr unsigned int kConcurrentTallies = 64;
constexpr unsigned int kSharedTally = kConcurrentTallies - 1;
struct alignas(kConcurrentLineBytes) ConcurrentTally {
    std::atomic<unsigned long long> hits{0};
    std::atomic<unsigned long long> misses{0};
    std::atomic<unsigned long long> hitsBase{0};
    std::atomic<unsigned long long> missesBase{0};
};

// The calling thread's state.
ConcurrentThreadState& ThisThreadState();

// The eviction callback of every shard's evicting cache: records the value for the call that
// evicted it (an insertion evicts at most one pair).
void RecordEviction(void* value);

// The table of a family whose binding offers none: never made (Create gives null), so that no
// other member is ever called; they exist for the algorithms to compile.
template <class Key>
struct AbsentSeqlockTable {
    static AbsentSeqlockTable* Create(unsigned int, EvictionPolicy) { return nullptr; }
    static void Destroy(AbsentSeqlockTable*) {}
    enum class Lookup { kHit, kMiss, kAskUnderLock };
    Lookup Find(Key, void*&) { return Lookup::kMiss; }
    bool FindHeld(Key, void*&) { return false; }
    int Insert(Key, void*, bool&, void*&) { return CL_INVALID_OPERATION; }
    bool Remove(Key, void*&) { return false; }
    template <class Visit>
    void ForEachHeld(Visit) const {}
    void Clear() {}
    unsigned int Count() const { return 0; }
    unsigned long long Insertions() const { return 0; }
    unsigned long long Evictions() const { return 0; }
    void ResetCounters() {}
};

// A shard as drawn:
//   line 0:  Table* table                      (set once; read by every lookup of the shard)
//   line 1:  ShardLock lock | Store* store | Load* loading
//   line 2+: retired counters[4] | std::mutex waitLock | std::condition_variable loaded
// A shard has either a table (SIEVE and S3-FIFO, where the binding offers one) or a store. The
// table is allocated once and emptied in place. The store is the evicting cache and its hash
// cache; DeleteAll swaps in an empty one, so that the old pairs can be handed to the callback
// with no lock held. The counters keep the statistics of the stores swapped out. Threads waiting
// for a load sleep on `loaded` under `waitLock`; everything else of the shard, the loads' fields
// but `done` among it, is the lock's.
template <class Binding>
struct alignas(kConcurrentLineBytes) ConcurrentShard {
    typedef typename Binding::Keys::LookupKey Key;
    typedef typename Binding::Cache Cache;
    typedef typename Binding::Storage Storage;

    struct Store {
        Store(unsigned int share, void (*pfnEvict)(void*), EvictionPolicy policy)
            : storage(2 * share), cache(Binding::MakeCache(storage, share, pfnEvict, policy)) {}
        Storage storage;
        Cache cache;
    };

    // A key being loaded. Listed while the loader runs; then `done`, and released by the last of
    // the loader and its waiters to leave.
    struct Load {
        Load(Key loadedKey, Load* nextLoad) : key(loadedKey), next(nextLoad) {}
        Key key;  // the loading thread's own key, alive while the load is listed
        Load* next;
        unsigned int waiters = 0;
        int code = CL_SUCCESS;
        void* value = nullptr;
        std::atomic<bool> done{false};  // set under waitLock, once the outcome is written
    };

    typedef typename std::conditional<Binding::kReadsWithoutLock, SeqlockTable<Binding>,
                                      AbsentSeqlockTable<Key>>::type Table;
    Table* table = nullptr;
    alignas(kConcurrentLineBytes) ShardLock lock;
    Store* store = nullptr;
    Load* loading = nullptr;
    unsigned long long retired[4] = {0, 0, 0, 0};
    std::mutex waitLock;
    std::condition_variable loaded;
};

// What a binding gives the algorithms:
//   Keys (its KeyFamily), Owner (the public class), Shard (the class's shard type, a
//   ConcurrentShard<Binding>), Cache and Storage (a shard's evicting cache and hash cache);
//   kClassName;
//   MakeCache(storage, share, pfnEvict, policy): the shard's evicting cache;
//   CheckKey(operation, key): CL_SUCCESS, or the refusal with its line sent;
//   HashKey(key): 64 bits whose high half chooses the shard;
//   Insert(cache, key, value), Find(cache, key, value), Delete(cache, key, value),
//   DeleteAll(cache, pfnDeleteValue): the evicting cache's operations, keys copied and released;
//   HeldKey(handle): the key of the evicting cache's record a handle is;
//   KeyBytes(key), CopyKey(key, arena): the room a key's copy takes, and the copy made in the
//   arena (advanced past it); nothing for keys that own nothing; the same for a table's Held;
//   kReadsWithoutLock: whether SIEVE and S3-FIFO shards are tables (SeqlockTable's binding
//   contract then holds too) rather than evicting caches.
template <class Binding>
class ConcurrentCacheAlgorithms {
public:
    typedef typename Binding::Owner Owner;
    typedef typename Binding::Shard Shard;
    typedef typename Binding::Keys Keys;
    typedef typename Keys::LookupKey Key;
    typedef typename Shard::Store Store;
    typedef typename Shard::Load Load;
    typedef typename Shard::Table Table;
    typedef int (*Loader)(Key key, void*& value, void* context);
    typedef void (*Visitor)(Key key, void* value, void* context);
    typedef void (*ValueRelease)(void*);

    // ---- Lifetime ----

    static void Construct(Owner& owner, unsigned int maxPairs, EvictionPolicy policy,
                          ValueRelease pfnEvictValue, unsigned int shards) {
        owner.m_uMaxPairs = maxPairs == 0 ? 1 : maxPairs;
        owner.m_ePolicy = policy;
        owner.m_pfnEvictValue = pfnEvictValue;
        owner.m_uShardCount = ShardCountFor(owner.m_uMaxPairs, shards);
        owner.m_pTallies = new (std::nothrow) ConcurrentTally[kConcurrentTallies];
        owner.m_pShards = new (std::nothrow) Shard[owner.m_uShardCount];
        bool whole = owner.m_pShards != nullptr && owner.m_pTallies != nullptr;
        for (unsigned int i = 0; whole && i < owner.m_uShardCount; ++i) {
            Shard& shard = owner.m_pShards[i];
            if (ReadsWithoutLock(owner))
                shard.table = Table::Create(ShareOf(owner, i), policy);
            else
                shard.store = NewStore(owner, i);
            whole = shard.table != nullptr || shard.store != nullptr;
        }
        if (whole) return;
        Destroy(owner);
        owner.m_uShardCount = 0;
        CL_PrintDebugError(
            "%s: Costruttore - CL_MEMORY_ERROR - Impossibile allocare le partizioni.",
            Binding::kClassName);
    }

    static void Destroy(Owner& owner) {
        delete[] owner.m_pTallies;
        owner.m_pTallies = nullptr;
        if (owner.m_pShards == nullptr) return;
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            delete owner.m_pShards[i].store;
            Table::Destroy(owner.m_pShards[i].table);
        }
        delete[] owner.m_pShards;
        owner.m_pShards = nullptr;
    }

    // ---- Pairs ----

    static int Insert(Owner& owner, Key key, void* value) {
        const int refused = Check(owner, "Insert", key);
        if (CL_UNLIKELY(refused != CL_SUCCESS)) return refused;
        Shard& shard = ShardOf(owner, key);
        int code;
        Eviction eviction;
        {
            ShardHold hold(shard.lock);
            code = HeldInsert(shard, key, value, eviction);
        }
        eviction.Hand(owner);
        return code;
    }

    static int Find(Owner& owner, Key key, void*& value) {
        const int refused = Check(owner, "Find", key);
        if (CL_UNLIKELY(refused != CL_SUCCESS)) return refused;
        Shard& shard = ShardOf(owner, key);
        if (shard.table != nullptr) {
            const typename Table::Lookup found = shard.table->Find(key, value);
            if (CL_UNLIKELY(found == Table::Lookup::kAskUnderLock)) {
                ShardHold hold(shard.lock);
                return HeldFind(owner, shard, key, value) ? CL_SUCCESS : CL_NOT_FOUND;
            }
            return Counted(owner, found == Table::Lookup::kHit);
        }
        ShardHold hold(shard.lock);
        return Binding::Find(shard.store->cache, key, value);
    }

    static int Delete(Owner& owner, Key key, void*& value) {
        const int refused = Check(owner, "Delete", key);
        if (CL_UNLIKELY(refused != CL_SUCCESS)) return refused;
        Shard& shard = ShardOf(owner, key);
        ShardHold hold(shard.lock);
        if (shard.table == nullptr) return Binding::Delete(shard.store->cache, key, value);
        return shard.table->Remove(key, value) ? CL_SUCCESS : CL_NOT_FOUND;
    }

    // Each shard in turn gets an empty store made beforehand; the old one, no longer reachable
    // by any other thread, is emptied into the callback with no lock held.
    // A table is emptied in place, its values first copied out under the lock into room made
    // beforehand.
    static int DeleteAll(Owner& owner, ValueRelease pfnDeleteValue) {
        if (owner.m_pShards == nullptr) return Unusable("DeleteAll");
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            Shard& shard = owner.m_pShards[i];
            Store* old = nullptr;
            void** values = nullptr;
            if (shard.table == nullptr)
                old = NewStore(owner, i);
            else
                values = new (std::nothrow) void*[ShareOf(owner, i)];
            if (old == nullptr && values == nullptr) {
                CL_PrintDebugError(
                    "%s: DeleteAll - CL_MEMORY_ERROR - Impossibile allocare la partizione vuota.",
                    Binding::kClassName);
                return CL_MEMORY_ERROR;
            }
            if (values != nullptr) {
                EmptyTable(shard, values, pfnDeleteValue);
                delete[] values;
                continue;
            }
            {
                ShardHold hold(shard.lock);
                Store* const fresh = old;
                old = shard.store;
                shard.store = fresh;
                Counters(old->cache, shard.retired, Add);
            }
            Binding::DeleteAll(old->cache, pfnDeleteValue);
            delete old;
        }
        return CL_SUCCESS;
    }

    // A hit answers at once. A miss joins the key's load when one is listed, or lists one and
    // runs the loader with no lock held; the loaded value then enters the shard, and the
    // waiters are woken with the outcome.
    static int FindOrLoad(Owner& owner, Key key, void*& value, Loader pfnLoad, void* context) {
        const int refused = Check(owner, "FindOrLoad", key);
        if (CL_UNLIKELY(refused != CL_SUCCESS)) return refused;
        if (pfnLoad == nullptr) {
            CL_PrintDebugError(
                "%s: FindOrLoad - CL_BAD_PARAM - Il caricatore specificato risulta "
                "NULL.",
                Binding::kClassName);
            return CL_BAD_PARAM;
        }
        Shard& shard = ShardOf(owner, key);
        if (shard.table != nullptr && shard.table->Find(key, value) == Table::Lookup::kHit)
            return Counted(owner, true);
        shard.lock.lock();
        if (HeldFind(owner, shard, key, value)) {
            shard.lock.unlock();
            return CL_SUCCESS;
        }
        for (Load* load = shard.loading; load != nullptr; load = load->next) {
            if (!Keys::Equal(load->key, key)) continue;
            if (LoadingHere(*load)) {
                shard.lock.unlock();
                return OwnKey();
            }
            ++load->waiters;
            shard.lock.unlock();
            return Await(shard, *load, value);
        }
        Load* const load = new (std::nothrow) Load(key, shard.loading);
        if (load == nullptr) {
            shard.lock.unlock();
            CL_PrintDebugError(
                "%s: FindOrLoad - CL_MEMORY_ERROR - Impossibile allocare il caricamento.",
                Binding::kClassName);
            return CL_MEMORY_ERROR;
        }
        shard.loading = load;
        shard.lock.unlock();
        return RunLoad(owner, shard, *load, value, pfnLoad, context);
    }

    // Reads a shard's pairs under its lock into a snapshot (keys copied), then visits them with
    // no lock held.
    static int ForEach(Owner& owner, Visitor pfnVisit, void* context) {
        if (owner.m_pShards == nullptr) return Unusable("ForEach");
        if (pfnVisit == nullptr) {
            CL_PrintDebugError(
                "%s: ForEach - CL_BAD_PARAM - La funzione di visita specificata risulta NULL.",
                Binding::kClassName);
            return CL_BAD_PARAM;
        }
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            Snapshot snapshot;
            if (!snapshot.Read(owner.m_pShards[i])) {
                CL_PrintDebugError(
                    "%s: ForEach - CL_MEMORY_ERROR - Impossibile allocare la copia della "
                    "partizione.",
                    Binding::kClassName);
                return CL_MEMORY_ERROR;
            }
            for (unsigned int n = 0; n < snapshot.count; ++n)
                pfnVisit(snapshot.pairs[n].key, snapshot.pairs[n].value, context);
        }
        return CL_SUCCESS;
    }

    // ---- Sums over the shards ----

    static unsigned int GetItemsCount(const Owner& owner) {
        unsigned int count = 0;
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            Shard& shard = owner.m_pShards[i];
            ShardHold hold(shard.lock);
            count +=
                shard.table != nullptr ? shard.table->Count() : shard.store->cache.GetItemsCount();
        }
        return count;
    }

    // One of the four counters (0 hits, 1 misses, 2 insertions, 3 evictions).
    // The tallies' hits and misses come first, the shards' counters after.
    static unsigned long long GetCounter(const Owner& owner, int which) {
        unsigned long long sum = 0;
        for (unsigned int t = 0; owner.m_pTallies != nullptr && t < kConcurrentTallies; ++t) {
            const ConcurrentTally& tally = owner.m_pTallies[t];
            if (which == 0)
                sum += tally.hits.load(std::memory_order_relaxed) -
                       tally.hitsBase.load(std::memory_order_relaxed);
            if (which == 1)
                sum += tally.misses.load(std::memory_order_relaxed) -
                       tally.missesBase.load(std::memory_order_relaxed);
        }
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            Shard& shard = owner.m_pShards[i];
            unsigned long long counters[4];
            ShardHold hold(shard.lock);
            for (int n = 0; n < 4; ++n) counters[n] = shard.retired[n];
            if (shard.table != nullptr) {
                counters[2] += shard.table->Insertions();
                counters[3] += shard.table->Evictions();
            } else {
                Counters(shard.store->cache, counters, Add);
            }
            sum += counters[which];
        }
        return sum;
    }

    static void ResetStatistics(Owner& owner) {
        for (unsigned int t = 0; owner.m_pTallies != nullptr && t < kConcurrentTallies; ++t) {
            ConcurrentTally& tally = owner.m_pTallies[t];
            tally.hitsBase.store(tally.hits.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
            tally.missesBase.store(tally.misses.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
        }
        for (unsigned int i = 0; i < owner.m_uShardCount; ++i) {
            Shard& shard = owner.m_pShards[i];
            ShardHold hold(shard.lock);
            for (unsigned long long& counter : shard.retired) counter = 0;
            if (shard.table != nullptr)
                shard.table->ResetCounters();
            else
                shard.store->cache.ResetStatistics();
        }
    }

    static unsigned int GetMaxPairs(const Owner& owner) {
        return owner.m_pShards == nullptr ? 0 : owner.m_uMaxPairs;
    }

private:
    // ---- Shards ----

    // Four per hardware thread when not given; a power of two, not above the bound.
    static unsigned int ShardCountFor(unsigned int maxPairs, unsigned int shards) {
        if (shards == 0) {
            const unsigned int threads = std::thread::hardware_concurrency();
            shards = 4 * (threads == 0 ? 1 : threads);
        }
        unsigned int count = 1;
        while (count < shards && count < (1u << 30)) count <<= 1;
        while (count > maxPairs) count >>= 1;
        return count;
    }

    // The bound split evenly, the first (bound mod shards) shards taking one pair more.
    static unsigned int ShareOf(const Owner& owner, unsigned int shard) {
        const unsigned int base = owner.m_uMaxPairs / owner.m_uShardCount;
        return base + (shard < owner.m_uMaxPairs % owner.m_uShardCount ? 1 : 0);
    }

    // SIEVE and S3-FIFO shards are tables where the binding offers them.
    static bool ReadsWithoutLock(const Owner& owner) {
        return Binding::kReadsWithoutLock && owner.m_ePolicy != EvictionPolicy::Lru;
    }

    static Store* NewStore(const Owner& owner, unsigned int shard) {
        ValueRelease const record = owner.m_pfnEvictValue != nullptr ? RecordEviction : nullptr;
        return new (std::nothrow) Store(ShareOf(owner, shard), record, owner.m_ePolicy);
    }

    static Shard& ShardOf(const Owner& owner, Key key) {
        const std::uint64_t hash = Binding::HashKey(key) * 0x9E3779B97F4A7C15ull;
        return owner.m_pShards[static_cast<unsigned int>(hash >> 32) & (owner.m_uShardCount - 1)];
    }

    // The refusals every member that takes a key shares: an unusable cache, then the key.
    static int Check(const Owner& owner, const char* operation, Key key) {
        if (CL_UNLIKELY(owner.m_pShards == nullptr)) return Unusable(operation);
        return Binding::CheckKey(operation, key);
    }

    CL_COLD static int Unusable(const char* operation) {
        CL_PrintDebugError(
            "%s: %s - CL_INVALID_OPERATION - La cache non "
            "\xE8"
            " utilizzabile.",
            Binding::kClassName, operation);
        return CL_INVALID_OPERATION;
    }

    static void Add(unsigned long long& sum, unsigned long long counter) { sum += counter; }

    // A table's lookup counted on the calling thread's tally: CL_SUCCESS for a hit.
    static int Counted(const Owner& owner, bool hit) {
        const unsigned int which = ThisThreadState().tally;
        ConcurrentTally& tally = owner.m_pTallies[which];
        std::atomic<unsigned long long>& count = hit ? tally.hits : tally.misses;
        if (CL_UNLIKELY(which == kSharedTally))
            count.fetch_add(1, std::memory_order_relaxed);
        else
            count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return hit ? CL_SUCCESS : CL_NOT_FOUND;
    }

    // ---- Evictions: recorded under the lock, handed over after it ----

    // The value an insertion evicted: set by a table, or taken from what an evicting cache
    // recorded.
    struct Eviction {
        // Takes the value the current call's evicting cache recorded, if any; under the lock.
        void Take() {
            ConcurrentThreadState& state = ThisThreadState();
            evicted = state.evicted;
            value = state.evictedValue;
            state.evicted = false;
        }
        // Gives the value to the eviction callback (may be null); no lock held.
        void Hand(const Owner& owner) const {
            if (evicted && owner.m_pfnEvictValue != nullptr) owner.m_pfnEvictValue(value);
        }

        bool evicted = false;
        void* value = nullptr;
    };

    // ---- A shard's operations, under its lock ----

    static int HeldInsert(Shard& shard, Key key, void* value, Eviction& eviction) {
        if (shard.table == nullptr) {
            const int code = Binding::Insert(shard.store->cache, key, value);
            eviction.Take();
            return code;
        }
        return shard.table->Insert(key, value, eviction.evicted, eviction.value);
    }

    // A lookup, counted.
    static bool HeldFind(const Owner& owner, Shard& shard, Key key, void*& value) {
        if (shard.table == nullptr)
            return Binding::Find(shard.store->cache, key, value) == CL_SUCCESS;
        return Counted(owner, shard.table->FindHeld(key, value)) == CL_SUCCESS;
    }

    // The table's values are copied out and the table emptied under the lock; the callback
    // then gets them with no lock held.
    static void EmptyTable(Shard& shard, void** values, ValueRelease pfnDeleteValue) {
        unsigned int count = 0;
        {
            ShardHold hold(shard.lock);
            shard.table->ForEachHeld(
                [values, &count](const auto&, void* value) { values[count++] = value; });
            shard.table->Clear();
        }
        if (pfnDeleteValue == nullptr) return;
        for (unsigned int n = 0; n < count; ++n) pfnDeleteValue(values[n]);
    }

    // Applies `step` to each of the four counters paired with the evicting cache's.
    template <class Step>
    static void Counters(typename Binding::Cache& cache, unsigned long long (&counters)[4],
                         Step step) {
        step(counters[0], cache.GetHits());
        step(counters[1], cache.GetMisses());
        step(counters[2], cache.GetInsertions());
        step(counters[3], cache.GetEvictions());
    }

    // ---- Loads ----

    // Whether the calling thread is running this load (the key's own loader asking again).
    static bool LoadingHere(const Load& load) {
        for (const LoadingMark* mark = ThisThreadState().loading; mark != nullptr;
             mark = mark->outer) {
            if (mark->load == &load) return true;
        }
        return false;
    }

    CL_COLD static int OwnKey() {
        CL_PrintDebugError(
            "%s: FindOrLoad - CL_INVALID_OPERATION - La chiave "
            "\xE8"
            " gi"
            "\xE0"
            " in caricamento in questo thread.",
            Binding::kClassName);
        return CL_INVALID_OPERATION;
    }

    // Waits, counted among the load's waiters, for another thread's load of the key; the last
    // to leave a finished load frees it.
    static int Await(Shard& shard, Load& load, void*& value) {
        {
            std::unique_lock<std::mutex> sleep(shard.waitLock);
            shard.loaded.wait(sleep, [&load] { return load.done.load(std::memory_order_acquire); });
        }
        ShardHold hold(shard.lock);
        const int code = load.code;
        if (code == CL_SUCCESS) value = load.value;
        if (--load.waiters == 0) delete &load;
        return code;
    }

    // The listed load's own thread: the loader runs with no lock held, marked as this thread's
    // so that it cannot wait for itself; the outcome then enters the shard, the load leaves the
    // list, and its waiters are woken.
    static int RunLoad(Owner& owner, Shard& shard, Load& load, void*& value, Loader pfnLoad,
                       void* context) {
        ConcurrentThreadState& state = ThisThreadState();
        LoadingMark mark{&load, state.loading};
        state.loading = &mark;
        void* loaded = nullptr;
        int code = pfnLoad(load.key, loaded, context);
        state.loading = mark.outer;

        // A loaded value the cache could not keep goes to the eviction callback; a pair
        // inserted meanwhile stays, and its value is the answer.
        Eviction eviction;
        bool unkept = false;
        void* answer = loaded;
        bool waited;
        {
            ShardHold hold(shard.lock);
            if (code == CL_SUCCESS) {
                const int stored = HeldInsert(shard, load.key, loaded, eviction);
                if (stored != CL_SUCCESS) {
                    unkept = true;
                    if (stored != CL_ALREADY_EXISTS || !HeldLookup(shard, load.key, answer))
                        code = stored;
                }
            }
            load.code = code;
            load.value = answer;
            Unlist(shard, load);
            // Waiters joined while the load was listed; none can join now.
            waited = load.waiters != 0;
            if (!waited) delete &load;
        }
        if (waited) {
            {
                std::lock_guard<std::mutex> sleep(shard.waitLock);
                load.done.store(true, std::memory_order_release);
            }
            shard.loaded.notify_all();
        }
        eviction.Hand(owner);
        if (unkept && owner.m_pfnEvictValue != nullptr) owner.m_pfnEvictValue(loaded);
        if (code == CL_SUCCESS) value = answer;
        return code;
    }

    // A lookup the statistics do not count (the pair a load found inserted meanwhile).
    static bool HeldLookup(Shard& shard, Key key, void*& value) {
        if (shard.table != nullptr) return shard.table->FindHeld(key, value);
        return Binding::Find(shard.store->cache, key, value) == CL_SUCCESS;
    }

    static void Unlist(Shard& shard, const Load& load) {
        Load** link = &shard.loading;
        while (*link != &load) link = &(*link)->next;
        *link = load.next;
    }

    // ---- ForEach's copy of one shard ----

    struct Pair {
        Key key;
        void* value;
    };

    struct Snapshot {
        Pair* pairs = nullptr;
        char* arena = nullptr;
        unsigned int count = 0;

        Snapshot() = default;
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot() {
            delete[] pairs;
            delete[] arena;
        }

        // The shard's pairs and key copies, read under its lock; false when they cannot be
        // allocated.
        bool Read(Shard& shard) {
            ShardHold hold(shard.lock);
            const unsigned int held =
                shard.table != nullptr ? shard.table->Count() : shard.store->cache.GetItemsCount();
            if (held == 0) return true;
            std::size_t bytes = 0;
            EachPair(shard, [&bytes](const auto& key, void*) { bytes += Binding::KeyBytes(key); });
            pairs = new (std::nothrow) Pair[held];
            if (pairs == nullptr) return false;
            if (bytes != 0) {
                arena = new (std::nothrow) char[bytes];
                if (arena == nullptr) return false;
            }
            char* free = arena;
            EachPair(shard, [this, &free](const auto& key, void* value) {
                pairs[count].key = Binding::CopyKey(key, free);
                pairs[count].value = value;
                ++count;
            });
            return true;
        }

        // Each pair of the shard in its iteration order, its key as the shard holds it (a key,
        // or a table's Held form); under the lock.
        template <class Visit>
        static void EachPair(Shard& shard, Visit visit) {
            if (shard.table != nullptr) return shard.table->ForEachHeld(visit);
            typename Binding::Cache& cache = shard.store->cache;
            void* handle = nullptr;
            void* value = nullptr;
            for (int rc = cache.GetFirst(handle, value, nullptr); rc == CL_SUCCESS;
                 rc = cache.GetNext(handle, value, nullptr))
                visit(Binding::HeldKey(handle), value);
        }
    };
};

}  // namespace CacheLibrary

#endif  // CACHELIB_CONCURRENT_CACHE_H
