// SPDX-License-Identifier: MIT
/*
 * The outputs of the tree cache: the exact dump of an empty tree, the node listing and the
 * stream insertion, node identifiers of high addresses, and the DOT export: its layout line by
 * line, its drawing options, the numbered file names, and that it never overwrites a file and
 * always writes valid DOT. Every DOT file a test writes goes through Graphviz when it is
 * installed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"
#include "TestPlatform.h"

namespace {

using CacheLibrary::String::BLACK;
using CacheLibrary::String::CCacheStringRBTree;
using CacheLibrary::String::RBTItem_;
using CacheLibrary::String::RED;
namespace fs = std::filesystem;

// The using declarations lift these printing members into public access, so a test can print one
// node, one subtree or one DOT statement without a whole listing or file around it.
class PrintProbe : public CCacheStringRBTree {
public:
    using CCacheStringRBTree::PrintInorderTreeWalk;
    using CCacheStringRBTree::PrintNode;
    using CCacheStringRBTree::PrintNodeDot;
};

// A final line end adds no element: "a\n" gives one line and "a\n\n" gives "a" and "". A trailing
// "" in an expected list therefore stands for a blank line at the end of the output.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of a pointer differs between standard libraries, so expected addresses are formed with
// the same stream insertion instead of being spelled out.
std::string Address(const void* pointer) {
    std::ostringstream out;
    out << pointer;
    return out.str();
}

// A node is named by the low 32 bits of its address in unsigned decimal. The sentinel is the
// exception: listings call it "NIL sentinel" and DOT calls it 0, so expectations write those texts
// and do not pass the sentinel here.
std::string Id(const RBTItem_* node) {
    return std::to_string(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node)));
}

// The sentinel's own line is the same for every tree, because its three links print as the
// sentinel and not as addresses.
const std::string kSentinelLine =
    "[Node 0] -> key=\"key NULL\", value=\"NULL\", color=black, parent=\"NIL sentinel\", "
    "leftChild=\"NIL sentinel\", rightChild=\"NIL sentinel\" ;";

// The identifiers are text and not nodes, so that "NIL sentinel" can take the place of a number.
// Key and value go in unescaped, as the listing prints them.
std::string ListingLine(const std::string& id, const std::string& key, const std::string& value,
                        const char* color, const std::string& parent, const std::string& left,
                        const std::string& right) {
    return "[Node " + id + "] -> key=\"" + key + "\", value=\"" + value + "\", color=" + color +
           ", parent=\"" + parent + "\", leftChild=\"" + left + "\", rightChild=\"" + right +
           "\" ;";
}

// The label must arrive already escaped for DOT. A line break inside it is the two characters
// backslash and n, written "\\n" by the callers, and not a real line end, which would split the
// statement.
std::string NodeStatement(const std::string& id, const std::string& label, const char* color) {
    return "Node" + id + " [label=\"" + label +
           "\", height=0.2, width=0.4, color=\"white\", fillcolor=\"" + color +
           "\", style=\"filled\", fontcolor=\"white\"];";
}

// The tests use three labels: "L" and "R" for the child links and "P" for the parent link, which
// is drawn only after SetDrawParent(true).
std::string Edge(const std::string& from, const std::string& to, const char* label) {
    return "Node" + from + " -> Node" + to + " [label=\"" + label +
           "\", color=\"midnightblue\", fontsize=10, style=\"solid\", fontname=\"Helvetica\"];";
}

// These are seven lines, at indexes 0 to 6, so the first node statement of a file is at index 7.
// The closing brace is not included; each expectation adds it after its nodes.
std::vector<std::string> DotPreamble(unsigned int count) {
    return {"/* Use https://graphviz.org to parse this DOT file. */",
            "",
            "/* This Red Black tree is filled with " + std::to_string(count) + " elements. */",
            "",
            "digraph G",
            "{",
            ""};
}

class RBTreePrint : public DiagnosticsTest {};

