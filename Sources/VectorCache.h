// SPDX-License-Identifier: MIT
/*
 * The vector caches' algorithms, written once for both key families: one contiguous, unsorted
 * array of records, linear scans from the first record, append on insert, the last record moved
 * into the hole on delete, and capacity changes only by whole reallocations in caller-set steps
 * between a lower and an upper bound. The key family says what differs between integer and
 * string keys; a binding names each cache's class, record type and dump quirk.
 */
#ifndef CACHELIB_VECTOR_CACHE_H
#define CACHELIB_VECTOR_CACHE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>

#include "CL_Int64.h"
#include "CL_String.h"
#include "DumpFrame.h"
#include "HandleRules.h"
#include "KeyFamily.h"

namespace CacheLibrary {

// ---- Bindings: what is each vector cache's own ----

struct Int64VectorBinding {
    typedef KeyFamily<__int64> Keys;
    typedef Int64::CInt64Cache Base;
    typedef Int64::CCacheInt64Vect Cache;
    typedef Int64::VectItem_ Item;
    static constexpr const char* kClassName = "CCacheInt64Vect";
    static constexpr bool kDumpShowsAddress = false;
};

struct StringVectorBinding {
    typedef KeyFamily<char*> Keys;
    typedef String::CStringCache Base;
    typedef String::CCacheStringVect Cache;
    typedef String::VectItem_ Item;
    static constexpr const char* kClassName = "CCacheStringVect";
    static constexpr bool kDumpShowsAddress = true;
};

// ---- Capacity decisions ----

namespace VectorCapacity {

// The capacity a full array grows to: one growth step more, cut to the upper bound (read as
// unsigned, -1 being no bound). False when the array already stands at its bound, or when
// without a bound the step would pass 4294967295 records: the capacity never wraps.
inline bool GrowthTarget(unsigned int capacity, unsigned int step, int reserveMax,
                         unsigned int& target) {
    const std::uint64_t bound = static_cast<unsigned int>(reserveMax);
    std::uint64_t wanted = std::uint64_t{capacity} + step;
    if (wanted > bound) {
        if (reserveMax == -1 || std::uint64_t{capacity} + 1 > bound) return false;
        wanted = bound;  // a last, shorter step up to the bound
    }
    target = static_cast<unsigned int>(wanted);
    return true;
}

// Whether a deletion that left `count` records shrinks the array, and to what: once a whole
// shrink step of records is free, by that step, but never below the lower bound.
inline bool ShrinkTarget(unsigned int capacity, unsigned int count, unsigned int step,
                         unsigned int reserveMin, unsigned int& target) {
    if (capacity - count < step) return false;
    unsigned int wanted = capacity - step;
    if (wanted <= reserveMin) {
        if (capacity <= reserveMin) return false;  // already at the lower bound
        wanted = reserveMin;
    }
    target = wanted;
    return true;
}

// Steps and the lower bound must fit a signed 32-bit count with room to spare.
constexpr unsigned int kLargestSetting = 2147483646u;

}  // namespace VectorCapacity

// ---- The algorithms ----

// Every operation of both vector caches. Each returns its code; the public members record it
// as the last error. The public classes befriend this template and forward each member to it;
// the members reached through their virtual slots (Find from Insert, ReleaseIterator from
// GetNext, GetItemsCount and IsEmpty from the ownership guards) are called on the cache, so a
// derived class sees them. What a binding provides (the two above):
//
//     struct Binding {
//         typedef KeyFamily<...> Keys;              // the key family (KeyFamily.h)
//         typedef ... Base;                         // the family interface, for assignment
//         typedef ... Cache;                        // the public class; it befriends this
//         typedef ... Item;                         // its record: key and value
//         static constexpr const char* kClassName;  // the class name of the lines
//         static constexpr bool kDumpShowsAddress;  // the dump's "this = " line
//     };
template <class Binding>
class VectorCacheAlgorithms {
public:
    typedef typename Binding::Keys Keys;
    typedef typename Binding::Cache Cache;
    typedef typename Binding::Item Item;
    typedef typename Keys::Key Key;
    typedef typename Keys::LookupKey LookupKey;
    typedef typename Keys::KeyOut KeyOut;
    typedef typename Keys::KeyRelease KeyRelease;
    typedef void (*ValueRelease)(void*);
    static constexpr const char* kClassName = Binding::kClassName;

    // ---- Lifetime ----

