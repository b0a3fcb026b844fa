// Masks generated from import arguments: the argument table (types, limits, the order of the
// checks), slab and sphere masks, the sphere count and its limits, the fixed seed, and the
// carving of given centres (strict distances, faces, spheres far beyond the grid).
#include "formats/meso/mask_generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/random.h"
#include "formats/meso/meso_test_support.h"
#include "support/recording_stream.h"
#include "support/thrown_result.h"

namespace {

using cartovane::CarveMaskSpheres;
using cartovane::GenerateSphereCentres;
using cartovane::IsCubicGrid;

// Generate hands this ProgID to Import to pick the mask generator component.
constexpr char kProgId[] = "SDCartovane.PlurionMaskImpExp";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Arguments = std::vector<std::pair<const char*, CfxVariant>>;

// The three wrappers build argument variants as a 32-bit integer, a double or text, so a case can
// offer an argument in a type the import must refuse or convert.
CfxVariant I(std::int32_t value) { return CfxVariant(value); }
CfxVariant D(double value) { return CfxVariant(value); }
CfxVariant T(const char* text) { return CfxVariant(std::string_view(text)); }

// A slab or sphere request on a grid of n points per axis of spacing 1, with the changes given.
Arguments Request(int type, int n, Arguments changes = {}) {
    // Every request is a cube of n points per axis at spacing 1; only the sphere type, 2, also
    // gets Radii 2 and VolumeFraction 0.1, so a slab request lacks both.
    Arguments args = {{"MaskType", I(type)}, {"MaskDim1", I(n)}, {"MaskDim2", I(n)}, {"MaskDim3", I(n)},
                      {"MaskSpacing", D(1.0)}};
    if (type == 2) args.insert(args.end(), {{"Radii", D(2.0)}, {"VolumeFraction", D(0.1)}});
    for (const auto& change : changes) {
        const auto& name = change.first;
        // Names are compared as strings, not as pointers, because two equal literals need not
        // share an address; a change replaces the matching entry where it stands, or else is
        // appended.
        auto it = std::find_if(args.begin(), args.end(), [&](const auto& a) { return std::string(a.first) == name; });
        if (it != args.end()) it->second = change.second;
        else args.emplace_back(name, change.second);
    }
    return args;
}
Arguments Without(Arguments args, const char* name) {
    // Every entry of that name is removed, which is how a case leaves an argument out.
    std::erase_if(args, [&](const auto& a) { return std::string(a.first) == name; });
    return args;
}

// A field of n points per axis over edges of (n - 1) * spacing.
std::unique_ptr<xxBoolField> Field(int nx, int ny, int nz, xxPoint3d spacing = {1, 1, 1}) {
    auto field = std::make_unique<xxBoolField>();
    // Edges of (n - 1) * spacing put the points on whole multiples of the spacing; for 20 points
    // at spacing 1 each edge is 19, the 19^3 volume used by the sphere count test.
    field->SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, spacing.x * (nx - 1) * xxPoint3d::iVector,
                                                           spacing.y * (ny - 1) * xxPoint3d::jVector,
                                                           spacing.z * (nz - 1) * xxPoint3d::kVector, nx, ny, nz),
                            3);
    // Filling with 1.0 opens every point, so afterwards only carving can leave a value of 0.
    cartovane::FillMask(*field->GetFieldAccessor(0, true, false, false), 1.0);
    return field;
}

std::vector<std::array<int, 3>> ClosedPoints(xxScalarFieldBase& field) {
    const xxGridGeometry grid = field.GetStorageGrid();
    const auto accessor = field.GetFieldAccessor(0, true, false, false);
    std::vector<std::array<int, 3>> closed;
    // A closed point is one whose value is exactly 0.0; points are gathered with the first index
    // outermost.
    for (int i = 0; i < grid.Count(1); ++i)
        for (int j = 0; j < grid.Count(2); ++j)
            for (int k = 0; k < grid.Count(3); ++k)
                if (accessor->ValueAt(i, j, k) == 0.0) closed.push_back({i, j, k});
    return closed;
}

