/*
 * Small helpers over the links of the red-black tree cache, shared by its operations and its
 * printing: what counts as a missing link, how a node is named in printed output and failure
 * lines, and the in-order step that walks a subtree without recursion.
 */
#ifndef CACHELIB_RBTREE_LINKS_H
#define CACHELIB_RBTREE_LINKS_H

#include <cstdint>

#include "CL_String.h"

namespace CacheLibrary {
namespace String {
namespace RBTreeLinks {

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

}  // namespace RBTreeLinks
}  // namespace String
}  // namespace CacheLibrary

#endif  // CACHELIB_RBTREE_LINKS_H
