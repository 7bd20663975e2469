// SPDX-License-Identifier: MIT
/*
 * The prefix scan of the red-black tree cache: which keys match a prefix, how the first match
 * is found, and the scan handles (each holding its own copy of the prefix).
 */
#include <cstring>
#include <new>

#include "CL_String.h"
#include "HandleRules.h"
#include "KeyFamily.h"
#include "RBTreeLinks.h"
#include "ValueConversion.h"

namespace CacheLibrary {
namespace String {

using RBTreeLinks::DeliverPair;
using RBTreeLinks::IsVacant;
using RBTreeLinks::kClassName;
using RBTreeLinks::kSides;
using RBTreeLinks::Neighbour;
typedef KeyFamily<char*> Keys;

/* ---- Prefix iteration -------------------------------------------------------------------- */

/*
 * A key matches a prefix P when it begins with P or is itself a beginning of P. In key order
 * the matches come in two groups: first the beginnings of P, at most one of each length 0 to
 * |P| - 1, shortest first, all smaller than P; then the keys beginning with P, one contiguous
 * run from the smallest key not less than P. Other keys may stand between the beginnings.
 *
 * A scan step walks to the successor and settles it with one pass over the prefix: it matches,
 * it lies past every match, or it is a smaller key sharing some bytes with P. Only in that last
 * case, which the run never meets, does the scan look the next match up. A look-up descends
 * once towards P and keeps the right turns at which the bytes shared with P grow; the smallest
 * key not less than a beginning of P then lies below the first such turn that shares all its
 * bytes, so each further candidate costs a short search under that turn instead of a descent
 * from the root. Every candidate that misses tells which lengths to skip.
 */
namespace {

// How a key stands against a prefix, settled by one pass over the bytes they share.
enum class PrefixStanding {
    kMatch,   // it begins with the prefix or is a beginning of it
    kBefore,  // it is smaller than the prefix and matches it on `common` bytes only
    kPast     // it is greater than the prefix and does not begin with it
};

struct PrefixComparison {
    PrefixStanding standing;
    std::size_t common;  // the bytes the key shares with the prefix
};

PrefixComparison ComparePrefix(const char* key, const char* prefix) {
    // A null key (a node whose pair a removal is handing out) matches no prefix; standing past
    // it ends a scan that reaches it.
    if (key == nullptr) return {PrefixStanding::kPast, 0};
    std::size_t common = 0;
    while (prefix[common] != '\0' && key[common] == prefix[common]) ++common;
    if (prefix[common] == '\0' || key[common] == '\0') return {PrefixStanding::kMatch, common};
    const bool smaller =
        static_cast<unsigned char>(key[common]) < static_cast<unsigned char>(prefix[common]);
    return {smaller ? PrefixStanding::kBefore : PrefixStanding::kPast, common};
}

// The order of `key` against the first `length` bytes of `prefix` (a beginning of it), with one
// pass over the bytes: negative, zero or positive as strcmp would give.
int CompareWithBeginning(const char* key, const char* prefix, std::size_t length) {
    // A null key is neither equal to nor greater than the beginning: the search passes it right.
    if (key == nullptr) return -1;
    for (std::size_t i = 0; i < length; ++i)
        if (key[i] != prefix[i])
            return static_cast<unsigned char>(key[i]) < static_cast<unsigned char>(prefix[i]) ? -1
                                                                                              : 1;
    return key[length] == '\0' ? 0 : 1;
}

// The node with the smallest key not less than the first `length` bytes of `prefix` in the
// subtree below `top`, or `candidate` when the subtree holds none.
RBTItem_* SmallestNotLess(RBTItem_* top, const RBTItem_* nil, const char* prefix,
                          std::size_t length, RBTItem_* candidate) {
    // Every key is not less than the empty beginning: the subtree's smallest key is the answer,
    // its leftmost node unless that holds a null key, which the descent below passes.
    if (length == 0) {
        if (IsVacant(top, nil)) return candidate;
        RBTItem_* leftmost = RBTreeLinks::LeftmostBelow(top, nil);
        if (leftmost->key != nullptr) return leftmost;
    }
    for (RBTItem_* node = top; !IsVacant(node, nil);) {
        const int order = CompareWithBeginning(node->key, prefix, length);
        if (order == 0) return node;
        if (order > 0) {
            candidate = node;
            node = node->left;
        } else {
            node = node->right;
        }
    }
    return candidate;
}

// What one descent towards the prefix leaves for the look-ups of its beginnings. The keys
// smaller than the prefix at which the descent turned right share ever more bytes with it; a
// turn is kept when it shares more than the last one kept, so the first kept turn sharing at
// least n bytes is the first node of the path whose key is not less than the beginning of
// length n. A node equal to the prefix ends the descent and is kept as the last turn.
struct PrefixPath {
    struct Turn {
        RBTItem_* node;
        std::size_t common;
    };
    // Only a malformed tree, or a prefix longer than this on a path as long, can fill it; the
    // look-ups past the last kept turn then start again from the root.
    static constexpr int kCapacity = 64;
    Turn turns[kCapacity];
    int count = 0;
    bool truncated = false;
    RBTItem_* smallestNotLess = nullptr;  // the smallest key not less than the prefix

