// The ".Plurion_coll" component and object loader: what a name tells of bead and kind, the
// first line, values that may follow on it, counts the stream cannot hold, and the import's
// field, its look and its failures.
#include "formats/meso/plurion_coll.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "formats/meso/meso_test_support.h"
#include "frame/clsids.h"
#include "support/recording_stream.h"

namespace {

using cartovane::CPlurionCollImpExp;

constexpr char kProgId[] = "SDCartovane.PlurionCollImpExp";
// Each failure text must match the loader's description character for character, since the tests
// compare whole strings.
constexpr char kGridWord[] = "Expected #GRID as first item on first line.";
constexpr char kCounts[] =
    "After #GRID, expected 3 integer numbers indicating the number of data points, all must be greater than 0.";
constexpr char kSpacing[] =
    "After expected a floating point number at end of first line indicating voxel-size (data point spacing), to be "
    "more than 0.0.";

// The text of a failure in the values after the first line. Values are counted from 1: "#GRID 2 1
// 2 1 1 2 3" gives counts "2 x 1 x 2" and points "4", and carries three values, so value 4 is
// missing; in "1 x 3 4" value 2 is not a number.
std::string ValueMessage(const std::string& counts, const std::string& points, int missing) {
    return "The grid of " + counts + " points needs " + points + " values; value " + std::to_string(missing) +
           " is missing or is not a number.";
}

// By these cases, the bead is the component before the last '.', and the kind is the one before it
// only when a further '.' precedes it. Only "pot", "Pot" and "potential" count as potential;
// "Dens" does not.
TEST(CollectionName, BeadAndKind) {
    struct Case {
        const char* name;
        const char* bead;
        const char* kind;
        bool potential;
    } cases[] = {
        {"root.dens.A.000100", "A", "dens", false},
        {"run.pot.B.000200", "B", "pot", true},
        {"run.Dens.B.000200", "B", "Dens", false},
        {"run.Pot.B.000200", "B", "Pot", true},
        {"x.y.potential.C.7", "C", "potential", true},
        {"pot.A.000100", "A", "", false},  // a kind text without "." is not examined
        {"A.000100", "A", "", false},
        {"single", "single", "", false},
        {"", "", "", false},
        {"run.pot.", "pot", "", false},  // the step is empty; "run" is no kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is split once, and the bead, the kind and the potential flag of that result
        // are checked.
        const cartovane::CollectionNameParts parts = cartovane::SplitCollectionName(c.name);
        EXPECT_EQ(parts.bead, c.bead);
        EXPECT_EQ(parts.kind, c.kind);
        EXPECT_EQ(parts.IsPotential(), c.potential);
    }
}

// The loader on its own, as the data model runs it.
class CollLoad : public ::testing::Test {
protected:
    // The loader reports failure by throwing a CfxResult. Catching it here lets each case compare
    // the HRESULT and the description, and a load that returns normally is reported as S_OK.
    Cfx::CfxResult Load(std::string_view text) {
        cvtest::RecordingStream stream(text);
        try {
            // The recording stream is handed over through its ISBStream interface, as the data
            // model would hand over a source.
            loader.Load(static_cast<ISBStream*>(&stream), field.get());
        } catch (const Cfx::CfxResult& failure) {
            return failure;
        }
        return Cfx::CfxResult(S_OK);
    }

