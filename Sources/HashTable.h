// SPDX-License-Identifier: MIT
/*
 * The open-addressing table behind both hash caches, written once over a key-traits type. The
 * table has a prime logical size; its slot array exists only up to the furthest slot an
 * insertion reached (plus 10 of slack); each used slot holds its own record, and a deletion only
 * marks the record free, so later probes walk past it and a later insertion may reuse it.
 *
 * The slot array is one block: the slot pointers (what GetHashTable() returns), then one tag
 * byte per slot, 0 for a null slot and otherwise a byte of the key's hash, so that a search
 * compares bytes and reads a record only when its tag matches, then one word on the placements
 * made in the array (Placements below), which lets a lookup that misses stop early once no slot
 * is null any more. The tags and the word are sized, copied and released with the pointers, so
 * they add no allocation.
 *
 * What differs between integer and string keys comes from the key family (KeyFamily.h): how a
 * key is compared, copied out, printed, stored and given back, and the ownership guards. A
 * binding (the traits type) says what is each hash cache's own: its record type, its tag, the
 * fast form of its probe sequence with the basic functions, what a deleted record keeps, the
 * class name of the lines, the dump's address line, and where the checks of new slot arrays
 * stand (so their reports name the right file). It is a friend of its cache and hands the
 * algorithms references to the cache's table members. Every algorithm returns its code; the
 * public members record it as the last error.
 */
#ifndef CACHELIB_HASH_TABLE_H
#define CACHELIB_HASH_TABLE_H

#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

#include "CacheLibrary.h"
#include "DumpFrame.h"
#include "HandleRules.h"
#include "HashProbe.h"
#include "KeyFamily.h"

namespace CacheLibrary {
namespace HashTable {

// ---- The table ---------------------------------------------------------------------------

// References to a cache's table members, which the traits hand out.
template <class Item, class HashFunction, class ProbeFunction>
struct TableMembers {
    Item**& slots;              // m_pHashTable
    unsigned int& maxSize;      // m_uMaxSize
    unsigned int& currentSize;  // m_uCurrentSize
    unsigned int& count;        // m_uCountElements
    HashFunction& hash1;        // m_pHashFunc1
    HashFunction& hash2;        // m_pHashFunc2
    ProbeFunction& probe;       // m_pProbeFunc
};

// The probe sequence of one search through the cache's own probe function, called for every
// slot wanted: the form for any function, and the reference of the fast forms.
template <class Members, class Key>
class FunctionProbe {
public:
    FunctionProbe(const Members& m, Key key, unsigned int size)
        : m_members(m), m_key(key), m_size(size) {}
    unsigned int At(unsigned int attempt) {
        return m_members.probe(m_members.hash1, m_members.hash2, m_key, m_size, attempt,
                               m_lastIndex);
    }

private:
    const Members& m_members;
    Key m_key;
    unsigned int m_size;
    unsigned int m_lastIndex = kNoIndex;
};

// The last word of a slot array's block: which fast form of the probe sequence (the table size
// and whether a second hash steps) placed the pairs of the array, and the longest placement: one
// more than the largest attempt number at which any of them, held now or before, was placed
// along its own sequence. A held pair sits at its placement attempt: the slots of its earlier
// attempts were held when it was placed, records never move, and a slot is null again only
// while its array is released. So a lookup with that same form that probed that many attempts
// without finding its key would find nothing further on, and may stop there. A placement by any
// other form (a caller's functions, another size or second hash) makes the count unknown for
// the array's lifetime; a deletion leaves it as it is.
struct Placements {
    static constexpr unsigned int kUnknown = 0x7FFFFFFFu;
    unsigned int size;           // the form's table size; 0 before it is named and once unknown
    unsigned int second : 1;     // the form has a second hash
    unsigned int attempts : 31;  // 0 before the first placement; kUnknown, see above
};
static_assert(sizeof(Placements) == 8, "one word after the tags");

// Whether a cache probes with its family's basic functions (the second hash may be absent): only
// then may its walks take the fast form, which gives the same slots without calling them.
template <class Cache, class Members>
bool HasBasicFunctions(const Members& m) {
    return m.probe == &Cache::BasicProbeFunc && m.hash1 == &Cache::BasicHashFunc1 &&
           (m.hash2 == &Cache::BasicHashFunc2 || m.hash2 == nullptr);
}

template <class Traits>
class Algorithms {
public:
    typedef typename Traits::Keys Keys;
    typedef typename Traits::Cache Cache;
    typedef typename Traits::Item Item;
    typedef typename Keys::Key Key;
    typedef typename Keys::LookupKey LookupKey;
    typedef typename Keys::KeyOut KeyOut;
    typedef typename Keys::KeyRelease KeyRelease;
    typedef typename Traits::Members Members;
    typedef void (*ValueRelease)(void*);
    typedef void (*ArrayCheck)(Item** newHT);
    typedef HashTable::Tag Tag;
    static constexpr Tag kNullTag = HashTable::kNullTag;
    static constexpr Tag kFreeTag = HashTable::kFreeTag;

