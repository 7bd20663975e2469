/*
 * The string family of the cache library: caches keyed by NUL-terminated byte strings, compared
 * as strcmp does. A string cache either copies each key (duplicating mode) or keeps the caller's
 * pointer; the first insertion into an empty cache picks the mode. A cache and its iterator
 * handles belong to one thread at a time.
 */
#ifndef CL_STRING_H
#define CL_STRING_H

#include <cstddef>
#include <ostream>

#include "CacheLibrary.h"

namespace CacheLibrary {
namespace String {

// Byte order of strcmp; false when either key is null.
class CL_EXPORT CStringLess {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;

    bool operator()(const char* left, const char* right) const;
};

// True when both keys are non-null and equal.
class CL_EXPORT CStringEqual {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;

    bool operator()(const char* left, const char* right) const;
};

// 0 when one key is a beginning of the other, else the order of the first differing byte within
// the shorter length; -1 when either key is null.
class CL_EXPORT CStringLessPrefix {
public:
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef int result_type;

    int operator()(const char* left, const char* right) const;
};

// The interface of every string-keyed cache. Values are opaque pointers the cache never owns.
// Iteration copies the current key into the caller's buffer, which must hold the longest key
// plus its NUL. Protocol as for the integer family.
class CL_EXPORT CStringCache {
public:
    CStringCache();
    CStringCache(const CStringCache& source);
    CStringCache& operator=(const CStringCache& source);
    virtual ~CStringCache();

    virtual int Insert(char* key, void* value, int bDuplicateKey) = 0;
    virtual int Find(const char* key, void*& value) = 0;
    virtual int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) = 0;
    virtual int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) = 0;
    virtual int IsEmpty() = 0;
    virtual unsigned int GetItemsCount() = 0;
    virtual int GetFirst(void*& iterator, void*& value, char* key) = 0;
    virtual int GetNext(void*& iterator, void*& value, char* key) = 0;
    virtual int ReleaseIterator(void*& iterator) = 0;
    virtual int DuplicateIterator(const void* source, void*& destination) = 0;
    // Writes the dump to standard output.
    virtual void Dump() const;
    virtual void Dump(std::ostream& out) const;

    // The same operations for callers that keep integers as values.
    int Insert(char* key, long value, int bDuplicateKey);
    int Find(const char* key, long& value);
    int Delete(char* key, long& value, void (*pfnDeleteKey)(char*&));
    int GetFirst(void*& iterator, long& value, char* key);
    int GetNext(void*& iterator, long& value, char* key);

    // The result code of the last operation that returned one.
    int GetLastError();

protected:
    // Records the code as the last error and returns it.
    int ThrowError(int code);

    int m_bDuplicateKeys;
    int m_nLastError;
};

// ---- Hash cache: begin ----

// ---- Hash cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Vector cache: begin ----

// ---- Vector cache: end ----

/* ------------------------------------------------------------------------------------------ */

// ---- Red-black tree cache: begin ----

// The tree cache keeps its pairs in a red-black tree ordered by strcmp, with one black sentinel
// node standing for every missing child, for the root's parent and for the root of an empty tree.
// Handles: a GetFirst/GetNext handle is the current node itself (nothing allocated); a prefix
// handle is an allocated record holding its own copy of the prefix. The two kinds look alike
// and must each go to their own operations. Insert keeps every handle valid (a key inserted
// after the handle's key is still visited); Delete and DeleteAll may free a handle's node or
// move another key into it, so no handle may be used after either. Bytes per pair: one 48-byte
// node, plus the key's length and its NUL in duplicating mode, plus the allocator's overhead for
// each block. A tree and its handles belong to one thread at a time.

// Colour of a node: every node enters the tree red; the sentinel is always black.
enum RBColor { BLACK = 0, RED = 1 };

// One node of the tree; key and value are null only in the sentinel.
struct RBTItem_ {
    char* key;
    void* value;
    RBTItem_* parent;
    RBTItem_* left;
    RBTItem_* right;
    RBColor color;
};

// The handle of a prefix scan: the node last returned and the handle's own copy of the prefix.
// Nothing more is kept: a node whose key is shorter than the prefix is one of its beginnings,
// any other one lies in the run of keys that begin with it.
struct RBTPrefixIter_ {
    RBTItem_* pNode;
    char* keyPrefix;
};

