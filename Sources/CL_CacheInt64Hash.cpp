// SPDX-License-Identifier: MIT
/*
 * The int64 hash cache: open addressing over a prime-sized table, double hashing, records
 * allocated per slot, deletions leave a free record that a later insertion reuses. The table
 * algorithms are the shared ones of HashTable.h; this file holds the integer hash binding, the
 * basic sizing, hash and probe functions, and the one-line members that reach the algorithms.
 */
#include <iostream>

#include "CL_Int64.h"
#include "HashTable.h"

namespace CacheLibrary {
namespace Int64 {

// How the shared table handles an integer key. A deleted record keeps its key and value.
struct Int64HashBinding {
    typedef CCacheInt64Hash Cache;
    typedef HashItem_ Item;
    typedef KeyFamily<__int64> Keys;
    typedef HashTable::TableMembers<HashItem_, CCacheInt64Hash::HashFunction,
                                    CCacheInt64Hash::ProbeFunction>
        Members;
    typedef HashTable::TableView<HashItem_, CCacheInt64Hash::HashFunction,
                                 CCacheInt64Hash::ProbeFunction>
        View;

    // With the basic functions the probe sequence is computed here, its two remainders through
    // the inverses of the size and the size - 2 (HashProbe.h), which the cache keeps in its
    // inverse members for the size it last probed; a lookup makes them only when the size
    // changed, with the one division this takes.
    struct Divisors {
        unsigned int size;
        bool hasSecond;
        unsigned long long inverse;
        unsigned long long secondInverse;
    };
    static bool Fast(Cache& c, const View& m, unsigned int size, Divisors& divisors) {
        if (!HashTable::HasBasicFunctions<Cache>(m) || size <= 2) return false;
        if (CL_UNLIKELY(c.m_uInverseSize != size)) KeepInverses(c, size);
        divisors = {size, m.hash2 != nullptr, c.m_uSizeInverse, c.m_uSecondInverse};
        return true;
    }
    // Fast for the table's own size, false too when the inverses are still to be made, so that
    // a lookup's common path makes no call.
    static bool Ready(Cache& c, const View& m, Divisors& divisors) {
        if (!HashTable::HasBasicFunctions<Cache>(m) || c.m_uInverseSize != m.maxSize ||
            m.maxSize <= 2)
            return false;
        divisors = Known(c, m);
        return true;
    }
    // The divisors of the table's own size, once Ready has said yes.
    static Divisors Known(Cache& c, const View& m) {
        return {m.maxSize, m.hash2 != nullptr, c.m_uSizeInverse, c.m_uSecondInverse};
    }
    CL_COLD static void KeepInverses(Cache& c, unsigned int size) {
        c.m_uSizeInverse = HashTable::InverseOf(size);
        c.m_uSecondInverse = HashTable::InverseOf(size - 2);
        c.m_uInverseSize = size;
    }
    // The second remainder, taken when a search goes past its first slot.
    struct Second {
        static constexpr bool kLazy = true;
        unsigned long long key;
        unsigned long long inverse;
        unsigned int divisor;  // the size - 2, 0 when there is no second function
        unsigned int operator()() const {
            return divisor != 0 ? HashTable::RemainderByInverse(key, inverse, divisor) : 0;
        }
    };
    typedef HashTable::Probe<HashTable::PlainModulo, Second> FastSequence;
    // What the fast form takes of a key: its bits, which both remainders divide.
    typedef unsigned long long Hashes;
    static Hashes HashesOf(__int64 key) { return static_cast<unsigned long long>(key); }
    static HashTable::Tag TagOf(Hashes h) { return HashTable::TagOf(h); }
    static unsigned int FirstSlot(const Divisors& d, Hashes n) {
        return HashTable::RemainderByInverse(n, d.inverse, d.size);
    }
    // The sequence whose first slot is already known.
    static FastSequence Resume(const Divisors& d, Hashes n, unsigned int first) {
        const Second second{n, d.secondInverse, d.hasSecond ? d.size - 2 : 0};
        return FastSequence(first, second, {d.size});
    }

    static constexpr const char* kClassName = "CCacheInt64Hash";
    static constexpr bool kDumpShowsAddress = false;

    static int Record(Cache& c, int code) { return c.ThrowError(code); }
    static Members Table(Cache& c) {
        return {c.m_pHashTable, c.m_uMaxSize,   c.m_uCurrentSize, c.m_uCountElements,
                c.m_pHashFunc1, c.m_pHashFunc2, c.m_pProbeFunc};
    }
    static View Table(const Cache& c) {
        return {c.m_pHashTable, c.m_uMaxSize,   c.m_uCurrentSize, c.m_uCountElements,
                c.m_pHashFunc1, c.m_pHashFunc2, c.m_pProbeFunc};
    }
    // A deleted record keeps its key and value.
    static void Retire(Item&, Keys::KeyRelease) {}

