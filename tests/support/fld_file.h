// FLD files for tests, fuzz seeds, benchmarks and the example, written by fld::Writer: frame n
// of a grid of counts has origin (n / 2, 0, 0), edges of spacing x count along x, y and z, and
// the values n + i / 8 for i = 0, 1, ... in value order.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "fieldfile/fld_file.h"

namespace cvtest {

struct FldParameters {
    fld::Counts counts{2, 3, 4};
    int frames = 3;
    double spacing = 1.0;
    std::uint32_t headerSize = fld::kMinHeaderSize;

    static xxPoint3d Origin(int n) { return {n / 2.0, 0, 0}; }
    xxPoint3d Vector(int axis) const {
        const double edge = spacing * counts[static_cast<std::size_t>(axis)];
        return {axis == 0 ? edge : 0, axis == 1 ? edge : 0, axis == 2 ? edge : 0};
    }
    static float Value(int n, std::size_t i) { return static_cast<float>(n) + static_cast<float>(i % 4096) / 8.0f; }
    std::size_t Points() const {
        return static_cast<std::size_t>(counts[0]) * static_cast<std::size_t>(counts[1]) *
               static_cast<std::size_t>(counts[2]);
    }
    std::vector<float> Values(int n) const {
        std::vector<float> values(Points());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = Value(n, i);
        return values;
    }
};

inline void WriteFld(std::ostream& out, const FldParameters& p) {
    fld::Writer writer(out, p.counts, p.headerSize);
    for (int n = 0; n < p.frames; ++n)
        writer.WriteFrame(FldParameters::Origin(n), p.Vector(0), p.Vector(1), p.Vector(2), p.Values(n));
    writer.Finish();
}

inline std::string MakeFld(const FldParameters& p = {}) {
    std::ostringstream out;
    WriteFld(out, p);
    return out.str();
}

}  // namespace cvtest