class CL_EXPORT CCacheStringRBTree : public CStringCache {
public:
    using CStringCache::Delete;
    using CStringCache::Find;
    using CStringCache::GetFirst;
    using CStringCache::GetNext;
    using CStringCache::Insert;

    // An empty tree with its own sentinel (reported, and left without one, when it cannot be
    // allocated: such a tree stays empty and refuses insertions with CL_MEMORY_ERROR).
    CCacheStringRBTree();
    // A deep copy: own sentinel, nodes of the same shape and colours, own key copies in
    // duplicating mode, same options and last error. On allocation failure the copy is empty
    // and its last error is CL_MEMORY_ERROR.
    CCacheStringRBTree(const CCacheStringRBTree& source);
    // Releases this tree's nodes (and key copies in duplicating mode), then copies as above;
    // self-assignment changes nothing.
    CCacheStringRBTree& operator=(const CCacheStringRBTree& source);
    // Reports a tree that still holds pairs, then frees its nodes and sentinel; calls no
    // callback, so keys and values left in the tree stay the caller's business.
    ~CCacheStringRBTree() override;

    // Adds the pair: CL_ALREADY_EXISTS for a present key, CL_MEMORY_ERROR when the key copy or
    // the node cannot be allocated (nothing kept), CL_BAD_PARAM for a null key.
    int Insert(char* key, void* value, int bDuplicateKey) override;
    // The value stored under the key, or CL_NOT_FOUND with the out-parameter untouched.
    int Find(const char* key, void*& value) override;
    // Removes the pair and hands its value back; the stored key goes to the callback.
    int Delete(char* key, void*& value, void (*pfnDeleteKey)(char*&)) override;
    // Removes every pair, passing each value and key to the callbacks; CL_ERROR when both are
    // null (nothing removed).
    int DeleteAll(void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&)) override;
    // 1 when the tree holds no pair, else 0.
    int IsEmpty() override;
    // The number of pairs.
    unsigned int GetItemsCount() override;
    // Starts an iteration in ascending key order at the smallest key.
    int GetFirst(void*& iterator, void*& value, char* key) override;
    // Moves to the next key; at the end clears the handle and returns CL_NOT_FOUND.
    int GetNext(void*& iterator, void*& value, char* key) override;
    // Clears the handle; nothing is allocated for it.
    int ReleaseIterator(void*& iterator) override;
    // A second handle on the same node, advancing on its own.
    int DuplicateIterator(const void* source, void*& destination) override;
    // Writes the dump (members, root, sentinel and the node listing) to standard output.
    void Dump() const override;
    // Writes the dump to the stream.
    void Dump(std::ostream& out) const override;

    // Starts a scan, in ascending key order, of the keys that match the prefix: those that begin
    // with it and those that are themselves a beginning of it (so "" matches everything). The
    // handle must be null; no match gives CL_NOT_FOUND and allocates nothing.
    int GetFirstByPrefix(const char* prefix, void*& iterator, void*& value, char* key);
    int GetFirstByPrefix(const char* prefix, void*& iterator, long& value, char* key);
    // Moves to the next matching key; at the end releases the handle and returns CL_NOT_FOUND.
    int GetNextByPrefix(void*& iterator, void*& value, char* key);
    int GetNextByPrefix(void*& iterator, long& value, char* key);
    // Ends a prefix scan early; a null handle is accepted.
    int ReleaseIteratorPrefix(void*& iterator);

    // The node listing: the sentinel (when drawn), then one line per node in key order.
    void PrintTree(std::ostream& os) const;
    // The debug walk: writes nothing anywhere.
    void PrintTreeDbg() const;
    // Writes the tree as a new DOT file "<directory>/<fileName or DotTree>[_n].dot", never
    // overwriting an existing file; 0 when written, 1 when no file could be created.
    int CreateDotFile(const char* fileName, const char* directory) const;

    // Whether the listing and the DOT graph show the sentinel (initially true).
    void SetDrawSentinel(bool bDrawSentinel);
    bool GetDrawSentinel() const;
    // Whether the DOT graph carries an edge from each node to its parent (initially false).
    void SetDrawParent(bool bDrawParent);
    bool GetDrawParent() const;

    // The tree's sentinel, and its root (the sentinel when the tree is empty).
    RBTItem_* GetNilNode() const;
    RBTItem_* GetRootNode() const;

