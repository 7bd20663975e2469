// SPDX-License-Identifier: MIT
/*
 * The walks of the hash caches' table along a key's probe sequence: Find, the lookup of the
 * other operations, and the claim of a slot for a new pair, each in a fast form (the sequence
 * computed here, for a cache with its family's basic functions) and a full form (the cache's
 * probe function called for every slot). The forced-inline hints of the hash table all stand
 * here: they keep a hit's path a few dozen instructions and its values in registers.
 *
 * The fast form: what a binding provides for it, beside the types of HashSlots.h.
 *
 *     struct Binding {
 *         struct Divisors {             // what the fast sequence of one table size needs
 *             unsigned int size;        //   the table size
 *             bool hasSecond;           //   the cache has a second hash function
 *         };
 *         // True, with the divisors of `size`, when the cache's walks may take the fast form
 *         // (its basic functions; the integer cache: a size above 2). May make the divisors.
 *         static bool Fast(Cache&, const View&, unsigned int size, Divisors&);
 *         // Fast for the table's own size, but false too when the divisors are still to be
 *         // made, so that Find's common path makes no call; Known then gives them.
 *         static bool Ready(Cache&, const View&, Divisors&);
 *         static Divisors Known(Cache&, const View&);
 *         typedef ... Hashes;           // what the sequence takes of a key, hashed once
 *         static Hashes HashesOf(LookupKey);
 *         static Tag TagOf(const Hashes&);            // the key's tag (HashProbe.h)
 *         static unsigned int FirstSlot(const Divisors&, const Hashes&);
 *         typedef Probe<...> FastSequence;            // HashProbe.h
 *         static FastSequence Resume(const Divisors&, const Hashes&, unsigned int first);
 *     };
 *
 * The slots a fast sequence gives are those of the cache's BasicProbeFunc, attempt by attempt.
 *
 * Insert hashes its key twice: once in the cache's Find, called through its virtual slot to
 * learn whether the key is new (a derived class's Find is consulted, so its walk may not be this
 * one and hands nothing back but a code), and once in the claim that follows. A claim takes the
 * first null or free slot of the sequence, where the lookup went on past free records to the
 * first null slot. An integer key's hashes are its bits; a string key costs one more pass.
 */
#ifndef CACHELIB_HASH_WALK_H
#define CACHELIB_HASH_WALK_H

#include <new>

#include "CacheLibrary.h"
#include "HashProbe.h"
#include "HashSlots.h"
#include "KeyFamily.h"
#include "Platform.h"

namespace CacheLibrary {
namespace HashTable {

// The probe sequence of one search through the cache's own probe function, called for every
// slot wanted: the form for any function, and the reference of the fast forms.
template <class View, class Key>
class FunctionProbe {
public:
    FunctionProbe(const View& m, Key key, unsigned int size)
        : m_members(m), m_key(key), m_size(size) {}
    unsigned int At(unsigned int attempt) {
        return m_members.probe(m_members.hash1, m_members.hash2, m_key, m_size, attempt,
                               m_lastIndex);
    }

private:
    const View& m_members;
    Key m_key;
    unsigned int m_size;
    unsigned int m_lastIndex = kNoIndex;
};

// Whether a cache probes with its family's basic functions (the second hash may be absent): only
// then may its walks take the fast form, which gives the same slots without calling them.
template <class Cache, class View>
bool HasBasicFunctions(const View& m) {
    return m.probe == &Cache::BasicProbeFunc && m.hash1 == &Cache::BasicHashFunc1 &&
           (m.hash2 == &Cache::BasicHashFunc2 || m.hash2 == nullptr);
}

template <class Binding>
class Walks : public SlotBlock<Binding> {
    typedef SlotBlock<Binding> Block;

public:
    using Block::GrowSlots;
    using Block::kNullTag, Block::kFreeTag, Block::TagsOf, Block::PlacementsOf;
    using typename Block::ArrayCheck, typename Block::Tag;
    using typename Block::Cache, typename Block::Item, typename Block::Keys;
    using typename Block::LookupKey, typename Block::Members, typename Block::View;
    typedef typename Binding::Divisors Divisors;
    typedef typename Binding::Hashes Hashes;