    void Keep(RBTItem_* node, std::size_t common) {
        if (count > 0 && turns[count - 1].common >= common) return;
        if (count == kCapacity) {
            truncated = true;
            return;
        }
        turns[count++] = {node, common};
    }
};

void DescendTowards(PrefixPath& path, RBTItem_* root, const RBTItem_* nil, const char* prefix) {
    for (RBTItem_* node = root; !IsVacant(node, nil);) {
        // A null key is neither equal to nor less than the prefix and matches none of its
        // beginnings: pass it on the right without keeping it as a turn.
        if (node->key == nullptr) {
            node = node->right;
            continue;
        }
        const PrefixComparison comparison = ComparePrefix(node->key, prefix);
        const bool beginsWithPrefix = prefix[comparison.common] == '\0';
        if (comparison.standing == PrefixStanding::kBefore ||
            (comparison.standing == PrefixStanding::kMatch && !beginsWithPrefix)) {
            path.Keep(node, comparison.common);
            node = node->right;
            continue;
        }
        path.smallestNotLess = node;
        if (beginsWithPrefix && node->key[comparison.common] == '\0') {
            path.Keep(node, comparison.common);
            return;
        }
        node = node->left;
    }
}

// The node with the smallest key not less than the beginning of `prefix` of `length` bytes
// (at most the prefix's own length), found from the path's turns; null when there is none.
RBTItem_* SmallestNotLessBeginning(const PrefixPath& path, RBTItem_* root, const RBTItem_* nil,
                                   const char* prefix, std::size_t length) {
    for (int i = 0; i < path.count; ++i) {
        const PrefixPath::Turn& turn = path.turns[i];
        if (turn.common < length) continue;
        // Above this turn the beginning's own descent followed the prefix's; here it either
        // stops (the key is that beginning) or goes left with the turn as its candidate.
        if (turn.node->key[length] == '\0') return turn.node;
        return SmallestNotLess(turn.node->left, nil, prefix, length, turn.node);
    }
    // No kept turn shares that many bytes: the beginning's descent is the prefix's own, unless
    // some turns could not be kept.
    if (path.truncated) return SmallestNotLess(root, nil, prefix, length, nullptr);
    return path.smallestNotLess;
}

// The smallest stored key that matches `prefix` and is not shorter than `length` when it is a
// beginning of it; null when there is none. One descent, then at most one short search per
// length skipped.
RBTItem_* NextMatchFrom(RBTItem_* root, const RBTItem_* nil, const char* prefix,
                        std::size_t length) {
    PrefixPath path;
    DescendTowards(path, root, nil, prefix);
    for (;;) {
        RBTItem_* node = SmallestNotLessBeginning(path, root, nil, prefix, length);
        if (node == nullptr) return nullptr;
        const PrefixComparison comparison = ComparePrefix(node->key, prefix);
        if (comparison.standing == PrefixStanding::kMatch) return node;
        // Past every key that begins with the prefix: nothing more matches.
        if (comparison.standing == PrefixStanding::kPast) return nullptr;
        // It begins with the looked-up beginning, shares `common` bytes with the prefix and is
        // smaller than it. The beginnings of lengths up to `common` would be smaller still, and
        // no key lies between the looked-up beginning and this one: the next candidate is the
        // beginning one byte longer.
        length = comparison.common + 1;
    }
}

}  // namespace

RBTItem_* CCacheStringRBTree::FindFirstNodeWithPrefixKey(const char* prefix) const {
    if (prefix == nullptr) return nullptr;
    return NextMatchFrom(m_pRoot, m_pNil, prefix, 0);
}

int CCacheStringRBTree::GetFirstByPrefix(const char* prefix, void*& iterator, void*& value,
                                         char* key) {
    const int checked = HandleRules::CheckStartHandle(kClassName, "GetFirstByPrefix", iterator);
    if (checked != CL_SUCCESS) return ThrowError(checked);
    if (prefix == nullptr)
        return ThrowError(Keys::CheckLookup(kClassName, "GetFirstByPrefix", prefix));

    RBTItem_* node = GetSafeNode(FindFirstNodeWithPrefixKey(prefix));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    RBTPrefixIter_* record = new (std::nothrow) RBTPrefixIter_();
    if (record == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetFirstByPrefix - CL_MEMORY_ERROR - Risorse di memoria "
            "insufficienti per allocare un iteratore prefisso.");
        return ThrowError(CL_MEMORY_ERROR);
    }
    const std::size_t length = std::strlen(prefix);
    record->keyPrefix = new (std::nothrow) char[length + 1];
    if (record->keyPrefix == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetFirstByPrefix - CL_MEMORY_ERROR - Risorse di memoria "
            "insufficienti per allocare le componenti dell'iteratore prefisso.");
        delete record;
        return ThrowError(CL_MEMORY_ERROR);
    }
    std::memcpy(record->keyPrefix, prefix, length + 1);
    record->pNode = node;
    iterator = record;
    DeliverPair(node, value, key);
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::GetFirstByPrefix(const char* prefix, void*& iterator, long& value,
                                         char* key) {
    LongValueSlot slot(value);
    return GetFirstByPrefix(prefix, iterator, slot.pointer, key);
}

int CCacheStringRBTree::GetNextByPrefix(void*& iterator, void*& value, char* key) {
    if (iterator == nullptr) {
        return ThrowError(HandleRules::RefuseHandle(kClassName, "GetNextByPrefix",
                                                    HandleRules::kNotNullConvention));
    }
    RBTPrefixIter_* record = static_cast<RBTPrefixIter_*>(iterator);
    if (record->keyPrefix == nullptr || record->pNode == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetNextByPrefix - CL_INVALID_HANDLE - L'iteratore <%p> non "
            "\xE8"
            " valido! keyPrefix=<%p>, pNode=<%p>.",
            iterator, static_cast<void*>(record->keyPrefix), static_cast<void*>(record->pNode));
        ReleaseIteratorPrefix(iterator);
        return ThrowError(CL_INVALID_HANDLE);
    }

