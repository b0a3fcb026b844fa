// Plurion mask files: the reading rules and their messages, the import (name, spacing, look,
// what fails), the export (its text, a stream that fails) and export-import round trips.
#include "formats/meso/plurion_mask.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "formats/meso/meso_test_support.h"
#include "host/streams.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/thrown_result.h"

namespace {

using cartovane::ReadMaskFile;
using cvtest::RecordingStream;

constexpr char kProgId[] = "SDCartovane.PlurionMaskImpExp";

// What ReadMaskFile fills: the bits in file order and the layout as {slabs, lines per slab,
// characters per line}.
struct Read {
    std::vector<bool> bits;
    std::array<int, 3> dims{0, 0, 0};
};

// ReadMaskFile throws a CfxResult when the text is wrong, so this returns only for text that
// reads; the three counts are written through dims.data().
Read ReadText(const std::string& text) {
    std::istringstream in(text);
    Read r;
    ReadMaskFile(in, r.bits, r.dims.data());
    return r;
}

// '1' gives true and any other character false, so an expected pattern is written the way the file
// writes it.
std::vector<bool> Bits(std::string_view ones) {
    std::vector<bool> bits;
    for (char c : ones) bits.push_back(c == '1');
    return bits;
}

TEST(MaskFile, ReadingGivesTheLayoutOrTheMessageOfWhatIsWrong) {
    struct Case {
        const char* name;
        std::string text;
        std::array<int, 3> dims;  // when it reads
        const char* bits;
        const char* failure;  // null: it reads
    } cases[] = {
        {"two slabs", "0101\n1111\n\n1111\n0000\n\n", {2, 2, 4}, "0101111111110000", nullptr},
        {"two empty lines between slabs", "01\n10\n\n\n11\n00\n\n", {2, 2, 2}, "01101100", nullptr},
        {"no empty line, a final line break: the empty read closes the slab", "0101\n1010\n", {1, 2, 4}, "01011010",
         nullptr},
        {"no empty line, no final line break: one slab", "0101\n1010", {1, 2, 4}, "01011010", nullptr},
        {"a slab end without a final line break", "01\n10\n\n11\n00", {2, 2, 2}, "01101100", nullptr},
        {"a single point", "1", {1, 1, 1}, "1", nullptr},
        {"an empty file", "", {}, "", "Line 1 has zero Length"},
        {"an empty first line", "\n0101\n", {}, "", "Line 1 has zero Length"},
        {"a shorter second line", "0101\n01\n", {}, "", "Line 2 has differnt length, expected Length 4"},
        {"a longer line in the second slab", "01\n10\n\n110\n", {}, "", "Line 4 has differnt length, expected Length 2"},
        {"the length is checked before the characters", "01\nx\n", {}, "",
         "Line 2 has differnt length, expected Length 2"},
        {"another character", "01\n0x\n", {}, "", "Expect only '1' or '0' in mask file."},
        {"a blank", "0 1\n", {}, "", "Expect only '1' or '0' in mask file."},
        {"a lone CR is a character", "01\r10\n", {}, "", "Expect only '1' or '0' in mask file."},
        {"CR LF unconverted leaves a CR in each line", "01\r\n10\r\n", {}, "", "Expect only '1' or '0' in mask file."},
        {"an empty line inside a slab", "01\n10\n\n11\n\n", {}, "", "Blank line not expected at line 5."},
        {"a short last slab", "01\n10\n\n11", {}, "", "In consistent slab size, at end of mask file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure) {
            // Runs the read and returns the CfxResult it threw.
            const Cfx::CfxResult r = cvtest::Thrown([&] { ReadText(c.text); });
            EXPECT_EQ(r.Hr(), E_UNEXPECTED);
            EXPECT_EQ(r.Description(), c.failure);
            continue;
        }
        const Read r = ReadText(c.text);
        EXPECT_EQ(r.dims, c.dims);
        EXPECT_EQ(r.bits, Bits(c.bits));
    }
}

TEST(MaskFile, PointsRoundHalfAwayFromZeroAndSaturate) {
    // Halves round away from zero: -0.5 gives -1, 1.5 gives 2, 2.5 gives 3, -2.5 gives -3; 0.49999
    // stays 0.
    EXPECT_EQ(cartovane::RoundPointToGrid({0.49999, -0.5, 1.5}), (std::array<int, 3>{0, -1, 2}));
    EXPECT_EQ(cartovane::RoundPointToGrid({2.5, -2.5, 0.0}), (std::array<int, 3>{3, -3, 0}));
    // Values beyond int saturate to INT_MAX or INT_MIN, and NaN gives 0.
    EXPECT_EQ(cartovane::RoundPointToGrid({1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}),
              (std::array<int, 3>{INT_MAX, INT_MIN, 0}));
}

class MaskImport : public cvtest::MesoImportTest {
protected:
    // Every import in these tests goes through the mask component, into the test's document.
    HRESULT Import(ISBStream* stream, const VARIANT& args = VARIANT{}) {
        return MesoImportTest::Import(kProgId, stream, args);
    }
    // The path is set only when one is given, so an empty path leaves the stream without one and
    // the case with "" checks the empty name.
    HRESULT Import(const std::string& text, const std::string& path = {}) {
        RecordingStream stream(text);
        if (!path.empty()) stream.SetFilePath(path);
        return Import(&stream);
    }
    // Exports the test's document, which must exist by then.
    HRESULT Export(ISBStream* stream) {
        CfxComPtr<ISBExporter> exporter = Create<ISBExporter>(kProgId);
        return exporter->Export(stream, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
    }
    std::vector<xxBoolField*> Masks() const { return ChildrenOf<xxBoolField>(); }
    // A float field of that grid in the document, as a run's density field would be.
    void AddField(int nx, int ny, int nz, xxPoint3d spacings) {
        if (!document) NewDocument();
        auto& field = document->Tree().CreateChild<xxFloatField>();
        field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, spacings.x * (nx - 1) * xxPoint3d::iVector,
                                                              spacings.y * (ny - 1) * xxPoint3d::jVector,
                                                              spacings.z * (nz - 1) * xxPoint3d::kVector, nx, ny, nz),
                               3);
    }
};

