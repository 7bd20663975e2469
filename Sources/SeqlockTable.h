// SPDX-License-Identifier: MIT
/*
 * The shard of a concurrent cache under SIEVE or S3-FIFO: a fixed-capacity open-addressing
 * index over a fixed array of records, both allocated once with the shard and never moved or
 * freed while it lives, so that a lookup can walk them with no lock. Writers (insertion,
 * eviction, removal, emptying) are serialised by the shard's lock and bump a sequence counter
 * around every change a lookup could see; a lookup reads the counter, walks, and starts again
 * when the counter moved or was odd (a seqlock). A hit writes nothing but the record's policy
 * mark, and only when the mark is not already at its value. The policy's queue is kept as
 * indexes in the records, in the same order and with the same decisions as the single-threaded
 * evicting cache, so that one shard used by one thread evicts exactly as that cache does.
 */
#ifndef CACHELIB_SEQLOCK_TABLE_H
#define CACHELIB_SEQLOCK_TABLE_H

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "CL_Evicting.h"
#include "EvictingCache.h"

namespace CacheLibrary {

// The layout, allocated once per shard:
//
//   struct SeqlockTable {
//       // line 0, read by every lookup, written only by the writers' two bumps of `sequence`
//       std::atomic<std::uint64_t> sequence;   // odd while a writer changes what lookups read
//       std::atomic<std::uint64_t>* index;     // [mask + 1] slots: (hash32 << 32) | (record + 1)
//       Record* records;                       // [share]
//       std::uint32_t mask;                    // slots - 1; slots = power of two >= 2 * share
//       // line 1+, the writers' own (the shard's lock)
//       queue ends, SIEVE hand, S3-FIFO boundary and small count, free list, counters, ghost
//   };
//   struct Record {
//       Held key;                       // the binding's atomic form of a key
//       std::atomic<void*> value;
//       std::atomic<std::uint8_t> hits; // SIEVE: visited 0/1; S3-FIFO: hits 0..3
//       bool inMain;                    // S3-FIFO; the writers' own, as are the links
//       std::uint32_t newer, older;     // the queue, kNone at its ends; `older` chains the free
//   };
//
// A slot 0 is empty. A slot's home is hash32 & mask; a probe walks forward from it to the first
// empty slot. Removal shifts the following slots of the run back (no tombstones), so that a
// probe never walks more than the run it starts in, however many evictions the shard has seen.
// A lookup compares the slot's 32 bits of hash before it reads the record.
//
// The binding's contract (what this template reads):
//   Keys                                the key family (Keys::LookupKey is the key taken)
//   Held                                an atomic form of a key a record holds
//   std::uint32_t TableHash(key)        32 bits of a hash for the index
//   std::uint64_t TableFingerprint(key) the ghost queue's fingerprint, as the evicting cache's
//   bool HeldIs(const Held&, key)       whether the record holds the key; safe against a writer
//   void Hold(Held&, key)               stores a key into a record (a writer, under the lock)
//   Key KeyHeld(const Held&)            the key a record holds (a writer, or under the lock)
template <class Binding>
class SeqlockTable {
public:
    typedef typename Binding::Keys::LookupKey Key;
    typedef typename Binding::Held Held;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    struct Record {
        Held key;
        std::atomic<void*> value{nullptr};
        std::atomic<std::uint8_t> hits{0};
        bool inMain = false;
        std::uint32_t newer = kNone;
        std::uint32_t older = kNone;
    };

    // An empty shard of `share` (at least 1) pairs under SIEVE or S3-FIFO, or null when it
    // cannot be allocated.
    static SeqlockTable* Create(unsigned int share, EvictionPolicy policy) {
        SeqlockTable* const table = new (std::nothrow) SeqlockTable(share, policy);
        if (table == nullptr) return nullptr;
        std::uint32_t slots = 2;
        while (slots < 2 * static_cast<std::uint64_t>(share)) slots <<= 1;
        table->m_mask = slots - 1;
        table->m_index = new (std::nothrow) std::atomic<std::uint64_t>[slots];
        table->m_records = new (std::nothrow) Record[share];
        const bool ghostNeeded = policy == EvictionPolicy::S3Fifo && table->MainShare() != 0;
        if (ghostNeeded) table->m_ghost = EvictionGhost::Create(table->MainShare());
        if (table->m_index == nullptr || table->m_records == nullptr ||
            (ghostNeeded && table->m_ghost == nullptr)) {
            Destroy(table);
            return nullptr;
        }
        for (std::uint32_t i = 0; i < slots; ++i) table->m_index[i].store(0);
        table->Clear();
        return table;
    }

    // Releases a table made by Create; null is ignored. No thread may be using it.
    static void Destroy(SeqlockTable* table) {
        if (table == nullptr) return;
        delete[] table->m_index;
        delete[] table->m_records;
        EvictionGhost::Destroy(table->m_ghost);
        delete table;
    }

