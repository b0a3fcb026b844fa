// The mesoscale data model: field grids and their transforms, value accessors (order, blocks,
// writes and reads at points, statistics), colour maps, molecule sets, bead types of a
// mesoscale root, and self-loading through registered object loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datamodel/bead_types.h"
#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "datamodel/object_loader.h"
#include "datamodel/property_bits.h"
#include "datamodel/stable_numbers.h"
#include "support/thrown_result.h"

namespace {

using cvtest::Thrown;
// Used where statistics must skip values that are not numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares each coordinate against an absolute tolerance.
void ExpectNear(const xxPoint3d& actual, const xxPoint3d& expected, double tolerance = 1e-12) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A field of nx x ny x nz points over unit spacing from the origin.
std::unique_ptr<xxFloatField> FieldOf(int nx, int ny, int nz) {
    // Each edge is (n - 1) long along its axis, so the spacing is 1. For example, FieldOf(2, 3, 4)
    // has edges 1, 2 and 3 and 24 points.
    auto field = std::make_unique<xxFloatField>();
    // The trailing 3 matches the grid's three dimensions (NumDimensions reads 3 afterwards);
    // RefusesWhatCannotBeStored shows that 2 is refused.
    field->SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, double(nx - 1) * xxPoint3d::iVector,
                                                           double(ny - 1) * xxPoint3d::jVector,
                                                           double(nz - 1) * xxPoint3d::kVector, nx, ny, nz),
                            3);
    return field;
}

// Every value the accessor reads, in value order.
std::vector<double> ValuesOf(xxScalarFieldBase& field) {
    // A grid without values reads blank, so this also works on empty fields.
    auto accessor = field.GetFieldAccessor(0, true, false, false);
    const xxGridGeometry& g = accessor->Grid();
    std::vector<double> out;
    // The first index is outermost and the third innermost, which matches the write order, so
    // entry (i * ny + j) * nz + k holds point (i, j, k).
    for (int i = 0; i < g.Count(1); ++i)
        for (int j = 0; j < g.Count(2); ++j)
            for (int k = 0; k < g.Count(3); ++k) out.push_back(accessor->ValueAt(i, j, k));
    return out;
}

// ---- grids -------------------------------------------------------------------------

TEST(MesoGrid, BothRegionFormsGiveOneGeometryWithItsTransforms) {
    // Spacing is edge length / (n - 1), or the whole edge when n is 1. For the shifted box, edges
    // 4, 6 and 2 over 3, 4 and 5 points give 2, 2 and 0.5, and the volume is 4 * 6 * 2 = 48. For
    // the skewed box the volume is the determinant 2 * (2 * 3 - 0 * 1) = 12.
    struct Case {
        const char* name;
        xxPoint3d origin, a, b, c;
        int n[3];
        double volume;
        double spacing[3];
    } cases[] = {
        {"unit cube of 2 points per axis", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 2, 2}, 1, {1, 1, 1}},
        {"box of 3 x 4 x 5 points, shifted", {1, -2, 3}, {4, 0, 0}, {0, 6, 0}, {0, 0, 2}, {3, 4, 5}, 48, {2, 2, 0.5}},
        {"skewed edges", {0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {0, 1, 3}, {3, 3, 4}, 12, {1, std::sqrt(5.0) / 2, std::sqrt(10.0) / 3}},
        {"one point along an axis keeps its edge as spacing", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {1, 2, 5}, 24, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xxDiscretizedBoundedSimpleImpl impl(c.origin, c.a, c.b, c.c, c.n[0], c.n[1], c.n[2]);
        const xxRootVoxelInfo voxels(xxRegionSimpleInfo(c.origin, c.a, c.b, c.c), c.n[0], c.n[1], c.n[2]);
        // Both ways of describing the region must give equal grids.
        EXPECT_TRUE(impl.Grid() == voxels.Grid());

        xxFloatField field;
        field.SetStorageRegion(voxels, 3);
        const xxGridGeometry g = field.GetStorageGrid();
        EXPECT_TRUE(g == impl.Grid());
        EXPECT_EQ(g.NumDimensions(), 3);
        // The product is formed in 64 bits so large counts cannot overflow int.
        EXPECT_EQ(g.NumPoints(), std::uint64_t(c.n[0]) * std::uint64_t(c.n[1]) * std::uint64_t(c.n[2]));
        EXPECT_NEAR(g.Region().Volume(), c.volume, 1e-12);
        const xxPoint3d edges[3] = {c.a, c.b, c.c};
        for (int axis = 1; axis <= 3; ++axis) {
            EXPECT_EQ(g.Count(axis), c.n[axis - 1]);
            EXPECT_NEAR(g.Spacing(axis), c.spacing[axis - 1], 1e-12) << axis;
            // Each axis vector is its edge scaled to unit length.
            ExpectNear(g.AxisVector(axis), (1.0 / edges[axis - 1].Length()) * edges[axis - 1]);
        }

        // Point (i, j, k) lies at origin + i A / e(nx) + j B / e(ny) + k C / e(nz).
        auto e = [](int n) { return n > 1 ? double(n - 1) : 1.0; };
        // For the shifted box, index (2, 1, 3) maps to (1, -2, 3) + (2 / 2)(4, 0, 0) + (1 / 3)(0,
        // 6, 0) + (3 /4)(0, 0, 2) = (5, 0, 4.5).
        const xxPoint3d index{2, 1, 3};
        const xxPoint3d model = c.origin + (index.x / e(c.n[0])) * c.a + (index.y / e(c.n[1])) * c.b + (index.z / e(c.n[2])) * c.c;
        ExpectNear(g.IndexToModel().Apply(index), model);
        // ModelToIndex inverts IndexToModel.
        ExpectNear(g.ModelToIndex().Apply(model), index);
        // Fractional coordinates reach the same model point either way.
        const xxPoint3d fractional{0.25, 0.5, 0.75};
        ExpectNear(g.IndexToModel().Apply(g.FractionalToIndex().Apply(fractional)),
                   g.Region().FractionalToModel().Apply(fractional));
        // Fractional (1, 1, 1) is the far corner: the origin plus all three edges.
        ExpectNear(g.Region().FractionalToModel().Apply({1, 1, 1}), c.origin + c.a + c.b + c.c);
    }
}

TEST(MesoGrid, RefusesWhatCannotBeStored) {
    const xxRegionSimpleInfo box({0, 0, 0}, xxPoint3d::iVector, xxPoint3d::jVector, xxPoint3d::kVector);
    struct Case {
        int nx, ny, nz;
    } cases[] = {{0, 2, 2}, {2, -1, 2}, {2, 2, 0}, {2147483647, 2147483647, 2147483647}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + " " + std::to_string(c.ny) + " " + std::to_string(c.nz));
        EXPECT_EQ(Thrown([&] { xxRootVoxelInfo(box, c.nx, c.ny, c.nz); }).Hr(), E_INVALIDARG);
    }
    xxFloatField field;
    // A field with no region has a grid of zero dimensions.
    EXPECT_EQ(field.GetStorageGrid().NumDimensions(), 0);
    EXPECT_EQ(Thrown([&] { field.SetStorageRegion(xxRootVoxelInfo(box, 2, 2, 2), 2); }).Hr(), E_INVALIDARG);
    // A refused SetStorageRegion leaves the field without points.
    EXPECT_EQ(field.GetStorageGrid().NumPoints(), 0u);
    // A flat box has no way back from model coordinates to indices.
    const xxRegionSimpleInfo flat({0, 0, 0}, xxPoint3d::iVector, xxPoint3d::jVector, xxPoint3d::zero);
    EXPECT_EQ(Thrown([&] { xxRootVoxelInfo(flat, 2, 2, 2).Grid().ModelToIndex(); }).Hr(), E_INVALIDARG);
    // Axes are numbered 1 to 3, so axis 4 throws.
    EXPECT_EQ(Thrown([&] { xxRootVoxelInfo(box, 2, 2, 2).Grid().Count(4); }).Hr(), E_INVALIDARG);
}

