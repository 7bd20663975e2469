// SPDX-License-Identifier: MIT
/*
 * The open-addressing table behind both hash caches, written once over a binding. The table has
 * a prime logical size; its slot array exists only up to the furthest slot an insertion reached
 * (plus 10 of slack); each used slot holds its own record, and a deletion only marks the record
 * free, so later probes walk past it and a later insertion may reuse it. This file holds the
 * table operations; the slot array is drawn and made in HashSlots.h, and every walk along a
 * probe sequence, Find among them, is in HashWalk.h.
 *
 * What differs between integer and string keys comes from the key family (KeyFamily.h): how a
 * key is compared, copied out, printed, stored and given back, and the ownership guards. The
 * binding says what is each hash cache's own; it is a friend of its cache and hands the
 * algorithms references to the cache's table members. Every algorithm returns its code; the
 * public members record it as the last error, except Find, which records its own.
 */
#ifndef CACHELIB_HASH_TABLE_H
#define CACHELIB_HASH_TABLE_H

#include <cassert>
#include <cstring>
#include <new>
#include <ostream>

#include "CacheLibrary.h"
#include "DumpFrame.h"
#include "HandleRules.h"
#include "HashProbe.h"
#include "HashSlots.h"
#include "HashWalk.h"
#include "KeyFamily.h"

namespace CacheLibrary {
namespace HashTable {

// The table operations of one hash cache. What its binding provides (Int64HashBinding and
// StringHashBinding are the two), beside the fast form that HashWalk.h lists:
//
//     struct Binding {
//         typedef KeyFamily<...> Keys;  // the key family (KeyFamily.h)
//         typedef ... Cache;            // the public class; it befriends the binding
//         typedef ... Item;             // its record: key, value, used
//         typedef TableMembers<...> Members;
//         typedef TableView<...> View;
//         static Members Table(Cache&);             // the cache's table members
//         static View Table(const Cache&);          // the same, read only
//         static int Record(Cache&, int code);      // stores the last error, returns the code
//         // What a deleted record keeps: the key goes to the callback, or stays.
//         static void Retire(Item&, Keys::KeyRelease);
//         static constexpr const char* kClassName;  // the class name of the lines
//         static constexpr bool kDumpShowsAddress;  // the dump's "this = " line
//         // The checks of a new slot array, standing where their reports must point: grown by
//         // an insertion, and made by Rehash or a copy.
//         static void CheckReallocatedArray(Item** newHT);
//         static void CheckRehashedArray(Item** newHT);
//     };

template <class Binding>
class Algorithms : public Walks<Binding> {
    typedef Walks<Binding> Walker;

public:
    using typename Walker::Cache, typename Walker::Item, typename Walker::Keys;
    using typename Walker::Key, typename Walker::LookupKey, typename Walker::KeyOut;
    using typename Walker::KeyRelease, typename Walker::ValueRelease;
    using typename Walker::Members, typename Walker::View, typename Walker::Divisors;
    using Walker::AllocateSlots, Walker::FreeTable, Walker::ViewOf, Walker::Walk, Walker::Claim;
    using Walker::kNullTag, Walker::kFreeTag, Walker::TagsOf, Walker::PlacementsOf;
    using Walker::ReportProbeOutside;
    // ---- Insertion -----------------------------------------------------------------------

    // The guards, the lookup through the cache's own Find, the stored key (a copy in
    // duplicating mode) and its placement. The mode adopted by an empty cache stays even when a
    // later step fails; a failed placement keeps no copy.
    static int Insert(Cache& cache, Key key, void* value, int flag) {
        int code = Keys::CheckInsertion(Binding::kClassName, cache, Keys::ModeOf(cache), key, flag);
        if (code == CL_SUCCESS) code = CheckAbsent(cache, key);
        if (code != CL_SUCCESS) return code;
        Key stored;
        if (!Keys::MakeStoredKey(key, flag, stored)) return RefuseKeyCopy(Binding::kClassName);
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
                           Binding::kClassName, text.Text());
        return CL_ERROR;
    }

    // Stores a new pair (the key as the cache keeps it) in the first null or free slot of its
    // probe sequence, growing the array as the probe goes beyond it.
    static int Place(Cache& cache, Key key, void* value) {
        Members m = Binding::Table(cache);
        const View view(m);
        Item* record = nullptr;
        unsigned int index = 0;
        Divisors divisors{};
        const bool fast = Binding::Fast(cache, view, m.maxSize, divisors);
        const int code = Claim(view, fast ? &divisors : nullptr, m.slots, m.currentSize, m.maxSize,
                               key, &Binding::CheckReallocatedArray, record, index);
        if (code != CL_SUCCESS) {
            ReportPlacementFailure(view, "Insert", code, key, value, index, false);
            return code;
        }
        Store(*record, key, value);
        ++m.count;
        return CL_SUCCESS;
    }

