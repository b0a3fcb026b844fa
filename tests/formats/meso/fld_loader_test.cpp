// FLD fields: the keys that name an FLD file, what the scan learns of the files, and the frames
// handed to the fields and read into them.
#include "formats/meso/fld_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/iterator.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "host/documents.h"
#include "support/fld_file.h"
#include "support/served_streams.h"
#include "support/temp_dir.h"
#include "support/thrown_result.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace {

using cvtest::FldParameters;
using Op = cvtest::RecordingStream::Op;

// The key must contain "%RootName%" and end where its first ".fld" ends. Matching is
// case-sensitive, so ".FLD" fails, and "%RootName%.fld.fld" fails because its first ".fld" is not
// at the end.
TEST(FldKey, OnlyAKeyWithTheRootNameEndingInItsFirstFld) {
    const struct {
        const char* key;
        bool fld;
    } cases[] = {
        {"%RootName%.fld", true},
        {"%RootName%_density.fld", true},
        {"fields/%RootName%.fld", true},
        {"%RootName%.fld.bak", false},
        {"%RootName%.fld.fld", false},  // the first ".fld" decides
        {"run.fld", false},
        {"%RootName%.FLD", false},
        {"%RootName%", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cartovane::IsFieldLoadKey(c.key), c.fld) << c.key;
}

// A document "run.xtd" in a directory of its own, with fields whose files lie beside it.
class FldRun {
public:
    // The document's URL makes "%RootName%" stand for "run", so the default key "%RootName%.fld"
    // finds run.fld in the temporary directory. The trajectory is created for self-loading
    // objects, the only class the loader is told to scan.
    FldRun() {
        host::RegisterHostClasses();
        document->SetURL(dir.File("run.xtd"));
        trajectory = ImportUtilities::CreateDefaultedTrajectory(container.Get(), document->Tree(), "Dpd_par",
                                                                xxSelfLoadingObject::classType);
    }

    // Every field made here goes straight under the document tree, outside any symmetry system.
    xxFloatField& Field(const std::string& key = "%RootName%.fld", const std::string& loader = "FieldLoader") {
        auto& field = document->Tree().CreateChild<xxFloatField>();
        field.SetLoadKey(key);
        field.SetLoaderClass(loader);
        return field;
    }
    // Init is where the loader scans the fields and their files, so fields must be made before
    // this is called.
    std::unique_ptr<xxLoadFLD> Loader() {
        auto loader = std::make_unique<xxLoadFLD>();
        EXPECT_TRUE(loader->Init(trajectory, {xxSelfLoadingObject::classType}));
        return loader;
    }
    // Walks only self-loading objects; the five trailing null arguments pass no extra objects to
    // LoadFrame.
    bool Load(xxLoadFLD& loader, int frame) {
        xxModelIterator objects(document->Tree(), {xxSelfLoadingObject::classType});
        return loader.LoadFrame(frame, objects, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    cvtest::TempDir dir;
    CfxComPtr<host::ContainerRoot> container = host::ContainerRoot::Create();
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    xxTrajectory* trajectory = nullptr;
};

// Reads the field's values with the third axis varying fastest, the order the expected values of
// FldParameters::Values are compared in.
std::vector<float> ValuesOf(xxScalarFieldBase& field) {
    std::vector<float> values;
    auto accessor = field.GetFieldAccessor(0, true, false, false);
    const xxGridGeometry& grid = accessor->Grid();
    for (int i = 0; i < grid.Count(1); ++i)
        for (int j = 0; j < grid.Count(2); ++j)
            for (int k = 0; k < grid.Count(3); ++k) values.push_back(static_cast<float>(accessor->ValueAt(i, j, k)));
    return values;
}

// Of six fields only `good` is entered. The others have a key with more after ".fld", a key
// without the root name, a file of version 2, a directory in place of a file, or no file at all.
TEST(FldScan, EntersTheFieldsWhoseFilesReadAndOnlyNewOnes) {
    FldRun run;
    run.dir.Put("run.fld", cvtest::MakeFld());
    std::string bad = cvtest::MakeFld();
    bad[4] = 2;  // version 2
    run.dir.Put("bad.fld", bad);
    run.dir.Put("run_bad.fld", bad);
    std::filesystem::create_directory(run.dir.File("run_dir.fld"));
    xxFloatField& good = run.Field();
    const xxFloatField* skipped[] = {&run.Field("%RootName%.fld.bak"), &run.Field("bad.fld"),
                                     &run.Field("%RootName%_bad.fld"), &run.Field("%RootName%_dir.fld"),
                                     &run.Field("%RootName%_missing.fld")};
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    ASSERT_EQ(loader->Known().size(), 1u);
    const cartovane::FldFrameInfo info = loader->Known().at(&good);
    EXPECT_EQ(info.headerSize, 32);
    // 2 x 3 x 4 = 24 points of 4 bytes, plus 116 bytes, give 212 bytes per frame. The frame count
    // of 3 comes from the file, while GetNumFrames stays at -1.
    EXPECT_EQ(info.frameSize, 116 + 4 * 24);
    EXPECT_EQ(info.frameCount, 3);
    for (const xxFloatField* field : skipped) EXPECT_EQ(loader->Known().count(const_cast<xxFloatField*>(field)), 0u);
    EXPECT_EQ(loader->GetTrajectoryType(), "fld");
    EXPECT_EQ(loader->GetNumFrames(), -1);

    // A second Init: the new field is entered, the known one keeps what was learnt of its file.
    FldParameters wide;
    wide.headerSize = 64;
    run.dir.Put("run.fld", cvtest::MakeFld(wide));
    run.dir.Put("run_other.fld", cvtest::MakeFld(wide));
    xxFloatField& other = run.Field("%RootName%_other.fld");
    // run.fld now has a 64-byte header, but `good` still reports 32, so a field already known is
    // not scanned again.
    ASSERT_TRUE(loader->Init(run.trajectory, {xxSelfLoadingObject::classType}));
    ASSERT_EQ(loader->Known().size(), 2u);
    EXPECT_EQ(loader->Known().at(&good).headerSize, 32);
    EXPECT_EQ(loader->Known().at(&other).headerSize, 64);
}

// A model with a symmetry system is walked below the system.
TEST(FldScan, WalksTheSymmetrySystemOfAPeriodicModel) {
    FldRun run;
    run.dir.Put("run.fld", cvtest::MakeFld());
    auto group = std::make_unique<xxSpaceGroup>();
    // A 20 x 21 x 22 cell with all three angles at pi/2.
    group->SetCellParameters(20, 21, 22, 1.5707963267948966, 1.5707963267948966, 1.5707963267948966, false);
    auto& system = run.document->Tree().CreateChild<xxMultiScaleSymmetrySystem>(std::move(group));
    auto& inside = system.CreateChild<xxFloatField>();
    inside.SetLoadKey("%RootName%.fld");
    inside.SetLoaderClass("FieldLoader");
    xxFloatField& outside = run.Field();
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    // Only the field inside the system is entered; the one directly under the tree is not walked
    // to.
    EXPECT_EQ(loader->Known().count(&inside), 1u);
    EXPECT_EQ(loader->Known().count(&outside), 0u);
}

// Frames are asked for out of order (1, 0, 2). Each load both fills the values and moves the
// region's origin to that frame's origin.
TEST(FldFrames, EachFrameReadsIntoTheFieldWithItsRegion) {
    FldRun run;
    FldParameters p;
    p.counts = {10, 10, 10};
    p.spacing = 0.5;
    run.dir.Put("run.fld", cvtest::MakeFld(p));
    xxFloatField& field = run.Field();
    field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 10, 10, 10), 3);
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    for (int n : {1, 0, 2}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(run.Load(*loader, n));
        EXPECT_EQ(ValuesOf(field), p.Values(n));
        const xxGridGeometry grid = field.GetStorageGrid();
        EXPECT_EQ(grid.Region().Origin(), FldParameters::Origin(n));
        // Vectors of 10 spacings over 10 points: the region spans 9.
        EXPECT_EQ(grid.Region().Edge(1), (xxPoint3d{4.5, 0, 0}));
        EXPECT_EQ(grid.Region().Edge(3), (xxPoint3d{0, 0, 4.5}));
        EXPECT_DOUBLE_EQ(grid.Spacing(2), 0.5);
    }
    // The frame shown asked again opens nothing; a clone has loaded no frame.
    field.ClearValues();
    // The loader holds 2 as its current frame, so this call reads nothing and the cleared field
    // stays empty.
    ASSERT_TRUE(run.Load(*loader, 2));
    EXPECT_FALSE(field.HasValues());
    std::unique_ptr<xxFrameProvider> clone = loader->Clone();
    EXPECT_EQ(dynamic_cast<xxLoadFLD&>(*clone).CurrentFrame(), xxFrameLoader::kNoFrame);
    // A clone has no current frame, so the same frame 2 is read and fills the field again.
    ASSERT_TRUE(clone->LoadFrame(2, *std::make_unique<xxModelIterator>(run.document->Tree(),
                                                                        std::vector<unsigned>{xxSelfLoadingObject::classType}),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ValuesOf(field), p.Values(2));
}

// A field without a storage region takes the frame's 2 x 3 x 4 grid. A field whose region is 2 x 3
// x 5 keeps its own value of 7 and records a load failure that names both grids.
TEST(FldFrames, AFieldTakesAFrameOnlyOfItsOwnGridOrNone) {
    FldRun run;
    run.dir.Put("run.fld", cvtest::MakeFld());  // 2 x 3 x 4
    xxFloatField& gridless = run.Field();
    xxFloatField& other = run.Field();
    other.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 3, 5), 3);
    // Writes 7 at the first point of `other`, so it can be seen whether the frame overwrote the
    // field.
    other.GetFieldAccessor(0, true, false, false)->WriteAndAdvance(7.0);
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    ASSERT_TRUE(run.Load(*loader, 1));

    EXPECT_EQ(gridless.GetStorageGrid().Count(3), 4);
    EXPECT_EQ(ValuesOf(gridless), FldParameters{}.Values(1));
    EXPECT_FALSE(gridless.GetLoadFailure());
    EXPECT_EQ(other.GetStorageGrid().Count(3), 5);
    EXPECT_EQ(ValuesOf(other)[0], 7.0f);
    ASSERT_TRUE(other.GetLoadFailure());
    EXPECT_EQ(other.GetLoadFailure()->Description(),
              "The FLD frame's grid of 2 x 3 x 4 points differs from the field's of 2 x 3 x 5.");

    // No source: the field stays as it is.
    cartovane::CFLDImportExport().Load(nullptr, &gridless);
    EXPECT_EQ(ValuesOf(gridless), FldParameters{}.Values(1));
}

