// SPDX-License-Identifier: MIT
/*
 * Sizing and probing of the hash caches' tables, in one place: the list of table sizes, the probe
 * rule (double hashing with the lastIndex rule) in the form the probe functions use, and its fast
 * forms, which give the same slots without a call or a hardware division per probe. A cache
 * takes a fast form only with its basic functions; any other function is called on every probe.
 */
#ifndef CACHELIB_HASH_PROBE_H
#define CACHELIB_HASH_PROBE_H

#include <cstddef>
#include <cstring>

#include "Platform.h"

namespace CacheLibrary {
namespace HashTable {

// ---- Sizing ------------------------------------------------------------------------------

// The only table sizes a cache chooses, in ascending order.
inline constexpr unsigned int kPrimes[] = {
    19,     31,     43,     59,      67,      79,       89,       101,   113,   127,
    139,    167,    191,    211,     241,     269,      293,      313,   347,   373,
    401,    439,    467,    499,     521,     557,      587,      617,   653,   701,
    751,    809,    877,    953,     1031,    1237,     1613,     1949,  2341,  2797,
    3319,   3889,   4253,   5009,    8191,    11213,    20011,    44497, 50021, 100003,
    131071, 200003, 500009, 1398269, 3021377, 10000019, 100000007};

// lastIndex before the first probe of a search: no slot number equals it.
constexpr unsigned int kNoIndex = 4294967295u;

// The request enlarged by the load factor, in single precision; the product is truncated to 64
// bits and its low 32 bits kept, so a product of 2^32 or more wraps.
inline unsigned int EfficientSize(unsigned int requested) {
    const float factor = requested <= 1000 ? 1.4f : 1.2f;
    const float product = static_cast<float>(requested) * factor;
    return static_cast<unsigned int>(static_cast<long long>(product));
}

// The smallest listed prime not below the argument, or 0 above the largest.
inline unsigned int NearPrime(unsigned int wanted) {
    for (unsigned int prime : kPrimes) {
        if (wanted <= prime) return prime;
    }
    return 0;
}

// The table size for a request: the prime for its efficient size, or 0 when that lies beyond
// the list. A request so large that its efficient size wrapped past 2^32 (so came out smaller
// than the request) is beyond the list too, rather than a small table.
inline unsigned int TableSizeFor(unsigned int requested) {
    const unsigned int efficient = EfficientSize(requested);
    return efficient < requested ? 0 : NearPrime(efficient);
}

// ---- The probe rule ----------------------------------------------------------------------

// Slot `attempt` of a key's probe sequence: a + attempt * b, wrapping at 2^32 before the modulo.
// When that repeats the previous slot (b is a multiple of the size, or 0), the attempt number is
// added instead, so a null second function gives linear probing. A size of 0 has no slots and
// gets 0 back.
template <class Key, class HashFunction>
unsigned int ProbeIndex(HashFunction first, HashFunction second, Key key, unsigned int size,
                        unsigned int attempt, unsigned int& lastIndex) {
    if (size == 0) return size;
    const unsigned int a = first(key, size);
    const unsigned int b = second != nullptr ? second(key, size) : 0;
    unsigned int index = (a + attempt * b) % size;
    if (attempt == 0) lastIndex = kNoIndex;
    if (index == lastIndex) {
        index = (index + attempt) % size;
    } else {
        lastIndex = index;
    }
    return index;
}

// ---- Division through an inverse ---------------------------------------------------------

__extension__ typedef unsigned __int128 Unsigned128;

// The inverse floor((2^64 - 1) / divisor) of one 64-bit word gives the remainder of any 64-bit
// number by a divisor that stays in one high and one low multiplication and at most one
// subtraction, which keeps many lookups in flight where the divider takes them one by one. The
// quotient estimate q = floor(n * inverse / 2^64) is the quotient or one less: inverse
// >= 2^64 / divisor - 1 and n < 2^64 make n * inverse / 2^64 > n / divisor - 1, and it is at
// most n / divisor. So n - q * divisor lies in [0, 2 * divisor).
inline unsigned long long InverseOf(unsigned int divisor) {
    return ~0ull / divisor;
}

inline unsigned int RemainderByInverse(unsigned long long n, unsigned long long inverse,
                                       unsigned int divisor) {
    const unsigned long long q = static_cast<unsigned long long>((Unsigned128{n} * inverse) >> 64);
    const unsigned long long r = n - q * divisor;
    return static_cast<unsigned int>(r >= divisor ? r - divisor : r);
}

// The remainder of a 32-bit number by the table size with the hardware division.
struct PlainModulo {
    unsigned int size;
    unsigned int operator()(unsigned int n) const { return n % size; }
};

// ---- The fast form of the rule -----------------------------------------------------------

// A second hash known beforehand.
struct FixedSecond {
    static constexpr bool kLazy = false;
    FixedSecond(unsigned int value) : b(value) {}  // NOLINT: converts, for plain calls
    unsigned int operator()() const { return b; }
    unsigned int b;
};

// The slots ProbeIndex gives from the first hash a and the second b (0 without a second
// function), both below the size, for one search; `second` gives b when attempt 1 needs it, so
// a search that ends at its first slot never takes it. While a + attempt * b stays below 2^32
// the slot is the previous one plus b, less the size when it passes it: b is below the size, so
// consecutive slots never repeat, and with b == 0 the sequence is linear from a. From the attempt
// where the sum wraps, every slot is computed as ProbeIndex does, through `modulo`. Attempts
// must come in order from 0.
template <class Modulo, class Second = FixedSecond>
class Probe {
public:
    Probe(unsigned int a, const Second& second, const Modulo& modulo)
        : m_modulo(modulo),
          m_takeSecond(second),
          m_first(a),
          m_second(Second::kLazy ? 0 : second()),
          m_index(a),
          m_sum(a) {}

