// The grid-value scanner against `std::istringstream >> float` on any bytes: the same values, bit
// for bit, and the same reason to stop.
//
// Input: byte 0 picks the block size (small ones put values across blocks and send long ones the
// long way), byte 1 how many bytes a read hands out and how many values each call asks for; the
// rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/grid_values_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr std::size_t kBlockSizes[] = {cartovane::text::GridValueScanner::kBlockSize, 1, 2, 3, 5, 8, 9, 16, 17, 64};
    constexpr std::size_t kPerRead[] = {1 << 20, 1, 2, 3};
    constexpr std::size_t kBatches[] = {1 << 16, 1, 2, 5};
    const std::size_t blockSize = kBlockSizes[data[0] % std::size(kBlockSizes)];
    const std::size_t perRead = kPerRead[data[1] % 4], batch = kBatches[data[1] / 4 % 4];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    bool stillStopped = false;
    const cvtest::GridRead got = cvtest::ReadByScanner(text, blockSize, perRead, batch, stillStopped);
    if (!stillStopped || got != cvtest::ReadByStream(text)) std::abort();
    return 0;
}