TEST_F(MaskImport, TheFieldHoldsTheBitsAndLooksAsAMask) {
    // Three slabs of two lines of four characters: slabs lie along i, lines along j and characters
    // along k, hence counts 3, 2, 4 and edges (3 - 1) * 1 = 2 along i and (4 - 1) * 1 = 3 along k.
    ASSERT_EQ(Import("0101\n1111\n\n1111\n0000\n\n0000\n0000\n\n", "/r/x.mask.Plurion_ascii"), S_OK);
    ASSERT_EQ(Masks().size(), 1u);
    xxBoolField& mask = *Masks()[0];
    EXPECT_EQ(mask.GetName(), "x.mask");
    const xxGridGeometry grid = mask.GetStorageGrid();
    EXPECT_EQ(grid.Count(1), 3);
    EXPECT_EQ(grid.Count(2), 2);
    EXPECT_EQ(grid.Count(3), 4);
    EXPECT_EQ(grid.Region().Edge(1), (xxPoint3d{2, 0, 0}));  // spacing 1.0 without a run beside it
    EXPECT_EQ(grid.Region().Edge(3), (xxPoint3d{0, 0, 3}));
    // With k fastest, the values are the file's characters in file order.
    EXPECT_EQ(cvtest::FieldValues(mask),
              (std::vector<double>{0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The expected look: quantization 1, a colour map from 0 to 0.5 cropped only above, and one
    // iso surface at 0.5 whose normals are not flipped.
    EXPECT_EQ(mask.GetQuantizationValue(), 1.0);
    EXPECT_EQ(mask.GetDisplayStyle(), 1);
    EXPECT_EQ(mask.GetColor(), xxColor(0x64, 0x64, 0x64, 0xFF));
    const xxColorMap& map = *mask.GetColorMap();
    EXPECT_EQ(map.GetMinValue(), 0.0);
    EXPECT_FALSE(map.GetCropLow());
    EXPECT_EQ(map.GetMaxValue(), 0.5);
    EXPECT_TRUE(map.GetCropHigh());
    const auto surfaces = mask.ChildrenOf<xxFieldIsoSurface>();
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0]->GetIsoValue(), 0.5);
    EXPECT_FALSE(surfaces[0]->GetFlipNormal());
}

// The name is the last path component without ".Plurion_ascii"; a '.' in a directory name does not
// matter, and an empty path gives an empty name.
TEST_F(MaskImport, NamesComeFromTheLastPathComponent) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/r/x.mask.Plurion_ascii", "x.mask"},
        {"C:\\r\\x.mask.Plurion_ascii", "x.mask"},
        {"/r.d/x.Plurion_ascii", "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NewDocument();
        ASSERT_EQ(Import("01\n10\n\n11\n00\n\n", c.path), S_OK);
        EXPECT_EQ(Masks().at(0)->GetName(), c.name);
    }
}

