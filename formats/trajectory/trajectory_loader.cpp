#include "formats/trajectory/trajectory_loader.h"

#include <algorithm>
#include <cmath>

#include "datamodel/symmetry/cell.h"

namespace cartovane {

void WriteFrameResults(const FrameResults& results, double* energy, double* time, double* third, double* timeStep) {
    const std::optional<double>* given[] = {&results.energy, &results.time, &results.third, &results.timeStep};
    double* out[] = {energy, time, third, timeStep};
    for (std::size_t k = 0; k < 4; ++k)
        if (out[k] && *given[k]) *out[k] = **given[k];
}

bool AllFinite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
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