// ---- accessors -----------------------------------------------------------------------

TEST(MesoAccessor, SequentialWritesGoWithTheThirdIndexFastest) {
    // 2 * 3 * 4 = 24 points.
    auto field = FieldOf(2, 3, 4);
    auto accessor = field->GetFieldAccessor(3, true, false, false);
    EXPECT_EQ(accessor->GetBlankValue(), 0.0);
    // Each call writes its value and returns whether another point follows, so only the 24th write
    // (v = 23) returns false, and it still stores its value.
    for (int v = 0; v < 24; ++v) EXPECT_EQ(accessor->WriteAndAdvance(v), v < 23) << v;
    // Past the last point nothing is written.
    EXPECT_FALSE(accessor->WriteAndAdvance(99));
    // Value (i * 3 + j) * 4 + k lands at (i, j, k); for example, (1, 2, 3) holds 23.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(accessor->ValueAt(i, j, k), (i * 3 + j) * 4 + k);
    // First starts again; the accessor of the second request writes the same way.
    accessor->First();
    EXPECT_TRUE(accessor->WriteAndAdvance(-1));
    // A second accessor reads the same storage as the first.
    EXPECT_EQ(field->CreateFieldAccessor(0, 0, true, false)->ValueAt(0, 0, 0), -1);
}

