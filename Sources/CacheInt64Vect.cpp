// SPDX-License-Identifier: MIT
/*
 * CCacheInt64Vect, the integer-keyed vector cache. Every member forwards to the vector
 * algorithms both key families share and records their code; only the signatures are this
 * class's own.
 */
#include <iostream>

#include "CL_Int64.h"
#include "VectorCache.h"

namespace CacheLibrary {
namespace Int64 {

namespace {
// The one instantiation this class uses; a change in the shared vector algorithms therefore
// reaches the string vector cache as well.
typedef VectorCacheAlgorithms<Int64VectorBinding> Algorithms;
}  // namespace

// The base part is copied by its own constructor first; CopyFrom then works on an object whose
// base is already complete.
CCacheInt64Vect::CCacheInt64Vect(const CCacheInt64Vect& source) : CInt64Cache(source) {
    Algorithms::CopyFrom(*this, source);
}

CCacheInt64Vect& CCacheInt64Vect::operator=(const CCacheInt64Vect& source) {
    // Both objects reach Assign even when they are the same one, so a change to Assign must keep
    // that case in mind.
    Algorithms::Assign(*this, source);
    return *this;
}

CCacheInt64Vect::~CCacheInt64Vect() {
    Algorithms::Destroy(*this);
}

int CCacheInt64Vect::Insert(__int64 key, void* value) {
    return ThrowError(Algorithms::Insert(*this, key, value, 0));
}

int CCacheInt64Vect::Find(__int64 key, void*& value) {
    return ThrowError(Algorithms::Find(*this, key, value));
}

int CCacheInt64Vect::Delete(__int64 key, void*& value) {
    // Integer keys own no memory, so the place of the key-release callback is filled with null.
    return ThrowError(Algorithms::Delete(*this, key, value, nullptr));
}

int CCacheInt64Vect::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return ThrowError(Algorithms::DeleteAll(*this, pfnDeleteValue, nullptr));
}

int CCacheInt64Vect::IsEmpty() {
    // Reads the pair count directly, without the shared algorithms or ThrowError: a count of 0
    // gives 1, a count of 3 gives 0.
    return m_uCurrentSize == 0 ? 1 : 0;
}

unsigned int CCacheInt64Vect::GetItemsCount() {
    return m_uCurrentSize;
}

int CCacheInt64Vect::GetFirst(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetFirst(*this, iterator, value, key));
}

int CCacheInt64Vect::GetNext(void*& iterator, void*& value, __int64* key) {
    return ThrowError(Algorithms::GetNext(*this, iterator, value, key));
}

int CCacheInt64Vect::ReleaseIterator(void*& iterator) {
    return ThrowError(Algorithms::ReleaseIterator(iterator));
}

int CCacheInt64Vect::DuplicateIterator(const void* source, void*& destination) {
    return ThrowError(Algorithms::DuplicateIterator(source, destination));
}

void CCacheInt64Vect::Dump() const {
    // Picks the stream overload, which is virtual, so a derived class that overrides that one
    // changes this output too.
    Dump(std::cout);
}

void CCacheInt64Vect::Dump(std::ostream& out) const {
    Algorithms::Dump(*this, out);
}

int CCacheInt64Vect::ReserveMin(unsigned int uReserveMin) {
    return ThrowError(Algorithms::ReserveMin(*this, uReserveMin));
}

// The limit is signed, unlike the minimum: a negative argument arrives here as negative and is
// passed on unchanged for the algorithm to judge.
int CCacheInt64Vect::ReserveMax(int nReserveMax) {
    return ThrowError(Algorithms::ReserveMax(*this, nReserveMax));
}

int CCacheInt64Vect::SetStepDimOnNew(unsigned int uStepDimOnNew) {
    return ThrowError(Algorithms::SetStepDimOnNew(*this, uStepDimOnNew));
}

int CCacheInt64Vect::SetStepDimOnDelete(unsigned int uStepDimOnDelete) {
    return ThrowError(Algorithms::SetStepDimOnDelete(*this, uStepDimOnDelete));
}

}  // namespace Int64
}  // namespace CacheLibrary
