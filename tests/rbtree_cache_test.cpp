// SPDX-License-Identifier: MIT
/*
 * The tree as a string cache: lookups, removals, DeleteAll and its callbacks, ordered iteration
 * with node handles, allocation failures, deep copies, the destructor's report, and a tree whose
 * sentinel could not be allocated. The key-ownership modes and their refusals are every string
 * cache's rules (key_modes_test, bad_input_test).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"
#include "RBTreeInvariants.h"

namespace {

using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::RBTItem_;

const std::string kPrefix = "ERROR CCacheStringRBTree: ";

void* Value(std::uintptr_t n) {
    return TestValues::Value(n, 0);
}
// For mode 0, where the tree holds the caller's pointers: the keys are arrays on a test's stack,
// and CL_DeleteKeyString would try to free memory that was never allocated.
void IgnoreKey(char*&) {}

// DeleteAll takes plain function pointers, so a callback can't capture a local vector and has to
// write to a global one. Both logs outlive a test and must be cleared before use.
std::vector<std::string> g_keys;
std::vector<void*>& g_values = TestValues::ReleasedValues::values;
void (*const RecordValue)(void*) = TestValues::ReleasedValues::Record;

// Keys and values in iteration order, as "key=value".
std::vector<std::string> Pairs(CCacheStringRBTree& tree) {
    std::vector<std::string> pairs;
    // GetFirst and GetNext get no buffer size, so the longest key and its terminator must fit into
    // these 64 bytes. The loop runs until a call returns something other than CL_SUCCESS; reaching
    // the end sets the iterator to null, so nothing is left to release.
    char key[64];
    void* iterator = nullptr;
    void* value = nullptr;
    for (int code = tree.GetFirst(iterator, value, key); code == CL_SUCCESS;
         code = tree.GetNext(iterator, value, key))
        pairs.push_back(std::string(key) + "=" +
                        std::to_string(reinterpret_cast<std::uintptr_t>(value)));
    return pairs;
}

// A tree that empties itself before it goes, for states that the allocation sweeps drop.
class EmptiedTree : public CCacheStringRBTree {
public:
    EmptiedTree() = default;
    explicit EmptiedTree(const CCacheStringRBTree& source) : CCacheStringRBTree(source) {}
    ~EmptiedTree() override {
        // The derived destructor runs before the base one, which would report a leak for a tree
        // that still holds pairs and so add lines to the next expectation. The callback follows
        // the key mode: 0 means that the keys belong to the caller and are left alone, otherwise
        // they are the tree's copies and are deleted.
        DeleteAll(nullptr, m_bDuplicateKeys == 0 ? IgnoreKey : CL_DeleteKeyString);
    }
};

class RBTreeCache : public DiagnosticsTest {
protected:
    // Inserts copies of the keys with values 1, 2, 3, ... in the given mode.
    void Fill(CCacheStringRBTree& tree, std::vector<std::string> keys, int mode = 1) {
        // The strings belong to the by-value parameter and die when Fill returns, so this helper
        // suits only modes in which the tree copies its keys, such as 1 and 2; in mode 0 the tree
        // would keep dangling pointers. The counter rises before use: {"b", "a", "c"} gives b=1,
        // a=2, c=3. A failed ASSERT leaves only Fill, not the calling test.
        std::uintptr_t n = 0;
        for (std::string& key : keys) ASSERT_EQ(CL_SUCCESS, tree.Insert(&key[0], Value(++n), mode));
    }
};

TEST_F(RBTreeCache, PresentKeysAndAbsentKeysAreOrdinaryOutcomes) {
    CCacheStringRBTree tree;
    Fill(tree, {"b", "a", "c"});
    char b[] = "b";
    EXPECT_EQ(CL_ALREADY_EXISTS, tree.Insert(b, Value(99), 1));
    EXPECT_EQ(3u, tree.GetItemsCount());
    void* value = Value(42);
    // A miss leaves the output parameter as it was: 42 survives here, and Value(1) survives the
    // failed Delete below.
    EXPECT_EQ(CL_NOT_FOUND, tree.Find("bb", value));
    EXPECT_EQ(Value(42), value);
    EXPECT_EQ(CL_SUCCESS, tree.Find("b", value));
    EXPECT_EQ(Value(1), value);
    char absent[] = "d";
    EXPECT_EQ(CL_NOT_FOUND, tree.Delete(absent, value, CL_DeleteKeyString));
    EXPECT_EQ(Value(1), value);
    EXPECT_TRUE(diagnostics.Take().empty());
    // IsEmpty and GetItemsCount leave the last error alone.
    EXPECT_EQ(CL_NOT_FOUND, tree.GetLastError());
    EXPECT_EQ(0, tree.IsEmpty());
    EXPECT_EQ(3u, tree.GetItemsCount());
    EXPECT_EQ(CL_NOT_FOUND, tree.GetLastError());
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
    EXPECT_EQ(1, tree.IsEmpty());
}

TEST_F(RBTreeCache, DeleteAllHandsEveryPairOverOnce) {
    CCacheStringRBTree tree;
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(RecordValue, nullptr));  // empty: any callback
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
    Fill(tree, keys, 2);  // copied keys, any release callback
    // Without a key callback nobody would delete the copied keys, so the call is refused before
    // anything is released: all 40 pairs are still counted, and no diagnostic is written.
    EXPECT_EQ(CL_ERROR, tree.DeleteAll(nullptr, nullptr));
    EXPECT_TRUE(diagnostics.Take().empty());
    EXPECT_EQ(40u, tree.GetItemsCount());

    g_keys.clear();
    g_values.clear();
    ASSERT_EQ(CL_SUCCESS, tree.DeleteAll(RecordValue, [](char*& key) {
        g_keys.push_back(key);
        CL_DeleteKeyString(key);
    }));
    EXPECT_EQ(0u, tree.GetItemsCount());
    EXPECT_EQ("", RBTreeInvariants::Check(tree));
    // The order in which DeleteAll hands over the pairs is not tested, so both sides are sorted.
    // The expected keys need it too, because insertion order is not text order: k10 sorts before
    // k2.
    std::sort(g_keys.begin(), g_keys.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, g_keys);
    std::sort(g_values.begin(), g_values.end());
    for (std::uintptr_t i = 0; i < 40; ++i) EXPECT_EQ(Value(i + 1), g_values[i]);
}

TEST_F(RBTreeCache, IterationVisitsKeysInOrder) {
    CCacheStringRBTree tree;
    void* iterator = nullptr;
    void* value = nullptr;
    char key[8] = "";
    EXPECT_EQ(CL_NOT_FOUND, tree.GetFirst(iterator, value, key));
    EXPECT_EQ(nullptr, iterator);

    Fill(tree, {"b", "a", "c"});
    ASSERT_EQ(CL_SUCCESS, tree.GetFirst(iterator, value, key));
    EXPECT_STREQ("a", key);
    EXPECT_EQ(Value(2), value);
    void* fork = nullptr;
    // The duplicate is a second position in the same tree, taken while the iterator stands on a.
    // Moving the iterator to the end must not move it, and as it never reaches the end itself it
    // has to be released; the iterator is nulled by its last GetNext.
    ASSERT_EQ(CL_SUCCESS, tree.DuplicateIterator(iterator, fork));
    ASSERT_EQ(CL_SUCCESS, tree.GetNext(iterator, value, nullptr));  // no buffer: value still set
    EXPECT_EQ(Value(1), value);
    ASSERT_EQ(CL_SUCCESS, tree.GetNext(iterator, value, key));
    EXPECT_STREQ("c", key);
    EXPECT_EQ(CL_NOT_FOUND, tree.GetNext(iterator, value, key));
    EXPECT_EQ(nullptr, iterator);
    EXPECT_STREQ("c", key);
    // The fork stayed on a.
    ASSERT_EQ(CL_SUCCESS, tree.GetNext(fork, value, key));
    EXPECT_STREQ("b", key);
    EXPECT_EQ(CL_SUCCESS, tree.ReleaseIterator(fork));
    EXPECT_EQ(nullptr, fork);
    EXPECT_EQ(CL_SUCCESS, tree.ReleaseIterator(fork));
    EXPECT_TRUE(diagnostics.Take().empty());
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(RBTreeCache, InsertionDuringIterationIsSeenAfterTheHandle) {
    CCacheStringRBTree tree;
    Fill(tree, {"b", "d"});
    void* iterator = nullptr;
    void* value = nullptr;
    char key[8];
    ASSERT_EQ(CL_SUCCESS, tree.GetFirst(iterator, value, key));
    ASSERT_EQ(CL_SUCCESS, tree.GetNext(iterator, value, key));
    ASSERT_STREQ("d", key);
    Fill(tree, {"a", "c", "e", "f", "g"});  // rotations move nodes around the handle
    // The handle stands on d. The new a and c sort before it and are not seen; e, f and g come
    // after it and are. A walk over a list of keys made at GetFirst would miss them.
    std::vector<std::string> rest;
    while (tree.GetNext(iterator, value, key) == CL_SUCCESS) rest.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"e", "f", "g"}), rest);
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(RBTreeCache, FailedAllocationsOfAnInsertionLeaveNothing) {
    const std::string keyCopy =
        kPrefix + "Insert - CL_MEMORY_ERROR - Impossibile allocare chiave duplicata.";
    const std::string allocNode =
        kPrefix + "AllocNode - CL_MEMORY_ERROR - Impossibile allocare il nuovo nodo.";
    const std::string newNode =
        kPrefix + "Insert - CL_MEMORY_ERROR - Impossibile allocare il nuovo nodo.";
    for (int mode : {1, 0}) {
        // One entry per allocation that an insertion makes, in order. Mode 1 copies the key and
        // then allocates the node, so there are two failure points; mode 0 keeps the pointer and
        // has one. A failed node is reported twice, by AllocNode and then by Insert.
        const std::vector<std::vector<std::string>> expected =
            mode == 1 ? std::vector<std::vector<std::string>>{{keyCopy}, {allocNode, newNode}}
                      : std::vector<std::vector<std::string>>{{allocNode, newNode}};
        char key[] = "m";
        const std::size_t points = TestAllocation::SweepFailures(
            [&] {
                auto tree = std::make_unique<EmptiedTree>();
                char seed[] = "a";
                tree->Insert(seed, nullptr, mode);
                diagnostics.Clear();
                return tree;
            },
            [&](CCacheStringRBTree& tree) { tree.Insert(key, Value(3), mode); },
            [&](CCacheStringRBTree& tree, std::size_t nth) {
                EXPECT_EQ(CL_MEMORY_ERROR, tree.GetLastError());
                EXPECT_EQ(expected[nth - 1], diagnostics.Take()) << "mode " << mode;
                EXPECT_EQ(1u, tree.GetItemsCount());
                EXPECT_EQ("", RBTreeInvariants::Check(tree));
            });
        // The sweep returns how many failure points it met; another allocation inside Insert would
        // change the number and need its own entry in expected.
        EXPECT_EQ(expected.size(), points) << "mode " << mode;
        diagnostics.Clear();
    }
}

TEST_F(RBTreeCache, DestroyingAFullTreeReportsTheLeakAndReleasesItsNodes) {
    char a[] = "a", b[] = "b";
    {
        CCacheStringRBTree tree;
        ASSERT_EQ(CL_SUCCESS, tree.Insert(a, Value(1), 0));
        ASSERT_EQ(CL_SUCCESS, tree.Insert(b, Value(2), 0));
    }
    // LeakSanitizer would report the nodes had they stayed allocated.
    EXPECT_EQ(
        std::vector<std::string>{kPrefix + "MEMORY LEAK! L'oggetto "
                                           "\xE8"
                                           " stato distrutto senza prima essere svuotato dagli "
                                           "elementi contenuti."},
        diagnostics.Take());
    { CCacheStringRBTree empty; }
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(RBTreeCache, TreeWithoutSentinelIsSafeAndGetsOneOnInsertion) {
    std::unique_ptr<CCacheStringRBTree> tree;
    {
        // The object's storage is obtained before the failure is armed, so that the first failing
        // allocation is the sentinel inside the constructor and not the tree itself. The inner
        // block then ends the failure, and later insertions can allocate.
        void* block = ::operator new(sizeof(CCacheStringRBTree));
        TestAllocation::ScopedFailure failure(1);
        tree.reset(new (block) CCacheStringRBTree);
    }
    std::vector<std::string> lines = diagnostics.Take();
    // AllocNode's own error, followed by the three lines of the assertion on m_pNil. The last of
    // these is compared only up to its line number, which changes whenever code moves in the
    // header.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(kPrefix + "AllocNode - CL_MEMORY_ERROR - Impossibile allocare il nuovo nodo.",
              lines[0]);
    const std::vector<std::string> report = AssertionReport("m_pNil", "HeaderFiles/CL_String.h", 0);
    EXPECT_EQ(report[0], lines[1]);
    EXPECT_EQ(report[1], lines[2]);
    EXPECT_EQ(0u, lines[3].find("ERROR CL_ASSERT - 3/3 - Line: ")) << lines[3];
    EXPECT_EQ(nullptr, tree->GetNilNode());
    EXPECT_EQ(nullptr, tree->GetRootNode());

    char key[] = "a";
    void* value = nullptr;
    void* iterator = nullptr;
    EXPECT_EQ(CL_NOT_FOUND, tree->Find("a", value));
    EXPECT_EQ(CL_NOT_FOUND, tree->GetFirst(iterator, value, nullptr));
    EXPECT_EQ(CL_SUCCESS, tree->DeleteAll(RecordValue, CL_DeleteKeyString));
    {
        CCacheStringRBTree copy(*tree);
        EXPECT_EQ("", RBTreeInvariants::Check(copy));
    }
    // The first insertion gets the tree its sentinel after all.
    EXPECT_EQ(CL_SUCCESS, tree->Insert(key, nullptr, 1));
    EXPECT_TRUE(diagnostics.Take().empty());
    EXPECT_NE(nullptr, tree->GetNilNode());
    EXPECT_EQ("", RBTreeInvariants::Check(*tree));
    EXPECT_EQ(CL_SUCCESS, tree->Find("a", value));
    EXPECT_EQ(CL_SUCCESS, tree->DeleteAll(RecordValue, CL_DeleteKeyString));
    tree.reset();
    EXPECT_TRUE(diagnostics.Take().empty());
}

// The links of every node, as offsets that two trees of the same shape share.
std::vector<std::string> Outline(CCacheStringRBTree& tree) {
    // Nodes are named by key and the sentinel by a dash, as addresses would differ between trees.
    // The stack is last in, first out, so right subtrees come first: a black b over red a and c
    // gives "b black a c -", "c red - - b", "a red - - b". Another order would do as well, as long
    // as both trees use it.
    std::vector<std::string> outline;
    RBTItem_* nil = tree.GetNilNode();
    auto name = [nil](const RBTItem_* node) { return node == nil ? std::string("-") : node->key; };
    std::vector<RBTItem_*> pending{tree.GetRootNode()};
    while (!pending.empty()) {
        RBTItem_* node = pending.back();
        pending.pop_back();
        if (node == nil) continue;
        outline.push_back(name(node) +
                          (node->color == CacheLibrary::String::RED ? " red " : " black ") +
                          name(node->left) + " " + name(node->right) + " " + name(node->parent));
        pending.push_back(node->left);
        pending.push_back(node->right);
    }
    return outline;
}

TEST_F(RBTreeCache, CopiesAreDeep) {
    CCacheStringRBTree source;
    Fill(source, {"d", "b", "f", "a", "c", "e", "g", "h"});
    source.SetDrawSentinel(false);
    source.SetDrawParent(true);
    void* value = nullptr;
    source.Find("zz", value);  // last error CL_NOT_FOUND travels with the copy

    CCacheStringRBTree copy(source);
    EXPECT_EQ("", RBTreeInvariants::Check(copy));
    EXPECT_EQ(Outline(source), Outline(copy));
    EXPECT_EQ(Pairs(source), Pairs(copy));
    EXPECT_NE(source.GetNilNode(), copy.GetNilNode());
    EXPECT_NE(source.GetRootNode(), copy.GetRootNode());
    EXPECT_NE(source.GetRootNode()->key, copy.GetRootNode()->key);  // own key copies
    EXPECT_FALSE(copy.GetDrawSentinel());
    EXPECT_TRUE(copy.GetDrawParent());
    EXPECT_EQ(CL_NOT_FOUND, copy.GetLastError());

    // Changing one leaves the other alone.
    char d[] = "d";
    ASSERT_EQ(CL_SUCCESS, copy.Delete(d, value, CL_DeleteKeyString));
    EXPECT_EQ(8u, source.GetItemsCount());
    EXPECT_EQ(CL_SUCCESS, source.Find("d", value));

    // Assignment releases the target's pairs (and key copies) first; self-assignment is a no-op.
    CCacheStringRBTree target;
    char mine[] = "mine";
    ASSERT_EQ(CL_SUCCESS, target.Insert(mine, nullptr, 1));
    target = source;
    EXPECT_EQ(Pairs(source), Pairs(target));
    // The reference makes the target its own source. An assignment that released the old pairs
    // without checking for this would empty the tree before copying from it.
    CCacheStringRBTree& alias = target;
    target = alias;
    EXPECT_EQ(Pairs(source), Pairs(target));
    EXPECT_EQ("", RBTreeInvariants::Check(target));

    for (CCacheStringRBTree* tree : {&source, &copy, &target})
        EXPECT_EQ(CL_SUCCESS, tree->DeleteAll(nullptr, CL_DeleteKeyString));
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(RBTreeCache, CopyOfCallersKeysSharesThePointers) {
    CCacheStringRBTree source;
    char a[] = "a";
    ASSERT_EQ(CL_SUCCESS, source.Insert(a, nullptr, 0));
    CCacheStringRBTree copy;
    copy = source;
    // Compares addresses, not text: the copy takes over the source's key mode, and in mode 0 that
    // means the same pointer. Neither tree owns the array, so both are emptied with IgnoreKey.
    EXPECT_EQ(a, copy.GetRootNode()->key);
    EXPECT_EQ(CL_SUCCESS, copy.DeleteAll(nullptr, IgnoreKey));
    EXPECT_EQ(CL_SUCCESS, source.DeleteAll(nullptr, IgnoreKey));
}

TEST_F(RBTreeCache, FailedCopyIsEmptyAndUsable) {
    CCacheStringRBTree source;
    Fill(source, {"b", "a", "c"});
    // The slot is allocated in the preparation step and the copy is constructed inside it later,
    // so the sweep fails only allocations made while copying and none for the object itself.
    struct Slot {
        std::optional<EmptiedTree> copy;
    };
    const std::size_t points = TestAllocation::SweepFailures(
        [] { return std::make_unique<Slot>(); }, [&](Slot& slot) { slot.copy.emplace(source); },
        [&](Slot& slot, std::size_t nth) {
            CCacheStringRBTree& copy = *slot.copy;
            const std::vector<std::string> lines = diagnostics.Take();
            ASSERT_FALSE(lines.empty());
            // The sentinel first, then a key copy and a node for each pair.
            const std::string first =
                nth == 1
                    ? kPrefix + "AllocNode - CL_MEMORY_ERROR - Impossibile allocare il nuovo nodo."
                    : AssertionReport(nth % 2 == 0 ? "keyCopy" : "nodeCopy", "", 0)[0];
            EXPECT_EQ(first, lines[0]) << nth;
            if (nth > 1) {
                EXPECT_EQ("ERROR CL_ASSERT - 2/3 - File: Sources/CL_CacheStringRBTree.cpp",
                          lines[1]);
            }
            if (nth == 1) {
                // Only the constructor's sentinel failed: the copy gets one and all the pairs.
                EXPECT_EQ(3u, copy.GetItemsCount());
                EXPECT_EQ("", RBTreeInvariants::Check(copy));
                return;
            }
            // From the second failure point on, the pairs copied so far are released again: a
            // failure at nth = 5, the second pair's node, leaves 0 items and not 1. A constructor
            // returns no code, so the last error is where a caller can see the failure.
            EXPECT_EQ(CL_MEMORY_ERROR, copy.GetLastError()) << nth;
            EXPECT_EQ(0u, copy.GetItemsCount());
            EXPECT_EQ("", RBTreeInvariants::Check(copy));
            char key[] = "k";
            EXPECT_EQ(CL_SUCCESS, copy.Insert(key, nullptr, 1));
        });
    // One sentinel plus a key copy and a node for each of three pairs: 1 + 3 * 2 = 7. Even numbers
    // therefore hit a key, odd ones from 3 on a node.
    EXPECT_EQ(7u, points);
    EXPECT_EQ(CL_SUCCESS, source.DeleteAll(nullptr, CL_DeleteKeyString));
}

}  // namespace