    // ---- Slot arrays ---------------------------------------------------------------------

    // `size` slot pointers, the first ones taken from the old array, the rest null, with their
    // tags and the old array's placements (none without one); null when size is 0 or the
    // allocation fails. The old array is not touched.
    static Item** AllocateSlots(unsigned int size, Item** old, unsigned int oldSize) {
        if (size == 0) return nullptr;
        Item** slots = new (std::nothrow) Item*[BlockLength(size)];
        if (slots == nullptr) return nullptr;
        const unsigned int kept = old != nullptr ? (oldSize < size ? oldSize : size) : 0;
        Tag* const tags = TagsOf(slots, size);
        for (unsigned int k = 0; k < kept; ++k) slots[k] = old[k];
        for (unsigned int k = kept; k < size; ++k) slots[k] = nullptr;
        if (kept != 0) std::memcpy(tags, TagsOf(old, oldSize), kept);
        std::memset(tags + kept, 0, size - kept);
        PlacementsOf(slots, size) = old != nullptr ? PlacementsOf(old, oldSize) : Placements{};
        return slots;
    }

    // The tags of an array of `size` slots, just after its pointers.
    static Tag* TagsOf(Item** slots, unsigned int size) {
        return reinterpret_cast<Tag*>(slots + size);
    }

    // The placements of an array of `size` slots, the word after its tags.
    static Placements& PlacementsOf(Item** slots, unsigned int size) {
        return *reinterpret_cast<Placements*>(slots + size + TagLength(size));
    }

    // Enlarges an array to `wanted` slots (at most maxSize); it never shrinks. A failed
    // allocation goes to the check and leaves the array as it was.
    static void GrowSlots(Item**& slots, unsigned int& size, unsigned int maxSize,
                          unsigned int wanted, ArrayCheck check) {
        if (wanted > maxSize) wanted = maxSize;
        if (wanted == 0 || wanted <= size) return;
        Item** newHT = AllocateSlots(wanted, slots, size);
        check(newHT);
        if (newHT == nullptr) return;
        delete[] slots;
        slots = newHT;
        size = wanted;
    }

    // Releases the records (with flag 1) and the array. Each held pair's value goes to the value
    // callback and its key to the key callback, in slot order; deleted records get no callback.
    // With flag 0 only the array goes, its records being referred to by a newer array.
    static void FreeTable(Item**& slots, unsigned int& size, int recordsFlag,
                          ValueRelease releaseValue, KeyRelease releaseKey) {
        if (slots == nullptr) return;
        for (unsigned int k = 0; recordsFlag == 1 && k < size; ++k) {
            Item* item = slots[k];
            if (item == nullptr) continue;
            if (item->used == 1) {
                if (releaseValue != nullptr) releaseValue(item->value);
                Traits::Retire(*item, releaseKey);
                item->used = 0;
            }
            delete item;
            // The tag goes with the slot: a callback that comes back walks this array.
            TagsOf(slots, size)[k] = kNullTag;
            slots[k] = nullptr;
        }
        delete[] slots;
        slots = nullptr;
        size = 0;
    }

    // ---- Lookup ----------------------------------------------------------------------