    // ---- Removal -------------------------------------------------------------------------

    static int Delete(Cache& cache, LookupKey key, void*& value, KeyRelease releaseKey) {
        const int checked =
            Keys::CheckRemoval(Binding::kClassName, cache, Keys::ModeOf(cache), key, releaseKey);
        if (checked != CL_SUCCESS) return checked;
        Item* item = nullptr;
        unsigned int slot = 0;
        const int code = Walk(cache, "Delete", key, item, slot);
        if (code != CL_SUCCESS) return code;
        Members m = Binding::Table(cache);
        TagsOf(m.slots, m.currentSize)[slot] = kFreeTag;
        value = item->value;
        item->used = 0;
        Binding::Retire(*item, releaseKey);
        --m.count;
        return CL_SUCCESS;
    }

    // The array leaves the cache before the first callback runs: the callbacks meet an empty
    // cache without an array, and what they insert stays. A cache they left without an array
    // then gets a fresh one of the old size; one they gave an array keeps it.
    static int DeleteAll(Cache& cache, ValueRelease releaseValue, KeyRelease releaseKey) {
        const int checked =
            Keys::CheckReleaseAll(Binding::kClassName, cache, Keys::ModeOf(cache), releaseKey);
        if (checked != CL_SUCCESS) return checked;
        Members m = Binding::Table(cache);
        const unsigned int size = m.currentSize;
        Item** released = m.slots;
        unsigned int releasedSize = size;
        m.slots = nullptr;
        m.currentSize = 0;
        m.count = 0;
        FreeTable(released, releasedSize, 1, releaseValue, releaseKey);
        int code = CL_SUCCESS;
        if (m.slots == nullptr) {
            m.slots = AllocateSlots(size, nullptr, 0);
            // The pairs are gone all the same; the next insertion makes the array again.
            if (m.slots == nullptr && size != 0) code = CL_MEMORY_ERROR_NOT_FAIL;
            if (m.slots != nullptr) m.currentSize = size;
        }
        CheckAgrees(cache);
        return code;
    }

    // ---- Rehash --------------------------------------------------------------------------

    // Rebuilds the table at the prime for the request (never smaller than now), keeping every
    // pair in slot order and dropping deleted records. On failure the cache is left untouched.
    static int Rehash(Cache& cache, unsigned int requested) {
        Members m = Binding::Table(cache);
        const View view(m);
        if (requested < m.maxSize) requested = m.maxSize;
        const unsigned int size = TableSizeFor(requested);
        if (size == 0) {
            CL_PrintDebugError(
                "%s: Rehash - CL_BAD_PARAM - Il numero primo restituito non "
                "\xE8"
                " corretto (superata la massima dimensione rappresentabile).",
                Binding::kClassName);
            return CL_BAD_PARAM;
        }
        Item** slots = nullptr;
        unsigned int arraySize = 0;
        unsigned int count = 0;
        Divisors divisors{};
        const bool fast = Binding::Fast(cache, view, size, divisors);
        for (unsigned int k = 0; k < m.currentSize; ++k) {
            const Item* old = m.slots[k];
            if (old == nullptr || old->used != 1) continue;
            Item* record = nullptr;
            unsigned int index = 0;
            const int code = Claim(view, fast ? &divisors : nullptr, slots, arraySize, size,
                                   old->key, &Binding::CheckRehashedArray, record, index);
            if (code != CL_SUCCESS) {
                FreeTable(slots, arraySize, 1, nullptr, KeyRelease());
                ReportPlacementFailure(view, "Rehash", code, old->key, old->value, index, true);
                return code;
            }
            Store(*record, old->key, old->value);
            ++count;
        }
        if (count != m.count) {
            CL_PrintDebugError(
                "%s: Rehash - CL_ERROR - Errore verifica numero elementi! "
                "Prima=<%u>, Ora=<%u>.",
                Binding::kClassName, m.count, count);
            FreeTable(slots, arraySize, 1, nullptr, KeyRelease());
            return CL_ERROR;
        }
        FreeTable(m.slots, m.currentSize, 1, nullptr, KeyRelease());
        m.slots = slots;
        m.currentSize = arraySize;
        m.maxSize = size;
        m.count = count;
        CheckAgrees(cache);
        return CL_SUCCESS;
    }

    // ---- Iteration -----------------------------------------------------------------------

