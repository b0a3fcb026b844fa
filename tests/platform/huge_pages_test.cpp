// Large blocks: vectors on them across the huge-page size, and the smaller blocks kept for
// their next use, which must never reach two holders at once.
#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// A vector on large blocks keeps its values as it grows from heap blocks into huge-page ones,
// which are aligned to a huge page; a size whose byte count does not fit is refused, not wrapped.
TEST(LargeBlockAllocator, GrowsAcrossTheHugePageSizeAndRefusesOverflow) {
    std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>> values;
    const std::size_t n = 3 * kHugePageSize / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < n; ++i) values.push_back(i * 7);
    for (std::size_t i = 0; i < n; i += 4099) ASSERT_EQ(values[i], i * 7);
    EXPECT_EQ(values.back(), (n - 1) * 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageSize, 0u);
    EXPECT_THROW(LargeBlockAllocator<std::uint64_t>{}.allocate(SIZE_MAX / 4), std::bad_alloc);
}

// A dropped block of a kept size comes back for that size only, and what it held may be
// anything: the next holder fills it.
TEST(KeptBlocks, ADroppedBlockServesTheNextOfItsSize) {
    if (!kKeepsBlocks) GTEST_SKIP() << "sanitizer builds keep no blocks";
    ReleaseKeptBlocks();
    LargeBlock first = AllocateLargeBlock(kPopulateFrom);
    const std::byte* where = first.get();
    first.reset();
    const LargeBlock other = AllocateLargeBlock(2 * kPopulateFrom);
    EXPECT_NE(other.get(), where);
    const LargeBlock again = AllocateLargeBlock(kPopulateFrom);
    EXPECT_EQ(again.get(), where);
    ReleaseKeptBlocks();
}

// Threads taking and dropping blocks of a few sizes at once: each marks its block with its own
// pattern and finds it intact before dropping it, so a block handed to two holders shows.
TEST(KeptBlocks, ThreadsNeverShareABlock) {
    constexpr std::size_t kSizes[] = {kPopulateFrom, 2 * kPopulateFrom, 5 * kPopulateFrom, 16 * kPopulateFrom};
    std::vector<std::thread> threads;
    std::vector<int> faults(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < 300; ++round) {
                const std::size_t size = kSizes[random() % std::size(kSizes)];
                LargeBlock block = AllocateLargeBlock(size);
                const auto mark = static_cast<unsigned char>(t * 31 + round);
                std::memset(block.get(), mark, size);
                std::this_thread::yield();
                for (std::size_t i = 0; i < size; i += 4093)
                    if (block[i] != std::byte{mark}) ++faults[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int f : faults) EXPECT_EQ(f, 0);
    ReleaseKeptBlocks();
}

}  // namespace