    // The record holding the key, found by walking its probe sequence over the existing slots.
    // CL_NOT_FOUND at the first slot that does not exist; CL_ACCESS_VIOLATION (with the
    // operation's line) when the probe function leaves the table.
    static int Walk(Cache& cache, const char* operation, LookupKey key, Item*& found,
                    unsigned int& slot) {
        const Members m = Traits::Table(cache);
        if (m.currentSize == 0) return CL_NOT_FOUND;
        typename Traits::Divisors divisors{};
        if (!Traits::Fast(cache, m, m.maxSize, divisors)) {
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
    static unsigned int FastAttempts(const Members& m, const typename Traits::Divisors& d) {
        const Placements& p = PlacementsOf(m.slots, m.currentSize);
        if (p.size != d.size || p.second != (d.hasSecond ? 1u : 0u)) return m.currentSize;
        return p.attempts < m.currentSize ? p.attempts : m.currentSize;
    }

    // Find, which records its code as the cache's last error itself: every path but the first
    // slot's ends in a call that finishes the lookup, so the common path saves no registers and
    // stays a few dozen instructions. The walk through the probe function is wholly apart.
    static int Find(Cache& cache, LookupKey key, void*& value) {
        const int checked = Keys::CheckLookup(Traits::kClassName, "Find", key);
        if (checked != CL_SUCCESS) return Traits::Record(cache, checked);
        const Members m = Traits::Table(cache);
        typename Traits::Divisors divisors{};
        if (!Traits::Ready(cache, m, divisors)) return FindUnready(cache, key, value);
        const typename Traits::Hashes hashes = Traits::HashesOf(key);
        const Tag tag = Traits::TagOf(hashes);
        unsigned int first = 0;
        const unsigned int index = SeekFirst(m, divisors, key, hashes, tag, first);
        if (index == kOnward) return FindOnward(cache, key, hashes, tag, first, value);
        return Answer(cache, index, value);
    }

    // ---- Insertion -----------------------------------------------------------------------

    // The guards, the lookup through the cache's own Find, the stored key (a copy in
    // duplicating mode) and its placement. The mode adopted by an empty cache stays even when a
    // later step fails; a failed placement keeps no copy.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        int code = Keys::CheckInsertion(Traits::kClassName, cache, Keys::ModeOf(cache), key, flag);
        if (code == CL_SUCCESS) code = CheckAbsent(cache, key);
        if (code != CL_SUCCESS) return code;
        Key stored;
        if (!Keys::MakeStoredKey(key, flag, stored)) return RefuseKeyCopy(Traits::kClassName);
        code = Place(cache, stored, value);
        if (code != CL_SUCCESS) Keys::DiscardStoredKey(stored, flag);
        return code;
    }

    // Asks the cache's own Find (through its slot) whether the key is new: CL_SUCCESS when it
    // is absent, CL_ALREADY_EXISTS, or CL_ERROR with its line when the lookup failed.
    static int CheckAbsent(Cache& cache, LookupKey key) {
        void* ignored = nullptr;
        const int code = cache.Find(key, ignored);
        if (code == CL_NOT_FOUND) return CL_SUCCESS;
        if (code == CL_SUCCESS) return CL_ALREADY_EXISTS;
        const KeyText text(key);
        CL_PrintDebugError("%s: Insert - CL_ERROR - La ricerca ha avuto un errore; key=<%s>.",
                           Traits::kClassName, text.Text());
        return CL_ERROR;
    }

    // Stores a new pair (the key as the cache keeps it) in the first null or free slot of its
    // probe sequence, growing the array as the probe goes beyond it.
    static int Place(Cache& cache, Key key, void* value) {
        Members m = Traits::Table(cache);
        Item* record = nullptr;
        unsigned int index = 0;
        typename Traits::Divisors divisors{};
        const bool fast = Traits::Fast(cache, m, m.maxSize, divisors);
        const int code = Claim(m, fast ? &divisors : nullptr, m.slots, m.currentSize, m.maxSize,
                               key, &Traits::CheckReallocatedArray, record, index);
        if (code != CL_SUCCESS) {
            ReportPlacementFailure(m, "Insert", code, key, value, index, false);
            return code;
        }
        Store(*record, key, value);
        ++m.count;
        return CL_SUCCESS;
    }

    // ---- Removal -------------------------------------------------------------------------

    static int Delete(Cache& cache, LookupKey key, void*& value, KeyRelease releaseKey) {
        const int checked =
            Keys::CheckRemoval(Traits::kClassName, cache, Keys::ModeOf(cache), key, releaseKey);
        if (checked != CL_SUCCESS) return checked;
        Item* item = nullptr;
        unsigned int slot = 0;
        const int code = Walk(cache, "Delete", key, item, slot);
        if (code != CL_SUCCESS) return code;
        const Members m = Traits::Table(cache);
        TagsOf(m.slots, m.currentSize)[slot] = kFreeTag;
        value = item->value;
        item->used = 0;
        Traits::Retire(*item, releaseKey);
        --Traits::Table(cache).count;
        return CL_SUCCESS;
    }

    static int DeleteAll(Cache& cache, ValueRelease releaseValue, KeyRelease releaseKey) {
        const int checked =
            Keys::CheckReleaseAll(Traits::kClassName, cache, Keys::ModeOf(cache), releaseKey);
        if (checked != CL_SUCCESS) return checked;
        Members m = Traits::Table(cache);
        const unsigned int size = m.currentSize;
        FreeTable(m.slots, m.currentSize, 1, releaseValue, releaseKey);
        m.count = 0;
        m.slots = AllocateSlots(size, nullptr, 0);
        if (m.slots == nullptr && size != 0) {
            // The pairs are gone all the same; the next insertion makes the array again.
            m.currentSize = 0;
            return CL_MEMORY_ERROR_NOT_FAIL;
        }
        m.currentSize = size;
        return CL_SUCCESS;
    }

    // ---- Rehash --------------------------------------------------------------------------

    // Rebuilds the table at the prime for the request (never smaller than now), keeping every
    // pair in slot order and dropping deleted records. On failure the cache is left untouched.
    static int Rehash(Cache& cache, unsigned int requested) {
        Members m = Traits::Table(cache);
        if (requested < m.maxSize) requested = m.maxSize;
        const unsigned int size = TableSizeFor(requested);
        if (size == 0) {
            CL_PrintDebugError(
                "%s: Rehash - CL_BAD_PARAM - Il numero primo restituito non "
                "\xE8"
                " corretto (superata la massima dimensione rappresentabile).",
                Traits::kClassName);
            return CL_BAD_PARAM;
        }
        Item** slots = nullptr;
        unsigned int arraySize = 0;
        unsigned int count = 0;
        typename Traits::Divisors divisors{};
        const bool fast = Traits::Fast(cache, m, size, divisors);
        for (unsigned int k = 0; k < m.currentSize; ++k) {
            const Item* old = m.slots[k];
            if (old == nullptr || old->used != 1) continue;
            Item* record = nullptr;
            unsigned int index = 0;
            const int code = Claim(m, fast ? &divisors : nullptr, slots, arraySize, size, old->key,
                                   &Traits::CheckRehashedArray, record, index);
            if (code != CL_SUCCESS) {
                FreeTable(slots, arraySize, 1, nullptr, KeyRelease());
                ReportPlacementFailure(m, "Rehash", code, old->key, old->value, index, true);
                return code;
            }
            Store(*record, old->key, old->value);
            ++count;
        }
        if (count != m.count) {
            CL_PrintDebugError(
                "%s: Rehash - CL_ERROR - Errore verifica numero elementi! "
                "Prima=<%u>, Ora=<%u>.",
                Traits::kClassName, m.count, count);
            FreeTable(slots, arraySize, 1, nullptr, KeyRelease());
            return CL_ERROR;
        }
        FreeTable(m.slots, m.currentSize, 1, nullptr, KeyRelease());
        m.slots = slots;
        m.currentSize = arraySize;
        m.maxSize = size;
        m.count = count;
        return CL_SUCCESS;
    }

    // ---- Iteration -----------------------------------------------------------------------

    static int GetFirst(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        const int checked = HandleRules::CheckStartHandle(Traits::kClassName, iterator);
        if (checked != CL_SUCCESS) return checked;
        unsigned int* position = new (std::nothrow) unsigned int(0);
        if (position == nullptr)
            return HandleRules::RefuseHandleAllocation(Traits::kClassName, "GetFirst");
        Members m = Traits::Table(cache);
        if (!NextHeld(m, 0, *position)) {
            delete position;
            return CL_NOT_FOUND;
        }
        iterator = position;
        Deliver(*m.slots[*position], value, key);
        return CL_SUCCESS;
    }

    static int GetNext(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        if (iterator == nullptr) {
            return HandleRules::RefuseHandle(Traits::kClassName, "GetNext",
                                             HandleRules::kNotNullConvention);
        }
        unsigned int* position = static_cast<unsigned int*>(iterator);
        Members m = Traits::Table(cache);
        if (*position >= m.currentSize) {
            CL_PrintDebugError(
                "%s: GetNext - CL_ACCESS_VIOLATION - indexIteratore=<%u>, "
                "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
                Traits::kClassName, *position, m.currentSize, m.maxSize, m.count);
            return CL_ACCESS_VIOLATION;
        }
        if (!NextHeld(m, *position + 1, *position)) {
            ReleaseIterator(iterator);
            return CL_NOT_FOUND;
        }
        Deliver(*m.slots[*position], value, key);
        return CL_SUCCESS;
    }

    static int ReleaseIterator(void*& iterator) {
        delete static_cast<unsigned int*>(iterator);
        iterator = nullptr;
        return CL_SUCCESS;
    }

    static int DuplicateIterator(const void* source, void*& destination) {
        const int checked = HandleRules::CheckDuplication(Traits::kClassName, source, destination);
        if (checked != CL_SUCCESS) return checked;
        unsigned int* copy =
            new (std::nothrow) unsigned int(*static_cast<const unsigned int*>(source));
        if (copy == nullptr)
            return HandleRules::RefuseHandleAllocation(Traits::kClassName, "DuplicateIterator");
        destination = copy;
        return CL_SUCCESS;
    }

    // ---- Dump ----------------------------------------------------------------------------

    static void Dump(const Cache& cache, std::ostream& out) {
        Members m = Traits::Table(const_cast<Cache&>(cache));  // read only
        WriteDumpHeader(out, Traits::kClassName);
        if (Traits::kDumpShowsAddress) {
            out << "this = " << static_cast<const void*>(&cache) << std::endl;
        }
        out << "m_uMaxSize = " << m.maxSize << std::endl;
        out << "m_uCurrentSize = " << m.currentSize << std::endl;
        out << "m_uCountElements = " << m.count << std::endl;
        WriteFunction(out, "m_pHashFunc1", m.hash1);
        WriteFunction(out, "m_pHashFunc2", m.hash2);
        WriteFunction(out, "m_pProbeFunc", m.probe);
        if (m.slots == nullptr) {
            WriteNullMember(out, "m_pHashTable");
        } else {
            out << "m_pHashTable = SEE THE ELEMENT LIST BELOW:" << std::endl;
            bool any = false;
            for (unsigned int k = 0; k < m.currentSize; ++k) {
                const Item* item = m.slots[k];
                if (item == nullptr || item->used != 1) continue;
                any = true;
                out << "<" << k << ">\t";
                Keys::WriteKey(out, item->key);
                out << "\t" << item->value << std::endl;
            }
            if (!any) out << "no items" << std::endl;
            out << "m_pHashTable --- END" << std::endl;
        }
        WriteDumpFooter(out);
    }

    // ---- Copies --------------------------------------------------------------------------

    // Makes `target` (whose members are not yet set) a deep copy of `source`. When the copy
    // cannot be made it is left empty but valid, with the source's sizes and functions.
    static void CopyConstruct(Cache& target, const Cache& source) {
        Members t = Traits::Table(target);
        Item** copy = nullptr;
        const bool copied = CopySlots(source, copy);
        if (!copied) Traits::CheckRehashedArray(copy);
        CopyMembers(t, Traits::Table(const_cast<Cache&>(source)), copy, copied);
    }

    // Replaces what `target` holds by a deep copy of `source`: the target's records, array and
    // owned key copies are released first. Returns false, leaving the target as it was, when the
    // copy cannot be made or the two are the same cache.
    static bool Assign(Cache& target, const Cache& source) {
        if (&target == &source) return false;
        Item** copy = nullptr;
        if (!CopySlots(source, copy)) {
            Traits::CheckRehashedArray(copy);
            return false;
        }
        Members t = Traits::Table(target);
        DiscardSlots(target, t.slots, t.currentSize);
        CopyMembers(t, Traits::Table(const_cast<Cache&>(source)), copy, true);
        return true;
    }

    // Clears what the destructor leaves behind once the table is released.
    static void ForgetMembers(Cache& cache) {
        Members m = Traits::Table(cache);
        m.maxSize = 0;
        m.count = 0;
        m.hash1 = nullptr;
        m.hash2 = nullptr;
        m.probe = nullptr;
    }

private:
    // The block of an array of `size` slots, in slot pointers: the pointers, the tags, then the
    // placements.
    static unsigned long BlockLength(unsigned int size) {
        return size + TagLength(size) + (sizeof(Placements) + sizeof(Item*) - 1) / sizeof(Item*);
    }
    static unsigned long TagLength(unsigned int size) {
        return (size + sizeof(Item*) - 1) / sizeof(Item*);
    }

    // What a step of a walk returns to go on to the next slot.
    static constexpr int kGoOn = -1;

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
        const Members& m;
        Item** Slots() const { return m.slots; }
        const unsigned int& CurrentSize() const { return m.currentSize; }
        const unsigned int& Attempts() const { return m.currentSize; }
        unsigned int MaxSize() const { return m.maxSize; }
    };