TEST(MesoAccessor, BlocksStoreWhatSequentialWritesStore) {
    // 2 x 2 x 5 = 20 values, with a NaN among them.
    std::vector<float> values;
    // v * 0.5 - 2 runs from -2 to 7.5; index 7, which would hold 1.5, holds NaN instead.
    for (int v = 0; v < 20; ++v) values.push_back(v == 7 ? std::numeric_limits<float>::quiet_NaN() : float(v) * 0.5f - 2);
    // A block returns true only while points remain after it. Exactly filling the grid or running
    // past its end returns false, and an empty block returns true and writes nothing.
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;  // sizes in order; the values past 20 are extra
        std::vector<bool> results;
    } cases[] = {
        {"one block", {20}, {false}},
        {"blocks of 3 and a short last one", {3, 3, 3, 3, 3, 3, 2}, {true, true, true, true, true, true, false}},
        {"an empty block changes nothing", {0, 10, 0, 10}, {true, true, true, false}},
        {"a block larger than the grid stops at its end", {5, 25}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = FieldOf(2, 2, 5);
        auto accessor = field->GetFieldAccessor(0, true, false, false);
        std::vector<float> source = values;
        // The padding means any value that slips past the grid would show up as a maximum of 1000.
        source.resize(40, 1000.0f);  // what a block beyond the grid would carry
        std::size_t at = 0;
        for (std::size_t b = 0; b < c.blocks.size(); ++b) {
            // Each block takes the next c.blocks[b] values from where the last one ended.
            EXPECT_EQ(accessor->WriteBlock(std::span<const float>(source).subspan(at, c.blocks[b])), c.results[b]) << b;
            at += c.blocks[b];
        }
        // Once the grid is full, any further block reports false.
        EXPECT_FALSE(accessor->WriteBlock(std::span<const float>(source).subspan(0, 1)));
        const std::vector<double> read = ValuesOf(*field);
        ASSERT_EQ(read.size(), 20u);
        for (std::size_t v = 0; v < 20; ++v) {
            // NaN is checked with isnan because it never compares equal.
            if (v == 7) EXPECT_TRUE(std::isnan(read[v]));
            else EXPECT_EQ(read[v], values[v]) << v;
        }
        // Gathered while writing, NaN skipped: -2 ... 7.5 without 1.5.
        EXPECT_EQ(field->GetFieldValuesMinimum(), -2);
        EXPECT_EQ(field->GetFieldValuesMaximum(), 7.5);
        // The values sum to 0.5 * 190 - 40 = 55; without the 1.5 at index 7, 19 values remain.
        EXPECT_DOUBLE_EQ(field->GetFieldValuesMean(), (55.0 - 1.5) / 19);
    }
}

TEST(MesoAccessor, WritesAtPointsOutsideTheGridWriteNothing) {
    auto field = FieldOf(3, 3, 3);
    auto accessor = field->GetFieldAccessor(0, true, false, false);
    struct Case {
        int i, j, k;
    } outside[] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {-5, 9, 1}, {INT_MIN, 0, INT_MAX}};
    // Indices below zero or at the count, including INT_MIN and INT_MAX, write nothing and read
    // the blank value.
    for (const Case& c : outside) {
        accessor->WriteAt(c.i, c.j, c.k, 5);
        EXPECT_EQ(accessor->ValueAt(c.i, c.j, c.k), 0.0);
    }
    // Since no point was written, the field still has no values.
    EXPECT_FALSE(field->HasValues());
    // A write inside makes every other point read blank, and the statistics follow it.
    accessor->WriteAt(2, 1, 0, 27);
    std::vector<double> expected(27, 0.0);
    // Point (2, 1, 0) sits at (2 * 3 + 1) * 3 + 0 = 21 in value order.
    expected[(2 * 3 + 1) * 3 + 0] = 27;
    EXPECT_EQ(ValuesOf(*field), expected);
    EXPECT_EQ(field->GetFieldValuesMaximum(), 27);
    EXPECT_EQ(field->GetFieldValuesMinimum(), 0);
    // One 27 among 27 points gives a mean of 1, with the blanks counting as 0.
    EXPECT_DOUBLE_EQ(field->GetFieldValuesMean(), 1.0);
}

