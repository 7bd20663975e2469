// SPDX-License-Identifier: MIT
/*
 * The red-black tree cache: a string-keyed cache over a red-black tree with one sentinel node
 * per tree. This file holds the cache operations and the copies; the tree itself (node
 * primitives, walks, rotations, insertion and deletion with their fix-ups) is in
 * CL_CacheStringRBTreeCore.cpp, the prefix scan in CL_CacheStringRBTreePrefix.cpp, and the
 * listing, the dump and the DOT export in CL_CacheStringRBTreePrint.cpp (the export's file name
 * is chosen here).
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "CL_String.h"
#include "HandleRules.h"
#include "KeyFamily.h"
#include "Platform.h"
#include "RBTreeLinks.h"

namespace CacheLibrary {
namespace String {

using RBTreeLinks::DeliverPair;
using RBTreeLinks::IsVacant;
using RBTreeLinks::kClassName;
using RBTreeLinks::NodeIdentifier;
typedef KeyFamily<char*> Keys;

namespace {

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
    char* keyCopy = source->key;
    if (copyKeys) Keys::MakeStoredKey(source->key, 1, keyCopy);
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
    int code = Keys::CheckInsertion(kClassName, *this, m_bDuplicateKeys, key, bDuplicateKey);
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

    char* storedKey = nullptr;
    if (!Keys::MakeStoredKey(key, bDuplicateKey, storedKey))
        return ThrowError(RefuseKeyCopy(kClassName));
    // A tree whose sentinel could not be allocated has nothing to hang a node on.
    RBTItem_* node =
        !RestoreSentinel() ? nullptr : AllocNode(storedKey, value, m_pNil, m_pNil, m_pNil, RED);
    if (node == nullptr) {
        Keys::DiscardStoredKey(storedKey, bDuplicateKey);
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
    if (key == nullptr) return ThrowError(Keys::CheckLookup(kClassName, "Find", key));
    RBTItem_* node = GetSafeNode(BST_IterativeTreeSearch(key));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    value = node->value;
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) {
    int code = Keys::CheckRemoval(kClassName, *this, m_bDuplicateKeys, key, pfnDeleteKey);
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
    const int code = Keys::CheckReleaseAll(kClassName, *this, m_bDuplicateKeys, pfnDeleteKey);
    if (code != CL_SUCCESS) return ThrowError(code);

    // Deleting the root each time hands every pair to the callbacks exactly once. The tree
    // leaves the cache first, sentinel and all: the callbacks meet an empty tree without a
    // sentinel (an insertion gives it a new one), and what they insert stays. Each deletion runs
    // on the detached tree, swapped into the members for that call alone, and the pair's
    // callbacks run once the detached tree is whole again and the cache's own members are back.
    struct Tree {
        RBTItem_* root;
        RBTItem_* nil;
        unsigned int count;
    } released{m_pRoot, m_pNil, m_uCountElements};
    auto swapTree = [this, &released] {
        std::swap(m_pRoot, released.root);
        std::swap(m_pNil, released.nil);
        std::swap(m_uCountElements, released.count);
    };
    m_pRoot = nullptr;
    m_pNil = nullptr;
    m_uCountElements = 0;
    int result = CL_SUCCESS;
    while (result == CL_SUCCESS && !IsVacant(released.root, released.nil)) {
        char* key = released.root->key;
        void* value = released.root->value;
        const unsigned int rootId = NodeIdentifier(released.root, released.nil);
        swapTree();
        const int deleted = RB_Delete(m_pRoot, nullptr, nullptr);
        if (m_uCountElements != 0) --m_uCountElements;  // a node is gone even on failure
        swapTree();
        // The deleted pair leaves the tree: key first, then value.
        if (key != nullptr) Keys::ReleaseAndForget(pfnDeleteKey, key);
        if (pfnDeleteValue != nullptr && value != nullptr) pfnDeleteValue(value);
        if (deleted != CL_SUCCESS) {
            CL_PrintDebugError(
                "CCacheStringRBTree: DeleteAll - FAIL - IdNodo=<%u>: RB_Delete ha restituito "
                "<%d>.",
                rootId, deleted);
            result = CL_ERROR;
        }
    }
    // Callbacks that left the cache without a sentinel get the detached one back, with the
    // pairs a failure left in it. Callbacks that gave the cache a tree of its own keep it; the
    // detached sentinel goes, with the nodes a failure left, as the destructor frees them.
    if (m_pNil == nullptr) {
        swapTree();
        if (m_pRoot == nullptr) m_pRoot = m_pNil;
    } else {
        FreeSubtree(released.root, released.nil, false);
        delete released.nil;
    }
    return ThrowError(result);
}

int CCacheStringRBTree::IsEmpty() {
    return m_uCountElements == 0 ? 1 : 0;
}

unsigned int CCacheStringRBTree::GetItemsCount() {
    return m_uCountElements;
}

int CCacheStringRBTree::GetFirst(void*& iterator, void*& value, char* key) {
    const int checked = HandleRules::CheckStartHandle(kClassName, iterator);
    if (checked != CL_SUCCESS) return ThrowError(checked);
    RBTItem_* node = GetSafeNode(BST_TreeMinimum(m_pRoot));
    if (node == m_pNil) return ThrowError(CL_NOT_FOUND);
    iterator = node;
    DeliverPair(node, value, key);
    return ThrowError(CL_SUCCESS);
}

int CCacheStringRBTree::GetNext(void*& iterator, void*& value, char* key) {
    if (iterator == nullptr) {
        return ThrowError(
            HandleRules::RefuseHandle(kClassName, "GetNext", HandleRules::kNotNullConvention));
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
    const int checked = HandleRules::CheckDuplication(kClassName, source, destination);
    if (checked != CL_SUCCESS) return ThrowError(checked);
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

/* ---- DOT file names ---------------------------------------------------------------------- */

// The name of a DOT export is chosen here, beside the cache's other operations, because the
// assertion reports of its pieces name this source file and the line of their check; the export
// itself is in CL_CacheStringRBTreePrint.cpp.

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
