// SPDX-License-Identifier: MIT
/*
 * Seeded request traces, the same on every platform: splitmix64 as the generator, a Zipf rank
 * drawn by binary search in the normalised cumulative sums of 1/(i+1)^skew, and the key as the
 * rank + 1 through the 64-bit finaliser. No standard distribution is used (their sequences differ
 * between standard libraries), so a hit ratio measured over a trace is an exact count that
 * compares across runs, compilers and systems. Beside it, the two workloads that test what a
 * policy does with keys asked once: the Zipf trace cut by scans of never-repeated keys, and a
 * loop over more keys than the cache holds.
 */
#ifndef CACHELIB_BENCH_ZIPF_TRACE_H
#define CACHELIB_BENCH_ZIPF_TRACE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Trace {

// splitmix64: one 64-bit state, one addition and a mix per draw.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A uniform double in [0, 1) from the top 53 bits.
    double NextUnit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t m_state;
};

// The 64-bit finaliser that turns a rank into a key spread over the whole range.
inline std::uint64_t Finalise(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// The key of rank r (0 the most asked).
inline std::int64_t KeyOfRank(std::uint64_t rank) {
    return static_cast<std::int64_t>(Finalise(rank + 1));
}

// Ranks 0 .. distinct-1 with P(rank i) proportional to 1/(i+1)^skew.
class Zipf {
public:
    Zipf(std::size_t distinct, double skew) : m_cumulative(distinct) {
        double sum = 0.0;
        for (std::size_t i = 0; i < distinct; ++i) {
            sum += 1.0 / std::pow(static_cast<double>(i + 1), skew);
            m_cumulative[i] = sum;
        }
        for (double& c : m_cumulative) c /= sum;
    }
    std::uint64_t Rank(SplitMix64& random) const {
        const double u = random.NextUnit();
        const auto at = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u);
        const std::size_t rank = static_cast<std::size_t>(at - m_cumulative.begin());
        return rank < m_cumulative.size() ? rank : m_cumulative.size() - 1;
    }

private:
    std::vector<double> m_cumulative;
};

// `requests` keys of a Zipf trace over `distinct` keys.
inline std::vector<std::int64_t> ZipfKeys(std::size_t distinct, double skew, std::size_t requests,
                                          std::uint64_t seed) {
    const Zipf zipf(distinct, skew);
    SplitMix64 random(seed);
    std::vector<std::int64_t> keys;
    keys.reserve(requests);
    for (std::size_t i = 0; i < requests; ++i) keys.push_back(KeyOfRank(zipf.Rank(random)));
    return keys;
}

// One request of a mixed trace; only the scored ones count towards a hit ratio.
struct Request {
    std::int64_t key;
    bool scored;
};

// The Zipf trace of `requests` keys cut, after every `every` of them, by a scan of `scanLength`
// keys that are never asked again: the ranks from `distinct` on, each used once, so that no
// scan key is a Zipf key. Only the Zipf requests are scored.
inline std::vector<Request> ScanMix(std::size_t distinct, double skew, std::size_t requests,
                                    std::uint64_t seed, std::size_t every, std::size_t scanLength) {
    const std::vector<std::int64_t> zipf = ZipfKeys(distinct, skew, requests, seed);
    std::vector<Request> mix;
    mix.reserve(requests + (requests / every) * scanLength);
    std::uint64_t nextScanRank = distinct;
    for (std::size_t i = 0; i < zipf.size(); ++i) {
        mix.push_back(Request{zipf[i], true});
        if ((i + 1) % every != 0) continue;
        for (std::size_t j = 0; j < scanLength; ++j)
            mix.push_back(Request{KeyOfRank(nextScanRank++), false});
    }
    return mix;
}

// `requests` keys that walk the ranks 0 .. distinct-1 in order, again and again.
inline std::vector<std::int64_t> LoopKeys(std::size_t distinct, std::size_t requests) {
    std::vector<std::int64_t> keys;
    keys.reserve(requests);
    for (std::size_t i = 0; i < requests; ++i) keys.push_back(KeyOfRank(i % distinct));
    return keys;
}

}  // namespace Trace

#endif  // CACHELIB_BENCH_ZIPF_TRACE_H
