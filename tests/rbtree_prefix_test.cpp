// SPDX-License-Identifier: MIT
/*
 * Prefix scans of the tree cache: which keys match (those beginning with the prefix and those
 * that are a beginning of it), in what order, with keys in between that do not match, against
 * a brute-force filter over std::set; the handle's refusals, its invalid states and its two
 * allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"

namespace {

using CacheLibrary::String::BLACK;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::CStringCache;
using CacheLibrary::String::CStringLessPrefix;
using CacheLibrary::String::RBTItem_;
using CacheLibrary::String::RBTPrefixIter_;

const std::string kPrefix = "ERROR CCacheStringRBTree: ";

// A tree holding copies of the keys, emptied when it goes.
class KeyTree : public CCacheStringRBTree {
public:
    KeyTree() = default;
    explicit KeyTree(std::vector<std::string> keys) {
        for (std::string& key : keys) Insert(&key[0], nullptr, 1);
    }
    ~KeyTree() override { DeleteAll(nullptr, CL_DeleteKeyString); }
    using CCacheStringRBTree::FindFirstNodeWithPrefixKey;
};

// Every key the scan yields, to its end.
std::vector<std::string> Scan(CCacheStringRBTree& tree, const char* prefix) {
    std::vector<std::string> keys;
    char key[128];
    void* iterator = nullptr;
    void* value = nullptr;
    for (int code = tree.GetFirstByPrefix(prefix, iterator, value, key); code == CL_SUCCESS;
         code = tree.GetNextByPrefix(iterator, value, key))
        keys.push_back(key);
    EXPECT_EQ(nullptr, iterator) << prefix;
    EXPECT_EQ(CL_NOT_FOUND, tree.GetLastError()) << prefix;
    return keys;
}

// Every word over the letters a and b up to the given length, the empty one first.
std::vector<std::string> WordsUpTo(std::size_t length) {
    std::vector<std::string> words{""};
    for (std::size_t i = 0; words.back().size() < length; ++i)
        for (char letter : {'a', 'b'}) words.push_back(words[i] + letter);
    return words;
}

class RBTreePrefix : public DiagnosticsTest {};

TEST_F(RBTreePrefix, MatchesInKeyOrder) {
    struct Case {
        std::vector<std::string> keys;
        const char* prefix;
        std::vector<std::string> expected;
    } cases[] = {
        {{"apple"}, "ap", {"apple"}},
        {{"apple", "apricot", "banana"}, "ap", {"apple", "apricot"}},
        {{"ap", "apple", "apricot"}, "apple", {"ap", "apple"}},
        {{"apple", "applesauce", "apply", "b"}, "apple", {"apple", "applesauce"}},
        {{"b", "a", "c", ""}, "", {"", "a", "b", "c"}},
        {{"", "a", "ab", "abc", "abd", "abca", "b"}, "abc", {"", "a", "ab", "abc", "abca"}},
        {{"apple", "banana"}, "cherry", {}},
        {{"apple", "banana"}, "apples", {"apple"}},
        {{"apple", "banana"}, "applt", {}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        KeyTree tree(c.keys);
        EXPECT_EQ(c.expected, Scan(tree, c.prefix)) << c.prefix;
    }
    // A single matching key, wherever it stands, the root included.
    const std::vector<std::vector<std::string>> others = {
        {}, {"b"}, {"aq", "b"}, {"aa", "aq", "b", "c"}};
    for (std::vector<std::string> keys : others) {
        keys.push_back("apple");
        KeyTree tree(keys);
        EXPECT_EQ(std::vector<std::string>{"apple"}, Scan(tree, "ap")) << keys.size();
    }
    EXPECT_TRUE(diagnostics.Take().empty());
}

// "apple1" sits above "ap" on the search path of "apple", and "apa", which does not match,
// follows "ap": a scan that walked on from "ap" would stop there.
TEST_F(RBTreePrefix, KeysBetweenTheBeginningsDoNotStopTheScan) {
    KeyTree tree({"apple1", "ap", "b", "apa"});
    RBTItem_* root = tree.GetRootNode();
    ASSERT_STREQ("apple1", root->key);
    ASSERT_STREQ("ap", root->left->key);
    ASSERT_STREQ("apa", root->left->right->key);
    EXPECT_EQ((std::vector<std::string>{"ap", "apple1"}), Scan(tree, "apple"));
    EXPECT_STREQ("ap", tree.FindFirstNodeWithPrefixKey("apple")->key);
    EXPECT_EQ(nullptr, tree.FindFirstNodeWithPrefixKey(nullptr));
}

// Keys over a two-letter alphabet, so that beginnings and extensions of every prefix collide;
// each scan is compared, as a whole, with a filter over the same keys.
TEST_F(RBTreePrefix, ScansMatchABruteForceFilter) {
    const std::vector<std::string> words = WordsUpTo(5);
    std::mt19937 random(20240607);
    for (int round = 0; round < 30; ++round) {
        std::set<std::string> model;
        KeyTree tree;
        const unsigned int percent = 10 + random() % 60;
        for (std::string word : words) {
            if (word.size() > 4 || random() % 100 >= percent) continue;
            model.insert(word);
            ASSERT_EQ(CL_SUCCESS, tree.Insert(&word[0], nullptr, 1));
        }
        for (const std::string& prefix : words) {
            std::vector<std::string> expected;
            for (const std::string& key : model)
                if (CStringLessPrefix()(key.c_str(), prefix.c_str()) == 0) expected.push_back(key);
            ASSERT_EQ(expected, Scan(tree, prefix.c_str())) << "round " << round << ", " << prefix;
        }
    }
}

// Scans with an insertion after every step: each key delivered must be the filter's smallest
// match after the one before, in the tree as it stands at that step.
TEST_F(RBTreePrefix, ScansThroughInsertionsMatchABruteForceFilter) {
    const std::vector<std::string> words = WordsUpTo(6);
    std::mt19937 random(20241222);
    for (int round = 0; round < 60; ++round) {
        std::set<std::string> model;
        KeyTree tree;
        auto add = [&](std::string word) {
            if (model.insert(word).second) {
                ASSERT_EQ(CL_SUCCESS, tree.Insert(&word[0], nullptr, 1));
            }
        };
        for (const std::string& word : words)
            if (random() % 100 < 25) add(word);
        const std::string prefix = words[random() % words.size()];
        auto nextMatch = [&](std::set<std::string>::const_iterator from) {
            return std::find_if(from, model.cend(), [&](const std::string& key) {
                return CStringLessPrefix()(key.c_str(), prefix.c_str()) == 0;
            });
        };
        void* iterator = nullptr;
        void* value = nullptr;
        char key[16];
        int code = tree.GetFirstByPrefix(prefix.c_str(), iterator, value, key);
        for (auto expected = nextMatch(model.cbegin()); expected != model.cend();) {
            ASSERT_EQ(CL_SUCCESS, code) << "round " << round << ", " << prefix;
            ASSERT_EQ(*expected, key) << "round " << round << ", " << prefix;
            add(words[random() % words.size()]);
            expected = nextMatch(std::next(model.find(key)));
            code = tree.GetNextByPrefix(iterator, value, key);
        }
        ASSERT_EQ(CL_NOT_FOUND, code) << "round " << round << ", " << prefix;
        ASSERT_EQ(nullptr, iterator);
    }
}

// A hand-built right spine, far taller than any balanced tree: "", "0", "a", "a0", "aa", ...
// The prefix shares one more byte with every second key, and a non-matching key follows each
// beginning, so every beginning must be looked up however long the path to it is.
TEST_F(RBTreePrefix, BeginningsAlongAVeryLongPathAreAllFound) {
    class Spine : public CCacheStringRBTree {
    public:
        explicit Spine(const std::vector<std::string>& keys) {
            m_bDuplicateKeys = 0;
            RBTItem_* parent = m_pNil;
            for (const std::string& key : keys) {
                RBTItem_* node = AllocNode(key.c_str(), nullptr, parent, m_pNil, m_pNil, BLACK);
                (parent == m_pNil ? m_pRoot : parent->right) = node;
                parent = node;
            }
        }
        // The count stays 0: the destructor frees the nodes, the keys belong to the test.
    };
    std::vector<std::string> keys, beginnings;
    for (std::size_t length = 0; length < 100; ++length) {
        beginnings.push_back(std::string(length, 'a'));
        keys.push_back(beginnings.back());
        keys.push_back(beginnings.back() + "0");
    }
    Spine tree(keys);
    EXPECT_EQ(beginnings, Scan(tree, std::string(100, 'a').c_str()));
    // Half way up, the beginnings give way to the run of every key from the prefix on.
    std::vector<std::string> expected(beginnings.begin(), beginnings.begin() + 50);
    expected.insert(expected.end(), keys.begin() + 100, keys.end());
    EXPECT_EQ(expected, Scan(tree, std::string(50, 'a').c_str()));
}

TEST_F(RBTreePrefix, InsertionDuringAScanIsSeenAfterThePosition) {
    KeyTree tree({"a", "abc", "abcd"});
    void* iterator = nullptr;
    void* value = nullptr;
    char key[16];
    ASSERT_EQ(CL_SUCCESS, tree.GetFirstByPrefix("abc", iterator, value, key));
    ASSERT_STREQ("a", key);
    char longer[] = "ab", before[] = "", run[] = "abca", past[] = "abce";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(longer, nullptr, 1));  // a later beginning
    ASSERT_EQ(CL_SUCCESS, tree.Insert(before, nullptr, 1));  // a beginning before the position
    std::vector<std::string> rest;
    for (int step = 0; step < 3; ++step) {
        ASSERT_EQ(CL_SUCCESS, tree.GetNextByPrefix(iterator, value, key));
        rest.push_back(key);
    }
    ASSERT_STREQ("abcd", key);
    ASSERT_EQ(CL_SUCCESS, tree.Insert(run, nullptr, 1));   // in the run, before the position
    ASSERT_EQ(CL_SUCCESS, tree.Insert(past, nullptr, 1));  // in the run, after it
    while (tree.GetNextByPrefix(iterator, value, key) == CL_SUCCESS) rest.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"ab", "abc", "abcd", "abce"}), rest);
    EXPECT_EQ(nullptr, iterator);
}

TEST_F(RBTreePrefix, RefusalsChangeNothing) {
    KeyTree tree({"apple"});
    void* live = reinterpret_cast<void*>(1);
    void* none = nullptr;
    void* value = reinterpret_cast<void*>(5);
    char key[8] = "x";
    EXPECT_EQ(CL_BAD_PARAM, tree.GetFirstByPrefix(nullptr, live, value, key));  // handle first
    EXPECT_EQ(CL_BAD_PARAM, tree.GetFirstByPrefix(nullptr, none, value, key));
    EXPECT_EQ(CL_BAD_PARAM, tree.GetNextByPrefix(none, value, key));
    EXPECT_EQ(reinterpret_cast<void*>(1), live);
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(reinterpret_cast<void*>(5), value);
    EXPECT_STREQ("x", key);
    const std::string convention =
        " - CL_BAD_PARAM - L'iteratore non rispetta la convenzione NULL.";
    EXPECT_EQ((std::vector<std::string>{
                  kPrefix + "GetFirstByPrefix" + convention,
                  kPrefix + "GetFirstByPrefix - CL_BAD_PARAM - La chiave specificata risulta NULL.",
                  kPrefix + "GetNextByPrefix" + convention}),
              diagnostics.Take());

    // No match: nothing allocated, the handle stays null, no line.
    TestAllocation::Counter counter;
    EXPECT_EQ(CL_NOT_FOUND, tree.GetFirstByPrefix("b", none, value, key));
    EXPECT_EQ(0u, counter.Allocations());
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(CL_SUCCESS, tree.ReleaseIteratorPrefix(none));
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(RBTreePrefix, ReleaseEndsAScanEarly) {
    KeyTree tree({"aa", "ab"});
    void* iterator = nullptr;
    void* value = nullptr;
    char prefix[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.GetFirstByPrefix(prefix, iterator, value, nullptr));
    prefix[0] = 'z';  // the handle has its own copy
    char key[8];
    ASSERT_EQ(CL_SUCCESS, tree.GetNextByPrefix(iterator, value, key));
    EXPECT_STREQ("ab", key);
    EXPECT_EQ(CL_SUCCESS, tree.ReleaseIteratorPrefix(iterator));
    EXPECT_EQ(nullptr, iterator);
}

TEST_F(RBTreePrefix, RecordsWithoutNodeOrPrefixAreInvalidAndReleased) {
    KeyTree tree({"a"});
    char* copy = new char[2]{'a', '\0'};
    for (RBTPrefixIter_* record :
         {new RBTPrefixIter_{nullptr, copy}, new RBTPrefixIter_{tree.GetRootNode(), nullptr}}) {
        void* iterator = record;
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "ERROR CCacheStringRBTree: GetNextByPrefix - CL_INVALID_HANDLE - "
                      "L'iteratore <%p> non "
                      "\xE8"
                      " valido! keyPrefix=<%p>, pNode=<%p>.",
                      iterator, static_cast<void*>(record->keyPrefix),
                      static_cast<void*>(record->pNode));
        void* value = nullptr;
        EXPECT_EQ(CL_INVALID_HANDLE, tree.GetNextByPrefix(iterator, value, nullptr));
        EXPECT_EQ(nullptr, iterator);
        EXPECT_EQ(std::vector<std::string>{expected}, diagnostics.Take());
    }
}

TEST_F(RBTreePrefix, LongOverloadsDeliverTheLong) {
    CCacheStringRBTree tree;
    CStringCache& cache = tree;
    char one[] = "k1", two[] = "k2";
    ASSERT_EQ(CL_SUCCESS, cache.Insert(one, -7L, 1));
    ASSERT_EQ(CL_SUCCESS, cache.Insert(two, 2147483647L, 1));
    void* iterator = nullptr;
    long value = 0;
    ASSERT_EQ(CL_SUCCESS, tree.GetFirstByPrefix("k", iterator, value, nullptr));
    EXPECT_EQ(-7L, value);
    ASSERT_EQ(CL_SUCCESS, tree.GetNextByPrefix(iterator, value, nullptr));
    EXPECT_EQ(2147483647L, value);
    EXPECT_EQ(CL_NOT_FOUND, tree.GetNextByPrefix(iterator, value, nullptr));
    EXPECT_EQ(2147483647L, value);
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
}

TEST_F(RBTreePrefix, FailedAllocationsLeaveNoHandle) {
    KeyTree tree({"apple"});
    const std::string lines[] = {
        kPrefix +
            "GetFirstByPrefix - CL_MEMORY_ERROR - Risorse di memoria insufficienti per allocare "
            "un iteratore prefisso.",
        kPrefix +
            "GetFirstByPrefix - CL_MEMORY_ERROR - Risorse di memoria insufficienti per allocare "
            "le componenti dell'iteratore prefisso."};
    struct Scan {
        explicit Scan(CCacheStringRBTree& tree) : tree(tree) {}
        ~Scan() { tree.ReleaseIteratorPrefix(iterator); }
        CCacheStringRBTree& tree;
        void* iterator = nullptr;
        int code = -1;
    };
    const std::size_t points = TestAllocation::SweepFailures(
        [&] { return std::make_unique<Scan>(tree); },
        [&](Scan& scan) {
            void* value = nullptr;
            scan.code = tree.GetFirstByPrefix("ap", scan.iterator, value, nullptr);
        },
        [&](Scan& scan, std::size_t nth) {
            EXPECT_EQ(CL_MEMORY_ERROR, scan.code);
            EXPECT_EQ(nullptr, scan.iterator);
            EXPECT_EQ(std::vector<std::string>{lines[nth - 1]}, diagnostics.Take());
        });
    EXPECT_EQ(2u, points);
}

}  // namespace
