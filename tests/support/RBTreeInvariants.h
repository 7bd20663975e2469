// SPDX-License-Identifier: MIT
/*
 * A checker of every red-black property of a tree cache, read through its public root and
 * sentinel, for tests that change a tree and want to know it is still well formed. It walks
 * with explicit stacks, so it also copes with trees deeper than any recursion would.
 */
#ifndef CACHELIB_TESTS_RBTREE_INVARIANTS_H
#define CACHELIB_TESTS_RBTREE_INVARIANTS_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CL_String.h"

namespace RBTreeInvariants {

using CacheLibrary::String::RBTItem_;

// The first property the tree breaks, in words, or "" when it is well formed: root and sentinel
// black, the sentinel linked to itself (its parent included), no red node with a red child,
// equal black heights, keys strictly ascending in order, parent links matching child links, no
// null link, and as many nodes as `count` says.
inline std::string Check(const RBTItem_* root, const RBTItem_* nil, unsigned int count) {
    using CacheLibrary::String::BLACK;
    using CacheLibrary::String::RED;
    if (nil == nullptr || root == nullptr) return "null sentinel or root";
    if (nil->color != BLACK) return "the sentinel is red";
    if (nil->parent != nil || nil->left != nil || nil->right != nil)
        return "the sentinel is not linked to itself";
    if (nil->key != nullptr || nil->value != nullptr) return "the sentinel holds a pair";
    if (root == nil) return count == 0 ? "" : "an empty tree counts pairs";
    if (root->color != BLACK) return "the root is red";
    if (root->parent != nil) return "the root's parent is not the sentinel";

    struct Step {
        const RBTItem_* node;
        int blacksAbove;
    };
    std::vector<Step> pending{{root, 0}};
    int leafBlacks = -1;
    unsigned int nodes = 0;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.node == nil) {
            if (leafBlacks < 0) leafBlacks = step.blacksAbove;
            if (leafBlacks != step.blacksAbove) return "black heights differ";
            continue;
        }
        const RBTItem_& node = *step.node;
        if (++nodes > count) return "more nodes than the count";
        if (node.key == nullptr) return "a node without a key";
        if (node.color != RED && node.color != BLACK) return "a node of no colour";
        const int blacks = step.blacksAbove + (node.color == BLACK ? 1 : 0);
        for (const RBTItem_* child : {node.left, node.right}) {
            if (child == nullptr) return std::string("a null link below ") + node.key;
            if (child != nil && child->parent != step.node)
                return std::string("a wrong parent link below ") + node.key;
            if (child != nil && node.color == RED && child->color == RED)
                return std::string("red node with a red child: ") + node.key;
            pending.push_back({child, blacks});
        }
    }
    if (nodes != count) return "fewer nodes than the count";

    // In order, with an explicit stack: every key greater than the one before.
    std::vector<const RBTItem_*> path;
    const char* previous = nullptr;
    for (const RBTItem_* node = root; node != nil || !path.empty();) {
        if (node != nil) {
            path.push_back(node);
            node = node->left;
            continue;
        }
        node = path.back();
        path.pop_back();
        if (previous != nullptr && std::strcmp(previous, node->key) >= 0)
            return std::string("keys out of order at ") + node->key;
        previous = node->key;
        node = node->right;
    }
    return "";
}

template <class Tree>
std::string Check(Tree& tree) {
    return Check(tree.GetRootNode(), tree.GetNilNode(), tree.GetItemsCount());
}

// The number of nodes on the longest path from the root down to the sentinel.
inline unsigned int LongestPath(const RBTItem_* root, const RBTItem_* nil) {
    struct Step {
        const RBTItem_* node;
        unsigned int depth;
    };
    std::vector<Step> pending{{root, 0}};
    unsigned int longest = 0;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.node == nullptr || step.node == nil) {
            longest = std::max(longest, step.depth);
            continue;
        }
        pending.push_back({step.node->left, step.depth + 1});
        pending.push_back({step.node->right, step.depth + 1});
    }
    return longest;
}

}  // namespace RBTreeInvariants

#endif  // CACHELIB_TESTS_RBTREE_INVARIANTS_H