    // The checks of new arrays stand here, so that their reports name this file.
    static void CheckReallocatedArray(HashItem_** newHT) { CL_ASSERT(newHT); }
    static void CheckRehashedArray(HashItem_** newHT) { CL_ASSERT(newHT); }
};

namespace {
typedef HashTable::Algorithms<Int64HashBinding> Algorithms;
}  // namespace

// ---- Sizing, hash and probe functions ----------------------------------------------------

unsigned int CCacheInt64Hash::GetEfficientSize(unsigned int uSize) {
    return HashTable::EfficientSize(uSize);
}

unsigned int CCacheInt64Hash::GetNearPrime(unsigned int uSize) {
    return HashTable::NearPrime(uSize);
}

// A size of 0 has no slot; it gets itself back rather than a division by zero.
unsigned int CCacheInt64Hash::BasicHashFunc1(__int64 key, unsigned int uMaxSize) {
    if (uMaxSize == 0) return uMaxSize;
    return static_cast<unsigned int>(static_cast<unsigned long long>(key) % uMaxSize);
}

// The divisor wraps in 32 bits (sizes 0 and 1 give 4294967294 and 4294967295); the size 2,
// whose divisor would be 0, gets itself back.
unsigned int CCacheInt64Hash::BasicHashFunc2(__int64 key, unsigned int uMaxSize) {
    const unsigned int divisor = uMaxSize - 2u;
    if (divisor == 0) return uMaxSize;
    return static_cast<unsigned int>(static_cast<unsigned long long>(key) % divisor);
}

unsigned int CCacheInt64Hash::BasicProbeFunc(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                             __int64 key, unsigned int uMaxSize,
                                             unsigned int attempt, unsigned int& lastIndex) {
    if (pHashFunc1 == nullptr) pHashFunc1 = BasicHashFunc1;
    return HashTable::ProbeIndex(pHashFunc1, pHashFunc2, key, uMaxSize, attempt, lastIndex);
}

// ---- Life cycle --------------------------------------------------------------------------

CCacheInt64Hash::CCacheInt64Hash(const CCacheInt64Hash& source) : CInt64Cache(source) {
    Algorithms::CopyConstruct(*this, source);
}

CCacheInt64Hash& CCacheInt64Hash::operator=(const CCacheInt64Hash& source) {
    if (Algorithms::Assign(*this, source)) CInt64Cache::operator=(source);
    return *this;
}

CCacheInt64Hash::~CCacheInt64Hash() {
    Algorithms::CheckAgrees(*this);
    FreeHT(1, nullptr);
    Algorithms::ForgetMembers(*this);
}

HashItem_** CCacheInt64Hash::AllocArrayHT(unsigned int uNewSize, HashItem_** pOldHT,
                                          unsigned int uOldSize) {
    return Algorithms::AllocateSlots(uNewSize, pOldHT, uOldSize);
}

void CCacheInt64Hash::FreeHT(int bFreeItems, void (*pfnDeleteValue)(void*)) {
    Algorithms::FreeTable(m_pHashTable, m_uCurrentSize, bFreeItems, pfnDeleteValue, nullptr);
}

void CCacheInt64Hash::ReallocHT(unsigned int uNewSize) {
    Algorithms::GrowSlots(m_pHashTable, m_uCurrentSize, m_uMaxSize, uNewSize,
                          &Int64HashBinding::CheckReallocatedArray);
}

int CCacheInt64Hash::Rehash(unsigned int uNewSize) {
    return ThrowError(Algorithms::Rehash(*this, uNewSize));
}

// ---- The interface -----------------------------------------------------------------------

int CCacheInt64Hash::Insert(__int64 key, void* value) {
    return ThrowError(Algorithms::Insert(*this, key, value, 0));
}

int CCacheInt64Hash::Find(__int64 key, void*& value) {
    return Algorithms::Find(*this, key, value);  // it records its code itself
}

int CCacheInt64Hash::Delete(__int64 key, void*& value) {
    return ThrowError(Algorithms::Delete(*this, key, value, nullptr));
}

int CCacheInt64Hash::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, nullptr));
}

int CCacheInt64Hash::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}
unsigned int CCacheInt64Hash::GetItemsCount() {
    return m_uCountElements;
}

int CCacheInt64Hash::GetFirst(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheInt64Hash::GetNext(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheInt64Hash::ReleaseIterator(void*& iterator) {
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheInt64Hash::DuplicateIterator(const void* source, void*& destination) {
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheInt64Hash::Dump() const {
    Dump(std::cout);
}
void CCacheInt64Hash::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

// ---- Accessors ---------------------------------------------------------------------------

unsigned int CCacheInt64Hash::Capacity() const {
    return m_uMaxSize;
}
unsigned int CCacheInt64Hash::GetCurrentSize() const {
    return m_uCurrentSize;
}
HashItem_** CCacheInt64Hash::GetHashTable() const {
    return m_pHashTable;
}
CCacheInt64Hash::HashFunction CCacheInt64Hash::GetHash1() const {
    return m_pHashFunc1;
}
CCacheInt64Hash::HashFunction CCacheInt64Hash::GetHash2() const {
    return m_pHashFunc2;
}
CCacheInt64Hash::ProbeFunction CCacheInt64Hash::GetProbe() const {
    return m_pProbeFunc;
}

}  // namespace Int64
}  // namespace CacheLibrary
