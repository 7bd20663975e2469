// SPDX-License-Identifier: MIT
/*
 * Callbacks that come back into the cache that is calling them: the value and key callbacks of
 * DeleteAll and Delete look the same cache up, walk an iteration and (the tree) scan prefixes
 * while the cache is being emptied. Nothing may crash, what the cache answers meanwhile must be
 * one of its own pairs, every pair reaches its callbacks exactly once, and the cache works as
 * before afterwards. One table runs every way of emptying over all seven caches. A typed suite
 * inserts from DeleteAll's callbacks, which meet an empty cache and whose pairs stay. A last
 * group gives a linked tree node a null key, which every descent of the tree must pass on the
 * right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheKinds.h"
#include "CacheStringMap.h"
#include "DiagnosticCapture.h"
#include "RBTreeInvariants.h"

namespace {

using namespace CacheLibrary;

constexpr int kPairs = 40;
constexpr int kNone = -1;

// The values are addresses in this array, so a value tells which pair it belongs to.
int g_slots[kPairs];

int IndexOfValue(const void* value) {
    const int* slot = static_cast<const int*>(value);
    return slot >= g_slots && slot < g_slots + kPairs ? static_cast<int>(slot - g_slots) : kNone;
}

// How the cache is emptied while the callbacks re-enter it.
enum class Removal {
    kDeleteAllCopiedKeys,  // DeleteAll, value callback re-enters, keys copied (CL_DeleteKeyString)
    kDeleteAllCallerKeys,  // DeleteAll, both callbacks re-enter, the caller's keys
    kDeleteAllKeysOnly,    // DeleteAll with a re-entering key callback and no value callback
    kDeleteEach            // Delete of every key in turn, the key callback re-enters
};

// A cache under test as the callbacks see it. Each family fills it, probes it from inside a
// callback, and empties it in the requested way; the counts are checked by the test.
class Subject {
public:
    virtual ~Subject() = default;
    virtual void Fill(int mode) = 0;
    // Looks every key up, walks an iteration and scans prefixes, checking each answer.
    virtual void Probe() = 0;
    virtual int Empty(Removal removal) = 0;
    virtual unsigned int Count() = 0;
    // The pairs an undisturbed iteration visits.
    virtual int Walk() = 0;

    int deliveries[kPairs] = {};   // value callback calls (Delete: values handed back)
    int keyReleases[kPairs] = {};  // key callback calls, when the keys are the caller's
    int current = kNone;           // the pair whose callback is running
    bool probing = true;           // callbacks re-enter only while set

    // One answer of the cache: a value and, when the caller knows it, the pair its key names.
    // Only the pair whose callbacks are running may answer half taken apart, its value already
    // cleared. Any other answer is a pair's own value, and since every cache runs a pair's
    // callbacks one right after the other, a pair that has seen one must not answer any more.
    void CheckAnswer(const void* value, int keyIndex, const char* where) {
        if (value == nullptr) {
            EXPECT_NE(kNone, current) << where << ": a null value outside the callbacks";
            if (keyIndex != kNone) {
                EXPECT_EQ(current, keyIndex) << where << ": a cleared value";
            }
            return;
        }
        const int index = IndexOfValue(value);
        ASSERT_NE(kNone, index) << where << ": a value that is not one of the pairs";
        if (keyIndex != kNone) {
            EXPECT_EQ(keyIndex, index) << where << ": key of another pair";
        }
        if (index == current) return;
        EXPECT_EQ(0, deliveries[index] + keyReleases[index])
            << where << ": pair " << index << " answered after it was handed out";
    }
};

Subject* g_subject = nullptr;

void CountValue(void* value) {
    const int index = IndexOfValue(value);
    ASSERT_NE(kNone, index);
    g_subject->current = index;
    if (g_subject->probing) g_subject->Probe();
    ++g_subject->deliveries[index];
    g_subject->current = kNone;
}

/* ---- The integer family ------------------------------------------------------------------ */

__int64 Int64Key(int i) {
    return (static_cast<__int64>(i) - kPairs / 2) * 1000003;
}

int IndexOfInt64Key(__int64 key) {
    for (int i = 0; i < kPairs; ++i)
        if (Int64Key(i) == key) return i;
    return kNone;
}

template <class Cache>
class Int64Subject : public Subject {
public:
    void Fill(int) override {
        for (int i = 0; i < kPairs; ++i)
            ASSERT_EQ(CL_SUCCESS, m_cache.Insert(Int64Key(i), &g_slots[i]));
    }

