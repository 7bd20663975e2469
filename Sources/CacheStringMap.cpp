// SPDX-License-Identifier: MIT
/*
 * The string ordered-map cache: the shared ordered-map algorithms over the string key family,
 * which applies the key-ownership rule and makes, releases and hands out key copies. Every
 * operation is one line that records the algorithm's code as the last error.
 */
#include "CacheStringMap.h"

#include <iostream>

#include "DumpFrame.h"
#include "OrderedMapCache.h"

namespace CacheLibrary {
namespace String {

namespace {

struct StringMapBinding {
    typedef KeyFamily<char*> Keys;
    typedef CCacheStringMap Cache;
    typedef CStringCache Base;
    typedef CCacheStringMap::Map Map;
    static constexpr const char* kClassName = "CCacheStringMap";
};

typedef OrderedMapAlgorithms<StringMapBinding> Algorithms;

}  // namespace

CCacheStringMap::CCacheStringMap() : m_pMap(Algorithms::NewMap()) {
    CL_ASSERT(m_pMap);
}

CCacheStringMap::CCacheStringMap(const CCacheStringMap& source)
    : CStringCache(source), m_pMap(Algorithms::CopyMap(source)) {
    CL_ASSERT(m_pMap);
}

CCacheStringMap& CCacheStringMap::operator=(const CCacheStringMap& source) {
    if (this != &source) {
        Algorithms::Assign(*this, source);
        CL_ASSERT(m_pMap);
    }
    return *this;
}

CCacheStringMap::~CCacheStringMap() {
    Algorithms::ReleaseStorage(*this);
}

// The mode adopted by an empty cache stays even when the insertion then fails.
int CCacheStringMap::Insert(char* key, void* value, int bDuplicateKey) {
    return ThrowError(Algorithms::Insert(*this, key, value, bDuplicateKey));
}

int CCacheStringMap::Find(const char* key, void*& value) {
    return ThrowError(Algorithms::Find(*this, key, value));
}

int CCacheStringMap::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    return ThrowError(Algorithms::Delete(*this, key, value, pfnDeleteKey));
}

int CCacheStringMap::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, pfnDeleteKey));
}

int CCacheStringMap::IsEmpty() {
    return Algorithms::IsEmpty(*this);
}

unsigned int CCacheStringMap::GetItemsCount() {
    return Algorithms::GetItemsCount(*this);
}

int CCacheStringMap::GetFirst(void*& iterator, void*& value, char* key) {
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheStringMap::GetNext(void*& iterator, void*& value, char* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheStringMap::ReleaseIterator(void*& iterator) {
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheStringMap::DuplicateIterator(const void* source, void*& destination) {
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheStringMap::Dump() const {
    Dump(std::cout);
}

void CCacheStringMap::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

std::ostream& operator<<(std::ostream& out, const CCacheStringMap& cache) {
    return Algorithms::WriteEntries(out, cache);
}

}  // namespace String
}  // namespace CacheLibrary
