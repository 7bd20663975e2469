// SPDX-License-Identifier: MIT
/*
 * The outputs of the red-black tree cache: the dump, the node listing, the stream insertion,
 * the silent debug walk, and the export as a Graphviz DOT file (its file name is chosen in
 * CL_CacheStringRBTree.cpp). They only read the tree, walk it in key order without recursion, and
 * flush every line they write. Nodes are named by their identifier: 0 for the sentinel, else the
 * low 32 bits of the node's address.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>

#include "CL_String.h"
#include "DumpFrame.h"
#include "Platform.h"
#include "RBTreeLinks.h"

namespace CacheLibrary {
namespace String {

using RBTreeLinks::ForEachInOrder;
using RBTreeLinks::NodeIdentifier;

namespace {

/* ---- Text forms of a node's fields ------------------------------------------------------- */

const char* KeyText(const RBTItem_* node) {
    return node->key != nullptr ? node->key : "key NULL";
}

void WriteValue(std::ostream& os, const void* value) {
    if (value == nullptr)
        os << "NULL";
    else
        os << value;
}

const char* ColorText(RBColor color) {
    return color == RED ? "red" : "black";
}

// A link of the listing: "NULL", "NIL sentinel" or the target's identifier.
void WriteLink(std::ostream& os, const RBTItem_* link, const RBTItem_* nil) {
    if (link == nullptr) {
        os << "NULL";
        return;
    }
    const unsigned int id = NodeIdentifier(link, nil);
    if (id == 0)
        os << "NIL sentinel";
    else
        os << id;
}

// "<name> = <address> ; ", or "<name> = NULL POINTER ; " for a null member.
void WritePointerMember(std::ostream& os, const char* name, const void* pointer) {
    os << name << " = ";
    if (pointer == nullptr)
        os << "NULL POINTER ; ";
    else
        os << pointer << " ; ";
    os << std::endl;
}

/* ---- DOT statements ---------------------------------------------------------------------- */

// The key inside a quoted DOT label. Quotes and backslashes are escaped, so that any key gives
// a file Graphviz can read; the listing keeps the key's bytes as they are.
void WriteDotKey(std::ostream& os, const char* key) {
    for (const char* at = key; *at != '\0'; ++at) {
        if (*at == '"' || *at == '\\') os.put('\\');
        os.put(*at);
    }
}

void WriteDotEdge(std::ostream& os, unsigned int from, const RBTItem_* link, const char* label,
                  const RBTItem_* nil, bool drawSentinel) {
    if (link == nullptr || (link == nil && !drawSentinel)) return;
    os << "Node" << from << " -> Node" << NodeIdentifier(link, nil) << " [label=\"" << label
       << "\", color=\"midnightblue\", fontsize=10, style=\"solid\", fontname=\"Helvetica\"];"
       << std::endl;
}

/* ---- DOT files ---------------------------------------------------------------------------- */

// A stream buffer over a C file, so that the export writes through an output stream into the
// file it created exclusively. Every std::endl reaches the file through sync().
class FileOutputBuffer : public std::streambuf {
public:
    explicit FileOutputBuffer(std::FILE* file) : m_file(file) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        return std::fputc(ch, m_file) == EOF ? traits_type::eof() : ch;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return static_cast<std::streamsize>(
            std::fwrite(text, 1, static_cast<std::size_t>(count), m_file));
    }
    int sync() override { return std::fflush(m_file) == 0 ? 0 : -1; }

private:
    std::FILE* m_file;
};

}  // namespace

/* ---- Dump and listing -------------------------------------------------------------------- */

void CCacheStringRBTree::Dump() const {
    Dump(std::cout);
}

void CCacheStringRBTree::Dump(std::ostream& out) const {
    PrintTreeDbg();
    WriteDumpHeader(out, "CCacheStringRBTree");
    out << "this = " << static_cast<const void*>(this) << std::endl;
    WritePointerMember(out, "m_pRoot", m_pRoot);
    WritePointerMember(out, "m_pNil", m_pNil);
    out << "m_uCountElements = " << m_uCountElements << std::endl;
    out << "m_bDrawSentinel = " << (m_bDrawSentinel ? "true" : "false") << " ; " << std::endl;
    out << "ROOT NODE DETAILED INFORMATION:" << std::endl;
    PrintNode(out, m_pRoot);
    out << "NIL NODE DETAILED INFORMATION:" << std::endl;
    PrintNode(out, m_pNil);
    out << "RED-BLACK TREE DETAILED INFORMATION:" << std::endl;
    PrintTree(out);
    WriteDumpFooter(out);
}

