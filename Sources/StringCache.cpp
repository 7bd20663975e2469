// SPDX-License-Identifier: MIT
/*
 * The string-family interface: key-ownership mode, last-error bookkeeping and the operations for
 * callers that keep integers as values, which reach the virtual slots of every string cache.
 */
#include <iostream>

#include "CL_String.h"
#include "ValueConversion.h"

namespace CacheLibrary {
namespace String {

CStringCache::CStringCache() : m_bDuplicateKeys(1), m_nLastError(CL_SUCCESS) {}

CStringCache::CStringCache(const CStringCache& source)
    : m_bDuplicateKeys(source.m_bDuplicateKeys), m_nLastError(source.m_nLastError) {}

CStringCache& CStringCache::operator=(const CStringCache& source) {
    m_bDuplicateKeys = source.m_bDuplicateKeys;
    m_nLastError = source.m_nLastError;
    return *this;
}

CStringCache::~CStringCache() {}

void CStringCache::Dump() const {
    Dump(std::cout);
}
void CStringCache::Dump(std::ostream&) const {}

int CStringCache::Insert(char* key, long value, int bDuplicateKey) {
    return Insert(key, LongToValue(value), bDuplicateKey);
}

int CStringCache::Find(const char* key, long& value) {
    LongValueSlot slot(value);
    return Find(key, slot.pointer);
}

int CStringCache::Delete(char* key, long& value, void (*pfnDeleteKey)(char*&)) {
    LongValueSlot slot(value);
    return Delete(key, slot.pointer, pfnDeleteKey);
}

int CStringCache::GetFirst(void*& iterator, long& value, char* key) {
    LongValueSlot slot(value);
    return GetFirst(iterator, slot.pointer, key);
}

int CStringCache::GetNext(void*& iterator, long& value, char* key) {
    LongValueSlot slot(value);
    return GetNext(iterator, slot.pointer, key);
}

}  // namespace String
}  // namespace CacheLibrary
