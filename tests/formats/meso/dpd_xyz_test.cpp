// The ".Dpd_xyz" reader, object loader and component: the version and its molecule text, bonds,
// positions, files cut at every field, counts and lengths that lie, and failing streams.
#include "formats/meso/dpd_xyz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/molecule_set.h"
#include "formats/meso/meso_test_support.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "support/dpd_xyz_file.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/trajectory_warnings.h"

namespace {

using cartovane::ReadDpdXyzFile;
using cvtest::DpdXyzContent;
using cvtest::MakeDpdXyz;
using cvtest::RecordingStream;

// Two molecules of three beads: A bonded to B, B to C.
DpdXyzContent Chain() {
    // Each bead record holds three partner indices, with -1 for none, then the type name. Bead 0
    // lists 1, bead 1 lists 0 and 2, and bead 2 lists 1, which gives the four bonds expected
    // below.
    DpdXyzContent c;
    c.beads = {{1, -1, -1, "A"}, {0, 2, -1, "B"}, {1, -1, -1, "C"}};
    c.molecules = 2;
    return c;
}

// One point per bead of each molecule, in the order the set should hold them: Chain gives 3 beads
// x 2 molecules = 6 points.
std::vector<xxPoint3d> PointsOf(const DpdXyzContent& c) {
    std::vector<xxPoint3d> points;
    // The product is taken in size_t, so a negative molecule count is not multiplied as an int.
    for (std::size_t i = 0; i < c.beads.size() * static_cast<std::size_t>(c.molecules); ++i) {
        const auto p = DpdXyzContent::Point(i);
        points.push_back({p[0], p[1], p[2]});
    }
    return points;
}

// Each Read reads into the same `set` unless a test replaces it. That lets the failure tests show
// that a failed read clears what an earlier read left.
class XyzRead : public ::testing::Test {
protected:
    bool Read(const std::string& bytes) {
        // The true flag starts the stream in binary mode;
        // TheStreamIsSetToBinaryAndItsFailuresCount passes false to start it in text mode.
        RecordingStream stream(bytes, true);
        return ReadDpdXyzFile(&stream, set.get());
    }
    // A cleared set: no beads, positions, connections or bead type names.
    void ExpectEmpty() const {
        EXPECT_EQ(set->GetNumBeads(), 0u);
        EXPECT_TRUE(set->GetPositions().empty());
        EXPECT_TRUE(set->GetConnections().empty());
        EXPECT_TRUE(set->GetBeadTypeNames().empty());
    }

