// The Plurion run import: the fields and trajectory a parameter file gives a document, runs
// whose step texts are padded or plain, the colour maps, the failures in their order, and a run
// saved and read back.
#include "formats/meso/plurion_par_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/meso.h"
#include "documents/xsd_file.h"
#include "formats/meso/meso_test_support.h"
#include "formats/meso/plurion_par_loader.h"
#include "frame/clsids.h"
#include "host/streams.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "utilities/trajectory.h"

namespace {

using cvtest::FieldValues;
using cvtest::RecordingStream;

// ProgID of the Plurion parameter import component; every import and exporter in these tests is
// created from it.
constexpr char kPar[] = "SDCartovane.PlurionParImpExp";
// A run with beads A and B, a density frame every 100 steps and a 2 x 1 x 2 grid of spacing 0.5.
// Its system name "run" equals the stem of the default file name "run.Plurion_par", so the name
// check that fails the "Run" case below passes here.
const std::string kRun = "bead\nname A\nbead\nname B\n\nsimulation_control\ndensity_frame 100\n\nsystem\nname run\ngrid 2 1 2 0.5\n\n";

// A collection of the run's 2 x 1 x 2 grid.
std::string Coll(double a, double b, double c, double d) {
    // Writes the "#GRID" header with the run's counts and spacing, then the four values two to a
    // line. The tests expect them back from FieldValues in the order written: Coll(2, 4, 6, 8)
    // reads back as {2, 4, 6, 8}.
    std::ostringstream out;
    out << "#GRID 2 1 2 0.5 " << a << " " << b << "\n" << c << " " << d << "\n";
    return out.str();
}

// The base fixture supplies the document, NewDocument, Import and ChildrenOf. Each test gets its
// own temporary directory for the parameter, frame and mask files.
class PlurionParImport : public cvtest::MesoImportTest {
protected:
    // The document's URL is set to the parameter file before the import, so it names the directory
    // that holds the frame files. A real file stream is used because the component refuses a
    // stream with no file path behind it (see StreamDocumentAndContainerRoot).
    HRESULT ImportFile(const std::string& path) {
        if (!document) NewDocument();
        document->SetURL(path);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        return Import(kPar, stream.Get());
    }
    // Writes the text into the temporary directory under the given name and imports that file. The
    // default name makes the run's root name "run".
    HRESULT ImportText(const std::string& text, const char* name = "run.Plurion_par") {
        return ImportFile(dir->Put(name, text));
    }
    // Steps 100 and 200 of beads A and B, the step written as stepText gives it.
    void PutFrames(std::string (*stepText)(int)) {
        // f is 1 at step 100 and 2 at step 200, so at step 200 A density is 2, 4, 6, 8, B density
        // 0, 0, 0, 16 and B potential ends in 4, while A potential is -2 at both steps. The names
        // follow the load keys "%RootName%.dens.A.%TimeStep%.Plurion_coll" with the step written
        // by stepText.
        for (int step : {100, 200}) {
            const double f = step / 100.0;
            dir->Put("run.dens.A." + stepText(step) + ".Plurion_coll", Coll(1 * f, 2 * f, 3 * f, 4 * f));
            dir->Put("run.dens.B." + stepText(step) + ".Plurion_coll", Coll(0, 0, 0, 8 * f));
            dir->Put("run.pot.A." + stepText(step) + ".Plurion_coll", Coll(-2, -2, -2, -2));
            dir->Put("run.pot.B." + stepText(step) + ".Plurion_coll", Coll(-1, 0, 1, 2 * f));
        }
    }
    // Looks the field up by name among the float-field children of the tree. Callers assert it
    // against null before using it.
    xxFloatField* Field(const std::string& name) const {
        return static_cast<xxFloatField*>(document->Tree().FindChild(name, xxFloatField::classType));
    }
    // Names in the tree's child order, so a comparison also checks the order in which the import
    // made the fields.
    std::vector<std::string> FieldNames() const {
        std::vector<std::string> names;
        for (const xxFloatField* f : ChildrenOf<xxFloatField>()) names.push_back(f->GetName());
        return names;
    }
    std::vector<xxTrajectory*> Trajectories() const { return ChildrenOf<xxTrajectory>(); }
    // Counts the excluded entries from the bottom of the map and fails the test if any entry after
    // the first included one is excluded. With 256 entries and the lower half excluded, it returns
    // 128.
    static int Excluded(const xxColorMap& map) {
        int n = 0;
        while (n < map.GetSizeMap() && map.IsExcluded(n)) ++n;
        for (int i = n; i < map.GetSizeMap(); ++i) EXPECT_FALSE(map.IsExcluded(i)) << "excluded entries are the lowest";
        return n;
    }
    // Description of the last error recorded by the failing call.
    static std::string Error() { return Cfx::GetLastError().description; }

