// SPDX-License-Identifier: MIT
/*
 * The red-black tree behind CCacheStringRBTree: node primitives, the search-tree walks, the
 * rotations, and the insertion and deletion with their fix-ups.
 *
 * Red-black properties, kept between operations:
 *  1) every node is red or black; the root and the sentinel are black;
 *  2) a red node has two black children;
 *  3) every path from a node down to the sentinel meets the same number of black nodes;
 *  4) keys in a node's left subtree compare less than its key, keys in its right subtree not
 *     less (strcmp order); the cache never stores a key twice;
 *  5) the root's parent is the sentinel, and so is the sentinel's own parent.
 * Together 2) and 3) keep the height within 2 * log2(n + 1). The sentinel stands for every
 * missing child; a null link is treated like it everywhere. In the drawings below uppercase
 * letters are black nodes, lowercase red ones, and (x) a node of either colour.
 */
#include <cstring>
#include <new>

#include "CL_String.h"
#include "KeyFamily.h"
#include "RBTreeLinks.h"

namespace CacheLibrary {
namespace String {

using RBTreeLinks::IsVacant;
using RBTreeLinks::kSides;
using RBTreeLinks::Neighbour;
using RBTreeLinks::NodeIdentifier;
using RBTreeLinks::Outermost;
using RBTreeLinks::Side;
typedef KeyFamily<char*> Keys;

namespace {

// Hangs `replacement` where `node` hangs: below node's parent, or as the root when node has
// none. Only the links from above change; `node` keeps its own.
void TakePlace(RBTItem_* node, RBTItem_* replacement, RBTItem_*& root, const RBTItem_* nil) {
    replacement->parent = node->parent;
    if (IsVacant(node->parent, nil))
        root = replacement;
    else if (node == node->parent->left)
        node->parent->left = replacement;
    else
        node->parent->right = replacement;
}

struct RotationTexts {
    const char* nullNode;
    const char* sentinel;
    const char* missingChild;
};
// Indexed by the side the rotated node goes down to: left rotation, right rotation.
const RotationTexts kRotationTexts[2] = {
    {"CCacheStringRBTree: RB_LeftRotate - CL_BAD_PARAM - Il riferimento al nodo risulta NULL.",
     "CCacheStringRBTree: RB_LeftRotate - CL_BAD_PARAM - Tentativo di rotazione del nodo "
     "sentinella (NIL).",
     "CCacheStringRBTree: RB_LeftRotate - CL_INVALID_OPERATION - Impossibile ruotare a sinistra "
     "attorno ad un nodo senza figlio destro."},
    {"CCacheStringRBTree: RB_RightRotate - CL_BAD_PARAM - Il riferimento al nodo risulta NULL.",
     "CCacheStringRBTree: RB_RightRotate - CL_BAD_PARAM - Tentativo di rotazione del nodo "
     "sentinella (NIL).",
     "CCacheStringRBTree: RB_RightRotate - CL_INVALID_OPERATION - Impossibile ruotare a destra "
     "attorno ad un nodo senza figlio sinistro."}};

/*
 * Rotation of x down to side.near (a left rotation for the left side); its child on the far
 * side takes its place. Refused, with the tree unchanged, for a null x, the sentinel, or a
 * vacant far child.
 *
 *       x                y
 *      / \              / \
 *     a   y     -->    x   c
 *        / \          / \
 *       b   c        a   b
 */
int Rotate(RBTItem_* x, const Side& side, RBTItem_*& root, const RBTItem_* nil) {
    const RotationTexts& texts = kRotationTexts[side.index];
    if (x == nullptr) {
        CL_PrintDebugError("%s", texts.nullNode);
        return CL_BAD_PARAM;
    }
    if (x == nil) {
        CL_PrintDebugError("%s", texts.sentinel);
        return CL_BAD_PARAM;
    }
    RBTItem_* y = x->*side.far;
    if (IsVacant(y, nil)) {
        CL_PrintDebugError("%s", texts.missingChild);
        return CL_INVALID_OPERATION;
    }
    x->*side.far = y->*side.near;
    if (!IsVacant(y->*side.near, nil)) (y->*side.near)->parent = x;
    TakePlace(x, y, root, nil);
    y->*side.near = x;
    x->parent = y;
    return CL_SUCCESS;
}

}  // namespace

/* ---- Node primitives --------------------------------------------------------------------- */

RBTItem_* CCacheStringRBTree::GetSafeNode(RBTItem_* node) const {
    return node != nullptr ? node : m_pNil;
}

RBTItem_* CCacheStringRBTree::AllocNode(const char* key, void* value, RBTItem_* parent,
                                        RBTItem_* left, RBTItem_* right, RBColor color) {
    RBTItem_* node = new (std::nothrow) RBTItem_();
    if (node == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: AllocNode - CL_MEMORY_ERROR - Impossibile allocare il nuovo "
            "nodo.");
        ThrowError(CL_MEMORY_ERROR);
        return nullptr;
    }
    if (SetNode(node, key, value, parent, left, right, color, false) != CL_SUCCESS) {
        delete node;
        return nullptr;
    }
    ThrowError(CL_SUCCESS);
    return node;
}

int CCacheStringRBTree::SetNode(RBTItem_* node, const char* key, void* value, RBTItem_* parent,
                                RBTItem_* left, RBTItem_* right, RBColor color,
                                bool bAllowSentinel) {
    if (node == nullptr) return ThrowError(CL_BAD_PARAM);
    if (node == m_pNil && !bAllowSentinel) {
        CL_PrintDebugError(
            "CCacheStringRBTree: SetNode - CL_ERROR - Tentativo di assegnazione della sentinella "
            "non previsto");
        return ThrowError(CL_ERROR);
    }
    // The tree stores the key pointer as given; whether it owns the string is the mode's rule.
    node->key = const_cast<char*>(key);
    node->value = value;
    node->parent = parent;
    node->left = left;
    node->right = right;
    node->color = color;
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::FreeNode(RBTItem_*& node, void (*pfnDeleteValue)(void*),
                                 void (*pfnDeleteKey)(char*&), bool bAllowSentinel) {
    if (node == nullptr) return ThrowError(CL_SUCCESS);
    if (node == m_pNil && !bAllowSentinel) {
        CL_PrintDebugError(
            "CCacheStringRBTree: FreeNode - CL_ERROR - Tentativo di deallocazione della "
            "sentinella non previsto.");
        return ThrowError(CL_ERROR);
    }
    if (pfnDeleteValue != nullptr && node->value != nullptr) pfnDeleteValue(node->value);
    if (node->key != nullptr) Keys::ReleaseKey(pfnDeleteKey, node->key);
    delete node;
    node = nullptr;
    return ThrowError(CL_SUCCESS);
}

/* ---- Walks ------------------------------------------------------------------------------- */

RBTItem_* CCacheStringRBTree::BST_IterativeTreeSearch(const char* key) const {
    // No stored key compares equal to or greater than a null key: the walk would only run down
    // the right spine to come back empty.
    if (key == nullptr) return nullptr;
    RBTItem_* node = m_pRoot;
    while (!IsVacant(node, m_pNil)) {
        // CStringEqual and CStringLess are both decided by this one strcmp. The turn is a branch
        // rather than a select on purpose: a predicted branch lets the processor fetch the next
        // node before strcmp has finished, which is what a descent through cold memory needs.
        // A linked node may hold a null key while a removal hands its pair to the callbacks;
        // no key is equal to or less than null, so the walk passes it on the right.
        const int order = node->key != nullptr ? std::strcmp(key, node->key) : 1;
        if (order < 0)
            node = node->left;
        else if (order > 0)
            node = node->right;
        else
            return node;
    }
    return nullptr;
}

RBTItem_* CCacheStringRBTree::BST_TreeMinimum(RBTItem_* node) const {
    if (IsVacant(node, m_pNil)) return nullptr;
    return Outermost(node, kSides[0].near, m_pNil);
}

RBTItem_* CCacheStringRBTree::BST_TreeMaximum(RBTItem_* node) const {
    if (IsVacant(node, m_pNil)) return nullptr;
    return Outermost(node, kSides[1].near, m_pNil);
}

RBTItem_* CCacheStringRBTree::BST_TreeSuccessor(RBTItem_* node) const {
    if (IsVacant(node, m_pNil)) return nullptr;
    return Neighbour(node, kSides[1], m_pNil);
}

RBTItem_* CCacheStringRBTree::BST_TreePredecessor(RBTItem_* node) const {
    if (IsVacant(node, m_pNil)) return nullptr;
    return Neighbour(node, kSides[0], m_pNil);
}

/* ---- Rotations --------------------------------------------------------------------------- */

int CCacheStringRBTree::RB_LeftRotate(RBTItem_* node) {
    return ThrowError(Rotate(node, kSides[0], m_pRoot, m_pNil));
}

int CCacheStringRBTree::RB_RightRotate(RBTItem_* node) {
    return ThrowError(Rotate(node, kSides[1], m_pRoot, m_pNil));
}

/* ---- Insertion --------------------------------------------------------------------------- */

int CCacheStringRBTree::RB_Insert(RBTItem_* node) {
    if (node == nullptr || node == m_pNil) {
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_Insert - CL_BAD_PARAM - Impossibile aggiungere un nodo NULL "
            "oppure NIL sentinel.");
        return ThrowError(CL_BAD_PARAM);
    }
    if (node->key == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_Insert - CL_BAD_PARAM - Il nodo specificato contiene una "
            "chiave NULL e non pu"
            "\xF2"
            " essere inserito nell'albero.");
        return ThrowError(CL_BAD_PARAM);
    }
    // Descend as a search does; a key equal to a node's key goes to its right.
    RBTItem_* parent = m_pNil;
    RBTItem_* link = m_pRoot;
    bool goesLeft = false;
    while (!IsVacant(link, m_pNil)) {
        parent = link;
        // A null key in the tree (a removal in progress) is never greater: go right.
        goesLeft = link->key != nullptr && std::strcmp(node->key, link->key) < 0;
        link = goesLeft ? link->left : link->right;
    }
    node->parent = parent;
    if (IsVacant(parent, m_pNil))
        m_pRoot = node;
    else if (goesLeft)
        parent->left = node;
    else
        parent->right = node;
    node->left = m_pNil;
    node->right = m_pNil;
    node->color = RED;