    static int GetFirst(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        const int checked = HandleRules::CheckStartHandle(Binding::kClassName, iterator);
        if (checked != CL_SUCCESS) return checked;
        unsigned int* position = new (std::nothrow) unsigned int(0);
        if (position == nullptr)
            return HandleRules::RefuseHandleAllocation(Binding::kClassName, "GetFirst");
        const View m = ViewOf(cache);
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
            return HandleRules::RefuseHandle(Binding::kClassName, "GetNext",
                                             HandleRules::kNotNullConvention);
        }
        unsigned int* position = static_cast<unsigned int*>(iterator);
        const View m = ViewOf(cache);
        if (*position >= m.currentSize) {
            CL_PrintDebugError(
                "%s: GetNext - CL_ACCESS_VIOLATION - indexIteratore=<%u>, "
                "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
                Binding::kClassName, *position, m.currentSize, m.maxSize, m.count);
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
        const int checked = HandleRules::CheckDuplication(Binding::kClassName, source, destination);
        if (checked != CL_SUCCESS) return checked;
        unsigned int* copy =
            new (std::nothrow) unsigned int(*static_cast<const unsigned int*>(source));
        if (copy == nullptr)
            return HandleRules::RefuseHandleAllocation(Binding::kClassName, "DuplicateIterator");
        destination = copy;
        return CL_SUCCESS;
    }

    // ---- Dump ----------------------------------------------------------------------------

    static void Dump(const Cache& cache, std::ostream& out) {
        const View m = ViewOf(cache);
        WriteDumpHeader(out, Binding::kClassName);
        if (Binding::kDumpShowsAddress) {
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
        Members t = Binding::Table(target);
        Item** copy = nullptr;
        const bool copied = CopySlots(source, copy);
        if (!copied) Binding::CheckRehashedArray(copy);
        CopyMembers(t, ViewOf(source), copy, copied);
        CheckAgrees(target);
    }

    // Replaces what `target` holds by a deep copy of `source`: the target's records, array and
    // owned key copies are released first. Returns false, leaving the target as it was, when the
    // copy cannot be made or the two are the same cache.
    static bool Assign(Cache& target, const Cache& source) {
        if (&target == &source) return false;
        Item** copy = nullptr;
        if (!CopySlots(source, copy)) {
            Binding::CheckRehashedArray(copy);
            return false;
        }
        Members t = Binding::Table(target);
        DiscardSlots(target, t.slots, t.currentSize);
        CopyMembers(t, ViewOf(source), copy, true);
        CheckAgrees(target);
        return true;
    }

    // The debug builds' check of a whole table (SlotBlock::Agrees), after the operations that
    // rebuild or release it and before the destructor's release; nothing in a release build.
    static void CheckAgrees([[maybe_unused]] const Cache& cache) {
        assert(Walker::Agrees(ViewOf(cache)));
    }

    // Clears what the destructor leaves behind once the table is released.
    static void ForgetMembers(Cache& cache) {
        Members m = Binding::Table(cache);
        m.maxSize = 0;
        m.count = 0;
        m.hash1 = nullptr;
        m.hash2 = nullptr;
        m.probe = nullptr;
    }

private:
    static void Store(Item& record, Key key, void* value) {
        record.key = key;
        record.value = value;
        record.used = 1;
    }

    // The line for a failed placement. Rehash shows the value in its probe line too; the sizes
    // are always the cache's own.
    static void ReportPlacementFailure(const View& m, const char* operation, int code,
                                       LookupKey key, void* value, unsigned int index,
                                       bool probeLineShowsValue) {
        const KeyText text(key);
        if (code == CL_ACCESS_VIOLATION && probeLineShowsValue) {
            CL_PrintDebugError(
                "%s: %s - CL_ACCESS_VIOLATION - key=<%s>, value=<%p>, index=<%u>, "
                "CurrentSize=<%u>, MaxSize=<%u>, CurrentElements=<%u>.",
                Binding::kClassName, operation, text.Text(), value, index, m.currentSize, m.maxSize,
                m.count);
        } else if (code == CL_ACCESS_VIOLATION) {
            ReportProbeOutside(m, operation, key, index);
        } else if (code == CL_MEMORY_ERROR) {
            CL_PrintDebugError(
                "%s: %s - CL_MEMORY_ERROR - Impossibile allocare l'elemento di "
                "Hash per la chiave key=<%s>.",
                Binding::kClassName, operation, text.Text());
        } else {
            CL_PrintDebugError("%s: %s - CL_OVERFLOW - key=<%s>, value=<%p>.", Binding::kClassName,
                               operation, text.Text(), value);
        }
    }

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
    static bool NextHeld(const View& m, unsigned int from, unsigned int& found) {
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
        const View s = ViewOf(source);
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

    static void CopyMembers(Members& t, const View& s, Item** copy, bool copied) {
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
