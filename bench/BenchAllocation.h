// SPDX-License-Identifier: MIT
/*
 * What the benchmark programs' own allocation functions count: the bytes held through operator
 * new, for the memory-per-pair figures. They count only while a CountedAllocations lives, so
 * that the timed rows pay no counting: a container that allocates more would pay more of it.
 */
#ifndef CACHELIB_BENCH_ALLOCATION_H
#define CACHELIB_BENCH_ALLOCATION_H

long long LiveBytes();

// Counting on for the scope; the blocks it counts should be released within it.
class CountedAllocations {
public:
    CountedAllocations();
    ~CountedAllocations();
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;
};

// Bytes allocated per pair by a container of n pairs: `build(held)` makes the container, fills
// it and calls held() while it still lives; what is released afterwards does not count.
template <class Build>
double BytesPerPair(unsigned long n, Build build) {
    const CountedAllocations counting;
    const long long before = LiveBytes();
    long long filled = before;
    build([&filled] { filled = LiveBytes(); });
    return static_cast<double>(filled - before) / static_cast<double>(n);
}

#endif  // CACHELIB_BENCH_ALLOCATION_H