    void Probe() override {
        for (int i = 0; i < kPairs; ++i) {
            void* value = nullptr;
            const int code = m_cache.Find(Int64Key(i), value);
            ASSERT_TRUE(code == CL_SUCCESS || code == CL_NOT_FOUND) << code;
            if (code == CL_SUCCESS) CheckAnswer(value, i, "Find");
        }
        void* iterator = nullptr;
        void* value = nullptr;
        __int64 key = 0;
        int steps = 0;
        for (int code = m_cache.GetFirst(iterator, value, &key); code == CL_SUCCESS;
             code = m_cache.GetNext(iterator, value, &key)) {
            ASSERT_LE(++steps, kPairs) << "an iteration that does not end";
            CheckAnswer(value, IndexOfInt64Key(key), "GetNext");
        }
        m_cache.ReleaseIterator(iterator);
        EXPECT_LE(m_cache.GetItemsCount(), static_cast<unsigned int>(kPairs));
    }

    int Empty(Removal) override { return m_cache.DeleteAll(&CountValue); }
    unsigned int Count() override { return m_cache.GetItemsCount(); }

    int Walk() override {
        void* iterator = nullptr;
        void* value = nullptr;
        int visited = 0;
        for (int code = m_cache.GetFirst(iterator, value, nullptr); code == CL_SUCCESS;
             code = m_cache.GetNext(iterator, value, nullptr))
            ++visited;
        m_cache.ReleaseIterator(iterator);
        return visited;
    }

private:
    Cache m_cache;
};

/* ---- The string family ------------------------------------------------------------------- */

// Keys "k0" to "k39": "k1" is a beginning of "k10" to "k19", so prefix scans meet both kinds of
// match.
class StringKeys {
public:
    StringKeys() {
        for (int i = 0; i < kPairs; ++i) m_names.push_back("k" + std::to_string(i));
    }
    char* operator[](int i) { return &m_names[i][0]; }
    // The pair of a caller's key pointer, or kNone.
    int IndexOfPointer(const char* key) const {
        for (int i = 0; i < kPairs; ++i)
            if (key == m_names[i].data()) return i;
        return kNone;
    }
    int IndexOfText(const char* key) const {
        for (int i = 0; i < kPairs; ++i)
            if (m_names[i] == key) return i;
        return kNone;
    }

private:
    std::vector<std::string> m_names;
};

StringKeys g_keys;

void CountCallerKey(char*& key) {
    const int index = g_keys.IndexOfPointer(key);
    ASSERT_NE(kNone, index) << "a key that is not the caller's";
    g_subject->current = index;
    if (g_subject->probing) g_subject->Probe();
    ++g_subject->keyReleases[index];
    g_subject->current = kNone;
}

template <class Cache>
class StringSubject : public Subject {
public:
    void Fill(int mode) override {
        for (int i = 0; i < kPairs; ++i)
            ASSERT_EQ(CL_SUCCESS, m_cache.Insert(g_keys[i], &g_slots[i], mode));
    }

    void Probe() override {
        for (int i = 0; i < kPairs; ++i) {
            void* value = nullptr;
            const int code = m_cache.Find(g_keys[i], value);
            ASSERT_TRUE(code == CL_SUCCESS || code == CL_NOT_FOUND) << code;
            if (code == CL_SUCCESS) CheckAnswer(value, i, "Find");
        }
        ProbeIteration();
        if constexpr (std::is_same<Cache, String::CCacheStringRBTree>::value) {
            for (const char* prefix : {"k1", "k", "", "k39", "j", "l"}) ProbePrefix(prefix);
        }
        EXPECT_LE(m_cache.GetItemsCount(), static_cast<unsigned int>(kPairs));
    }

    int Empty(Removal removal) override {
        switch (removal) {
            case Removal::kDeleteAllCopiedKeys:
                return m_cache.DeleteAll(&CountValue, &CL_DeleteKeyString);
            case Removal::kDeleteAllCallerKeys:
                return m_cache.DeleteAll(&CountValue, &CountCallerKey);
            case Removal::kDeleteAllKeysOnly:
                return m_cache.DeleteAll(nullptr, &CountCallerKey);
            case Removal::kDeleteEach:
                break;
        }
        // From the middle outwards, so the tree removes nodes with two children early.
        for (int step = 0; step < kPairs; ++step) {
            const int i =
                (kPairs / 2 + (step % 2 == 0 ? step / 2 : -(step + 1) / 2) + kPairs) % kPairs;
            void* value = nullptr;
            const int code = m_cache.Delete(g_keys[i], value, &CountCallerKey);
            if (code != CL_SUCCESS) return code;
            if (IndexOfValue(value) == i) ++deliveries[i];
        }
        return CL_SUCCESS;
    }

