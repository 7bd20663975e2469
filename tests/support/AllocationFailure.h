// SPDX-License-Identifier: MIT
/*
 * Allocation-failure injection for tests. The test binaries replace every form of the global
 * operator new, count each call, and can make one chosen call fail: the nothrow forms then
 * return null and the throwing forms throw std::bad_alloc, as a real exhaustion would.
 */
#ifndef CACHELIB_TESTS_ALLOCATION_FAILURE_H
#define CACHELIB_TESTS_ALLOCATION_FAILURE_H

#include <cstddef>

namespace TestAllocation {

// Number of operator new calls since the program started.
std::size_t Count();

// Makes the nth operator new call from now fail (1 is the next one); 0 disarms.
void FailNth(std::size_t nth);

// True once the armed failure has happened.
bool FailureHappened();

// Counts the allocations made during its lifetime.
class Counter {
public:
    Counter() : m_start(Count()) {}
    std::size_t Allocations() const { return Count() - m_start; }

private:
    std::size_t m_start;
};

// Fails the nth allocation made during its lifetime and disarms when it ends.
class ScopedFailure {
public:
    explicit ScopedFailure(std::size_t nth) { FailNth(nth); }
    ~ScopedFailure() { FailNth(0); }
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;
    bool Happened() const { return FailureHappened(); }
};

// Runs `operation` with each of its allocations failing in turn, after counting them in a first
// run: setup() builds a fresh state, run(state) performs the operation, check(state, nth) judges
// the outcome of the run whose nth allocation failed. Returns the number of points tried.
template <class Setup, class Run, class Check>
std::size_t SweepFailures(Setup setup, Run run, Check check) {
    std::size_t allocations = 0;
    {
        auto state = setup();
        Counter counter;
        run(*state);
        allocations = counter.Allocations();
    }
    for (std::size_t nth = 1; nth <= allocations; ++nth) {
        auto state = setup();
        {
            ScopedFailure failure(nth);
            run(*state);
        }
        check(*state, nth);
    }
    return allocations;
}

}  // namespace TestAllocation

#endif  // CACHELIB_TESTS_ALLOCATION_FAILURE_H
