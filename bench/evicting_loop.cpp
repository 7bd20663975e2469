// SPDX-License-Identifier: MIT
/*
 * The plain loop that cross-checks cachelib-evicting-bench: the same contenders, states and
 * passes (EvictingContenders.h) timed by hand in processor time, outside Google Benchmark.
 * For each integer row, ours and the classic LRU are built side by side, brought to the steady
 * state of eviction and warmed by a few untimed timings; then, 15 times, each in turn runs two
 * timings (each 10^5 keys), one right after the other's, one right after its own (for hits,
 * after a few untimed ones of its own). The second finds its data warm in the processor's caches,
 * as in Google Benchmark, where a container runs alone; the first finds part of it pushed out by
 * the other's timing, which is what a loop that merely alternates the two measures.
 *
 * Prints one tab-separated line per row: operation, ours, peer, n; the medians over the 15
 * second timings of the ns per key of ours and the peer and their ratio (the figure compared
 * with the benchmark's ratio of medians); the ratio of their best second timings; and the
 * medians and their ratio over the first timings.
 */
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EvictingContenders.h"

namespace {

using namespace EvictingBench;

// The ns per key of a contender's timings, right after the other's and right after its own.
struct Times {
    std::vector<double> afterOther;
    std::vector<double> afterOwn;
};

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Least(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The processor time of the work, per key: a virtual machine's processor taken away by its host
// (seen here to halve a run's speed for minutes) and other programs on the core do not count,
// as they do not in the benchmark's CPU time. std::clock counts in microseconds; a timing takes
// at least half a millisecond.
template <class Work>
double TimedKeys(std::size_t keys, Work work) {
    const std::clock_t start = std::clock();
    const std::size_t done = work();
    const std::clock_t stop = std::clock();
    if (done != keys) {
        std::fprintf(stderr, "evicting-loop: a timing did %zu of %zu keys\n", done, keys);
        std::exit(1);
    }
    return static_cast<double>(stop - start) * (1e9 / CLOCKS_PER_SEC) / static_cast<double>(keys);
}

void Report(const char* operation, const char* ours, std::size_t n, const Times& mine,
            const Times& peer) {
    const double oursWarm = Median(mine.afterOwn), peerWarm = Median(peer.afterOwn);
    const double oursCold = Median(mine.afterOther), peerCold = Median(peer.afterOther);
    std::printf("%s\t%s\tClassicInt64\t%zu\t%.2f\t%.2f\t%.3f\t%.3f\t%.2f\t%.2f\t%.3f\n", operation,
                ours, n, oursWarm, peerWarm, oursWarm / peerWarm,
                Least(mine.afterOwn) / Least(peer.afterOwn), oursCold, peerCold,
                oursCold / peerCold);
    std::fflush(stdout);
}

// One contender of a row in the steady state, with its own stream of the same fresh keys.
template <class Lru>
struct Side {
    explicit Side(std::size_t n)
        : lru(n),
          fresh(1),
          held(SteadyState(lru, n, fresh)),
          passes(PassesPerTiming(n)),
          chunk(passes * n) {}
    // A timing: passes over the held keys, or over a new chunk of fresh keys made beforehand.
    double Time(bool misses) {
        if (!misses)
            return TimedKeys(passes * held.size(), [&] { return HitPasses(lru, held, passes); });
        fresh.NextChunk(chunk);
        return TimedKeys(chunk.size(), [&] { return MissPass(lru, chunk); });
    }
    void WarmUp(bool misses) {
        for (int timing = 0; timing < kWarmUpTimings; ++timing) Time(misses);
    }
    // A timing right after the other contender's, then one right after its own; for hits, right
    // after as many untimed timings of its own as the benchmark runs before its timing: at 10^5
    // one pass leaves much of what the other's pass pushed out still outside the caches (a hit
    // over twice the bound measured 48 to 56 ns a key after one, 32 to 36 after several). Misses
    // get no more: each evicts, and over a storage of the bound + 1 at 10^3 their cost keeps
    // growing with the evictions (3.0 times the classic's after 5 * 10^5, 4.3 after 9 * 10^6).
    void Round(bool misses) {
        times.afterOther.push_back(Time(misses));
        if (!misses) WarmUp(misses);
        times.afterOwn.push_back(Time(misses));
    }

    Lru lru;
    FreshKeys<__int64> fresh;
    std::vector<__int64> held;
    std::size_t passes;
    std::vector<__int64> chunk;
    Times times;
};

template <class Ours>
void Row(const char* name, std::size_t n, bool misses) {
    Side<Ours> ours(n);
    Side<ClassicInt64> peer(n);
    ours.WarmUp(misses);
    peer.WarmUp(misses);
    for (int round = 0; round < kTimings; ++round) {
        ours.Round(misses);
        peer.Round(misses);
    }
    Report(misses ? "MissInsertEvict" : "Hit", name, n, ours.times, peer.times);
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
        "operation\tours\tpeer\tn\tours_ns\tpeer_ns\tratio\tratio_best\tours_ns_after_other\t"
        "peer_ns_after_other\tratio_after_other\n");
    EVICTING_LOOP_ROWS(Int64OverHash);
    EVICTING_LOOP_ROWS(SieveInt64OverHash);
    EVICTING_LOOP_ROWS(S3FifoInt64OverHash);
    EVICTING_LOOP_ROWS(Int64OverHashTwice);
    EVICTING_LOOP_ROWS(SieveInt64OverHashTwice);
    EVICTING_LOOP_ROWS(S3FifoInt64OverHashTwice);
    return 0;
}