TEST_F(RBTreePrint, DumpOfAnEmptyTree) {
    CCacheStringRBTree tree;
    std::ostringstream out;
    tree.Dump(out);
    const std::string stars(60, '*');
    const std::string banner =
        std::string(20, '*') + "  CCacheStringRBTree  " + std::string(20, '*');
    // In an empty tree the root is the sentinel, so the root, nil and tree sections all show the
    // same line.
    EXPECT_EQ((std::vector<std::string>{
                  "", stars, banner, stars, "Contenuto delle variabili membro:",
                  "this = " + Address(&tree), "m_pRoot = " + Address(tree.GetRootNode()) + " ; ",
                  "m_pNil = " + Address(tree.GetNilNode()) + " ; ", "m_uCountElements = 0",
                  "m_bDrawSentinel = true ; ", "ROOT NODE DETAILED INFORMATION:", kSentinelLine,
                  "NIL NODE DETAILED INFORMATION:", kSentinelLine,
                  "RED-BLACK TREE DETAILED INFORMATION:", kSentinelLine, stars, ""}),
              SplitLines(out.str()));

    // Hiding the sentinel removes its line from all three sections but keeps their headings: the
    // 18 lines above become 15. The lines before index 10 keep their places, with the drawing flag
    // at index 9.
    tree.SetDrawSentinel(false);
    std::ostringstream hidden;
    tree.Dump(hidden);
    const std::vector<std::string> lines = SplitLines(hidden.str());
    // This has to be an ASSERT: the index and the iterator arithmetic below would run past the end
    // of a shorter result.
    ASSERT_EQ(15u, lines.size());
    EXPECT_EQ("m_bDrawSentinel = false ; ", lines[9]);
    EXPECT_EQ((std::vector<std::string>{
                  "ROOT NODE DETAILED INFORMATION:", "NIL NODE DETAILED INFORMATION:",
                  "RED-BLACK TREE DETAILED INFORMATION:", stars, ""}),
              std::vector<std::string>(lines.begin() + 10, lines.end()));
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(RBTreePrint, DumpGoesToStandardOutputAndTheDebugWalkNowhere) {
    CCacheStringRBTree tree;
    char key[] = "k";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(key, nullptr, 0));
    std::ostringstream direct;
    tree.Dump(direct);
    std::ostringstream captured;
    // No assertion stands between this swap and the restoring call. An early return there would
    // leave std::cout writing to a buffer that is destroyed with this scope.
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    tree.Dump();
    const std::string afterDump = captured.str();
    tree.PrintTreeDbg();
    std::cout.rdbuf(previous);
    EXPECT_EQ(direct.str(), afterDump);
    // The capture must not have grown since the dump, which shows that PrintTreeDbg wrote nothing
    // to standard output.
    EXPECT_EQ(afterDump, captured.str());
    EXPECT_TRUE(diagnostics.Take().empty());
    // The key is a local array handed over without a copy, so the deleter does nothing; one that
    // freed the key would release stack memory.
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(RBTreePrint, ListingAndStreamInsertion) {
    PrintProbe tree;
    // Both insertions go to one stream, with the sentinel shown and then hidden. The text for an
    // empty tree is the same each time, not a sentinel line.
    std::ostringstream empty;
    empty << tree;
    tree.SetDrawSentinel(false);
    empty << tree;
    EXPECT_EQ("No items.\nNo items.\n", empty.str());
    tree.SetDrawSentinel(true);

    char b[] = "b", a[] = "a\"q", c[] = "c";  // the listing keeps a quote as it is
    // Inserting the middle key first makes "b" the black root with two red children and no
    // rotation, so the expected colours and links below can be written down directly. The value
    // 0x2a is not a real object; the listing should show it only as an address.
    ASSERT_EQ(CL_SUCCESS, tree.Insert(b, reinterpret_cast<void*>(0x2a), 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(c, nullptr, 0));
    RBTItem_* root = tree.GetRootNode();
    const std::string rootId = Id(root);
    // The sentinel's line comes first, then the nodes in key order: left child, root, right child.
    const std::vector<std::string> listing = {
        kSentinelLine,
        ListingLine(Id(root->left), "a\"q", "NULL", "red", rootId, "NIL sentinel", "NIL sentinel"),
        ListingLine(rootId, "b", Address(reinterpret_cast<void*>(0x2a)), "black", "NIL sentinel",
                    Id(root->left), Id(root->right)),
        ListingLine(Id(root->right), "c", "NULL", "red", rootId, "NIL sentinel", "NIL sentinel")};
    std::ostringstream printed;
    tree.PrintTree(printed);
    EXPECT_EQ(listing, SplitLines(printed.str()));
    std::ostringstream inserted;
    inserted << tree;
    EXPECT_EQ(printed.str(), inserted.str());

    // A subtree walk stays inside its subtree; null nodes write nothing.
    std::ostringstream subtree;
    // All three calls share one stream, so the single expected line also proves that the two null
    // calls added nothing.
    tree.PrintInorderTreeWalk(subtree, root->right);
    tree.PrintInorderTreeWalk(subtree, nullptr);
    tree.PrintNode(subtree, nullptr);
    EXPECT_EQ(listing[3] + "\n", subtree.str());

    tree.SetDrawSentinel(false);
    std::ostringstream withoutSentinel;
    tree.PrintTree(withoutSentinel);
    // Only the sentinel's own line goes away. The links of the other nodes still read "NIL
    // sentinel", which is why the rest of the listing can be reused unchanged.
    EXPECT_EQ(std::vector<std::string>(listing.begin() + 1, listing.end()),
              SplitLines(withoutSentinel.str()));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

// A node placed where the highest of the low 32 address bits is set is named without a sign,
// in its own line and statement and in every link that points to it.
TEST_F(RBTreePrint, IdentifiersAreUnsigned) {
    // Each candidate address ends in the same low half, 0xFFFFF000, so whichever page is granted
    // the identifier is 4294963200; read as a signed number it would be -4096. The upper halves
    // vary because a given address may be taken or out of range on some systems.
    void* block = nullptr;
    for (std::uintptr_t high : {0x5000u, 0x5100u, 0x4f00u, 0x50u, 0x7u})
        if ((block = TestPlatform::MapPageAt((high << 32) | 0xFFFFF000u)) != nullptr) break;
    if (block == nullptr) GTEST_SKIP() << "no page at a chosen address";

    PrintProbe tree;
    char a[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    RBTItem_* root = tree.GetRootNode();
    RBTItem_* nil = tree.GetNilNode();
    char z[] = "z";
    // The node is built in the mapped page and linked by hand, without Insert. The tree did not
    // allocate it, so it must be unlinked again before the tree deletes its nodes.
    RBTItem_* high = new (block) RBTItem_{z, nullptr, root, nil, nil, RED};
    root->right = high;
    const std::string highId = "4294963200";
    // This ties the literal to the helper, so that the helper cannot hide a wrong identifier by
    // making the same mistake as the code under test.
    ASSERT_EQ(highId, Id(high));

    std::ostringstream listing;
    tree.PrintNode(listing, root);
    tree.PrintNode(listing, high);
    EXPECT_EQ(
        (std::vector<std::string>{
            ListingLine(Id(root), "a", "NULL", "black", "NIL sentinel", "NIL sentinel", highId),
            ListingLine(highId, "z", "NULL", "red", Id(root), "NIL sentinel", "NIL sentinel")}),
        SplitLines(listing.str()));
    std::ostringstream dot;
    tree.PrintNodeDot(dot, high);
    EXPECT_EQ((std::vector<std::string>{NodeStatement(highId, "z\\n[NULL]", "red"),
                                        Edge(highId, "0", "L"), Edge(highId, "0", "R"), ""}),
              SplitLines(dot.str()));
    std::ostringstream edgeTo;
    tree.PrintNodeDot(edgeTo, root);
    // A node's block is its statement, then the left edge, then the right edge, so index 2 is the
    // link to the high node. Parent edges are off by default and do not shift it.
    EXPECT_EQ(Edge(Id(root), highId, "R"), SplitLines(edgeTo.str())[2]);

    // The order matters: the link goes back to the sentinel first, then the page is unmapped, then
    // the tree is emptied. With the link still in place, DeleteAll would walk into unmapped
    // memory.
    root->right = nil;
    TestPlatform::UnmapPage(block);
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

/* ---- DOT export ---------------------------------------------------------------------------- */

using TestPlatform::GraphvizInstalled;

// Each test gets a directory of its own; on the way out every DOT file in it goes through
// Graphviz (when installed) and the directory is removed.
class DotExport : public DiagnosticsTest {
protected:
    void SetUp() override {
        m_dir = TestPlatform::MakeTemporaryDirectory("rbtree_dot_");
        ASSERT_FALSE(m_dir.empty());
    }
    // This runs after a failed test too, so a file written before the failure is still checked.
    // The search is recursive because some tests export into subdirectories.
    void TearDown() override {
        if (GraphvizInstalled()) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_dir)) {
                // is_regular_file follows links, so links need a test of their own to be left out.
                if (!entry.is_regular_file() || entry.is_symlink() ||
                    entry.path().extension() != ".dot")
                    continue;
                EXPECT_TRUE(TestPlatform::GraphvizRenders(entry.path().string())) << entry.path();
            }
        }
        // The overload with an error code does not throw on a failed removal, so leftovers do not
        // turn a passing test into a failing one.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The file is opened in text mode, so the system's line end is read as a plain one. A file
    // that cannot be opened gives an empty list, which then fails the comparison in the caller.
    static std::vector<std::string> ReadLines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The names of the entries of a directory, sorted.
    static std::vector<std::string> Entries(const std::string& dir) {
        // Directory iteration has no fixed order, hence the sort. Links and subdirectories are
        // listed as well as files, and a directory that does not exist makes the iterator throw.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // An existing file is truncated. The stream is a temporary, so the text is flushed and the
    // file closed before the caller's next statement.
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }

    // Holds no trailing separator; Path adds one, and tests that want one in the directory
    // argument append it themselves.
    std::string m_dir;
};

TEST_F(DotExport, EmptyTree) {
    CCacheStringRBTree tree;
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    // The sentinel is the root here, so its label carries both ROOT and its own name, and both its
    // edges lead back to itself.
    std::vector<std::string> expected = DotPreamble(0);
    for (const std::string& line :
         {NodeStatement("0", "ROOT\\nNIL sentinel\\nkey NULL\\n[NULL]", "black"),
          Edge("0", "0", "L"), Edge("0", "0", "R"), std::string(), std::string("}")})
        expected.push_back(line);
    EXPECT_EQ(expected, ReadLines(Path("DotTree.dot")));

    tree.SetDrawSentinel(false);
    ASSERT_EQ(0, tree.CreateDotFile("hidden", m_dir.c_str()));
    // With the sentinel hidden an empty tree has nothing to draw, but the file is still a complete
    // graph: the preamble and the closing brace.
    expected = DotPreamble(0);
    expected.push_back("}");
    EXPECT_EQ(expected, ReadLines(Path("hidden.dot")));
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(DotExport, OneKeyTree) {
    CCacheStringRBTree tree;
    char a[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    const std::string id = Id(tree.GetRootNode());
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    // Now that a real node is the root, the sentinel's label loses ROOT. The sentinel's block
    // still comes first.
    std::vector<std::string> expected = DotPreamble(1);
    for (const std::string& line :
         {NodeStatement("0", "NIL sentinel\\nkey NULL\\n[NULL]", "black"), Edge("0", "0", "L"),
          Edge("0", "0", "R"), std::string(), NodeStatement(id, "ROOT\\na\\n[NULL]", "black"),
          Edge(id, "0", "L"), Edge(id, "0", "R"), std::string(), std::string("}")})
        expected.push_back(line);
    EXPECT_EQ(expected, ReadLines(Path("DotTree.dot")));

    tree.SetDrawSentinel(false);
    ASSERT_EQ(0, tree.CreateDotFile("hidden", m_dir.c_str()));
    // Hiding the sentinel also drops the edges that lead to it, which would otherwise make
    // Graphviz draw an implicit node for the missing target. The root keeps its statement and the
    // blank line that ends its block.
    expected = DotPreamble(1);
    for (const std::string& line :
         {NodeStatement(id, "ROOT\\na\\n[NULL]", "black"), std::string(), std::string("}")})
        expected.push_back(line);
    EXPECT_EQ(expected, ReadLines(Path("hidden.dot")));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(DotExport, ParentEdges) {
    CCacheStringRBTree tree;
    char b[] = "b", a[] = "a";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(b, nullptr, 0));
    ASSERT_EQ(CL_SUCCESS, tree.Insert(a, nullptr, 0));
    tree.SetDrawParent(true);
    RBTItem_* root = tree.GetRootNode();
    const std::string rootId = Id(root), leafId = Id(root->left);
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    // After the sentinel the blocks follow key order, so the red leaf "a" comes before its parent
    // "b". In each block the parent edge comes before the child edges, and the root's parent edge
    // leads to the sentinel.
    std::vector<std::string> expected = DotPreamble(2);
    for (const std::string& line :
         {NodeStatement("0", "NIL sentinel\\nkey NULL\\n[NULL]", "black"), Edge("0", "0", "P"),
          Edge("0", "0", "L"), Edge("0", "0", "R"), std::string(),
          NodeStatement(leafId, "a\\n[NULL]", "red"), Edge(leafId, rootId, "P"),
          Edge(leafId, "0", "L"), Edge(leafId, "0", "R"), std::string(),
          NodeStatement(rootId, "ROOT\\nb\\n[NULL]", "black"), Edge(rootId, "0", "P"),
          Edge(rootId, leafId, "L"), Edge(rootId, "0", "R"), std::string(), std::string("}")})
        expected.push_back(line);
    EXPECT_EQ(expected, ReadLines(Path("DotTree.dot")));

    // Without the sentinel, the root has no parent edge and the leaf only its parent edge.
    tree.SetDrawSentinel(false);
    ASSERT_EQ(0, tree.CreateDotFile("hidden", m_dir.c_str()));
    expected = DotPreamble(2);
    for (const std::string& line :
         {NodeStatement(leafId, "a\\n[NULL]", "red"), Edge(leafId, rootId, "P"), std::string(),
          NodeStatement(rootId, "ROOT\\nb\\n[NULL]", "black"), Edge(rootId, leafId, "L"),
          std::string(), std::string("}")})
        expected.push_back(line);
    EXPECT_EQ(expected, ReadLines(Path("hidden.dot")));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(DotExport, NamesAreNumberedAndDirectoriesCreated) {
    CCacheStringRBTree tree;
    // A null name and an empty one both fall back to DotTree, so the three exports compete for one
    // name and get no suffix, _1 and _2.
    for (const char* name :
         {static_cast<const char*>(nullptr), "", static_cast<const char*>(nullptr)})
        ASSERT_EQ(0, tree.CreateDotFile(name, m_dir.c_str()));
    ASSERT_EQ(0, tree.CreateDotFile("Mine", (m_dir + "/").c_str()));
    EXPECT_EQ(
        (std::vector<std::string>{"DotTree.dot", "DotTree_1.dot", "DotTree_2.dot", "Mine.dot"}),
        Entries(m_dir));

    // One level of directory is created, with or without a trailing separator.
    const std::string out = Path("out");
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, out.c_str()));
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, (out + "/").c_str()));
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot"}), Entries(out));

    // No directory: the current one, and nothing is created.
    const fs::path previous = fs::current_path();
    fs::current_path(out);
    // The result is kept and checked only after the working directory is restored. That directory
    // belongs to the whole process, and a failed check in between could leave it inside a folder
    // about to be removed.
    const int written = tree.CreateDotFile("here", nullptr);
    fs::current_path(previous);
    EXPECT_EQ(0, written);
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot", "here.dot"}), Entries(out));
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(DotExport, FileThatCannotBeCreatedIsReportedByTheResultOnly) {
    CCacheStringRBTree tree;
    void* value = nullptr;
    // This failed lookup sets the last error to CL_NOT_FOUND. Finding the same code at the end
    // shows that a failed export leaves the tree's last error alone.
    tree.Find("absent", value);
    WriteFile(Path("plain"), "not a directory");
    // A regular file stands where the parent directory should be, so no subdirectory can be made
    // under it.
    EXPECT_EQ(1, tree.CreateDotFile(nullptr, Path("plain/sub").c_str()));
    // Two levels are missing here and only one may be created, so the export fails; the listing
    // below shows that the upper level was not left behind.
    EXPECT_EQ(1, tree.CreateDotFile(nullptr, Path("missing/deeper").c_str()));
    EXPECT_EQ((std::vector<std::string>{"plain"}), Entries(m_dir));
    EXPECT_EQ(CL_NOT_FOUND, tree.GetLastError());
    EXPECT_TRUE(diagnostics.Take().empty());
}

TEST_F(DotExport, ExistingNamesAreNeverOverwritten) {
    CCacheStringRBTree tree;
    // The old content is valid DOT on purpose, because TearDown also puts this file through
    // Graphviz.
    WriteFile(Path("DotTree.dot"), "digraph old {}\n");
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot", "DotTree_2.dot"}),
              Entries(m_dir));
    EXPECT_EQ(std::vector<std::string>{"digraph old {}"}, ReadLines(Path("DotTree.dot")));
    // The tree did not change between the exports, so equal contents show that the file's name and
    // number do not enter its text.
    EXPECT_EQ(ReadLines(Path("DotTree_1.dot")), ReadLines(Path("DotTree_2.dot")));
}

// An unreadable file counts as taken, and so does a link to nowhere: the check never follows it.
TEST_F(DotExport, UnreadableFilesAreTaken) {
    CCacheStringRBTree tree;
    WriteFile(Path("DotTree.dot"), "digraph old {}\n");
    std::string whyNot;
    if (!TestPlatform::MakeUnreadable(Path("DotTree.dot"), whyNot)) GTEST_SKIP() << whyNot;
    const int written = tree.CreateDotFile(nullptr, m_dir.c_str());
    // Access is restored before the first assertion, since both the comparison below and TearDown
    // have to read this file even when the export failed.
    TestPlatform::MakeReadable(Path("DotTree.dot"));
    ASSERT_EQ(0, written);
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot"}), Entries(m_dir));
    EXPECT_EQ(std::vector<std::string>{"digraph old {}"}, ReadLines(Path("DotTree.dot")));
}

TEST_F(DotExport, DanglingLinksAreTaken) {
    CCacheStringRBTree tree;
    std::string whyNot;
    // The link is named DotTree.dot and points to victim.dot, which does not exist. An export that
    // opened the name through the link would create victim.dot, and the check below would find it.
    if (!TestPlatform::MakeLink(Path("victim.dot"), Path("DotTree.dot"), whyNot))
        GTEST_SKIP() << whyNot;
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    EXPECT_EQ((std::vector<std::string>{"DotTree.dot", "DotTree_1.dot"}), Entries(m_dir));
    EXPECT_FALSE(fs::exists(Path("victim.dot")));
    EXPECT_EQ(DotPreamble(0)[0], ReadLines(Path("DotTree_1.dot")).at(0));
    fs::remove(Path("DotTree.dot"));
}

// Each line of the file ends with this system's line end; the statements are the same.
TEST_F(DotExport, LinesEndWithTheSystemsLineEnd) {
    CCacheStringRBTree tree;
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    // Binary mode keeps the line ends as they are on disk. Joining the lines again with the
    // system's line end must give the same bytes, which also requires the last line to be
    // terminated.
    std::ifstream in(Path("DotTree.dot"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string expected;
    for (const std::string& line : ReadLines(Path("DotTree.dot")))
        expected += line + TestPlatform::kLineEnd;
    EXPECT_EQ(expected, bytes);
    // The comparison above could miss a stray carriage return, because ReadLines would keep it as
    // part of the line on both sides. Comparing with the literal first line catches it.
    EXPECT_EQ(DotPreamble(0)[0] + TestPlatform::kLineEnd,
              bytes.substr(0, DotPreamble(0)[0].size() + std::strlen(TestPlatform::kLineEnd)));
}

TEST_F(DotExport, LabelsEscapeQuotesAndBackslashes) {
    PrintProbe tree;
    // The key holds quotes, a backslash in the middle and one at the end. The last is the hard
    // case: left single, it would pair with the backslash of the line break that follows it in the
    // label.
    char key[] = "say \"hi\" \\ bye\\";
    ASSERT_EQ(CL_SUCCESS, tree.Insert(key, nullptr, 0));
    ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
    const std::vector<std::string> lines = ReadLines(Path("DotTree.dot"));
    // The root's statement is at index 11: seven preamble lines, then the sentinel's statement,
    // its two edges and a blank line.
    ASSERT_GT(lines.size(), 11u);
    EXPECT_EQ(NodeStatement(Id(tree.GetRootNode()), "ROOT\\nsay \\\"hi\\\" \\\\ bye\\\\\\n[NULL]",
                            "black"),
              lines[11]);
    std::ostringstream listing;
    tree.PrintNode(listing, tree.GetRootNode());
    // The listing is not DOT, so the same key appears there without escapes.
    EXPECT_NE(std::string::npos, listing.str().find("key=\"say \"hi\" \\ bye\\\""));
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, [](char*&) {}));
}

TEST_F(DotExport, FailedAllocationsWriteNothing) {
    CCacheStringRBTree tree;
    struct Export {
        std::string dir;
        int result;
    };
    // The number gives each pass an unused directory, run0, run1 and so on. In a reused one
    // DotTree.dot could already exist, and trying a further name would change the number of
    // allocations.
    int run = 0;
    const std::size_t points = TestAllocation::SweepFailures(
        [&] {
            return std::make_unique<Export>(Export{Path("run" + std::to_string(run++)), -1});
        },
        [&](Export& state) { state.result = tree.CreateDotFile(nullptr, state.dir.c_str()); },
        [&](Export& state, std::size_t nth) {
            EXPECT_EQ(1, state.result) << nth;
            const std::vector<std::string> lines = diagnostics.Take();
            // A failure of either of the first two allocations is reported as a failed assertion
            // of three lines, while the third is silent and shows only in the result. Only the
            // first two report lines are compared as text; the third is checked through the source
            // line it leads to.
            if (nth <= 2) {
                ASSERT_EQ(3u, lines.size()) << nth;
                const char* expression = nth == 1 ? "RealPath" : "RealFileName";
                const std::vector<std::string> report =
                    AssertionReport(expression, "Sources/CL_CacheStringRBTree.cpp", 0);
                EXPECT_EQ(report[0], lines[0]);
                EXPECT_EQ(report[1], lines[1]);
                // The line reported is that of the check, in the file reported.
                EXPECT_NE(std::string::npos,
                          ReportedSourceLine(lines).find("CL_ASSERT(" + std::string(expression)))
                    << lines[2];
            } else {
                EXPECT_TRUE(lines.empty()) << nth;
            }
            // A failed export may leave the directory behind, but empty. Existence is tested first
            // because Entries throws for a directory that is not there.
            EXPECT_TRUE(!fs::exists(state.dir) || Entries(state.dir).empty()) << nth;
        });
    // The directory text, the base name and the one candidate name.
    EXPECT_EQ(3u, points);
}

// Keys full of DOT's special characters, every option: Graphviz must accept each export.
TEST_F(DotExport, GraphvizAcceptsEveryExport) {
    if (!GraphvizInstalled()) GTEST_SKIP() << "Graphviz (dot) is not installed";
    CCacheStringRBTree tree;
    std::vector<std::string> keys = {"\"", "\\",  "\\\"", "a\"b",      "{",    "}",
                                     "->", "a;b", "[x]",  "tab\there", "end\\"};
    // 101 is prime and 7919 leaves 41 when divided by it, so the 40 numbers are distinct and
    // scattered: k0, k41, k82, k22 and so on. They fill the tree out without arriving in sorted
    // order.
    for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i * 7919 % 101));
    // The tree keeps copies of the keys, later freed by CL_DeleteKeyString. The value is the
    // address of the string object, which gives the labels a pointer to print in place of NULL.
    for (std::string& key : keys) tree.Insert(&key[0], &key, 1);
    for (bool sentinel : {true, false})
        for (bool parent : {false, true}) {
            tree.SetDrawSentinel(sentinel);
            tree.SetDrawParent(parent);
            ASSERT_EQ(0, tree.CreateDotFile(nullptr, m_dir.c_str()));
        }
    // The body only writes the files, one for each of the four option pairs under its own numbered
    // name. TearDown then hands each of them to Graphviz.
    EXPECT_EQ(4u, Entries(m_dir).size());
    EXPECT_EQ(CL_SUCCESS, tree.DeleteAll(nullptr, CL_DeleteKeyString));
}

}  // namespace
