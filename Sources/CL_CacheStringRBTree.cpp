/*
 * The red-black tree cache: a string-keyed cache over a red-black tree with one sentinel node
 * per tree. This file holds the node primitives, the search-tree walks, the rotations, the
 * insertion and deletion with their fix-ups, the cache operations built on them and the prefix
 * scan; the listing, the dump and the DOT export live in CL_CacheStringRBTreePrint.cpp, all but
 * the choice of a DOT file name, which is here.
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
#include <cstdio>
#include <cstring>
#include <new>

#include "CL_String.h"
#include "KeyOwnership.h"
#include "Platform.h"
#include "RBTreeLinks.h"
#include "ValueConversion.h"

namespace CacheLibrary {
namespace String {

using RBTreeLinks::IsVacant;
using RBTreeLinks::NodeIdentifier;

namespace {

const char kClassName[] = "CCacheStringRBTree";

// One side of a node and the other. The rotation and both fix-ups are written once for a node
// hanging on the left of its parent and run mirrored (the "bis" cases) for the right.
struct Side {
    RBTItem_* RBTItem_::*near;  // the link on this side
    RBTItem_* RBTItem_::*far;   // the link on the other side
    int index;                  // 0 left, 1 right: also picks the rotation and its texts
};
const Side kSides[2] = {{&RBTItem_::left, &RBTItem_::right, 0},
                        {&RBTItem_::right, &RBTItem_::left, 1}};

// The last node reached from `node` (not vacant) by following `link` while it leads somewhere.
RBTItem_* Outermost(RBTItem_* node, RBTItem_* RBTItem_::*link, const RBTItem_* nil) {
    while (!IsVacant(node->*link, nil)) node = node->*link;
    return node;
}

// The in-order neighbour of `node` (not vacant) on `side`: the successor for the right side,
// the predecessor for the left. The sentinel past the last node, null on a broken parent link.
RBTItem_* Neighbour(RBTItem_* node, const Side& side, RBTItem_* nil) {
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
void DeliverPair(const RBTItem_* node, void*& value, char* key) {
    value = node->value;
    if (key == nullptr) return;
    if (node->key == nullptr)
        key[0] = '\0';
    else
        std::strcpy(key, node->key);
}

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

// Frees every node of the subtree below `top` (never the sentinel) without recursion, and the
// key copies when asked; no callback is called. Used where the tree drops its own storage.
void FreeSubtree(RBTItem_* top, const RBTItem_* nil, bool releaseKeyCopies) {
    RBTItem_* node = top;
    while (!IsVacant(node, nil)) {
        if (!IsVacant(node->left, nil)) {
            node = node->left;
            continue;
        }
        if (!IsVacant(node->right, nil)) {
            node = node->right;
            continue;
        }
        RBTItem_* parent = node == top ? nullptr : node->parent;
        if (parent != nullptr) (parent->left == node ? parent->left : parent->right) = nullptr;
        if (releaseKeyCopies) CL_DeleteKeyString(node->key);
        delete node;
        node = parent;
    }
}

// A copy of one node hanging from `parent`, with vacant children; null (reported) when the key
// copy or the node cannot be allocated, with nothing left allocated.
RBTItem_* CloneNode(const RBTItem_* source, RBTItem_* parent, RBTItem_* nil, bool copyKeys) {
    char* keyCopy = copyKeys ? KeyOwnership::MakeStoredKey(source->key, 1) : source->key;
    CL_ASSERT(keyCopy);
    if (keyCopy == nullptr) return nullptr;
    RBTItem_* nodeCopy =
        new (std::nothrow) RBTItem_{keyCopy, source->value, parent, nil, nil, source->color};
    CL_ASSERT(nodeCopy);
    if (nodeCopy == nullptr && copyKeys) CL_DeleteKeyString(keyCopy);
    return nodeCopy;
}

// A copy of the subtree below `sourceTop` with the same shape and colours, hanging from `nil`,
// built without recursion by following the source's parent links back up. Returns its top, or
// null when an allocation failed, in which case the partial copy has been freed.
RBTItem_* CloneSubtree(const RBTItem_* sourceTop, const RBTItem_* sourceNil, RBTItem_* nil,
                       bool copyKeys) {
    RBTItem_* top = CloneNode(sourceTop, nil, nil, copyKeys);
    const RBTItem_* from = sourceTop;
    RBTItem_* to = top;
    while (to != nullptr) {
        RBTItem_* RBTItem_::*pending = nullptr;
        if (!IsVacant(from->left, sourceNil) && to->left == nil)
            pending = &RBTItem_::left;
        else if (!IsVacant(from->right, sourceNil) && to->right == nil)
            pending = &RBTItem_::right;
        if (pending == nullptr) {
            if (from == sourceTop) return top;
            from = from->parent;
            to = to->parent;
            continue;
        }
        RBTItem_* child = CloneNode(from->*pending, to, nil, copyKeys);
        if (child == nullptr) {
            FreeSubtree(top, nil, copyKeys);
            return nullptr;
        }
        to->*pending = child;
        from = from->*pending;
        to = child;
    }
    return nullptr;
}

}  // namespace

/* ---- Construction, copies and destruction ------------------------------------------------ */

