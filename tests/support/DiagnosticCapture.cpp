// SPDX-License-Identifier: MIT
/*
 * The capturing sink. Captures nest: the newest one receives the lines, and the one before it
 * gets them again once the newest is gone.
 */
#include "DiagnosticCapture.h"

#include <cstdio>
#include <fstream>

#include "DebMsg.h"

namespace {
// Live captures form a stack linked through m_previous, with its top here: the constructor pushes,
// the destructor pops, and the static Sink, which receives no object, finds its receiver through
// this pointer. AssertionReport builds the three-line report that ReportedSourceLine takes apart,
// so their prefixes must change together.
DiagnosticCapture* g_current = nullptr;
}

DiagnosticCapture::DiagnosticCapture() : m_previous(g_current) {
    g_current = this;
    DebMsgSetSink(&DiagnosticCapture::Sink);
}

DiagnosticCapture::~DiagnosticCapture() {
    // Correct only when captures end in reverse order of creation; the outermost one also removes
    // the sink.
    g_current = m_previous;
    if (g_current == nullptr) DebMsgSetSink(nullptr);
}

std::vector<std::string> DiagnosticCapture::Take() {
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

void DiagnosticCapture::Sink(int nId, const char* szText, int nFlags, int nLevel) {
    // EXPECT rather than ASSERT, so a line with wrong numbers fails the test but is still
    // recorded.
    EXPECT_EQ(126, nId);
    EXPECT_EQ(0, nFlags);
    EXPECT_EQ(3, nLevel);
    if (g_current != nullptr) g_current->m_lines.push_back(szText);
}

std::vector<std::string> AssertionReport(const std::string& expression, const std::string& file,
                                         int line) {
    return {"ERROR CL_ASSERT - 1/3 - Expression \"" + expression + "\" can't be NULL!",
            "ERROR CL_ASSERT - 2/3 - File: " + file,
            "ERROR CL_ASSERT - 3/3 - Line: " + std::to_string(line)};
}

std::string LinePointer(const void* pointer) {
    char text[40];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

std::string ReportedSourceLine(const std::vector<std::string>& report) {
    const std::string filePrefix = "ERROR CL_ASSERT - 2/3 - File: ";
    const std::string linePrefix = "ERROR CL_ASSERT - 3/3 - Line: ";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (report.size() < 3 || report[1].rfind(filePrefix, 0) != 0 ||
        report[2].rfind(linePrefix, 0) != 0)
        return "<not an assertion report>";
    const std::string file = report[1].substr(filePrefix.size());
    const unsigned long line = std::stoul(report[2].substr(linePrefix.size()));
    // The report's path is relative, so from a directory two levels down it is found at the third
    // try, "../../".
    for (const char* up : {"", "../", "../../", "../../../"}) {
        std::ifstream in(std::string(up) + file);
        if (!in) continue;
        std::string text;
        for (unsigned long n = 0; n < line && std::getline(in, text); ++n) {
        }
        return text;
    }
    return "<" + file + " not found>";
}