    // Tests that loop replace this pointer so that each case starts from a fresh set.
    std::unique_ptr<xxMesoMoleculeSet> set = std::make_unique<xxMesoMoleculeSet>();
};

// The box of 10 x 20 x 30 and the molecule text "A-B" are what MakeDpdXyz writes when the content
// leaves them unset. Each bond is listed once from each end, so two bonds give four pairs.
TEST_F(XyzRead, ReadsTheBoxBeadsBondsAndPositions) {
    const DpdXyzContent c = Chain();
    ASSERT_TRUE(Read(MakeDpdXyz(c).Bytes()));
    EXPECT_EQ(set->GetDimensions(), (xxPoint3d{10, 20, 30}));
    EXPECT_EQ(set->GetBeadsPerMolecule(), 3);
    EXPECT_EQ(set->GetNumMolecules(), 2);
    EXPECT_EQ(set->GetBeadTypeNames(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(set->GetConnections(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 2}, {2, 1}}));
    EXPECT_EQ(set->GetMoleculeString(), "A-B");
    EXPECT_EQ(set->GetMoleculeStringFormatter(), "DPD");
    const std::vector<xxPoint3d> expected = PointsOf(c);
    EXPECT_EQ(std::vector<xxPoint3d>(set->GetPositions().begin(), set->GetPositions().end()), expected);
}

// Versions 2.1 and 1.0 give an empty molecule text, while 2.2 and 3.0 give the text. Bead type
// names are read in every version.
TEST_F(XyzRead, TheVersionSaysWhetherTheMoleculeTextIsThere) {
    struct Case {
        double version;
        bool hasText;
    } cases[] = {{2.1, false}, {2.2, true}, {3.0, true}, {1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DpdXyzContent content = Chain();
        content.version = c.version;
        content.molecule = "A-B-C";
        // A fresh set per version, so the molecule text checked cannot be left from an earlier
        // case.
        set = std::make_unique<xxMesoMoleculeSet>();
        ASSERT_TRUE(Read(MakeDpdXyz(content).Bytes()));
        EXPECT_EQ(set->GetMoleculeString(), c.hasText ? "A-B-C" : "");
        EXPECT_EQ(set->GetBeadTypeNames().size(), 3u);
    }
    // 3.0 as the file holds it, most significant byte first.
    EXPECT_EQ(MakeDpdXyz(Chain()).Bytes().substr(0, 8), std::string("\x40\x08\0\0\0\0\0\0", 8));
}

// Only indices from 0 to 2 are kept. Bead 0 keeps 1 and drops -1 and 5; bead 1 drops 3, -7 and
// 2147483647; bead 2 keeps 2, 2 and 0. So a bond to the bead itself and a repeated partner both
// stay.
TEST_F(XyzRead, OnlyPartnersInsideTheMoleculeBecomeBonds) {
    DpdXyzContent c;
    c.beads = {{-1, 1, 5, "A"}, {3, -7, 2147483647, "B"}, {2, 2, 0, "C"}};
    ASSERT_TRUE(Read(MakeDpdXyz(c).Bytes()));
    EXPECT_EQ(set->GetConnections(), (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {2, 2}, {2, 0}}));
}

// The same string serves as bead type, header and molecule text. The length written counts all of
// its bytes, but the value read stops at the first zero byte: "Wa\0ter" reads as "Wa".
TEST_F(XyzRead, TextsKeepTheirCountedBytesUpToAZeroByte) {
    struct Case {
        const char* name;
        std::string type;
        std::string read;
    } cases[] = {
        {"empty", "", ""},
        {"plain", "Water", "Water"},
        {"a zero byte inside", std::string("Wa\0ter", 6), "Wa"},
        {"blanks kept", " A B ", " A B "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DpdXyzContent content;
        content.beads = {{-1, -1, -1, c.type}};
        content.header = c.type;
        content.molecule = c.type;
        set = std::make_unique<xxMesoMoleculeSet>();
        ASSERT_TRUE(Read(MakeDpdXyz(content).Bytes()));
        EXPECT_EQ(set->GetBeadTypeNames(), std::vector<std::string>{c.read});
        EXPECT_EQ(set->GetMoleculeString(), c.read);
    }
}

// Zero molecules of one bead and three molecules of no beads: both multiply to zero beads, and the
// read still succeeds.
TEST_F(XyzRead, NoMoleculesOrNoBeadsIsAnEmptySet) {
    for (int molecules : {0, 3}) {
        DpdXyzContent c;
        c.molecules = molecules;
        if (molecules == 0) c.beads = {{-1, -1, -1, "A"}};
        set = std::make_unique<xxMesoMoleculeSet>();
        ASSERT_TRUE(Read(MakeDpdXyz(c).Bytes()));
        EXPECT_TRUE(set->GetPositions().empty());
    }
}

// Cut at the start of every field and inside it: the reader fails and leaves no beads.
TEST_F(XyzRead, AFileCutAnywhereLeavesNoBeads) {
    // Every cut lies inside the file, and the last one leaves the file one byte short.
    const cvtest::DpdXyzFile file = MakeDpdXyz(Chain());
    std::vector<std::size_t> cuts;
    for (std::size_t at : file.fields) {
        cuts.push_back(at);
        cuts.push_back(at + 1);
    }
    cuts.push_back(file.Bytes().size() - 1);
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // A whole file is read first, so the empty set afterwards shows that the failed read
        // cleared earlier beads.
        ASSERT_TRUE(Read(MakeDpdXyz(Chain()).Bytes()));  // beads there before
        EXPECT_FALSE(Read(file.writer.Truncated(cut)));
        ExpectEmpty();
    }
}

// Counts and lengths that are negative, or need more bytes than the file has left, fail as a
// short file before anything is sized by them.
TEST_F(XyzRead, CountsAndLengthsBeyondTheFileFailBeforeAnythingIsSized) {
    const cvtest::DpdXyzFile file = MakeDpdXyz(Chain());
    // The bead type length of the first bead is patched 16 bytes into its record.
    const std::size_t beadText = file.firstBead + 16;
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        std::size_t at;
        std::int32_t value;
    } cases[] = {
        {"B of 2147483647", file.beadCount, kMax},
        {"M of 2147483647", file.moleculeCount, kMax},
        {"B of -1", file.beadCount, -1},
        {"M of -1", file.moleculeCount, -1},
        {"B one too many", file.beadCount, 4},
        {"M one too many", file.moleculeCount, 3},
        {"a negative header text length", file.headerText, -1},
        {"a header text beyond the file", file.headerText, kMax},
        {"a negative molecule text length", *file.moleculeText, -5},
        {"a molecule text beyond the file", *file.moleculeText, 100000},
        {"a negative bead type length", beadText, std::numeric_limits<std::int32_t>::min()},
        {"a bead type beyond the file", beadText, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::DpdXyzFile lie = MakeDpdXyz(Chain());
        lie.writer.PatchInt32(c.at, c.value);
        // Reading the true file first fills the set, so the checks after the lie show that it was
        // emptied.
        ASSERT_TRUE(Read(file.Bytes()));
        EXPECT_FALSE(Read(lie.Bytes()));
        ExpectEmpty();
        EXPECT_EQ(set->GetBeadsPerMolecule(), 0);
    }
}

// A null stream counts as success and clears the set. A target that is not a molecule set, or a
// null target, is refused before the stream is touched, so the stream records no calls.
TEST_F(XyzRead, NullStreamClearsAndAnotherTargetIsRefused) {
    ASSERT_TRUE(Read(MakeDpdXyz(Chain()).Bytes()));
    EXPECT_TRUE(ReadDpdXyzFile(nullptr, set.get()));
    ExpectEmpty();

    auto field = std::make_unique<xxFloatField>();
    RecordingStream stream(MakeDpdXyz(Chain()).Bytes(), true);
    EXPECT_FALSE(ReadDpdXyzFile(&stream, field.get()));
    EXPECT_FALSE(ReadDpdXyzFile(&stream, nullptr));
    EXPECT_TRUE(stream.Calls().empty());
}

// The reader puts a text-mode stream into binary mode. A failing Read counts as a short file and
// returns false, while a failing GetSize or SetBinaryMode throws a CfxResult carrying the stream's
// HRESULT.
TEST_F(XyzRead, TheStreamIsSetToBinaryAndItsFailuresCount) {
    const std::string bytes = MakeDpdXyz(Chain()).Bytes();
    {
        SCOPED_TRACE("text mode before");
        RecordingStream stream(bytes, false);
        EXPECT_TRUE(ReadDpdXyzFile(&stream, set.get()));
        ASSERT_FALSE(stream.CallsOf(RecordingStream::Op::SetBinaryMode).empty());
        VARIANT_BOOL binary = VARIANT_FALSE;
        stream.GetBinaryMode(&binary);
        EXPECT_EQ(binary, VARIANT_TRUE);
    }
    {
        SCOPED_TRACE("a failing read is a short file");
        RecordingStream stream(bytes, true);
        // The limit of 40 bytes per call makes the reader need several reads, so the second read,
        // the one made to fail, falls inside the file.
        stream.SetReadLimit(40);
        stream.FailNth(RecordingStream::Op::Read, 2, STG_E_READFAULT);
        EXPECT_FALSE(ReadDpdXyzFile(&stream, set.get()));
        ExpectEmpty();
    }
    struct Case {
        RecordingStream::Op op;
        const char* name;
    } failing[] = {{RecordingStream::Op::GetSize, "GetSize"}, {RecordingStream::Op::SetBinaryMode, "SetBinaryMode"}};
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(bytes, true);
        stream.RecordLastError(true);
        stream.FailNth(c.op, 1, E_ACCESSDENIED);
        try {
            ReadDpdXyzFile(&stream, set.get());
            // This is reached only if the reader returns instead of throwing.
            ADD_FAILURE() << "no failure";
        } catch (const Cfx::CfxResult& failure) {
            EXPECT_EQ(failure.Hr(), E_ACCESSDENIED);
        }
    }
}

