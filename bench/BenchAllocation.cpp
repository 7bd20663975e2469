// SPDX-License-Identifier: MIT
/*
 * The allocation functions of the benchmark programs: every block is counted as
 * malloc_usable_size reports it, so that the memory-per-pair figures include the allocator's
 * rounding.
 */
#include "BenchAllocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// GCC cannot tell that these are the replaceable allocation functions themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counted as malloc_usable_size reports them, so allocator rounding is part of the figure.
namespace {
std::atomic<long long> g_liveBytes{0};
std::atomic<bool> g_counting{false};

void* CountedAllocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr && g_counting.load(std::memory_order_relaxed))
        g_liveBytes += static_cast<long long>(malloc_usable_size(block));
    return block;
}

void CountedRelease(void* block) {
    if (block == nullptr) return;
    if (g_counting.load(std::memory_order_relaxed))
        g_liveBytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}
}  // namespace

long long LiveBytes() {
    return g_liveBytes.load();
}

CountedAllocations::CountedAllocations() {
    g_counting = true;
}
CountedAllocations::~CountedAllocations() {
    g_counting = false;
}

void* operator new(std::size_t size) {
    if (void* block = CountedAllocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void operator delete(void* block) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block) noexcept {
    CountedRelease(block);
}
void operator delete(void* block, std::size_t) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    CountedRelease(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    CountedRelease(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    CountedRelease(block);
}