// Frames the file lacks load nothing and open nothing: the field keeps the frame it shows.
TEST(FldFrames, AFrameTheFileLacksLoadsNothing) {
    // Frames 3, 2147483647 and -1 lie outside 0 to 2. Each returns true without any stream being
    // served, and the field keeps frame 2.
    FldRun run;
    run.dir.Put("run.fld", cvtest::MakeFld());
    xxFloatField& field = run.Field();
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    ASSERT_TRUE(run.Load(*loader, 2));
    // An empty ServedStreams makes any stream request fail, so a served count of 0 shows that
    // nothing was opened.
    cvtest::ServedStreams streams;  // none to serve: a stream asked for fails the frame
    for (int n : {3, 2147483647, -1}) EXPECT_TRUE(run.Load(*loader, n)) << n;
    EXPECT_EQ(streams.Served(), 0u);
    EXPECT_EQ(ValuesOf(field), FldParameters{}.Values(2));
}

// The only field has a key that is not an FLD key, so the loader knows no fields.
TEST(FldFrames, WithoutFieldsLoadFrameReturnsAtOnce) {
    FldRun run;
    run.Field("%RootName%.trj");
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    cvtest::ServedStreams streams;
    EXPECT_TRUE(run.Load(*loader, 0));
    EXPECT_EQ(streams.Served(), 0u);
}