    // Makes `target`, which owns nothing yet, a deep copy of `source`: its own array of the same
    // capacity and records, its own key copies in duplicating mode, the same bounds and steps.
    // When an allocation fails the report is sent and the target is left empty and usable, with
    // no array and no lower bound.
    static void CopyFrom(Cache& target, const Cache& source) {
        target.m_uReserveMin = source.m_uReserveMin;
        target.m_nReserveMax = source.m_nReserveMax;
        target.m_uStepDimOnNew = source.m_uStepDimOnNew;
        target.m_uStepDimOnDelete = source.m_uStepDimOnDelete;
        target.m_pBuffer = nullptr;
        target.m_uMaxSize = 0;
        target.m_uCurrentSize = 0;
        if (source.m_pBuffer == nullptr) return;
        Item* records = new (std::nothrow) Item[source.m_uMaxSize]();
        CL_ASSERT(records);
        if (records != nullptr && !CopyRecords(source, records)) {
            delete[] records;
            records = nullptr;
        }
        if (records == nullptr) {
            target.m_uReserveMin = 0;
            return;
        }
        target.m_pBuffer = records;
        target.m_uMaxSize = source.m_uMaxSize;
        target.m_uCurrentSize = source.m_uCurrentSize;
    }

    // Assignment: releases what the target owns (its array and, in duplicating mode, its key
    // copies), then copies the source. Self-assignment changes nothing.
    static void Assign(Cache& target, const Cache& source) {
        if (&target == &source) return;
        ReleaseOwnedKeys(target);
        Destroy(target);
        static_cast<typename Binding::Base&>(target) = source;
        CopyFrom(target, source);
    }

    // Releases the array only; keys and values still stored are dropped.
    static void Destroy(Cache& cache) {
        delete[] cache.m_pBuffer;
        cache.m_pBuffer = nullptr;
        cache.m_uCurrentSize = 0;
        cache.m_uMaxSize = 0;
    }

    // ---- Pairs ----

    static int Insert(Cache& cache, Key key, void* value, int flag) {
        const int checked = Keys::CheckInsertion(kClassName, cache, Keys::ModeOf(cache), key, flag);
        if (checked != CL_SUCCESS) return checked;
        void* present = nullptr;
        if (cache.Find(key, present) != CL_NOT_FOUND) return CL_ALREADY_EXISTS;
        const int grown = GrowIfFull(cache);
        if (grown != CL_SUCCESS) return grown;
        Key stored;
        // The array stays grown; nothing is inserted.
        if (!Keys::MakeStoredKey(key, flag, stored)) return RefuseKeyCopy(kClassName);
        Item& record = cache.m_pBuffer[cache.m_uCurrentSize];
        record.key = stored;
        record.value = value;
        ++cache.m_uCurrentSize;
        return CL_SUCCESS;
    }

    static int Find(Cache& cache, LookupKey key, void*& value) {
        if (Keys::CheckLookup(kClassName, "Find", key) != CL_SUCCESS) return CL_BAD_PARAM;
        const unsigned int index = IndexOf(cache, key);
        if (index == cache.m_uCurrentSize) return CL_NOT_FOUND;
        value = cache.m_pBuffer[index].value;
        return CL_SUCCESS;
    }

    static int Delete(Cache& cache, LookupKey key, void*& value, KeyRelease pfnDeleteKey) {
        const int checked =
            Keys::CheckRemoval(kClassName, cache, Keys::ModeOf(cache), key, pfnDeleteKey);
        if (checked != CL_SUCCESS) return checked;
        const unsigned int index = IndexOf(cache, key);
        if (index == cache.m_uCurrentSize) return CL_NOT_FOUND;
        Item& record = cache.m_pBuffer[index];
        value = record.value;
        Keys::ReleaseAndForget(pfnDeleteKey, record.key);
        const unsigned int last = cache.m_uCurrentSize - 1;
        if (index != last) record = cache.m_pBuffer[last];
        cache.m_uCurrentSize = last;
        return ShrinkAfterDelete(cache);
    }

