// Records by object address, for the serialisers that follow millions of objects. Records lie in
// chunks in the order first added (stable addresses, numbered from 0).
//
// Objects met one after the other mostly lie one after the other in memory, so they are found
// by place rather than by hash: each 64 KiB region of memory that holds keys gets an index of
// one cell per 64 bytes (the record's number + 1), found through a small directory of regions;
// the last few regions used are at hand. The index is a sixteenth of the memory it covers, and
// objects met in order read their cells in order. A key whose cell another key holds (keys
// closer than 64 bytes), or that lies in a region which would leave the index too sparse, goes
// to an open-addressing table beside it (linear probing, erasing shifts the run back, so no
// tombstones build up), which the common document never uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/chunked_list.h"

template <class Key, class Record>
class AddressTable {
public:
    // Room for that many records, so that a table of a known size does not regrow its list.
    void Reserve(std::size_t records) { entries_.reserve(records); }

    // The number of key's record, value-initialised when new; `inserted` says which. Inlined:
    // the serialisers call it for every object and reference they meet.
    [[gnu::always_inline]] std::uint32_t FindOrAdd(const Key* key, bool& inserted) {
        return FindOrAddEntry(key, inserted).number;
    }
    // FindOrAdd's record itself, for a caller that wants the record rather than its number.
    [[gnu::always_inline]] Record& FindOrAddRecord(const Key* key, bool& inserted) {
        return FindOrAddEntry(key, inserted).entry.record;
    }
    Record* Find(const Key* key) {
        if (const std::uint32_t* cell = CellOf(key, false); Holds(cell, key)) return &entries_[*cell - 1].record;
        if (!overflowSize_) return nullptr;
        Slot* slot = SlotOf(key);
        return slot ? &entries_[slot->entry - 1].record : nullptr;
    }
    const Record* Find(const Key* key) const { return const_cast<AddressTable&>(*this).Find(key); }

    // Record number i; null unless it is key's.
    Record* At(std::uint32_t i, const Key* key) {
        Entry& e = entries_[i];
        return e.key == key ? &e.record : nullptr;
    }
    Record& At(std::uint32_t i) { return entries_[i].record; }
    // The key of record number i; null once erased.
    const Key* KeyAt(std::uint32_t i) const { return entries_[i].key; }
    // Records ever added, erased ones included.
    std::size_t Numbers() const { return entries_.size(); }

    void Erase(const Key* key) {
        if (std::uint32_t* cell = CellOf(key, false); Holds(cell, key)) {
            entries_[*cell - 1] = Entry{};
            *cell = 0;
            return;
        }
        if (overflowSize_) EraseApart(key);
    }
    void Clear() {
        entries_.clear();
        directory_ = {};
        regions_ = 0;
        blocks_.clear();
        freeCells_ = 0;
        std::fill(std::begin(recent_), std::end(recent_), Region{});
        slots_ = {};
        overflowSize_ = 0;
    }

    // f(key, record) for every record not erased, in the order added.
    template <class F>
    void ForEach(F&& f) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (Entry& e = entries_[i]; e.key) f(e.key, e.record);
    }

