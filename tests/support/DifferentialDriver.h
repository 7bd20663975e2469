// SPDX-License-Identifier: MIT
/*
 * A seeded random-operation driver that runs a cache through its family interface next to a
 * std::map model and checks, after every step, that both agree: result codes, values handed
 * back, counts, the pairs an iteration visits (in key order where the cache promises it), the
 * callbacks of DeleteAll, and that no diagnostic line appears where the model expects none.
 * The two key families differ only in the small Family structs below, built on the shared
 * family adapters of CacheKinds.h.
 */
#ifndef CACHELIB_TESTS_DIFFERENTIAL_DRIVER_H
#define CACHELIB_TESTS_DIFFERENTIAL_DRIVER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CL_Int64.h"
#include "CL_String.h"
#include "CacheKinds.h"
#include "DiagnosticCapture.h"

namespace Differential {

// Counts what DeleteAll hands to the release callbacks.
struct Released {
    static inline std::size_t values = 0;
    static inline long long valueSum = 0;
    static inline std::vector<const char*> keys;
    static void Value(void* value) {
        ++values;
        valueSum += static_cast<long long>(reinterpret_cast<std::intptr_t>(value));
    }
    static void Key(char*& key) { keys.push_back(key); }
    static void Reset() {
        values = 0;
        valueSum = 0;
        keys.clear();
    }
};

// The driver's own key choices over the shared family adapters: random keys, the pointers a
// mode-0 cache hands back, and the key-release callback each mode accepts.
struct Int64Family : CacheKinds::Int64Family {
    using Cache = Interface;
    using Model = std::map<Key, long>;

    // Keys from a small range, so that hits, misses and re-insertions all happen often.
    static Key RandomKey(std::mt19937_64& random, unsigned range) {
        const __int64 key = static_cast<__int64>(random() % range);
        return (random() & 1) ? key : -key - 1;
    }
    // Integer keys leave nothing to release.
    static std::vector<const char*> KeyPointers(const Key&) { return {}; }
    static CacheKinds::KeyRelease Release(int) { return nullptr; }
};

struct StringFamily : CacheKinds::StringFamily {
    using Cache = Interface;
    using Model = std::map<Key, long>;

    // Short keys over a small alphabet (bytes above 0x7F included) so that keys collide,
    // share beginnings and extend each other.
    static Key RandomKey(std::mt19937_64& random, unsigned range) {
        static const char alphabet[] = {'a', 'b', 'B', '\xE8', '%'};
        std::size_t length = random() % 5;
        std::uint64_t digits = random() % range;
        Key key;
        while (length-- > 0) {
            key.push_back(alphabet[digits % sizeof alphabet]);
            digits /= sizeof alphabet;
        }
        return key;
    }
    // What a mode-0 cache hands to the key-release callback: the very pointer it was given.
    static std::vector<const char*> KeyPointers(const Key& key) { return {key.c_str()}; }
    static CacheKinds::KeyRelease Release(int mode) {
        return mode == 0 ? &Released::Key : &CL_DeleteKeyString;
    }
};

struct Options {
    std::size_t steps = 20000;
    unsigned keyRange = 200;
    bool ordered = false;  // iteration visits keys in ascending order
    int mode = 1;          // string caches: the duplication flag of every insertion
    // Called when an insertion reports CL_OVERFLOW; returns true when the cache was really
    // full (and has been enlarged, so the insertion can be retried).
    std::function<bool()> onOverflow;
    // Extra structural check of the cache after every step.
    std::function<void()> check;
};

// How many operations a run should make: the soak run asks for more through the environment.
inline std::size_t StepsFromEnvironment(std::size_t fallback) {
    const char* steps = std::getenv("CACHELIB_DIFFERENTIAL_STEPS");
    return steps != nullptr ? static_cast<std::size_t>(std::strtoull(steps, nullptr, 10))
                            : fallback;
}

template <class Family>
class Driver {
public:
    using Cache = typename Family::Cache;
    using Key = typename Family::Key;

    Driver(Cache& cache, unsigned seed, Options options)
        : m_cache(cache), m_random(seed), m_options(std::move(options)) {}

    // Runs the steps; stops at the first divergence (a fatal gtest failure).
    void Run() {
        for (std::size_t step = 0; step < m_options.steps && !::testing::Test::HasFatalFailure();
             ++step) {
            Step();
            ASSERT_EQ(m_model.size(), m_cache.GetItemsCount()) << "step " << step;
            ASSERT_EQ(m_model.empty() ? 1 : 0, m_cache.IsEmpty()) << "step " << step;
            ASSERT_TRUE(m_diagnostics.Lines().empty())
                << "step " << step << ": unexpected line " << m_diagnostics.Lines()[0];
            if (m_options.check) m_options.check();
        }
        CompareIteration();
        Empty();
    }