    // The array leaves the cache before the first callback runs: the callbacks meet an empty
    // cache without an array, and what they insert stays. A cache they left without an array
    // takes the emptied one back and has it replaced at the lower bound; one they gave an array
    // keeps it, and the emptied one is released.
    static int DeleteAll(Cache& cache, ValueRelease pfnDeleteValue, KeyRelease pfnDeleteKey) {
        if (cache.m_pBuffer == nullptr) return CL_SUCCESS;
        const int checked =
            Keys::CheckReleaseAll(kClassName, cache, Keys::ModeOf(cache), pfnDeleteKey);
        if (checked != CL_SUCCESS) return checked;
        Item* const released = cache.m_pBuffer;
        const unsigned int releasedCapacity = cache.m_uMaxSize;
        unsigned int count = cache.m_uCurrentSize;
        cache.m_pBuffer = nullptr;
        cache.m_uMaxSize = 0;
        cache.m_uCurrentSize = 0;
        while (count != 0) {
            const Item& record = released[--count];
            if (pfnDeleteValue != nullptr) pfnDeleteValue(record.value);
            Keys::ReleaseKey(pfnDeleteKey, record.key);
        }
        if (cache.m_pBuffer != nullptr) {
            delete[] released;
            return CL_SUCCESS;
        }
        cache.m_pBuffer = released;
        cache.m_uMaxSize = releasedCapacity;
        return ReplaceByLowerBound(cache);
    }

    // ---- Iteration: the handle is the address of the current record ----

    static int GetFirst(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        const int checked = HandleRules::CheckStartHandle(kClassName, iterator);
        if (checked != CL_SUCCESS) return checked;
        if (cache.m_uCurrentSize == 0) return CL_NOT_FOUND;
        return VisitRecord(cache, 0, iterator, value, key);
    }

    // The handle is compared with the records in use as a number, so a stale or foreign handle
    // is refused without anything being read through it.
    static int GetNext(Cache& cache, void*& iterator, void*& value, KeyOut key) {
        if (iterator == nullptr)
            return HandleRules::RefuseHandle(kClassName, "GetNext", HandleRules::kNullHandle);
        const unsigned int count = cache.m_uCurrentSize;
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(cache.m_pBuffer);
        const std::uintptr_t current = reinterpret_cast<std::uintptr_t>(iterator);
        const std::uintptr_t last = first + (count == 0 ? 0 : (count - 1) * sizeof(Item));
        if (count != 0 && current == last) {
            cache.ReleaseIterator(iterator);
            return CL_NOT_FOUND;
        }
        const std::uintptr_t next = current + sizeof(Item);
        if (count == 0 || next < first || next > last) {
            CL_PrintDebugError(
                "%s: GetNext - CL_ACCESS_VIOLATION - iter=<%p>, nextItem=<%p>, "
                "m_pBuffer=<%p>, m_uCurrentSize=<%u>.",
                kClassName, iterator, reinterpret_cast<void*>(next),
                static_cast<void*>(cache.m_pBuffer), count);
            return CL_ACCESS_VIOLATION;
        }
        const unsigned int index = static_cast<unsigned int>((next - first) / sizeof(Item));
        return VisitRecord(cache, index, iterator, value, key);
    }

    // Nothing is allocated for a handle, so releasing only clears it.
    static int ReleaseIterator(void*& iterator) {
        iterator = nullptr;
        return CL_SUCCESS;
    }

    // The source is not checked against the array; the copy advances on its own.
    static int DuplicateIterator(const void* source, void*& destination) {
        const int checked = HandleRules::CheckDuplication(kClassName, source, destination);
        if (checked != CL_SUCCESS) return checked;
        destination = const_cast<void*>(source);
        return CL_SUCCESS;
    }

    // ---- Bounds and steps ----

    // Bounds are compared as unsigned 32-bit numbers, so an upper bound of -1 reads as
    // 4294967295 and only the range test can refuse.
    static int ReserveMin(Cache& cache, unsigned int bound) {
        if (bound > VectorCapacity::kLargestSetting ||
            bound > static_cast<unsigned int>(cache.m_nReserveMax)) {
            CL_PrintDebugError(
                "%s: ReserveMin - CL_BAD_PARAM - Il valore richiesto <%u> "
                "\xE8"
                " superiore al massimo rappresentabile o a m_nReserveMax=<%d>.",
                kClassName, bound, cache.m_nReserveMax);
            return CL_BAD_PARAM;
        }
        const unsigned int previous = cache.m_uReserveMin;
        cache.m_uReserveMin = bound;
        if (bound > cache.m_uMaxSize && !Reallocate(cache, bound)) {
            cache.m_uReserveMin = previous;
            CL_PrintDebugError(
                "%s: ReserveMin - CL_MEMORY_ERROR - Impossibile riallocare fino "
                "al nuovo limite inferiore.",
                kClassName);
            return CL_MEMORY_ERROR;
        }
        return CL_SUCCESS;
    }

