// SPDX-License-Identifier: MIT
/*
 * Small helpers over the links of the red-black tree cache, shared by its files (the cache
 * operations, the tree core, the prefix scan and the printing): what counts as a missing link,
 * how a node is named in printed output and failure lines, the two sides of a node with the
 * walks along them, the in-order step that walks a subtree without recursion, and how an
 * iteration hands its pair to the caller.
 */
#ifndef CACHELIB_RBTREE_LINKS_H
#define CACHELIB_RBTREE_LINKS_H

#include <cstdint>
#include <cstring>

#include "CL_String.h"

namespace CacheLibrary {
namespace String {
namespace RBTreeLinks {

// The class name the tree's lines begin with.
inline constexpr char kClassName[] = "CCacheStringRBTree";

// A link is vacant when it is null or the tree's sentinel; both are treated alike everywhere.
inline bool IsVacant(const RBTItem_* link, const RBTItem_* nil) {
    return link == nullptr || link == nil;
}

// The name of a node in printed output: 0 for the sentinel, otherwise the low 32 bits of its
// address, always unsigned.
inline unsigned int NodeIdentifier(const RBTItem_* node, const RBTItem_* nil) {
    if (node == nil) return 0;
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(node) & 0xFFFFFFFFu);
}

// The leftmost node below `node` (itself when it has no left child); `node` is not vacant.
inline RBTItem_* LeftmostBelow(RBTItem_* node, const RBTItem_* nil) {
    while (!IsVacant(node->left, nil)) node = node->left;
    return node;
}

// The in-order successor of `node` inside the subtree of `top`, or null after the last node of
// that subtree. Climbing stops at `top`, so a walk never leaves the subtree it started in.
inline RBTItem_* NextInSubtree(RBTItem_* node, const RBTItem_* top, const RBTItem_* nil) {
    if (!IsVacant(node->right, nil)) return LeftmostBelow(node->right, nil);
    while (node != top) {
        RBTItem_* parent = node->parent;
        if (IsVacant(parent, nil)) return nullptr;
        if (node == parent->left) return parent;
        node = parent;
    }
    return nullptr;
}

// Calls visit(node) for every node of the subtree below `top`, in ascending key order.
template <class Visit>
void ForEachInOrder(RBTItem_* top, const RBTItem_* nil, Visit visit) {
    if (IsVacant(top, nil)) return;
    for (RBTItem_* node = LeftmostBelow(top, nil); node != nullptr;
         node = NextInSubtree(node, top, nil))
        visit(node);
}

// One side of a node and the other. The rotation and both fix-ups are written once for a node
// hanging on the left of its parent and run mirrored (the "bis" cases) for the right.
struct Side {
    RBTItem_* RBTItem_::*near;  // the link on this side
    RBTItem_* RBTItem_::*far;   // the link on the other side
    int index;                  // 0 left, 1 right: also picks the rotation and its texts
};
inline const Side kSides[2] = {{&RBTItem_::left, &RBTItem_::right, 0},
                               {&RBTItem_::right, &RBTItem_::left, 1}};

// The last node reached from `node` (not vacant) by following `link` while it leads somewhere.
inline RBTItem_* Outermost(RBTItem_* node, RBTItem_* RBTItem_::*link, const RBTItem_* nil) {
    while (!IsVacant(node->*link, nil)) node = node->*link;
    return node;
}

// The in-order neighbour of `node` (not vacant) on `side`: the successor for the right side,
// the predecessor for the left. The sentinel past the last node, null on a broken parent link.
inline RBTItem_* Neighbour(RBTItem_* node, const Side& side, RBTItem_* nil) {
    if (!IsVacant(node->*side.near, nil)) return Outermost(node->*side.near, side.far, nil);
    RBTItem_* parent = node->parent;
    while (parent != nullptr && parent != nil && node == parent->*side.near) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

// Hands an iteration's current pair to the caller: the value, and the key with its NUL when
// there is a buffer (which the caller sized for the longest key). A node whose key a release
// callback is taking away at this moment is still linked; its key comes out empty.
inline void DeliverPair(const RBTItem_* node, void*& value, char* key) {
    value = node->value;
    if (key == nullptr) return;
    if (node->key == nullptr)
        key[0] = '\0';
    else
        std::strcpy(key, node->key);
}

}  // namespace RBTreeLinks
}  // namespace String
}  // namespace CacheLibrary

#endif  // CACHELIB_RBTREE_LINKS_H
