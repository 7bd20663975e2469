// SPDX-License-Identifier: MIT
/*
 * The red-black tree underneath the tree cache: its shape after seeded random insertions and
 * deletions (checked against std::set and the invariant checker after every step), the walks,
 * the node primitives, the rotations' refusals, deletion of a node with two children, and the
 * fix-ups' reports on trees that a test has deliberately broken.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "TestValues.h"
#include "RBTreeInvariants.h"

namespace {

using CacheLibrary::String::BLACK;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::RBColor;
using CacheLibrary::String::RBTItem_;
using CacheLibrary::String::RED;

// Opens the protected primitives to the tests.
class TreeProbe : public CCacheStringRBTree {
public:
    using CCacheStringRBTree::AllocNode;
    using CCacheStringRBTree::BST_IterativeTreeSearch;
    using CCacheStringRBTree::BST_TreeMaximum;
    using CCacheStringRBTree::BST_TreeMinimum;
    using CCacheStringRBTree::BST_TreePredecessor;
    using CCacheStringRBTree::BST_TreeSuccessor;
    using CCacheStringRBTree::FreeNode;
    using CCacheStringRBTree::RB_Delete;
    using CCacheStringRBTree::RB_Insert;
    using CCacheStringRBTree::RB_LeftRotate;
    using CCacheStringRBTree::RB_RightRotate;
    using CCacheStringRBTree::SetNode;

    // Hangs a new black node with a caller-owned key below `parent` (the root for the
    // sentinel), bypassing every rule, to build malformed trees. The tree is in mode 0.
    RBTItem_* Hang(const char* key, RBTItem_* parent, bool onLeft, RBColor color = BLACK) {
        // The keys are string literals, and mode 0 keeps the tree from deleting them. The parent
        // must already exist. A sentinel parent replaces the root, so it is meant for an empty
        // tree; an existing root would become unreachable. The count is raised here so that
        // GetItemsCount matches the nodes.
        m_bDuplicateKeys = 0;
        RBTItem_* node = AllocNode(key, nullptr, parent, m_pNil, m_pNil, color);
        if (parent == m_pNil)
            m_pRoot = node;
        else
            (onLeft ? parent->left : parent->right) = node;
        ++m_uCountElements;
        return node;
    }
    // The one sentinel stands for all the missing children, so this turns them red at once, and a
    // fix-up may then take a missing child for a red node.
    void PaintSentinel(RBColor color) { m_pNil->color = color; }
    // RB_Insert and RB_Delete leave the count to the cache operations.
    void Recount(unsigned int count) { m_uCountElements = count; }
};

// Keys in iteration order.
std::vector<std::string> Keys(CCacheStringRBTree& tree) {
    std::vector<std::string> keys;
    char buffer[64];
    void* iterator = nullptr;
    void* value = nullptr;
    for (int code = tree.GetFirst(iterator, value, buffer); code == CL_SUCCESS;
         code = tree.GetNext(iterator, value, buffer))
        keys.push_back(buffer);
    return keys;
}

// The links and colour of every node, to tell whether a refused operation changed anything.
std::vector<std::vector<const void*>> Shape(TreeProbe& tree) {
    // The root comes first, then one row per node in key order. Rows hold addresses, so a snapshot
    // can only be compared with another one of the same tree; the colour is cast to a pointer just
    // to fit the row's type. The walk tests for null as well as the sentinel because an empty tree
    // has no minimum.
    std::vector<std::vector<const void*>> shape{{tree.GetRootNode()}};
    RBTItem_* nil = tree.GetNilNode();
    for (RBTItem_* node = tree.BST_TreeMinimum(tree.GetRootNode()); node != nil && node != nullptr;
         node = tree.BST_TreeSuccessor(node))
        shape.push_back({node, node->parent, node->left, node->right, node->key, node->value,
                         reinterpret_cast<const void*>(static_cast<std::uintptr_t>(node->color))});
    return shape;
}

TEST(RBTreeShape, EmptyTreeIsItsSentinel) {
    TreeProbe tree;
    RBTItem_* nil = tree.GetNilNode();
    ASSERT_NE(nullptr, nil);
    // An empty tree has the sentinel as its root, not null. Minimum, maximum and lookup turn that
    // into nullptr, unlike successor and predecessor, which return the sentinel at the ends of a
    // walk. Code that combines them has to test for both.
    EXPECT_EQ(nil, tree.GetRootNode());
    EXPECT_EQ("", RBTreeInvariants::Check(tree));
    EXPECT_EQ(nullptr, tree.BST_TreeMinimum(tree.GetRootNode()));
    EXPECT_EQ(nullptr, tree.BST_TreeMaximum(tree.GetRootNode()));
    EXPECT_EQ(nullptr, tree.BST_IterativeTreeSearch("a"));
    EXPECT_EQ(nullptr, tree.BST_TreeSuccessor(nullptr));
}

TEST(RBTreeShape, WalksOfOneAndThreeElements) {
    TreeProbe tree;
    char a[] = "a", b[] = "b", c[] = "c";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(b, nullptr, 0));
    RBTItem_* only = tree.GetRootNode();
    EXPECT_EQ(tree.GetNilNode(), tree.BST_TreeSuccessor(only));
    EXPECT_EQ(tree.GetNilNode(), tree.BST_TreePredecessor(only));

    ASSERT_EQ(CL_SUCCESS, tree.Insert(c, nullptr, 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    RBTItem_* first = tree.BST_TreeMinimum(tree.GetRootNode());
    RBTItem_* last = tree.BST_TreeMaximum(tree.GetRootNode());
    EXPECT_STREQ("a", first->key);
    EXPECT_STREQ("c", last->key);
    EXPECT_STREQ("b", tree.BST_TreeSuccessor(first)->key);
    EXPECT_EQ(last, tree.BST_TreeSuccessor(tree.BST_TreeSuccessor(first)));
    EXPECT_EQ(first, tree.BST_TreePredecessor(tree.BST_TreePredecessor(last)));
    EXPECT_EQ(tree.GetNilNode(), tree.BST_TreePredecessor(first));
    EXPECT_EQ(tree.BST_TreeSuccessor(first), tree.BST_IterativeTreeSearch("b"));
    EXPECT_EQ(nullptr, tree.BST_IterativeTreeSearch(nullptr));
    EXPECT_EQ(nullptr, tree.BST_IterativeTreeSearch("bb"));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST(RBTreeShape, AscendingAlphabetStaysBalanced) {
    TreeProbe tree;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // A new array in each round, so the tree must copy the key (mode 1). Ascending keys would
        // turn a search tree without rebalancing into a chain of 26 nodes.
        char key[] = {letter, '\0'};
        ASSERT_EQ(CL_SUCCESS, tree.Insert(key, nullptr, 1));
        ASSERT_EQ("", RBTreeInvariants::Check(tree)) << "after " << key;
    }
    // A red-black tree with n nodes is at most 2 * log2(n + 1) high: for 26 letters 2 * log2(27)
    // is about 9.5, so no path may have more than 9 nodes.
    EXPECT_LE(RBTreeInvariants::LongestPath(tree.GetRootNode(), tree.GetNilNode()), 9u);
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
}

// Seeded random insertions and deletions over keys of a small alphabet, compared with std::set
// and checked for every property after each step.
TEST(RBTreeShape, RandomInsertionsAndDeletionsMatchASet) {
    // Five first letters times eight endings give 40 different keys, many of them prefixes of
    // others, such as c, cc and ccc. With so few keys, repeated insertions and deletions of the
    // same key are frequent.
    std::vector<std::string> pool;
    for (const char* first : {"a", "b", "c", "d", "e"})
        for (const char* rest : {"", "a", "b", "ab", "ba", "c", "cc", "d"})
            pool.push_back(std::string(first) + rest);
    for (unsigned int seed : {1u, 7u, 2024u}) {
        // The output of mt19937 is fixed by the C++ standard, and % is used instead of a
        // distribution, whose results may differ between libraries. A failing seed and step can
        // therefore be replayed on another system.
        std::mt19937 random(seed);
        TreeProbe tree;
        std::set<std::string> model;
        for (int step = 0; step < 1500; ++step) {
            std::string key = pool[random() % pool.size()];
            // The value follows from the key's length, so a deletion can check what it gets back
            // without the model storing values: cab gives 4. It is never null.
            void* value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(key.size() + 1));
            // 55 of 100 steps insert on average. The tree first grows and then hovers around 22 of
            // the 40 keys, where 0.55 * 18 = 0.45 * 22, so insertions and deletions both keep
            // succeeding and failing.
            const bool insert = random() % 100 < 55;
            if (insert) {
                const int expected = model.insert(key).second ? CL_SUCCESS : CL_ALREADY_EXISTS;
                ASSERT_EQ(expected, tree.Insert(&key[0], value, 1)) << key;
            } else {
                void* out = nullptr;
                const int expected = model.erase(key) == 1 ? CL_SUCCESS : CL_NOT_FOUND;
                ASSERT_EQ(expected, tree.Delete(&key[0], out, CL_DeleteKeyString)) << key;
                if (expected == CL_SUCCESS) {
                    EXPECT_EQ(value, out) << key;
                }
            }
            ASSERT_EQ("", RBTreeInvariants::Check(tree))
                << "seed " << seed << ", step " << step << ", " << (insert ? "+" : "-") << key;
            if (step % 50 == 0) {
                ASSERT_EQ(std::vector<std::string>(model.begin(), model.end()), Keys(tree));
            }
        }
        EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
        EXPECT_EQ("", RBTreeInvariants::Check(tree));
    }
}

TEST(RBTreeShape, EqualKeyGoesToTheRight) {
    TreeProbe tree;
    char m[] = "m";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(m, nullptr, 0));
    RBTItem_* original = tree.GetRootNode();
    // Insert would refuse the duplicate with CL_ALREADY_EXISTS, so the node goes straight to
    // RB_Insert, which accepts an equal key. Neither RB_Insert nor RB_Delete touches the count, so
    // it is still right after the twin has come and gone. RB_Delete frees the twin, which must not
    // be used afterwards.
    RBTItem_* twin =
        tree.AllocNode("m", nullptr, tree.GetNilNode(), tree.GetNilNode(), tree.GetNilNode(), RED);
    ASSERT_EQ(CL_SUCCESS, tree.RB_Insert(twin));
    EXPECT_EQ(original, tree.GetRootNode());
    EXPECT_EQ(twin, original->right);
    EXPECT_EQ(original, twin->parent);
    ASSERT_EQ(CL_SUCCESS, tree.RB_Delete(twin, nullptr, nullptr));
    EXPECT_EQ("", RBTreeInvariants::Check(tree));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

// Recording callbacks: each appends what it was given.
std::vector<std::string>& g_released = TestValues::ReleaseLog::events;
void (*const RecordKey)(char*&) = TestValues::ReleaseLog::Key;
void (*const RecordValue)(void*) = TestValues::ReleaseLog::Value;
void* Value(std::uintptr_t n) {
    return TestValues::Value(n);
}

TEST(RBTreeDeletion, TwoChildNodeKeepsItsPlaceWithTheSuccessorsPair) {
    TreeProbe tree;
    char a[] = "a", b[] = "b", c[] = "c";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(b, Value(2), 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, Value(1), 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(c, Value(3), 0));
    RBTItem_* root = tree.GetRootNode();
    // The insertions give a black b with red children a and c. Deleting b moves the pair of its
    // successor c into b's node and frees c's node. A pointer to the deleted node therefore stays
    // valid but now holds c, while an earlier pointer to c's node dangles: nodes have to be
    // fetched again after a deletion.
    ASSERT_STREQ("b", root->key);

    g_released.clear();
    ASSERT_EQ(CL_SUCCESS, tree.RB_Delete(root, RecordKey, RecordValue));
    // The deleted pair goes to the callbacks, key first; the successor's node is the one freed
    // (AddressSanitizer would report a later read of it).
    EXPECT_EQ((std::vector<std::string>{"key b", "value 2"}), g_released);
    EXPECT_EQ(root, tree.GetRootNode());
    EXPECT_STREQ("c", root->key);
    EXPECT_EQ(Value(3), root->value);
    EXPECT_EQ(tree.GetNilNode(), root->right);
    tree.Recount(2);
    EXPECT_EQ("", RBTreeInvariants::Check(tree));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST(RBTreeDeletion, CallbackOrderAndNullContents) {
    TreeProbe tree;
    RBTItem_* nil = tree.GetNilNode();
    char k[] = "k";
    struct Case {
        const char* key;
        void* value;
        std::vector<std::string> byFreeNode;  // value first
        std::vector<std::string> byRBDelete;  // key first
    } cases[] = {
        {k, Value(5), {"value 5", "key k"}, {"key k", "value 5"}},
        {k, nullptr, {"key k"}, {"key k"}},
        {nullptr, Value(5), {"value 5"}, {"value 5"}},
    };
    // Each case goes through both ways of releasing a pair, which call back in opposite order; a
    // null key or value gets no callback. FreeNode is tried on a node outside the tree and takes
    // the pointer by reference, setting it to null on success.
    for (const Case& c : cases) {
        g_released.clear();
        RBTItem_* node = tree.AllocNode(c.key, c.value, nil, nil, nil, RED);
        EXPECT_EQ(CL_SUCCESS, tree.FreeNode(node, RecordValue, RecordKey, false));
        EXPECT_EQ(nullptr, node);
        EXPECT_EQ(c.byFreeNode, g_released);

        g_released.clear();
        node = tree.AllocNode(c.key, c.value, nil, nil, nil, BLACK);
        // Makes a root x with the node as its left child. Both directions of the link are set by
        // hand, since the deletion has to find the parent and replace the node there. DeleteAll at
        // the end of the round removes x, so the next Hang starts from an empty tree.
        tree.Hang("x", nil, false)->left = node;  // RB_Delete needs a linked node
        node->parent = tree.GetRootNode();
        EXPECT_EQ(CL_SUCCESS, tree.RB_Delete(node, RecordKey, RecordValue));
        EXPECT_EQ(c.byRBDelete, g_released);
        tree.Recount(1);
        EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
    }
}

class RBTreePrimitives : public DiagnosticsTest {};

TEST_F(RBTreePrimitives, SetNodeAndFreeNodeGuardTheSentinel) {
    TreeProbe tree;
    RBTItem_* nil = tree.GetNilNode();
    EXPECT_EQ(CL_BAD_PARAM, tree.SetNode(nullptr, "a", nullptr, nil, nil, nil, RED, false));
    EXPECT_TRUE(diagnostics.Take().empty());

    EXPECT_EQ(CL_ERROR, tree.SetNode(nil, "a", Value(1), nil, nil, nil, RED, false));
    EXPECT_EQ(std::vector<std::string>{"ERROR CCacheStringRBTree: SetNode - CL_ERROR - Tentativo "
                                       "di assegnazione della sentinella non previsto"},
              diagnostics.Take());

    RBTItem_* none = nullptr;
    EXPECT_EQ(CL_SUCCESS, tree.FreeNode(none, RecordValue, RecordKey, false));
    EXPECT_EQ(CL_ERROR, tree.FreeNode(nil, RecordValue, RecordKey, false));
    EXPECT_EQ(std::vector<std::string>{"ERROR CCacheStringRBTree: FreeNode - CL_ERROR - Tentativo "
                                       "di deallocazione della sentinella non previsto."},
              diagnostics.Take());
    // A successful FreeNode would have nulled this variable, so the refusal must leave it alone
    // too. The CL_ERROR checked below is still the last error: neither GetNilNode nor the checker
    // resets it.
    EXPECT_EQ(tree.GetNilNode(), nil);
    EXPECT_EQ("", RBTreeInvariants::Check(tree));
    EXPECT_EQ(CL_ERROR, tree.GetLastError());
}

TEST_F(RBTreePrimitives, RotationsRefuseAndChangeNothing) {
    TreeProbe tree;
    char m[] = "m", a[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(m, nullptr, 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    // A rotation lifts the child on the opposite side, so m can't turn left and a can't turn
    // right. These two nodes supply both refusals for a missing child.
    RBTItem_* root = tree.GetRootNode();  // m, with only a left child
    RBTItem_* leaf = root->left;          // a, with no child
    const std::string left = "ERROR CCacheStringRBTree: RB_LeftRotate - ";
    const std::string right = "ERROR CCacheStringRBTree: RB_RightRotate - ";
    struct Case {
        bool leftRotation;
        RBTItem_* node;
        int code;
        std::string line;
    } cases[] = {
        {true, nullptr, CL_BAD_PARAM, left + "CL_BAD_PARAM - Il riferimento al nodo risulta NULL."},
        {true, tree.GetNilNode(), CL_BAD_PARAM,
         left + "CL_BAD_PARAM - Tentativo di rotazione del nodo sentinella (NIL)."},
        {true, root, CL_INVALID_OPERATION,
         left + "CL_INVALID_OPERATION - Impossibile ruotare a sinistra attorno ad un nodo senza "
                "figlio destro."},
        {false, nullptr, CL_BAD_PARAM,
         right + "CL_BAD_PARAM - Il riferimento al nodo risulta NULL."},
        {false, tree.GetNilNode(), CL_BAD_PARAM,
         right + "CL_BAD_PARAM - Tentativo di rotazione del nodo sentinella (NIL)."},
        {false, leaf, CL_INVALID_OPERATION,
         right + "CL_INVALID_OPERATION - Impossibile ruotare a destra attorno ad un nodo senza "
                 "figlio sinistro."},
    };
    const auto before = Shape(tree);
    for (const Case& c : cases) {
        const int code = c.leftRotation ? tree.RB_LeftRotate(c.node) : tree.RB_RightRotate(c.node);
        EXPECT_EQ(c.code, code) << c.line;
        EXPECT_EQ(c.code, tree.GetLastError());
        EXPECT_EQ(std::vector<std::string>{c.line}, diagnostics.Take());
        EXPECT_EQ(before, Shape(tree)) << c.line;
    }
    // Turning right lifts a above m, turning left around a lifts m back. The snapshot then matches
    // again, addresses and colours included, so the two rotations undo each other.
    EXPECT_EQ(CL_SUCCESS, tree.RB_RightRotate(root));
    EXPECT_EQ(leaf, tree.GetRootNode());
    EXPECT_EQ(CL_SUCCESS, tree.RB_LeftRotate(leaf));
    EXPECT_EQ(before, Shape(tree));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(RBTreePrimitives, InsertionAndDeletionRefuseNullAndSentinel) {
    TreeProbe tree;
    RBTItem_* nil = tree.GetNilNode();
    // A node that is neither null nor the sentinel, so it gets past the first check and fails on
    // its key. A refused node isn't linked and stays with the caller, so the test frees it itself
    // at the end; DeleteAll would not reach it.
    RBTItem_* keyless = tree.AllocNode(nullptr, nullptr, nil, nil, nil, RED);
    const std::string insertNil =
        "ERROR CCacheStringRBTree: RB_Insert - CL_BAD_PARAM - Impossibile aggiungere un nodo NULL "
        "oppure NIL sentinel.";
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_Insert(nullptr));
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_Insert(nil));
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_Insert(keyless));
    EXPECT_EQ((std::vector<std::string>{insertNil, insertNil,
                                        "ERROR CCacheStringRBTree: RB_Insert - CL_BAD_PARAM - Il "
                                        "nodo specificato contiene una chiave NULL e non pu"
                                        "\xF2"
                                        " essere inserito nell'albero."}),
              diagnostics.Take());
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_Delete(nil, RecordKey, RecordValue));
    EXPECT_EQ(std::vector<std::string>{"ERROR CCacheStringRBTree: RB_Delete - CL_BAD_PARAM - "
                                       "Impossibile eliminare un nodo NULL o il nodo sentinella "
                                       "NIL."},
              diagnostics.Take());
    EXPECT_EQ(nil, tree.GetRootNode());
    tree.FreeNode(keyless, nullptr, nullptr, false);
}

// A red root (a malformed tree) sends a new left child through phase 2bis, then phase 3bis
// paints the sentinel red and tries to rotate it. The node stays linked and counted, and the
// sentinel is black again.
TEST_F(RBTreePrimitives, FailedInsertionFixUpKeepsTheLinkedNode) {
    TreeProbe tree;
    tree.Hang("m", tree.GetNilNode(), false, RED);
    char a[] = "a";
    EXPECT_EQ(CL_BAD_PARAM, tree.Insert(a, Value(1), 0));
    // The lines come from the inside out: the rotation fails, then RB_InsertFixUp, RB_Insert and
    // Insert each report the code they got. They print <7>, the value of CL_BAD_PARAM, which is
    // also what Insert returns.
    EXPECT_EQ(
        (std::vector<std::string>{
            "ERROR CCacheStringRBTree: RB_LeftRotate - CL_BAD_PARAM - Tentativo di rotazione del "
            "nodo sentinella (NIL).",
            "ERROR CCacheStringRBTree: RB_InsertFixUp - FAIL - Errore grave durante il "
            "completamento della procedura nella fase 3bis. RB_LeftRotate ha restituito errore "
            "<7>.",
            "ERROR CCacheStringRBTree: RB_Insert - FAIL - La procedura di riarrangiamento "
            "dell'albero "
            "\xE8"
            " fallita con codice di errore <7>.",
            "ERROR CCacheStringRBTree: Insert - FAIL - Errore grave durante il completamento "
            "dell'inserimento. RB_Insert ha restituito errore <7>."}),
        diagnostics.Take());
    EXPECT_EQ(CL_BAD_PARAM, tree.GetLastError());
    // An error here doesn't mean that nothing was inserted: m from Hang and a from Insert are both
    // counted, and a can be found. The right rotation in phase 2bis lifted a above m, and a was
    // painted black before the failing step, which leaves a valid tree, black a over red m.
    EXPECT_EQ(2u, tree.GetItemsCount());
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, tree.Find("a", value));
    EXPECT_EQ(Value(1), value);
    EXPECT_EQ("", RBTreeInvariants::Check(tree));  // the rotation that did happen repaired it
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(RBTreePrimitives, InsertionFixUpRefusesNullAndSentinel) {
    class FixUpProbe : public TreeProbe {
    public:
        using CCacheStringRBTree::RB_InsertFixUp;
    } tree;
    const std::string line =
        "ERROR CCacheStringRBTree: RB_InsertFixUp - CL_BAD_PARAM - Impossibile eseguire la "
        "procedura: "
        "\xE8"
        " stato specificato un nodo NULL o la sentinella NIL.";
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_InsertFixUp(nullptr));
    EXPECT_EQ(CL_BAD_PARAM, tree.RB_InsertFixUp(tree.GetNilNode()));
    EXPECT_EQ((std::vector<std::string>{line, line}), diagnostics.Take());
}

/*
 * A malformed tree with a red sentinel: deleting b leaves a with sibling s, whose left child
 * is the (red) sentinel, so case 3 tries to rotate s right without a left child. The fix-up
 * goes on, RB_Delete still frees the node and resets the sentinel, and Delete counts it off.
 *
 *          M                M
 *         / \              / \
 *        B   S     -->    A   S
 *       /     \                \
 *      A       T                T
 */