CCacheStringRBTree::CCacheStringRBTree(const CCacheStringRBTree& source) : CCacheStringRBTree() {
    *this = source;
}

CCacheStringRBTree& CCacheStringRBTree::operator=(const CCacheStringRBTree& source) {
    if (this == &source) return *this;
    FreeSubtree(m_pRoot, m_pNil, m_bDuplicateKeys != 0);
    m_pRoot = m_pNil;
    m_uCountElements = 0;
    CStringCache::operator=(source);
    m_bDrawSentinel = source.m_bDrawSentinel;
    m_bDrawParent = source.m_bDrawParent;
    if (IsVacant(source.m_pRoot, source.m_pNil)) return *this;
    RBTItem_* top = !RestoreSentinel() ? nullptr
                                       : CloneSubtree(source.m_pRoot, source.m_pNil, m_pNil,
                                                      m_bDuplicateKeys != 0);
    if (top == nullptr) {
        ThrowError(CL_MEMORY_ERROR);
        return *this;
    }
    m_pRoot = top;
    m_uCountElements = source.m_uCountElements;
    return *this;
}

bool CCacheStringRBTree::RestoreSentinel() {
    if (m_pNil != nullptr) return true;
    m_pNil = AllocNode(nullptr, nullptr, nullptr, nullptr, nullptr, BLACK);
    if (m_pNil == nullptr) return false;
    SetNode(m_pNil, nullptr, nullptr, m_pNil, m_pNil, m_pNil, BLACK, true);
    m_pRoot = m_pNil;
    return true;
}

CCacheStringRBTree::~CCacheStringRBTree() {
    if (m_uCountElements != 0)
        CL_PrintDebugError(
            "CCacheStringRBTree: MEMORY LEAK! L'oggetto "
            "\xE8"
            " stato distrutto senza prima essere svuotato dagli elementi "
            "contenuti.");
    // The nodes are the tree's own storage; the keys and values they still hold are not.
    FreeSubtree(m_pRoot, m_pNil, false);
    if (FreeNode(m_pNil, nullptr, nullptr, true) != CL_SUCCESS)
        CL_PrintDebugError(
            "CCacheStringRBTree: Distruttore - FAIL - FreeNode ha restituito codice di errore "
            "<%d>.",
            m_nLastError);
    m_pNil = nullptr;
    m_pRoot = nullptr;
    m_uCountElements = 0;
}

/* ---- Cache operations -------------------------------------------------------------------- */

