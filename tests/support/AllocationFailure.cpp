// SPDX-License-Identifier: MIT
/*
 * The replaced global allocation functions. All of them go through malloc and free, so the
 * sanitizers still see every block; counting and failing happen in one place.
 */
#include "AllocationFailure.h"
#include "TestPlatform.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Every form of operator new ends in Allocate, which numbers the call and compares that number
// with the armed one; the throwing forms go through AllocateOrThrow, which turns a null into
// std::bad_alloc. The delete forms hand a block back to the allocator that the same alignment
// threshold chose for it. Tests arm a failure with FailNth and read the outcome with
// FailureHappened. The three atomics are shared by all threads, so an allocation on any thread
// advances the count and may be the one that fails.
std::atomic<std::size_t> g_count{0};
// The absolute number of the call to fail, not a distance from now. Zero can mean disarmed because
// the first call gets number 1.
std::atomic<std::size_t> g_failAt{0};
std::atomic<bool> g_failed{false};

// One allocation: counted, possibly chosen to fail, else served by malloc.
void* Allocate(std::size_t size, std::size_t alignment) {
    // The atomic increment gives each call its own number, failed calls included. As the test
    // below is for equality, an armed failure strikes once and later calls succeed without
    // disarming.
    const std::size_t number = ++g_count;
    const std::size_t failAt = g_failAt.load();
    if (failAt != 0 && number == failAt) {
        g_failed = true;
        return nullptr;
    }
    // malloc may answer a zero size with null, which AllocateOrThrow would take for exhaustion.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return TestPlatform::AllocateAligned(size, alignment);
}

// The counterpart of Allocate for the aligned forms.
void Release(void* block, std::align_val_t alignment) {
    // This threshold must stay equal to the one in Allocate, or a block would go back to the wrong
    // allocator.
    if (static_cast<std::size_t>(alignment) <= alignof(std::max_align_t))
        std::free(block);
    else
        TestPlatform::ReleaseAligned(block);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = Allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace TestAllocation {

std::size_t Count() {
    return g_count.load();
}

void FailNth(std::size_t nth) {
    // Disarming clears the flag too, so FailureHappened must be asked before FailNth(0) or the end
    // of a ScopedFailure.
    g_failed = false;
    // With 40 calls counted, nth 1 stores 41, the number the next increment yields.
    g_failAt = nth == 0 ? 0 : g_count.load() + nth;
}

bool FailureHappened() {
    return g_failed.load();
}

}  // namespace TestAllocation

// Equal to the threshold in Allocate, so the forms without an alignment always get malloc blocks
// and their deletes can call free directly.
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, kPlain);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, kPlain);
}
// Calls Allocate directly: an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
// A nothrow new expression calls this form itself when the constructor throws.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
    Release(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
    Release(block, alignment);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
    Release(block, alignment);
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
    Release(block, alignment);
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Release(block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    Release(block, alignment);
}