    // The cache's table members, read only.
    static View ViewOf(const Cache& cache) { return Binding::Table(cache); }

    // ---- Lookup ----------------------------------------------------------------------

    // The record holding the key, found by walking its probe sequence over the existing slots.
    // CL_NOT_FOUND at the first slot that does not exist; CL_ACCESS_VIOLATION (with the
    // operation's line) when the probe function leaves the table.
    static int Walk(Cache& cache, const char* operation, LookupKey key, Item*& found,
                    unsigned int& slot) {
        const View m = ViewOf(cache);
        if (m.currentSize == 0) return CL_NOT_FOUND;
        Divisors divisors{};
        if (!Binding::Fast(cache, m, m.maxSize, divisors)) {
            return WalkProbing(cache, operation, key, found, slot);
        }
        const unsigned int index = SeekFast(cache, m, divisors, key);
        if (index == kNoIndex) return CL_NOT_FOUND;
        found = m.slots[index];
        slot = index;
        return CL_SUCCESS;
    }

    // The attempts a fast lookup probes at most: those of the longest placement when only its
    // own form placed pairs in the array, else one per existing slot, as any walk.
    static unsigned int FastAttempts(const View& m, const Divisors& d) {
        const Placements& p = PlacementsOf(m.slots, m.currentSize);
        if (p.size != d.size || p.second != (d.hasSecond ? 1u : 0u)) return m.currentSize;
        return p.attempts < m.currentSize ? p.attempts : m.currentSize;
    }

    // Find, an exception to the rule of CacheLibrary.h: it records its code as the cache's last
    // error itself, so that every path but the first slot's ends in a call that finishes the
    // lookup, the common path saves no registers and stays a few dozen instructions. The walk
    // through the probe function is wholly apart.
    static int Find(Cache& cache, LookupKey key, void*& value) {
        const int checked = Keys::CheckLookup(Binding::kClassName, "Find", key);
        if (checked != CL_SUCCESS) return Binding::Record(cache, checked);
        const View m = ViewOf(cache);
        Divisors divisors{};
        if (!Binding::Ready(cache, m, divisors)) return FindUnready(cache, key, value);
        const Hashes hashes = Binding::HashesOf(key);
        const Tag tag = Binding::TagOf(hashes);
        unsigned int first = 0;
        const unsigned int index = SeekFirst(m, divisors, key, hashes, tag, first);
        if (index == kOnward) return FindOnward(cache, key, hashes, tag, first, value);
        return Answer(cache, index, value);
    }

    // ---- Claims --------------------------------------------------------------------------

    // Finds the record a new pair goes into: the first null slot (a record is made there) or
    // free record of the key's probe sequence over a table of maxSize slots, growing the array,
    // and gives the slot the key's tag and the array's placements the attempt. The sequence is
    // the fast one when `divisors` is given. Sends no line; `index` is the last slot probed, for
    // the caller's line.
    static int Claim(const View& m, const Divisors* divisors, Item**& slots,
                     unsigned int& arraySize, unsigned int maxSize, LookupKey key, ArrayCheck check,
                     Item*& record, unsigned int& index) {
        unsigned int attempt = 0;
        int code = CL_SUCCESS;
        if (divisors != nullptr) {
            const Hashes hashes = Binding::HashesOf(key);
            auto probe = Binding::Resume(*divisors, hashes, Binding::FirstSlot(*divisors, hashes));
            const Tag tag = Binding::TagOf(hashes);
            code = ClaimAlong(probe, slots, arraySize, maxSize, tag, check, record, index, attempt);
        } else {
            FunctionProbe<View, LookupKey> probe(m, key, maxSize);
            code = ClaimAlong(probe, slots, arraySize, maxSize, TagFor(key), check, record, index,
                              attempt);
        }
        if (code == CL_SUCCESS) NotePlacement(PlacementsOf(slots, arraySize), divisors, attempt);
        return code;
    }

    // The line of a probe function that left the table.
    static void ReportProbeOutside(const View& m, const char* operation, LookupKey key,
                                   unsigned int index) {
        const KeyText text(key);
        CL_PrintDebugError(
            "%s: %s - CL_ACCESS_VIOLATION - key=<%s>, index=<%u>, "
            "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
            Binding::kClassName, operation, text.Text(), index, m.currentSize, m.maxSize, m.count);
    }

private:
    // What a step of a walk returns to go on to the next slot.
    static constexpr int kGoOn = -1;

