#include "formats/trajectory/trajectory_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datamodel/symmetry/cell.h"

namespace cartovane {

void WriteFrameResults(const FrameResults& results, double* energy, double* time, double* third, double* timeStep) {
    const std::optional<double>* given[] = {&results.energy, &results.time, &results.third, &results.timeStep};
    double* out[] = {energy, time, third, timeStep};
    for (std::size_t k = 0; k < 4; ++k)
        if (out[k] && *given[k]) *out[k] = **given[k];
}

namespace {

// Sixteen bytes as one vector register holds them: four 32-bit words.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Whether no value among the words 32-bit words at data has every bit of its exponent set: masks
// holds the exponent's bits of the values in sixteen bytes (a word of no exponent bits, the low
// half of a double, is no test). Sixteen words at a time with four chains: a frame holds
// millions of values, and the compiler does not vectorise the plain loop at -O2.
bool NoExponentAllSet(const void* data, std::size_t words, Lanes masks) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Lanes tested = static_cast<Lanes>(masks != Lanes{});
    auto full = [&](std::size_t at) {
        Lanes w;
        std::memcpy(&w, bytes + 4 * at, sizeof w);
        return static_cast<Lanes>((w & masks) == masks) & tested;
    };
    Lanes a = {}, b = {}, c = {}, d = {};
    std::size_t i = 0;
    for (; i + 16 <= words; i += 16) {
        a |= full(i);
        b |= full(i + 4);
        c |= full(i + 8);
        d |= full(i + 12);
    }
    const Lanes all = a | b | c | d;
    std::uint32_t any = all[0] | all[1] | all[2] | all[3];
    for (; i < words; ++i) {
        std::uint32_t w;
        std::memcpy(&w, bytes + 4 * i, sizeof w);
        const std::uint32_t mask = masks[i % 4];
        any |= mask != 0 && (w & mask) == mask;
    }
    return any == 0;
}

}  // namespace

bool AllFinite(std::span<const double> values) {
    constexpr std::uint64_t kExponent[2] = {0x7FF0000000000000u, 0x7FF0000000000000u};
    Lanes masks;
    std::memcpy(&masks, kExponent, sizeof masks);
    return NoExponentAllSet(values.data(), 2 * values.size(), masks);
}

bool AllFiniteAsStored(std::span<const float> stored, bool swapped) {
    constexpr std::uint32_t kExponent = 0x7F800000u;
    return NoExponentAllSet(stored.data(), stored.size(), Lanes{} + (swapped ? __builtin_bswap32(kExponent) : kExponent));
}

bool AllFinite(std::span<const xxPoint3d> points) {
    return std::all_of(points.begin(), points.end(),
                       [](const xxPoint3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); });
}

namespace {

template <class Group>
Group& GroupOf(xxSymmetryDefinition& definition, int dimension) {
    auto* group = definition.As<Group>();
    if (!group)
        throw Cfx::CfxResult(E_INVALIDARG, "The frame's cell is " + std::to_string(dimension) +
                                               "-dimensional and the model's is not.");
    return *group;
}

}  // namespace

// The cell is made before the definition takes it, so a refused one changes nothing.
FrameTransform ApplyFrameCell(xxSymmetryDefinition& definition, const xxSymmetryUtility::CellParameters3D& cell,
                              int convention) {
    auto& group = GroupOf<xxSpaceGroup>(definition, 3);
    (void)xxCell::FromParameters(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
    group.SetCellParameters(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma, true);
    return FrameTransform::Orientation(definition.GetTransformationFromOrientation(convention));
}

FrameTransform ApplyFrameCell(xxSymmetryDefinition& definition, const xxSymmetryUtility::CellParameters2D& cell,
                              int convention) {
    auto& group = GroupOf<xxPlaneGroup>(definition, 2);
    (void)xxCell::FromPlaneParameters(cell.a, cell.b, cell.gamma);
    group.SetCellParameters(cell.a, cell.b, cell.gamma, true);
    return FrameTransform::Orientation(definition.GetTransformationFromOrientation(convention));
}

FrameTransform ApplyFrameCellVectors(xxSymmetryDefinition& definition, const xxPoint3d& a, const xxPoint3d& b,
                                     const xxPoint3d& c, int convention) {
    return ApplyFrameCell(definition, xxSymmetryUtility::Get3DCellParametersFromVectors(a, b, c), convention);
}

FrameTransform ApplyFrameCellVectors(xxSymmetryDefinition& definition, const xxPoint3d& a, const xxPoint3d& b,
                                     int convention) {
    return ApplyFrameCell(definition, xxSymmetryUtility::Get2DCellParametersFromVectors(a, b), convention);
}

}  // namespace cartovane