// ---- the loader and the component ----

TEST(XyzLoader, LoadsSetsOnlyAndKeepsTheSetWithoutASource) {
    // The loader takes no return value from the reader. A null source leaves the six beads in
    // place, while a cut file empties the set and throws nothing.
    cartovane::CDPDXyzImpExp loader;
    auto set = std::make_unique<xxMesoMoleculeSet>();
    RecordingStream stream(MakeDpdXyz(Chain()).Bytes(), true);
    loader.Load(static_cast<ISBStream*>(&stream), set.get());
    EXPECT_EQ(set->GetNumBeads(), 6u);
    loader.Load(nullptr, set.get());
    EXPECT_EQ(set->GetNumBeads(), 6u);
    // A file the reader refuses leaves the set empty, without a word.
    RecordingStream cut(MakeDpdXyz(Chain()).writer.Truncated(30), true);
    EXPECT_NO_THROW(loader.Load(static_cast<ISBStream*>(&cut), set.get()));
    EXPECT_EQ(set->GetNumBeads(), 0u);
}

// Imports through the component registered as "SDCartovane.DPDXyzImpExp"; Sets lists the molecule
// sets the import put into the document.
class XyzImport : public cvtest::MesoImportTest {
protected:
    HRESULT Import(ISBStream* stream) { return MesoImportTest::Import("SDCartovane.DPDXyzImpExp", stream); }
    std::vector<xxMesoMoleculeSet*> Sets() const { return ChildrenOf<xxMesoMoleculeSet>(); }
};

