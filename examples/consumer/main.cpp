// SPDX-License-Identifier: MIT
/*
 * Uses the library through its public headers only, as an application would: a cache of each
 * family through its interface, the tree's listing, the version, the error texts and a
 * diagnostic sink; built with CONSUMER_MAP_CACHES (against the static library) a map cache too.
 * Exits non-zero on any surprise. Built through the CMake package, through pkg-config and with
 * the library's sources inside the application's build; the headers are named both ways an
 * installed library's users write them.
 */
#include <cstdio>
#include <cstring>
#include <sstream>

#include <cachelib/CL_String.h>
#include <cachelib/DebMsg.h>
#include "CL_Int64.h"
#include "CL_String.h"
#if defined(CONSUMER_MAP_CACHES)
#include <cachelib/CacheStringMap.h>
#endif

#define CONSUMER_TEXT(x) #x
#define CONSUMER_VERSION(major, minor, patch) \
    CONSUMER_TEXT(major) "." CONSUMER_TEXT(minor) "." CONSUMER_TEXT(patch)

static int g_lines = 0;
static void CountLine(int, const char*, int, int) {
    ++g_lines;
}

int main() {
    using CacheLibrary::Int64::CCacheInt64Hash;
    using CacheLibrary::String::CCacheStringRBTree;
    using CacheLibrary::String::CStringCache;

    CCacheStringRBTree tree;
    CStringCache& words = tree;
    char apple[] = "apple";
    char pear[] = "pear";
    bool ok = words.Insert(apple, 3L, 1) == CL_SUCCESS && words.Insert(pear, 5L, 1) == CL_SUCCESS;
    long count = 0;
    ok = ok && words.Find("pear", count) == CL_SUCCESS && count == 5;
    std::ostringstream listing;
    listing << tree;  // the tree's operator<<, from the library
    ok = ok && listing.str().find("pear") != std::string::npos;
    ok = ok && words.DeleteAll(nullptr, CL_DeleteKeyString) == CL_SUCCESS;
    ok = ok && std::strcmp(CACHELIB_VERSION,
                           CONSUMER_VERSION(CACHELIB_VERSION_MAJOR, CACHELIB_VERSION_MINOR,
                                            CACHELIB_VERSION_PATCH)) == 0;
#if defined(CONSUMER_MAP_CACHES)
    CacheLibrary::String::CCacheStringMap map;
    ok = ok && map.Insert(apple, 7L, 1) == CL_SUCCESS && map.Find("apple", count) == CL_SUCCESS &&
         count == 7 && map.DeleteAll(nullptr, CL_DeleteKeyString) == CL_SUCCESS;
#endif

    CCacheInt64Hash numbers;
    ok = ok && numbers.Insert(42, -1L) == CL_SUCCESS && numbers.Find(42, count) == CL_SUCCESS &&
         count == -1 && numbers.DeleteAll(nullptr) == CL_SUCCESS;

    char* text = CL_GetErrorInfo(CL_NOT_FOUND);
    ok = ok && text != nullptr && std::strcmp(text, "L'elemento specificato non esiste") == 0;
    CL_FreeErrorInfo(&text);

    DebMsgSetSink(&CountLine);
    ok = ok && words.Insert(nullptr, 1L, 1) == CL_BAD_PARAM;  // sends one line
    DebMsgSetSink(nullptr);
    ok = ok && g_lines == 1;
    std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