    unsigned int Count() override { return m_cache.GetItemsCount(); }

    int Walk() override {
        void* iterator = nullptr;
        void* value = nullptr;
        char key[16];
        int visited = 0;
        for (int code = m_cache.GetFirst(iterator, value, key); code == CL_SUCCESS;
             code = m_cache.GetNext(iterator, value, key)) {
            EXPECT_EQ(IndexOfValue(value), g_keys.IndexOfText(key));
            ++visited;
        }
        m_cache.ReleaseIterator(iterator);
        return visited;
    }

private:
    // Every step copies its key out. A pair whose key has already been taken away (the one
    // being handed out) comes with an empty key, which names no pair.
    void ProbeIteration() {
        void* iterator = nullptr;
        void* value = nullptr;
        char key[16] = "";
        int steps = 0;
        for (int code = m_cache.GetFirst(iterator, value, key); code == CL_SUCCESS;
             code = m_cache.GetNext(iterator, value, key)) {
            ASSERT_LE(++steps, kPairs) << "an iteration that does not end";
            CheckAnswer(value, g_keys.IndexOfText(key), "GetNext");
        }
        m_cache.ReleaseIterator(iterator);
    }

    void ProbePrefix(const char* prefix) {
        void* iterator = nullptr;
        void* value = nullptr;
        char key[16] = "";
        int steps = 0;
        for (int code = m_cache.GetFirstByPrefix(prefix, iterator, value, key); code == CL_SUCCESS;
             code = m_cache.GetNextByPrefix(iterator, value, key)) {
            ASSERT_LE(++steps, kPairs) << "a prefix scan that does not end";
            CheckAnswer(value, g_keys.IndexOfText(key), "GetNextByPrefix");
            const std::size_t shorter = std::min(std::strlen(key), std::strlen(prefix));
            EXPECT_EQ(0, std::strncmp(key, prefix, shorter)) << key << " against " << prefix;
        }
        m_cache.ReleaseIteratorPrefix(iterator);
    }

    Cache m_cache;
};

/* ---- The table --------------------------------------------------------------------------- */

struct Case {
    std::string name;
    std::function<std::unique_ptr<Subject>()> make;
    Removal removal;
};

// GoogleTest shows a case by its name, not by its bytes (which hold padding).
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> Cases() {
    struct Cache {
        const char* name;
        std::function<std::unique_ptr<Subject>()> make;
        bool strings;
    };
    const Cache caches[] = {
        {"Int64Hash", [] { return std::make_unique<Int64Subject<Int64::CCacheInt64Hash>>(); },
         false},
        {"Int64Vect", [] { return std::make_unique<Int64Subject<Int64::CCacheInt64Vect>>(); },
         false},
        {"Int64Map", [] { return std::make_unique<Int64Subject<Int64::CCacheInt64Map>>(); }, false},
        {"StringHash", [] { return std::make_unique<StringSubject<String::CCacheStringHash>>(); },
         true},
        {"StringVect", [] { return std::make_unique<StringSubject<String::CCacheStringVect>>(); },
         true},
        {"StringTree", [] { return std::make_unique<StringSubject<String::CCacheStringRBTree>>(); },
         true},
        {"StringMap", [] { return std::make_unique<StringSubject<String::CCacheStringMap>>(); },
         true},
    };
    const struct {
        const char* name;
        Removal removal;
    } removals[] = {{"DeleteAllCopiedKeys", Removal::kDeleteAllCopiedKeys},
                    {"DeleteAllCallerKeys", Removal::kDeleteAllCallerKeys},
                    {"DeleteAllKeysOnly", Removal::kDeleteAllKeysOnly},
                    {"DeleteEach", Removal::kDeleteEach}};
    std::vector<Case> cases;
    for (const Cache& cache : caches)
        for (const auto& removal : removals) {
            // The integer caches have one callback, DeleteAll's value callback.
            if (!cache.strings && removal.removal != Removal::kDeleteAllCopiedKeys) continue;
            cases.push_back(
                {std::string(cache.name) + "_" + (cache.strings ? removal.name : "DeleteAll"),
                 cache.make, removal.removal});
        }
    return cases;
}