TEST_F(RBTreePrimitives, FailedDeletionFixUpIsReportedAndTheSentinelReset) {
    TreeProbe tree;
    // Parents are hung before their children, as Hang needs the parent's address. All five nodes
    // are black. b has a single child, a, which takes its place, and since a black node has gone
    // from that path, the fix-up starts at a.
    RBTItem_* m = tree.Hang("m", tree.GetNilNode(), false);
    RBTItem_* b = tree.Hang("b", m, true);
    tree.Hang("a", b, true);
    RBTItem_* s = tree.Hang("s", m, false);
    tree.Hang("t", s, false);
    tree.PaintSentinel(RED);
    b->value = Value(9);
    char bKey[32];
    // Formatted now, because the deletion frees b. RB_Delete prints the node's address as an
    // unsigned int, so where pointers are wider only the low bits appear; the same cast gives the
    // same text.
    std::snprintf(bKey, sizeof bKey, "%u",
                  static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(b)));
    char valueText[32];
    std::snprintf(valueText, sizeof valueText, "%p", Value(9));

    void* value = nullptr;
    char key[] = "b";
    // CL_ERROR comes back although b is gone. In the report, 11 is CL_INVALID_OPERATION from the
    // refused rotation, 0 stands for the left rotations and FreeNode, which succeeded, and 1 is
    // CL_ERROR from the fix-up. The value is still handed out, so a caller has to take care of it
    // on this error as well.
    EXPECT_EQ(CL_ERROR, tree.Delete(key, value, nullptr));
    EXPECT_EQ(Value(9), value);
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR CCacheStringRBTree: RB_RightRotate - CL_INVALID_OPERATION - Impossibile "
                  "ruotare a destra attorno ad un nodo senza figlio sinistro.",
                  "ERROR CCacheStringRBTree: RB_DeleteFixUp - FAIL - Rotazione sinistra <0>, "
                  "rotazione destra <11>, seconda rotazione sinistra <0>.",
                  std::string("ERROR CCacheStringRBTree: RB_Delete - FAIL - Errore rimozione "
                              "nodo <") +
                      bKey + ">: FixUp ha restituito <1>, FreeNode ha restituito <0>.",
                  std::string("ERROR CCacheStringRBTree: Delete - FAIL - RB_Delete ha restituito "
                              "<1> - key=<b>, value=<") +
                      valueText + ">."}),
              diagnostics.Take());
    RBTItem_* nil = tree.GetNilNode();
    EXPECT_EQ(nil, nil->parent);
    EXPECT_EQ(BLACK, nil->color);
    // Five nodes were hung and one was removed. The keys still come out in order, since a refused
    // rotation leaves the links alone and a completed one preserves the order.
    EXPECT_EQ(4u, tree.GetItemsCount());
    EXPECT_EQ((std::vector<std::string>{"a", "m", "s", "t"}), Keys(tree));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
    EXPECT_EQ(0u, tree.GetItemsCount());
}

}  // namespace