    // A negative bound other than -1 reads as a large unsigned one: it is kept as given and
    // bounds nothing below 2147483648 records.
    static int ReserveMax(Cache& cache, int bound) {
        const unsigned int wanted = static_cast<unsigned int>(bound);
        if (bound != -1 && wanted < cache.m_uReserveMin) {
            CL_PrintDebugError(
                "%s: ReserveMax - CL_BAD_PARAM - Il valore richiesto <%d> "
                "\xE8"
                " inferiore a m_uReserveMin=<%u>.",
                kClassName, bound, cache.m_uReserveMin);
            return CL_BAD_PARAM;
        }
        const int previous = cache.m_nReserveMax;
        cache.m_nReserveMax = bound;
        if (bound == -1) return CL_SUCCESS;
        if (wanted < cache.m_uCurrentSize) {
            cache.m_nReserveMax = previous;
            CL_PrintDebugError(
                "%s: ReserveMax - CL_ERROR - Il valore specificato <%d> non "
                "\xE8"
                " sufficiente per contenere i <%u> elementi attualmente presenti.",
                kClassName, bound, cache.m_uCurrentSize);
            return CL_ERROR;
        }
        if (wanted < cache.m_uMaxSize && !Reallocate(cache, wanted)) {
            cache.m_nReserveMax = previous;
            CL_PrintDebugError(
                "%s: ReserveMax - CL_MEMORY_ERROR - Impossibile riallocare "
                "l'array fino a <%d>.",
                kClassName, bound);
            return CL_MEMORY_ERROR;
        }
        return CL_SUCCESS;
    }

    static int SetStepDimOnNew(Cache& cache, unsigned int step) {
        return SetStep(cache.m_uStepDimOnNew, step, "SetStepDimOnNew");
    }

    static int SetStepDimOnDelete(Cache& cache, unsigned int step) {
        return SetStep(cache.m_uStepDimOnDelete, step, "SetStepDimOnDelete");
    }

    // ---- Dump ----

    static void Dump(const Cache& cache, std::ostream& out) {
        WriteDumpHeader(out, kClassName);
        if (Binding::kDumpShowsAddress)
            out << "this = " << static_cast<const void*>(&cache) << std::endl;
        out << "m_uMaxSize = " << cache.m_uMaxSize << std::endl;
        out << "m_uCurrentSize = " << cache.m_uCurrentSize << std::endl;
        out << "Reserve memory capacity: min = " << cache.m_uReserveMin << ", max = ";
        if (cache.m_nReserveMax == -1)
            out << "INFINITE";
        else
            out << cache.m_nReserveMax;
        out << ";" << std::endl;
        out << "m_uStepDimOnNew = " << cache.m_uStepDimOnNew << ";" << std::endl;
        out << "m_uStepDimOnDelete = " << cache.m_uStepDimOnDelete << ";" << std::endl;
        if (cache.m_pBuffer == nullptr) {
            WriteNullMember(out, "m_pBuffer");
        } else {
            out << "m_pBuffer = SEE THE ELEMENT LIST BELOW:" << std::endl;
            for (unsigned int i = 0; i < cache.m_uCurrentSize; ++i) {
                const Item& record = cache.m_pBuffer[i];
                out << "<" << i << ">\t";
                Keys::WriteKey(out, record.key);
                out << "\t" << record.value << std::endl;
            }
            out << "m_pBuffer --- END" << std::endl;
        }
        WriteDumpFooter(out);
    }

private:
    // The first record in use whose key matches, or the count when none does. The hot path of
    // every lookup: one inlined comparison per record over consecutive memory.
    static unsigned int IndexOf(const Cache& cache, LookupKey key) {
        const Item* const first = cache.m_pBuffer;
        const Item* const end = first + cache.m_uCurrentSize;
        const Item* record = first;
        while (record != end && !Keys::Equal(record->key, key)) ++record;
        return static_cast<unsigned int>(record - first);
    }

    static int VisitRecord(Cache& cache, unsigned int index, void*& iterator, void*& value,
                           KeyOut key) {
        Item& record = cache.m_pBuffer[index];
        value = record.value;
        iterator = &record;
        Keys::CopyOut(record.key, key);
        return CL_SUCCESS;
    }

    // Replaces the array by a zero-filled one of `capacity` records holding the records in use
    // at the same indices. False, with the cache untouched, when the allocation fails. A
    // capacity of 0 still yields an array.
    static bool Reallocate(Cache& cache, unsigned int capacity) {
        Item* records = new (std::nothrow) Item[capacity]();
        if (records == nullptr) return false;
        std::copy(cache.m_pBuffer, cache.m_pBuffer + cache.m_uCurrentSize, records);
        delete[] cache.m_pBuffer;
        cache.m_pBuffer = records;
        cache.m_uMaxSize = capacity;
        return true;
    }

