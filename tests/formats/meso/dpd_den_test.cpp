// The ".Dpd_den" component and object loader: the first line, the values, counts the stream
// cannot hold, names and colours of imported fields, and what a failing stream gives.
#include "formats/meso/dpd_den.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "formats/meso/meso_test_support.h"
#include "frame/clsids.h"
#include "host/streams.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/trajectory_warnings.h"

namespace {

using cartovane::CDPDDenImpExp;

constexpr char kProgId[] = "SDCartovane.DPDDenImpExp";
// The loader throws this exact text for every problem with the three counts, and for an unreadable
// first line; the cases compare it verbatim, so the loader's wording and this string change
// together.
constexpr char kCounts[] =
    "On first line, expected 3 integer numbers indicating the number of data points, all must be greater than 1.";
// Reached only once three counts are valid: the case "1 5 5 0" has a bad count and a bad spacing,
// and it gives kCounts.
constexpr char kSpacing[] =
    "At 4th token on first line expected a floating point number at end of first line indicating voxel-size "
    "(data point spacing), to be more than 0.0.";

// Builds the loader's text for a value it cannot read: counts as "a x b x c", the point total as a
// decimal string (so a product beyond 64 bits, such as 9903520300447984150353281023, can be
// written out) and the 1-based number of the first value missing, e.g. "2 2 2 1.0\n1 2 3" gives
// ValueMessage("2 x 2 x 2", "8", 4).
std::string ValueMessage(const std::string& counts, const std::string& points, std::uint64_t missing) {
    return "The grid of " + counts + " points needs " + points + " values; value " + std::to_string(missing) +
           " is missing or is not a number.";
}

// Reads a whole file from the meso folder of the test data, so that a case can use a real file's
// text as its input.
std::string Fixture(const std::string& name) {
    return cvtest::TempDir::Slurp(std::string(CARTOVANE_TEST_DATA) + "/meso/" + name);
}

// The loader on its own, as the data model runs it: Load of a stream into a field.
class DenLoad : public ::testing::Test {
protected:
    // Each test starts with no error recorded, so no error left by an earlier test is seen here.
    void SetUp() override { Cfx::ClearLastError(); }

    // What Load threw: S_OK and no text when it returned.
    Cfx::CfxResult Load(ISBStream* stream) {
        // The loader reports failure by throwing a CfxResult rather than by returning one; this
        // turns the throw into a value so that a case can check both Hr and Description. Any other
        // exception propagates and fails the test.
        try {
            loader.Load(stream, field.get());
        } catch (const Cfx::CfxResult& failure) {
            return failure;
        }
        return Cfx::CfxResult(S_OK);
    }
    Cfx::CfxResult Load(std::string_view text) {
        // The stream lives only for this call; the loader must not keep it.
        cvtest::RecordingStream stream(text);
        return Load(&stream);
    }