    // ---- The lookup: no lock, nothing written but the policy's mark ----

    // The value held under the key, the hit marked; false on a miss. Any thread, any time.
    bool Find(Key key, void*& value) {
        const std::uint32_t hash = Binding::TableHash(key);
        for (unsigned int spins = 0;; ++spins) {
            const std::uint64_t before = m_sequence.load(std::memory_order_acquire);
            if ((before & 1) != 0) {
                if (spins >= kSpinsBeforeYielding) std::this_thread::yield();
                continue;
            }
            void* found = nullptr;
            const std::uint32_t record = Walk(key, hash, found);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) != before) continue;
            if (record == kNone) return false;
            // A writer that took the record for another pair since gives that pair the mark;
            // the policy then only keeps a pair longer than it would have.
            MarkHit(m_records[record]);
            value = found;
            return true;
        }
    }

    // ---- The writers: under the shard's lock ----

    // The value held under the key, the hit marked; false on a miss.
    bool FindHeld(Key key, void*& value) {
        const std::uint32_t slot = SlotOf(key, Binding::TableHash(key));
        if (slot == kNone) return false;
        Record& record = RecordAt(slot);
        MarkHit(record);
        value = record.value.load(std::memory_order_relaxed);
        return true;
    }

    // Adds the pair, evicting the policy's victim from a full shard (`evicted` and its value
    // set). CL_ALREADY_EXISTS when the key is held; nothing is allocated.
    int Insert(Key key, void* value, bool& evicted, void*& evictedValue) {
        const std::uint32_t hash = Binding::TableHash(key);
        if (SlotOf(key, hash) != kNone) return CL_ALREADY_EXISTS;
        const bool toMain =
            m_ghost != nullptr && m_ghost->Remembers(Binding::TableFingerprint(key));
        std::uint32_t record;
        BeginWrite();
        if (m_count < m_share) {
            record = m_free;
            m_free = m_records[record].older;
        } else {
            record = ChooseVictim();
            Record& victim = m_records[record];
            evicted = true;
            evictedValue = victim.value.load(std::memory_order_relaxed);
            const Key leaving = Binding::KeyHeld(victim.key);
            Unplace(SlotOf(leaving, Binding::TableHash(leaving)));
            Evicted(record);
        }
        Record& fresh = m_records[record];
        Binding::Hold(fresh.key, key);
        fresh.value.store(value, std::memory_order_release);
        fresh.hits.store(0, std::memory_order_relaxed);
        Place(record, hash);
        EndWrite();
        Enqueue(record, toMain);
        ++m_count;
        ++m_insertions;
        return CL_SUCCESS;
    }

    // Removes the pair and hands its value back; false when the key is not held.
    bool Remove(Key key, void*& value) {
        const std::uint32_t slot = SlotOf(key, Binding::TableHash(key));
        if (slot == kNone) return false;
        const std::uint32_t record = RecordIndexAt(slot);
        value = m_records[record].value.load(std::memory_order_relaxed);
        BeginWrite();
        Unplace(slot);
        EndWrite();
        Leave(record);
        --m_count;
        m_records[record].older = m_free;
        m_free = record;
        return true;
    }

    // Visits every pair (key, value), from the newest to the oldest (S3-FIFO: the small queue,
    // then the main queue); nothing changes.
    template <class Visit>
    void ForEachHeld(Visit visit) const {
        for (std::uint32_t at = m_newest; at != kNone; at = m_records[at].older)
            visit(Binding::KeyHeld(m_records[at].key),
                  m_records[at].value.load(std::memory_order_relaxed));
    }

    // Forgets every pair; the ghost keeps what it remembers, as the evicting cache's does.
    void Clear() {
        BeginWrite();
        for (std::uint32_t i = 0; i <= m_mask; ++i) m_index[i].store(0, std::memory_order_relaxed);
        EndWrite();
        for (unsigned int i = 0; i < m_share; ++i)
            m_records[i].older = i + 1 < m_share ? i + 1 : kNone;
        m_free = 0;
        m_newest = m_oldest = m_hand = m_mainNewest = kNone;
        m_smallCount = 0;
        m_count = 0;
    }

    unsigned int Count() const { return m_count; }
    unsigned long long Insertions() const { return m_insertions; }
    unsigned long long Evictions() const { return m_evictions; }
    void ResetCounters() { m_insertions = m_evictions = 0; }

