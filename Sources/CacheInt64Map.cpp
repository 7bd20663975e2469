// SPDX-License-Identifier: MIT
/*
 * The int64 ordered-map cache: the shared ordered-map algorithms over the integer key family,
 * which copies and releases nothing. Every operation is one line that records the algorithm's
 * code as the last error.
 */
#include "CacheInt64Map.h"

#include <iostream>

#include "DumpFrame.h"
#include "OrderedMapCache.h"

namespace CacheLibrary {
namespace Int64 {

namespace {

// Compile-time description of this cache for OrderedMapAlgorithms: only types and a constant, so
// no object of it is needed. The string map supplies the same five names, and a name the shared
// code newly relies on has to be added to both.
struct Int64MapBinding {
    typedef KeyFamily<__int64> Keys;
    typedef CCacheInt64Map Cache;
    typedef CInt64Cache Base;
    typedef CCacheInt64Map::Map Map;
    static constexpr const char* kClassName = "CCacheInt64Map";
};

typedef OrderedMapAlgorithms<Int64MapBinding> Algorithms;

}  // namespace

// Construction completes even when the allocation fails; m_pMap is then null, and later calls have
// to cope with that until an Insert creates the map.
CCacheInt64Map::CCacheInt64Map() : m_pMap(Algorithms::NewMap()) {
    CL_ASSERT(m_pMap);
}

CCacheInt64Map::CCacheInt64Map(const CCacheInt64Map& source)
    : CInt64Cache(source), m_pMap(Algorithms::CopyMap(source)) {
    CL_ASSERT(m_pMap);
}

CCacheInt64Map& CCacheInt64Map::operator=(const CCacheInt64Map& source) {
    // Assign releases this cache's map before copying the source's, so without this test a
    // self-assignment would destroy the pairs it is about to copy.
    if (this != &source) {
        Algorithms::Assign(*this, source);
        CL_ASSERT(m_pMap);
    }
    return *this;
}

CCacheInt64Map::~CCacheInt64Map() {
    Algorithms::ReleaseStorage(*this);
}

int CCacheInt64Map::Insert(__int64 key, void* value) {
    // The final 0 fills the place of the string cache's duplicate-key flag; an integer key has no
    // separate storage to copy.
    return ThrowError(Algorithms::Insert(*this, key, value, 0));
}

int CCacheInt64Map::Find(__int64 key, void*& value) {
    return ThrowError(Algorithms::Find(*this, key, value));
}

int CCacheInt64Map::Delete(__int64 key, void*& value) {
    return ThrowError(Algorithms::Delete(*this, key, value, nullptr));
}

int CCacheInt64Map::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, nullptr));
}

int CCacheInt64Map::IsEmpty() {
    // The answer is a truth value, not a result code, so it does not pass through ThrowError.
    return Algorithms::IsEmpty(*this);
}

unsigned int CCacheInt64Map::GetItemsCount() {
    return Algorithms::GetItemsCount(*this);
}

int CCacheInt64Map::GetFirst(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheInt64Map::GetNext(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheInt64Map::ReleaseIterator(void*& iterator) {
    // The cache itself is not passed: the handle alone is enough, which lets a handle be released
    // after its entry is gone.
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheInt64Map::DuplicateIterator(const void* source, void*& destination) {
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheInt64Map::Dump() const {
    Dump(std::cout);
}

void CCacheInt64Map::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

std::ostream& operator<<(std::ostream& out, const CCacheInt64Map& cache) {
    return Algorithms::WriteEntries(out, cache);
}

}  // namespace Int64
}  // namespace CacheLibrary