// The name drops the directory and only the last extension: "C:\runs\run.00000100.M1.Dpd_xyz"
// becomes "run.00000100.M1", with ".M1" kept.
TEST_F(XyzImport, TheSetIsNamedAfterTheFile) {
    RecordingStream stream(MakeDpdXyz(Chain()).Bytes(), true);
    stream.SetFilePath("C:\\runs\\run.00000100.M1.Dpd_xyz");
    ASSERT_EQ(Import(&stream), S_OK) << Cfx::GetLastError().description;
    ASSERT_EQ(Sets().size(), 1u);
    EXPECT_EQ(Sets()[0]->GetName(), "run.00000100.M1");
    EXPECT_EQ(Sets()[0]->GetNumBeads(), 6u);
}

// A short file is reported as message 615 and leaves an empty set in the document.
TEST_F(XyzImport, AShortFileIsMessage615WithTheSetLeftEmpty) {
    // One cut falls in each part of the file. Each case starts a new document and clears the last
    // error, so the error read back is this import's.
    const cvtest::DpdXyzFile file = MakeDpdXyz(Chain());
    struct Case {
        const char* name;
        std::size_t cut;
    } cases[] = {{"in the header", file.headerText - 3}, {"in the bead records", file.firstBead + 5},
                 {"in the points", file.firstPoint + 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDocument();
        Cfx::ClearLastError();
        RecordingStream stream(file.writer.Truncated(c.cut), true);
        // A path with forward slashes is split as well: "/runs/cut.Dpd_xyz" names the set "cut".
        stream.SetFilePath("/runs/cut.Dpd_xyz");
        EXPECT_EQ(Import(&stream), E_UNEXPECTED);
        const Cfx::LastErrorRecord& error = Cfx::GetLastError();
        EXPECT_EQ(error.messageId, cartovane::msg::DPDXYZLOAD_LOADERROR);
        EXPECT_EQ(error.clsid, cartovane::CLSID_DPDXyzImpExp);
        ASSERT_EQ(Sets().size(), 1u);
        EXPECT_EQ(Sets()[0]->GetName(), "cut");
        EXPECT_EQ(Sets()[0]->GetNumBeads(), 0u);
    }
}

// Without a source the import still succeeds and adds one set, which has no name and no beads.
TEST_F(XyzImport, ANullSourceGivesAnEmptySet) {
    ASSERT_EQ(Import(nullptr), S_OK);
    ASSERT_EQ(Sets().size(), 1u);
    EXPECT_EQ(Sets()[0]->GetName(), "");
    EXPECT_EQ(Sets()[0]->GetNumBeads(), 0u);
}

// The host's file stream opens in text mode; the reader sets binary mode, so a CR LF in the
// points stays two bytes.
TEST_F(XyzImport, AFileOnDiskImportsThroughTheHostFileStream) {
    // The first bytes of point 0 are overwritten with CR LF CR LF. Point 1 reads back as {1, 2,
    // 3}, which shows that no byte before it was dropped or changed.
    DpdXyzContent c = Chain();
    c.points = {{0, 0, 0}, {1, 2, 3}};
    std::memcpy(&c.points[0][0], "\r\n\r\n", 4);
    cvtest::TempDir dir;
    const std::string path = dir.Put("crlf.Dpd_xyz", MakeDpdXyz(c).Bytes());
    ASSERT_EQ(cvtest::ImportAsTheHostOpens("SDCartovane.DPDXyzImpExp", *root.Get(), path, document,
                                           kMeso3dDocumentProgID),
              S_OK)
        << Cfx::GetLastError().description;
    ASSERT_EQ(Sets().size(), 1u);
    EXPECT_EQ(Sets()[0]->GetName(), "crlf");
    ASSERT_EQ(Sets()[0]->GetNumBeads(), 6u);
    EXPECT_EQ(Sets()[0]->GetPositions()[1], (xxPoint3d{1, 2, 3}));
}

}  // namespace
