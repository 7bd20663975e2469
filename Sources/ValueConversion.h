// SPDX-License-Identifier: MIT
/*
 * How the interfaces' long operations carry an integer in a value pointer: the long is widened
 * by sign extension, and what comes back is stored in the caller's long. Where long is as wide
 * as a pointer both steps keep every bit.
 */
#ifndef CACHELIB_VALUE_CONVERSION_H
#define CACHELIB_VALUE_CONVERSION_H

#include <cstdint>

namespace CacheLibrary {

inline void* LongToValue(long value) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

inline long ValueToLong(const void* value) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(value));
}

// A pointer-sized temporary that starts as the caller's long and is stored back into it when
// the operation is over, whatever its outcome.
class LongValueSlot {
public:
    explicit LongValueSlot(long& value) : pointer(LongToValue(value)), m_value(value) {}
    ~LongValueSlot() { m_value = ValueToLong(pointer); }
    LongValueSlot(const LongValueSlot&) = delete;
    LongValueSlot& operator=(const LongValueSlot&) = delete;

    void* pointer;

private:
    long& m_value;
};

}  // namespace CacheLibrary

#endif  // CACHELIB_VALUE_CONVERSION_H
