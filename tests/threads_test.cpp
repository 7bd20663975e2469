// SPDX-License-Identifier: MIT
/*
 * Different caches used from different threads at once, while one more thread keeps swapping
 * the debug-message sink. Every worker drives its own seven caches through operations that
 * succeed and operations that are refused with a diagnostic line, and checks the answers; every
 * line must reach exactly one of the two sinks being swapped, whole. `make tsan` builds and runs
 * this under ThreadSanitizer, where any data race fails the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheInt64Map.h"
#include "CacheStringMap.h"
#include "DebMsg.h"

namespace {

using namespace CacheLibrary;

constexpr int kWorkers = 4;
constexpr int kRounds = 200;
constexpr int kPairs = 48;

// The two sinks count what they receive; a line that is not one the workers provoke counts as
// torn.
std::atomic<long> g_linesInFirst{0};
std::atomic<long> g_linesInSecond{0};
std::atomic<long> g_tornLines{0};

bool Expected(int nId, const char* text, int nFlags, int nLevel) {
    if (nId != 126 || nFlags != 0 || nLevel != 3) return false;
    const bool refusedHandle =
        std::strstr(text,
                    ": GetFirst - CL_BAD_PARAM - L'iteratore non rispetta la convenzione "
                    "NULL.") != nullptr;
    const bool nullKey =
        std::strstr(text, ": Find - CL_BAD_PARAM - La chiave specificata risulta NULL.") != nullptr;
    return std::strncmp(text, "ERROR C", 7) == 0 && (refusedHandle || nullKey);
}

void FirstSink(int nId, const char* text, int nFlags, int nLevel) {
    g_linesInFirst.fetch_add(1, std::memory_order_relaxed);
    if (!Expected(nId, text, nFlags, nLevel)) g_tornLines.fetch_add(1, std::memory_order_relaxed);
}

void SecondSink(int nId, const char* text, int nFlags, int nLevel) {
    g_linesInSecond.fetch_add(1, std::memory_order_relaxed);
    if (!Expected(nId, text, nFlags, nLevel)) g_tornLines.fetch_add(1, std::memory_order_relaxed);
}

// A handle that is not null: GetFirst refuses it with a line before looking at it.
void* const kStaleHandle = &g_tornLines;

// One round on an integer cache: fill, look up, delete every other pair, walk, provoke one
// refused GetFirst, empty. The number of failed checks is returned.
template <class Cache>
int RoundOnInt64(Cache& cache, int worker, long& linesSent) {
    int failures = 0;
    auto key = [worker](int i) { return static_cast<__int64>(worker) << 32 | i; };
    for (int i = 0; i < kPairs; ++i) failures += cache.Insert(key(i), long{i + 1}) != CL_SUCCESS;
    for (int i = 0; i < kPairs; ++i) {
        long value = 0;
        failures += cache.Find(key(i), value) != CL_SUCCESS || value != i + 1;
    }
    for (int i = 0; i < kPairs; i += 2) {
        long value = 0;
        failures += cache.Delete(key(i), value) != CL_SUCCESS || value != i + 1;
    }
    void* iterator = nullptr;
    void* value = nullptr;
    int visited = 0;
    for (int rc = cache.GetFirst(iterator, value, nullptr); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, value, nullptr))
        ++visited;
    cache.ReleaseIterator(iterator);
    failures += visited != kPairs / 2;
    void* stale = kStaleHandle;
    failures += cache.GetFirst(stale, value, nullptr) != CL_BAD_PARAM;
    ++linesSent;
    failures += cache.DeleteAll([](void*) {}) != CL_SUCCESS || cache.GetItemsCount() != 0;
    return failures;
}

// The same on a string cache, with key copies, plus a refused lookup of a null key.
template <class Cache>
int RoundOnString(Cache& cache, int worker, long& linesSent) {
    int failures = 0;
    std::vector<std::string> keys;
    for (int i = 0; i < kPairs; ++i)
        keys.push_back("w" + std::to_string(worker) + "/" + std::to_string(i));
    for (int i = 0; i < kPairs; ++i)
        failures += cache.Insert(&keys[i][0], long{i + 1}, 1) != CL_SUCCESS;
    for (int i = 0; i < kPairs; ++i) {
        long value = 0;
        failures += cache.Find(keys[i].c_str(), value) != CL_SUCCESS || value != i + 1;
    }
    for (int i = 0; i < kPairs; i += 2) {
        long value = 0;
        failures +=
            cache.Delete(&keys[i][0], value, &CL_DeleteKeyString) != CL_SUCCESS || value != i + 1;
    }
    void* iterator = nullptr;
    void* value = nullptr;
    char key[32];
    const std::string mine = "w" + std::to_string(worker) + "/";
    int visited = 0;
    for (int rc = cache.GetFirst(iterator, value, key); rc == CL_SUCCESS;
         rc = cache.GetNext(iterator, value, key))
        visited += std::strncmp(key, mine.c_str(), mine.size()) == 0;
    cache.ReleaseIterator(iterator);
    failures += visited != kPairs / 2;
    void* stale = kStaleHandle;
    failures += cache.GetFirst(stale, value, key) != CL_BAD_PARAM;
    failures += cache.Find(nullptr, value) != CL_BAD_PARAM;
    linesSent += 2;
    failures += cache.DeleteAll([](void*) {}, &CL_DeleteKeyString) != CL_SUCCESS ||
                cache.GetItemsCount() != 0;
    return failures;
}

struct WorkerResult {
    int failures = 0;
    long linesSent = 0;
};

void Work(int worker, WorkerResult& result) {
    Int64::CCacheInt64Hash int64Hash;
    Int64::CCacheInt64Vect int64Vect;
    Int64::CCacheInt64Map int64Map;
    String::CCacheStringHash stringHash;
    String::CCacheStringVect stringVect;
    String::CCacheStringRBTree stringTree;
    String::CCacheStringMap stringMap;
    for (int round = 0; round < kRounds; ++round) {
        result.failures += RoundOnInt64(int64Hash, worker, result.linesSent);
        result.failures += RoundOnInt64(int64Vect, worker, result.linesSent);
        result.failures += RoundOnInt64(int64Map, worker, result.linesSent);
        result.failures += RoundOnString(stringHash, worker, result.linesSent);
        result.failures += RoundOnString(stringVect, worker, result.linesSent);
        result.failures += RoundOnString(stringTree, worker, result.linesSent);
        result.failures += RoundOnString(stringMap, worker, result.linesSent);
    }
}

TEST(Threads, OwnCachesPerThreadWhileTheSinkIsSwapped) {
    DebMsgSetSink(&FirstSink);
    std::atomic<bool> working{true};
    long swaps = 0;
    std::thread swapper([&working, &swaps] {
        while (working.load()) {
            DebMsgSetSink(swaps % 2 == 0 ? &SecondSink : &FirstSink);
            ++swaps;
            std::this_thread::yield();
        }
    });
    std::vector<WorkerResult> results(kWorkers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker)
        workers.emplace_back(Work, worker, std::ref(results[worker]));
    for (std::thread& worker : workers) worker.join();
    working = false;
    swapper.join();
    DebMsgSetSink(nullptr);

    long linesSent = 0;
    for (const WorkerResult& result : results) {
        EXPECT_EQ(0, result.failures);
        linesSent += result.linesSent;
    }
    EXPECT_EQ(linesSent, g_linesInFirst.load() + g_linesInSecond.load());
    EXPECT_EQ(0, g_tornLines.load());
    EXPECT_GT(swaps, 0);
    std::printf("%d workers, %ld lines (%ld and %ld per sink), %ld sink swaps\n", kWorkers,
                linesSent, g_linesInFirst.load(), g_linesInSecond.load(), swaps);
}

}  // namespace
