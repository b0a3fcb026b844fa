// The checks of the fuzz targets: a broken expectation aborts, which the fuzzer reports.
#pragma once

#include <cstdlib>
#include <cstring>

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// Whether a value a field holds (as double) is expected, bit for bit, as a float.
inline bool SameFloat(double held, float expected) {
    const auto value = static_cast<float>(held);
    return std::memcmp(&value, &expected, sizeof value) == 0;
}