    // What SeekFirst gives when the walk goes on past the first slot; no slot has this number.
    static constexpr unsigned int kOnward = kNoIndex - 1;

    // ---- Full walks ----------------------------------------------------------------------

    // The one walk over a probe sequence, for lookups, insertions and Rehash: `step` gets the
    // slots of attempts 0, 1, ... in turn and ends the walk with a code, or kGoOn; kGoOn again
    // when `attempts` slots gave none.
    template <class Sequence, class Step>
    CL_ALWAYS_INLINE static int Follow(Sequence& probe, const unsigned int& attempts, Step step) {
        for (unsigned int attempt = 0; attempt < attempts; ++attempt) {
            const int code = step(probe.At(attempt));
            if (code != kGoOn) return code;
        }
        return kGoOn;
    }

    // The table as the walk through the probe function reads it: the members again after every
    // probe, which is outside code that may change them. Attempts() is how many attempts the walk
    // may probe.
    struct LiveTable {
        const View& m;
        Item** Slots() const { return m.slots; }
        const unsigned int& CurrentSize() const { return m.currentSize; }
        const unsigned int& Attempts() const { return m.currentSize; }
        unsigned int MaxSize() const { return m.maxSize; }
    };

    // The walk through the cache's probe function, apart so that the fast walk stays lean.
    CL_NOINLINE static int WalkProbing(Cache& cache, const char* operation, LookupKey key,
                                       Item*& found, unsigned int& slot) {
        const View m = ViewOf(cache);
        FunctionProbe<View, LookupKey> probe(m, key, m.maxSize);
        return Look(cache, LiveTable{m}, operation, probe, key, TagFor(key), found, slot);
    }

    // A lookup along the sequence: tags are compared before a record is read, and a match is
    // always confirmed on the record.
    template <class Table, class Sequence>
    CL_ALWAYS_INLINE static int Look(Cache& cache, const Table& table, const char* operation,
                                     Sequence& probe, LookupKey key, Tag tag, Item*& found,
                                     unsigned int& slot) {
        const int code = Follow(probe, table.Attempts(), [&](unsigned int index) {
            if (index >= table.MaxSize()) return RefuseProbeOutside(cache, operation, key, index);
            const unsigned int size = table.CurrentSize();
            if (index >= size) return CL_NOT_FOUND;
            Item** const slots = table.Slots();
            const Tag held = TagsOf(slots, size)[index];
            if (held == kNullTag) return CL_NOT_FOUND;
            if (held != tag) return kGoOn;
            Item* const item = slots[index];
            if (!Holds(*item, key)) return kGoOn;
            found = item;
            slot = index;
            return CL_SUCCESS;
        });
        return code == kGoOn ? CL_NOT_FOUND : code;
    }

    CL_COLD static int RefuseProbeOutside(Cache& cache, const char* operation, LookupKey key,
                                          unsigned int index) {
        ReportProbeOutside(ViewOf(cache), operation, key, index);
        return CL_ACCESS_VIOLATION;
    }

    // ---- Fast walks ----------------------------------------------------------------------

    // The slot of the array that holds the key, or kNoIndex, along the fast sequence of an
    // existing array. It runs no outside code and never leaves the table. Most hits, and the
    // misses of a table with null slots, end at the first slot: that attempt is taken here in a
    // few instructions and registers, so that independent lookups overlap their memory reads,
    // which is what decides large tables. The rest of the walk is SeekOnward's, which starts
    // again from the cache's members and the key's hashes. Both visit the slots Look visits and
    // stop where Look does, or after the longest placement (see FastAttempts).
    CL_ALWAYS_INLINE static unsigned int SeekFast(Cache& cache, const View& m,
                                                  const Divisors& divisors, LookupKey key) {
        const Hashes hashes = Binding::HashesOf(key);
        const Tag tag = Binding::TagOf(hashes);
        unsigned int first = 0;
        const unsigned int index = SeekFirst(m, divisors, key, hashes, tag, first);
        return index == kOnward ? SeekOnward(cache, key, hashes, tag, first) : index;
    }