// A stream that cannot be set up fails the frame with its failure, and the frame is not taken
// as loaded: asked again it is loaded, not answered with the frame shown before.
TEST(FldFrames, AFailedOpenOrSeekLeavesTheFrameToLoadAgain) {
    // Three streams are served in turn: the first for frame 0, the broken one for the first try at
    // frame 1, and the last for the retry of frame 1.
    for (Op failing : {Op::Open, Op::Seek}) {
        SCOPED_TRACE(cvtest::RecordingStream::Name(failing));
        FldRun run;
        const std::string bytes = cvtest::MakeFld();
        run.dir.Put("run.fld", bytes);
        xxFloatField& field = run.Field();
        std::unique_ptr<xxLoadFLD> loader = run.Loader();
        cvtest::ServedStreams streams;
        streams.Add(bytes);
        cvtest::RecordingStream& broken = streams.Add(bytes);
        broken.RecordLastError(true);
        broken.FailNth(failing, 1, STG_E_READFAULT);
        streams.Add(bytes);

        ASSERT_TRUE(run.Load(*loader, 0));
        // Thrown returns the CfxResult that the load throws, so its HRESULT and description can be
        // checked.
        const Cfx::CfxResult r = cvtest::Thrown([&] { run.Load(*loader, 1); });
        EXPECT_EQ(r.Hr(), STG_E_READFAULT);
        EXPECT_EQ(r.Description(), std::string("RecordingStream: injected ") + cvtest::RecordingStream::Name(failing) +
                                       " failure");
        // After the failure the field still shows frame 0.
        EXPECT_EQ(ValuesOf(field), FldParameters{}.Values(0));
        ASSERT_TRUE(run.Load(*loader, 1));
        EXPECT_EQ(ValuesOf(field), FldParameters{}.Values(1));
        ASSERT_EQ(streams.Served(), 3u);

        // Binary mode before Open, then the seek from the start to the frame.
        std::vector<std::string> calls;
        for (const auto& call : streams.At(2).Calls()) calls.push_back(cvtest::RecordingStream::Name(call.op));
        calls.resize(3);
        EXPECT_EQ(calls, (std::vector<std::string>{"SetBinaryMode", "Open", "Seek"}));
        const auto seeks = streams.At(2).CallsOf(Op::Seek);
        // The seek for frame 1 goes to the header plus one frame: 32 + 212 = 244 bytes from the
        // start.
        EXPECT_EQ(seeks[0].offset, 32 + 212);
        EXPECT_EQ(seeks[0].origin, SB_SEEK_SET);
    }
}