// The mask read below is 2 x 2 x 4. Its spacing is taken only from a float field with those counts
// and one spacing on all three axes; otherwise it is 1.0. The k edge follows as 3 * spacing for
// four points.
TEST_F(MaskImport, SpacingComesFromAFieldOfTheSameGridElseIsOne) {
    struct Case {
        const char* name;
        std::array<int, 3> counts;
        xxPoint3d spacings;
        double expected;
    } cases[] = {
        {"a field of the same counts and one spacing", {2, 2, 4}, {0.5, 0.5, 0.5}, 0.5},
        {"other counts", {2, 2, 3}, {0.5, 0.5, 0.5}, 1.0},
        {"spacings that differ", {2, 2, 4}, {0.5, 0.5, 0.25}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDocument();
        AddField(c.counts[0], c.counts[1], c.counts[2], c.spacings);
        ASSERT_EQ(Import("0101\n1111\n\n1111\n0000\n\n"), S_OK);
        EXPECT_DOUBLE_EQ(Masks().at(0)->GetStorageGrid().Spacing(1), c.expected);
        EXPECT_DOUBLE_EQ(Masks().at(0)->GetStorageGrid().Region().Edge(3).z, 3 * c.expected);
    }
}

// Without a matching field, the run's parameter file beside the mask gives the spacing when
// its grid has the mask's counts; a spacing found that is not above 0 is refused.
TEST_F(MaskImport, SpacingComesFromTheRunsParameterFileOfTheSameGrid) {
    // The mask is 2 x 2 x 2. The parameter file's spacing is read as a float, so the expected
    // value is 0.7f widened to double, not 0.7.
    struct Case {
        const char* name;
        const char* grid;  // the parameter file's grid line; null: no file
        double expected;   // NaN: refused
    } cases[] = {
        {"the same grid", "grid 2 2 2 0.7", double(0.7f)},
        {"another grid", "grid 3 3 3 0.7", 1.0},
        {"no parameter file", nullptr, 1.0},
        {"a spacing of 0", "grid 2 2 2 0", std::nan("")},
        {"a negative spacing", "grid 2 2 2 -0.5", std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir dir;
        // The parameter file is written in the same directory as the mask, under the run's name.
        if (c.grid) dir.Put("run.Plurion_par", std::string("system\nname run\n") + c.grid + "\n\n");
        const std::string path = dir.Put("run.mask.Plurion_ascii", "01\n10\n\n11\n00\n\n");
        CfxComPtr<ISBStream> in;
        // A file stream, not a recording one, so the import has the mask's real path on disk.
        ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Read, in.Out()), S_OK);
        NewDocument();
        // A NaN case expects the import to refuse the spacing it found, with no field left behind.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(Import(in.Get()), E_UNEXPECTED);
            EXPECT_EQ(Cfx::GetLastError().description, "Voxel extent (grid spacing) is less than 0.0, unexpected!");
            EXPECT_TRUE(Masks().empty());
            continue;
        }
        ASSERT_EQ(Import(in.Get()), S_OK);
        EXPECT_DOUBLE_EQ(Masks().at(0)->GetStorageGrid().Spacing(1), c.expected);
    }
}