private:
    static constexpr unsigned int kSpinsBeforeYielding = 64;

    SeqlockTable(unsigned int share, EvictionPolicy policy)
        : m_share(share == 0 ? 1 : share), m_policy(policy) {}

    // ---- The index ----

    // The record holding the key along the key's run (its value read too), or kNone.
    std::uint32_t Walk(Key key, std::uint32_t hash, void*& value) const {
        std::uint32_t at = hash & m_mask;
        for (std::uint32_t probes = 0; probes <= m_mask; ++probes, at = (at + 1) & m_mask) {
            const std::uint64_t word = m_index[at].load(std::memory_order_relaxed);
            if (word == 0) return kNone;
            if (static_cast<std::uint32_t>(word >> 32) != hash) continue;
            const std::uint32_t record = static_cast<std::uint32_t>(word) - 1;
            if (!Binding::HeldIs(m_records[record].key, key)) continue;
            value = m_records[record].value.load(std::memory_order_acquire);
            return record;
        }
        return kNone;
    }

    // The slot holding the key, or kNone (a writer: nothing moves meanwhile).
    std::uint32_t SlotOf(Key key, std::uint32_t hash) const {
        std::uint32_t at = hash & m_mask;
        for (;; at = (at + 1) & m_mask) {
            const std::uint64_t word = m_index[at].load(std::memory_order_relaxed);
            if (word == 0) return kNone;
            if (static_cast<std::uint32_t>(word >> 32) == hash &&
                Binding::HeldIs(m_records[static_cast<std::uint32_t>(word) - 1].key, key))
                return at;
        }
    }

    std::uint32_t RecordIndexAt(std::uint32_t slot) const {
        return static_cast<std::uint32_t>(m_index[slot].load(std::memory_order_relaxed)) - 1;
    }
    Record& RecordAt(std::uint32_t slot) { return m_records[RecordIndexAt(slot)]; }

    // The record enters the first empty slot of its run (the index is never more than half
    // full).
    void Place(std::uint32_t record, std::uint32_t hash) {
        std::uint32_t at = hash & m_mask;
        while (m_index[at].load(std::memory_order_relaxed) != 0) at = (at + 1) & m_mask;
        m_index[at].store((static_cast<std::uint64_t>(hash) << 32) | (record + 1),
                          std::memory_order_relaxed);
    }

    // Empties the slot and shifts back each later slot of the run whose home does not lie
    // between the hole and it: every key stays reachable from its home with no empty slot on
    // the way.
    void Unplace(std::uint32_t hole) {
        for (std::uint32_t at = (hole + 1) & m_mask;; at = (at + 1) & m_mask) {
            const std::uint64_t word = m_index[at].load(std::memory_order_relaxed);
            if (word == 0) break;
            const std::uint32_t home = static_cast<std::uint32_t>(word >> 32) & m_mask;
            if (((at - home) & m_mask) >= ((at - hole) & m_mask)) {
                m_index[hole].store(word, std::memory_order_relaxed);
                hole = at;
            }
        }
        m_index[hole].store(0, std::memory_order_relaxed);
    }

    // Lookups that start from here on see the change only once it is whole.
    void BeginWrite() {
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void EndWrite() {
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // ---- The policy: the evicting cache's decisions over indexes ----

    // SIEVE marks the pair visited; S3-FIFO counts the hit, up to 3. Nothing is written when the
    // mark is already there.
    void MarkHit(Record& record) {
        std::uint8_t hits = record.hits.load(std::memory_order_relaxed);
        if (m_policy == EvictionPolicy::Sieve) {
            if (hits == 0) record.hits.store(1, std::memory_order_relaxed);
            return;
        }
        while (hits < 3 &&
               !record.hits.compare_exchange_weak(hits, static_cast<std::uint8_t>(hits + 1),
                                                  std::memory_order_relaxed)) {
        }
    }

    std::uint32_t Newer(std::uint32_t at) const { return m_records[at].newer; }

    void LinkBetween(std::uint32_t at, std::uint32_t newer, std::uint32_t older) {
        m_records[at].newer = newer;
        m_records[at].older = older;
        if (newer != kNone)
            m_records[newer].older = at;
        else
            m_newest = at;
        if (older != kNone)
            m_records[older].newer = at;
        else
            m_oldest = at;
    }

    void Unlink(std::uint32_t at) {
        const std::uint32_t newer = m_records[at].newer;
        const std::uint32_t older = m_records[at].older;
        if (newer != kNone)
            m_records[newer].older = older;
        else
            m_newest = older;
        if (older != kNone)
            m_records[older].newer = newer;
        else
            m_oldest = newer;
    }

    // A new pair: the newest of the list, or (S3-FIFO, a key the ghost remembers) the newest of
    // the main queue.
    void Enqueue(std::uint32_t at, bool toMain) {
        m_records[at].inMain = toMain;
        if (toMain) {
            LinkBetween(at, SmallOldest(), m_mainNewest);
            m_mainNewest = at;
            return;
        }
        LinkBetween(at, kNone, m_newest);
        if (m_policy == EvictionPolicy::S3Fifo) ++m_smallCount;
    }

    // A pair leaves the list; the hand and the queue boundary move off it.
    void Leave(std::uint32_t at) {
        if (m_policy == EvictionPolicy::Sieve) {
            if (m_hand == at) m_hand = Newer(at);
        } else if (!m_records[at].inMain) {
            --m_smallCount;
        } else if (m_mainNewest == at) {
            m_mainNewest = m_records[at].older;
        }
        Unlink(at);
    }

    // The eviction's bookkeeping: S3-FIFO remembers a key evicted from the small queue, SIEVE's
    // hand rests at the victim's newer neighbour.
    void Evicted(std::uint32_t victim) {
        if (m_policy == EvictionPolicy::Sieve)
            m_hand = Newer(victim);
        else if (!m_records[victim].inMain && m_ghost != nullptr)
            m_ghost->Remember(Binding::TableFingerprint(Binding::KeyHeld(m_records[victim].key)));
        Leave(victim);
        --m_count;
        ++m_evictions;
    }

    std::uint32_t ChooseVictim() {
        return m_policy == EvictionPolicy::Sieve ? SieveVictim() : S3FifoVictim();
    }

    // The hand walks toward newer pairs, round to the oldest after the newest, clearing marks;
    // the first unmarked pair is the one.
    std::uint32_t SieveVictim() {
        std::uint32_t hand = m_hand != kNone ? m_hand : m_oldest;
        for (;;) {
            Record& record = m_records[hand];
            if (record.hits.load(std::memory_order_relaxed) == 0) return hand;
            record.hits.store(0, std::memory_order_relaxed);
            hand = record.newer;
            if (hand == kNone) hand = m_oldest;
        }
    }

    unsigned int SmallShare() const { return m_share / 10 == 0 ? 1 : m_share / 10; }
    unsigned int MainShare() const { return m_share - SmallShare(); }

    std::uint32_t SmallOldest() const {
        return m_mainNewest != kNone ? Newer(m_mainNewest) : m_oldest;
    }

    // From the small queue while it holds its share (or the main queue is empty): its oldest
    // pair, if hit, becomes the main queue's newest with no hits, and a main queue then above
    // its share makes room by its own rule; an unhit one is the victim. Else the main queue's.
    std::uint32_t S3FifoVictim() {
        const unsigned int smallShare = SmallShare();
        const unsigned int mainShare = m_share - smallShare;
        for (;;) {
            const unsigned int mainCount = m_count - m_smallCount;
            if (m_smallCount < smallShare && mainCount != 0) return MainVictim();
            const std::uint32_t oldest = SmallOldest();
            Record& record = m_records[oldest];
            if (record.hits.load(std::memory_order_relaxed) == 0) return oldest;
            record.hits.store(0, std::memory_order_relaxed);
            record.inMain = true;
            m_mainNewest = oldest;
            --m_smallCount;
            if (mainCount + 1 > mainShare) return MainVictim();
        }
    }

    // The main queue's oldest pair leaves if its count is 0, else goes back to the main queue's
    // newest end with one hit less.
    std::uint32_t MainVictim() {
        for (;;) {
            const std::uint32_t oldest = m_oldest;
            Record& record = m_records[oldest];
            if (record.hits.load(std::memory_order_relaxed) == 0) return oldest;
            // Lookups only ever raise the count, so the one taken off is there.
            record.hits.fetch_sub(1, std::memory_order_relaxed);
            if (oldest == m_mainNewest) continue;  // alone in the main queue
            Unlink(oldest);
            LinkBetween(oldest, SmallOldest(), m_mainNewest);
            m_mainNewest = oldest;
        }
    }

    // Line 0: what every lookup reads.
    alignas(64) std::atomic<std::uint64_t> m_sequence{0};
    std::atomic<std::uint64_t>* m_index = nullptr;
    Record* m_records = nullptr;
    std::uint32_t m_mask = 0;
    const unsigned int m_share;
    const EvictionPolicy m_policy;
    // Line 1+: the writers'.
    alignas(64) std::uint32_t m_newest = kNone;
    std::uint32_t m_oldest = kNone;
    std::uint32_t m_hand = kNone;        // SIEVE: where the hand rests (kNone: at the oldest)
    std::uint32_t m_mainNewest = kNone;  // S3-FIFO: the main queue's newest (kNone: empty)
    std::uint32_t m_free = kNone;        // the first unused record, chained by `older`
    unsigned int m_smallCount = 0;       // S3-FIFO: the pairs in the small queue
    unsigned int m_count = 0;
    unsigned long long m_insertions = 0;
    unsigned long long m_evictions = 0;
    EvictionGhost* m_ghost = nullptr;  // S3-FIFO with a main queue
};

}  // namespace CacheLibrary

#endif  // CACHELIB_SEQLOCK_TABLE_H