bool CopiesKeys(Removal removal) {
    return removal == Removal::kDeleteAllCopiedKeys;
}

bool HandsOutValues(Removal removal) {
    return removal != Removal::kDeleteAllKeysOnly;
}

bool ReleasesCallerKeys(Removal removal) {
    return removal != Removal::kDeleteAllCopiedKeys;
}

class Reentry : public ::testing::TestWithParam<Case> {
protected:
    DiagnosticCapture diagnostics;
};

TEST_P(Reentry, CallbacksThatComeBackSeeOnlyLivePairs) {
    const Case& test = GetParam();
    std::unique_ptr<Subject> subject = test.make();
    g_subject = subject.get();
    const bool strings = test.name.rfind("String", 0) == 0;
    subject->Fill(CopiesKeys(test.removal) ? 1 : 0);
    ASSERT_EQ(CL_SUCCESS, subject->Empty(test.removal));

    EXPECT_EQ(0u, subject->Count());
    EXPECT_EQ(0, subject->Walk());
    for (int i = 0; i < kPairs; ++i) {
        EXPECT_EQ(HandsOutValues(test.removal) ? 1 : 0, subject->deliveries[i]) << "pair " << i;
        if (strings && ReleasesCallerKeys(test.removal)) {
            EXPECT_EQ(1, subject->keyReleases[i]) << "pair " << i;
        }
    }

    // Afterwards the cache holds and hands out pairs as a fresh one does.
    subject->probing = false;
    std::fill(std::begin(subject->deliveries), std::end(subject->deliveries), 0);
    subject->Fill(1);
    EXPECT_EQ(static_cast<unsigned int>(kPairs), subject->Count());
    EXPECT_EQ(kPairs, subject->Walk());
    ASSERT_EQ(CL_SUCCESS, subject->Empty(Removal::kDeleteAllCopiedKeys));
    for (int i = 0; i < kPairs; ++i) EXPECT_EQ(1, subject->deliveries[i]) << "pair " << i;
    EXPECT_EQ(std::vector<std::string>{}, diagnostics.Lines());
    g_subject = nullptr;
}

