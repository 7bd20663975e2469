// SPDX-License-Identifier: MIT
/*
 * The integer-family interface: last-error bookkeeping and the operations for callers that keep
 * integers as values. Those reach the virtual slots, so they work for every integer cache; a
 * long is as wide as a pointer here, so values pass through whole.
 */
#include <cstdint>
#include <iostream>

#include "CL_Int64.h"
#include "ValueConversion.h"

namespace CacheLibrary {
namespace Int64 {

// The library leaves the first value open; starting at success keeps GetLastError defined.
CInt64Cache::CInt64Cache() : m_nLastError(CL_SUCCESS) {}
CInt64Cache::CInt64Cache(const CInt64Cache& source) : m_nLastError(source.m_nLastError) {}

CInt64Cache& CInt64Cache::operator=(const CInt64Cache& source) {
    m_nLastError = source.m_nLastError;
    return *this;
}

CInt64Cache::~CInt64Cache() {}

void CInt64Cache::Dump() const {
    Dump(std::cout);
}
void CInt64Cache::Dump(std::ostream&) const {}

int CInt64Cache::Insert(__int64 key, long value) {
    return Insert(key, LongToValue(value));
}

int CInt64Cache::Find(__int64 key, long& value) {
    LongValueSlot slot(value);
    return Find(key, slot.pointer);
}

int CInt64Cache::Delete(__int64 key, long& value) {
    LongValueSlot slot(value);
    return Delete(key, slot.pointer);
}

int CInt64Cache::GetFirst(void*& iterator, long& value, __int64* key) {
    LongValueSlot slot(value);
    return GetFirst(iterator, slot.pointer, key);
}

int CInt64Cache::GetNext(void*& iterator, long& value, __int64* key) {
    LongValueSlot slot(value);
    return GetNext(iterator, slot.pointer, key);
}

}  // namespace Int64
}  // namespace CacheLibrary
