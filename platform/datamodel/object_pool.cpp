// Storage of data-model objects. A document of a million atoms makes and frees some two million
// objects of a few sizes; the general heap spends much of a load, a copy and a destruction on
// them (splitting, coalescing, first touch of scattered blocks). Here each size class carves
// objects from chunks, each object behind a word that names its chunk; a chunk whose objects
// are all gone goes back to the heap (one per class is kept for the next object), so the memory
// held follows the objects held and the heap's counters see it. The chunks are not aligned:
// aligned heap blocks leave a gap before each.
#include "datamodel/object.h"

#include "base/sanitizers.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define CV_KNOWS_SINGLE_THREADED 1
#else
#define CV_KNOWS_SINGLE_THREADED 0
#endif

#if CV_ADDRESS_SANITIZER

// Under the sanitizers every object is its own heap block, so they see each one.
void* xxObject::operator new(std::size_t size) { return ::operator new(size); }
void xxObject::operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

#else

namespace {

constexpr std::size_t kChunkSize = std::size_t{32} << 10;
constexpr std::size_t kGrain = xxObject::kPoolAlignment;  // objects hold nothing wider than a pointer or a double
constexpr std::size_t kLargestPooled = 512;
constexpr std::size_t kClasses = kLargestPooled / kGrain;
constexpr std::size_t kHeaderSize = 64;
static_assert(kHeaderSize % kGrain == 0);

struct Chunk {
    Chunk* prev = nullptr;  // in its class's list of chunks with room
    Chunk* next = nullptr;
    void* free = nullptr;   // objects given back, linked through their first word
    std::byte* unused = nullptr;  // slots never handed out start here (each its chunk word, then the object)
    std::uint32_t live = 0;
    bool listed = false;
    std::byte* End() { return reinterpret_cast<std::byte*>(this) + kChunkSize; }
};
static_assert(sizeof(Chunk) <= kHeaderSize);

struct SizeClass {
    Chunk* open = nullptr;   // chunks with room, the one to use first at the head
    Chunk* spare = nullptr;  // an empty chunk kept back
};

// Trivially destructible, so objects that die during static destruction still find it. The
// host's work runs on one thread; the lock keeps an object freed elsewhere from racing it.
struct Pool {
    std::atomic<bool> busy{false};
    SizeClass classes[kClasses];
};
constinit Pool gPool;

// Whether another thread may exist. While the process has one thread none can start during an
// allocation, so the lock (a locked exchange, which also holds back the memory accesses around
// it, for each of millions of objects) is taken only once a second thread has been made.
bool MayRace() noexcept {
#if CV_KNOWS_SINGLE_THREADED
    return !__libc_single_threaded;
#else
    return true;
#endif
}

class Lock {
public:
    Lock() {
        while (gPool.busy.exchange(true, std::memory_order_acquire))
            while (gPool.busy.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    ~Lock() { gPool.busy.store(false, std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Runs work on the pool, under the lock when another thread may exist. The work is inlined into
// both branches, so the path without the lock carries no trace of it.
template <class Work>
[[gnu::always_inline]] inline auto Exclusive(Work&& work) {
    if (!MayRace()) return work();
    const Lock lock;
    return work();
}

void Link(SizeClass& sc, Chunk& chunk) {
    chunk.prev = nullptr;
    chunk.next = sc.open;
    if (sc.open) sc.open->prev = &chunk;
    sc.open = &chunk;
    chunk.listed = true;
}

void Unlink(SizeClass& sc, Chunk& chunk) {
    (chunk.prev ? chunk.prev->next : sc.open) = chunk.next;
    if (chunk.next) chunk.next->prev = chunk.prev;
    chunk.prev = chunk.next = nullptr;
    chunk.listed = false;
}

Chunk& NewChunk(SizeClass& sc) {
    void* memory = sc.spare;
    sc.spare = nullptr;
    if (!memory) memory = ::operator new(kChunkSize);
    auto* chunk = ::new (memory) Chunk();
    chunk->unused = static_cast<std::byte*>(memory) + kHeaderSize;
    Link(sc, *chunk);
    return *chunk;
}

// Hands out an object of class c; the caller holds the pool.
inline void* Allocate(std::size_t c, std::size_t slotSize) {
    SizeClass& sc = gPool.classes[c];
    Chunk& chunk = sc.open ? *sc.open : NewChunk(sc);
    void* block = chunk.free;
    if (block) {
        chunk.free = *static_cast<void**>(block);
    } else {
        Chunk* const owner = &chunk;
        std::memcpy(chunk.unused, &owner, sizeof owner);
        block = chunk.unused + sizeof owner;
        chunk.unused += slotSize;
    }
    ++chunk.live;
    if (!chunk.free && static_cast<std::size_t>(chunk.End() - chunk.unused) < slotSize) Unlink(sc, chunk);
    return block;
}

// Gives an object of class c back; the caller holds the pool.
inline void Free(void* block, std::size_t c) noexcept {
    Chunk* owner;
    std::memcpy(&owner, static_cast<std::byte*>(block) - sizeof owner, sizeof owner);
    Chunk& chunk = *owner;
    SizeClass& sc = gPool.classes[c];
    *static_cast<void**>(block) = chunk.free;
    chunk.free = block;
    if (--chunk.live == 0) {
        if (chunk.listed) Unlink(sc, chunk);
        if (!sc.spare)
            sc.spare = &chunk;
        else
            ::operator delete(static_cast<void*>(&chunk));
    } else if (!chunk.listed) {
        Link(sc, chunk);
    }
}

}  // namespace

void* xxObject::operator new(std::size_t size) {
    if (size > kLargestPooled) return ::operator new(size);
    const std::size_t c = size == 0 ? 0 : (size - 1) / kGrain;
    const std::size_t slotSize = (c + 1) * kGrain + sizeof(Chunk*);
    return Exclusive([&] { return Allocate(c, slotSize); });
}

void xxObject::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size > kLargestPooled) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = size == 0 ? 0 : (size - 1) / kGrain;
    Exclusive([&] { Free(block, c); });
}

#endif