int CCacheStringRBTree::Insert(char* key, void* value, int bDuplicateKey) {
    int code = KeyOwnership::CheckKeyNotNull(kClassName, "Insert", key);
    if (code == CL_SUCCESS)
        code = KeyOwnership::AdoptInsertionMode(kClassName, m_bDuplicateKeys, GetItemsCount(),
                                                bDuplicateKey);
    if (code != CL_SUCCESS) return ThrowError(code);

    void* present = nullptr;
    code = Find(key, present);
    if (code == CL_SUCCESS) return ThrowError(CL_ALREADY_EXISTS);
    if (code != CL_NOT_FOUND) {
        CL_PrintDebugError(
            "CCacheStringRBTree: Insert - CL_ERROR - La ricerca ha avuto un errore; key=<%s>.",
            key);
        return ThrowError(CL_ERROR);
    }

    char* storedKey = KeyOwnership::MakeStoredKey(key, bDuplicateKey);
    if (storedKey == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: Insert - CL_MEMORY_ERROR - Impossibile allocare chiave "
            "duplicata.");
        return ThrowError(CL_MEMORY_ERROR);
    }
    // A tree whose sentinel could not be allocated has nothing to hang a node on.
    RBTItem_* node =
        !RestoreSentinel() ? nullptr : AllocNode(storedKey, value, m_pNil, m_pNil, m_pNil, RED);
    if (node == nullptr) {
        KeyOwnership::DiscardStoredKey(storedKey, bDuplicateKey);
        CL_PrintDebugError(
            "CCacheStringRBTree: Insert - CL_MEMORY_ERROR - Impossibile allocare il nuovo nodo.");
        return ThrowError(CL_MEMORY_ERROR);
    }

    code = RB_Insert(node);
    // RB_Insert refuses before linking only a null node, the sentinel or a null key, none of
    // which can come from here: a failure comes from the fix-up of a malformed tree, after the
    // node was linked. The node and its key then belong to the tree, so they are counted and
    // kept rather than freed under the tree's feet.
    ++m_uCountElements;
    if (code != CL_SUCCESS) {
        CL_PrintDebugError(
            "CCacheStringRBTree: Insert - FAIL - Errore grave durante il completamento "
            "dell'inserimento. RB_Insert ha restituito errore <%d>.",
            code);
        return ThrowError(code);
    }
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::Find(const char* key, void*& value) {
    if (key == nullptr) return ThrowError(KeyOwnership::CheckKeyNotNull(kClassName, "Find", key));
    RBTItem_* node = GetSafeNode(BST_IterativeTreeSearch(key));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    value = node->value;
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    int code = KeyOwnership::CheckKeyNotNull(kClassName, "Delete", key);
    if (code == CL_SUCCESS)
        code = KeyOwnership::CheckKeyRelease(kClassName, "Delete", m_bDuplicateKeys, IsEmpty() != 0,
                                             pfnDeleteKey);
    if (code != CL_SUCCESS) return ThrowError(code);

    RBTItem_* node = GetSafeNode(BST_IterativeTreeSearch(key));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    value = node->value;
    code = RB_Delete(node, pfnDeleteKey, nullptr);
    // Even a failed RB_Delete (a malformed tree) has unlinked and freed one node by then, so
    // the count follows the tree.
    if (m_uCountElements != 0) --m_uCountElements;
    if (code != CL_SUCCESS) {
        CL_PrintDebugError(
            "CCacheStringRBTree: Delete - FAIL - RB_Delete ha restituito <%d> - key=<%s>, "
            "value=<%p>.",
            code, key, value);
        return ThrowError(CL_ERROR);
    }
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) {
    if (pfnDeleteValue == nullptr && pfnDeleteKey == nullptr) return ThrowError(CL_ERROR);
    const int code = KeyOwnership::CheckKeyRelease(kClassName, "DeleteAll", m_bDuplicateKeys,
                                                   IsEmpty() != 0, pfnDeleteKey);
    if (code != CL_SUCCESS) return ThrowError(code);

    // Deleting the root each time hands every pair to the callbacks exactly once.
    while (!IsVacant(m_pRoot, m_pNil)) {
        const unsigned int rootId = NodeIdentifier(m_pRoot, m_pNil);
        const int deleted = RB_Delete(m_pRoot, pfnDeleteKey, pfnDeleteValue);
        if (m_uCountElements != 0) --m_uCountElements;  // a node is gone even on failure
        if (deleted != CL_SUCCESS) {
            CL_PrintDebugError(
                "CCacheStringRBTree: DeleteAll - FAIL - IdNodo=<%u>: RB_Delete ha restituito "
                "<%d>.",
                rootId, deleted);
            return ThrowError(CL_ERROR);
        }
    }
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}

