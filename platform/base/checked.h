// Sizes formed from counts a file gives: products and sums in 64 bits that say when they
// overflow instead of wrapping, so a count no file could hold is refused rather than sized.
#pragma once

#include <cstdint>
#include <optional>

namespace cartovane {

// a * b and a + b, or nothing when either is nothing or the result overflows.
inline std::optional<std::uint64_t> CheckedMultiply(std::optional<std::uint64_t> a, std::uint64_t b) {
    std::uint64_t out;
    if (!a || __builtin_mul_overflow(*a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<std::uint64_t> CheckedAdd(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    std::uint64_t out;
    if (!a || !b || __builtin_add_overflow(*a, *b, &out)) return std::nullopt;
    return out;
}

}  // namespace cartovane