    static int GrowIfFull(Cache& cache) {
        if (cache.m_uCurrentSize < cache.m_uMaxSize) return CL_SUCCESS;
        unsigned int capacity = 0;
        if (!VectorCapacity::GrowthTarget(cache.m_uMaxSize, cache.m_uStepDimOnNew,
                                          cache.m_nReserveMax, capacity)) {
            CL_PrintDebugError(
                "%s: Insert - CL_OVERFLOW - Il vincolo superiore di allocazione "
                "di memoria imposto non consente la riallocazione e l'immissione "
                "del nuovo elemento.",
                kClassName);
            return CL_OVERFLOW;
        }
        if (!Reallocate(cache, capacity)) {
            CL_PrintDebugError(
                "%s: Insert - CL_MEMORY_ERROR - Risorse insufficienti per "
                "riallocare l'array con newCapacity=<%u>.",
                kClassName, capacity);
            return CL_MEMORY_ERROR;
        }
        return CL_SUCCESS;
    }

    static int ShrinkAfterDelete(Cache& cache) {
        unsigned int capacity = 0;
        if (!VectorCapacity::ShrinkTarget(cache.m_uMaxSize, cache.m_uCurrentSize,
                                          cache.m_uStepDimOnDelete, cache.m_uReserveMin, capacity))
            return CL_SUCCESS;
        if (!Reallocate(cache, capacity)) {
            // The record is gone all the same; the next deletion tries the shrink again.
            CL_PrintDebugError(
                "%s: Delete - CL_MEMORY_ERROR_NOT_FAIL - Impossibile riallocare "
                "il vettore con newCapacity=<%u>; riallocazione posticipata.",
                kClassName, capacity);
            return CL_MEMORY_ERROR_NOT_FAIL;
        }
        return CL_SUCCESS;
    }

    // After DeleteAll emptied the records: a fresh array at the lower bound (none when it is 0).
    static int ReplaceByLowerBound(Cache& cache) {
        Item* records = nullptr;
        if (cache.m_uReserveMin != 0) {
            records = new (std::nothrow) Item[cache.m_uReserveMin]();
            if (records == nullptr) {
                // The cache is empty all the same and keeps its old array.
                CL_PrintDebugError(
                    "%s: DeleteAll - CL_MEMORY_ERROR_NOT_FAIL - Impossibile "
                    "rialloocare alla ReserveMin=<%u> dopo la cancellazione "
                    "elemento per elemento.",
                    kClassName, cache.m_uReserveMin);
                return CL_MEMORY_ERROR_NOT_FAIL;
            }
        }
        delete[] cache.m_pBuffer;
        cache.m_pBuffer = records;
        cache.m_uMaxSize = cache.m_uReserveMin;
        return CL_SUCCESS;
    }

    static int SetStep(unsigned int& member, unsigned int step, const char* operation) {
        if (step == 0 || step > VectorCapacity::kLargestSetting) {
            CL_PrintDebugError(
                "%s: %s - CL_BAD_PARAM - Il valore specificato non "
                "\xE8"
                " maggiore di zero o inferiore al massimo rappresentabile.",
                kClassName, operation);
            return CL_BAD_PARAM;
        }
        member = step;
        return CL_SUCCESS;
    }

    // Copies the records in use of `source` into `records`, with key copies of their own in
    // duplicating mode. False, with every copy made so far released, when one cannot be made.
    static bool CopyRecords(const Cache& source, Item* records) {
        std::copy(source.m_pBuffer, source.m_pBuffer + source.m_uCurrentSize, records);
        if constexpr (Keys::kOwnsKeys) {  // integer keys are copied with their records
            const int mode = Keys::ModeOf(source);
            for (unsigned int i = 0; i < source.m_uCurrentSize; ++i) {
                Key keyCopy = nullptr;
                Keys::MakeStoredKey(records[i].key, mode, keyCopy);
                CL_ASSERT(keyCopy);
                if (keyCopy == nullptr) {
                    while (i != 0) Keys::DiscardStoredKey(records[--i].key, mode);
                    return false;
                }
                records[i].key = keyCopy;
            }
        }
        return true;
    }

    // In duplicating mode the records in use hold copies the cache owns.
    static void ReleaseOwnedKeys(Cache& cache) {
        const int mode = Keys::ModeOf(cache);
        for (unsigned int i = 0; mode != 0 && i < cache.m_uCurrentSize; ++i)
            Keys::DiscardStoredKey(cache.m_pBuffer[i].key, mode);
    }
};

}  // namespace CacheLibrary

#endif  // CACHELIB_VECTOR_CACHE_H