// Frames from 2^31 bytes on: reached in steps of signed 32-bit seeks. The file is sparse: a
// header of 2^31 - 1 bytes and three frames, of which frame 1 and 2 lie past 2^31.
TEST(FldFrames, FramesPast2GiBAreReached) {
    // The file is written sparse, so a header of about 2 GiB costs little disk space.
    FldRun run;
    FldParameters p;
    // 1 x 1 x 2 points keep each frame small; SectionSize gives its size in bytes.
    p.counts = {1, 1, 2};
    const std::uint64_t header = 2147483647, frame = *fld::SectionSize(p.counts);
    {
        std::ofstream out(run.dir.File("run.fld"), std::ios::binary);
        const std::string small = cvtest::MakeFld(p);  // a header of 32 bytes
        out.write(small.data(), 32);
        // The header size is overwritten at byte 8 with 2147483647, written as the host's four
        // bytes.
        out.seekp(8);
        const auto h = static_cast<std::uint32_t>(header);
        out.write(reinterpret_cast<const char*>(&h), 4);
        for (std::size_t n = 0; n < 3; ++n) {
            // Frame n starts at header + n x frame. Frame 0 starts at 2147483647, the largest
            // signed 32-bit offset, and frames 1 and 2 start beyond it.
            out.seekp(static_cast<std::streamoff>(header + n * frame));
            out.write(small.data() + 32 + n * frame, static_cast<std::streamsize>(frame));
        }
    }
    xxFloatField& field = run.Field();
    std::unique_ptr<xxLoadFLD> loader = run.Loader();
    ASSERT_EQ(loader->Known().size(), 1u);
    // The order 2, 1, 0 leaves frame 0 current, so the load of frame 2 below has to open and seek
    // again.
    for (int n : {2, 1, 0}) {
        ASSERT_TRUE(run.Load(*loader, n));
        EXPECT_EQ(ValuesOf(field), p.Values(n));
    }

    cvtest::ServedStreams streams;
    // The stream served here holds no bytes; only the seeks it records are checked.
    streams.Add("");
    field.ClearValues();
    ASSERT_TRUE(run.Load(*loader, 2));
    std::vector<std::pair<LONG, DWORD>> seeks;
    for (const auto& call : streams.At(0).CallsOf(Op::Seek)) seeks.emplace_back(call.offset, call.origin);
    seeks.resize(2);  // the loader's; the field's own reading follows
    // Frame 2 is reached in two steps: first an absolute seek to the header at 2147483647, then a
    // relative seek of 2 x frame, because the whole offset does not fit in a signed 32-bit LONG.
    EXPECT_EQ(seeks, (std::vector<std::pair<LONG, DWORD>>{{2147483647, SB_SEEK_SET},
                                                          {static_cast<LONG>(2 * frame), SB_SEEK_CUR}}));
}

}  // namespace
