// The TRJ record layout by version and flags: the sizes of a frame's records and where the
// values lie inside them. The loader reads by it and the writer writes by it, so the two cannot
// drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "datamodel/geometry.h"

namespace cartovane::trj {

inline constexpr int kMinVersion = 1, kMaxVersion = 3000;
inline constexpr std::uint64_t kTitleLine = 80;
// The trailing length of one record and the leading length of the next.
inline constexpr std::int64_t kBetweenRecords = 8;
inline constexpr std::int64_t kHeaderIntegers = 20;  // of H1, after its four characters
inline constexpr std::int64_t kMoleculeName = 8;

// A size for the versions from ... to; the first range that holds a version gives its size, and
// a version no range holds has no such record.
struct VersionRange {
    int from, to;
    std::int64_t size;
};
using VersionSizes = std::span<const VersionRange>;

constexpr std::int64_t SizeFor(VersionSizes sizes, int version) {
    for (const VersionRange& r : sizes)
        if (version >= r.from && version <= r.to) return r.size;
    return 0;
}

// ---- the frame's records ----
inline constexpr VersionRange kEnergyRecord[] = {{1, 2001, 272}, {2002, 2999, 492}, {3000, kMaxVersion, 500}};
inline constexpr VersionRange kSecondRecord[] = {{155, 1999, 48}, {2000, kMaxVersion, 96}};
inline constexpr VersionRange kRecord3[] = {{300, 2009, 24}, {2010, kMaxVersion, 32}};
inline constexpr VersionRange kRecord4[] = {{1, 299, 20}, {300, 2009, 24}, {2010, kMaxVersion, 32}};
inline constexpr VersionRange kOldCellRecord[] = {{1, 219, 20}};
inline constexpr VersionRange kCellRecord[] = {
    {220, 1999, 56}, {2000, 2001, 128}, {2002, 2009, 56}, {2010, kMaxVersion, 176}};
inline constexpr VersionRange kStressRecord[] = {
    {1, 209, 52}, {210, 210, 60}, {211, 299, 52}, {300, 1999, 60}, {2000, kMaxVersion, 116}};
inline constexpr VersionRange kRecord7[] = {{300, 2009, 20}, {2010, kMaxVersion, 24}};
inline constexpr VersionRange kRecord8[] = {{300, 2009, 4}, {2010, kMaxVersion, 8}};
inline constexpr VersionRange kRecord9[] = {{1, kMaxVersion, 56}};

// When a record is there, by the run's periodicity and the header's flags.
enum class Present { Always, F2AndF5, F2WithoutF5, F3, Periodic, PeriodicAndF6, F7, F4 };
struct FrameRecord {
    std::size_t number;
    Present when;
    VersionSizes sizes;
};
inline constexpr FrameRecord kFrameRecords[] = {
    {1, Present::Always, kEnergyRecord},
    {2, Present::Always, kSecondRecord},
    {3, Present::F2AndF5, kRecord3},
    {4, Present::F2WithoutF5, kRecord4},
    {5, Present::F3, kOldCellRecord},     // below 220
    {5, Present::Periodic, kCellRecord},  // from 220
    {6, Present::Periodic, kStressRecord},
    {7, Present::PeriodicAndF6, kRecord7},
    {8, Present::F7, kRecord8},
    {9, Present::F4, kRecord9},
};

// The cell record's parts read from 220 on: the lead-in before the values, and the values (six
// cell numbers, from 2010 with six velocities, all f64; before that f32).
inline constexpr VersionRange kCellLeadIn[] = {
    {220, 1999, 8}, {2000, 2001, 16}, {2002, 2009, 8}, {2010, kMaxVersion, 16}};
inline constexpr VersionRange kCellValues[] = {{220, 2009, 24}, {2010, kMaxVersion, 96}};
// One coordinate value: f32 up to 2000, f64 from 2001.
inline constexpr VersionRange kCoordinateWidth[] = {{1, 2000, 4}, {2001, kMaxVersion, 8}};
// The stress record: an int32, then the six stress values (f64).
inline constexpr std::int64_t kStressValues = 4;

// The payload sizes a file of this version and these flags gives its frames.
struct RecordSizes {
    std::array<std::int64_t, 10> record{};  // frame records 1 ... 9 (0: absent)
    std::int64_t cellLeadIn = 0, cellRest = 0;  // of a cell record that is read (from 220)
    std::int64_t coordinateWidth = 0;
};
// flags[1] ... flags[7] are F1 ... F7 as 0 or 1; periodicity 0 is a run without a cell.
RecordSizes SizeRecords(int version, int periodicity, const std::array<int, 8>& flags);

// Offsets in the energy record; the wide layout (from 2002) has f64 time and third value, the
// temperature, the energy terms and the forces flag, the narrow one f32 time and third value.
struct EnergyLayout {
    bool wide;
    std::int64_t time, temperature, third, terms, total, kinetic, velocities, forces, size;
};
inline constexpr std::size_t kEnergyTerms = 24;
constexpr EnergyLayout EnergyRecordLayout(int version) {
    if (version < 2002) return {false, 0, -1, 24, -1, 220, 228, 260, -1, 272};
    const std::int64_t later = version >= 3000 ? 8 : 0;  // the gap after the kinetic energy grows
    return {true, 0, 12, 28, 52, 436, 444, 476 + later, 480 + later, 492 + later};
}

// The cell's six values c0 ... c5 as vectors a = (c0, c5, c4), b = (0, c1, c3), c = (0, 0, c2)
// (as are the six cell velocities), and back from vectors laid out so.
inline std::array<xxPoint3d, 3> CellVectors(const std::array<double, 6>& c) {
    return {xxPoint3d{c[0], c[5], c[4]}, xxPoint3d{0, c[1], c[3]}, xxPoint3d{0, 0, c[2]}};
}
inline std::array<double, 6> CellValues(const std::array<xxPoint3d, 3>& v) {
    return {v[0].x, v[1].y, v[2].z, v[1].z, v[0].z, v[0].y};
}

}  // namespace cartovane::trj
