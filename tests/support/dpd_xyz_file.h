// Writes ".Dpd_xyz" coordinate files for tests, benchmarks and fuzz seeds, and says where each of
// their fields begins, so a test can cut a file at any field or patch a count or a text length
// into a lie afterwards.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/binary_records.h"

namespace cvtest {

static_assert(std::endian::native == std::endian::little, "the writer's reversed order is big-endian here");

struct DpdXyzBead {
    std::int32_t p1 = -1, p2 = -1, p3 = -1;  // bonded partners; -1 for none
    std::string type;
};

struct DpdXyzContent {
    double version = 3.0;  // above 2.1: the molecule text is written
    std::array<double, 3> box{10, 20, 30};
    std::string header = "h";
    std::string molecule = "A-B";
    std::vector<DpdXyzBead> beads;
    std::int32_t molecules = 1;
    // molecules * beads.size() points, molecule after molecule; Point(i) fills the rest.
    std::vector<std::array<float, 3>> points;

    static std::array<float, 3> Point(std::size_t i) {
        const auto f = static_cast<float>(i);
        return {f + 0.25f, -f - 0.5f, 2 * f};
    }
};

struct DpdXyzFile {
    BinaryRecordWriter writer{true};
    // The offset of every field in file order (a text's length word and its bytes are two).
    std::vector<std::size_t> fields;
    std::size_t headerText = 0, beadCount = 0, moleculeCount = 0, firstBead = 0, firstPoint = 0;
    std::optional<std::size_t> moleculeText;

    const std::string& Bytes() const { return writer.Bytes(); }
};

inline DpdXyzFile MakeDpdXyz(const DpdXyzContent& c) {
    DpdXyzFile f;
    BinaryRecordWriter& w = f.writer;
    auto field = [&]() -> BinaryRecordWriter& {
        f.fields.push_back(w.Size());
        return w;
    };
    auto text = [&](const std::string& t) {
        const std::size_t at = w.Size();
        field().Int(static_cast<std::int32_t>(t.size()));
        if (!t.empty()) field().Text(t, t.size());
        return at;
    };
    field().Double(c.version);
    field().Int(0);
    field().Double(0);
    for (double d : c.box) field().Double(d);
    for (int i = 0; i < 3; ++i) field().Int(0);
    f.headerText = text(c.header);
    if (c.version > 2.1) f.moleculeText = text(c.molecule);
    f.beadCount = w.Size();
    field().Int(static_cast<std::int32_t>(c.beads.size()));
    f.moleculeCount = w.Size();
    field().Int(c.molecules);
    f.firstBead = w.Size();
    for (const DpdXyzBead& b : c.beads) {
        field().Int(0);
        field().Int(b.p1);
        field().Int(b.p2);
        field().Int(b.p3);
        text(b.type);
    }
    f.firstPoint = w.Size();
    const std::size_t count = c.beads.size() * static_cast<std::size_t>(c.molecules > 0 ? c.molecules : 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::array<float, 3> p = i < c.points.size() ? c.points[i] : DpdXyzContent::Point(i);
        for (float v : p) field().Float(v);
    }
    return f;
}

}  // namespace cvtest