unsigned int CCacheStringRBTree::GetItemsCount() {
    return m_uCountElements;
}

int CCacheStringRBTree::GetFirst(void*& iterator, void*& value, char* key) {
    if (iterator != nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetFirst - CL_BAD_PARAM - L'iteratore non rispetta la "
            "convenzione NULL.");
        return ThrowError(CL_BAD_PARAM);
    }
    RBTItem_* node = GetSafeNode(BST_TreeMinimum(m_pRoot));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    iterator = node;
    DeliverPair(node, value, key);
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::GetNext(void*& iterator, void*& value, char* key) {
    if (iterator == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetNext - CL_BAD_PARAM - L'iteratore non rispetta la "
            "convenzione NULL.");
        return ThrowError(CL_BAD_PARAM);
    }
    RBTItem_* node = GetSafeNode(BST_TreeSuccessor(static_cast<RBTItem_*>(iterator)));
    if (node == m_pNil) {
        iterator = nullptr;
        return ThrowError(CL_NOT_FOUND);
    }
    iterator = node;
    DeliverPair(node, value, key);
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::ReleaseIterator(void*& iterator) {
    iterator = nullptr;
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::DuplicateIterator(const void* source, void*& destination) {
    if (source == nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: DuplicateIterator - CL_BAD_PARAM - L'iteratore sorgente risulta "
            "NULL.");
        return ThrowError(CL_BAD_PARAM);
    }
    if (destination != nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: DuplicateIterator - CL_BAD_PARAM - L'iteratore destinazione non "
            "rispetta la convenzione (non "
            "\xE8"
            " NULL).");
        return ThrowError(CL_BAD_PARAM);
    }
    destination = const_cast<void*>(source);
    return ThrowError(CL_SUCCESS);
}

/* ---- Options and accessors --------------------------------------------------------------- */

void CCacheStringRBTree::SetDrawSentinel(bool bDrawSentinel) {
    m_bDrawSentinel = bDrawSentinel;
}
bool CCacheStringRBTree::GetDrawSentinel() const {
    return m_bDrawSentinel;
}
void CCacheStringRBTree::SetDrawParent(bool bDrawParent) {
    m_bDrawParent = bDrawParent;
}
bool CCacheStringRBTree::GetDrawParent() const {
    return m_bDrawParent;
}

