// Heap blocks for big tables that are filled once and dropped whole (parse trees, record
// tables). A block of 2 MiB or more is aligned to 2 MiB and marked for transparent huge pages
// where the system offers them: filling a gigabyte then takes a few hundred page faults instead
// of a quarter of a million, and walking it misses the TLB far less. The blocks are ordinary heap
// memory (operator new), so they are counted and freed like any other.
//
// Smaller blocks, from 64 KiB up, are kept when dropped (up to a few MiB in all) and handed out
// again for the next block of their size: a host saves an undo state at every edit, and each
// save would otherwise take its pages from the system again and give them back at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "base/sanitizers.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline constexpr std::size_t kHugePageSize = std::size_t{1} << 21;
inline constexpr std::size_t kPopulateFrom = std::size_t{1} << 16;
inline constexpr std::uintptr_t kSmallPageSize = 4096;

// Sanitizer builds keep nothing, so that a block used after it was dropped is still reported.
inline constexpr bool kKeepsBlocks = !CV_ADDRESS_SANITIZER;

// The kept blocks of smaller sizes: one taken of exactly that size, or null; one kept, or false
// when they are full. ReleaseKeptBlocks gives them all back to the heap.
std::byte* TakeKeptBlock(std::size_t size) noexcept;
bool KeepBlock(std::byte* block, std::size_t size) noexcept;
void ReleaseKeptBlocks() noexcept;

struct LargeBlockDelete {
    std::size_t size = 0;
    void operator()(std::byte* block) const noexcept {
        if (size >= kHugePageSize)
            ::operator delete[](block, std::align_val_t{kHugePageSize});
        else if (size < kPopulateFrom || !KeepBlock(block, size))
            ::operator delete[](block);
    }
};
using LargeBlock = std::unique_ptr<std::byte[], LargeBlockDelete>;

// An uninitialised block of `size` bytes, on huge pages from 2 MiB up (a hint: where the system
// refuses, the block is an ordinary one). Below that, from kPopulateFrom up, a kept block of the
// size if there is one, or a new one whose whole pages are faulted in by one call, as it is made
// to be filled: one call costs far less than a fault per page (advice again: a system without
// it, or with larger pages, faults as it goes).
inline LargeBlock AllocateLargeBlock(std::size_t size) {
    if (size < kHugePageSize) {
        if (size >= kPopulateFrom)
            if (std::byte* kept = TakeKeptBlock(size)) return LargeBlock(kept, {size});
        LargeBlock block(static_cast<std::byte*>(::operator new[](size)), {size});
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (size >= kPopulateFrom) {
            const auto a = reinterpret_cast<std::uintptr_t>(block.get());
            const std::uintptr_t first = (a + kSmallPageSize - 1) & ~(kSmallPageSize - 1), last = (a + size) & ~(kSmallPageSize - 1);
            if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        }
#endif
        return block;
    }
    LargeBlock block(static_cast<std::byte*>(::operator new[](size, std::align_val_t{kHugePageSize})), {size});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block.get(), size & ~(kHugePageSize - 1), MADV_HUGEPAGE);
#endif
    return block;
}

// For std::vector and the like: storage of 2 MiB or more comes as a LargeBlock, so a big table
// made and dropped on every call costs a few huge-page faults rather than thousands of small
// ones, and probing it at random misses the TLB far less.
template <class T>
struct LargeBlockAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;
    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return reinterpret_cast<T*>(AllocateLargeBlock(n * sizeof(T)).release());
    }
    void deallocate(T* p, std::size_t n) noexcept { LargeBlockDelete{n * sizeof(T)}(reinterpret_cast<std::byte*>(p)); }
    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};