class MaskGeneration : public cvtest::MesoImportTest {
protected:
    // The seed is process-wide, so it is reset after every test to keep a fixed seed from reaching
    // the next one.
    void TearDown() override { xxUniformRandomSequence::SetProcessSeed(std::nullopt); }

    HRESULT Generate(const Arguments& args, ISBStream* stream = nullptr) {
        // A fresh document for each call means Masks() sees only what this import made.
        NewDocument();
        CfxComPtr<host::Arguments> collection = host::Arguments::Create();
        for (const auto& [name, value] : args) collection->SetValue(name, value);
        // The stream defaults to null; without MaskType the import reads the stream instead, which
        // is why the first case fails with E_POINTER.
        return Import(kProgId, stream, collection->AsImportArgument().Get());
    }
    std::vector<xxBoolField*> Masks() const { return ChildrenOf<xxBoolField>(); }
};

TEST_F(MaskGeneration, ArgumentsAreCheckedByTypeLimitAndOrder) {
    const char* kDims = "Grid dimension must be more than one in all directions to generate a mask.";
    const char* kSpacing = "Grid spacing must be more than 0.0 to generate a mask.";
    // The two cases with a dimension of 1 show the order of the checks: a bad dimension is
    // reported before a missing MaskSpacing or MaskDim2 is looked for. 2048^3 is 8,589,934,592,
    // above 2147483647. A radius of 1e-120 cubes to 1e-360, which underflows to 0, so the sphere
    // count becomes inf. In the last case the volume is 1^3 and one sphere of radius 1000 fills
    // about 4.19e9, so a fraction of 4.2e9 rounds to one sphere.
    struct Case {
        const char* name;
        Arguments args;
        HRESULT hr;
        const char* error;  // null: a mask is made
    } cases[] = {
        {"no MaskType reads the stream, here none", {{"MaskDim1", I(4)}}, E_POINTER, "Stream required in call to Import."},
        {"MaskType as text", Request(1, 4, {{"MaskType", T("1")}}), E_UNEXPECTED,
         "Expected Masktype IO Arg to be short/long int."},
        {"MaskType as a double", Request(1, 4, {{"MaskType", D(1.0)}}), E_UNEXPECTED,
         "Expected Masktype IO Arg to be short/long int."},
        {"MaskType as a boolean", Request(1, 4, {{"MaskType", CfxVariant(true)}}), E_UNEXPECTED,
         "Expected Masktype IO Arg to be short/long int."},
        {"MaskType 3", Request(1, 4, {{"MaskType", I(3)}}), E_UNEXPECTED, "Unknown Mask generation type."},
        {"MaskType 0", Request(1, 4, {{"MaskType", I(0)}}), E_UNEXPECTED, "Unknown Mask generation type."},
        {"no MaskDim1", Without(Request(1, 4), "MaskDim1"), E_UNEXPECTED,
         "Expected IO-Argument MaskDim1 but it was not found."},
        {"MaskDim2 of 1 before a missing spacing", Without(Request(1, 4, {{"MaskDim2", I(1)}}), "MaskSpacing"),
         E_UNEXPECTED, kDims},
        {"MaskDim1 of 1 before a missing MaskDim2", Without(Request(1, 4, {{"MaskDim1", I(1)}}), "MaskDim2"),
         E_UNEXPECTED, kDims},
        {"a negative MaskDim3", Request(1, 4, {{"MaskDim3", I(-4)}}), E_UNEXPECTED, kDims},
        {"a dimension as text", Request(1, 4, {{"MaskDim1", T("4")}}), DISP_E_TYPEMISMATCH, "Type mismatch."},
        {"a dimension that is no whole number", Request(1, 4, {{"MaskDim1", D(4.5)}}), DISP_E_TYPEMISMATCH,
         "Type mismatch."},
        {"a dimension as a whole double", Request(1, 4, {{"MaskDim1", D(4.0)}}), S_OK, nullptr},
        {"no spacing", Without(Request(1, 4), "MaskSpacing"), E_UNEXPECTED,
         "Expected IO-Argument MaskSpacing but it was not found."},
        {"spacing 0", Request(1, 4, {{"MaskSpacing", D(0.0)}}), E_UNEXPECTED, kSpacing},
        {"spacing NaN", Request(1, 4, {{"MaskSpacing", D(kNaN)}}), E_UNEXPECTED, kSpacing},
        {"spacing as an integer", Request(1, 4, {{"MaskSpacing", I(2)}}), S_OK, nullptr},
        {"2048 points per axis", Request(1, 2048), E_UNEXPECTED,
         "Grid dimensions 2048 x 2048 x 2048 give more than 2147483647 points; a mask cannot be generated."},
        {"spheres without Radii", Without(Request(2, 20), "Radii"), E_UNEXPECTED,
         "Expected IO-Argument Radii but it was not found."},
        {"spheres without VolumeFraction", Without(Request(2, 20), "VolumeFraction"), E_UNEXPECTED,
         "Expected IO-Argument VolumeFraction but it was not found."},
        {"a slab needs neither", Request(1, 4), S_OK, nullptr},
        {"a radius of 0", Request(2, 20, {{"Radii", D(0.0)}}), E_UNEXPECTED,
         "No mask spheres generated with:\nOccupancy fraction: 0.1\nSphere radii: 0"},
        {"a radius of NaN", Request(2, 20, {{"Radii", D(kNaN)}}), E_UNEXPECTED,
         "No mask spheres generated with:\nOccupancy fraction: 0.1\nSphere radii: nan"},
        {"a negative fraction", Request(2, 20, {{"VolumeFraction", D(-0.1)}}), E_UNEXPECTED,
         "No mask spheres generated with:\nOccupancy fraction: -0.1\nSphere radii: 2"},
        {"a radius whose cube underflows", Request(2, 20, {{"Radii", D(1e-120)}}), E_UNEXPECTED,
         "Too many spheres would be generated.\nWith:\nOccupancy fraction: 0.1\nSphere radii: 1e-120\ninf spheres would "
         "be generated.\nThe maximum number of spheres that can\nbe generated is 10000."},
        {"a radius as text", Request(2, 20, {{"Radii", T("2")}}), DISP_E_TYPEMISMATCH, "Type mismatch."},
        {"one sphere of a radius far beyond the grid", Request(2, 2, {{"Radii", D(1000.0)}, {"VolumeFraction", D(4.2e9)}}),
         S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last error is cleared first so that a description checked below comes from this
        // case.
        Cfx::ClearLastError();
        EXPECT_EQ(Generate(c.args), c.hr);
        if (c.error) {
            EXPECT_EQ(Cfx::GetLastError().description, c.error);
            // A refused request must leave no mask behind in the document.
            EXPECT_TRUE(Masks().empty());
        } else {
            EXPECT_EQ(Masks().size(), 1u);
        }
    }
}

TEST_F(MaskGeneration, ASlabClosesTheLayerOfThirdIndexZero) {
    cvtest::RecordingStream unread("this is not read");
    // At 4 points per axis and spacing 0.5 the j edge is 3 * 0.5 = 1.5; the slab type must not
    // touch the stream it is given.
    ASSERT_EQ(Generate(Request(1, 4, {{"MaskSpacing", D(0.5)}}), &unread), S_OK);
    EXPECT_TRUE(unread.Calls().empty());
    ASSERT_EQ(Masks().size(), 1u);
    xxBoolField& mask = *Masks()[0];
    const std::vector<std::array<int, 3>> closed = ClosedPoints(mask);
    // The layer k = 0 holds 4 * 4 = 16 of the 64 points, so the mean of the remaining open points
    // is 48 / 64 = 0.75.
    EXPECT_EQ(closed.size(), 16u);
    EXPECT_TRUE(std::all_of(closed.begin(), closed.end(), [](const auto& p) { return p[2] == 0; }));
    EXPECT_DOUBLE_EQ(mask.GetFieldValuesMean(), 0.75);
    EXPECT_EQ(mask.GetStorageGrid().Region().Edge(2), (xxPoint3d{0, 1.5, 0}));
    EXPECT_TRUE(mask.GetName().empty());
    EXPECT_EQ(mask.GetDisplayStyle(), 1);
    ASSERT_EQ(mask.ChildrenOf<xxFieldIsoSurface>().size(), 1u);
    // An iso value of 0.5 lies between closed (0) and open (1), so the surface bounds the closed
    // region.
    EXPECT_EQ(mask.ChildrenOf<xxFieldIsoSurface>()[0]->GetIsoValue(), 0.5);
}

// One seed gives the same mask every time; spheres close points and leave the rest open.
TEST_F(MaskGeneration, AFixedSeedGivesTheSameSpheresTwice) {
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        // The seed is set before each run, so both runs draw the same sequence.
        xxUniformRandomSequence::SetProcessSeed(42);
        ASSERT_EQ(Generate(Request(2, 20)), S_OK);
        const std::vector<double> values = cvtest::FieldValues(*Masks().at(0));
        if (run == 0) first = values;
        else EXPECT_EQ(values, first);
    }
    // A volume fraction of 0.1 aims at about a tenth of the 8000 points; a quarter is a loose
    // upper bound that still proves spheres did not close most of the grid.
    const auto closed = std::count(first.begin(), first.end(), 0.0);
    EXPECT_GT(closed, 0);
    EXPECT_LT(closed, static_cast<long>(first.size()) / 4);

    xxUniformRandomSequence::SetProcessSeed(43);
    // A different seed should place the spheres elsewhere and so change the values.
    ASSERT_EQ(Generate(Request(2, 20)), S_OK);
    EXPECT_NE(cvtest::FieldValues(*Masks().at(0)), first);
}

