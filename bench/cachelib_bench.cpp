// SPDX-License-Identifier: MIT
/*
 * Benchmarks of every cache next to the standard container a user would pick instead, on the
 * same keys: insert, find hit and miss (keys looked up in a shuffled order, and hits also in
 * insertion order, which walks the records in the order they were allocated and so flatters
 * every node-based container), delete, full iteration, prefix scan, and the bytes allocated per
 * stored pair. Each container is reached through a small adapter so that every
 * operation is measured by one benchmark body.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "BenchAllocation.h"
#include "BenchContainers.h"

namespace {

using namespace BenchContainers;

typedef std::chrono::steady_clock Clock;

// ---- The benchmark bodies ----

// The seconds since `start`, which a body gives its state as the iteration's time: the rows that
// make or release a container outside the timed work time that work alone this way, where
// pausing the state's clock would read the process's CPU time (a system call) twice inside it.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Making a container for n pairs and inserting them, in a new order each iteration; its release
// is not timed.
template <class Adapter>
void Insert(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& orders = KeySet<typename Adapter::Key>::Shuffled(n, 1);
    SettleHeap();
    std::size_t pass = 0;
    for (auto _ : state) {
        const auto keys = orders.ForPass(pass++);
        const Clock::time_point start = Clock::now();
        auto* adapter = new Adapter(n);
        Fill(*adapter, keys);
        state.SetIterationTime(SecondsSince(start));
        delete adapter;
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Lookups of every stored key (or as many absent ones), in a new shuffled order each iteration;
// with kInOrder, of the stored keys in the one order they were inserted in.
template <class Adapter, bool kHit, bool kInOrder = false>
void Find(benchmark::State& state) {
    using Keys = KeySet<typename Adapter::Key>;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = Keys::Present(n);
    const auto& orders = Keys::Shuffled(n, kHit ? 1 : 2);
    SettleHeap();
    Adapter adapter(n);
    Fill(adapter, keys);
    std::size_t pass = 0;
    for (auto _ : state) {
        if (kInOrder) {
            for (const auto& key : keys) benchmark::DoNotOptimize(adapter.Find(key));
        } else {
            for (const auto& key : orders.ForPass(pass++))
                benchmark::DoNotOptimize(adapter.Find(key));
        }
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Erasing every stored key, in a new shuffled order each iteration, from a container filled
// untimed.
template <class Adapter>
void Delete(benchmark::State& state) {
    using Keys = KeySet<typename Adapter::Key>;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = Keys::Present(n);
    const auto& orders = Keys::Shuffled(n, 1);
    std::size_t pass = 0;
    SettleHeap();
    for (auto _ : state) {
        auto* adapter = new Adapter(n);
        Fill(*adapter, keys);
        const Clock::time_point start = Clock::now();
        for (const auto& key : orders.ForPass(pass++)) adapter->Erase(key);
        state.SetIterationTime(SecondsSince(start));
        delete adapter;
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

template <class Adapter>
void Iterate(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = KeySet<typename Adapter::Key>::Present(n);
    SettleHeap();
    Adapter adapter(n);
    Fill(adapter, keys);
    for (auto _ : state) benchmark::DoNotOptimize(adapter.Iterate());
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Bytes allocated per stored pair, keys included; reported as a counter, timed trivially.
template <class Adapter>
void Memory(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = KeySet<typename Adapter::Key>::Present(n);
    double perPair = 0;
    for (auto _ : state) {
        perPair = BytesPerPair(n, [&](auto held) {
            Adapter adapter(n);
            Fill(adapter, keys);
            held();
        });
    }
    state.counters["bytes_per_pair"] = perPair;
}

// ---- Prefix scans: 100 matches among 10^5 keys ----

void PrefixScan_CCacheStringRBTree(benchmark::State& state) {
    String::CCacheStringRBTree tree;
    for (const std::string& key : PrefixKeys())
        tree.Insert(const_cast<char*>(key.c_str()), ValueOf(0), 0);
    for (auto _ : state)
        if (ScanByPrefix(tree) != kPrefixMatches) state.SkipWithError("wrong number of matches");
    // The tree refuses a DeleteAll with no callback at all; the values here are nobody's.
    tree.DeleteAll([](void*) {}, nullptr);
}

void PrefixScan_StdMap(benchmark::State& state) {
    std::map<std::string, void*> map;
    for (const std::string& key : PrefixKeys()) map.emplace(key, ValueOf(0));
    for (auto _ : state)
        if (ScanByPrefix(map) != kPrefixMatches) state.SkipWithError("wrong number of matches");
}

// ---- Registration ----

#define CACHELIB_BENCH_ALL(Adapter, Sizes, MemoryPairs)                                        \
    BENCHMARK_TEMPLATE(Insert, Adapter)->UseManualTime() Sizes;                                \
    BENCHMARK_TEMPLATE(Find, Adapter, true)->Name("FindHit<" #Adapter ">") Sizes;              \
    BENCHMARK_TEMPLATE(Find, Adapter, true, true)->Name("FindHitInOrder<" #Adapter ">") Sizes; \
    BENCHMARK_TEMPLATE(Find, Adapter, false)->Name("FindMiss<" #Adapter ">") Sizes;            \
    BENCHMARK_TEMPLATE(Delete, Adapter)->UseManualTime() Sizes;                                \
    BENCHMARK_TEMPLATE(Iterate, Adapter) Sizes;                                                \
    BENCHMARK_TEMPLATE(Memory, Adapter)->Arg(MemoryPairs)->Iterations(1)

#define LARGE ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
#define SMALL ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

CACHELIB_BENCH_ALL(Int64Hash, LARGE, 100000);
CACHELIB_BENCH_ALL(StdUnorderedInt64, LARGE, 100000);
#ifdef CACHELIB_BENCH_ABSL
CACHELIB_BENCH_ALL(AbslFlatInt64, LARGE, 100000);
CACHELIB_BENCH_ALL(AbslFlatString, LARGE, 100000);
#endif
CACHELIB_BENCH_ALL(Int64Map, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapInt64, LARGE, 100000);
CACHELIB_BENCH_ALL(StringHash, LARGE, 100000);
CACHELIB_BENCH_ALL(StdUnorderedString, LARGE, 100000);
CACHELIB_BENCH_ALL(StringTree, LARGE, 100000);
CACHELIB_BENCH_ALL(StringMap, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapString, LARGE, 100000);
CACHELIB_BENCH_ALL(StdMapCString, LARGE, 100000);
CACHELIB_BENCH_ALL(Int64Vect, SMALL, 10000);
CACHELIB_BENCH_ALL(PlainVectorInt64, SMALL, 10000);
CACHELIB_BENCH_ALL(StringVect, SMALL, 10000);
CACHELIB_BENCH_ALL(PlainVectorString, SMALL, 10000);
BENCHMARK(PrefixScan_CCacheStringRBTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrefixScan_StdMap)->Unit(benchmark::kMicrosecond);

}  // namespace

// The keys are all made first, so that no row makes them between others.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MakeAllKeys();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
