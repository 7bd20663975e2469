// SPDX-License-Identifier: MIT
/*
 * The reciprocal forms of the hash caches' probe rule, which the tests hold against the division
 * and the basic probe function: the remainder through ceil(2^128 / divisor), and the integer
 * cache's probe sequence built on it. The library itself takes the shorter inverse form of
 * HashProbe.h (RemainderByInverse), which measured faster than both this one and the hardware
 * divider; these stay here as a second, independent derivation of the same slots.
 */
#ifndef CACHELIB_TESTS_RECIPROCAL_FORMS_H
#define CACHELIB_TESTS_RECIPROCAL_FORMS_H

#include "HashProbe.h"

namespace ReciprocalForms {

using CacheLibrary::HashTable::Probe;
using CacheLibrary::HashTable::Unsigned128;

// ceil(2^128 / divisor), kept as two halves. With it, the remainder of any 64-bit number by a
// 32-bit divisor takes four multiplications instead of a 64-bit division, and is the same number:
// with 128 fraction bits, a numerator of 64 bits and a divisor of at most 32, the low 128 bits of
// reciprocal * n hold (n mod divisor) / divisor with enough precision that multiplying back by the
// divisor and keeping the integer part gives the remainder exactly. (A divisor of 1 wraps to a
// reciprocal of 0 and still gives 0.)
struct Reciprocal {
    unsigned long long low;
    unsigned long long high;
};

inline Reciprocal ReciprocalOf(unsigned int divisor) {
    const Unsigned128 value = ~Unsigned128{0} / divisor + 1;
    return {static_cast<unsigned long long>(value), static_cast<unsigned long long>(value >> 64)};
}

inline unsigned int RemainderBy(unsigned long long n, const Reciprocal& reciprocal,
                                unsigned int divisor) {
    const Unsigned128 fraction =
        ((Unsigned128{reciprocal.high} << 64) | reciprocal.low) * n;  // modulo 2^128
    const Unsigned128 low =
        (Unsigned128{static_cast<unsigned long long>(fraction)} * divisor) >> 64;
    const Unsigned128 high = Unsigned128{static_cast<unsigned long long>(fraction >> 64)} * divisor;
    return static_cast<unsigned int>((low + high) >> 64);
}

// The remainder of a 32-bit number by the table size through its reciprocal.
struct ReciprocalModulo {
    unsigned int size;
    Reciprocal reciprocal;
    unsigned int operator()(unsigned int n) const { return RemainderBy(n, reciprocal, size); }
};

// The slots that the integer cache's BasicProbeFunc gives with its basic hash functions, the
// key modulo the size and modulo size - 2, both through reciprocals, with no division at all;
// the size must be above 2.
class BasicInt64Probe {
public:
    // secondReciprocal, that of size - 2, is null when there is no second function.
    BasicInt64Probe(unsigned long long key, unsigned int size, const Reciprocal& sizeReciprocal,
                    const Reciprocal* secondReciprocal)
        : m_probe(RemainderBy(key, sizeReciprocal, size),
                  secondReciprocal != nullptr ? RemainderBy(key, *secondReciprocal, size - 2) : 0,
                  ReciprocalModulo{size, sizeReciprocal}) {}

    unsigned int Next(unsigned int attempt) { return m_probe.At(attempt); }

private:
    Probe<ReciprocalModulo> m_probe;
};

}  // namespace ReciprocalForms

#endif  // CACHELIB_TESTS_RECIPROCAL_FORMS_H