    const int code = RB_InsertFixUp(node);
    if (code != CL_SUCCESS)
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_Insert - FAIL - La procedura di riarrangiamento dell'albero "
            "\xE8"
            " fallita con codice di errore <%d>.",
            code);
    return ThrowError(code);
}

namespace {
// Indexed by the side of z's parent: phases 2 and 3, then their mirrors 2bis and 3bis.
const char* const kPhase2Failure[2] = {
    "CCacheStringRBTree: RB_InsertFixUp - FAIL - Errore grave durante il completamento della "
    "procedura nella fase 2. RB_LeftRotate ha restituito errore <%d>.",
    "CCacheStringRBTree: RB_InsertFixUp - FAIL - Errore grave durante il completamento della "
    "procedura nella fase 2bis. RB_RightRotate ha restituito errore <%d>."};
const char* const kPhase3Failure[2] = {
    "CCacheStringRBTree: RB_InsertFixUp - FAIL - Errore grave durante il completamento della "
    "procedura nella fase 3. RB_RightRotate ha restituito errore <%d>.",
    "CCacheStringRBTree: RB_InsertFixUp - FAIL - Errore grave durante il completamento della "
    "procedura nella fase 3bis. RB_LeftRotate ha restituito errore <%d>."};
}  // namespace

/*
 * Restores property 2 after z entered the tree red. The drawings show z's parent p on the left
 * of the grandparent g (u is the uncle); with p on the right the same phases run mirrored, and
 * phases 2 and 3 are then called 2bis and 3bis.
 */