    // Held by pointer so looping tests can swap in an empty directory, leaving none of the
    // previous case's frame files behind.
    std::unique_ptr<cvtest::TempDir> dir = std::make_unique<cvtest::TempDir>();
};

// Step 100 as "100".
std::string Plain(int step) { return std::to_string(step); }
// Pads the step with zeros to six characters: 100 becomes "000100".
std::string Padded(int step) {
    std::string text = std::to_string(step);
    return std::string(6 - text.size(), '0') + text;
}

TEST_F(PlurionParImport, RunsWithPlainAndPaddedStepsGiveFieldsAndShowTheLastFrame) {
    // Both forms must give the same fields and frames. The trace shows "100" or "000100" for the
    // form that failed.
    for (auto* stepText : {&Plain, &Padded}) {
        SCOPED_TRACE(stepText(100));
        // A fresh directory and document per form, so only this form's frame files exist and the
        // fields start from none.
        dir = std::make_unique<cvtest::TempDir>();
        NewDocument();
        PutFrames(stepText);
        ASSERT_EQ(ImportText(kRun), S_OK) << Error();
        // Densities come before potentials, and within each kind A comes before B, following the
        // bead order.
        EXPECT_EQ(FieldNames(), (std::vector<std::string>{"A Density", "B Density", "A Potential", "B Potential"}));
        const auto& meso = static_cast<const xxMesoTreeRoot&>(document->Tree());
        struct Expected {
            const char* name;
            const char* key;
            const char* bead;
            bool visible;
            std::vector<double> values;  // of step 200
            double min, max;
            bool cropLow;
            int excluded;
        };
        // Colour-map ranges and exclusions come from the values of step 200, the frame shown after
        // the import. Only densities crop low. The B potential range -1 ... 4 therefore excludes
        // nothing.
        const Expected expected[] = {
            // mean 5 of 2 ... 8: ceil(3 / 6 * 256)
            {"A Density", "%RootName%.dens.A.%TimeStep%.Plurion_coll", "A", true, {2, 4, 6, 8}, 2, 8, true, 128},
            // mean 4 of 0 ... 16: ceil(4 / 16 * 256)
            {"B Density", "%RootName%.dens.B.%TimeStep%.Plurion_coll", "B", true, {0, 0, 0, 16}, 0, 16, true, 64},
            // no maximum above 0: 0 ... 1
            {"A Potential", "%RootName%.pot.A.%TimeStep%.Plurion_coll", "A", false, {-2, -2, -2, -2}, 0, 1, false, 0},
            {"B Potential", "%RootName%.pot.B.%TimeStep%.Plurion_coll", "B", false, {-1, 0, 1, 4}, -1, 4, false, 0},
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.name);
            xxFloatField* field = Field(e.name);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->GetLoadKey(), e.key);
            EXPECT_EQ(field->GetLoaderClass(), "Plurion_collLoader");
            // Each field takes the colour of the bead type it belongs to, as held by the meso tree
            // root.
            EXPECT_EQ(field->GetColor(), meso.FindBeadType(e.bead).GetColor());
            EXPECT_EQ(field->IsVisible(), e.visible);
            EXPECT_EQ(FieldValues(*field), e.values);
            EXPECT_FALSE(field->GetLoadFailure());
            const xxColorMap* map = field->GetColorMap();
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->GetMinValue(), e.min);
            EXPECT_EQ(map->GetMaxValue(), e.max);
            EXPECT_EQ(map->GetCropLow(), e.cropLow);
            // No field crops high, whatever its range.
            EXPECT_FALSE(map->GetCropHigh());
            EXPECT_EQ(Excluded(*map), e.excluded);
        }
        // The import adds exactly one trajectory over the run's frame files.
        ASSERT_EQ(Trajectories().size(), 1u);
        xxTrajectory& t = *Trajectories().front();
        EXPECT_EQ(t.GetTrajectoryType(), "Plurion_par");
        // The trajectory drives self-loading objects, the fields that reload themselves from their
        // load keys.
        EXPECT_EQ(t.ClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
        // Two frames, one per step found. The current frame is the last one, frame 2 at simulation
        // step 200. Frame 1's time is 100, the first density_frame.
        EXPECT_EQ(t.GetNumFrames(), 2);
        EXPECT_EQ(t.GetCurrentFrame(), 2);
        EXPECT_EQ(t.GetSimulationStep(), 200);
        EXPECT_EQ(t.GetFrameTime(1), 100.0);
        // Moving to frame 1 reloads every field from its step-100 file, for example A density from
        // Coll(1, 2, 3, 4).
        ASSERT_TRUE(t.SetCurrentFrame(1));
        EXPECT_EQ(FieldValues(*Field("A Density")), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(FieldValues(*Field("B Potential")), (std::vector<double>{-1, 0, 1, 2}));
    }
}