    CDPDDenImpExp loader;
    // Reset at the start of each case so that the check of a failing case sees a field that no
    // earlier case has loaded.
    std::unique_ptr<xxFloatField> field = std::make_unique<xxFloatField>();
};

TEST_F(DenLoad, FirstLineGivesTheGridOrTheMessageOfWhatIsWrong) {
    // 2000 characters after the four items make the first line far longer than 1023 characters;
    // the grid must still load from the items in front.
    const std::string longRest(2000, 'c');
    // "a count beyond int" uses 2147483648, one past the largest 32-bit int.
    struct Case {
        const char* name;
        std::string text;
        const char* failure;  // null: the grid loads
        int n;                // points per axis of the grid that loads
        double edge;          // its edge length along each axis
    } cases[] = {
        {"two points per axis, unit spacing", "2 2 2 1.0\n1 2 3 4 5 6 7 8\n", nullptr, 2, 1.0},
        {"a comment after the four items", Fixture("commented_3x3x3.Dpd_den"), nullptr, 3, 1.0},
        {"a rest of the line far beyond 1023 characters", "2 2 2 0.25 " + longRest + "\n1 2 3 4 5 6 7 8", nullptr, 2,
         0.25},
        {"CR LF line ends", "2 2 2 1.0\r\n1 2 3 4\r\n5 6 7 8\r\n", nullptr, 2, 1.0},
        {"a count of 1", "1 5 5 1.0\n", kCounts, 0, 0},
        {"a count of 0", "5 0 5 1.0\n", kCounts, 0, 0},
        {"a negative count", "5 5 -5 1.0\n", kCounts, 0, 0},
        {"a count beyond int", "2147483648 2 2 1.0\n", kCounts, 0, 0},
        {"a count that is no number", "2 2 x 1.0\n", kCounts, 0, 0},
        {"only two counts", "2 2\n", kCounts, 0, 0},
        {"an empty file", "", kCounts, 0, 0},
        {"the counts before the spacing", "1 5 5 0\n", kCounts, 0, 0},
        {"a spacing of 0", "5 5 5 0\n", kSpacing, 0, 0},
        {"a negative spacing", "5 5 5 -1\n", kSpacing, 0, 0},
        {"no spacing", "5 5 5\n", kSpacing, 0, 0},
        {"a spacing that is no number", "5 5 5 abc\n", kSpacing, 0, 0},
        {"a spacing beyond double", "5 5 5 1e999\n", kSpacing, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field = std::make_unique<xxFloatField>();
        const Cfx::CfxResult result = Load(c.text);
        if (c.failure) {
            EXPECT_EQ(result.Hr(), E_UNEXPECTED);
            EXPECT_EQ(result.Description(), c.failure);
            // A failure leaves the field with no grid at all, not a partly set one.
            EXPECT_EQ(field->GetStorageGrid().NumPoints(), 0u);
            continue;
        }
        ASSERT_EQ(result.Hr(), S_OK) << result.Description();
        const xxGridGeometry grid = field->GetStorageGrid();
        EXPECT_EQ(grid.Region().Origin(), xxPoint3d::origin);
        for (int axis = 1; axis <= 3; ++axis) {
            EXPECT_EQ(grid.Count(axis), c.n);
            const xxPoint3d unit = axis == 1 ? xxPoint3d::iVector : axis == 2 ? xxPoint3d::jVector : xxPoint3d::kVector;
            // An edge is spacing times (n - 1), so "2 2 2 0.25" gives an edge of 0.25 along each
            // axis.
            EXPECT_EQ(grid.Region().Edge(axis), c.edge * unit);
        }
        const std::vector<double> values = cvtest::FieldValues(*field);
        // Every case that loads stores the values 1, 2, 3 and so on in order, so value i must be i
        // + 1.
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<double>(i + 1));
    }
}

// Spacing times (n - 1) in double: 0.1 * 3 is not 0.3.
TEST_F(DenLoad, EdgesAreFormedInDoublePrecision) {
    // 4 x 2 x 2 points need 16 values; they are all 0 because only the geometry is checked.
    std::string text = "4 2 2 0.1\n";
    for (int i = 0; i < 16; ++i) text += "0 ";
    ASSERT_EQ(Load(text).Hr(), S_OK);
    EXPECT_EQ(field->GetStorageGrid().Region().Edge(1).x, 0.1 * 3);
    // Axis 2 has 2 points, so its edge is the spacing times 1 and no rounding is involved.
    EXPECT_EQ(field->GetStorageGrid().Region().Edge(2).y, 0.1);
}

TEST_F(DenLoad, ValuesStopAtTheFirstThatIsMissingOrNoNumberAndTheRestAreBlank) {
    struct Case {
        const char* name;
        const char* values;  // after the first line "2 2 2 1.0"
        std::uint64_t missing;  // 0: all eight read
        std::vector<double> read;
    } cases[] = {
        {"eight values over lines", "1 2 3\n4 5 6\n7 8", 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"text after the last value is ignored", "1 2 3 4 5 6 7 8 end of file", 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"signs, exponents and points", "-1.5 +2 3e2 .5 4. -0 1E-1 7", 0, {-1.5, 2, 300, 0.5, 4, 0, 0.1f, 7}},
        {"a short file", "1 2 3 4 5 6 7", 8, {1, 2, 3, 4, 5, 6, 7}},
        {"no values at all", "\n\n\n\n\n\n\n\n", 1, {}},
        {"a word", "1 2 three 4 5 6 7 8", 3, {1, 2}},
        {"inf", "1 2 inf 4 5 6 7 8", 3, {1, 2}},
        {"nan", "nan 2 3 4 5 6 7 8", 1, {}},
        {"hexadecimal: 0 then x1p3", "1 2 3 0x1p3 5 6 7 8", 5, {1, 2, 3, 0}},
        {"a value beyond float", "1 2 3 4 1e50 6 7 8", 5, {1, 2, 3, 4}},
        {"an exponent without digits", "1 2 3 4 5 6 7 1e", 8, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field = std::make_unique<xxFloatField>();
        // The first line is always the same, so every message names "2 x 2 x 2" and "8"; only the
        // missing number changes.
        const Cfx::CfxResult result = Load(std::string("2 2 2 1.0\n") + c.values);
        if (c.missing == 0) {
            EXPECT_EQ(result.Hr(), S_OK) << result.Description();
        } else {
            EXPECT_EQ(result.Hr(), E_UNEXPECTED);
            EXPECT_EQ(result.Description(), ValueMessage("2 x 2 x 2", "8", c.missing));
        }
        std::vector<double> expected = c.read;
        // Values after the first bad one stay 0, and none of those read before it is undone.
        expected.resize(8, 0.0);  // the blank value
        // The field stores floats, so the expected values go through float as well: 0.1 and 0.1f
        // are different doubles.
        for (double& v : expected) v = static_cast<float>(v);
        EXPECT_EQ(cvtest::FieldValues(*field), expected);
    }
}

// The grid is refused from its counts when the stream's bytes could not hold its values (one
// character and one separator each), before the field takes memory for them; the message names
// the first value the text lacks, as a read of the values would.
TEST_F(DenLoad, CountsTheStreamCannotHoldAreRefusedBeforeAnythingIsAllocated) {
    // Each text has fewer bytes than its point count needs, so the refusal comes from the counts
    // alone. "a word before the file runs short" names value 3, the word, just as a read of the
    // values would. "nx * ny past 2^32" has 1e10 points and one value, so value 2 is missing.
    struct Case {
        const char* name;
        std::string text;
        const char* counts;
        const char* points;
        std::uint64_t missing;
    } cases[] = {
        {"a billion points", "1000 1000 1000 1.0\n1 2 3\n", "1000 x 1000 x 1000", "1000000000", 4},
        {"beyond 64 bits", "2147483647 2147483647 2147483647 1\n", "2147483647 x 2147483647 x 2147483647",
         "9903520300447984150353281023", 1},
        {"one value short of fitting", "3 3 3 1\n1 2", "3 x 3 x 3", "27", 3},
        {"a word before the file runs short", "3 3 3 1\n1 2 x 4", "3 x 3 x 3", "27", 3},
        {"nx * ny past 2^32", "100000 100000 2 1\n7", "100000 x 100000 x 2", "20000000000", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field = std::make_unique<xxFloatField>();
        const Cfx::CfxResult result = Load(c.text);
        EXPECT_EQ(result.Hr(), E_UNEXPECTED);
        EXPECT_EQ(result.Description(), ValueMessage(c.counts, c.points, c.missing));
        // No values and no grid: nothing was taken for the refused grid.
        EXPECT_FALSE(field->HasValues());
        EXPECT_EQ(field->GetStorageGrid().NumPoints(), 0u);
    }
}

TEST_F(DenLoad, WhatIsNoScalarFieldOrNoStreamIsLeftAloneAndANullSourceClears) {
    ASSERT_EQ(Load("2 2 2 1.0\n1 2 3 4 5 6 7 8").Hr(), S_OK);
    ASSERT_TRUE(field->HasValues());

    cvtest::RecordingStream untouched("2 2 2 1.0\n8 7 6 5 4 3 2 1");
    auto set = std::make_unique<xxMesoMoleculeSet>();
    // A molecule set is not a scalar field, and a null target is nothing. Both calls must leave
    // the stream unread, which the empty call record confirms.
    loader.Load(static_cast<ISBStream*>(&untouched), set.get());
    loader.Load(static_cast<ISBStream*>(&untouched), nullptr);
    EXPECT_TRUE(untouched.Calls().empty());

    // A source that is no stream: the document is one, so it answers IUnknown but not ISBStream.
    CfxComPtr<host::Model3dDocument> notAStream = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    // The document answers IUnknown but not ISBStream, so the field keeps the values of the first
    // load: value 0 is still 1.
    loader.Load(static_cast<ISBDocumentRoot*>(notAStream.Get()), field.get());
    EXPECT_EQ(cvtest::FieldValues(*field)[0], 1.0);

    // A null source clears the values but keeps the 8-point grid: every value is 0 and the maximum
    // is 0.
    loader.Load(nullptr, field.get());
    EXPECT_FALSE(field->HasValues());
    EXPECT_EQ(field->GetStorageGrid().NumPoints(), 8u);
    EXPECT_EQ(cvtest::FieldValues(*field), std::vector<double>(8, 0.0));
    EXPECT_EQ(field->GetFieldValuesMaximum(), 0.0);
}

TEST_F(DenLoad, FailingStreamCallsFailTheLoad) {
    const std::string text = "2 2 2 1.0\n1 2 3 4 5 6 7 8";
    {
        SCOPED_TRACE("GetSize");
        cvtest::RecordingStream stream(text);
        // With the error recorded, the GetSize failure comes out of Load with its own code.
        stream.RecordLastError(true);
        stream.FailNth(cvtest::RecordingStream::Op::GetSize, 1, STG_E_READFAULT);
        EXPECT_EQ(Load(&stream).Hr(), STG_E_READFAULT);
        EXPECT_FALSE(field->HasValues());
    }
    {
        SCOPED_TRACE("the first read");
        cvtest::RecordingStream stream(text);
        stream.FailFrom(cvtest::RecordingStream::Op::Read, 1, STG_E_READFAULT);
        // A failing first read acts like an empty file and yields the counts message, not the read
        // fault.
        EXPECT_EQ(Load(&stream).Description(), kCounts);
    }
    {
        SCOPED_TRACE("a read inside the values");
        cvtest::RecordingStream stream(text);
        // The limit of 14 ends the first read at "2 2 2 1.0\n1 2 ", so when the second read fails,
        // value 3 is the first one missing.
        stream.SetReadLimit(14);
        stream.FailFrom(cvtest::RecordingStream::Op::Read, 2, STG_E_READFAULT);
        EXPECT_EQ(Load(&stream).Description(), ValueMessage("2 x 2 x 2", "8", 3));
    }
    {
        SCOPED_TRACE("seeks are not needed");
        cvtest::RecordingStream stream(text);
        // Every seek fails, yet the load succeeds: the loader reads forward only.
        stream.FailFrom(cvtest::RecordingStream::Op::Seek, 1);
        EXPECT_EQ(Load(&stream).Hr(), S_OK);
    }
}

// The second load replaces the values rather than appending to them, and the minimum, maximum and
// mean are computed again from the new values.
TEST_F(DenLoad, AFrameOfTheSameShapeReplacesTheValues) {
    ASSERT_EQ(Load("2 2 2 1.0\n1 2 3 4 5 6 7 8").Hr(), S_OK);
    ASSERT_EQ(Load("2 2 2 1.0\n8 7 6 5 4 3 2 1").Hr(), S_OK);
    EXPECT_EQ(cvtest::FieldValues(*field), (std::vector<double>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(field->GetFieldValuesMinimum(), 1.0);
    EXPECT_EQ(field->GetFieldValuesMaximum(), 8.0);
    EXPECT_EQ(field->GetFieldValuesMean(), 4.5);
}

// ---- the component ----

class DenImport : public cvtest::MesoImportTest {
protected:
    // Goes through the import component created from kProgId, not through the loader alone as
    // DenLoad does.
    HRESULT Import(ISBStream* stream) { return MesoImportTest::Import(kProgId, stream); }
    std::vector<xxFloatField*> Fields() const { return ChildrenOf<xxFloatField>(); }
};

// The field takes the file's name without its folder and its ".Dpd_den" ending. The bead type is
// the part after the last "." in that name, and both "/" and "\" end a folder, so the "." in
// "v1.2" does not count.
TEST_F(DenImport, TheFieldIsNamedAfterTheFileAndColouredAsItsBeadType) {
    NewDocument();
    auto& beadA = document->Tree().CreateChild<xxMesoBeadType>();
    beadA.SetName("A");
    beadA.SetColor(xxColor(10, 20, 30));
    // Bead types the document lacks are coloured as the root finds them.
    auto found = [&](const char* bead) { return document->Tree().As<xxMesoTreeRoot>()->FindBeadType(bead).GetColor(); };
    struct Case {
        const char* path;
        const char* name;
        xxColor color;
    } cases[] = {
        {"/runs/run.00000100.A.Dpd_den", "run.00000100.A", xxColor(10, 20, 30)},
        {"C:\\runs\\a.b.Dpd_den", "a.b", found("b")},
        {"dir/a.Dpd_den", "a", found("a")},
        {"/x/v1.2/run.Dpd_den", "run", found("run")},
        {"/runs/A", "A", xxColor(10, 20, 30)},  // a name without "." is its own bead type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        cvtest::RecordingStream stream("2 2 2 1.0\n1 2 3 4 5 6 7 8");
        stream.SetFilePath(c.path);
        ASSERT_EQ(Import(&stream), S_OK) << Cfx::GetLastError().description;
        // Each import adds a field, so the newest one is last.
        xxFloatField& field = *Fields().back();
        EXPECT_EQ(field.GetName(), c.name);
        EXPECT_EQ(field.GetParent(), &document->Tree());
        EXPECT_EQ(field.GetColor(), c.color);
        EXPECT_EQ(cvtest::FieldValues(field)[7], 8.0);
    }
}

TEST_F(DenImport, WithoutAFilePathOrAMesoscaleRootTheFieldHasNoColour) {
    struct Case {
        const char* name;
        const char* documentClass;
        const char* path;  // null: the stream has no file behind it
        const char* fieldName;
    } cases[] = {
        {"no file path", kMeso3dDocumentProgID, nullptr, ""},
        {"an atomistic document", kAtomistic3dDocumentProgID, "/runs/run.A.Dpd_den", "run.A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDocument(c.documentClass);
        // A memory stream has no file behind it, so the field gets an empty name.
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream({'2', ' ', '2', ' ', '2', ' ', '1', '\n', '1', ' ', '2',
                                                                 ' ', '3', ' ', '4', ' ', '5', ' ', '6', ' ', '7', ' ', '8'});
        cvtest::RecordingStream withPath("2 2 2 1\n1 2 3 4 5 6 7 8");
        if (c.path) withPath.SetFilePath(c.path);
        ASSERT_EQ(Import(c.path ? static_cast<ISBStream*>(&withPath) : stream.Get()), S_OK);
        ASSERT_EQ(Fields().size(), 1u);
        EXPECT_EQ(Fields()[0]->GetName(), c.fieldName);
        // The colour property is never assigned, which is not the same as holding some default
        // colour.
        EXPECT_FALSE(xxScalarFieldBase::m_pptColor.IsAssigned(*Fields()[0]));
        EXPECT_EQ(Fields()[0]->GetStorageGrid().NumPoints(), 8u);
    }
}

TEST_F(DenImport, AFileThatFailsLeavesNoFieldAndANullSourceGivesAnEmptyOne) {
    struct Case {
        const char* name;
        std::string text;
        std::string failure;
    } cases[] = {
        {"the counts", "1 5 5 1.0\n", kCounts},
        {"the spacing", "5 5 5 0\n", kSpacing},
        {"a missing value", "2 2 2 1.0\n1 2 3", ValueMessage("2 x 2 x 2", "8", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDocument();
        cvtest::RecordingStream stream(c.text);
        stream.SetFilePath("/runs/run.A.Dpd_den");
        // A failing import returns E_UNEXPECTED, records the loader's text under the component's
        // CLSID and leaves no field in the document.
        EXPECT_EQ(Import(&stream), E_UNEXPECTED);
        EXPECT_EQ(Cfx::GetLastError().description, c.failure);
        EXPECT_EQ(Cfx::GetLastError().clsid, cartovane::CLSID_DPDDenImpExp);
        EXPECT_TRUE(Fields().empty());
    }
    NewDocument();
    // A null stream is not a failure: it gives one unnamed field with no grid and no values.
    ASSERT_EQ(Import(nullptr), S_OK);
    ASSERT_EQ(Fields().size(), 1u);
    EXPECT_EQ(Fields()[0]->GetName(), "");
    EXPECT_EQ(Fields()[0]->GetStorageGrid().NumPoints(), 0u);
    EXPECT_FALSE(Fields()[0]->HasValues());
}

// The host's own file stream, text mode: a fixture file read as the tool reads it.
TEST_F(DenImport, AFileOnDiskImportsThroughTheHostFileStream) {
    const std::string path = std::string(CARTOVANE_TEST_DATA) + "/meso/commented_3x3x3.Dpd_den";
    // Reads the fixture from disk the way the host opens a file, through its text-mode file
    // stream.
    ASSERT_EQ(cvtest::ImportAsTheHostOpens(kProgId, *root.Get(), path, document, kMeso3dDocumentProgID), S_OK)
        << Cfx::GetLastError().description;
    ASSERT_EQ(Fields().size(), 1u);
    EXPECT_EQ(Fields()[0]->GetName(), "commented_3x3x3");
    // The 27 values 1 to 27 give a maximum of 27 and a mean of 14.
    EXPECT_EQ(Fields()[0]->GetFieldValuesMaximum(), 27.0);
    EXPECT_EQ(Fields()[0]->GetFieldValuesMean(), 14.0);
}

}  // namespace