    // Attempt 0 of SeekFast, whose slot it gives in `first`: the slot holding the key, kNoIndex
    // when the walk ends there, or kOnward.
    CL_ALWAYS_INLINE static unsigned int SeekFirst(const View& m, const Divisors& divisors,
                                                   LookupKey key, const Hashes& hashes, Tag tag,
                                                   unsigned int& first) {
        const unsigned int index = first = Binding::FirstSlot(divisors, hashes);
        if (index >= m.currentSize) return kNoIndex;
        const Tag held = TagsOf(m.slots, m.currentSize)[index];
        if (held == tag && HoldsTagged(*m.slots[index], key)) return index;
        return held == kNullTag ? kNoIndex : kOnward;
    }

    // Attempts 1 on of SeekFast, from the cache's members and the key's hashes.
    CL_ALWAYS_INLINE static unsigned int SeekOnward(Cache& cache, LookupKey key, Hashes hashes,
                                                    Tag tag, unsigned int first) {
        const unsigned int index = SeekPlain(cache, key, hashes, tag, first);
        return index == kOnward ? SeekAlong(cache, key, hashes, tag, first) : index;
    }

    // SeekOnward where the sum of the rule cannot wrap within the walk, which is nearly always:
    // the slots come from the plain rule alone. kOnward where it can (or the second hash is 0).
    CL_ALWAYS_INLINE static unsigned int SeekPlain(Cache& cache, LookupKey key, Hashes hashes,
                                                   Tag tag, unsigned int first) {
        Resumed walk = Resume(cache, hashes, first);
        if (!walk.probe.StaysPlain(walk.attempts)) return kOnward;
        unsigned int index = first;
        return Onward(walk.m, walk.attempts, key, tag, [&](unsigned int) {
            index = walk.probe.Plain(index);
            return index;
        });
    }

    // SeekOnward by the full rule, apart, so that the plain walk keeps its few values in
    // registers.
    CL_NOINLINE static unsigned int SeekAlong(Cache& cache, LookupKey key, Hashes hashes, Tag tag,
                                              unsigned int first) {
        Resumed walk = Resume(cache, hashes, first);
        return Onward(walk.m, walk.attempts, key, tag,
                      [&](unsigned int attempt) { return walk.probe.Next(attempt); });
    }

    // What a walk past the first slot starts from: the table, the key's sequence over it and
    // the attempts it may take.
    struct Resumed {
        View m;
        typename Binding::FastSequence probe;
        unsigned int attempts;
    };
    CL_ALWAYS_INLINE static Resumed Resume(Cache& cache, Hashes hashes, unsigned int first) {
        const View m = ViewOf(cache);
        const Divisors divisors = Binding::Known(cache, m);
        return {m, Binding::Resume(divisors, hashes, first), FastAttempts(m, divisors)};
    }

    // The loop of SeekOnward over the slots `next` gives for attempts 1 to attempts - 1, a short
    // loop on values.
    template <class Next>
    CL_ALWAYS_INLINE static unsigned int Onward(const View& m, unsigned int attempts, LookupKey key,
                                                Tag tag, Next next) {
        Item** const slots = m.slots;
        const unsigned int size = m.currentSize;
        const Tag* const tags = TagsOf(slots, size);
        for (unsigned int attempt = 1; attempt < attempts; ++attempt) {
            const unsigned int index = next(attempt);
            if (index >= size) return kNoIndex;
            const Tag held = tags[index];
            if (held == kNullTag) return kNoIndex;
            if (held == tag && HoldsTagged(*slots[index], key)) return index;
        }
        return kNoIndex;  // attempts 0 to attempts - 1 were probed
    }

    // ---- Find's ways past its first slot -------------------------------------------------

    CL_NOINLINE static int FindProbing(Cache& cache, LookupKey key, void*& value) {
        Item* item = nullptr;
        unsigned int slot = 0;
        const int code = WalkProbing(cache, "Find", key, item, slot);
        if (code == CL_SUCCESS) value = item->value;
        return Binding::Record(cache, code);
    }