int CCacheStringRBTree::RB_InsertFixUp(RBTItem_* z) {
    if (z == nullptr || z == m_pNil) {
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_InsertFixUp - CL_BAD_PARAM - Impossibile eseguire la "
            "procedura: "
            "\xE8"
            " stato specificato un nodo NULL o la sentinella NIL.");
        return ThrowError(CL_BAD_PARAM);
    }
    auto rotate = [this](int sideIndex, RBTItem_* node) {
        return sideIndex == 0 ? RB_LeftRotate(node) : RB_RightRotate(node);
    };
    // Only a malformed tree makes a rotation fail, and by then a phase may have painted the
    // sentinel red; it is painted black again so that later operations still read it as a leaf.
    auto fail = [this](const char* format, int code) {
        CL_PrintDebugError(format, code);
        m_pNil->color = BLACK;
        return ThrowError(code);
    };

    // Loop invariant: z is red; only z and its parent may break property 2.
    while (z != m_pRoot && z->parent->color == RED) {
        RBTItem_* g = z->parent->parent;
        const Side& side = kSides[z->parent == g->left ? 0 : 1];
        RBTItem_* u = g->*side.far;
        if (u->color == RED) {
            /*
             * Phase 1: the uncle is red. Flip colours and go on from g, whose parent may be red.
             *
             *       G            g
             *      / \          / \
             *     p   u  -->   P   U
             *    /            /
             *   z            z
             */
            z->parent->color = BLACK;
            u->color = BLACK;
            g->color = RED;
            z = g;
            continue;
        }
        if (z == z->parent->*side.far) {
            /*
             * Phase 2 (2bis): the uncle is black and z the inner child. Rotate at p, so that the
             * old parent becomes the outer child and phase 3 applies to it.
             *
             *      G             G
             *     / \           / \
             *    p   U  -->    z   U
             *     \           /
             *      z         p
             */
            z = z->parent;
            const int code = rotate(side.index, z);
            if (code != CL_SUCCESS) return fail(kPhase2Failure[side.index], code);
        }
        /*
         * Phase 3 (3bis): the uncle is black and z the outer child. Rotate at g and recolour;
         * the subtree's top is black again, so the loop ends.
         *
         *        G           P
         *       / \         / \
         *      p   U  -->  z   g
         *     /                 \
         *    z                   U
         */
        z->parent->color = BLACK;
        z->parent->parent->color = RED;
        const int code = rotate(1 - side.index, z->parent->parent);
        if (code != CL_SUCCESS) return fail(kPhase3Failure[side.index], code);
    }
    m_pRoot->color = BLACK;
    return ThrowError(CL_SUCCESS);
}

