#include "base/address_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Thing {};  // keys are addresses only, never read
constexpr std::uintptr_t kBase = std::uintptr_t{1} << 40;

// Addresses laid out as the serialisers meet them, and as they must not trip the table up.
enum class Layout {
    Pooled,      // one after the other, 72 bytes apart (an object behind its chunk word)
    Dense,       // 8 bytes apart: several keys share every 64-byte line
    Aliased,     // the same offsets of blocks a power of two apart
    Scattered,   // anywhere, 8-byte aligned
};

std::vector<const Thing*> Keys(Layout layout, std::size_t n, std::mt19937_64& random) {
    std::vector<const Thing*> keys;
    for (std::size_t i = 0; i < n; ++i) {
        std::uintptr_t offset = 0;
        switch (layout) {
        case Layout::Pooled: offset = 72 * i; break;
        case Layout::Dense: offset = 8 * i; break;
        case Layout::Aliased: offset = (i % 48) * (std::uintptr_t{1} << 20) + (i / 48) * 8; break;
        case Layout::Scattered: offset = (random() % ((std::uintptr_t{60} << 20) / 8)) * 8; break;
        }
        keys.push_back(reinterpret_cast<const Thing*>(kBase + offset));
    }
    return keys;
}

// Random finds, adds (by number and by record) and erases, checked step by step against
// std::unordered_map, with the numbering (in the order added), KeyAt and ForEach checked as they
// go.
TEST(AddressTable, AgreesWithAStandardMapOnRandomOperations) {
    for (Layout layout : {Layout::Pooled, Layout::Dense, Layout::Aliased, Layout::Scattered}) {
        for (std::size_t reserved : {std::size_t{0}, std::size_t{50'000}}) {
            SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(layout) << " reserved " << reserved);
            std::mt19937_64 random(static_cast<std::uint64_t>(layout) * 7919 + reserved);
            const std::vector<const Thing*> keys = Keys(layout, 40'000, random);
            AddressTable<Thing, int> table;
            table.Reserve(reserved);
            std::unordered_map<const Thing*, std::uint32_t> model;  // key -> record number
            std::vector<const Thing*> added;                       // by record number
            for (int step = 0; step < 200'000; ++step) {
                const Thing* key = keys[random() % keys.size()];
                const unsigned op = static_cast<unsigned>(random() % 100);
                const auto it = model.find(key);
                if (op < 30) {
                    // The record itself, as the number's.
                    bool inserted = false;
                    int& record = table.FindOrAddRecord(key, inserted);
                    ASSERT_EQ(inserted, it == model.end());
                    const std::uint32_t number = inserted ? static_cast<std::uint32_t>(added.size()) : it->second;
                    ASSERT_EQ(&record, &table.At(number));
                    if (inserted) {
                        EXPECT_EQ(record, 0);  // value-initialised
                        record = static_cast<int>(number) + 1;
                        model.emplace(key, number);
                        added.push_back(key);
                    } else {
                        EXPECT_EQ(record, static_cast<int>(number) + 1);
                    }
                } else if (op < 60) {
                    bool inserted = false;
                    const std::uint32_t number = table.FindOrAdd(key, inserted);
                    ASSERT_EQ(inserted, it == model.end());
                    if (inserted) {
                        ASSERT_EQ(number, added.size());
                        EXPECT_EQ(table.At(number), 0);  // value-initialised
                        table.At(number) = static_cast<int>(number) + 1;
                        model.emplace(key, number);
                        added.push_back(key);
                    } else {
                        ASSERT_EQ(number, it->second);
                    }
                } else if (op < 85) {
                    int* record = table.Find(key);
                    ASSERT_EQ(record != nullptr, it != model.end());
                    if (record) {
                        EXPECT_EQ(*record, static_cast<int>(it->second) + 1);
                        EXPECT_EQ(table.At(it->second, key), record);
                    }
                } else if (op < 99) {
                    table.Erase(key);
                    if (it != model.end()) {
                        EXPECT_EQ(table.KeyAt(it->second), nullptr);
                        EXPECT_EQ(table.At(it->second, key), nullptr);
                        model.erase(it);
                    }
                    ASSERT_EQ(table.Find(key), nullptr);
                } else if (step % 5 == 0) {
                    ASSERT_EQ(table.Numbers(), added.size());
                    std::size_t seen = 0;
                    std::uint32_t last = 0;
                    table.ForEach([&](const Thing* k, int& record) {
                        const auto found = model.find(k);
                        ASSERT_NE(found, model.end());
                        EXPECT_EQ(record, static_cast<int>(found->second) + 1);
                        EXPECT_TRUE(seen == 0 || found->second > last);  // in the order added
                        last = found->second;
                        ++seen;
                    });
                    EXPECT_EQ(seen, model.size());
                }
            }
            for (const auto& [key, number] : model) {
                ASSERT_EQ(table.KeyAt(number), key);
                ASSERT_NE(table.Find(key), nullptr);
            }
            table.Clear();
            for (const Thing* key : added) ASSERT_EQ(table.Find(key), nullptr);
            bool inserted = false;
            EXPECT_EQ(table.FindOrAdd(keys[0], inserted), 0u);  // numbered from 0 again
            EXPECT_TRUE(inserted);
        }
    }
}

// A large document spans thousands of regions, whose indexes come in many blocks; every key
// must still be found where it was put.
TEST(AddressTable, KeysOverThousandsOfRegionsAreAllFound) {
    constexpr std::size_t kKeys = 400'000;  // 1 KiB apart: 64 to a region, some 6,250 regions
    const auto key = [](std::size_t i) { return reinterpret_cast<const Thing*>(kBase + 1024 * i); };
    AddressTable<Thing, int> table;
    bool inserted = false;
    for (std::size_t i = 0; i < kKeys; ++i) {
        ASSERT_EQ(table.FindOrAdd(key(i), inserted), i);
        ASSERT_TRUE(inserted);
        table.At(static_cast<std::uint32_t>(i)) = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < kKeys; i += 7) {
        ASSERT_EQ(table.FindOrAdd(key(i), inserted), i);
        ASSERT_FALSE(inserted);
        const int* record = table.Find(key(i));
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(*record, static_cast<int>(i));
    }
    EXPECT_EQ(table.Find(key(kKeys)), nullptr);
}

}  // namespace