RBTItem_* CCacheStringRBTree::GetNilNode() const {
    return m_pNil;
}
RBTItem_* CCacheStringRBTree::GetRootNode() const {
    return m_pRoot;
}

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
    if (node->key != nullptr) KeyOwnership::ReleaseKey(pfnDeleteKey, node->key);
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
        RBTItem_* gparent = z->parent->parent;
        const Side& side = kSides[z->parent == gparent->left ? 0 : 1];
        RBTItem_* uncle = gparent->*side.far;
        if (uncle->color == RED) {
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
            uncle->color = BLACK;
            gparent->color = RED;
            z = gparent;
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
        KeyOwnership::ReleaseKey(pfnDeleteKey, z->key);
        z->key = nullptr;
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
        RBTItem_* w = x->parent->*side.far;
        if (w->color == RED) {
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
            w->color = BLACK;
            x->parent->color = RED;
            firstRotation[side.index] = rotate(side.index, x->parent);
            w = x->parent->*side.far;
        }
        if ((w->*side.near)->color == BLACK && (w->*side.far)->color == BLACK) {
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
            w->color = RED;
            x = x->parent;
            continue;
        }
        if ((w->*side.far)->color == BLACK) {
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
            (w->*side.near)->color = BLACK;
            w->color = RED;
            firstRotation[1 - side.index] = rotate(1 - side.index, w);
            w = x->parent->*side.far;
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
        w->color = x->parent->color;
        x->parent->color = BLACK;
        (w->*side.far)->color = BLACK;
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
    if (iterator != nullptr) {
        CL_PrintDebugError(
            "CCacheStringRBTree: GetFirstByPrefix - CL_BAD_PARAM - L'iteratore non rispetta la "
            "convenzione NULL.");
        return ThrowError(CL_BAD_PARAM);
    }
    if (prefix == nullptr)
        return ThrowError(KeyOwnership::CheckKeyNotNull(kClassName, "GetFirstByPrefix", prefix));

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
        CL_PrintDebugError(
            "CCacheStringRBTree: GetNextByPrefix - CL_BAD_PARAM - L'iteratore non rispetta la "
            "convenzione NULL.");
        return ThrowError(CL_BAD_PARAM);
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

/* ---- DOT file names ---------------------------------------------------------------------- */

namespace {

const char kDefaultBaseName[] = "DotTree";
const char kDotExtension[] = ".dot";

// The candidate name for counter n: directory text, base name, "_<n>" unless n is 0, ".dot".
// Null when it cannot be allocated.
char* ComposeCandidate(const char* directoryText, const char* baseName, unsigned long n) {
    char counter[24] = "";
    if (n != 0) std::snprintf(counter, sizeof counter, "_%lu", n);
    const std::size_t length = std::strlen(directoryText) + std::strlen(baseName) +
                               std::strlen(counter) + std::strlen(kDotExtension);
    char* candidate = new (std::nothrow) char[length + 1];
    if (candidate != nullptr)
        std::snprintf(candidate, length + 1, "%s%s%s%s", directoryText, baseName, counter,
                      kDotExtension);
    return candidate;
}

}  // namespace

char* CCacheStringRBTree::GetDotFileName(const char* fileName, const char* directory) const {
    // The directory text: empty, or the directory with exactly one separator after it.
    const std::size_t directoryLength = directory != nullptr ? std::strlen(directory) : 0;
    const bool addSeparator =
        directory != nullptr &&
        (directoryLength == 0 || !Platform::IsDirectorySeparator(directory[directoryLength - 1]));
    char* RealPath = new (std::nothrow) char[directoryLength + (addSeparator ? 2 : 1)]();
    CL_ASSERT(RealPath);
    if (RealPath == nullptr) return nullptr;
    if (directory != nullptr) std::memcpy(RealPath, directory, directoryLength);
    if (addSeparator) RealPath[directoryLength] = Platform::kDirectorySeparator;
    // Only the last level is created; a refusal (it exists, no rights, ...) shows later, when
    // the file cannot be created.
    if (RealPath[0] != '\0') Platform::MakeDirectory(RealPath);

    const char* baseName = fileName != nullptr && fileName[0] != '\0' ? fileName : kDefaultBaseName;
    char* RealFileName = new (std::nothrow) char[std::strlen(baseName) + 1];
    CL_ASSERT(RealFileName);
    if (RealFileName == nullptr) {
        delete[] RealPath;
        return nullptr;
    }
    std::strcpy(RealFileName, baseName);

    // The first candidate under which nothing exists yet, readable or not.
    char* candidate = nullptr;
    for (unsigned long n = 0;; ++n) {
        candidate = ComposeCandidate(RealPath, RealFileName, n);
        if (candidate == nullptr || !Platform::NameTaken(candidate)) break;
        delete[] candidate;
    }
    delete[] RealPath;
    delete[] RealFileName;
    return candidate;
}

}  // namespace String
}  // namespace CacheLibrary