protected:
    // The node itself, or the sentinel for a null pointer.
    RBTItem_* GetSafeNode(RBTItem_* node) const;
    // A new node holding the key pointer as passed (never copied); null on failure.
    RBTItem_* AllocNode(const char* key, void* value, RBTItem_* parent, RBTItem_* left,
                        RBTItem_* right, RBColor color);
    // Writes the six fields; the sentinel only with bAllowSentinel.
    int SetNode(RBTItem_* node, const char* key, void* value, RBTItem_* parent, RBTItem_* left,
                RBTItem_* right, RBColor color, bool bAllowSentinel);
    // Passes value then key to the callbacks (when given and not null), frees the node and
    // nulls the pointer; the sentinel only with bAllowSentinel.
    int FreeNode(RBTItem_*& node, void (*pfnDeleteValue)(void*), void (*pfnDeleteKey)(char*&),
                 bool bAllowSentinel);

    // The walks: none recurses; a null link counts as the sentinel.
    RBTItem_* BST_IterativeTreeSearch(const char* key) const;
    RBTItem_* BST_TreeMinimum(RBTItem_* node) const;
    RBTItem_* BST_TreeMaximum(RBTItem_* node) const;
    RBTItem_* BST_TreeSuccessor(RBTItem_* node) const;
    RBTItem_* BST_TreePredecessor(RBTItem_* node) const;

    // The first node of a prefix scan (the smallest matching key), or null.
    RBTItem_* FindFirstNodeWithPrefixKey(const char* prefix) const;

    // Rotations and the red-black insertion and deletion with their fix-ups.
    int RB_LeftRotate(RBTItem_* node);
    int RB_RightRotate(RBTItem_* node);
    int RB_Insert(RBTItem_* node);
    int RB_InsertFixUp(RBTItem_* node);
    int RB_Delete(RBTItem_* node, void (*pfnDeleteKey)(char*&), void (*pfnDeleteValue)(void*));
    int RB_DeleteFixUp(RBTItem_* node);

    // The node line of the listing, and the in-order walk of a subtree writing them.
    void PrintNode(std::ostream& os, RBTItem_* node) const;
    void PrintInorderTreeWalk(std::ostream& os, RBTItem_* node) const;
    // Debug counterparts: they write nothing.
    void PrintNodeDbg(RBTItem_* node) const;
    void PrintInorderTreeWalkDbg(RBTItem_* node) const;
    // One DOT block (node statement, edges P, L, R, empty line), and the in-order walk of them.
    void PrintNodeDot(std::ostream& os, RBTItem_* node) const;
    void PrintInorderTreeWalkDot(std::ostream& os, RBTItem_* node) const;
    // The first DOT file name that does not exist yet, newly allocated (delete[]), creating
    // the directory first; null when a piece cannot be allocated.
    char* GetDotFileName(const char* fileName, const char* directory) const;

    RBTItem_* m_pRoot;
    RBTItem_* m_pNil;
    unsigned int m_uCountElements;
    bool m_bDrawSentinel;
    bool m_bDrawParent;

    friend std::ostream& operator<<(std::ostream& os, const CCacheStringRBTree& tree);
};

// The node listing of a non-empty tree, or "No items."; not exported.
std::ostream& operator<<(std::ostream& os, const CCacheStringRBTree& tree);

inline CCacheStringRBTree::CCacheStringRBTree()
    : CStringCache(),
      m_pRoot(nullptr),
      m_pNil(nullptr),
      m_uCountElements(0),
      m_bDrawSentinel(true),
      m_bDrawParent(false) {
    m_pNil = AllocNode(nullptr, nullptr, nullptr, nullptr, nullptr, BLACK);
    CL_ASSERT_IN(m_pNil, "HeaderFiles/CL_String.h");
    SetNode(m_pNil, nullptr, nullptr, m_pNil, m_pNil, m_pNil, BLACK, true);
    m_pRoot = m_pNil;
}

// ---- Red-black tree cache: end ----

/* ------------------------------------------------------------------------------------------ */

}  // namespace String
}  // namespace CacheLibrary

#endif  // CL_STRING_H