/* ---- Deletion ---------------------------------------------------------------------------- */

int CCacheStringRBTree::RB_Delete(RBTItem_* z, void (*pfnDeleteKey)(char*&),
                                  void (*pfnDeleteValue)(void*)) {
    if (z == nullptr || z == m_pNil) {
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_Delete - CL_BAD_PARAM - Impossibile eliminare un nodo NULL o "
            "il nodo sentinella NIL.");
        return ThrowError(CL_BAD_PARAM);
    }
    // y, the node spliced out, has at most one child: z itself, or z's successor, whose key and
    // value then move into z.
    RBTItem_* y = IsVacant(z->left, m_pNil) || IsVacant(z->right, m_pNil)
                      ? z
                      : GetSafeNode(BST_TreeSuccessor(z));
    RBTItem_* x = GetSafeNode(!IsVacant(y->left, m_pNil) ? y->left : y->right);
    const unsigned int spliced = NodeIdentifier(y, m_pNil);

    // x takes y's place; when x is the sentinel its parent is borrowed for the fix-up.
    TakePlace(y, x, m_pRoot, m_pNil);

    // The deleted pair leaves the tree: key first, then value.
    if (pfnDeleteKey != nullptr && z->key != nullptr) {
        Keys::ReleaseAndForget(pfnDeleteKey, z->key);
    }
    if (pfnDeleteValue != nullptr && z->value != nullptr) {
        pfnDeleteValue(z->value);
        z->value = nullptr;
    }
    if (y != z) {
        z->key = y->key;
        z->value = y->value;
    }

    const int fixUp = y->color == BLACK ? RB_DeleteFixUp(x) : CL_SUCCESS;
    const int freed = FreeNode(y, nullptr, nullptr, false);
    if (m_pNil != nullptr) {
        m_pNil->parent = m_pNil;
        m_pNil->color = BLACK;
    }
    if (fixUp == CL_SUCCESS && freed == CL_SUCCESS) return ThrowError(CL_SUCCESS);
    CL_PrintDebugError(
        "CCacheStringRBTree: RB_Delete - FAIL - Errore rimozione nodo <%u>: FixUp ha restituito "
        "<%d>, FreeNode ha restituito <%d>.",
        spliced, fixUp, freed);
    return ThrowError(CL_ERROR);
}

