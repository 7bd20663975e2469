// SPDX-License-Identifier: MIT
/*
 * The string hash cache: the shared open-addressing table of HashTable.h over string keys,
 * with the key-ownership rule of every string cache (a copy of each key in duplicating mode,
 * the caller's pointer in mode 0). This file holds the string hash binding, the basic hash and
 * probe functions with their lines for a null key, and the members that reach the algorithms.
 */
#include <cstring>
#include <iostream>

#include "CL_String.h"
#include "HashTable.h"

namespace CacheLibrary {
namespace String {

// How the shared table handles a string key. A deleted record forgets its key and value.
struct StringHashBinding {
    typedef CCacheStringHash Cache;
    typedef HashItem_ Item;
    typedef KeyFamily<char*> Keys;
    typedef HashTable::TableMembers<HashItem_, CCacheStringHash::HashFunction,
                                    CCacheStringHash::ProbeFunction>
        Members;
    typedef HashTable::TableView<HashItem_, CCacheStringHash::HashFunction,
                                 CCacheStringHash::ProbeFunction>
        View;

    // With the basic functions both hashes are taken in one pass over the key and the probe
    // sequence is computed here.
    struct Divisors {
        unsigned int size;
        bool hasSecond;
    };
    static bool Fast(Cache&, const View& m, unsigned int size, Divisors& divisors) {
        divisors = {size, m.hash2 != nullptr};
        return HashTable::HasBasicFunctions<Cache>(m) && size != 0;
    }
    static bool Ready(Cache& c, const View& m, Divisors& divisors) {
        return Fast(c, m, m.maxSize, divisors);
    }
    static Divisors Known(Cache&, const View& m) { return {m.maxSize, m.hash2 != nullptr}; }
    // The second hash modulo the size, taken when a search needs it.
    struct Second {
        static constexpr bool kLazy = true;
        unsigned int hash;
        unsigned int size;
        bool present;
        unsigned int operator()() const { return present ? hash % size : 0; }
    };
    typedef HashTable::Probe<HashTable::PlainModulo, Second> FastSequence;
    // What the fast form takes of a key: both basic hashes before their modulo, in one pass.
    typedef HashTable::StringHashes Hashes;
    static Hashes HashesOf(const char* key) { return HashTable::StringHashesOf(key); }
    static HashTable::Tag TagOf(const Hashes& h) { return HashTable::TagOf(h); }
    static unsigned int FirstSlot(const Divisors& d, const Hashes& h) { return h.first % d.size; }
    static FastSequence Resume(const Divisors& d, const Hashes& h, unsigned int first) {
        return FastSequence(first, {h.second, d.size, d.hasSecond}, {d.size});
    }

    static constexpr const char* kClassName = "CCacheStringHash";
    static constexpr bool kDumpShowsAddress = true;

    static int Record(Cache& c, int code) { return c.ThrowError(code); }
    static Members Table(Cache& c) {
        return {c.m_pHashTable, c.m_uMaxSize,   c.m_uCurrentSize, c.m_uCountElements,
                c.m_pHashFunc1, c.m_pHashFunc2, c.m_pProbeFunc};
    }
    static View Table(const Cache& c) {
        return {c.m_pHashTable, c.m_uMaxSize,   c.m_uCurrentSize, c.m_uCountElements,
                c.m_pHashFunc1, c.m_pHashFunc2, c.m_pProbeFunc};
    }
    // The pair leaves its record: the stored key goes to the callback, then both are forgotten.
    static void Retire(Item& item, Keys::KeyRelease pfnDeleteKey) {
        item.value = nullptr;
        Keys::ReleaseAndForget(pfnDeleteKey, item.key);
    }