    // The walk through the cache's probe function, apart so that the fast walk stays lean.
    CL_NOINLINE static int WalkProbing(Cache& cache, const char* operation, LookupKey key,
                                       Item*& found, unsigned int& slot) {
        const Members m = Traits::Table(cache);
        FunctionProbe<Members, LookupKey> probe(m, key, m.maxSize);
        return Look(cache, LiveTable{m}, operation, probe, key, TagFor(key), found, slot);
    }

    // The slot of the array that holds the key, or kNoIndex, along the fast sequence of an
    // existing array. It runs no outside code and never leaves the table. Most hits, and the
    // misses of a table with null slots, end at the first slot: that attempt is taken here in a
    // few instructions and registers, so that independent lookups overlap their memory reads,
    // which is what decides large tables. The rest of the walk is SeekOnward's, which starts
    // again from the cache's members and the key's hashes. Both visit the slots Look visits and
    // stop where Look does, or after the longest placement (see FastAttempts).
    CL_ALWAYS_INLINE static unsigned int SeekFast(Cache& cache, const Members& m,
                                                  const typename Traits::Divisors& divisors,
                                                  LookupKey key) {
        const typename Traits::Hashes hashes = Traits::HashesOf(key);
        const Tag tag = Traits::TagOf(hashes);
        unsigned int first = 0;
        const unsigned int index = SeekFirst(m, divisors, key, hashes, tag, first);
        return index == kOnward ? SeekOnward(cache, key, hashes, tag, first) : index;
    }