// N = round(V f / (4/3 pi r^3)) with V = 19^3 for 20 points per axis of spacing 1.
TEST_F(MaskGeneration, TheSphereCountRoundsAndIsKeptWithinOneAndTenThousand) {
    const auto field = Field(20, 20, 20);
    const auto accessor = field->GetFieldAccessor(0, true, false, false);
    // 4.18879... / 6859 is the volume of one unit sphere over the 19^3 grid volume, i.e. the
    // fraction that asks for exactly one sphere of radius 1.
    const double perSphere = 4.1887902047863905 / 6859.0;  // f for x = 1 at r = 1
    struct Case {
        double r, f;
        std::optional<std::size_t> count;  // nothing: refused
    } cases[] = {
        {2.0, 0.1, 20},  {1.0, 0.4 * perSphere, std::nullopt}, {1.0, 0.6 * perSphere, 1},
        {1.0, 10000.4 * perSphere, 10000}, {1.0, 10000.6 * perSphere, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f / perSphere);
        // The vector starts with three entries, so the size check shows its contents are replaced
        // rather than appended to.
        std::vector<xxPoint3d> centres(3);
        if (!c.count) {
            EXPECT_EQ(cvtest::Thrown([&] { GenerateSphereCentres(*accessor, c.r, c.f, centres); }).Hr(), E_UNEXPECTED);
            continue;
        }
        GenerateSphereCentres(*accessor, c.r, c.f, centres);
        EXPECT_EQ(centres.size(), *c.count);
        EXPECT_TRUE(std::all_of(centres.begin(), centres.end(), [](const xxPoint3d& p) {
            // Centres come back as fractions of the grid, each coordinate in [0, 1).
            return p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1 && p.z >= 0 && p.z < 1;
        }));
    }
    const Cfx::CfxResult tooMany =
        cvtest::Thrown([&] { std::vector<xxPoint3d> c; GenerateSphereCentres(*accessor, 1.0, 10000.6 * perSphere, c); });
    // The refusal message carries the rounded count, 10001 here.
    EXPECT_NE(tooMany.Description().find("\n10001 spheres would be generated.\n"), std::string::npos);
}

