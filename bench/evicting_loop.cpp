// SPDX-License-Identifier: MIT
/*
 * The plain loop that cross-checks cachelib-evicting-bench: the same contenders, states and
 * passes (EvictingContenders.h) timed by hand with a steady clock, outside Google Benchmark.
 * For each integer row, ours and the classic LRU are built side by side and brought to the
 * steady state of eviction; then, 15 times, each in turn runs two timed passes, one right after
 * the other's, one right after its own. A row reports the best of the 15 second passes for each
 * (its data warm in the processor's caches, as in Google Benchmark, where a container runs
 * alone), their ratio, and the ratio of the best first passes (its data partly pushed out by
 * the other's pass), which is what a loop that merely alternates the two measures.
 *
 * Prints one tab-separated line per row: operation, ours, peer, n, then ns per key for ours and
 * the peer and their ratio, warm, and the same three after the other's pass.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EvictingContenders.h"

namespace {

using namespace EvictingBench;

constexpr int kRounds = 15;

struct Best {
    double afterOther = 1e300;
    double afterOwn = 1e300;
};

template <class Pass>
double TimedPass(std::size_t keys, Pass pass) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t done = pass();
    const auto stop = std::chrono::steady_clock::now();
    if (done != keys) {
        std::fprintf(stderr, "evicting-loop: a pass did %zu of %zu keys\n", done, keys);
        std::exit(1);
    }
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           static_cast<double>(keys);
}

void Report(const char* operation, const char* ours, std::size_t n, const Best& mine,
            const Best& peer) {
    std::printf("%s\t%s\tClassicInt64\t%zu\t%.2f\t%.2f\t%.3f\t%.2f\t%.2f\t%.3f\n", operation, ours,
                n, mine.afterOwn, peer.afterOwn, mine.afterOwn / peer.afterOwn, mine.afterOther,
                peer.afterOther, mine.afterOther / peer.afterOther);
    std::fflush(stdout);
}

// One contender of a row in the steady state, with its own stream of the same fresh keys.
template <class Lru>
struct Side {
    explicit Side(std::size_t n) : lru(n), fresh(1), held(SteadyState(lru, n, fresh)), chunk(n) {}
    // A timed pass: the held keys, or a new chunk of fresh keys made beforehand.
    double Pass(bool misses) {
        if (!misses) return TimedPass(held.size(), [&] { return HitPass(lru, held); });
        fresh.NextChunk(chunk);
        return TimedPass(chunk.size(), [&] { return MissPass(lru, chunk); });
    }
    // A pass right after the other contender's, then one right after its own.
    void Round(bool misses) {
        best.afterOther = std::min(best.afterOther, Pass(misses));
        best.afterOwn = std::min(best.afterOwn, Pass(misses));
    }

    Lru lru;
    FreshKeys<__int64> fresh;
    std::vector<__int64> held;
    std::vector<__int64> chunk;
    Best best;
};

template <class Ours>
void Row(const char* name, std::size_t n, bool misses) {
    Side<Ours> ours(n);
    Side<ClassicInt64> peer(n);
    for (int round = 0; round < kRounds; ++round) {
        ours.Round(misses);
        peer.Round(misses);
    }
    Report(misses ? "MissInsertEvict" : "Hit", name, n, ours.best, peer.best);
}

template <class Ours>
void Rows(const char* name) {
    for (const std::size_t n : {std::size_t(1000), std::size_t(100000)}) {
        Row<Ours>(name, n, false);
        Row<Ours>(name, n, true);
    }
}

}  // namespace

// A row runs unless the argument names another contender.
#define EVICTING_LOOP_ROWS(Ours) \
    if (only.empty() || only == #Ours) Rows<Ours>(#Ours)

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf(
        "operation\tours\tpeer\tn\tours_ns\tpeer_ns\tratio\tours_ns_after_other\t"
        "peer_ns_after_other\tratio_after_other\n");
    EVICTING_LOOP_ROWS(Int64OverHash);
    EVICTING_LOOP_ROWS(SieveInt64OverHash);
    EVICTING_LOOP_ROWS(S3FifoInt64OverHash);
    EVICTING_LOOP_ROWS(Int64OverHashTwice);
    EVICTING_LOOP_ROWS(SieveInt64OverHashTwice);
    EVICTING_LOOP_ROWS(S3FifoInt64OverHashTwice);
    return 0;
}