INSTANTIATE_TEST_SUITE_P(AllCaches, Reentry, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

/* ---- Pairs inserted from DeleteAll's callbacks ------------------------------------------ */

// DeleteAll takes what it releases out of the cache before the first callback: every callback
// meets an empty cache, and a pair it inserts (one per callback here, so that the storage it
// makes grows past its first size) is held afterwards and never reaches the callbacks itself.
constexpr int kReleased = 24;
constexpr int kInsertedBase = 1000;  // the numbers of the pairs the callbacks insert

template <class Kind>
class InsertFromDeleteAll : public ::testing::Test {
protected:
    typedef typename Kind::Cache Cache;

    static void* ValueOf(int n) { return &s_values[n]; }
    static int NumberOfValue(void* value) {
        return static_cast<int>(static_cast<int*>(value) - s_values);
    }

    // The value callback: checks that the cache looks empty, counts the value and inserts pair
    // kInsertedBase + (its number).
    static void ReleaseAndInsert(void* value) {
        const int n = NumberOfValue(value);
        ++s_released[n];
        void* found = nullptr;
        EXPECT_EQ(CL_NOT_FOUND, Kind::Find(*s_cache, n, found)) << "pair " << n;
        // Only what the callbacks of this DeleteAll inserted.
        const int before = n < kInsertedBase ? s_inserted : 0;
        EXPECT_EQ(static_cast<unsigned int>(before), s_cache->GetItemsCount()) << "pair " << n;
        if (n >= kInsertedBase) return;
        EXPECT_EQ(CL_SUCCESS,
                  Kind::Insert(*s_cache, kInsertedBase + n, ValueOf(kInsertedBase + n)));
        ++s_inserted;
    }

    void SetUp() override {
        s_cache = &cache;
        s_inserted = 0;
        std::fill(std::begin(s_released), std::end(s_released), 0);
    }
    void TearDown() override { s_cache = nullptr; }

    static inline int s_values[kInsertedBase + kReleased];
    static inline int s_released[kInsertedBase + kReleased];
    static inline Cache* s_cache = nullptr;
    static inline int s_inserted = 0;

    DiagnosticCapture diagnostics;
    Cache cache;
};

struct KindNames {
    template <class Kind>
    static std::string GetName(int) {
        return Kind::kName;
    }
};

typedef ::testing::Types<CacheKinds::NumberedPairs<Int64::CCacheInt64Hash>,
                         CacheKinds::NumberedPairs<Int64::CCacheInt64Vect>,
                         CacheKinds::NumberedPairs<Int64::CCacheInt64Map>,
                         CacheKinds::NumberedPairs<String::CCacheStringHash>,
                         CacheKinds::NumberedPairs<String::CCacheStringVect>,
                         CacheKinds::NumberedPairs<String::CCacheStringRBTree>,
                         CacheKinds::NumberedPairs<String::CCacheStringMap>>
    SevenCaches;
TYPED_TEST_SUITE(InsertFromDeleteAll, SevenCaches, KindNames);

TYPED_TEST(InsertFromDeleteAll, ThePairsInsertedByTheCallbacksStay) {
    typedef InsertFromDeleteAll<TypeParam> Test;
    auto& cache = this->cache;
    for (int n = 0; n < kReleased; ++n)
        ASSERT_EQ(CL_SUCCESS, TypeParam::Insert(cache, n, Test::ValueOf(n)));

    ASSERT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, &Test::ReleaseAndInsert));
    ASSERT_EQ(kReleased, Test::s_inserted);
    for (int n = 0; n < kReleased; ++n) {
        EXPECT_EQ(1, Test::s_released[n]) << "pair " << n;
        EXPECT_EQ(0, Test::s_released[kInsertedBase + n]) << "pair " << kInsertedBase + n;
    }
    EXPECT_EQ(static_cast<unsigned int>(kReleased), cache.GetItemsCount());
    std::vector<int> held;
    void* iterator = nullptr;
    void* value = nullptr;
    int n = 0;
    for (int code = TypeParam::Visit(cache, true, iterator, value, &n); code == CL_SUCCESS;
         code = TypeParam::Visit(cache, false, iterator, value, &n)) {
        EXPECT_EQ(Test::ValueOf(n), value) << "pair " << n;
        held.push_back(n);
    }
    std::sort(held.begin(), held.end());
    std::vector<int> expected;
    for (int k = 0; k < kReleased; ++k) expected.push_back(kInsertedBase + k);
    EXPECT_EQ(expected, held);
    for (int k : expected) {
        void* found = nullptr;
        EXPECT_EQ(CL_SUCCESS, TypeParam::Find(cache, k, found)) << "pair " << k;
        EXPECT_EQ(Test::ValueOf(k), found);
    }

    // The survivors leave through the next DeleteAll like any pair, each once.
    ASSERT_EQ(CL_SUCCESS, TypeParam::DeleteAll(cache, &Test::ReleaseAndInsert));
    for (int k : expected) EXPECT_EQ(1, Test::s_released[k]) << "pair " << k;
    EXPECT_EQ(0u, cache.GetItemsCount());
    EXPECT_EQ(std::vector<std::string>{}, this->diagnostics.Lines());
}

/* ---- A linked tree node with a null key -------------------------------------------------- */

// A removal leaves a null key in a linked node while the callbacks run, and SetNode can put one
// there too. No key is equal to or less than null, so every descent passes such a node on its
// right: the keys of its left subtree are out of reach, everything else works as before.
using String::RBTItem_;

class NullKeyTree : public String::CCacheStringRBTree {
public:
    using CCacheStringRBTree::BST_TreeMinimum;
    using CCacheStringRBTree::SetNode;

    void SetKey(RBTItem_* node, const char* key) {
        SetNode(node, key, node->value, node->parent, node->left, node->right, node->color, false);
    }
};

void IgnoreKey(char*&) {}

// The keys of a subtree in order, a null key included.
void CollectKeys(const RBTItem_* node, const RBTItem_* nil, std::vector<const char*>& keys) {
    if (node == nil || node == nullptr) return;
    CollectKeys(node->left, nil, keys);
    keys.push_back(node->key);
    CollectKeys(node->right, nil, keys);
}

bool Matches(const char* key, const char* prefix) {
    return key != nullptr &&
           std::strncmp(key, prefix, std::min(std::strlen(key), std::strlen(prefix))) == 0;
}