TEST(MaskCarving, GivenCentresClosePointsStrictlyWithinTheRadiusInsideTheGrid) {
    struct Case {
        const char* name;
        int n;
        xxPoint3d centre;  // fractional
        double r;
        std::size_t closed;
        // With 5 points, spacing 1 and centre 0.5 the sphere sits on point (2, 2, 2). At r = 1 its
        // six neighbours lie at exactly 1 and stay open, since only points strictly inside close;
        // at 1.0000001 they close, giving 7. At the face, centre (0, 2, 2) with r = 1.5 closes 9
        // points at i = 0 (offsets up to sqrt 2) and 5 at i = 1, giving 14, with no wrap to i = 4.
        // A centre at i = -4 is at least 4 away. On 2 points every corner is sqrt(0.75) from the
        // centre, so any larger radius closes all 8.
        int maxI;  // no closed point beyond this first index
    } cases[] = {
        {"the neighbours at exactly r stay open", 5, {0.5, 0.5, 0.5}, 1.0, 1, 2},
        {"just beyond r they close", 5, {0.5, 0.5, 0.5}, 1.0000001, 7, 3},
        {"a sphere at a face is cut, not wrapped", 5, {0.0, 0.5, 0.5}, 1.5, 14, 1},
        {"a sphere beyond the face closes nothing", 5, {-1.0, 0.5, 0.5}, 1.5, 0, -1},
        {"a huge radius costs no more than the grid", 2, {0.5, 0.5, 0.5}, 1000.0, 8, 1},
        {"a radius beyond any index", 2, {0.5, 0.5, 0.5}, 1e300, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto field = Field(c.n, c.n, c.n);
        // The centre list is fractional, like the output of GenerateSphereCentres.
        CarveMaskSpheres(*field->GetFieldAccessor(0, true, false, false), c.r, {c.centre});
        const auto closed = ClosedPoints(*field);
        EXPECT_EQ(closed.size(), c.closed);
        // maxI catches closed points that would appear on the far side of the grid if a sphere
        // wrapped.
        for (const auto& p : closed) EXPECT_LE(p[0], c.maxI);
    }
}

TEST(MaskCarving, OnlyCubicGridsAreCarved) {
    struct Case {
        const char* name;
        xxPoint3d a, b, c;
        bool cubic;
    } cases[] = {
        {"equal axes", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, true},
        {"one spacing differs", {2, 0, 0}, {0, 3, 0}, {0, 0, 2}, false},
        {"a spacing off by less than 1e-6", {2, 0, 0}, {0, 2 + 1e-7, 0}, {0, 0, 2}, true},
        {"a left-handed set", {2, 0, 0}, {0, 2, 0}, {0, 0, -2}, false},
        {"a third axis off the normal of the first two", {2, 0, 0}, {0, 2, 0}, {0, std::sqrt(2.0), std::sqrt(2.0)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xxBoolField field;
        field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, c.a, c.b, c.c, 2, 2, 2), 3);
        EXPECT_EQ(IsCubicGrid(field.GetStorageGrid()), c.cubic);
        // Only non-cubic grids go on to the carving check, which must throw rather than carve.
        if (c.cubic) continue;
        const Cfx::CfxResult r =
            cvtest::Thrown([&] { CarveMaskSpheres(*field.GetFieldAccessor(0, true, false, false), 0.5, {{0.5, 0.5, 0.5}}); });
        EXPECT_EQ(r.Hr(), E_UNEXPECTED);
        EXPECT_EQ(r.Description(), "Mask Sphere generation assumes cubic grid.");
    }
}

}  // namespace