    // The current key matches, so every match after it is its successor or lies further on.
    RBTItem_* node = Neighbour(record->pNode, kSides[1], m_pNil);
    if (IsVacant(node, m_pNil)) {
        node = nullptr;
    } else {
        const PrefixComparison comparison = ComparePrefix(node->key, record->keyPrefix);
        if (comparison.standing == PrefixStanding::kPast)
            node = nullptr;
        else if (comparison.standing == PrefixStanding::kBefore)
            // A key between two beginnings: the next match is not shorter than one byte more
            // than the successor shares with the prefix.
            node = NextMatchFrom(m_pRoot, m_pNil, record->keyPrefix, comparison.common + 1);
    }
    if (node == nullptr) {
        ReleaseIteratorPrefix(iterator);
        return ThrowError(CL_NOT_FOUND);
    }
    record->pNode = node;
    DeliverPair(node, value, key);
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::GetNextByPrefix(void*& iterator, long& value, char* key) {
    LongValueSlot slot(value);
    return GetNextByPrefix(iterator, slot.pointer, key);
}

int CCacheStringRBTree::ReleaseIteratorPrefix(void*& iterator) {
    if (iterator != nullptr) {
        RBTPrefixIter_* record = static_cast<RBTPrefixIter_*>(iterator);
        delete[] record->keyPrefix;
        delete record;
        iterator = nullptr;
    }
    return ThrowError(CL_SUCCESS);
}

}  // namespace String
}  // namespace CacheLibrary