struct NullKeyCase {
    const char* name;
    RBTItem_* (*pick)(NullKeyTree& tree);
    bool nullKeyComesFirst;  // no key a search reaches lies before it in order
};

void PrintTo(const NullKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class NullKeyNode : public ::testing::TestWithParam<NullKeyCase> {
protected:
    DiagnosticCapture diagnostics;
};

TEST_P(NullKeyNode, EveryDescentPassesItOnTheRight) {
    NullKeyTree tree;
    for (int i = 0; i < kPairs; ++i) ASSERT_EQ(CL_SUCCESS, tree.Insert(g_keys[i], &g_slots[i], 0));
    RBTItem_* nulled = GetParam().pick(tree);
    RBTItem_* nil = tree.GetNilNode();
    char* savedKey = nulled->key;
    std::vector<const char*> hidden;
    CollectKeys(nulled->left, nil, hidden);
    hidden.push_back(savedKey);
    tree.SetKey(nulled, nullptr);
    auto reachable = [&hidden](const char* key) {
        return key != nullptr && std::find(hidden.begin(), hidden.end(), key) == hidden.end();
    };

    for (int i = 0; i < kPairs; ++i) {
        void* value = nullptr;
        EXPECT_EQ(reachable(g_keys[i]) ? CL_SUCCESS : CL_NOT_FOUND, tree.Find(g_keys[i], value))
            << g_keys[i];
    }
    // A scan starts at the smallest match a search reaches and goes on in ascending order over
    // every match it meets; the null key, matching nothing, may end it early. When the null key
    // lies before every key a search reaches, the scan therefore sees every reachable match.
    std::vector<const char*> inOrder;
    CollectKeys(tree.GetRootNode(), nil, inOrder);
    for (const char* prefix : {"", "k", "k1", "k2", "k3", "k39", "k4"}) {
        std::vector<std::string> reachableMatches;
        for (const char* key : inOrder)
            if (reachable(key) && Matches(key, prefix)) reachableMatches.push_back(key);
        std::vector<std::string> scanned;
        void* iterator = nullptr;
        void* value = nullptr;
        char key[16];
        for (int code = tree.GetFirstByPrefix(prefix, iterator, value, key); code == CL_SUCCESS;
             code = tree.GetNextByPrefix(iterator, value, key)) {
            EXPECT_TRUE(Matches(key, prefix)) << key << " against " << prefix;
            EXPECT_TRUE(scanned.empty() || scanned.back() < key) << key << " out of order";
            scanned.push_back(key);
        }
        if (GetParam().nullKeyComesFirst) {
            EXPECT_EQ(reachableMatches, scanned) << "prefix " << prefix;
        } else if (reachableMatches.empty() || scanned.empty()) {
            EXPECT_EQ(reachableMatches.empty(), scanned.empty()) << "prefix " << prefix;
        } else {
            EXPECT_EQ(reachableMatches.front(), scanned.front()) << "prefix " << prefix;
        }
    }

    // An insertion and a deletion take the same road past the null key as the search does.
    char extra[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(extra, &g_slots[0], 0));
    void* value = nullptr;
    EXPECT_EQ(CL_SUCCESS, tree.Find(extra, value));
    ASSERT_EQ(CL_SUCCESS, tree.Delete(extra, value, nullptr));
    EXPECT_EQ(&g_slots[0], value);

    tree.SetKey(nulled, savedKey);
    EXPECT_EQ("", RBTreeInvariants::Check(tree.GetRootNode(), nil, kPairs));
    for (int i = 0; i < kPairs; ++i) EXPECT_EQ(CL_SUCCESS, tree.Find(g_keys[i], value));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, &IgnoreKey));
    EXPECT_EQ(std::vector<std::string>{}, diagnostics.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Tree, NullKeyNode,
    ::testing::Values(
        NullKeyCase{"Root", [](NullKeyTree& tree) { return tree.GetRootNode(); }, true},
        NullKeyCase{"InnerNode", [](NullKeyTree& tree) { return tree.GetRootNode()->left->right; },
                    false},
        NullKeyCase{"SmallestLeaf",
                    [](NullKeyTree& tree) { return tree.BST_TreeMinimum(tree.GetRootNode()); },
                    true}),
    [](const ::testing::TestParamInfo<NullKeyCase>& info) { return info.param.name; });

}  // namespace
