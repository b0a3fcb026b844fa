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

// Sixteen bytes, as one vector register holds them.
template <class Word>
struct LanesOf;
template <>
struct LanesOf<std::uint32_t> {
    using type = std::uint32_t __attribute__((vector_size(16)));
};
template <>
struct LanesOf<std::uint64_t> {
    using type = std::uint64_t __attribute__((vector_size(16)));
};

// Whether, of count words at data, none has every bit of mask set, where test(words, masks) gives
// lanes whose top bit says so. Sixteen bytes at a time with four chains: a frame holds millions
// of values, and the compiler does not vectorise the plain loop at -O2.
template <class Word, class Test>
bool NoneHasAllOf(const void* data, std::size_t count, Word mask, Test test) {
    using Lanes = typename LanesOf<Word>::type;
    constexpr std::size_t kLanes = 16 / sizeof(Word);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Lanes masks = Lanes{} + mask;
    auto at = [&](std::size_t i) {
        Lanes w;
        std::memcpy(&w, bytes + i * sizeof(Word), sizeof w);
        return test(w, masks);
    };
    Lanes a = {}, b = {}, c = {}, d = {};
    std::size_t i = 0;
    for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
        a |= at(i);
        b |= at(i + kLanes);
        c |= at(i + 2 * kLanes);
        d |= at(i + 3 * kLanes);
    }
    Word any = 0;
    for (std::size_t k = 0; k < kLanes; ++k) any |= a[k] | b[k] | c[k] | d[k];
    for (; i < count; ++i) {
        Word w;
        std::memcpy(&w, bytes + i * sizeof(Word), sizeof w);
        any |= (w & mask) == mask ? ~Word{0} : Word{0};
    }
    return (any >> (8 * sizeof(Word) - 1)) == 0;
}

// A value in our byte order is not finite when its exponent is all ones: then adding the
// exponent's lowest bit carries into the sign bit, and only then.
template <class Word>
bool ExponentsNotAllOnes(const void* data, std::size_t count, Word exponent) {
    const Word lowest = exponent & (~exponent + 1);
    return NoneHasAllOf(data, count, exponent, [lowest](auto w, auto masks) { return (w & masks) + lowest; });
}

}  // namespace

bool AllFinite(std::span<const double> values) {
    return ExponentsNotAllOnes<std::uint64_t>(values.data(), values.size(), 0x7FF0000000000000u);
}

bool AllFiniteAsStored(std::span<const float> stored, bool swapped) {
    constexpr std::uint32_t kExponent = 0x7F800000u;
    if (!swapped) return ExponentsNotAllOnes<std::uint32_t>(stored.data(), stored.size(), kExponent);
    // The other byte order scatters the exponent's bits: compare them instead.
    using Lanes = LanesOf<std::uint32_t>::type;
    return NoneHasAllOf(stored.data(), stored.size(), __builtin_bswap32(kExponent),
                        [](Lanes w, Lanes masks) { return static_cast<Lanes>((w & masks) == masks); });
}

bool AllFinite(std::span<const xxPoint3d> points) {
    return std::all_of(points.begin(), points.end(), [](const xxPoint3d& p) { return p.IsFinite(); });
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