    // A grown array is checked in the header, where ReallocHT stands; a rehashed or copied one
    // here, so that each report names the file and a line of its check.
    static void CheckReallocatedArray(HashItem_** newHT) { CheckReallocatedHashArray(newHT); }
    static void CheckRehashedArray(HashItem_** newHT) { CL_ASSERT(newHT); }
};

namespace {

typedef HashTable::Algorithms<StringHashBinding> Algorithms;

// The line of a basic function called with a null key; it then gives uMaxSize, no slot number.
unsigned int RefuseNullKey(const char* function, unsigned int uMaxSize) {
    CL_PrintDebugError(
        "CCacheStringHash: %s - INVALID! La chiave "
        "\xE8"
        " NULL: verr"
        "\xE0"
        " restituito uMaxSize.",
        function);
    return uMaxSize;
}

}  // namespace

// ---- Sizing, hash and probe functions ----------------------------------------------------

unsigned int CCacheStringHash::GetEfficientSize(unsigned int uSize) {
    return HashTable::EfficientSize(uSize);
}

unsigned int CCacheStringHash::GetNearPrime(unsigned int uSize) {
    return HashTable::NearPrime(uSize);
}

// h = c + 4h over the bytes. A size of 0 has no slot and gets itself back.
unsigned int CCacheStringHash::BasicHashFunc1(const char* key, unsigned int uMaxSize) {
    if (key == nullptr) return RefuseNullKey("BasicHashFunc1", uMaxSize);
    const std::size_t length = std::strlen(key);
    unsigned int h = 0;
    for (std::size_t k = 0; k < length; ++k) h = HashTable::ByteValue(key[k]) + 4u * h;
    return uMaxSize == 0 ? uMaxSize : h % uMaxSize;
}

// h = 613h + c over the bytes, from the key's length; modulo the size itself.
unsigned int CCacheStringHash::BasicHashFunc2(const char* key, unsigned int uMaxSize) {
    if (key == nullptr) return RefuseNullKey("BasicHashFunc2", uMaxSize);
    const std::size_t length = std::strlen(key);
    unsigned int h = static_cast<unsigned int>(length);
    for (std::size_t k = 0; k < length; ++k) h = h * 613u + HashTable::ByteValue(key[k]);
    return uMaxSize == 0 ? uMaxSize : h % uMaxSize;
}

unsigned int CCacheStringHash::BasicProbeFunc(HashFunction pHashFunc1, HashFunction pHashFunc2,
                                              const char* key, unsigned int uMaxSize,
                                              unsigned int attempt, unsigned int& lastIndex) {
    if (key == nullptr) return RefuseNullKey("BasicProbeFunc", uMaxSize);
    if (pHashFunc1 == nullptr) pHashFunc1 = BasicHashFunc1;
    return HashTable::ProbeIndex(pHashFunc1, pHashFunc2, key, uMaxSize, attempt, lastIndex);
}

// ---- Life cycle --------------------------------------------------------------------------

CCacheStringHash::CCacheStringHash(const CCacheStringHash& source) : CStringCache(source) {
    Algorithms::CopyConstruct(*this, source);
}

CCacheStringHash& CCacheStringHash::operator=(const CCacheStringHash& source) {
    if (Algorithms::Assign(*this, source)) CStringCache::operator=(source);
    return *this;
}

CCacheStringHash::~CCacheStringHash() {
    Algorithms::CheckAgrees(*this);
    FreeHT(1, nullptr, nullptr);
    Algorithms::ForgetMembers(*this);
}

HashItem_** CCacheStringHash::AllocArrayHT(unsigned int uNewSize, HashItem_** pOldHT,
                                           unsigned int uOldSize) {
    return Algorithms::AllocateSlots(uNewSize, pOldHT, uOldSize);
}

void CCacheStringHash::FreeHT(int bFreeItems, void (*pfnDeleteValue)(void*),
                              void (*pfnDeleteKey)(char*&)) {
    Algorithms::FreeTable(m_pHashTable, m_uCurrentSize, bFreeItems, pfnDeleteValue, pfnDeleteKey);
}

void CCacheStringHash::ReallocHT(unsigned int uNewSize) {
    Algorithms::GrowSlots(m_pHashTable, m_uCurrentSize, m_uMaxSize, uNewSize,
                          &StringHashBinding::CheckReallocatedArray);
}

int CCacheStringHash::Rehash(unsigned int uNewSize) {
    return ThrowError(Algorithms::Rehash(*this, uNewSize));
}

// ---- The interface -----------------------------------------------------------------------

int CCacheStringHash::Insert(char* key, void* value, int bDuplicateKey) {
    return ThrowError(Algorithms::Insert(*this, key, value, bDuplicateKey));
}

int CCacheStringHash::Find(const char* key, void*& value) {
    return Algorithms::Find(*this, key, value);  // it records its code itself
}

int CCacheStringHash::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    return ThrowError(Algorithms::Delete(*this, key, value, pfnDeleteKey));
}

int CCacheStringHash::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, pfnDeleteKey));
}

int CCacheStringHash::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}
unsigned int CCacheStringHash::GetItemsCount() {
    return m_uCountElements;
}

int CCacheStringHash::GetFirst(void*& iterator, void*& value, char* key) {
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheStringHash::GetNext(void*& iterator, void*& value, char* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheStringHash::ReleaseIterator(void*& iterator) {
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheStringHash::DuplicateIterator(const void* source, void*& destination) {
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheStringHash::Dump() const {
    Dump(std::cout);
}
void CCacheStringHash::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

// ---- Accessors ---------------------------------------------------------------------------

unsigned int CCacheStringHash::Capacity() const {
    return m_uMaxSize;
}
unsigned int CCacheStringHash::GetCurrentSize() const {
    return m_uCurrentSize;
}
HashItem_** CCacheStringHash::GetHashTable() const {
    return m_pHashTable;
}
CCacheStringHash::HashFunction CCacheStringHash::GetHash1() const {
    return m_pHashFunc1;
}
CCacheStringHash::HashFunction CCacheStringHash::GetHash2() const {
    return m_pHashFunc2;
}
CCacheStringHash::ProbeFunction CCacheStringHash::GetProbe() const {
    return m_pProbeFunc;
}

}  // namespace String
}  // namespace CacheLibrary
