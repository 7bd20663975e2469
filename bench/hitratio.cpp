// SPDX-License-Identifier: MIT
/*
 * Hit ratios of the eviction policies on seeded traces (ZipfTrace.h), as exact counts: each
 * request is a Find, then an Insert on a miss, through a CEvictingInt64Cache over a
 * CCacheInt64Hash with room for twice the bound, under each policy, and through the classic
 * list-and-map LRU. The workloads, 2 * 10^6 requests each: Zipf traces of skew 0.99 and 0.8 over
 * 10^5 keys, the first cut by scans of never-repeated keys (only its Zipf requests scored), and
 * a loop over 10^4 keys; every cache at 0.1, 1, 5 and 10 % of the workload's keys.
 *
 * Prints one tab-separated line per workload, size and cache: the hits, the scored requests and
 * the hit ratio in percent. Fails when the evicting LRU and the classic one disagree by a single
 * hit, when an insertion is refused, or when a cache's own statistics disagree with the counts.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "CL_Evicting.h"
#include "CL_Int64.h"
#include "EvictingContenders.h"
#include "ZipfTrace.h"

namespace {

using CacheLibrary::EvictionPolicy;
using CacheLibrary::Int64::CCacheInt64Hash;
using CacheLibrary::Int64::CEvictingInt64Cache;

constexpr std::size_t kDistinct = 100000;
constexpr std::size_t kRequests = 2000000;
constexpr std::uint64_t kSeed = 42;
constexpr std::size_t kScanEvery = 20000;
constexpr std::size_t kScanLength = 20000;
constexpr std::size_t kLoopKeys = 10000;
// Cache sizes in thousandths of the workload's keys: 0.1, 1, 5 and 10 %.
constexpr std::size_t kPerMille[] = {1, 10, 50, 100};

struct Workload {
    std::string name;
    std::size_t distinct;
    std::vector<Trace::Request> requests;
};

std::vector<Trace::Request> AllScored(const std::vector<std::int64_t>& keys) {
    std::vector<Trace::Request> requests;
    requests.reserve(keys.size());
    for (const std::int64_t key : keys) requests.push_back(Trace::Request{key, true});
    return requests;
}

struct Count {
    unsigned long long hits = 0;
    unsigned long long scored = 0;
};

bool g_failed = false;

void Fail(const std::string& what) {
    std::fprintf(stderr, "hitratio: %s\n", what.c_str());
    g_failed = true;
}

// The evicting cache under `policy`: Find, then Insert on a miss.
Count ReplayEvicting(const Workload& workload, std::size_t bound, EvictionPolicy policy,
                     const std::string& label) {
    CCacheInt64Hash storage(static_cast<unsigned int>(2 * bound + 1));
    CEvictingInt64Cache cache(storage, static_cast<unsigned int>(bound), nullptr, policy);
    Count count;
    unsigned long long allHits = 0;
    for (const Trace::Request& request : workload.requests) {
        void* value = nullptr;
        const bool hit = cache.Find(request.key, value) == CL_SUCCESS;
        if (hit) {
            ++allHits;
        } else if (cache.Insert(request.key, nullptr) != CL_SUCCESS) {
            Fail(label + ": an insertion was refused");
            return count;
        }
        count.hits += hit && request.scored;
        count.scored += request.scored;
    }
    if (cache.GetHits() != allHits ||
        cache.GetHits() + cache.GetMisses() != workload.requests.size())
        Fail(label + ": the cache's statistics disagree with the replay");
    if (cache.GetItemsCount() > bound) Fail(label + ": the bound was passed");
    return count;
}

Count ReplayClassic(const Workload& workload, std::size_t bound) {
    EvictingBench::ClassicLru<std::int64_t> lru(bound);
    Count count;
    for (const Trace::Request& request : workload.requests) {
        void* value = nullptr;
        const bool hit = lru.Find(request.key, value);
        if (!hit) lru.Insert(request.key, nullptr);
        count.hits += hit && request.scored;
        count.scored += request.scored;
    }
    return count;
}

void Print(const Workload& workload, std::size_t perMille, std::size_t bound, const char* cache,
           const Count& count) {
    std::printf("%s\t%.1f\t%zu\t%s\t%llu\t%llu\t%.2f\n", workload.name.c_str(), perMille / 10.0,
                bound, cache, count.hits, count.scored, 100.0 * count.hits / count.scored);
}

}  // namespace

int main() {
    const Workload workloads[] = {
        {"zipf-0.99", kDistinct, AllScored(Trace::ZipfKeys(kDistinct, 0.99, kRequests, kSeed))},
        {"zipf-0.8", kDistinct, AllScored(Trace::ZipfKeys(kDistinct, 0.8, kRequests, kSeed))},
        // 2 * 10^6 requests in all, as the other traces: half of them Zipf, half scans.
        {"scan-mix", kDistinct,
         Trace::ScanMix(kDistinct, 0.99, kRequests / 2, kSeed, kScanEvery, kScanLength)},
        {"loop", kLoopKeys, AllScored(Trace::LoopKeys(kLoopKeys, kRequests))},
    };
    const struct {
        const char* name;
        EvictionPolicy policy;
    } policies[] = {{"LRU", EvictionPolicy::Lru},
                    {"SIEVE", EvictionPolicy::Sieve},
                    {"S3-FIFO", EvictionPolicy::S3Fifo}};
    std::printf("workload\tpercent\tbound\tcache\thits\tscored\thit_percent\n");
    for (const Workload& workload : workloads) {
        for (const std::size_t perMille : kPerMille) {
            const std::size_t bound = workload.distinct * perMille / 1000;
            Count lru;
            for (const auto& policy : policies) {
                const std::string label =
                    workload.name + " at " + std::to_string(bound) + ", " + policy.name;
                const Count count = ReplayEvicting(workload, bound, policy.policy, label);
                if (policy.policy == EvictionPolicy::Lru) lru = count;
                Print(workload, perMille, bound, policy.name, count);
            }
            const Count classic = ReplayClassic(workload, bound);
            Print(workload, perMille, bound, "classic LRU", classic);
            if (classic.hits != lru.hits)
                Fail(workload.name + " at " + std::to_string(bound) +
                     ": the evicting LRU and the classic one disagree");
        }
    }
    std::fflush(stdout);
    return g_failed ? 1 : 0;
}