TEST(MesoAccessor, StatisticsSkipNaNAndAreCountedAgainAfterWritesAtPoints) {
    struct Case {
        const char* name;
        // Plain: 36 / 8 = 4.5. With NaN skipped: 2 + 3 + 4 + 6 + 7 - 8 = 14 over 6 values. All NaN
        // reads as 0, 0, 0, as if the field had no values. A single infinity makes the maximum and
        // the mean infinite.
        std::vector<double> values;  // 8 points
        double minimum, maximum, mean;
    } cases[] = {
        {"plain", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 8, 4.5},
        {"NaN skipped", {kNaN, 2, 3, 4, kNaN, 6, 7, -8}, -8, 7, 14.0 / 6},
        {"all NaN reads as no values", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 0, 0, 0},
        {"infinities are values", {1, std::numeric_limits<double>::infinity(), 1, 1, 1, 1, 1, 1}, 1,
         std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = FieldOf(2, 2, 2);
        auto accessor = field->GetFieldAccessor(3, true, false, false);
        // Exactly 8 writes fill the 2 x 2 x 2 grid.
        for (double v : c.values) accessor->WriteAndAdvance(v);
        EXPECT_EQ(field->GetFieldValuesMinimum(), c.minimum);
        EXPECT_EQ(field->GetFieldValuesMaximum(), c.maximum);
        EXPECT_DOUBLE_EQ(field->GetFieldValuesMean(), c.mean);
        // A write at a point changes them.
        accessor->WriteAt(1, 1, 1, -100);
        // The point write must update the statistics already gathered while writing in sequence.
        EXPECT_EQ(field->GetFieldValuesMinimum(), -100);
    }

    // A pass that stops half-way: the points it did not reach read blank and count as such.
    auto field = FieldOf(2, 2, 2);
    auto accessor = field->GetFieldAccessor(3, true, false, false);
    for (double v : {4.0, 8.0, 12.0}) accessor->WriteAndAdvance(v);
    // Three values and five blanks give a mean of 24 / 8 = 3 and a minimum of 0.
    EXPECT_EQ(ValuesOf(*field), (std::vector<double>{4, 8, 12, 0, 0, 0, 0, 0}));
    EXPECT_EQ(field->GetFieldValuesMaximum(), 12);
    EXPECT_EQ(field->GetFieldValuesMinimum(), 0);
    EXPECT_DOUBLE_EQ(field->GetFieldValuesMean(), 3);
    // Writing on after the statistics were asked for keeps them right.
    accessor->WriteAndAdvance(40);
    // The sequential write after the statistics were read must still raise the maximum.
    EXPECT_EQ(field->GetFieldValuesMaximum(), 40);
}

TEST(MesoAccessor, ValuesComeAtTheFirstWriteAndGoWhenCleared) {
    auto field = FieldOf(2, 2, 2);
    EXPECT_FALSE(field->HasValues());
    // An empty field reads blank everywhere, and its statistics are 0.
    EXPECT_EQ(ValuesOf(*field), std::vector<double>(8, 0.0));
    EXPECT_EQ(field->GetFieldValuesMaximum(), 0.0);

    auto accessor = field->GetFieldAccessor(0, true, false, false);
    for (int v = 1; v <= 8; ++v) accessor->WriteAndAdvance(v);
    EXPECT_TRUE(field->HasValues());

    // The same shape again (another frame) keeps the values and their memory.
    field->SetStorageRegion(xxDiscretizedBoundedSimpleImpl({5, 5, 5}, xxPoint3d::iVector, xxPoint3d::jVector,
                                                           xxPoint3d::kVector, 2, 2, 2),
                            3);
    EXPECT_TRUE(field->HasValues());
    // The last point still holds the 8 from the earlier pass.
    EXPECT_EQ(field->GetFieldAccessor(0, true, false, false)->ValueAt(1, 1, 1), 8);

    field->ClearValues();
    EXPECT_FALSE(field->HasValues());
    EXPECT_EQ(ValuesOf(*field), std::vector<double>(8, 0.0));
    // After ClearValues, reads are blank and the mean is 0.
    EXPECT_EQ(field->GetFieldValuesMean(), 0.0);

    // Another shape drops the values; an accessor of the old grid refuses to write.
    accessor = field->GetFieldAccessor(0, true, false, false);
    // One write so that the field has values before it is reshaped.
    accessor->WriteAndAdvance(3);
    field->SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, xxPoint3d::iVector, xxPoint3d::jVector,
                                                           xxPoint3d::kVector, 2, 2, 3),
                            3);
    EXPECT_FALSE(field->HasValues());
    // An accessor made for the old grid throws E_UNEXPECTED on any write after the shape changes.
    EXPECT_EQ(Thrown([&] { accessor->WriteAndAdvance(1); }).Hr(), E_UNEXPECTED);
    EXPECT_EQ(Thrown([&] { accessor->WriteAt(0, 0, 0, 1); }).Hr(), E_UNEXPECTED);
    // Reads through that accessor still return the blank value.
    EXPECT_EQ(accessor->ValueAt(0, 0, 0), 0.0);

    // A field without a grid has no point to write.
    xxFloatField empty;
    // With no grid, there is no first point, so the first sequential write returns false.
    EXPECT_FALSE(empty.GetFieldAccessor(0, true, false, false)->WriteAndAdvance(1));
    EXPECT_FALSE(empty.HasValues());
}