void CCacheStringRBTree::PrintTree(std::ostream& os) const {
    if (m_bDrawSentinel) PrintNode(os, m_pNil);
    PrintInorderTreeWalk(os, m_pRoot);
}

void CCacheStringRBTree::PrintNode(std::ostream& os, RBTItem_* node) const {
    if (node == nullptr || (node == m_pNil && !m_bDrawSentinel)) return;
    os << "[Node " << NodeIdentifier(node, m_pNil) << "] -> key=\"" << KeyText(node)
       << "\", value=\"";
    WriteValue(os, node->value);
    os << "\", color=" << ColorText(node->color) << ", parent=\"";
    WriteLink(os, node->parent, m_pNil);
    os << "\", leftChild=\"";
    WriteLink(os, node->left, m_pNil);
    os << "\", rightChild=\"";
    WriteLink(os, node->right, m_pNil);
    os << "\" ;" << std::endl;
}

void CCacheStringRBTree::PrintInorderTreeWalk(std::ostream& os, RBTItem_* node) const {
    ForEachInOrder(node, m_pNil, [&](RBTItem_* each) { PrintNode(os, each); });
}

std::ostream& operator<<(std::ostream& os, const CCacheStringRBTree& tree) {
    if (tree.m_uCountElements != 0)
        tree.PrintTree(os);
    else
        os << "No items." << std::endl;
    return os;
}

// The debug walk is kept for callers that used it; it has nothing to say.
void CCacheStringRBTree::PrintTreeDbg() const {}
void CCacheStringRBTree::PrintNodeDbg(RBTItem_*) const {}
void CCacheStringRBTree::PrintInorderTreeWalkDbg(RBTItem_*) const {}

/* ---- DOT export -------------------------------------------------------------------------- */

void CCacheStringRBTree::PrintNodeDot(std::ostream& os, RBTItem_* node) const {
    if (node == nullptr || (node == m_pNil && !m_bDrawSentinel)) return;
    const unsigned int id = NodeIdentifier(node, m_pNil);
    os << "Node" << id << " [label=\"";
    if (node == m_pRoot) os << "ROOT\\n";
    if (node == m_pNil) os << "NIL sentinel\\n";
    WriteDotKey(os, KeyText(node));
    os << "\\n[";
    WriteValue(os, node->value);
    os << "]\", height=0.2, width=0.4, color=\"white\", fillcolor=\"" << ColorText(node->color)
       << "\", style=\"filled\", fontcolor=\"white\"];" << std::endl;
    if (m_bDrawParent) WriteDotEdge(os, id, node->parent, "P", m_pNil, m_bDrawSentinel);
    WriteDotEdge(os, id, node->left, "L", m_pNil, m_bDrawSentinel);
    WriteDotEdge(os, id, node->right, "R", m_pNil, m_bDrawSentinel);
    os << std::endl;
}

void CCacheStringRBTree::PrintInorderTreeWalkDot(std::ostream& os, RBTItem_* node) const {
    ForEachInOrder(node, m_pNil, [&](RBTItem_* each) { PrintNodeDot(os, each); });
}

int CCacheStringRBTree::CreateDotFile(const char* fileName, const char* directory) const {
    // The file is created exclusively, so that no existing file is ever truncated. When another
    // process takes the chosen name first, the next free name is chosen.
    std::FILE* file = nullptr;
    while (file == nullptr) {
        char* name = GetDotFileName(fileName, directory);
        if (name == nullptr) return 1;
        bool taken = false;
        file = Platform::CreateNewTextFile(name, taken);
        delete[] name;
        if (file == nullptr && !taken) return 1;
    }

    FileOutputBuffer buffer(file);
    std::ostream os(&buffer);
    os << "/* Use https://graphviz.org to parse this DOT file. */" << std::endl;
    os << std::endl;
    os << "/* This Red Black tree is filled with " << m_uCountElements << " elements. */"
       << std::endl;
    os << std::endl;
    os << "digraph G" << std::endl;
    os << "{" << std::endl;
    os << std::endl;
    if (m_bDrawSentinel) PrintNodeDot(os, m_pNil);
    PrintInorderTreeWalkDot(os, m_pRoot);
    os << "}" << std::endl;
    // Write errors once the file exists are not examined; the export counts as written.
    std::fclose(file);
    return 0;
}

}  // namespace String
}  // namespace CacheLibrary
