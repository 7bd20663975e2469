// SPDX-License-Identifier: MIT
/*
 * CCacheStringVect, the string-keyed vector cache. Every member forwards to the vector
 * algorithms both key families share and records their code; the string key family brings the
 * null-key refusal, the key-ownership rule and the key buffer of iteration, the binding the
 * object's address in the dump.
 */
#include <iostream>

#include "CL_String.h"
#include "VectorCache.h"

namespace CacheLibrary {
namespace String {

namespace {
// Same algorithms as the integer vector cache, instantiated with the string binding; key handling
// differs through that binding, not through code in this class.
typedef VectorCacheAlgorithms<StringVectorBinding> Algorithms;
}  // namespace

CCacheStringVect::CCacheStringVect(const CCacheStringVect& source) : CStringCache(source) {
    Algorithms::CopyFrom(*this, source);
}

CCacheStringVect& CCacheStringVect::operator=(const CCacheStringVect& source) {
    Algorithms::Assign(*this, source);
    return *this;
}

CCacheStringVect::~CCacheStringVect() {
    Algorithms::Destroy(*this);
}

int CCacheStringVect::Insert(char* key, void* value, int bDuplicateKey) {
    // The flag is passed on as given and decides whether the cache keeps a copy of the key or the
    // caller's own pointer. In the second case the caller's string must outlive the pair.
    return ThrowError(Algorithms::Insert(*this, key, value, bDuplicateKey));
}

int CCacheStringVect::Find(const char* key, void*& value) {
    return ThrowError(Algorithms::Find(*this, key, value));
}

// The callback takes the key pointer by reference, so it can null the pointer after releasing the
// string, as CL_DeleteKeyString does.
int CCacheStringVect::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    return ThrowError(Algorithms::Delete(*this, key, value, pfnDeleteKey));
}

int CCacheStringVect::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    // The two callbacks differ in type: the value's takes a plain pointer, the key's a reference
    // to one. Their order here matches the shared signature.
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, pfnDeleteKey));
}

int CCacheStringVect::IsEmpty() {
    return m_uCurrentSize == 0 ? 1 : 0;
}

unsigned int CCacheStringVect::GetItemsCount() {
    return m_uCurrentSize;
}

int CCacheStringVect::GetFirst(void*& iterator, void*& value, char* key) {
    // No length accompanies the key buffer, so the caller must make it large enough for the
    // longest key: "abc" needs four bytes with its NUL.
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheStringVect::GetNext(void*& iterator, void*& value, char* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheStringVect::ReleaseIterator(void*& iterator) {
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheStringVect::DuplicateIterator(const void* source, void*& destination) {
    // Needs no cache argument, since the source handle carries the position to be copied.
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheStringVect::Dump() const {
    Dump(std::cout);
}

void CCacheStringVect::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

int CCacheStringVect::ReserveMin(unsigned int uReserveMin) {
    return ThrowError(Algorithms::ReserveMin(*this, uReserveMin));
}

int CCacheStringVect::ReserveMax(int nReserveMax) {
    return ThrowError(Algorithms::ReserveMax(*this, nReserveMax));
}

int CCacheStringVect::SetStepDimOnNew(unsigned int uStepDimOnNew) {
    return ThrowError(Algorithms::SetStepDimOnNew(*this, uStepDimOnNew));
}

// Takes effect through the shared algorithm, whose code is both recorded as the last error and
// returned, as for the other tuning calls.
int CCacheStringVect::SetStepDimOnDelete(unsigned int uStepDimOnDelete) {
    return ThrowError(Algorithms::SetStepDimOnDelete(*this, uStepDimOnDelete));
}

}  // namespace String
}  // namespace CacheLibrary