TEST(MesoAccessor, BoolFieldsHoldOneAndZero) {
    xxBoolField mask;
    // 2 x 1 x 2 = 4 points.
    mask.SetStorageRegion(xxRootVoxelInfo(xxRegionSimpleInfo(xxPoint3d::origin, xxPoint3d::iVector, xxPoint3d::jVector,
                                                             xxPoint3d::kVector),
                                          2, 1, 2),
                          3);
    auto accessor = mask.CreateFieldAccessor(0, 0, true, false);
    const float block[] = {0.0f, 2.5f, -1.0f, 0.0f};
    // The block fills the grid exactly, so it returns false, and any nonzero value stores 1.
    EXPECT_FALSE(accessor->WriteBlock(block));
    EXPECT_EQ(ValuesOf(mask), (std::vector<double>{0, 1, 1, 0}));
    EXPECT_DOUBLE_EQ(mask.GetFieldValuesMean(), 0.5);
    // Point (1, 0, 1) is the last in value order, at (1 * 1 + 0) * 2 + 1 = 3.
    accessor->WriteAt(1, 0, 1, 1.0);
    EXPECT_EQ(accessor->ValueAt(1, 0, 1), 1.0);

    // Only 0.0 (either sign) stores 0; every other value, NaN and the tiniest included, stores 1.
    struct Case {
        double written, read;
    } cases[] = {{0.0, 0.0}, {-0.0, 0.0}, {1.0, 1.0}, {0.25, 1.0}, {-7.0, 1.0}, {4.9e-324, 1.0}, {kNaN, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The point write and then a full pass with the same value make the minimum and the
        // maximum equal to the stored value.
        accessor->WriteAt(0, 0, 0, c.written);
        EXPECT_EQ(accessor->ValueAt(0, 0, 0), c.read);
        accessor->First();
        for (int n = 0; n < 4; ++n) accessor->WriteAndAdvance(c.written);
        EXPECT_EQ(ValuesOf(mask), std::vector<double>(4, c.read));
        EXPECT_EQ(mask.GetFieldValuesMinimum(), c.read);
        EXPECT_EQ(mask.GetFieldValuesMaximum(), c.read);
    }
    // The mean is the open fraction; a point nothing was written to reads as the blank 0.0.
    accessor->First();
    // Three ones among four points give a mean of 0.75.
    for (double v : {1.0, 0.0, 1.0, 1.0}) accessor->WriteAndAdvance(v);
    EXPECT_DOUBLE_EQ(mask.GetFieldValuesMean(), 0.75);
    EXPECT_EQ(mask.GetFieldValuesMinimum(), 0.0);
    EXPECT_EQ(mask.GetFieldValuesMaximum(), 1.0);
    mask.ClearValues();
    // After ClearValues, the point reads the accessor's blank value.
    EXPECT_EQ(accessor->ValueAt(0, 0, 0), accessor->GetBlankValue());
    EXPECT_EQ(accessor->GetBlankValue(), 0.0);
}

TEST(MesoFieldLook, DisplayStyleAndIsoSurfacesAreProperties) {
    xxBoolField mask;
    // The display style reads 0 and stays unassigned until it is set.
    EXPECT_EQ(mask.GetDisplayStyle(), 0);
    EXPECT_FALSE(xxScalarFieldBase::m_pptDisplayStyle.IsAssigned(mask));
    mask.SetDisplayStyle(1);
    EXPECT_EQ(mask.GetDisplayStyle(), 1);
    // The surface becomes a child of the field and carries the given absolute value.
    xxFieldIsoSurface& surface = mask.CreateIsoSurfaceObjectByAbsIsoVal(0.5);
    EXPECT_EQ(surface.GetParent(), &mask);
    EXPECT_EQ(surface.GetClass().GetName(), "FieldIsoSurface");
    EXPECT_EQ(surface.GetIsoValue(), 0.5);
    EXPECT_FALSE(surface.GetFlipNormal());
    // Both values are assigned, so a document keeps them.
    EXPECT_TRUE(xxFieldIsoSurface::m_pptIsoValue.IsAssigned(surface));
    EXPECT_TRUE(xxFieldIsoSurface::m_pptFlipNormal.IsAssigned(surface));
    surface.SetFlipNormal(true);
    EXPECT_TRUE(surface.GetFlipNormal());
    // The colour map made with the field stays the one it finds.
    EXPECT_NE(mask.GetColorMap(), nullptr);
    // ChildrenOf filters by type, so the colour map child is not counted.
    EXPECT_EQ(mask.ChildrenOf<xxFieldIsoSurface>().size(), 1u);
}

// ---- colour maps ------------------------------------------------------------------------

TEST(MesoColorMap, EveryFieldHasOneAndIndicesOutsideItAreIgnored) {
    for (auto field : std::vector<std::shared_ptr<xxScalarFieldBase>>{std::make_shared<xxFloatField>(),
                                                                       std::make_shared<xxBoolField>()}) {
        // Each field type makes its colour map at construction, and it is the field's only child.
        ASSERT_NE(field->GetColorMap(), nullptr);
        EXPECT_EQ(field->NumChildren(), 1u);
    }
    xxColorMap map;
    // 256 entries: only indices 0 to 255 can be excluded, and out-of-range ones are ignored and
    // never read as excluded.
    EXPECT_EQ(map.GetSizeMap(), 256);
    struct Case {
        int index;
        bool kept;
    } cases[] = {{-1, false}, {0, true}, {128, true}, {255, true}, {256, false}, {INT_MAX, false}, {INT_MIN, false}};
    for (const Case& c : cases) {
        map.SetExclusion(c.index, true);
        EXPECT_EQ(map.IsExcluded(c.index), c.kept) << c.index;
    }
    map.SetExclusion(128, false);
    EXPECT_FALSE(map.IsExcluded(128));
    EXPECT_TRUE(map.IsExcluded(0));
    // The exclusion list is text with one character per entry, where '1' marks an excluded entry.
    const std::string entries = xxColorMap::m_pptExclusions.GetValue(map);
    EXPECT_EQ(entries.size(), 256u);
    // After 128 is cleared, only 0 and 255 remain excluded.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), '1'), 2);
    // A text of another kind is not an exclusion list.
    for (const std::string& bad : {std::string("0102"), std::string("x"), std::string(257, '0')})
        EXPECT_FALSE(xxColorMap::m_pptExclusions.SetFromText(map, bad)) << bad;
}

// ---- molecule sets ------------------------------------------------------------------------

TEST(MesoMoleculeSet, PositionsFillTheRoomMadeOnce) {
    xxMesoMoleculeSet set;
    // The dimensions survive clearing and failed additions, as the end of the test checks.
    set.DefineDimensions(20, 20, 10);
    // 3 beads per molecule times 2 molecules reserves room for 6 positions.
    set.DefineSize(3, 2);
    set.AssignMoleculeString("A-B-A", "DPD");
    set.AddConnections(0, 1);
    set.AddConnections(1, 2);
    set.DefineBeadTypeName(0, "A");
    set.DefineBeadTypeName(1, "B");
    set.DefineBeadTypeName(2, "A");
    set.StartPointAddition();
    // The room's address is taken right after the addition starts, so any later growth would show
    // as a different pointer.
    const xxPoint3d* room = set.GetPositions().data();
    set.AddPoint({1, 2, 3});
    // 15 floats read as 5 points of x, y, z; the last point is (16, 17, 18).
    const float rest[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    set.AddPoints(rest);
    set.EndPointAddition(true);
    EXPECT_EQ(set.GetPositions().data(), room);  // nothing grew
    ASSERT_EQ(set.GetPositions().size(), 6u);
    EXPECT_EQ(set.GetPositions()[5], (xxPoint3d{16, 17, 18}));
    EXPECT_EQ(set.GetNumBeads(), 6u);
    EXPECT_EQ(set.GetBeadsPerMolecule(), 3);
    EXPECT_EQ(set.GetNumMolecules(), 2);
    EXPECT_EQ(set.GetBeadTypeNames(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(set.GetConnections().size(), 2u);
    EXPECT_EQ(set.GetMoleculeString(), "A-B-A");
    EXPECT_EQ(set.GetDimensions(), (xxPoint3d{20, 20, 10}));

    // The next frame of the same size uses the same room; a failed addition leaves no points.
    set.ClearBeadsList();
    // ClearBeadsList empties the positions but, as the next pointer check shows, keeps their room.
    EXPECT_EQ(set.GetNumBeads(), 0u);
    EXPECT_TRUE(set.GetPositions().empty());
    set.DefineSize(3, 2);
    set.StartPointAddition();
    set.AddPoint({0, 0, 0});
    // The same size reuses the same room for the next frame.
    EXPECT_EQ(set.GetPositions().data(), room);
    // Ending with false discards the points added since the start.
    set.EndPointAddition(false);
    EXPECT_TRUE(set.GetPositions().empty());
    EXPECT_EQ(set.GetDimensions(), (xxPoint3d{20, 20, 10}));
}

TEST(MesoMoleculeSet, RefusesSizesBeadsAndPointsBeyondItsSize) {
    struct Case {
        const char* name;
        // Each case runs on a fresh set sized for 2 beads in 1 molecule, so bead and partner
        // indices run 0 to 1 and the room holds 2 points.
        std::function<void(xxMesoMoleculeSet&)> call;
    } cases[] = {
        {"negative beads", [](xxMesoMoleculeSet& s) { s.DefineSize(-1, 2); }},
        {"negative molecules", [](xxMesoMoleculeSet& s) { s.DefineSize(2, -1); }},
        {"more beads than memory", [](xxMesoMoleculeSet& s) { s.DefineSize(INT_MAX, INT_MAX); }},
        {"bead past the molecule", [](xxMesoMoleculeSet& s) { s.DefineBeadTypeName(2, "A"); }},
        {"negative bead", [](xxMesoMoleculeSet& s) { s.DefineBeadTypeName(-1, "A"); }},
        {"partner past the molecule", [](xxMesoMoleculeSet& s) { s.AddConnections(0, 2); }},
        {"a point more than the size",
         [](xxMesoMoleculeSet& s) {
             s.StartPointAddition();
             // The third point exceeds the room of 2 and throws.
             for (int p = 0; p < 3; ++p) s.AddPoint({});
         }},
        {"points beyond the size in a block",
         [](xxMesoMoleculeSet& s) {
             s.StartPointAddition();
             const float xyz[9] = {};
             // 9 floats make 3 points, one more than the room.
             s.AddPoints(xyz);
         }},
        {"a block that is no whole number of points",
         [](xxMesoMoleculeSet& s) {
             s.StartPointAddition();
             const float xyz[4] = {};
             // 4 floats do not make a whole number of 3-float points.
             s.AddPoints(xyz);
         }},
        {"a point outside an addition", [](xxMesoMoleculeSet& s) { s.AddPoint({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xxMesoMoleculeSet set;
        set.DefineSize(2, 1);
        EXPECT_EQ(Thrown([&] { c.call(set); }).Hr(), E_INVALIDARG);
        // No case ever stores more points than the room holds.
        EXPECT_LE(set.GetPositions().size(), 2u);
    }
}

// ---- bead types --------------------------------------------------------------------------

TEST(MesoBeadTypes, UnknownNamesTakeTheProcessColourOrAStablePaletteColour) {
    // Resetting in a destructor restores the process-wide bead types when the test ends, so "W"
    // does not reach later tests.
    struct Reset {
        ~Reset() { xxBeadTypeManager::Reset(); }
    } reset;
    xxBeadTypeManager loaded;
    auto& water = loaded.CreateChild<xxBeadType>();
    water.SetName("W");
    water.SetColor({1, 2, 3});
    // Installing makes this manager the process's source of bead types.
    xxBeadTypeManager::Install(loaded);

    xxMesoTreeRoot root;
    auto& own = root.CreateChild<xxMesoBeadType>();
    own.SetName("A");
    own.SetColor({10, 20, 30});
    struct Case {
        const char* name;
        xxColor color;
    } cases[] = {
        {"A", {10, 20, 30}},                             // the document's own
        {"W", {1, 2, 3}},                                // the process's coarse-grained bead type
        {"Q", xxMesoTreeRoot::PaletteColor("Q")},        // neither
        {"", xxMesoTreeRoot::PaletteColor("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup order is the document's own types, then the process's types, then the
        // palette. The result is returned by value with no parent, and the root still has one
        // child, so a lookup never adds to the document.
        const xxMesoBeadType found = root.FindBeadType(c.name);
        EXPECT_EQ(found.GetName(), c.name);
        EXPECT_EQ(found.GetColor(), c.color);
        EXPECT_EQ(found.GetParent(), nullptr);
    }
    EXPECT_EQ(root.NumChildren(), 1u);
    // The palette is fixed: the same names give the same colours in every run.
    EXPECT_EQ(xxMesoTreeRoot::PaletteColor("B").GetARGB(), 0xFF911EB4u);
    EXPECT_EQ(xxMesoTreeRoot::PaletteColor("Water").GetARGB(), 0xFFE6194Bu);
    EXPECT_NE(xxMesoTreeRoot::PaletteColor("A"), xxMesoTreeRoot::PaletteColor("B"));
}

// ---- self-loading -----------------------------------------------------------------------

// A loader that does what the test says, and remembers its calls.
class ScriptedLoader : public xxObjectLoader {
public:
    // Registers the class once, under the name the tests pass to SetLoaderClass, with ObjectLoader
    // as its only base and a factory that makes a ScriptedLoader.
    static const xxClass& Record() {
        static const xxClass* const bases[] = {&xxObjectLoader::Class};
        // The unary + turns the captureless lambda into a plain function pointer.
        static const xxClass record("MesoScriptedLoader", nullptr, +[]() -> xxClassInstance* { return new ScriptedLoader(); },
                                    bases, 1);
        return record;
    }
    const xxClass& GetClass() const override { return Record(); }
    // Records whether a source was given. With a source it runs the test's script; without one it
    // clears the target field's values.
    void Load(IUnknown* source, xxObject* target) override {
        calls.push_back(source != nullptr);
        if (source && onLoad) onLoad(*target);
        if (!source) target->As<xxScalarFieldBase>()->ClearValues();
    }
    // Static, because the registry builds its own instance through the factory and the test never
    // holds that instance.
    static inline std::vector<bool> calls;  // with a source or not, in order
    static inline std::function<void(xxObject&)> onLoad;
};
// A namespace-scope initializer registers the class before any test runs.
const xxClass& registeredScriptedLoader = ScriptedLoader::Record();

// Returns a non-null pointer, so Load takes its source branch.
IUnknown* SomeSource() {
    static char place;
    return reinterpret_cast<IUnknown*>(&place);  // never used as an interface by the loader
}

TEST(MesoSelfLoading, LoadFailuresAreKeptAndTheObjectIsLeftEmpty) {
    // After a failed load the loader is called again without a source, and here that call clears
    // the values. A name that does not reach a concrete registered loader fails with E_INVALIDARG
    // before any call.
    struct Case {
        const char* name;
        std::string loader;
        std::function<void(xxObject&)> onLoad;
        std::vector<bool> calls;
        HRESULT hr;  // S_OK: no failure kept
        std::string text;
    } cases[] = {
        {"good load", "MesoScriptedLoader",
         [](xxObject& o) {
             auto a = o.As<xxScalarFieldBase>()->GetFieldAccessor(0, true, false, false);
             // The loop keeps writing until the write on the last point returns false, so all 8
             // points hold 2.
             while (a->WriteAndAdvance(2)) {
             }
         },
         {true}, S_OK, ""},
        {"format error", "MesoScriptedLoader",
         [](xxObject& o) {
             o.As<xxScalarFieldBase>()->GetFieldAccessor(0, true, false, false)->WriteAndAdvance(2);
             // One value was written before the throw, so the field had values until the second
             // call cleared them.
             throw Cfx::CfxResult(E_UNEXPECTED, "value 2 is missing");
         },
         {true, false}, E_UNEXPECTED, "value 2 is missing"},
        {"out of memory", "MesoScriptedLoader", [](xxObject&) { throw std::bad_alloc(); }, {true, false}, E_OUTOFMEMORY,
         "bad allocation"},
        {"unknown loader", "NoSuchLoader", nullptr, {}, E_INVALIDARG, "No object loader is registered as \"NoSuchLoader\""},
        {"no loader name", "", nullptr, {}, E_INVALIDARG, "No object loader is registered as \"\""},
        {"a class that is no loader", "FloatField", nullptr, {}, E_INVALIDARG,
         "No object loader is registered as \"FloatField\""},
        {"an abstract loader class", "ObjectLoader", nullptr, {}, E_INVALIDARG,
         "No object loader is registered as \"ObjectLoader\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = FieldOf(2, 2, 2);
        field->SetLoaderClass(c.loader);
        // The record is static, so each case starts it empty.
        ScriptedLoader::calls.clear();
        ScriptedLoader::onLoad = c.onLoad;
        field->RequestSelfLoad(SomeSource(), 100);
        EXPECT_EQ(ScriptedLoader::calls, c.calls);
        if (c.hr == S_OK) {
            EXPECT_FALSE(field->GetLoadFailure().has_value());
            EXPECT_EQ(field->GetFieldValuesMean(), 2);
            continue;
        }
        ASSERT_TRUE(field->GetLoadFailure().has_value());
        EXPECT_EQ(field->GetLoadFailure()->Hr(), c.hr);
        EXPECT_EQ(field->GetLoadFailure()->Description(), c.text);
        // The failed load leaves the field empty.
        EXPECT_FALSE(field->HasValues());

        // The next good load forgets the failure.
        field->SetLoaderClass("MesoScriptedLoader");
        ScriptedLoader::onLoad = nullptr;
        // A load without a source succeeds here and clears the kept failure.
        field->RequestSelfLoad(nullptr, 200);
        EXPECT_FALSE(field->GetLoadFailure().has_value());
    }
    // The script is static, so it is cleared here to keep this test's lambdas out of later tests.
    ScriptedLoader::onLoad = nullptr;
}

// ---- registration -----------------------------------------------------------------------

TEST(MesoRegistration, ClassesAndPropertiesHaveTheirNamesBitsAndNumbers) {
    // The version defaults to 1; ScalarFieldBase and FieldIsoSurface are at 3. ObjectLoader has no
    // base entry here, so its base check is skipped.
    struct ClassCase {
        const char* name;
        const char* base;
        bool abstract;
        unsigned version = 1;
    } classes[] = {
        {"SelfLoadingObject", "TreeNode", true},   {"FieldShape", "SelfLoadingObject", true},
        {"ScalarFieldBase", "FieldShape", true, 3}, {"FloatField", "ScalarFieldBase", false},
        {"BoolField", "ScalarFieldBase", false},   {"ColorMap", "Object", false},
        {"FieldIsoSurface", "Object", false, 3},
        {"MesoMoleculeSet", "SelfLoadingObject", false}, {"MesoBeadType", "Object", false},
        {"MesoTreeRoot", "TreeRoot", false},       {"ObjectLoader", nullptr, true},
    };
    for (const ClassCase& c : classes) {
        SCOPED_TRACE(c.name);
        // FindClassIfExists returns null for an unknown name, which the ASSERT turns into a clear
        // failure.
        const xxClass* cls = xxClass::FindClassIfExists(c.name);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->Version(), c.version);
        EXPECT_EQ(cls->IsAbstract(), c.abstract);
        if (c.base) {
            ASSERT_EQ(cls->Bases().size(), 1u);
            EXPECT_EQ(cls->Bases()[0]->GetName(), c.base);
        }
    }

    // Each property is checked for its name, its bit, a number equal to the stable number of
    // "Class.Name", and its presence in its own class's property table.
    struct PropertyCase {
        const char* cls;
        const xxPropertyBase* property;
        const char* name;
        unsigned bit;
    } properties[] = {
        {"SelfLoadingObject", &xxSelfLoadingObject::m_pptLoadKey, "LoadKey", xxPropertyBit::kLoadKey},
        {"SelfLoadingObject", &xxSelfLoadingObject::m_pptLoaderClass, "LoaderClass", xxPropertyBit::kLoaderClass},
        {"FieldShape", &xxFieldShape::m_pptGridOrigin, "GridOrigin", 4},
        {"FieldShape", &xxFieldShape::m_pptGridVectorA, "GridVectorA", 5},
        {"FieldShape", &xxFieldShape::m_pptGridVectorB, "GridVectorB", 6},
        {"FieldShape", &xxFieldShape::m_pptGridVectorC, "GridVectorC", 7},
        {"FieldShape", &xxFieldShape::m_pptGridCountA, "GridCountA", 8},
        {"FieldShape", &xxFieldShape::m_pptGridCountB, "GridCountB", 9},
        {"FieldShape", &xxFieldShape::m_pptGridCountC, "GridCountC", 10},
        {"ScalarFieldBase", &xxScalarFieldBase::m_pptColor, "Color", 12},
        {"ScalarFieldBase", &xxScalarFieldBase::m_ppnQuantizationValue, "QuantizationValue", 13},
        {"ScalarFieldBase", &xxScalarFieldBase::m_pptDisplayStyle, "DisplayStyle", 14},
        {"FieldIsoSurface", &xxFieldIsoSurface::m_pptIsoValue, "IsoValue", 0},
        {"FieldIsoSurface", &xxFieldIsoSurface::m_pptFlipNormal, "FlipNormal", 1},
        {"MesoMoleculeSet", &xxMesoMoleculeSet::m_pptDimensions, "Dimensions", 4},
        {"MesoBeadType", &xxMesoBeadType::m_pptColor, "Color", 0},
        {"ColorMap", &xxColorMap::m_pptMinValue, "MinValue", 0},
        {"ColorMap", &xxColorMap::m_pptMaxValue, "MaxValue", 1},
        {"ColorMap", &xxColorMap::m_pptCropLow, "CropLow", 2},
        {"ColorMap", &xxColorMap::m_pptCropHigh, "CropHigh", 3},
        {"ColorMap", &xxColorMap::m_pptExclusions, "Exclusions", 4},
    };
    for (const PropertyCase& p : properties) {
        SCOPED_TRACE(std::string(p.cls) + "." + p.name);
        EXPECT_STREQ(p.property->Name(), p.name);
        EXPECT_EQ(p.property->Bit(), p.bit);
        // The number derives from the qualified name, so renaming a class or a property changes
        // it.
        EXPECT_EQ(xxPropertyTemplateNumber(*p.property), xxStableNumberOf(std::string(p.cls) + "." + p.name));
        // Only the class's own table is searched, so an inherited entry would not pass.
        const auto own = xxClass::FindClass(p.cls).PropertyTable()->properties;
        EXPECT_NE(std::find(own.begin(), own.end(), p.property), own.end());
    }
}

TEST(MesoRegistration, GeometryConstantsAreTheAxes) {
    // The origin constant and the zero point are the same point.
    EXPECT_EQ(xxPoint3d::origin, xxPoint3d::zero);
    EXPECT_EQ(xxPoint3d::iVector, (xxPoint3d{1, 0, 0}));
    EXPECT_EQ(xxPoint3d::jVector, (xxPoint3d{0, 1, 0}));
    EXPECT_EQ(xxPoint3d::kVector, (xxPoint3d{0, 0, 1}));
}

}  // namespace