// Each case gives a parameter text, the file it is saved as, and the expected count and edge along
// i. The edges come from spacing * max(nx - 1, 1): 1 point of 0.5 gives 0.5, 4 points of 0.1 give
// float(0.1f * 3), 2 points of 1 give 1, and the defaults give 10 points with an edge of 9.
TEST_F(PlurionParImport, GridAndNames) {
    struct Case {
        const char* what;
        std::string text;
        const char* file;
        int nx;
        double edge;  // along i, spacing * max(nx - 1, 1) in single precision
    };
    const Case cases[] = {
        {"one point per axis has edges of the spacing", "bead\nname A\nsystem\ngrid 1 1 1 0.5\n", "run.Plurion_par", 1, 0.5},
        {"no name line", "bead\nname A\nsystem\ngrid 4 1 1 0.1\n", "other.Plurion_par", 4, double(0.1f * 3.0f)},
        {"a name equal to the file's", "bead\nname A\nsystem\nname x.y\ngrid 2 2 2 1\n", "x.y.Plurion_par", 2, 1.0},
        {"the defaults", "bead\nname A\n", "run.Plurion_par", 10, 9.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        ASSERT_EQ(ImportText(c.text, c.file), S_OK) << Error();
        // With only bead A, the import makes one density and one potential field.
        ASSERT_EQ(FieldNames(), (std::vector<std::string>{"A Density", "A Potential"}));
        const xxGridGeometry grid = Field("A Density")->GetStorageGrid();
        EXPECT_EQ(grid.Count(1), c.nx);
        EXPECT_EQ(grid.Region().Edge(1).x, c.edge);
        // The grid always starts at the origin, whatever the counts.
        EXPECT_EQ(grid.Region().Origin(), xxPoint3d::origin);
        // The trajectory is made even when no frame file exists, with zero frames.
        EXPECT_EQ(Trajectories().front()->GetNumFrames(), 0) << "no frame files";
        EXPECT_EQ(Excluded(*Field("A Density")->GetColorMap()), 128) << "no values: taken as 0 ... 1 with mean 0.5";
    }
}

// Each failure with its result and text, in the order the import meets them; fields made before
// a later failure stay.
TEST_F(PlurionParImport, FailuresComeInTheirOrder) {
    // The expected messages are compared character for character with the component's text.
    const std::string systemName =
        "When importing a Plurion_par as an MTD, all associated files ( *_Coll, *_Ther, *_Rst) must have the same root "
        "name.\nThe current Plurin_par, has a System/Name attribute that differs from its file name, so will have "
        "produced output with that different name.\n\nPlease rename the Plurion_par file consistent with the "
        "associated results files, and also edit or remove the System/Name attribute.";
    const std::string sizes =
        "All three grid sizes, indicating the number of data points, must be integer numbers greater than 0.";
    const std::string spacing = "Grid spacing must be more than 0.0.";
    // Most failures return E_UNEXPECTED and leave no field; the cases below override that.
    struct Case {
        const char* what;
        std::string text;
        std::string message;
        std::size_t fieldsLeft = 0;
        HRESULT hr = E_UNEXPECTED;
    };
    // The order is what this table pins down. In the "Run" case, the name mismatch is reported
    // although its grid of zeros would also fail, because the name comparison is case-sensitive
    // and comes first. A count of 0 is reported before its spacing of 0. A spacing of 1e30 over
    // 2147483646 intervals overflows a float edge and is reported as a spacing fault. The mask
    // check comes after the fields of bead A are made, so those two stay.
    const Case cases[] = {
        {"an empty file", "", "The file is empty"},
        {"a name in another case", "bead\nname A\nsystem\nname Run\ngrid 0 0 0 0\n", systemName},
        {"a count of 0, before the spacing", "system\ngrid 2 0 2 0\n", sizes},
        {"a negative count", "system\ngrid -1 2 2 1\n", sizes},
        {"a spacing of 0", "system\ngrid 2 2 2 0\n", spacing},
        {"a spacing that is no number", "system\ngrid 2 2 2 nan\n", spacing},
        {"an edge beyond float", "system\ngrid 2147483647 2 2 1e30\n", spacing},
        {"a grid no field can hold", "system\ngrid 2000000 2000000 2000000 1e-9\n",
         "A grid of 2000000 x 2000000 x 2000000 points cannot be stored", 0, E_INVALIDARG},
        {"a missing mask, after the fields", "bead\nname A\nsimulation_control\nmask_flag 1\n",
         "Cant find mask file associated with par file.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        EXPECT_EQ(ImportText(c.text), c.hr);
        EXPECT_EQ(Error(), c.message);
        // Every failure carries the component's class id, whatever step raised it.
        EXPECT_EQ(Cfx::GetLastError().clsid, cartovane::CLSID_PlurionParImpExp);
        EXPECT_EQ(ChildrenOf<xxFloatField>().size(), c.fieldsLeft);
        // No failure case leaves a trajectory, not even the mask failure that keeps its fields, so
        // the trajectory is added after the mask step.
        EXPECT_TRUE(Trajectories().empty());
    }
}

// What the import is given: no stream, a stream whose size cannot be had, one with no file
// behind it (refused before it is read), no document; without a container root it fails after
// its fields. The export does nothing.
TEST_F(PlurionParImport, StreamDocumentAndContainerRoot) {
    // Each case removes one thing the import needs: the stream, the document, a working GetSize,
    // or the stream's file path.
    struct Case {
        const char* what;
        bool nullStream, nullDocument, filePath;
        std::optional<HRESULT> sizeFails;
        HRESULT hr;
        std::string message;
    };
    const Case cases[] = {
        {"no stream", true, false, true, {}, E_POINTER, "Stream required in call to Import."},
        {"no document", false, true, true, {}, E_POINTER, Cfx::CfxResult::StandardDescription(E_POINTER)},
        {"a size that cannot be had", false, false, true, STG_E_READFAULT, STG_E_READFAULT,
         "RecordingStream: injected GetSize failure"},
        {"no file path", false, false, false, {}, E_UNEXPECTED, "Plurion_par files may only be imported from file-system."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        // An in-memory stream holding kRun. Only cases with filePath give it a path, and no file
        // needs to exist there.
        RecordingStream stream(kRun);
        if (c.filePath) stream.SetFilePath(dir->File("run.Plurion_par"));
        // The first GetSize fails with the given result and the stream records its own error. The
        // expected description is therefore the stream's text, and the expected result is that
        // same failure code.
        if (c.sizeFails) {
            stream.FailNth(RecordingStream::Op::GetSize, 1, *c.sizeFails);
            stream.RecordLastError(true);
        }
        // Made through the fixture's Create; compare the importer made at the end of this test,
        // which has no container root.
        CfxComPtr<ISBImporter> importer = Create<ISBImporter>(kPar);
        EXPECT_EQ(importer->Import(c.nullStream ? nullptr : &stream,
                                   c.nullDocument ? nullptr : static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}),
                  c.hr);
        EXPECT_EQ(Error(), c.message);
        // None of these cases adds a field.
        EXPECT_TRUE(ChildrenOf<xxFloatField>().empty());
        if (!c.filePath) {
            // A stream with no file path is refused before any byte is read, so its position is
            // still 0.
            EXPECT_EQ(stream.Position(), 0u) << "refused before it is read";
        }
    }
    // The component imports only. Export returns E_NOTIMPL even with null arguments.
    EXPECT_EQ(Create<ISBExporter>(kPar)->Export(nullptr, nullptr, VARIANT{}), E_NOTIMPL);

    NewDocument();
    // A written copy of kRun, so the fields can be built from it.
    document->SetURL(dir->Put("run.Plurion_par", kRun));
    CfxComPtr<ISBImporter> unconnected;
    // Made directly through CfxCreateImpl, this importer has no container root connected to it.
    ASSERT_EQ(Cfx::CfxCreateImpl(kPar, nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter, unconnected.OutVoid(), false),
              S_OK);
    RecordingStream run(kRun);
    run.SetFilePath(dir->File("run.Plurion_par"));
    // The import still builds the run's four fields, then fails with E_UNEXPECTED when it reaches
    // the step that needs the container root. The fields stay and no trajectory is added.
    EXPECT_EQ(unconnected->Import(&run, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}), E_UNEXPECTED);
    EXPECT_EQ(Error(), "No container root is connected");
    EXPECT_EQ(ChildrenOf<xxFloatField>().size(), 4u);
    EXPECT_TRUE(Trajectories().empty());
}

// The run's mask, read beside the parameter file when mask_flag is set: a mask that cannot be
// read inside leaves the run without one and the import succeeds.
TEST_F(PlurionParImport, TheMaskStep) {
    // mask is the text written to "run.mask.Plurion_ascii", or nothing when the file is left out.
    // masked tells whether a boolean mask field should appear.
    struct Case {
        const char* what;
        const char* maskFlag;
        std::optional<std::string> mask;  // the file beside the run
        HRESULT hr;
        bool masked;
    };
    // The good mask holds two slabs of two lines of two digits, separated by blank lines, matching
    // the 2 x 2 x 2 grid. A single slab, or text that is not 0/1 digits, gives no mask but the
    // import still succeeds. A set flag with no file fails.
    const Case cases[] = {
        {"a mask read", "1", "01\n10\n\n11\n00\n\n", S_OK, true},
        {"a mask that cannot be read", "2", "0x\n", S_OK, false},
        {"a mask of one slab", "1", "01\n10\n", S_OK, false},
        {"no mask flag: the file is not read", "0", "01\n10\n\n11\n00\n\n", S_OK, false},
        {"no mask", "1", std::nullopt, E_UNEXPECTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir = std::make_unique<cvtest::TempDir>();
        NewDocument();
        if (c.mask) dir->Put("run.mask.Plurion_ascii", *c.mask);
        EXPECT_EQ(ImportText(std::string("bead\nname A\nsimulation_control\nmask_flag ") + c.maskFlag +
                             "\n\nsystem\ngrid 2 2 2 0.5\n"),
                  c.hr)
            << Error();
        // Both fields of bead A exist in every case, including the missing mask, because the
        // fields are made before the mask step.
        EXPECT_EQ(ChildrenOf<xxFloatField>().size(), 2u);
        const std::vector<xxBoolField*> masks = ChildrenOf<xxBoolField>();
        ASSERT_EQ(masks.size(), c.masked ? 1u : 0u);
        // Only a successful import adds the trajectory.
        EXPECT_EQ(Trajectories().size(), c.hr == S_OK ? 1u : 0u);
        if (!c.masked) continue;
        // The mask is named after the run's root, uses the fields' spacing of 0.5, and takes its
        // values in the file's reading order: 01 10 then 11 00.
        EXPECT_EQ(masks[0]->GetName(), "run.mask");
        EXPECT_EQ(masks[0]->GetStorageGrid().Region().Edge(1).x, 0.5) << "the spacing of the run's fields";
        EXPECT_EQ(FieldValues(*masks[0]), (std::vector<double>{0, 1, 1, 0, 1, 1, 0, 0}));
    }
}

TEST_F(PlurionParImport, TheFrameLoaderAnswersForItsRuns) {
    // The frame loader is checked on its own, with no run loaded.
    cartovane::PlurionParLoader loader;
    EXPECT_EQ(loader.GetTrajectoryType(), "Plurion_par");
    EXPECT_EQ(loader.GetFileExtension(), "Plurion_par");
    EXPECT_TRUE(loader.IsFileExtension("Plurion_par"));
    // Extension matching is case-sensitive and accepts only "Plurion_par".
    EXPECT_FALSE(loader.IsFileExtension("plurion_par"));
    EXPECT_FALSE(loader.IsFileExtension("Dpd_par"));
    EXPECT_EQ(loader.GetFileFilter(), "Plurion Par Files *.Dpd_par) |*.Plurion_par|");
    // A loader with no run reports -1 frames.
    EXPECT_EQ(loader.GetNumFrames(), -1);
    EXPECT_EQ(loader.DefaultClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
    // The loader class is registered and can be found under this upper-case name.
    EXPECT_NE(xxClass::FindClassIfExists("PLURION_PARLoader"), nullptr);
}

// A run saved as ".mtd" under its own name beside its frame files reads back with its fields and
// their properties and plays the same frames.
TEST_F(PlurionParImport, ARunSavedAsMtdAndReadBackPlaysTheSameFrames) {
    PutFrames(&Padded);
    ASSERT_EQ(ImportText(kRun), S_OK) << Error();
    // Keeps the imported document so its frames can be compared with the read-back one.
    const CfxComPtr<host::Model3dDocument> original = document;
    // Saved beside the frame files, so the read-back run's root name "run" resolves to the same
    // "run.dens..." and "run.pot..." files.
    const std::string mtd = dir->File("run.mtd");
    ASSERT_TRUE(ExportTo("SDCartovane.MTDImportExport", mtd));
    const CfxComPtr<host::Model3dDocument> back = ReadBack("SDCartovane.MTDImportExport", mtd);
    ASSERT_TRUE(back);
    // Comparing the two trees' XSD text covers every stored property at once.
    EXPECT_EQ(XsdText(back->Tree()), XsdText(original->Tree())) << "names, keys, loaders, colours, grids, maps";

    const auto trajectory = [](host::Model3dDocument& d) { return d.Tree().ChildrenOf<xxTrajectory>().front(); };
    xxTrajectory& played = *trajectory(*back.Get());
    // The read-back trajectory finds the same two frames. On failure, the message shows the
    // loader's error.
    ASSERT_EQ(played.GetNumFrames(), 2) << played.GetLoaderError();
    EXPECT_EQ(played.ClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
    // Both documents are moved to the same frame and their four fields compared pairwise in tree
    // order.
    for (int frame : {1, 2}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(played.SetCurrentFrame(frame));
        ASSERT_TRUE(trajectory(*original.Get())->SetCurrentFrame(frame));
        const auto fields = back->Tree().ChildrenOf<xxFloatField>();
        const auto originalFields = original->Tree().ChildrenOf<xxFloatField>();
        ASSERT_EQ(fields.size(), 4u);
        for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(FieldValues(*fields[i]), FieldValues(*originalFields[i]));
    }
}

}  // namespace