    // What SeekFirst gives when the walk goes on past the first slot; no slot has this number.
    static constexpr unsigned int kOnward = kNoIndex - 1;

    // Attempt 0 of SeekFast, whose slot it gives in `first`: the slot holding the key, kNoIndex
    // when the walk ends there, or kOnward.
    CL_ALWAYS_INLINE static unsigned int SeekFirst(const Members& m,
                                                   const typename Traits::Divisors& divisors,
                                                   LookupKey key,
                                                   const typename Traits::Hashes& hashes, Tag tag,
                                                   unsigned int& first) {
        const unsigned int index = first = Traits::FirstSlot(divisors, hashes);
        if (index >= m.currentSize) return kNoIndex;
        const Tag held = TagsOf(m.slots, m.currentSize)[index];
        if (held == tag && HoldsTagged(*m.slots[index], key)) return index;
        return held == kNullTag ? kNoIndex : kOnward;
    }

    // Attempts 1 on of SeekFast, from the cache's members and the key's hashes.
    CL_ALWAYS_INLINE static unsigned int SeekOnward(Cache& cache, LookupKey key,
                                                    typename Traits::Hashes hashes, Tag tag,
                                                    unsigned int first) {
        const unsigned int index = SeekPlain(cache, key, hashes, tag, first);
        return index == kOnward ? SeekAlong(cache, key, hashes, tag, first) : index;
    }

