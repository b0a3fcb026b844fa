/*
 * Builds a mask field from an import's IO arguments. GenerateMaskFromArguments reads the type,
 * grid dimensions and spacing and creates a BoolField on that grid. Through one accessor it either
 * fills the field with 1 and zeroes one plane (type 1), or fills it, draws random centres and
 * carves spheres (type 2), in that order. It then hands the field to parent. Bad arguments throw
 * E_UNEXPECTED.
 */
#include "formats/meso/mask_generation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/text.h"
#include "datamodel/random.h"
#include "formats/meso/meso_frame.h"
#include "formats/meso/plurion_mask.h"
#include "frame/component_options.h"

namespace cartovane {

namespace {

[[noreturn]] void Unexpected(std::string text) { throw Cfx::CfxResult(E_UNEXPECTED, std::move(text)); }

constexpr double kSphereVolumeFactor = 4.1887902047863905;  // 4 pi / 3
constexpr int kMaxSpheres = 10000;
// The largest 32-bit signed int, used as the ceiling on a mask's point count.
constexpr std::uint64_t kMaxPoints = 2147483647;
// The number of floats FillMask writes per WriteBlock call.
constexpr std::size_t kFillBlock = 16384;

// A half-width or bound far beyond any grid, so that sums of two stay within 64 bits.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

// Whole points of half-width from a length in grid steps: round half away from zero, plus one.
std::int64_t HalfWidth(double steps) {
    // The negated test also catches NaN, which gives 1, and infinity, which is capped at kFar.
    // Otherwise 2.4 steps gives 2 + 1 = 3, and 2.5 gives 3 + 1 = 4.
    if (!(steps < double(kFar))) return std::isnan(steps) ? 1 : kFar;
    return static_cast<std::int64_t>(steps + 0.5) + 1;
}

}  // namespace

CfxVariant FindIOArgument(const VARIANT& args, std::string_view name) {
    CfxComPtr<ISBIOArguments> arguments = ImportArguments(args);
    // A missing argument collection and a failing lookup both give an empty variant, which
    // GetRequiredIOArgument treats as a missing argument.
    if (!arguments) return {};
    CfxVariant value;
    const CfxBSTR bstr(name);
    if (FAILED(arguments->GetValue(bstr.Get(), value.Out()))) return {};
    return value;
}

CfxVariant GetRequiredIOArgument(const VARIANT& args, std::string_view name) {
    CfxVariant value = FindIOArgument(args, name);
    if (value.Get().vt == VT_EMPTY)
        Unexpected(Cfx::CfxFormat("Expected IO-Argument %1 but it was not found.", {std::string(name)}));
    return value;
}

void FillMask(xxFieldAccessor& accessor, double value) {
    // Any nonzero value writes 1 and zero writes 0; the same block is written from the first point
    // until WriteBlock returns false.
    const std::vector<float> block(kFillBlock, value != 0.0 ? 1.0f : 0.0f);
    accessor.First();
    while (accessor.WriteBlock(block)) {
    }
}

void GenerateSlabMask(xxFieldAccessor& accessor) {
    FillMask(accessor, 1.0);
    const xxGridGeometry& grid = accessor.Grid();
    // Everything stays 1 except the plane with third index 0, which is set to 0.
    for (int i = 0; i < grid.Count(1); ++i)
        for (int j = 0; j < grid.Count(2); ++j) accessor.WriteAt(i, j, 0, 0.0);
}

void GenerateSphereCentres(const xxFieldAccessor& accessor, double r, double f, std::vector<xxPoint3d>& centres) {
    const double volume = accessor.Region().Volume();
    // Count is region volume times fraction over one sphere's volume: volume 1000, f 0.5 and r 1
    // give x ≈ 119.4, so 119 spheres.
    const double x = volume * f / (r * kSphereVolumeFactor * r * r);
    // Written negated so that NaN or infinite inputs fail too; an x below 0.5 would round to no
    // sphere at all.
    if (!(std::isfinite(r) && r > 0.0 && std::isfinite(f) && f > 0.0 && x >= 0.5))
        Unexpected(Cfx::CfxFormat("No mask spheres generated with:\nOccupancy fraction: %1\nSphere radii: %2",
                                  {text::NumberText(f), text::NumberText(r)}));
    // Any x from 10000.5 up would round past kMaxSpheres.
    if (x >= kMaxSpheres + 0.5)
        Unexpected(Cfx::CfxFormat("Too many spheres would be generated.\nWith:\nOccupancy fraction: %1\nSphere radii: "
                                  "%2\n%3 spheres would be generated.\nThe maximum number of spheres that can\nbe "
                                  "generated is 10000.",
                                  {text::NumberText(f), text::NumberText(r), text::FixedText(std::trunc(x + 0.5), 0)}));
    const int count = text::RoundHalfAwayFromZero(x);
    centres.clear();
    centres.reserve(static_cast<std::size_t>(count));
    xxUniformRandomSequence sequence(0.0, 1.0);
    // Each centre is a random point from a 0-to-1 sequence; CarveMaskSpheres reads it as
    // fractional coordinates of the region.
    for (int n = 0; n < count; ++n) centres.push_back(xxPoint3d::Random(sequence));
}

bool IsCubicGrid(const xxGridGeometry& grid) {
    const double s1 = grid.Spacing(1), s2 = grid.Spacing(2), s3 = grid.Spacing(3);
    // The spacings must agree within 1e-6, and axis 3 must match the unit normal of axes 1 and 2
    // within 1e-4.
    if (!(std::abs(s1 - s2) < 1e-6 && std::abs(s1 - s3) < 1e-6)) return false;
    const xxPoint3d normal = grid.AxisVector(1).Cross(grid.AxisVector(2)).Normalised();
    return normal.Compare(grid.AxisVector(3), 1e-4);
}

void CarveMaskSpheres(xxFieldAccessor& accessor, double r, const std::vector<xxPoint3d>& centres) {
    const xxGridGeometry& grid = accessor.Grid();
    const xxTransformMatrix toModel = accessor.Region().FractionalToModel();
    const xxTransformMatrix toIndex = accessor.FractionalToIndex();
    const xxTransformMatrix indexToModel = grid.IndexToModel();
    const xxTransformMatrix modelToIndex = grid.ModelToIndex();
    if (!IsCubicGrid(grid)) Unexpected("Mask Sphere generation assumes cubic grid.");

    // On a cubic grid one axis stands for all three. If r maps to 2.5 index steps, w = 4, a box up
    // to 9 points wide around each centre.
    const std::int64_t w = HalfWidth(modelToIndex.Apply({r, 0, 0}).Length());
    const std::int64_t counts[3] = {grid.Count(1), grid.Count(2), grid.Count(3)};
    for (const xxPoint3d& centre : centres) {
        const xxPoint3d p = toModel.Apply(centre);
        const std::array<int, 3> q = RoundPointToGrid(toIndex.Apply(centre));
        std::int64_t low[3], high[3];
        for (int a = 0; a < 3; ++a) {
            // The box is clamped to the grid; a centre far outside it leaves low above high and
            // the loops empty.
            low[a] = std::max<std::int64_t>(std::int64_t{q[std::size_t(a)]} - w, 0);
            high[a] = std::min<std::int64_t>(std::int64_t{q[std::size_t(a)]} + w, counts[a] - 1);
        }
        for (std::int64_t i = low[0]; i <= high[0]; ++i)
            for (std::int64_t j = low[1]; j <= high[1]; ++j)
                for (std::int64_t k = low[2]; k <= high[2]; ++k) {
                    const xxPoint3d at = indexToModel.Apply({double(i), double(j), double(k)});
                    // Only points strictly inside r are zeroed; a point at exactly distance r
                    // keeps its 1.
                    if (r > (at - p).Length()) accessor.WriteAt(int(i), int(j), int(k), 0.0);
                }
    }
}

void GenerateSphereMask(xxFieldAccessor& accessor, double r, double f) {
    FillMask(accessor, 1.0);
    std::vector<xxPoint3d> centres;
    GenerateSphereCentres(accessor, r, f, centres);
    CarveMaskSpheres(accessor, r, centres);
}

bool GenerateMaskFromArguments(const VARIANT& args, xxTreeNode& parent) {
    const CfxVariant type = FindIOArgument(args, "MaskType");
    if (type.Get().vt == VT_EMPTY) return false;
    if (!type.IsInteger()) Unexpected("Expected Masktype IO Arg to be short/long int.");
    const double maskType = type.Double();
    // The integer is compared as a double; only 1 (slab) and 2 (spheres) are accepted.
    if (maskType != 1 && maskType != 2) Unexpected("Unknown Mask generation type.");

    int dims[3];
    const char* const names[3] = {"MaskDim1", "MaskDim2", "MaskDim3"};
    for (int a = 0; a < 3; ++a) {
        dims[a] = GetRequiredIOArgument(args, names[a]).Long();
        if (dims[a] < 2) Unexpected("Grid dimension must be more than one in all directions to generate a mask.");
    }
    const double spacing = GetRequiredIOArgument(args, "MaskSpacing").Double();
    if (!(spacing > 0.0)) Unexpected("Grid spacing must be more than 0.0 to generate a mask.");
    // The count is checked before the field is created, so a refused grid adds nothing.
    const std::uint64_t points = std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(dims[2]);
    if (points > kMaxPoints)
        Unexpected(Cfx::CfxFormat("Grid dimensions %1 x %2 x %3 give more than 2147483647 points; a mask cannot be "
                                  "generated.",
                                  {std::to_string(dims[0]), std::to_string(dims[1]), std::to_string(dims[2])}));

    std::unique_ptr<xxScalarFieldBase> field =
        CreateGridField("BoolField", "Unable to create a BoolField.", "Cant find class of BoolField.");
    SetFieldGrid(*field, {dims[0], dims[1], dims[2]}, spacing, EdgeFactor::AtLeastOne, EdgePrecision::Double,
                 GridRegion::Discretized);
    {
        // The braces end the accessor's life before the field is moved into parent.
        const std::shared_ptr<xxFieldAccessor> accessor = field->CreateFieldAccessor(0, 0, true, false);
        if (!accessor) Unexpected("Unable to get Field accessor for new Mask field.");
        if (maskType == 1) {
            GenerateSlabMask(*accessor);
        } else {
            // Radii and VolumeFraction are read only for type 2, so a slab mask needs neither.
            const double r = GetRequiredIOArgument(args, "Radii").Double();
            const double f = GetRequiredIOArgument(args, "VolumeFraction").Double();
            GenerateSphereMask(*accessor, r, f);
        }
    }
    // AdoptChild takes ownership, and the look is applied through the reference it returns.
    GiveMaskLook(static_cast<xxScalarFieldBase&>(parent.AdoptChild(std::move(field))));
    return true;
}

}  // namespace cartovane
