/*
 * The int64 ordered-map cache. Its keys are plain integers, so the traits below copy and release
 * nothing; every operation is a one-line hand-over to the shared ordered-map algorithms.
 */
#include "CacheInt64Map.h"

#include <cstddef>
#include <iostream>

#include "DumpFrame.h"
#include "OrderedMapCache.h"

namespace CacheLibrary {
namespace Int64 {

namespace {

struct Int64MapTraits {
    typedef CCacheInt64Map Cache;
    typedef CInt64Cache Base;
    typedef CCacheInt64Map::Map Map;
    typedef __int64 Key;
    typedef __int64* KeyOut;
    typedef std::nullptr_t KeyRelease;

    static constexpr const char* kClassName = "CCacheInt64Map";
    static constexpr bool kCopiesKeys = false;

    static bool MakeStoredKey(Key key, int, Key& stored) {
        stored = key;
        return true;
    }
    static void DiscardStoredKey(Key, int) {}
    static void WriteKey(KeyOut out, Key key) {
        if (out != nullptr) *out = key;
    }
    static void ReleaseKey(KeyRelease, Key) {}
    static void ReportDeleteFailure(Key key) {
        CL_PrintDebugError("%s: Delete - CL_ERROR - key=<" CL_FMT_INT64 ">.", kClassName, key);
    }
};

typedef OrderedMapAlgorithms<Int64MapTraits> Algorithms;

}  // namespace

CCacheInt64Map::CCacheInt64Map() : m_pMap(Algorithms::NewMap()) {
    CL_ASSERT(m_pMap);
}

CCacheInt64Map::CCacheInt64Map(const CCacheInt64Map& source)
    : CInt64Cache(source), m_pMap(Algorithms::CopyMap(source)) {
    CL_ASSERT(m_pMap);
}

CCacheInt64Map& CCacheInt64Map::operator=(const CCacheInt64Map& source) {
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
    return Algorithms::Insert(*this, key, value, 0);
}

int CCacheInt64Map::Find(__int64 key, void*& value) {
    return Algorithms::Find(*this, key, value);
}

int CCacheInt64Map::Delete(__int64 key, void*& value) {
    return Algorithms::Delete(*this, key, value, nullptr);
}

int CCacheInt64Map::DeleteAll(void (*pfnDeleteValue)(void*)) {
    return Algorithms::DeleteAll(*this, pfnDeleteValue, nullptr);
}

int CCacheInt64Map::IsEmpty() {
    return Algorithms::IsEmpty(*this);
}

unsigned int CCacheInt64Map::GetItemsCount() {
    return Algorithms::GetItemsCount(*this);
}

int CCacheInt64Map::GetFirst(void*& iterator, void*& value, __int64* key) {
    return Algorithms::GetFirst(*this, iterator, value, key);
}

int CCacheInt64Map::GetNext(void*& iterator, void*& value, __int64* key) {
    return Algorithms::GetNext(*this, iterator, value, key);
}

int CCacheInt64Map::ReleaseIterator(void*& iterator) {
    return Algorithms::ReleaseIterator(*this, iterator);
}

int CCacheInt64Map::DuplicateIterator(const void* source, void*& destination) {
    return Algorithms::DuplicateIterator(*this, source, destination);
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