    // Removes every pair, so the cache can be destroyed without losing key copies.
    void Empty() {
        Released::Reset();
        ASSERT_EQ(CL_SUCCESS,
                  Family::DeleteAll(m_cache, &Released::Value, Family::Release(m_cacheMode)));
        ASSERT_EQ(m_model.size(), Released::values);
        m_model.clear();
    }

private:
    void Step() {
        const unsigned choice = static_cast<unsigned>(m_random() % 1000);
        if (choice < 400)
            Insert();
        else if (choice < 700)
            Find();
        else if (choice < 950)
            Delete();
        else if (choice < 995)
            CompareIteration();
        else
            DeleteAllAndCompare();
    }

    Key RandomKey() { return Family::RandomKey(m_random, m_options.keyRange); }

    // Half the insertions go through the long operation, half pass the value as a pointer.
    int InsertPair(const Key& key, long value, bool viaLong) {
        if (viaLong) return Family::Insert(m_cache, key, value, m_options.mode);
        void* const pointer = reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
        return Family::Insert(m_cache, key, pointer, m_options.mode);
    }

    // The key passed is the model's own copy: a cache that keeps the caller's pointer keeps
    // one that lives exactly as long as the pair.
    void Insert() {
        const long value = static_cast<long>(m_random() % 2000000) - 1000000;
        if (m_model.empty()) m_cacheMode = m_options.mode;  // an empty cache adopts the flag
        const auto [it, isNew] = m_model.emplace(RandomKey(), value);
        int rc = InsertPair(it->first, value, (m_random() & 1) != 0);
        if (rc == CL_OVERFLOW && isNew && m_options.onOverflow) {
            // One line names the key that did not fit, as text, whatever bytes it holds.
            const std::vector<std::string> lines = m_diagnostics.Take();
            ASSERT_EQ(1u, lines.size());
            ASSERT_NE(std::string::npos, lines[0].find(": Insert - CL_OVERFLOW - key=<" +
                                                       Family::KeyText(it->first) + ">, value=<"))
                << lines[0];
            const bool wasFull = m_options.onOverflow();
            rc = InsertPair(it->first, value, false);
            ASSERT_TRUE(wasFull) << "overflow of a cache that is not full";
        }
        if (isNew && rc != CL_SUCCESS) m_model.erase(it);
        ASSERT_EQ(isNew ? CL_SUCCESS : CL_ALREADY_EXISTS, rc);
        ASSERT_EQ(rc, m_cache.GetLastError());
    }

    void Find() {
        const Key key = RandomKey();
        long value = 12345;
        const auto it = m_model.find(key);
        ASSERT_EQ(it == m_model.end() ? CL_NOT_FOUND : CL_SUCCESS,
                  Family::Find(m_cache, key, value));
        ASSERT_EQ(it == m_model.end() ? 12345 : it->second, value);
    }

    void Delete() {
        const Key key = RandomKey();
        const auto it = m_model.find(key);
        Released::Reset();
        long value = 12345;
        ASSERT_EQ(it == m_model.end() ? CL_NOT_FOUND : CL_SUCCESS,
                  Family::Delete(m_cache, key, value, Family::Release(m_cacheMode)));
        if (it == m_model.end()) {
            ASSERT_EQ(12345, value);
            return;
        }
        ASSERT_EQ(it->second, value);
        if (m_cacheMode == 0) {
            ASSERT_EQ(Family::KeyPointers(it->first), Released::keys);
        }
        m_model.erase(it);
    }

    void CompareIteration() {
        std::vector<std::pair<Key, long>> visited;
        void* iterator = nullptr;
        long value = 0;
        Key key{};
        int rc = Family::Visit(m_cache, true, iterator, value, &key);
        for (; rc == CL_SUCCESS; rc = Family::Visit(m_cache, false, iterator, value, &key))
            visited.emplace_back(key, value);
        ASSERT_EQ(CL_NOT_FOUND, rc);
        ASSERT_EQ(nullptr, iterator);
        if (!m_options.ordered) std::sort(visited.begin(), visited.end());
        const std::vector<std::pair<Key, long>> expected(m_model.begin(), m_model.end());
        ASSERT_EQ(expected, visited);
    }

    void DeleteAllAndCompare() {
        long long sum = 0;
        for (const auto& pair : m_model) sum += pair.second;
        std::vector<const char*> keys;
        for (const auto& pair : m_model)
            for (const char* pointer : Family::KeyPointers(pair.first)) keys.push_back(pointer);
        Empty();
        ASSERT_EQ(sum, Released::valueSum);
        if (m_cacheMode == 0) {
            std::sort(keys.begin(), keys.end());
            std::sort(Released::keys.begin(), Released::keys.end());
            ASSERT_EQ(keys, Released::keys);
        }
    }

    Cache& m_cache;
    std::mt19937_64 m_random;
    Options m_options;
    std::map<Key, long> m_model;
    // The insertion mode the cache is in: 1 until an insertion into an empty cache sets it.
    // Removals pass the key-release callback that mode accepts.
    int m_cacheMode = 1;
    DiagnosticCapture m_diagnostics;
};

}  // namespace Differential

#endif  // CACHELIB_TESTS_DIFFERENTIAL_DRIVER_H
