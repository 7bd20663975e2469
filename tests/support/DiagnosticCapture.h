// SPDX-License-Identifier: MIT
/*
 * Captures the lines the library hands to the debug-message service, so tests can compare them
 * exactly. While a capture is alive it is the service's sink; every line must arrive with the
 * numbers 126, 0 and 3.
 */
#ifndef CACHELIB_TESTS_DIAGNOSTIC_CAPTURE_H
#define CACHELIB_TESTS_DIAGNOSTIC_CAPTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

class DiagnosticCapture {
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    // The lines captured so far; the capture starts afresh.
    std::vector<std::string> Take();
    void Clear() { m_lines.clear(); }

private:
    static void Sink(int nId, const char* szText, int nFlags, int nLevel);

    std::vector<std::string> m_lines;
    DiagnosticCapture* m_previous;
};

// A fixture whose tests see every diagnostic line in `diagnostics`.
class DiagnosticsTest : public ::testing::Test {
protected:
    DiagnosticCapture diagnostics;
};

// A pointer as a line's %p shows it: the platform's own formatter decides ("0x20" and "(nil)"
// with glibc, "0000000000000020" with the Windows C runtimes).
std::string LinePointer(const void* pointer);

// The three lines of the assertion report for an expression, a file and a line number.
std::vector<std::string> AssertionReport(const std::string& expression, const std::string& file,
                                         int line);

// The text of the source line that a three-line assertion report names by its file and line,
// the file looked for from the working directory up; a note in angle brackets when the report
// or the file cannot be read.
std::string ReportedSourceLine(const std::vector<std::string>& report);

#endif  // CACHELIB_TESTS_DIAGNOSTIC_CAPTURE_H
