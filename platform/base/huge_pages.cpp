#include "base/huge_pages.h"

#include <mutex>
#include <type_traits>

namespace {

constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

// Trivially destructible, so that a block dropped by a static's destructor at exit still finds
// it; what it holds then goes back with the process.
struct Kept {
    std::mutex mutex;
    struct Entry {
        std::byte* block;
        std::size_t size;
    } entries[64]{};
    std::size_t count = 0, bytes = 0;
};
static_assert(std::is_trivially_destructible_v<Kept>);

constinit Kept kept;

}  // namespace

std::byte* TakeKeptBlock(std::size_t size) noexcept {
    if (!kKeepsBlocks) return nullptr;
    const std::lock_guard lock(kept.mutex);
    for (std::size_t i = kept.count; i-- > 0;) {  // the last kept first: its pages are the warmest
        if (kept.entries[i].size != size) continue;
        std::byte* block = kept.entries[i].block;
        kept.entries[i] = kept.entries[--kept.count];
        kept.bytes -= size;
        return block;
    }
    return nullptr;
}

bool KeepBlock(std::byte* block, std::size_t size) noexcept {
    if (!kKeepsBlocks) return false;
    const std::lock_guard lock(kept.mutex);
    if (kept.count == std::size(kept.entries) || kept.bytes + size > kKeptBytes) return false;
    kept.entries[kept.count++] = {block, size};
    kept.bytes += size;
    return true;
}

void ReleaseKeptBlocks() noexcept {
    const std::lock_guard lock(kept.mutex);
    for (std::size_t i = 0; i < kept.count; ++i) ::operator delete[](kept.entries[i].block);
    kept.count = kept.bytes = 0;
}