    // Find when the fast form has still to be made ready, or does not apply.
    CL_NOINLINE static int FindUnready(Cache& cache, LookupKey key, void*& value) {
        const View m = ViewOf(cache);
        Divisors divisors{};
        if (Binding::Fast(cache, m, m.maxSize, divisors)) return Find(cache, key, value);
        return FindProbing(cache, key, value);
    }

    // Find beyond the first slot; the full rule's walk is a call that finishes the lookup.
    CL_NOINLINE static int FindOnward(Cache& cache, LookupKey key, Hashes hashes, Tag tag,
                                      unsigned int first, void*& value) {
        const unsigned int index = SeekPlain(cache, key, hashes, tag, first);
        if (index == kOnward) return FindAlong(cache, key, hashes, tag, first, value);
        return Answer(cache, index, value);
    }

    CL_NOINLINE static int FindAlong(Cache& cache, LookupKey key, Hashes hashes, Tag tag,
                                     unsigned int first, void*& value) {
        return Answer(cache, SeekAlong(cache, key, hashes, tag, first), value);
    }

    // What Find gives for the slot a fast walk found, or kNoIndex.
    static int Answer(Cache& cache, unsigned int index, void*& value) {
        if (index == kNoIndex) return Binding::Record(cache, CL_NOT_FOUND);
        value = ViewOf(cache).slots[index]->value;
        return Binding::Record(cache, CL_SUCCESS);
    }

    // ---- The claim's walk ----------------------------------------------------------------

    // Counts a pair placed at `attempt` by the fast form of `divisors`, or by the probe function
    // when there are none. The first placement names the form.
    static void NotePlacement(Placements& p, const Divisors* divisors, unsigned int attempt) {
        const unsigned int second = divisors != nullptr && divisors->hasSecond ? 1u : 0u;
        if (p.attempts == 0 && divisors != nullptr) {
            p.size = divisors->size;
            p.second = second;
        }
        const bool sameForm = divisors != nullptr && p.size == divisors->size && p.second == second;
        if (!sameForm || attempt >= Placements::kUnknown - 1) {
            p.size = 0;  // no fast form matches it any more
            p.attempts = Placements::kUnknown;
        } else if (attempt + 1 > p.attempts) {
            p.attempts = attempt + 1;
        }
    }

    template <class Sequence>
    static int ClaimAlong(Sequence& probe, Item**& slots, unsigned int& arraySize,
                          unsigned int maxSize, Tag tag, ArrayCheck check, Item*& record,
                          unsigned int& index, unsigned int& attempt) {
        unsigned int probed = 0;
        const int code = Follow(probe, maxSize, [&](unsigned int next) {
            attempt = probed++;
            index = next;
            if (index >= arraySize) GrowSlots(slots, arraySize, maxSize, index + 10, check);
            if (index >= arraySize || index >= maxSize) return CL_ACCESS_VIOLATION;
            Tag& held = TagsOf(slots, arraySize)[index];
            if (held > kFreeTag) return kGoOn;  // a held pair
            Item*& slot = slots[index];
            if (held == kNullTag) {
                slot = new (std::nothrow) Item();
                if (slot == nullptr) return CL_MEMORY_ERROR;
            }
            held = tag;
            record = slot;
            return CL_SUCCESS;
        });
        return code == kGoOn ? CL_OVERFLOW : code;
    }

    // ---- Keys against records ------------------------------------------------------------

    // The tag of a key, for the walks that do not keep its hashes.
    static Tag TagFor(LookupKey key) { return Binding::TagOf(Binding::HashesOf(key)); }

    // A record holds the key while it is in use; a deleted one never matches.
    static bool Holds(const Item& item, LookupKey key) {
        return item.used == 1 && Keys::Equal(item.key, key);
    }

    // Holds, for a record whose slot has a key's tag: such a record is in use (the tag is made
    // a key's only once the record is claimed for a pair, and is set to kFreeTag before the pair
    // leaves it), so only the key is compared. That reads the first two words of the record,
    // the key and the value, which never straddle two cache lines as the flag may.
    static bool HoldsTagged(const Item& item, LookupKey key) { return Keys::Equal(item.key, key); }
};

}  // namespace HashTable
}  // namespace CacheLibrary

#endif  // CACHELIB_HASH_WALK_H