    // SeekOnward where the sum of the rule cannot wrap within the walk, which is nearly always:
    // the slots come from the plain rule alone. kOnward where it can (or the second hash is 0).
    CL_ALWAYS_INLINE static unsigned int SeekPlain(Cache& cache, LookupKey key,
                                                   typename Traits::Hashes hashes, Tag tag,
                                                   unsigned int first) {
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
    CL_NOINLINE static unsigned int SeekAlong(Cache& cache, LookupKey key,
                                              typename Traits::Hashes hashes, Tag tag,
                                              unsigned int first) {
        Resumed walk = Resume(cache, hashes, first);
        return Onward(walk.m, walk.attempts, key, tag,
                      [&](unsigned int attempt) { return walk.probe.Next(attempt); });
    }

    // What a walk past the first slot starts from: the table, the key's sequence over it and
    // the attempts it may take.
    struct Resumed {
        Members m;
        typename Traits::FastSequence probe;
        unsigned int attempts;
    };
    CL_ALWAYS_INLINE static Resumed Resume(Cache& cache, typename Traits::Hashes hashes,
                                           unsigned int first) {
        const Members m = Traits::Table(cache);
        const typename Traits::Divisors divisors = Traits::Known(cache, m);
        return {m, Traits::Resume(divisors, hashes, first), FastAttempts(m, divisors)};
    }

    // The loop of SeekOnward over the slots `next` gives for attempts 1 to attempts - 1, a short
    // loop on values.
    template <class Next>
    CL_ALWAYS_INLINE static unsigned int Onward(const Members& m, unsigned int attempts,
                                                LookupKey key, Tag tag, Next next) {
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

    CL_NOINLINE static int FindProbing(Cache& cache, LookupKey key, void*& value) {
        Item* item = nullptr;
        unsigned int slot = 0;
        const int code = WalkProbing(cache, "Find", key, item, slot);
        if (code == CL_SUCCESS) value = item->value;
        return Traits::Record(cache, code);
    }

    // Find when the fast form has still to be made ready, or does not apply.
    CL_NOINLINE static int FindUnready(Cache& cache, LookupKey key, void*& value) {
        const Members m = Traits::Table(cache);
        typename Traits::Divisors divisors{};
        if (Traits::Fast(cache, m, m.maxSize, divisors)) return Find(cache, key, value);
        return FindProbing(cache, key, value);
    }

    // Find beyond the first slot; the full rule's walk is a call that finishes the lookup.
    CL_NOINLINE static int FindOnward(Cache& cache, LookupKey key, typename Traits::Hashes hashes,
                                      Tag tag, unsigned int first, void*& value) {
        const unsigned int index = SeekPlain(cache, key, hashes, tag, first);
        if (index == kOnward) return FindAlong(cache, key, hashes, tag, first, value);
        return Answer(cache, index, value);
    }

    CL_NOINLINE static int FindAlong(Cache& cache, LookupKey key, typename Traits::Hashes hashes,
                                     Tag tag, unsigned int first, void*& value) {
        return Answer(cache, SeekAlong(cache, key, hashes, tag, first), value);
    }

    // What Find gives for the slot a fast walk found, or kNoIndex.
    static int Answer(Cache& cache, unsigned int index, void*& value) {
        if (index == kNoIndex) return Traits::Record(cache, CL_NOT_FOUND);
        value = Traits::Table(cache).slots[index]->value;
        return Traits::Record(cache, CL_SUCCESS);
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

    // Finds the record a new pair goes into: the first null slot (a record is made there) or
    // free record of the key's probe sequence over a table of maxSize slots, growing the array,
    // and gives the slot the key's tag and the array's placements the attempt. The sequence is
    // the fast one when `divisors` is given. Sends no line; `index` is the last slot probed, for
    // the caller's line.
    static int Claim(const Members& m, const typename Traits::Divisors* divisors, Item**& slots,
                     unsigned int& arraySize, unsigned int maxSize, LookupKey key, ArrayCheck check,
                     Item*& record, unsigned int& index) {
        unsigned int attempt = 0;
        int code = CL_SUCCESS;
        if (divisors != nullptr) {
            const typename Traits::Hashes hashes = Traits::HashesOf(key);
            auto probe = Traits::Resume(*divisors, hashes, Traits::FirstSlot(*divisors, hashes));
            const Tag tag = Traits::TagOf(hashes);
            code = ClaimAlong(probe, slots, arraySize, maxSize, tag, check, record, index, attempt);
        } else {
            FunctionProbe<Members, LookupKey> probe(m, key, maxSize);
            code = ClaimAlong(probe, slots, arraySize, maxSize, TagFor(key), check, record, index,
                              attempt);
        }
        if (code == CL_SUCCESS) NotePlacement(PlacementsOf(slots, arraySize), divisors, attempt);
        return code;
    }

    // Counts a pair placed at `attempt` by the fast form of `divisors`, or by the probe function
    // when there are none. The first placement names the form.
    static void NotePlacement(Placements& p, const typename Traits::Divisors* divisors,
                              unsigned int attempt) {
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

    static void Store(Item& record, Key key, void* value) {
        record.key = key;
        record.value = value;
        record.used = 1;
    }

    // The line for a failed placement. Rehash shows the value in its probe line too; the sizes
    // are always the cache's own.
    static void ReportPlacementFailure(const Members& m, const char* operation, int code,
                                       LookupKey key, void* value, unsigned int index,
                                       bool probeLineShowsValue) {
        const KeyText text(key);
        if (code == CL_ACCESS_VIOLATION && probeLineShowsValue) {
            CL_PrintDebugError(
                "%s: %s - CL_ACCESS_VIOLATION - key=<%s>, value=<%p>, index=<%u>, "
                "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
                Traits::kClassName, operation, text.Text(), value, index, m.currentSize, m.maxSize,
                m.count);
        } else if (code == CL_ACCESS_VIOLATION) {
            ReportProbeOutside(m, operation, key, index);
        } else if (code == CL_MEMORY_ERROR) {
            CL_PrintDebugError(
                "%s: %s - CL_MEMORY_ERROR - Impossibile allocare l'elemento di "
                "Hash per la chiave key=<%s>.",
                Traits::kClassName, operation, text.Text());
        } else {
            CL_PrintDebugError("%s: %s - CL_OVERFLOW - key=<%s>, value=<%p>.", Traits::kClassName,
                               operation, text.Text(), value);
        }
    }

    CL_COLD static int RefuseProbeOutside(Cache& cache, const char* operation, LookupKey key,
                                          unsigned int index) {
        ReportProbeOutside(Traits::Table(cache), operation, key, index);
        return CL_ACCESS_VIOLATION;
    }

    static void ReportProbeOutside(const Members& m, const char* operation, LookupKey key,
                                   unsigned int index) {
        const KeyText text(key);
        CL_PrintDebugError(
            "%s: %s - CL_ACCESS_VIOLATION - key=<%s>, index=<%u>, "
            "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
            Traits::kClassName, operation, text.Text(), index, m.currentSize, m.maxSize, m.count);
    }

    // The tag of a key, for the walks that do not keep its hashes.
    static Tag TagFor(LookupKey key) { return Traits::TagOf(Traits::HashesOf(key)); }

    // A record holds the key while it is in use; a deleted one never matches.
    static bool Holds(const Item& item, LookupKey key) {
        return item.used == 1 && Keys::Equal(item.key, key);
    }

    // Holds, for a record whose slot has a key's tag: such a record is in use (the tag is made
    // a key's only once the record is claimed for a pair, and is set to kFreeTag before the pair
    // leaves it), so only the key is compared. That reads the first two words of the record,
    // the key and the value, which never straddle two cache lines as the flag may.
    static bool HoldsTagged(const Item& item, LookupKey key) { return Keys::Equal(item.key, key); }

    // A copied record of a duplicating cache gets a key copy of its own (false when it cannot
    // be allocated); otherwise it shares the key.
    static bool OwnKey(const Cache& source, Item& item) {
        if (item.used != 1) return true;
        Key copy;
        const bool copied = Keys::MakeStoredKey(item.key, Keys::ModeOf(source), copy);
        item.key = copy;
        return copied;
    }

    static void DropOwnedKey(const Cache& owner, Item& item) {
        if (item.used == 1) Keys::DiscardStoredKey(item.key, Keys::ModeOf(owner));
    }

    // The lowest slot from `from` on (below the array size) that holds a pair.
    static bool NextHeld(const Members& m, unsigned int from, unsigned int& found) {
        for (unsigned int k = from; k < m.currentSize; ++k) {
            if (m.slots[k] != nullptr && m.slots[k]->used == 1) {
                found = k;
                return true;
            }
        }
        return false;
    }

    static void Deliver(const Item& item, void*& value, KeyOut key) {
        value = item.value;
        Keys::CopyOut(item.key, key);
    }

    template <class Function>
    static void WriteFunction(std::ostream& out, const char* name, Function function) {
        if (function == nullptr) {
            WriteNullMember(out, name);
        } else {
            out << name << " = " << reinterpret_cast<const void*>(function) << " ; " << std::endl;
        }
    }

    // The source's slots at the same positions, records included (deleted ones too, so every
    // probe sequence walks as before), with key copies of their own when the source owns its
    // keys. False, with nothing left allocated, when an allocation fails.
    static bool CopySlots(const Cache& source, Item**& copy) {
        Members s = Traits::Table(const_cast<Cache&>(source));
        copy = nullptr;
        if (s.slots == nullptr) return true;
        Item** slots = AllocateSlots(s.currentSize, nullptr, 0);
        if (slots == nullptr) return false;
        std::memcpy(TagsOf(slots, s.currentSize), TagsOf(s.slots, s.currentSize), s.currentSize);
        PlacementsOf(slots, s.currentSize) = PlacementsOf(s.slots, s.currentSize);
        for (unsigned int k = 0; k < s.currentSize; ++k) {
            if (s.slots[k] == nullptr) continue;
            slots[k] = new (std::nothrow) Item(*s.slots[k]);
            if (slots[k] == nullptr || !OwnKey(source, *slots[k])) {
                delete slots[k];
                slots[k] = nullptr;
                unsigned int size = s.currentSize;
                DiscardSlots(source, slots, size);
                return false;
            }
        }
        copy = slots;
        return true;
    }

    // Releases an array, its records and the key copies the owner made for them.
    static void DiscardSlots(const Cache& owner, Item**& slots, unsigned int& size) {
        for (unsigned int k = 0; slots != nullptr && k < size; ++k) {
            if (slots[k] != nullptr) DropOwnedKey(owner, *slots[k]);
        }
        FreeTable(slots, size, 1, nullptr, KeyRelease());
    }

    static void CopyMembers(Members& t, const Members& s, Item** copy, bool copied) {
        t.slots = copy;
        t.maxSize = s.maxSize;
        t.currentSize = copied ? s.currentSize : 0;
        t.count = copied ? s.count : 0;
        t.hash1 = s.hash1;
        t.hash2 = s.hash2;
        t.probe = s.probe;
    }
};

}  // namespace HashTable
}  // namespace CacheLibrary

#endif  // CACHELIB_HASH_TABLE_H
