/*
 * What the benchmark programs' own allocation functions count: the bytes held through operator
 * new at this moment, for the memory-per-pair figures.
 */
#ifndef CACHELIB_BENCH_ALLOCATION_H
#define CACHELIB_BENCH_ALLOCATION_H

long long LiveBytes();

#endif  // CACHELIB_BENCH_ALLOCATION_H