    CPlurionCollImpExp loader;
    // Replaced before each case, so every load starts from a field with no grid.
    std::unique_ptr<xxFloatField> field = std::make_unique<xxFloatField>();
};

TEST_F(CollLoad, FirstLineAndValues) {
    struct Case {
        const char* name;
        std::string text;
        // The case names are the only documentation of the rules. A single point has an edge of s,
        // not 0. Four points at 0.1 expect an edge of exactly 0.1 * 3 in double. 2147483648 is one
        // past INT_MAX and fails as a count. For 1000 x 1000 x 1000, only two values follow, so
        // value 3 is reported missing.
        std::string failure;  // empty: the grid loads
        int nx = 0, ny = 0, nz = 0;
        double edge = 0;  // along i
        std::vector<double> values;
    } cases[] = {
        {"values on the first line", "#GRID 2 2 2 0.5 1 2 3 4\n5 6 7 8\n", "", 2, 2, 2, 0.5, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"values on lines of their own", "#GRID 1 2 2 0.25\n1\n2\n3\n4", "", 1, 2, 2, 0.25, {1, 2, 3, 4}},
        {"one point has edges of s", "#GRID 1 1 1 0.5 7", "", 1, 1, 1, 0.5, {7}},
        {"edges in double", "#GRID 4 1 1 0.1 1 2 3 4", "", 4, 1, 1, 0.1 * 3, {1, 2, 3, 4}},
        {"CR LF lines", "#GRID 1 1 2 1\r\n1\r\n2\r\n", "", 1, 1, 2, 1.0, {1, 2}},
        {"#grid in lower case", "#grid 2 2 2 0.5\n", kGridWord, 0, 0, 0, 0, {}},
        {"#GRID and more in one word", "#GRIDS 2 2 2 0.5\n", kGridWord, 0, 0, 0, 0, {}},
        {"#GRID stuck to a count", "#GRID2 2 2 0.5\n", kGridWord, 0, 0, 0, 0, {}},
        {"an empty file", "", kGridWord, 0, 0, 0, 0, {}},
        {"a count of 0", "#GRID 2 0 2 0.5\n", kCounts, 0, 0, 0, 0, {}},
        {"a negative count", "#GRID 2 2 -2 0.5\n", kCounts, 0, 0, 0, 0, {}},
        {"a count beyond int", "#GRID 2147483648 1 1 0.5\n", kCounts, 0, 0, 0, 0, {}},
        {"two counts", "#GRID 2 2\n", kCounts, 0, 0, 0, 0, {}},
        {"a spacing of 0", "#GRID 2 2 2 0\n", kSpacing, 0, 0, 0, 0, {}},
        {"a negative spacing", "#GRID 2 2 2 -0.5\n", kSpacing, 0, 0, 0, 0, {}},
        {"no spacing", "#GRID 2 2 2\n", kSpacing, 0, 0, 0, 0, {}},
        {"a short file", "#GRID 2 1 2 1 1 2 3", ValueMessage("2 x 1 x 2", "4", 4), 0, 0, 0, 0, {}},
        {"a value that is no number", "#GRID 2 1 2 1 1 x 3 4", ValueMessage("2 x 1 x 2", "4", 2), 0, 0, 0, 0, {}},
        {"counts the stream cannot hold", "#GRID 1000 1000 1000 1 1 2", ValueMessage("1000 x 1000 x 1000", "1000000000", 3), 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh field per case, so the empty-grid check below cannot see the previous case's
        // grid.
        field = std::make_unique<xxFloatField>();
        const Cfx::CfxResult result = Load(c.text);
        if (!c.failure.empty()) {
            EXPECT_EQ(result.Hr(), E_UNEXPECTED);
            EXPECT_EQ(result.Description(), c.failure);
            // Only failures on the first line are expected to leave the grid empty; a failure in
            // the values may come after the grid has been set, so the check is skipped for those.
            if (c.failure.find("The grid of") != 0) {
                EXPECT_EQ(field->GetStorageGrid().NumPoints(), 0u);
            }
            continue;
        }
        ASSERT_EQ(result.Hr(), S_OK) << result.Description();
        const xxGridGeometry grid = field->GetStorageGrid();
        EXPECT_EQ(grid.Count(1), c.nx);
        EXPECT_EQ(grid.Count(2), c.ny);
        EXPECT_EQ(grid.Count(3), c.nz);
        EXPECT_EQ(grid.Region().Origin(), xxPoint3d::origin);
        // Edge(1) is the whole extent along i, which is (nx - 1) * spacing except for the
        // single-point case.
        EXPECT_EQ(grid.Region().Edge(1).x, c.edge);
        // FieldValues walks k fastest, so values are expected in the order the file lists them.
        EXPECT_EQ(cvtest::FieldValues(*field), c.values);
    }
}

// The first load gives a 2 x 1 x 1 grid. A target that is not a float field is skipped without one
// call on the stream. A null source then clears the values but keeps the grid, so the two points
// read back as 0.0.
TEST_F(CollLoad, ANullSourceClearsAndOtherTargetsAreLeftAlone) {
    ASSERT_EQ(Load("#GRID 2 1 1 1 5 6").Hr(), S_OK);
    auto set = std::make_unique<xxMesoMoleculeSet>();
    cvtest::RecordingStream untouched("#GRID 1 1 1 1 1");
    loader.Load(static_cast<ISBStream*>(&untouched), set.get());
    EXPECT_TRUE(untouched.Calls().empty());
    loader.Load(nullptr, field.get());
    EXPECT_FALSE(field->HasValues());
    EXPECT_EQ(cvtest::FieldValues(*field), std::vector<double>(2, 0.0));
}

class CollImport : public cvtest::MesoImportTest {
protected:
    // Every import in these tests goes through the .Plurion_coll component, into the test's
    // document.
    HRESULT Import(ISBStream* stream) { return MesoImportTest::Import(kProgId, stream); }
    std::vector<xxFloatField*> Fields() const { return ChildrenOf<xxFloatField>(); }
};

// All four cases import into one document. The name is the file name without its directory,
// whether '/' or '\' separates it, and without ".Plurion_coll". A field whose name marks a
// potential kind is hidden.
TEST_F(CollImport, TheFieldIsNamedColouredAndShownAfterItsFile) {
    NewDocument();
    // The colour expected for a bead is the one its bead type in the mesoscale tree holds.
    const auto color = [&](const char* bead) { return document->Tree().As<xxMesoTreeRoot>()->FindBeadType(bead).GetColor(); };
    struct Case {
        const char* path;
        const char* name;
        const char* bead;
        bool visible;
    } cases[] = {
        {"/runs/run.pot.B.000200.Plurion_coll", "run.pot.B.000200", "B", false},
        {"/runs/run.Dens.B.000200.Plurion_coll", "run.Dens.B.000200", "B", true},
        {"C:\\runs\\pot.A.000100.Plurion_coll", "pot.A.000100", "A", true},
        {"/runs/single.Plurion_coll", "single", "single", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A 1 x 1 x 2 grid at spacing 1 with the values 3 and 4 on its first line.
        cvtest::RecordingStream stream("#GRID 1 1 2 1 3 4");
        stream.SetFilePath(c.path);
        ASSERT_EQ(Import(&stream), S_OK) << Cfx::GetLastError().description;
        // Each case adds a field to the same document, so the last child is the one just imported.
        xxFloatField& field = *Fields().back();
        EXPECT_EQ(field.GetName(), c.name);
        EXPECT_EQ(field.GetColor(), color(c.bead));
        EXPECT_EQ(field.IsVisible(), c.visible);
        EXPECT_EQ(field.GetParent(), &document->Tree());
        EXPECT_EQ(cvtest::FieldValues(field), (std::vector<double>{3, 4}));
    }
}

TEST_F(CollImport, FailuresAttachNothingAndANullSourceAttachesAnEmptyField) {
    NewDocument();
    // A 2 x 2 x 2 grid needs 8 values but only 1 and 2 follow, so value 3 is the one reported
    // missing.
    cvtest::RecordingStream bad("#GRID 2 2 2 1 1 2");
    bad.SetFilePath("/runs/run.dens.A.1.Plurion_coll");
    EXPECT_EQ(Import(&bad), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, ValueMessage("2 x 2 x 2", "8", 3));
    // The error is tagged with the component's class id, besides its text.
    EXPECT_EQ(Cfx::GetLastError().clsid, cartovane::CLSID_PlurionCollImpExp);
    EXPECT_TRUE(Fields().empty());

    // A null source is not a failure here: it attaches one field with no name and no assigned
    // colour.
    ASSERT_EQ(Import(nullptr), S_OK);
    ASSERT_EQ(Fields().size(), 1u);
    EXPECT_EQ(Fields()[0]->GetName(), "");
    EXPECT_FALSE(xxScalarFieldBase::m_pptColor.IsAssigned(*Fields()[0]));

    CfxComPtr<ISBImporter> importer = Create<ISBImporter>(kProgId);
    cvtest::RecordingStream stream("#GRID 1 1 1 1 1");
    // Without a document the import fails with E_POINTER, even with a readable stream.
    EXPECT_EQ(importer->Import(&stream, nullptr, VARIANT{}), E_POINTER);
    // The component only imports: its export returns E_NOTIMPL at once, even for null arguments.
    EXPECT_EQ(Create<ISBExporter>(kProgId)->Export(nullptr, nullptr, VARIANT{}), E_NOTIMPL);
}

}  // namespace
