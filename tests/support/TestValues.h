// SPDX-License-Identifier: MIT
/*
 * The small helpers every suite uses to stand values for numbers and to write pointers as the
 * library writes them: a test value is a number offset from a base so that 0 is not null; a
 * diagnostic line prints a pointer with %p, a dump with the stream's operator<<.
 */
#ifndef CACHELIB_TESTS_TEST_VALUES_H
#define CACHELIB_TESTS_TEST_VALUES_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace TestValues {

// The value that stands for n, counted from `base` (wrapping, so any 64-bit n has one), and
// the number a value stands for.
inline void* Value(long long n, std::uintptr_t base = 0x100) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(n) + base);
}
inline long long NumberOf(const void* value, std::uintptr_t base = 0x100) {
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(value) - base);
}

// A pointer as a diagnostic line writes it (%p, so a null one is "(nil)").
inline std::string PointerInLine(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// A pointer as a dump writes it (the stream's operator<<, so a null one is "0").
inline std::string PointerInDump(const void* pointer) {
    std::ostringstream out;
    out << pointer;
    return out.str();
}

// A value-release callback that records what it receives, in order.
struct ReleasedValues {
    static inline std::vector<void*> values;
    static void Record(void* value) { values.push_back(value); }
};

// Release callbacks that log what they receive in one sequence, in order: "value <n>" for the
// value standing for n, "key <text>" for a key (which is left where it is).
struct ReleaseLog {
    static inline std::vector<std::string> events;
    static void Value(void* value) { events.push_back("value " + std::to_string(NumberOf(value))); }
    static void Key(char*& key) { events.push_back("key " + std::string(key)); }
};

}  // namespace TestValues

#endif  // CACHELIB_TESTS_TEST_VALUES_H
