/*
 * Counts the heap bytes the program's operator new and delete hand out, so a benchmark can bracket
 * a pass with BeginCounting and EndCounting and read the most held, the rest held above the
 * starting level, and the wall time. Outside a pass each hook costs one relaxed load. It also
 * picks the scratch directory once per process and reads resident and peak bytes from /proc.
 */
#include "bench/bench_support.h"

#include "tests/support/temp_dir.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <new>
#include <optional>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::int64_t> gHeld{0};
std::atomic<std::int64_t> gPeak{0};
std::int64_t gBase = 0;
std::chrono::steady_clock::time_point gStart;

// Adds or subtracts the block's usable size, which can exceed the bytes requested, and only while
// a pass is open.
void Count(void* p, std::int64_t sign) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    std::int64_t held = gHeld += sign * static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop stops once another thread has stored a peak at
    // least as high.
    while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
    }
}
void* Allocate(std::size_t n) {
    // A zero-byte request still gets its own non-null block, as operator new must return one.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    Count(p, 1);
    return p;
}
void* AllocateAligned(std::size_t n, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment: 10 bytes at 64 become (10 +
    // 63) / 64 * 64 = 64.
    void* p = std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    Count(p, 1);
    return p;
}
void Free(void* p) noexcept {
    if (!p) return;
    // Counted before free, since the usable size cannot be read once the block is gone.
    Count(p, -1);
    std::free(p);
}

// Removes a directory it made when the program ends; keeps one it was given.
class Scratch {
public:
    Scratch() {
        if (const char* given = std::getenv("CARTOVANE_BENCH_DIR"); given && *given) {
            given_ = given;
            std::filesystem::create_directories(given_);
        } else {
            made_.emplace("cartovane-bench");
        }
    }
    const std::filesystem::path& Path() const { return made_ ? made_->Path() : given_; }

private:
    std::filesystem::path given_;
    std::optional<cvtest::TempDir> made_;
};

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }

namespace cvbench {

const std::filesystem::path& ScratchDirectory() {
    static const Scratch scratch;
    return scratch.Path();
}

std::string ScratchFile(std::string_view name) { return (ScratchDirectory() / name).string(); }

void BeginCounting() {
    gCounting = true;
    // Later figures are relative to what is held here, so blocks allocated before the pass do not
    // count, and the peak restarts at this level.
    gBase = gHeld.load();
    gPeak = gBase;
    gStart = std::chrono::steady_clock::now();
}

std::int64_t CountedHeld() { return gHeld.load() - gBase; }

CountedPass EndCounting() {
    const auto end = std::chrono::steady_clock::now();
    gCounting = false;
    return {gPeak.load() - gBase, gHeld.load() - gBase, std::chrono::duration<double>(end - gStart).count()};
}


std::size_t Resident() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    // The first two statm fields are the total and resident sizes in pages; an unreadable file
    // gives 0.
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void TrimHeap() {
    malloc_trim(0);
}

void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 to clear_refs resets the kernel's peak resident size, which Peak reads back as
    // VmHWM.
    clear << "5";
}

std::size_t Peak() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        // Skips the rest of each line whose key is not VmHWM:; the value found is in kB, hence the
        // 1024, and 0 comes back when the key is absent.
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace cvbench
