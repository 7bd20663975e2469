// SPDX-License-Identifier: MIT
/*
 * Result-code texts, the diagnostic line and its length limit, the assertion report, the key
 * comparators and the release of copied keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AllocationFailure.h"
#include "CL_Int64.h"
#include "CL_String.h"
#include "DiagnosticCapture.h"

using CacheLibrary::Int64::CInt64Less;
using CacheLibrary::String::CStringEqual;
using CacheLibrary::String::CStringLess;
using CacheLibrary::String::CStringLessPrefix;

namespace {

const char kUnknown[] =
    "Il codice di errore specificato non corrisponde ad alcun errore conosciuto";

// Copies the text into a string before the array is released, since CL_FreeErrorInfo ends the life
// of the text and nulls the variable. A null result becomes "<null>", because building a
// std::string from a null pointer is undefined.
std::string ErrorText(int code) {
    char* text = CL_GetErrorInfo(code);
    std::string result = text != nullptr ? text : "<null>";
    CL_FreeErrorInfo(&text);
    return result;
}

TEST(ErrorInfo, EveryCodeHasItsText) {
    const char* const texts[] = {
        "L' operazione e' stata eseguita in modo corretto",
        "Si e' verificato un errore generico",
        "L'elemento specificato esiste gia'",
        "L'elemento specificato non esiste",
        "Memoria insufficiente - operazione interrotta",
        "Memoria insufficiente - operazione rimandata",
        "Accesso in area di memoria non consentito",
        "Parametri non corretti",
        "Indice fuori dall'intervallo consentito",
        "Memoria piena",
        "Gestione della memoria associativa non corretta (elementi sia duplicati che originali)",
        "L'operazione richiesta non puo' essere applicata.",
        "L'handle corrente non risulta valido.",
    };
    // The position in this list is the expected numeric value, so it pins the codes to 0..12 and
    // pairs each one with the text at the same index. A new code needs an entry in both arrays, a
    // higher loop bound and a different first value in the unknown-code test, which starts at 13.
    const int codes[] = {CL_SUCCESS,
                         CL_ERROR,
                         CL_ALREADY_EXISTS,
                         CL_NOT_FOUND,
                         CL_MEMORY_ERROR,
                         CL_MEMORY_ERROR_NOT_FAIL,
                         CL_ACCESS_VIOLATION,
                         CL_BAD_PARAM,
                         CL_OUT_OF_RANGE,
                         CL_OVERFLOW,
                         CL_INVALID_MEMORY_MANAGEMENT,
                         CL_INVALID_OPERATION,
                         CL_INVALID_HANDLE};
    for (int code = 0; code < 13; ++code) {
        EXPECT_EQ(code, codes[code]);
        EXPECT_EQ(texts[code], ErrorText(code)) << "code " << code;
    }
}

TEST(ErrorInfo, UnknownCodesShareOneText) {
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // the braced list needs elements of one type.
    for (int code : {13, -1, 100, -2147483647 - 1, 2147483647})
        EXPECT_EQ(kUnknown, ErrorText(code));
}

TEST(ErrorInfo, ArrayIsHundredBytesZeroFilledAfterTheText) {
    char* text = CL_GetErrorInfo(CL_INVALID_MEMORY_MANAGEMENT);
    ASSERT_NE(nullptr, text);
    const std::size_t length = std::strlen(text);
    EXPECT_EQ(86u, length);  // the longest text
    // With 86 characters of text, indices 86 to 99 must all be zero: the terminator and 13 bytes
    // of filling.
    for (std::size_t i = length; i < 100; ++i) EXPECT_EQ('\0', text[i]) << i;
    CL_FreeErrorInfo(&text);
    EXPECT_EQ(nullptr, text);
    CL_FreeErrorInfo(&text);  // a second release of the same variable does nothing
    EXPECT_EQ(nullptr, text);
    CL_FreeErrorInfo(nullptr);
}

TEST_F(DiagnosticsTest, ErrorInfoAllocationFailureReportsAndReturnsNull) {
    // Starts as a non-null pointer, so the null checked below can only come from the call.
    char* text = reinterpret_cast<char*>(1);
    {
        // The argument is the number of the allocation that fails, counted from 1. The scope
        // closes before the checks, so their own allocations are not affected.
        TestAllocation::ScopedFailure failure(1);
        text = CL_GetErrorInfo(CL_SUCCESS);
    }
    EXPECT_EQ(nullptr, text);
    const std::vector<std::string> lines = diagnostics.Take();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("ERROR CL_ASSERT - 1/3 - Expression \"returnString\" can't be NULL!", lines[0]);
    EXPECT_EQ("ERROR CL_ASSERT - 2/3 - File: Sources/CL_GenericUtils.cpp", lines[1]);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The number is left out because it moves with every edit of the source.
    EXPECT_EQ(0u, lines[2].rfind("ERROR CL_ASSERT - 3/3 - Line: ", 0));
}

TEST_F(DiagnosticsTest, PlainFormatIsSentWithThePrefix) {
    CL_PrintDebugError("nessuna conversione");
    EXPECT_EQ(std::vector<std::string>{"ERROR nessuna conversione"}, diagnostics.Lines());
}

TEST_F(DiagnosticsTest, CallerDataIsAnArgumentNeverTheFormat) {
    // The argument holds conversions of its own. Were it used as a format, %n would write through
    // an argument that was not passed; here it must arrive unchanged, the byte 0xE8 included.
    CL_PrintDebugError("key=<%s>", "%s%n%d\xE8");
    EXPECT_EQ(std::vector<std::string>{"ERROR key=<%s%n%d\xE8>"}, diagnostics.Lines());
}

TEST_F(DiagnosticsTest, LongLinesAreCutAt199Characters) {
    const std::string message(300, 'x');
    CL_PrintDebugError("%s", message.c_str());
    ASSERT_EQ(1u, diagnostics.Lines().size());
    // The prefix counts towards the limit: 6 characters of "ERROR " and 193 of the message make
    // 199.
    EXPECT_EQ("ERROR " + message.substr(0, 193), diagnostics.Lines()[0]);
    EXPECT_EQ(199u, diagnostics.Lines()[0].size());
}

TEST_F(DiagnosticsTest, AssertionReportHasThreeLines) {
    _CL_ASSERT("p", "f", 7);
    EXPECT_EQ(AssertionReport("p", "f", 7), diagnostics.Lines());
}

TEST_F(DiagnosticsTest, AssertionReportWithNullExpressionSendsNothing) {
    _CL_ASSERT(nullptr, "f", 7);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST_F(DiagnosticsTest, AssertionReportCutsLongNames) {
    const std::string longName(400, 'n');
    // Both names exceed the limit, and each line is cut separately. The third line holds no name
    // and stays whole, with its number printed as signed.
    _CL_ASSERT(longName.c_str(), longName.c_str(), -3);
    const std::vector<std::string> lines = diagnostics.Take();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(199u, lines[0].size());
    EXPECT_EQ(199u, lines[1].size());
    EXPECT_EQ("ERROR CL_ASSERT - 3/3 - Line: -3", lines[2]);
}

TEST_F(DiagnosticsTest, AssertMacroReportsOnlyNullPointers) {
    int object = 0;
    int* present = &object;
    int* absent = nullptr;
    CL_ASSERT(present);
    EXPECT_TRUE(diagnostics.Lines().empty());
    // Must stay directly above the CL_ASSERT it describes; a line put between them makes the
    // expected number wrong.
    const int line = __LINE__ + 1;
    CL_ASSERT(absent);
    EXPECT_EQ(AssertionReport("absent", "tests/generic_utils_test.cpp", line), diagnostics.Lines());
}

TEST(Comparators, Int64LessIsSigned) {
    const CInt64Less less;
    EXPECT_TRUE(less(-1, 0));
    EXPECT_FALSE(less(0, -1));
    EXPECT_FALSE(less(5, 5));
    const __int64 largest = 9223372036854775807LL;
    // The first key is the smallest 64-bit value. A comparison by subtraction would overflow on
    // it, so this pair tells a real comparison from a difference.
    for (__int64 key : {-largest - 1, -1LL, 0LL, 1LL, largest - 1}) EXPECT_TRUE(less(key, largest));
}

struct StringCase {
    const char* left;
    const char* right;
    bool less;
    bool equal;
    int prefixSign;  // sign of CStringLessPrefix
};

// Reduces a comparison result to -1, 0 or 1, so that the table fixes its sign and not its size:
// for -7 it gives 0 - 1 = -1.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(Comparators, StringTable) {
    // Bytes compare as unsigned: "z" (0x7A) and "~" (0x7E) come before 0xE8, which would be
    // negative as a signed char. The prefix comparison stops at the end of the shorter text, so
    // "a" matches "ab" and "" matches "xyz". A null operand is neither less nor equal, even
    // against another null.
    const StringCase cases[] = {
        {"B", "a", true, false, -1},      {"a", "ab", true, false, 0},
        {"ab", "abc", true, false, 0},    {"abc", "ab", false, false, 0},
        {"abc", "abc", false, true, 0},   {"", "xyz", true, false, 0},
        {"abd", "abe", true, false, -1},  {"abe", "abd", false, false, 1},
        {"z", "\xE8", true, false, -1},   {"\xE8", "~", false, false, 1},
        {"", "", false, true, 0},         {nullptr, "a", false, false, -1},
        {"a", nullptr, false, false, -1}, {nullptr, nullptr, false, false, -1},
    };
    for (const StringCase& c : cases) {
        const std::string label =
            std::string(c.left ? c.left : "<null>") + " vs " + (c.right ? c.right : "<null>");
        EXPECT_EQ(c.less, CStringLess()(c.left, c.right)) << label;
        EXPECT_EQ(c.equal, CStringEqual()(c.left, c.right)) << label;
        const int prefix = CStringLessPrefix()(c.left, c.right);
        // With a null operand the result must be exactly -1, whichever side is null; otherwise
        // only the sign counts.
        if (c.left == nullptr || c.right == nullptr)
            EXPECT_EQ(-1, prefix) << label;
        else
            EXPECT_EQ(c.prefixSign, Sign(prefix)) << label;
    }
    EXPECT_FALSE(CStringLess()("a", nullptr));
    EXPECT_FALSE(CStringLess()(nullptr, "a"));
}

TEST(DeleteKeyString, ReleasesAndNullsTheKey) {
    // The key comes from new[], and the variable is passed itself, not a copy of it, so the call
    // can set it to null.
    char* key = new char[4]();
    CL_DeleteKeyString(key);
    EXPECT_EQ(nullptr, key);
    CL_DeleteKeyString(key);  // null is left alone
    EXPECT_EQ(nullptr, key);
}

}  // namespace