private:
    struct Entry {
        const Key* key = nullptr;  // null once erased
        Record record;
    };
    static constexpr unsigned kRegionShift = 16;  // 64 KiB regions
    static constexpr unsigned kCellShift = 6;     // a cell per 64 bytes
    static constexpr std::size_t kCells = std::size_t{1} << (kRegionShift - kCellShift);
    static constexpr std::size_t kBlockRegions = 64;  // region indexes made at a time, at most
    // Regions indexed before the index must pay its way: beyond these, a region is indexed only
    // while the regions hold kFewestPerRegion records each on average, so that the index never
    // costs more than 64 bytes a record (scattered keys go apart instead).
    static constexpr std::size_t kFreeRegions = 64;
    static constexpr std::size_t kFewestPerRegion = 64;

    struct Region {
        std::uint64_t number = 0;  // region number + 1; 0 for an empty directory slot
        std::uint32_t* cells = nullptr;
    };
    struct Slot {
        std::uint32_t entry = 0;  // number + 1; 0 when empty
        std::uint32_t hash = 0;
    };

    struct Found {
        Entry& entry;
        std::uint32_t number;
    };
    // Key's entry and its number; what a caller does not use the compiler drops.
    [[gnu::always_inline]] Found FindOrAddEntry(const Key* key, bool& inserted) {
        std::uint32_t* cell = CellOf(key, true);
        if (cell) [[likely]] {
            if (const std::uint32_t held = *cell) {
                if (Entry& e = entries_[held - 1]; e.key == key) {
                    inserted = false;
                    return {e, held - 1};
                }
            } else if (!overflowSize_) {
                inserted = true;
                Entry& e = AppendEntry(key);
                *cell = static_cast<std::uint32_t>(entries_.size());
                return {e, *cell - 1};
            }
        }
        const std::uint32_t number = FindOrAddApart(key, cell, inserted);
        return {entries_[number], number};
    }

    static std::uint64_t AddressOf(const Key* key) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)); }

    // The cell of key's place; null when its region has no index (and may not get one, or
    // `make` is false).
    [[gnu::always_inline]] std::uint32_t* CellOf(const Key* key, bool make) {
        const std::uint64_t a = AddressOf(key);
        const std::uint64_t region = (a >> kRegionShift) + 1;
        const auto cell = static_cast<std::size_t>((a >> kCellShift) & (kCells - 1));
        // Objects of a few kinds are met in turn, each kind from chunks of its own.
        for (const Region& r : recent_)
            if (r.number == region) return r.cells + cell;
        std::uint32_t* cells = RegionCells(region, make);
        if (!cells) return nullptr;
        recent_[nextRecent_++ % kRecent] = {region, cells};
        return cells + cell;
    }

    static std::size_t RegionHash(std::uint64_t region) { return static_cast<std::size_t>((region * 0x9E3779B97F4A7C15ull) >> 32); }

    [[gnu::noinline]] std::uint32_t* RegionCells(std::uint64_t region, bool make) {
        if (!directory_.empty()) {
            const std::size_t mask = directory_.size() - 1;
            for (std::size_t i = RegionHash(region) & mask;; i = (i + 1) & mask) {
                if (directory_[i].number == region) return directory_[i].cells;
                if (!directory_[i].number) break;
            }
        }
        if (!make || (regions_ >= kFreeRegions && regions_ * kFewestPerRegion > entries_.size())) return nullptr;
        if (2 * (regions_ + 1) > directory_.size()) GrowDirectory();
        std::uint32_t* cells = NewCells();
        const std::size_t mask = directory_.size() - 1;
        std::size_t i = RegionHash(region) & mask;
        while (directory_[i].number) i = (i + 1) & mask;
        directory_[i] = {region, cells};
        ++regions_;
        return cells;
    }
    void GrowDirectory() {
        auto old = std::move(directory_);
        directory_.assign(old.empty() ? 64 : 2 * old.size(), Region{});
        const std::size_t mask = directory_.size() - 1;
        for (const Region& r : old) {
            if (!r.number) continue;
            std::size_t i = RegionHash(r.number) & mask;
            while (directory_[i].number) i = (i + 1) & mask;
            directory_[i] = r;
        }
    }
    std::uint32_t* NewCells() {
        if (!freeCells_) {
            // A small document spans a few regions: blocks grow from four indexes.
            blockRegions_ = blocks_.size() < 4 ? std::size_t{4} << blocks_.size() : kBlockRegions;
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockRegions_ * kCells * sizeof(std::uint32_t)));
            freeCells_ = blockRegions_;
        }
        auto* cells = reinterpret_cast<std::uint32_t*>(blocks_.back().get()) + (blockRegions_ - freeCells_) * kCells;
        --freeCells_;
        std::memset(cells, 0, kCells * sizeof(std::uint32_t));
        return cells;
    }

    Entry& AppendEntry(const Key* key) {
        if (entries_.size() >= 0xFFFFFFFEu) [[unlikely]] TooMany();
        Entry& e = entries_.emplace_back();  // value-initialised
        e.key = key;
        return e;
    }
    std::uint32_t Append(const Key* key) {
        AppendEntry(key);
        return static_cast<std::uint32_t>(entries_.size() - 1);
    }
    // A new record for key, numbered in its empty cell.
    std::uint32_t AppendAt(std::uint32_t* cell, const Key* key) {
        const std::uint32_t entry = Append(key);
        *cell = entry + 1;
        return entry;
    }
    // Whether the cell (null when key's region has no index) holds key's record.
    bool Holds(const std::uint32_t* cell, const Key* key) const { return cell && *cell && entries_[*cell - 1].key == key; }

    // Keys that share a cell, lie in a region without an index, or may have been put apart
    // while their cell was held.
    [[gnu::noinline]] std::uint32_t FindOrAddApart(const Key* key, std::uint32_t* cell, bool& inserted) {
        if (overflowSize_) {
            if (Slot* slot = SlotOf(key)) {
                inserted = false;
                return slot->entry - 1;
            }
        }
        inserted = true;
        if (cell && !*cell) return AppendAt(cell, key);
        if (4 * (overflowSize_ + 1) > 3 * slots_.size()) Rehash(slots_.empty() ? 1024 : slots_.size() * 2);
        const std::uint32_t hash = Hash(key);
        Slot& slot = slots_[Probe(key, hash)];
        const std::uint32_t entry = Append(key);
        slot = {entry + 1, hash};
        ++overflowSize_;
        return entry;
    }
    void EraseApart(const Key* key) {
        Slot* slot = SlotOf(key);
        if (!slot) return;
        entries_[slot->entry - 1] = Entry{};
        const std::size_t mask = slots_.size() - 1;
        auto i = static_cast<std::size_t>(slot - slots_.data());
        // Later slots of the run move into the hole when their home does not lie after it.
        for (std::size_t j = (i + 1) & mask; slots_[j].entry; j = (j + 1) & mask) {
            const std::size_t home = slots_[j].hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --overflowSize_;
    }

    static std::uint32_t Hash(const Key* key) {
        return static_cast<std::uint32_t>(((AddressOf(key) >> 3) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    // The slot that holds key, or the empty slot that ends its run.
    std::size_t Probe(const Key* key, std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].entry && !(slots_[i].hash == hash && entries_[slots_[i].entry - 1].key == key))
            i = (i + 1) & mask;
        return i;
    }
    Slot* SlotOf(const Key* key) {
        if (slots_.empty()) return nullptr;
        Slot& slot = slots_[Probe(key, Hash(key))];
        return slot.entry ? &slot : nullptr;
    }
    [[noreturn, gnu::noinline]] static void TooMany() { throw std::length_error("too many objects for an address table"); }
    void Rehash(std::size_t slots) {  // a power of two
        auto old = std::move(slots_);
        slots_.assign(slots, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.entry) continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].entry) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    ChunkedList<Entry, 1024> entries_;  // growing copies nothing
    // The index by place.
    std::vector<Region> directory_;  // open addressing, at most half full
    std::size_t regions_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;  // region indexes, up to kBlockRegions in each
    std::size_t blockRegions_ = 0;    // in the last block
    std::size_t freeCells_ = 0;       // region indexes left in the last block
    static constexpr std::size_t kRecent = 4;
    // The regions used last: a cache, which lookups of a const table update too.
    mutable Region recent_[kRecent];
    mutable unsigned nextRecent_ = 0;
    // The keys apart.
    std::vector<Slot> slots_;
    std::size_t overflowSize_ = 0;
};
