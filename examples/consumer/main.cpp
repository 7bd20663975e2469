/*
 * Uses the installed library through its public headers only; exits non-zero on any surprise.
 */
#include <cstdio>
#include <cstring>

#include "CacheLibrary.h"
#include "DebMsg.h"

static int g_lines = 0;
static void CountLine(int, const char*, int, int) {
    ++g_lines;
}

int main() {
    char* text = CL_GetErrorInfo(CL_NOT_FOUND);
    const bool textOk =
        text != nullptr && std::strcmp(text, "L'elemento specificato non esiste") == 0;
    CL_FreeErrorInfo(&text);
    DebMsgSetSink(&CountLine);
    CL_PrintDebugError("consumer %d", 1);
    DebMsgSetSink(nullptr);
    std::printf("consumer: text %s, lines %d\n", textOk ? "ok" : "WRONG", g_lines);
    return textOk && g_lines == 1 ? 0 : 1;
}
