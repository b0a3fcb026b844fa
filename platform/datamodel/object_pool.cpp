// Storage of data-model objects. A document of a million atoms makes and frees some two million
// objects of a few sizes; the general heap spends much of a load, a copy and a destruction on
// them (splitting, coalescing, first touch of scattered blocks). Here each size class carves
// objects from chunks, each object behind a word that names its chunk; a chunk whose objects
// are all gone goes back to the heap (one per class is kept for the next object), so the memory
// held follows the objects held and the heap's counters see it. The chunks are not aligned:
// aligned heap blocks leave a gap before each.
#include "datamodel/object.h"

#include "base/sanitizers.h"

#include <cstdint>
#include <cstring>
#include <new>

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

// Trivially destructible, so objects that die during static destruction still find them. No
// lock: the host's work runs on one thread, and nothing of the process starts another.
constinit SizeClass gClasses[kClasses];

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

// Hands out an object of class c.
inline void* Allocate(std::size_t c, std::size_t slotSize) {
    SizeClass& sc = gClasses[c];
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

// Gives an object of class c back.
inline void Free(void* block, std::size_t c) noexcept {
    Chunk* owner;
    std::memcpy(&owner, static_cast<std::byte*>(block) - sizeof owner, sizeof owner);
    Chunk& chunk = *owner;
    SizeClass& sc = gClasses[c];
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
    return Allocate(c, slotSize);
}

void xxObject::operator delete(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size > kLargestPooled) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = size == 0 ? 0 : (size - 1) / kGrain;
    Free(block, c);
}

#endif
