// SPDX-License-Identifier: MIT
/*
 * The library's free functions: result-code texts, the diagnostic line handed to the
 * debug-message service, the three-line assertion report, the string comparators and the
 * release of copied keys. None of them keeps state between calls.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <tuple>

#include "CL_Int64.h"
#include "CL_String.h"
#include "DebMsg.h"

namespace {

// Every diagnostic line, its "ERROR " prefix included, fits in this many bytes with its NUL.
constexpr std::size_t kLineBufferSize = 200;
constexpr std::size_t kErrorInfoSize = 100;

// The numbers the debug-message service receives with every line.
constexpr int kDebMsgId = 126;
constexpr int kDebMsgFlags = 0;
constexpr int kDebMsgLevel = 3;

const char* const kResultTexts[] = {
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
const char* const kUnknownResultText =
    "Il codice di errore specificato non corrisponde ad alcun errore conosciuto";

const char* ResultText(int nErrorCode) {
    const unsigned int code = static_cast<unsigned int>(nErrorCode);
    return code < sizeof kResultTexts / sizeof kResultTexts[0] ? kResultTexts[code]
                                                               : kUnknownResultText;
}

}  // namespace

char* CL_GetErrorInfo(int nErrorCode) {
    char* returnString = new (std::nothrow) char[kErrorInfoSize]();
    CL_ASSERT(returnString);
    if (returnString == nullptr) return nullptr;
    std::strncpy(returnString, ResultText(nErrorCode), kErrorInfoSize - 1);
    return returnString;
}

void CL_FreeErrorInfo(char** ppErrorInfo) {
    if (ppErrorInfo == nullptr || *ppErrorInfo == nullptr) return;
    char*& info = *ppErrorInfo;
    delete[] info;
    info = nullptr;
}

void CL_PrintDebugError(const char* szFormat, ...) {
    char message[kLineBufferSize] = {};
    char output[kLineBufferSize] = {};
    va_list arguments;
    va_start(arguments, szFormat);
    std::vsnprintf(message, sizeof message, szFormat, arguments);
    va_end(arguments);
    // "ERROR " plus at most 193 characters: the same cut as formatting "ERROR %s" into 199.
    std::snprintf(output, sizeof output, "ERROR %.193s", message);
    DebMsg(kDebMsgId, output, kDebMsgFlags, kDebMsgLevel);
}

void _CL_ASSERT(const char* szExpression, const char* szFile, int nLine) {
    if (szExpression == nullptr) return;
    char text[kLineBufferSize] = {};
    std::snprintf(text, sizeof text, "Expression \"%s\" can't be NULL!", szExpression);
    CL_PrintDebugError("CL_ASSERT - 1/3 - %s", text);
    std::snprintf(text, sizeof text, "File: %s", szFile != nullptr ? szFile : "");
    CL_PrintDebugError("CL_ASSERT - 2/3 - %s", text);
    std::snprintf(text, sizeof text, "Line: %d", nLine);
    CL_PrintDebugError("CL_ASSERT - 3/3 - %s", text);
}

void CL_DeleteKeyString(char*& key) {
    delete[] key;
    key = nullptr;
}

namespace CacheLibrary {

// The comparators and GetLastError are defined in the headers so that hot paths inline them;
// these references make the library carry an exported copy of each as well.
namespace {
[[gnu::used]] const auto kExportedInlines =
    std::make_tuple(&Int64::CInt64Less::operator(), &String::CStringLess::operator(),
                    &String::CStringEqual::operator(), &Int64::CInt64Cache::GetLastError,
                    &String::CStringCache::GetLastError);
}  // namespace

int String::CStringLessPrefix::operator()(const char* left, const char* right) const {
    if (left == nullptr || right == nullptr) return -1;
    const std::size_t leftLength = std::strlen(left);
    const std::size_t rightLength = std::strlen(right);
    return std::strncmp(left, right, leftLength < rightLength ? leftLength : rightLength);
}

}  // namespace CacheLibrary
