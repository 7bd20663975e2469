/*
 * The string ordered-map cache. It checks the key and the key-ownership rule itself, through the
 * shared key-ownership helpers, and hands the rest of each operation to the shared ordered-map
 * algorithms; its traits make, release and hand out key copies.
 */
#include "CacheStringMap.h"

#include <cstring>
#include <iostream>

#include "DumpFrame.h"
#include "KeyOwnership.h"
#include "OrderedMapCache.h"

namespace CacheLibrary {
namespace String {

namespace {

namespace KO = KeyOwnership;

struct StringMapTraits {
    typedef CCacheStringMap Cache;
    typedef CStringCache Base;
    typedef CCacheStringMap::Map Map;
    typedef char* Key;
    typedef char* KeyOut;
    typedef KO::KeyRelease KeyRelease;

    static constexpr const char* kClassName = "CCacheStringMap";
    static constexpr bool kCopiesKeys = true;

    static bool MakeStoredKey(Key key, int flag, Key& stored) {
        stored = KO::MakeStoredKey(key, flag);
        return stored != nullptr;
    }
    static void DiscardStoredKey(Key stored, int flag) { KO::DiscardStoredKey(stored, flag); }
    // The buffer is the caller's and holds the longest key plus its NUL.
    static void WriteKey(KeyOut out, const char* key) {
        if (out != nullptr) std::strcpy(out, key);
    }
    static void ReleaseKey(KeyRelease pfnDeleteKey, Key key) { KO::ReleaseKey(pfnDeleteKey, key); }
    static void ReportDeleteFailure(const char* key) {
        CL_PrintDebugError("%s: Delete - CL_ERROR - key=<%s>.", kClassName, key);
    }
};

typedef OrderedMapAlgorithms<StringMapTraits> Algorithms;

const char* const kClassName = StringMapTraits::kClassName;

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
    int code = KO::CheckKeyNotNull(kClassName, "Insert", key);
    if (code == CL_SUCCESS)
        code = KO::AdoptInsertionMode(kClassName, m_bDuplicateKeys, GetItemsCount(), bDuplicateKey);
    if (code != CL_SUCCESS) return ThrowError(code);
    return Algorithms::Insert(*this, key, value, bDuplicateKey);
}

int CCacheStringMap::Find(const char* key, void*& value) {
    const int code = KO::CheckKeyNotNull(kClassName, "Find", key);
    if (code != CL_SUCCESS) return ThrowError(code);
    // The map's key type is char*; a lookup only compares, so the constness is not lost.
    return Algorithms::Find(*this, const_cast<char*>(key), value);
}

// The callback is checked before the lookup and even on an empty cache.
int CCacheStringMap::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    int code = KO::CheckKeyNotNull(kClassName, "Delete", key);
    if (code == CL_SUCCESS)
        code = KO::CheckKeyRelease(kClassName, "Delete", m_bDuplicateKeys, false, pfnDeleteKey);
    if (code != CL_SUCCESS) return ThrowError(code);
    return Algorithms::Delete(*this, key, value, pfnDeleteKey);
}

int CCacheStringMap::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    const int code =
        KO::CheckKeyRelease(kClassName, "DeleteAll", m_bDuplicateKeys, false, pfnDeleteKey);
    if (code != CL_SUCCESS) return ThrowError(code);
    return Algorithms::DeleteAll(*this, pfnDeleteValue, pfnDeleteKey);
}

int CCacheStringMap::IsEmpty() {
    return Algorithms::IsEmpty(*this);
}

unsigned int CCacheStringMap::GetItemsCount() {
    return Algorithms::GetItemsCount(*this);
}

int CCacheStringMap::GetFirst(void*& iterator, void*& value, char* key) {
    return Algorithms::GetFirst(*this, iterator, value, key);
}

int CCacheStringMap::GetNext(void*& iterator, void*& value, char* key) {
    return Algorithms::GetNext(*this, iterator, value, key);
}

int CCacheStringMap::ReleaseIterator(void*& iterator) {
    return Algorithms::ReleaseIterator(*this, iterator);
}

int CCacheStringMap::DuplicateIterator(const void* source, void*& destination) {
    return Algorithms::DuplicateIterator(*this, source, destination);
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
