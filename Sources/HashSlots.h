// SPDX-License-Identifier: MIT
/*
 * The slot array of the hash caches' table and what it is made of: the binding's types, the
 * cache's table members as the algorithms reach them, the placements word and the block
 * functions that allocate, grow and release an array. The walks over an array are in
 * HashWalk.h, the table operations in HashTable.h.
 *
 * A slot array is one block of BlockLength(size) pointers, allocated, copied and released as a
 * whole, so the tags and the placements add no allocation:
 *
 *     struct SlotBlock {                // `size` is the array size, m_uCurrentSize
 *         Item* slots[size];            // what GetHashTable() returns; null until a record is
 *                                       // made there, then that record until the block goes
 *         Tag tags[size];               // kNullTag (null slot), kFreeTag (a deleted pair's
 *                                       // record), else the held key's tag (2 to 255)
 *         Tag padding[];                // the tags rounded up to a whole number of pointers
 *         Placements placements;        // one 8-byte word (one pointer on 64 bits, two on 32)
 *     };
 *
 * A search compares tags and reads a record only when its tag matches; the placements word lets
 * a lookup that misses stop early once no slot of its sequence is null any more.
 */
#ifndef CACHELIB_HASH_SLOTS_H
#define CACHELIB_HASH_SLOTS_H

#include <cassert>
#include <cstring>
#include <new>

#include "CacheLibrary.h"
#include "HashProbe.h"
#include "KeyFamily.h"

namespace CacheLibrary {
namespace HashTable {

// ---- The table members -------------------------------------------------------------------

// References to a cache's table members, which the binding hands out, for the operations that
// change them.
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

// The same members read only: what a lookup, a dump or a copy's source is given. They are
// references still, so a walk that calls outside code reads them again after every call.
template <class Item, class HashFunction, class ProbeFunction>
struct TableView {
    TableView(Item** const& s, const unsigned int& max, const unsigned int& current,
              const unsigned int& n, const HashFunction& h1, const HashFunction& h2,
              const ProbeFunction& p)
        : slots(s), maxSize(max), currentSize(current), count(n), hash1(h1), hash2(h2), probe(p) {}
    // The view of members an operation also changes.
    TableView(const TableMembers<Item, HashFunction, ProbeFunction>& m)  // NOLINT: converts
        : TableView(m.slots, m.maxSize, m.currentSize, m.count, m.hash1, m.hash2, m.probe) {}

    Item** const& slots;
    const unsigned int& maxSize;
    const unsigned int& currentSize;
    const unsigned int& count;
    const HashFunction& hash1;
    const HashFunction& hash2;
    const ProbeFunction& probe;
};

// ---- The placements word -----------------------------------------------------------------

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

// ---- The block ---------------------------------------------------------------------------

// The block functions of one binding, and the binding's types the three hash files share.
template <class Binding>
class SlotBlock {
public:
    typedef typename Binding::Keys Keys;
    typedef typename Binding::Cache Cache;
    typedef typename Binding::Item Item;
    typedef typename Binding::Members Members;
    typedef typename Binding::View View;
    typedef typename Keys::Key Key;
    typedef typename Keys::LookupKey LookupKey;
    typedef typename Keys::KeyOut KeyOut;
    typedef typename Keys::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);
    typedef void (*ArrayCheck)(Item** newHT);
    typedef HashTable::Tag Tag;
    static constexpr Tag kNullTag = HashTable::kNullTag;
    static constexpr Tag kFreeTag = HashTable::kFreeTag;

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
                Binding::Retire(*item, releaseKey);
                item->used = 0;
            }
            delete item;
            // The tag goes with the slot, so that the array stays whole up to the last one.
            TagsOf(slots, size)[k] = kNullTag;
            slots[k] = nullptr;
        }
        delete[] slots;
        slots = nullptr;
        size = 0;
    }

    // Whether an array agrees with the members: it exists only with slots (at most maxSize of
    // them), each slot's tag says what the slot holds (null, a free record, a held pair), and
    // the held pairs are `count`. No key is read, so a caller's key that is gone does no harm.
    // The debug builds (the tests') assert it after the operations that rebuild or release a
    // whole array; it sends no line and a release build never calls it.
    static bool Agrees(const View& m) {
        if (m.slots == nullptr) return m.currentSize == 0 && m.count == 0;
        if (m.currentSize == 0 || m.currentSize > m.maxSize) return false;
        const Tag* const tags = TagsOf(m.slots, m.currentSize);
        unsigned int held = 0;
        for (unsigned int k = 0; k < m.currentSize; ++k) {
            const Item* const item = m.slots[k];
            const bool holds = item != nullptr && item->used == 1;
            if (holds) ++held;
            if (item == nullptr ? tags[k] != kNullTag
                : holds         ? tags[k] <= kFreeTag
                                : tags[k] != kFreeTag)
                return false;
        }
        return held == m.count;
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
};

}  // namespace HashTable
}  // namespace CacheLibrary

#endif  // CACHELIB_HASH_SLOTS_H