/*
 * Restores property 3 after a black node was spliced out: x, which took its place, carries an
 * extra black that climbs until it lands on a red node or the root. The drawings show x on the
 * left of its parent p with sibling s; with x on the right the cases run mirrored (the "bis"
 * path). A failed rotation (a malformed tree only) is kept and reported at the end; the loop
 * still runs to its end.
 */
int CCacheStringRBTree::RB_DeleteFixUp(RBTItem_* x) {
    auto rotate = [this](int sideIndex, RBTItem_* node) {
        return sideIndex == 0 ? RB_LeftRotate(node) : RB_RightRotate(node);
    };
    int firstRotation[2] = {CL_SUCCESS, CL_SUCCESS};   // [left, right]
    int secondRotation[2] = {CL_SUCCESS, CL_SUCCESS};  // [left, right]
    bool mirrorPath = false;

    // Loop invariant: x is black, not the root, and one black short on its side.
    while (x != m_pRoot && x->color == BLACK) {
        const Side& side = kSides[x == x->parent->left ? 0 : 1];
        if (side.index == 1) mirrorPath = true;
        RBTItem_* s = x->parent->*side.far;
        if (s->color == RED) {
            /*
             * Case 1: the sibling is red. Rotate at p so that x gets a black sibling, then go on
             * with case 2, 3 or 4.
             *
             *     P               S
             *    / \             / \
             *   X   s    -->    p   Sr
             *      / \         / \
             *     Sl  Sr      X   Sl
             */
            s->color = BLACK;
            x->parent->color = RED;
            firstRotation[side.index] = rotate(side.index, x->parent);
            s = x->parent->*side.far;
        }
        if ((s->*side.near)->color == BLACK && (s->*side.far)->color == BLACK) {
            /*
             * Case 2: the sibling and both its children are black. Paint the sibling red and
             * move the extra black up to p.
             *
             *    (p)           (p)
             *    / \           / \
             *   X   S    -->  X   s
             *      / \           / \
             *     Sl  Sr        Sl  Sr
             */
            s->color = RED;
            x = x->parent;
            continue;
        }
        if ((s->*side.far)->color == BLACK) {
            /*
             * Case 3: the sibling's inner child is red, its outer child black. Rotate at s so
             * that the red child becomes the sibling's outer one, then case 4.
             *
             *   (p)           (p)
             *   / \           / \
             *  X   S    -->  X   Sl
             *     / \             \
             *    sl  Sr            s
             *                       \
             *                        Sr
             */
            (s->*side.near)->color = BLACK;
            s->color = RED;
            firstRotation[1 - side.index] = rotate(1 - side.index, s);
            s = x->parent->*side.far;
        }
        /*
         * Case 4: the sibling's outer child is red. Rotate at p and recolour; the extra black
         * is absorbed and the loop ends.
         *
         *      (p)             (s)
         *      / \             / \
         *     X   S     -->   P   Sr
         *        / \         / \
         *      (sl) sr      X  (sl)
         */
        s->color = x->parent->color;
        x->parent->color = BLACK;
        (s->*side.far)->color = BLACK;
        secondRotation[side.index] = rotate(side.index, x->parent);
        x = m_pRoot;
    }
    x->color = BLACK;

    if (firstRotation[0] == CL_SUCCESS && firstRotation[1] == CL_SUCCESS &&
        secondRotation[0] == CL_SUCCESS && secondRotation[1] == CL_SUCCESS)
        return ThrowError(CL_SUCCESS);
    if (!mirrorPath)
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_DeleteFixUp - FAIL - Rotazione sinistra <%d>, rotazione "
            "destra <%d>, seconda rotazione sinistra <%d>.",
            firstRotation[0], firstRotation[1], secondRotation[0]);
    else
        CL_PrintDebugError(
            "CCacheStringRBTree: RB_DeleteFixUp - FAIL - (percorso bis) Rotazione destra <%d>, "
            "rotazione sinistra <%d>, seconda rotazione destra <%d>.",
            firstRotation[1], firstRotation[0], secondRotation[1]);
    return ThrowError(CL_ERROR);
}

}  // namespace String
}  // namespace CacheLibrary