    unsigned int First() const { return m_first; }

    // Slot `attempt` for attempt >= 1, right after slot attempt - 1.
    unsigned int Next(unsigned int attempt) {
        if constexpr (Second::kLazy) {
            if (attempt == 1) m_second = m_takeSecond();
        }
        m_sum += m_second;  // a + attempt * b, exactly
        if (CL_UNLIKELY(m_sum > 0xFFFFFFFFull)) {
            const Step step = Wrapped(m_modulo, static_cast<unsigned int>(m_sum), attempt, m_index);
            m_index = step.last;
            return step.index;
        }
        if (m_second == 0) return Linear(attempt);
        unsigned int index = m_index + m_second;
        if (index >= m_modulo.size) index -= m_modulo.size;
        m_index = index;
        return index;
    }

    // Any slot, attempts still in order from 0.
    unsigned int At(unsigned int attempt) { return attempt == 0 ? m_first : Next(attempt); }

    // Whether attempts 1 to attempts - 1 all keep to the plain rule, each slot the previous one
    // plus b, less the size when it passes it: b is not 0 and a + (attempts - 1) * b stays below
    // 2^32. A walk may then take them from Plain alone, with no test per attempt. Before any
    // attempt beyond 0.
    bool StaysPlain(unsigned int attempts) {
        if constexpr (Second::kLazy) m_second = m_takeSecond();
        const unsigned long long last = m_first + static_cast<unsigned long long>(attempts - 1) *
                                                      static_cast<unsigned long long>(m_second);
        return m_second != 0 && last <= 0xFFFFFFFFull;
    }
    // The slot after `index` by the plain rule.
    unsigned int Plain(unsigned int index) const {
        index += m_second;
        return index >= m_modulo.size ? index - m_modulo.size : index;
    }

private:
    struct Step {
        unsigned int index;
        unsigned int last;
    };

    // Every attempt gives a again, which is the previous slot: the attempt number is added.
    unsigned int Linear(unsigned int attempt) const {
        const unsigned int index = m_first + attempt;
        if (attempt < m_modulo.size) return index >= m_modulo.size ? index - m_modulo.size : index;
        return m_modulo(index);
    }

    // Out of the way and on values only, so that the probe of a walk stays in registers.
    CL_COLD static Step Wrapped(Modulo modulo, unsigned int sum, unsigned int attempt,
                                unsigned int last) {
        const unsigned int index = modulo(sum);
        if (index == last) return {modulo(index + attempt), last};
        return {index, index};  // index becomes the lastIndex of ProbeIndex
    }

    Modulo m_modulo;
    Second m_takeSecond;
    unsigned int m_first;
    unsigned int m_second;
    unsigned int m_index;  // the slot of the last attempt that did not repeat its predecessor
    unsigned long long m_sum;
};

// ---- Tags --------------------------------------------------------------------------------

// A slot array keeps one byte per slot after its pointers: 0 for a null slot, 1 for a free
// record (its pair deleted), else a byte derived from the key of the slot's pair (2 to 255). A
// search compares bytes until one matches and only then reads the record; an insertion tells
// null, free and held slots apart without reading a record.
typedef unsigned char Tag;
constexpr Tag kNullTag = 0;
constexpr Tag kFreeTag = 1;

// The tag of a key's 64 bits of hash: the top seven bits of a multiplicative hash, above the
// two reserved values. Seven bits rather than eight save the instructions that would keep 0 and
// 1 out, on every lookup; a false match costs one record read in 128.
inline Tag TagOf(unsigned long long hash) {
    return static_cast<Tag>(((hash * 0x9E3779B97F4A7C15ull) >> 57) + 2);
}

// ---- The basic string hashes in one pass ------------------------------------------------

// The bytes of a key as the string hash functions read them: signed, wrapping into 32 bits.
inline unsigned int ByteValue(char byte) {
    return static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(byte)));
}

// Both basic string hashes before their modulo: h = c + 4h from 0, and h = 613h + c from the
// key's length. With the length known first, both take four bytes a step: four steps of each
// rule make one, h * 4^4 + (c0 * 4^3 + c1 * 4^2 + c2 * 4 + c3) and the same with 613, whose
// inner sums do not wait for h, so the multiplications chain once per four bytes.
struct StringHashes {
    unsigned int first;
    unsigned int second;
};

inline StringHashes StringHashesOf(const char* key) {
    constexpr unsigned int k613 = 613u, k613Squared = k613 * k613, k613Cubed = k613Squared * k613;
    const std::size_t length = std::strlen(key);
    unsigned int first = 0;
    unsigned int second = static_cast<unsigned int>(length);
    std::size_t k = 0;
    for (; k + 4 <= length; k += 4) {
        const unsigned int c0 = ByteValue(key[k]), c1 = ByteValue(key[k + 1]);
        const unsigned int c2 = ByteValue(key[k + 2]), c3 = ByteValue(key[k + 3]);
        first = (first << 8) + (c0 << 6) + (c1 << 4) + (c2 << 2) + c3;
        second = second * (k613Cubed * k613) + (c0 * k613Cubed + c1 * k613Squared + c2 * k613 + c3);
    }
    for (; k < length; ++k) {
        const unsigned int c = ByteValue(key[k]);
        first = c + 4u * first;
        second = second * k613 + c;
    }
    return {first, second};
}

inline Tag TagOf(const StringHashes& h) {
    return TagOf((static_cast<unsigned long long>(h.first) << 32) | h.second);
}

}  // namespace HashTable
}  // namespace CacheLibrary

#endif  // CACHELIB_HASH_PROBE_H
