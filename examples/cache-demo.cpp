/*
 * cache-demo: shows the library's version and the text of every result code.
 */
#include <cstdio>

#include "CacheLibrary.h"

int main() {
    std::printf("CacheLibrary %s\n", CACHELIB_VERSION);
    for (int code = CL_SUCCESS; code <= CL_INVALID_HANDLE; ++code) {
        char* text = CL_GetErrorInfo(code);
        std::printf("%2d  %s\n", code, text != nullptr ? text : "?");
        CL_FreeErrorInfo(&text);
    }
    return 0;
}
