// SPDX-License-Identifier: MIT
/*
 * The shard of a concurrent cache under SIEVE or S3-FIFO: a fixed-capacity open-addressing
 * index over a fixed array of records, both allocated once with the shard and never moved or
 * freed while it lives, so that a lookup can walk them with no lock. Writers (insertion,
 * eviction, removal, emptying) are serialised by the shard's lock; each 64-byte line of the
 * index carries a version that a writer makes odd before it changes a slot of the line or a
 * record one of its slots names, and even again after. A lookup reads the versions of the lines
 * it walks and walks again when one was odd or moved meanwhile (a seqlock per line, so that a
 * writer disturbs only the lookups of the lines it changes). A hit writes nothing but the record's
 * policy mark, and only when the mark is not already at its value. The policy's queue is kept as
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
//       // line 0, read by every lookup, written by no one once the table is made
//       IndexLine* index;                      // [lineMask + 1], a power of two of lines
//       Record* records;                       // [share]
//       std::uint32_t lineMask;                // 7 * lines >= 2 * share
//       // line 1+, the writers' own (the shard's lock)
//       queue ends, SIEVE hand, S3-FIFO boundary and small count, free list, counters, ghost
//   };
//   struct IndexLine {                         // 64 bytes
//       std::atomic<std::uint64_t> version;    // odd while a writer changes the line
//       std::atomic<std::uint64_t> slot[7];    // (hash32 << 32) | (record + 1), or 0: empty
//   };
//   struct Record {
//       Held key;                       // the binding's atomic form of a key
//       std::atomic<void*> value;
//       std::atomic<std::uint8_t> hits; // SIEVE: visited 0/1; S3-FIFO: hits 0..3
//       bool inMain;                    // S3-FIFO; the writers' own, as are the links
//       std::uint32_t newer, older;     // the queue, kNone at its ends; `older` chains the free
//   };
//
// A key's home is the first slot of line hash32 & lineMask; a probe walks the slots in order,
// line after line, to the first empty slot. Removal shifts the following slots of the run back
// (no tombstones), so that a probe never walks more than the run it starts in, however many
// evictions the shard has seen. A lookup compares the slot's 32 bits of hash before it reads
// the record. A record's key and value change only while the lines of the slots that name it,
// before and after, are odd.
//
// The binding's contract (what this template reads):
//   Keys                                the key family (Keys::LookupKey is the key taken)
//   kClassName                          the class name that opens each line
//   Held                                the form of a key a record holds, read by lookups with
//                                       atomic loads only, into nothing a writer frees
//   KeyRoom                             what the table keeps for its keys beyond the records
//   std::uint32_t TableHash(key)        32 bits of a hash for the index
//   std::uint64_t TableFingerprint(key), HeldFingerprint(const Held&)
//                                       the ghost queue's fingerprint, as the evicting cache's
//   bool HeldIs(const Held&, key)       whether the record holds the key; safe against a writer
//   bool Prepare(KeyRoom&, key)         makes sure Hold will need no allocation; false when
//                                       one failed (nothing changed)
//   void Hold(KeyRoom&, Held&, key)     stores a key into a record (a writer, under the lock)
//   void ReleaseHeld(Held&), ReleaseRoom(KeyRoom&)
//                                       frees what a record's key and the room hold, at the end
template <class Binding>
class SeqlockTable {
public:
    typedef typename Binding::Keys::LookupKey Key;
    typedef typename Binding::Held Held;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // 32 bytes, aligned to them: a lookup's key, value and mark share one line.
    struct alignas(32) Record {
        Held key;
        std::atomic<void*> value{nullptr};
        std::atomic<std::uint8_t> hits{0};
        bool inMain = false;
        std::uint32_t hash = 0;  // the writers': the key's TableHash, to find its slot
        std::uint32_t newer = kNone;
        std::uint32_t older = kNone;
    };

    // An empty shard of `share` (at least 1) pairs under SIEVE or S3-FIFO, or null when it
    // cannot be allocated.
    static SeqlockTable* Create(unsigned int share, EvictionPolicy policy) {
        SeqlockTable* const table = new (std::nothrow) SeqlockTable(share, policy);
        if (table == nullptr) return nullptr;
        std::uint32_t lines = 1;
        while (kSlotsPerLine * static_cast<std::uint64_t>(lines) < 2ull * share) lines <<= 1;
        table->m_lineMask = lines - 1;
        table->m_index = new (std::nothrow) IndexLine[lines];
        table->m_records = new (std::nothrow) Record[share];
        const bool ghostNeeded = policy == EvictionPolicy::S3Fifo && table->MainShare() != 0;
        if (ghostNeeded) table->m_ghost = EvictionGhost::Create(table->MainShare());
        if (table->m_index == nullptr || table->m_records == nullptr ||
            (ghostNeeded && table->m_ghost == nullptr)) {
            Destroy(table);
            return nullptr;
        }
        for (std::uint32_t i = 0; i < lines; ++i) table->m_index[i].version.store(0);
        table->Clear();
        return table;
    }

    // Releases a table made by Create; null is ignored. No thread may be using it.
    static void Destroy(SeqlockTable* table) {
        if (table == nullptr) return;
        delete[] table->m_index;
        if (table->m_records != nullptr) {
            for (unsigned int i = 0; i < table->m_share; ++i)
                Binding::ReleaseHeld(table->m_records[i].key);
        }
        Binding::ReleaseRoom(table->m_room);
        delete[] table->m_records;
        EvictionGhost::Destroy(table->m_ghost);
        delete table;
    }

    // ---- The lookup: no lock, nothing written but the policy's mark ----

    // What a lookup with no lock found.
    enum class Lookup { kHit, kMiss, kAskUnderLock };

    // The value held under the key, the hit marked. Any thread, any time; kAskUnderLock for a
    // run longer than a lookup keeps track of (FindHeld then answers).
    Lookup Find(Key key, void*& value) {
        const std::uint32_t hash = Binding::TableHash(key);
        for (unsigned int tries = 0;; ++tries) {
            if (tries >= kTriesBeforeYielding) std::this_thread::yield();
            Walked walked;
            void* found = nullptr;
            const std::uint32_t record = Walk(key, hash, walked, found);
            if (record == kRetry) continue;
            if (record == kTooLong) return Lookup::kAskUnderLock;
            std::atomic_thread_fence(std::memory_order_acquire);
            if (!walked.Unchanged(m_index)) continue;
            if (record == kNone) return Lookup::kMiss;
            // A writer that took the record for another pair since gives that pair the mark;
            // the policy then only keeps a pair longer than it would have.
            MarkHit(m_records[record]);
            value = found;
            return Lookup::kHit;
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
    // set). CL_ALREADY_EXISTS when the key is held, CL_MEMORY_ERROR with its line when the room
    // for its key cannot be made (nothing changed).
    int Insert(Key key, void* value, bool& evicted, void*& evictedValue) {
        const std::uint32_t hash = Binding::TableHash(key);
        if (SlotOf(key, hash) != kNone) return CL_ALREADY_EXISTS;
        if (CL_UNLIKELY(!Binding::Prepare(m_room, key))) return RefuseKeyCopy(Binding::kClassName);
        const bool toMain =
            m_ghost != nullptr && m_ghost->Remembers(Binding::TableFingerprint(key));
        std::uint32_t record;
        Opened opened;
        if (m_count < m_share) {
            record = m_free;
            m_free = m_records[record].older;
        } else {
            record = ChooseVictim();
            Record& victim = m_records[record];
            evicted = true;
            evictedValue = victim.value.load(std::memory_order_relaxed);
            Unplace(SlotOfRecord(record, victim.hash), opened);
            Evicted(record);
        }
        const std::uint32_t slot = EmptySlotFor(hash);
        OpenLast(opened, slot / kSlotsPerLine);
        Record& fresh = m_records[record];
        Binding::Hold(m_room, fresh.key, key);
        fresh.hash = hash;
        fresh.value.store(value, std::memory_order_release);
        fresh.hits.store(0, std::memory_order_relaxed);
        SlotAt(slot).store((static_cast<std::uint64_t>(hash) << 32) | (record + 1),
                           std::memory_order_relaxed);
        Close(opened);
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
        Opened opened;
        Unplace(slot, opened);
        Close(opened);
        Leave(record);
        --m_count;
        m_records[record].older = m_free;
        m_free = record;
        return true;
    }

    // Visits every pair (the record's Held key, value), from the newest to the oldest
    // (S3-FIFO: the small queue, then the main queue); nothing changes.
    template <class Visit>
    void ForEachHeld(Visit visit) const {
        for (std::uint32_t at = m_newest; at != kNone; at = m_records[at].older)
            visit(m_records[at].key, m_records[at].value.load(std::memory_order_relaxed));
    }

    // Forgets every pair; the ghost keeps what it remembers, as the evicting cache's does.
    void Clear() {
        for (std::uint32_t line = 0; line <= m_lineMask; ++line) {
            IndexLine& at = m_index[line];
            at.version.store(at.version.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            for (std::atomic<std::uint64_t>& slot : at.slot)
                slot.store(0, std::memory_order_relaxed);
            at.version.store(at.version.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
        }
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
    static constexpr unsigned int kTriesBeforeYielding = 64;

    SeqlockTable(unsigned int share, EvictionPolicy policy)
        : m_share(share == 0 ? 1 : share), m_policy(policy) {}

    // ---- The index ----

    static constexpr std::uint32_t kSlotsPerLine = 7;
    static constexpr std::uint32_t kRetry = kNone - 1;    // a line was odd: walk again
    static constexpr std::uint32_t kTooLong = kNone - 2;  // more lines than a lookup keeps
    static constexpr unsigned int kLinesKept = 4;

    struct alignas(64) IndexLine {
        std::atomic<std::uint64_t> version;
        std::atomic<std::uint64_t> slot[kSlotsPerLine];
    };

    // The lines a lookup walked and the versions it read them at.
    struct Walked {
        std::uint32_t line[kLinesKept];
        std::uint64_t version[kLinesKept];
        unsigned int count = 0;
        // Whether no line walked changed since (after an acquire fence).
        bool Unchanged(const IndexLine* index) const {
            for (unsigned int n = 0; n < count; ++n) {
                if (index[line[n]].version.load(std::memory_order_relaxed) != version[n])
                    return false;
            }
            return true;
        }
    };

    // The record holding the key along the key's run (its value read too), kNone, kRetry or
    // kTooLong; each line's version is read before its slots.
    std::uint32_t Walk(Key key, std::uint32_t hash, Walked& walked, void*& value) const {
        std::uint32_t line = hash & m_lineMask;
        for (;;) {
            const IndexLine& at = m_index[line];
            const std::uint64_t version = at.version.load(std::memory_order_acquire);
            if ((version & 1) != 0) return kRetry;
            if (walked.count == kLinesKept) return kTooLong;
            walked.line[walked.count] = line;
            walked.version[walked.count++] = version;
            for (const std::atomic<std::uint64_t>& slot : at.slot) {
                const std::uint64_t word = slot.load(std::memory_order_relaxed);
                if (word == 0) return kNone;
                if (static_cast<std::uint32_t>(word >> 32) != hash) continue;
                const std::uint32_t record = static_cast<std::uint32_t>(word) - 1;
                if (!Binding::HeldIs(m_records[record].key, key)) continue;
                value = m_records[record].value.load(std::memory_order_acquire);
                return record;
            }
            line = (line + 1) & m_lineMask;
        }
    }

    // Slots are numbered line by line, kSlotsPerLine a line, round from the last to the first.
    std::uint32_t SlotCount() const { return kSlotsPerLine * (m_lineMask + 1); }
    std::uint32_t NextSlot(std::uint32_t slot) const {
        return slot + 1 == SlotCount() ? 0 : slot + 1;
    }
    std::uint32_t Home(std::uint32_t hash) const { return kSlotsPerLine * (hash & m_lineMask); }
    // How far `to` lies after `from` along the slots' round.
    std::uint32_t Distance(std::uint32_t from, std::uint32_t to) const {
        return to >= from ? to - from : to + SlotCount() - from;
    }
    std::atomic<std::uint64_t>& SlotAt(std::uint32_t slot) const {
        return m_index[slot / kSlotsPerLine].slot[slot % kSlotsPerLine];
    }

    // The slot holding the key, or kNone (a writer: nothing moves meanwhile).
    std::uint32_t SlotOf(Key key, std::uint32_t hash) const {
        for (std::uint32_t at = Home(hash);; at = NextSlot(at)) {
            const std::uint64_t word = SlotAt(at).load(std::memory_order_relaxed);
            if (word == 0) return kNone;
            if (static_cast<std::uint32_t>(word >> 32) == hash &&
                Binding::HeldIs(m_records[static_cast<std::uint32_t>(word) - 1].key, key))
                return at;
        }
    }

    // The slot naming the record, whose key has that hash (a writer).
    std::uint32_t SlotOfRecord(std::uint32_t record, std::uint32_t hash) const {
        std::uint32_t at = Home(hash);
        while (RecordIndexAt(at) != record) at = NextSlot(at);
        return at;
    }

    std::uint32_t RecordIndexAt(std::uint32_t slot) const {
        return static_cast<std::uint32_t>(SlotAt(slot).load(std::memory_order_relaxed)) - 1;
    }
    Record& RecordAt(std::uint32_t slot) { return m_records[RecordIndexAt(slot)]; }

    // The first empty slot of the run from the hash's home (the index is never more than half
    // full).
    std::uint32_t EmptySlotFor(std::uint32_t hash) const {
        std::uint32_t at = Home(hash);
        while (SlotAt(at).load(std::memory_order_relaxed) != 0) at = NextSlot(at);
        return at;
    }

    // The lines one change opened: a run of lines from `first` (a removal's), then at most one
    // line elsewhere (the new slot's).
    struct Opened {
        std::uint32_t first = kNone;
        std::uint32_t count = 0;
        std::uint32_t other = kNone;
    };

    static void Bump(IndexLine& line, std::memory_order order) {
        line.version.store(line.version.load(std::memory_order_relaxed) + 1, order);
    }

    // Makes the lines from the run's end up to this one odd: lookups that read them from here
    // on walk again.
    void Extend(Opened& opened, std::uint32_t line) {
        if (opened.count == 0) opened.first = line;
        while (((line - opened.first) & m_lineMask) >= opened.count) {
            Bump(m_index[(opened.first + opened.count) & m_lineMask], std::memory_order_relaxed);
            ++opened.count;
        }
        std::atomic_thread_fence(std::memory_order_release);
    }

    // The change's last line to open: odd unless the run has it.
    void OpenLast(Opened& opened, std::uint32_t line) {
        if (opened.count == 0) return Extend(opened, line);
        if (((line - opened.first) & m_lineMask) < opened.count) return;
        opened.other = line;
        Bump(m_index[line], std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }

    // Empties the slot and shifts back each later slot of the run whose home does not lie
    // between the hole and it: every key stays reachable from its home with no empty slot on
    // the way. Each line is opened before its first change.
    void Unplace(std::uint32_t hole, Opened& opened) {
        Extend(opened, hole / kSlotsPerLine);
        for (std::uint32_t at = NextSlot(hole);; at = NextSlot(at)) {
            const std::uint64_t word = SlotAt(at).load(std::memory_order_relaxed);
            if (word == 0) break;
            const std::uint32_t home = Home(static_cast<std::uint32_t>(word >> 32));
            if (Distance(home, at) >= Distance(hole, at)) {
                SlotAt(hole).store(word, std::memory_order_relaxed);
                hole = at;
                Extend(opened, hole / kSlotsPerLine);
            }
        }
        SlotAt(hole).store(0, std::memory_order_relaxed);
    }

    // Makes the opened lines even again: the change is whole.
    void Close(const Opened& opened) {
        for (std::uint32_t n = 0; n < opened.count; ++n)
            Bump(m_index[(opened.first + n) & m_lineMask], std::memory_order_release);
        if (opened.other != kNone) Bump(m_index[opened.other], std::memory_order_release);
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
            m_ghost->Remember(Binding::HeldFingerprint(m_records[victim].key));
        Leave(victim);
        --m_count;
        ++m_evictions;
    }

    std::uint32_t ChooseVictim() {
        return m_policy == EvictionPolicy::Sieve ? SieveVictim() : S3FifoVictim();
    }

    // The hand walks toward newer pairs, round to the oldest after the newest, clearing marks;
    // the first unmarked pair is the one.
    // Alone, the hand has cleared every mark after m_count steps and stops at the next pair;
    // lookups that mark pairs behind it meanwhile cannot keep it going past that pair.
    std::uint32_t SieveVictim() {
        std::uint32_t hand = m_hand != kNone ? m_hand : m_oldest;
        for (unsigned int steps = 0;; ++steps) {
            Record& record = m_records[hand];
            if (record.hits.load(std::memory_order_relaxed) == 0 || steps >= m_count) return hand;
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
    // Alone, every count is 0 after three rounds of the main queue; lookups that count hits
    // meanwhile cannot keep it going past them.
    std::uint32_t MainVictim() {
        const unsigned int rounds = 3 * (m_count - m_smallCount);
        for (unsigned int steps = 0;; ++steps) {
            const std::uint32_t oldest = m_oldest;
            Record& record = m_records[oldest];
            if (record.hits.load(std::memory_order_relaxed) == 0 || steps >= rounds) return oldest;
            // Lookups only ever raise the count, so the one taken off is there.
            record.hits.fetch_sub(1, std::memory_order_relaxed);
            if (oldest == m_mainNewest) continue;  // alone in the main queue
            Unlink(oldest);
            LinkBetween(oldest, SmallOldest(), m_mainNewest);
            m_mainNewest = oldest;
        }
    }

    // Line 0: what every lookup reads.
    alignas(64) IndexLine* m_index = nullptr;
    Record* m_records = nullptr;
    std::uint32_t m_lineMask = 0;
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
    typename Binding::KeyRoom m_room;
};

}  // namespace CacheLibrary

#endif  // CACHELIB_SEQLOCK_TABLE_H
