// SPDX-License-Identifier: MIT
/*
 * Many threads sharing one cache, measured as a server would use it: every thread replays its
 * own seeded Zipf 0.99 trace over 10^6 keys against one cache bounded at 10^5 pairs; 90 % of the
 * requests are a Find, 10 % a Find followed, on a miss, by an Insert. Operations per second at
 * 1, 2, 4, 8 threads and the machine's count, for the sharded cache (SIEVE and LRU), next to a
 * std::mutex around the classic std::list + std::unordered_map LRU, and next to the
 * single-threaded evicting cache on one thread. Each round runs every contender once, in an
 * order that rotates; the table gives the medians of the rounds and their spread.
 *   cachelib-threads-bench [rounds] [requests per thread] [contender] [threads]
 * The last two, for profiling, run one contender (its name as the table gives it) at one count.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CL_Concurrent.h"
#include "CL_Evicting.h"
#include "EvictingContenders.h"
#include "ZipfTrace.h"

namespace {

using namespace CacheLibrary;

constexpr std::size_t kDistinct = 1000000;
constexpr double kSkew = 0.99;
constexpr unsigned int kBound = 100000;

// One request: the key, and whether a miss is followed by an insertion.
struct Request {
    std::int64_t key;
    bool insertOnMiss;
};

std::vector<Request> MakeRequests(std::size_t count, std::uint64_t seed) {
    const std::vector<std::int64_t> keys = Trace::ZipfKeys(kDistinct, kSkew, count, seed);
    Trace::SplitMix64 mix(seed ^ 0xA5A5A5A5A5A5A5A5ull);
    std::vector<Request> requests;
    requests.reserve(count);
    for (std::int64_t key : keys) requests.push_back({key, mix.Next() % 10 == 0});
    return requests;
}

void* ValueOf(std::int64_t key) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key) | 1);
}

// ---- The contenders: each replays requests and counts its hits ----

// The classic LRU everyone writes, behind one std::mutex.
class MutexLru {
public:
    explicit MutexLru(std::size_t bound) : m_lru(bound) {}
    bool Find(std::int64_t key, void*& value) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lru.Find(key, value);
    }
    // Two threads may miss the same key; the second insertion finds it held.
    void Insert(std::int64_t key, void* value) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_lru.Contains(key)) m_lru.Insert(key, value);
    }

private:
    std::mutex m_lock;
    EvictingBench::ClassicLru<std::int64_t> m_lru;
};

// The single-threaded evicting cache over a hash cache with room for twice the bound, as a
// shard of the sharded cache is made.
class SingleEvicting {
public:
    explicit SingleEvicting(EvictionPolicy policy)
        : m_storage(2 * kBound), m_cache(m_storage, kBound, nullptr, policy) {}
    bool Find(std::int64_t key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(std::int64_t key, void* value) { m_cache.Insert(key, value); }

private:
    Int64::CCacheInt64Hash m_storage;
    Int64::CEvictingInt64Cache m_cache;
};

class Sharded {
public:
    explicit Sharded(EvictionPolicy policy) : m_cache(kBound, policy) {}
    bool Find(std::int64_t key, void*& value) { return m_cache.Find(key, value) == CL_SUCCESS; }
    void Insert(std::int64_t key, void* value) { m_cache.Insert(key, value); }

private:
    Int64::CConcurrentInt64Cache m_cache;
};

// The plain loop every thread runs.
template <class Cache>
std::size_t Replay(Cache& cache, const std::vector<Request>& requests) {
    std::size_t hits = 0;
    for (const Request& request : requests) {
        void* value = nullptr;
        if (cache.Find(request.key, value)) {
            ++hits;
        } else if (request.insertOnMiss) {
            cache.Insert(request.key, ValueOf(request.key));
        }
    }
    return hits;
}

struct Outcome {
    double opsPerSecond;
    std::size_t hits;
};

// A fresh cache, warmed by one untimed pass, then `threads` threads replaying their traces from
// a common start; the time is the wall time until the last one ends.
template <class Cache, class Make>
Outcome Measure(Make make, unsigned int threads, const std::vector<Request>& warm,
                const std::vector<std::vector<Request>>& traces) {
    std::unique_ptr<Cache> cache = make();
    Replay(*cache, warm);
    std::atomic<unsigned int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::size_t> hits(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            hits[t] = Replay(*cache, traces[t]);
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t requests = 0, allHits = 0;
    for (unsigned int t = 0; t < threads; ++t) {
        requests += traces[t].size();
        allHits += hits[t];
    }
    return {static_cast<double>(requests) / seconds, allHits};
}

struct Contender {
    std::string name;
    unsigned int onlyThreads;  // 0: every thread count
    std::function<Outcome(unsigned int)> run;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t perThread = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400000;
    const unsigned int hardware = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned int> counts = {1, 2, 4, 8};
    if (hardware != 1 && hardware != 2 && hardware != 4 && hardware != 8)
        counts.push_back(hardware);
    const std::string only = argc > 3 ? argv[3] : "";
    if (argc > 4) counts = {static_cast<unsigned int>(std::atoi(argv[4]))};
    const unsigned int most = *std::max_element(counts.begin(), counts.end());

    const std::vector<Request> warm = MakeRequests(1000000, 1);
    std::vector<std::vector<Request>> traces;
    for (unsigned int t = 0; t < most; ++t) traces.push_back(MakeRequests(perThread, 100 + t));

    std::vector<Contender> contenders;
    auto sharded = [&](EvictionPolicy policy) {
        return [&, policy](unsigned int threads) {
            return Measure<Sharded>([policy] { return std::make_unique<Sharded>(policy); }, threads,
                                    warm, traces);
        };
    };
    contenders.push_back({"sharded SIEVE", 0, sharded(EvictionPolicy::Sieve)});
    contenders.push_back({"sharded LRU", 0, sharded(EvictionPolicy::Lru)});
    contenders.push_back({"mutex list+map LRU", 0, [&](unsigned int threads) {
                              return Measure<MutexLru>(
                                  [] { return std::make_unique<MutexLru>(kBound); }, threads, warm,
                                  traces);
                          }});
    auto single = [&](EvictionPolicy policy) {
        return [&, policy](unsigned int threads) {
            return Measure<SingleEvicting>(
                [policy] { return std::make_unique<SingleEvicting>(policy); }, threads, warm,
                traces);
        };
    };
    contenders.push_back({"evicting SIEVE, 1 thread", 1, single(EvictionPolicy::Sieve)});
    contenders.push_back({"evicting LRU, 1 thread", 1, single(EvictionPolicy::Lru)});
    contenders.push_back({"sharded S3-FIFO", 0, sharded(EvictionPolicy::S3Fifo)});
    contenders.push_back({"evicting S3-FIFO, 1 thread", 1, single(EvictionPolicy::S3Fifo)});

    std::printf(
        "Zipf %.2f over %zu keys, bound %u, %zu requests per thread, %d rounds, %u "
        "hardware threads\n",
        kSkew, kDistinct, kBound, perThread, rounds, hardware);
    // results[contender][count] = one rate per round
    std::vector<std::vector<std::vector<double>>> rates(
        contenders.size(), std::vector<std::vector<double>>(counts.size()));
    std::vector<std::vector<std::size_t>> hits(contenders.size(),
                                               std::vector<std::size_t>(counts.size(), 0));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            for (std::size_t n = 0; n < contenders.size(); ++n) {
                const std::size_t i = (n + round) % contenders.size();
                const Contender& contender = contenders[i];
                if (contender.onlyThreads != 0 && contender.onlyThreads != counts[c]) continue;
                if (!only.empty() && contender.name != only) continue;
                const Outcome outcome = contender.run(counts[c]);
                rates[i][c].push_back(outcome.opsPerSecond);
                hits[i][c] = outcome.hits;
            }
        }
    }

    std::printf("\n%-26s %8s %12s %8s %8s %10s\n", "contender", "threads", "Mops/s", "min", "max",
                "hit ratio");
    std::vector<std::vector<double>> medians(contenders.size(),
                                             std::vector<double>(counts.size(), 0));
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
            if (rates[i][c].empty()) continue;
            const std::vector<double>& r = rates[i][c];
            medians[i][c] = Median(r);
            std::size_t requests = 0;
            for (unsigned int t = 0; t < counts[c]; ++t) requests += traces[t].size();
            std::printf("%-26s %8u %12.2f %8.2f %8.2f %10.4f\n", contenders[i].name.c_str(),
                        counts[c], medians[i][c] / 1e6, *std::min_element(r.begin(), r.end()) / 1e6,
                        *std::max_element(r.begin(), r.end()) / 1e6,
                        static_cast<double>(hits[i][c]) / static_cast<double>(requests));
        }
    }
    if (!only.empty()) return 0;
    // Each sharded policy over its own one-thread rate and over the mutex LRU at the same count.
    const std::size_t shardedOf[] = {0, 5, 1};
    std::printf("\n%8s %16s %16s %16s %16s %16s %16s\n", "threads", "SIEVE/own 1", "SIEVE/mutex",
                "S3-FIFO/own 1", "S3-FIFO/mutex", "LRU/own 1", "LRU/mutex");
    for (std::size_t c = 0; c < counts.size(); ++c) {
        std::printf("%8u", counts[c]);
        for (std::size_t i : shardedOf)
            std::printf(" %16.2f %16.2f", medians[i][c] / medians[i][0],
                        medians[i][c] / medians[2][c]);
        std::printf("\n");
    }
    std::printf(
        "\none thread, time of the sharded cache over the single-threaded evicting "
        "cache: SIEVE %.2f, S3-FIFO %.2f, LRU %.2f\n",
        medians[3][0] / medians[0][0], medians[6][0] / medians[5][0],
        medians[4][0] / medians[1][0]);
    return 0;
}