// A mask needs at least 2 points along each axis: "0101\n1010\n" is one slab, and
// "0\n1\n\n1\n1\n\n" has one character per line, so each fails after a read that itself succeeds.
TEST_F(MaskImport, FailuresLeaveNoField) {
    struct Case {
        const char* name;
        std::string text;
        HRESULT hr;
        const char* error;
    } cases[] = {
        {"one slab", "0101\n1010\n", E_UNEXPECTED,
         "Unexpected, mask grid dimensions, as determined by reading mask file, are less than 2, in at least one "
         "direction."},
        {"one character per line", "0\n1\n\n1\n1\n\n", E_UNEXPECTED,
         "Unexpected, mask grid dimensions, as determined by reading mask file, are less than 2, in at least one "
         "direction."},
        {"a bad line", "0101\n01\n", E_UNEXPECTED, "Line 2 has differnt length, expected Length 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDocument();
        EXPECT_EQ(Import(c.text), c.hr);
        EXPECT_EQ(Cfx::GetLastError().description, c.error);
        EXPECT_TRUE(Masks().empty());
    }
    NewDocument();
    // A null stream fails with E_POINTER and a message of its own.
    EXPECT_EQ(Import(static_cast<ISBStream*>(nullptr)), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "Stream required in call to Import.");

    // A null document is the null dereference of the framework.
    RecordingStream stream("01\n10\n\n11\n00\n\n");
    CfxComPtr<ISBImporter> importer = Create<ISBImporter>(kProgId);
    EXPECT_EQ(importer->Import(&stream, nullptr, VARIANT{}), E_POINTER);
}

// An export writes each slab as lines followed by one blank line, the last slab included, so the
// text comes back unchanged. Reading it again gives the same counts and values.
TEST_F(MaskImport, ExportWritesSlabsOfLinesAndReadsBackTheSame) {
    struct Case {
        const char* text;
        std::array<int, 3> dims;
    } cases[] = {
        {"0101\n1111\n\n1111\n0000\n\n0110\n1001\n\n", {3, 2, 4}},
        {"01\n10\n\n11\n00\n\n", {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NewDocument();
        ASSERT_EQ(Import(c.text), S_OK);
        RecordingStream written;
        ASSERT_EQ(Export(&written), S_OK);
        EXPECT_EQ(written.Data(), c.text);
        // Kept before NewDocument replaces the document that holds this field.
        const std::vector<double> values = cvtest::FieldValues(*Masks().at(0));

        NewDocument();
        ASSERT_EQ(Import(written.Data()), S_OK);
        const xxGridGeometry grid = Masks().at(0)->GetStorageGrid();
        EXPECT_EQ((std::array<int, 3>{grid.Count(1), grid.Count(2), grid.Count(3)}), c.dims);
        EXPECT_EQ(cvtest::FieldValues(*Masks().at(0)), values);
    }
}

// Any value that compares unequal to 0 is written as '1': 0.25 at (0, 0, 1) makes slab 0's first
// line "01". -0.0 equals 0, so (1, 1, 0) stays '0'.
TEST_F(MaskImport, ExportWritesOneForAnyValueButZeroAndOnlyBooleanFields) {
    ASSERT_EQ(Import("00\n00\n\n00\n00\n\n"), S_OK);
    auto accessor = Masks().at(0)->GetFieldAccessor(0, true, false, false);
    accessor->WriteAt(0, 0, 1, 0.25);
    accessor->WriteAt(1, 1, 0, -0.0);
    RecordingStream written;
    ASSERT_EQ(Export(&written), S_OK);
    EXPECT_EQ(written.Data(), "01\n00\n\n00\n00\n\n");

    NewDocument();
    // A document holding only a float field has nothing to export: the export fails with its
    // message and writes nothing.
    AddField(2, 2, 2, {1, 1, 1});
    RecordingStream none;
    EXPECT_EQ(Export(&none), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "Cant find any Bool-Fields in the document, to export as mask files.");
    EXPECT_TRUE(none.Data().empty());
}

// A stream that fails gives its own failure, whether a write or the final flush fails, and the
// description it recorded.
TEST_F(MaskImport, AFailingStreamFailsTheExport) {
    ASSERT_EQ(Import("01\n10\n\n11\n00\n\n"), S_OK);
    struct Case {
        const char* name;
        RecordingStream::Op op;
        bool records;
        const char* error;
    } cases[] = {
        {"a write that records its failure", RecordingStream::Op::Write, true, "RecordingStream: injected Write failure"},
        {"a write that records nothing", RecordingStream::Op::Write, false, nullptr},
        {"the flush", RecordingStream::Op::Flush, true, "RecordingStream: injected Flush failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream;
        stream.SetFilePath("/r/out.mask.Plurion_ascii");
        // Whether the stream records its own failure as the last error; when it does not, only the
        // HRESULT is checked.
        stream.RecordLastError(c.records);
        // Makes the chosen operation fail with STG_E_WRITEFAULT, so the export's result must be
        // that stream failure, not one of its own.
        stream.FailFrom(c.op, 1, STG_E_WRITEFAULT);
        // Cleared so the checks below see only what this export recorded.
        Cfx::ClearLastError();
        EXPECT_EQ(Export(&stream), STG_E_WRITEFAULT);
        if (c.error) {
            EXPECT_EQ(Cfx::GetLastError().description, c.error);
        }
        EXPECT_EQ(Cfx::GetLastError().hr, STG_E_WRITEFAULT);
    }
    // Without a stream the export fails with E_POINTER.
    EXPECT_EQ(Export(nullptr), E_POINTER);
}

// Through the host's file streams: text mode writes CR LF line ends and reads them back.
TEST_F(MaskImport, FilesOnDiskHaveCrLfLineEnds) {
    cvtest::TempDir dir;
    // Written with CR LF line ends, as a file made by the host's text mode would have them.
    const std::string path = dir.Put("m.mask.Plurion_ascii", "01\r\n10\r\n\r\n11\r\n00\r\n\r\n");
    CfxComPtr<ISBStream> in;
    ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Read, in.Out()), S_OK);
    ASSERT_EQ(Import(in.Get()), S_OK);
    // The 2 x 2 x 2 values in file order, with no CR left among them.
    EXPECT_EQ(cvtest::FieldValues(*Masks().at(0)), (std::vector<double>{0, 1, 1, 0, 1, 1, 0, 0}));

    const std::string copy = dir.File("copy.mask.Plurion_ascii");
    CfxComPtr<ISBStream> out;
    ASSERT_EQ(host::CreateFileStream(copy, host::FileMode::Write, out.Out()), S_OK);
    ASSERT_EQ(Export(out.Get()), S_OK);
    // The file is committed before it is read back, so the check sees what the export wrote.
    ASSERT_EQ(host::CommitFileStream(out.Get()), S_OK);
    EXPECT_EQ(cvtest::TempDir::Slurp(copy), "01\r\n10\r\n\r\n11\r\n00\r\n\r\n");
}

}  // namespace
