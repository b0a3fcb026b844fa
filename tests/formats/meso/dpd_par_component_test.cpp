// The DPD run import: the fields, sets and trajectory a parameter file gives a document, where
// the grid and density come from, the failures in their order, and a run saved and read back.
#include "formats/meso/dpd_par_component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/meso.h"
#include "documents/xsd_file.h"
#include "datamodel/molecule_set.h"
#include "formats/meso/meso_test_support.h"
#include "frame/clsids.h"
#include "host/streams.h"
#include "support/dpd_xyz_file.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "utilities/trajectory.h"

namespace {

using cvtest::DpdXyzContent;
using cvtest::FieldValues;
using cvtest::RecordingStream;

constexpr char kPar[] = "SDCartovane.DPDParImpExp";
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::string kRun =
    "quantities\nbeads 2\nmolecules 1\n\n"
    "bead\nname A\nbead\nname B\nmolecule\nname M1\n\n"
    "simulation\ntime_steps 20\ndensity_frame 10\nxyz_frame_multiple 1\n\n"
    "system\ndensity 3.0\ngrid 2 2 2 1.0\n\n";

// A density grid of n x n x n points, every value v.
std::string Den(int n, double v) {
    std::string text = std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n) + " 1.0\n";
    for (int i = 0; i < n * n * n; ++i) text += std::to_string(v) + (i % 8 == 7 ? "\n" : " ");
    return text;
}

// molecules molecules of the beads A and B, bonded, in a box of 2.
std::string Xyz(int molecules) {
    DpdXyzContent c;
    c.box = {2, 2, 2};
    c.beads = {{1, -1, -1, "A"}, {0, -1, -1, "B"}};
    c.molecules = molecules;
    return cvtest::MakeDpdXyz(c).Bytes();
}

class DpdParImport : public cvtest::MesoImportTest {
protected:
    // Imports the parameter file at path into the test's document, whose file it becomes.
    HRESULT ImportFile(const std::string& path) {
        if (!document) NewDocument();
        document->SetURL(path);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        return Import(kPar, stream.Get());
    }
    HRESULT ImportText(const std::string& text) { return ImportFile(dir.Put("run.Dpd_par", text)); }
    // A run of steps 10 and 20: the fields' values and the molecule count grow with the step.
    void PutFrames() {
        dir.Put("run.00000010.A.Dpd_den", Den(2, 1.0));
        dir.Put("run.00000010.B.Dpd_den", Den(2, 2.0));
        dir.Put("run.00000010.M1.Dpd_xyz", Xyz(3));
        dir.Put("run.00000020.A.Dpd_den", Den(2, 1.5));
        dir.Put("run.00000020.B.Dpd_den", Den(2, 4.0));
        dir.Put("run.00000020.M1.Dpd_xyz", Xyz(4));
    }
    xxFloatField* Field(const std::string& name) const {
        return static_cast<xxFloatField*>(document->Tree().FindChild(name, xxFloatField::classType));
    }
    std::vector<xxMesoMoleculeSet*> Sets() const { return ChildrenOf<xxMesoMoleculeSet>(); }
    std::vector<xxTrajectory*> Trajectories() const { return ChildrenOf<xxTrajectory>(); }
    // A molecule set already in the document, as a loaded frame leaves it.
    xxMesoMoleculeSet& PutSet(const std::string& name, xxPoint3d box, int beads, int molecules) {
        if (!document) NewDocument();
        auto& set = document->Tree().CreateChild<xxMesoMoleculeSet>();
        set.SetName(name);
        set.DefineDimensions(box.x, box.y, box.z);
        set.DefineSize(beads, molecules);
        return set;
    }
    static int Excluded(const xxColorMap& map) {
        int n = 0;
        while (n < map.GetSizeMap() && map.IsExcluded(n)) ++n;
        for (int i = n; i < map.GetSizeMap(); ++i) EXPECT_FALSE(map.IsExcluded(i)) << "excluded entries are the lowest";
        return n;
    }
    static std::string Error() { return Cfx::GetLastError().description; }

    cvtest::TempDir dir;
};

// The fields and sets of the file, self-loading, and a trajectory that shows the last frame;
// the colour maps follow that frame's values.
TEST_F(DpdParImport, GivesSelfLoadingObjectsAndShowsTheLastFrame) {
    PutFrames();
    ASSERT_EQ(ImportText(kRun), S_OK) << Error();
    const auto& meso = static_cast<const xxMesoTreeRoot&>(document->Tree());
    struct Expected {
        const char* name;
        const char* key;
        const char* bead;
        double value;  // of the last frame
        int excluded;  // 0.5 of the density: 128; the density or more: 129
    };
    for (const Expected& e : {Expected{"A Density", "%RootName%.%TimeStep%.A.Dpd_den", "A", 1.5, 128},
                              Expected{"B Density", "%RootName%.%TimeStep%.B.Dpd_den", "B", 4.0, 129}}) {
        SCOPED_TRACE(e.name);
        xxFloatField* field = Field(e.name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetLoadKey(), e.key);
        EXPECT_EQ(field->GetLoaderClass(), "DPD_DenLoader");
        EXPECT_EQ(field->GetColor(), meso.FindBeadType(e.bead).GetColor());
        EXPECT_DOUBLE_EQ(field->GetQuantizationValue(), 0.1);
        EXPECT_EQ(FieldValues(*field), std::vector<double>(8, e.value));
        EXPECT_FALSE(field->GetLoadFailure());
        const xxColorMap* map = field->GetColorMap();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetMinValue(), 0.0);
        EXPECT_EQ(map->GetMaxValue(), 3.0);
        EXPECT_TRUE(map->GetCropLow());
        EXPECT_FALSE(map->GetCropHigh());
        EXPECT_EQ(Excluded(*map), e.excluded);
    }
    ASSERT_EQ(Sets().size(), 1u);
    const xxMesoMoleculeSet& set = *Sets().front();
    EXPECT_EQ(set.GetName(), "M1");
    EXPECT_EQ(set.GetLoadKey(), "%RootName%.%TimeStep%.M1.Dpd_xyz");
    EXPECT_EQ(set.GetLoaderClass(), "DPD_XYZLoader");
    EXPECT_EQ(set.GetNumMolecules(), 4);

    ASSERT_EQ(Trajectories().size(), 1u);
    xxTrajectory& t = *Trajectories().front();
    EXPECT_EQ(t.GetTrajectoryType(), "Dpd_par");
    EXPECT_EQ(t.ClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
    EXPECT_EQ(t.GetNumFrames(), 2);
    EXPECT_EQ(t.GetCurrentFrame(), 2);
    EXPECT_EQ(t.GetSimulationStep(), 20);
    EXPECT_EQ(t.GetFrameTime(1), 10.0);

    // A frame whose files are gone clears the fields and leaves the sets; one that cannot be
    // read keeps its failure on the field. The frame shown asked again reads nothing.
    std::filesystem::remove(dir.File("run.00000010.A.Dpd_den"));
    std::filesystem::remove(dir.File("run.00000010.M1.Dpd_xyz"));
    dir.Put("run.00000010.B.Dpd_den", "2 2 2 1.0\n1 2 3\n");
    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_FALSE(Field("A Density")->HasValues());
    EXPECT_FALSE(Field("A Density")->GetLoadFailure());
    ASSERT_TRUE(Field("B Density")->GetLoadFailure());
    EXPECT_EQ(Field("B Density")->GetLoadFailure()->Description(),
              "The grid of 2 x 2 x 2 points needs 8 values; value 4 is missing or is not a number.");
    EXPECT_FALSE(Field("B Density")->HasValues());
    EXPECT_EQ(set.GetNumMolecules(), 4);
    dir.Put("run.00000010.A.Dpd_den", Den(2, 7.0));
    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_FALSE(Field("A Density")->HasValues()) << "the frame shown is not read again";
    ASSERT_TRUE(t.SetCurrentFrame(2));
    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_EQ(FieldValues(*Field("A Density")), std::vector<double>(8, 7.0));
}

// The grid and density: from the file (counts raised to 2), or from the molecule sets already
// in the document when there are any and the spacing is at least 1e-5.
TEST_F(DpdParImport, GridAndDensityComeFromTheFileOrTheSets) {
    struct Set {
        xxPoint3d box;
        int beads, molecules;
    };
    struct Case {
        const char* what;
        std::string system;
        std::optional<Set> set;
        int nx, ny, nz;
        double edge;  // along i: (nx - 1) * spacing in single precision
        double density;
    };
    const Case cases[] = {
        {"counts below 2 are raised", "grid 1 1 1 0.5\n", {}, 2, 2, 2, 0.5, 3.0},
        {"%i counts", "grid 010 0x3 4 0.1\ndensity 2.5\n", {}, 8, 3, 4, double(7 * 0.1f), 2.5},
        {"sets override the file's grid and density", "grid 5 5 5 1.0\ndensity 9\n", Set{{20, 20, 10}, 2, 6000}, 20,
         20, 10, 19.0, 3.0},
        {"counts round to the nearest", "grid 5 5 5 0.5\n", Set{{3.3, 3.2, 3.1}, 1, 10}, 7, 6, 6, 3.0,
         10 / (3.3 * 3.2 * 3.1)},
        {"a spacing below 1e-5 takes the file's grid", "grid 3 3 3 0.000001\ndensity 4\n", Set{{20, 20, 10}, 2, 10}, 3,
         3, 3, double(2 * 0.000001f), 4.0},
        {"the file's defaults", "", {}, 10, 10, 10, 9.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        if (c.set) PutSet("S", c.set->box, c.set->beads, c.set->molecules);
        ASSERT_EQ(ImportText("bead\nname A\nsystem\n" + c.system), S_OK) << Error();
        xxFloatField* field = Field("A Density");
        ASSERT_NE(field, nullptr);
        const xxGridGeometry grid = field->GetStorageGrid();
        EXPECT_EQ(grid.Count(1), c.nx);
        EXPECT_EQ(grid.Count(2), c.ny);
        EXPECT_EQ(grid.Count(3), c.nz);
        EXPECT_EQ(grid.Region().Edge(1).x, c.edge);
        EXPECT_EQ(grid.Region().Origin(), xxPoint3d::origin);
        EXPECT_DOUBLE_EQ(field->GetColorMap()->GetMaxValue(), static_cast<float>(c.density));
        EXPECT_EQ(Excluded(*field->GetColorMap()), 129) << "no frame: a mean of 0";
        EXPECT_FALSE(field->HasValues());
        ASSERT_EQ(Trajectories().size(), 1u);
        EXPECT_EQ(Trajectories().front()->GetNumFrames(), 0) << "no frame files";
    }
}

// Each failure with its result and text, the grid's before the spacing's before the density's;
// none leaves a field behind.
TEST_F(DpdParImport, FailuresComeInTheirOrder) {
    const std::string grid =
        "All three grid sizes, indicating the number of data points, must be integer numbers greater than 1.";
    const std::string spacing = "Grid spacing must be more than 0.0.";
    const std::string density = "Sytem Density must be more than 0.0.";
    struct Case {
        const char* what;
        std::string text;
        std::optional<xxPoint3d> setBox;  // a set of 10 beads in this box
        std::string message;
        HRESULT hr = E_UNEXPECTED;
    };
    const Case cases[] = {
        {"an empty file", "", {}, "The file is empty"},
        {"a set's box below two spacings", "bead\nname A\n", xxPoint3d{1.4, 20, 20}, grid},
        {"a set's box of 0, whatever the density", "system\ndensity 0\n", xxPoint3d{0, 0, 0}, grid},
        {"a set's box beyond INT_MAX spacings", "bead\nname A\n", xxPoint3d{20, 3e9, 20}, grid},
        {"a set's box that is not a number", "bead\nname A\n", xxPoint3d{20, std::nan(""), 20}, grid},
        {"a spacing of 0, before the density", "system\ngrid 10 10 10 0\ndensity 0\n", {}, spacing},
        {"a negative spacing", "system\ngrid 10 10 10 -1\n", {}, spacing},
        {"a spacing beyond float", "system\ngrid 10 10 10 1e39\n", {}, spacing},
        {"an edge beyond float", "system\ngrid 2147483647 2 2 1e30\n", {}, spacing},
        {"a density of 0", "system\ndensity 0\n", {}, density},
        {"a negative density", "system\ndensity -2\n", {}, density},
        {"a density that is not a number", "system\ndensity nan\n", {}, density},
        {"a density beyond float", "system\ndensity 1e50\n", {}, density},
        {"sets without beads", "bead\nname A\n", xxPoint3d{4, 4, 4}, density},
        {"a grid of more points than a field holds", "bead\nname A\nsystem\ngrid 2000000 2000000 2000000 1e-9\n", {},
         "A grid of 2000000 x 2000000 x 2000000 points cannot be stored", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        if (c.setBox) {
            xxMesoMoleculeSet& set = PutSet("S", *c.setBox, 0, 0);
            if (c.message != density) set.DefineSize(1, 10);
        }
        EXPECT_EQ(ImportText(c.text), c.hr);
        EXPECT_EQ(Error(), c.message);
        EXPECT_EQ(Cfx::GetLastError().clsid, cartovane::CLSID_DPDParImpExp);
        EXPECT_TRUE(ChildrenOf<xxFloatField>().empty());
        EXPECT_TRUE(Trajectories().empty());
    }
}

// What the import is given: a stream that is missing or cannot tell its size, a missing
// document, another kind of document, no container root. The export does nothing.
TEST_F(DpdParImport, StreamDocumentAndContainerRoot) {
    struct Case {
        const char* what;
        bool nullStream;
        bool nullDocument;
        std::optional<HRESULT> sizeFails;
        HRESULT hr;
        std::string message;
    };
    const Case cases[] = {
        {"no stream", true, false, {}, E_POINTER, "Stream required in call to Import."},
        {"no document", false, true, {}, E_INVALIDARG, Cfx::CfxResult::StandardDescription(E_INVALIDARG)},
        {"a size that cannot be had", false, false, E_ACCESSDENIED, E_ACCESSDENIED,
         "RecordingStream: injected GetSize failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewDocument();
        RecordingStream stream(kRun);
        if (c.sizeFails) {
            stream.FailNth(RecordingStream::Op::GetSize, 1, *c.sizeFails);
            stream.RecordLastError(true);
        }
        CfxComPtr<ISBImporter> importer = Create<ISBImporter>(kPar);
        EXPECT_EQ(importer->Import(c.nullStream ? nullptr : &stream,
                                   c.nullDocument ? nullptr : static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}),
                  c.hr);
        EXPECT_EQ(Error(), c.message);
        EXPECT_TRUE(ChildrenOf<xxFloatField>().empty());
    }

    CfxComPtr<ISBExporter> exporter = Create<ISBExporter>(kPar);
    EXPECT_EQ(exporter->Export(nullptr, nullptr, VARIANT{}), E_NOTIMPL);

    // Without a container root the fields and sets are made, then the trajectory fails.
    NewDocument();
    document->SetURL(dir.Put("run.Dpd_par", kRun));
    CfxComPtr<ISBImporter> unconnected;
    ASSERT_EQ(Cfx::CfxCreateImpl(kPar, nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter, unconnected.OutVoid(), false),
              S_OK);
    RecordingStream run(kRun);
    EXPECT_EQ(unconnected->Import(&run, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}), E_UNEXPECTED);
    EXPECT_EQ(Error(), "No container root is connected");
    EXPECT_EQ(ChildrenOf<xxFloatField>().size(), 2u);
    EXPECT_EQ(Sets().size(), 1u);
    EXPECT_TRUE(Trajectories().empty());

    // An atomistic document holds the run too; its fields get no bead colour.
    NewDocument(kAtomistic3dDocumentProgID);
    PutFrames();
    ASSERT_EQ(ImportText(kRun), S_OK) << Error();
    ASSERT_NE(Field("A Density"), nullptr);
    EXPECT_FALSE(xxScalarFieldBase::m_pptColor.IsAssigned(*Field("A Density")));
    EXPECT_EQ(FieldValues(*Field("A Density")), std::vector<double>(8, 1.5));
}

// A second import finds its fields by key and adds only sets of new names; a name given twice
// makes two sets; no sets without coordinate files; the quantisation is 1 / density_frame.
TEST_F(DpdParImport, ObjectsFoundAgainAndMadeAnew) {
    ASSERT_EQ(ImportText("bead\nname A\nbead\nname B\nmolecule\nname M1\nmolecule\nname M1\n"
                         "simulation\nxyz_frame_multiple 1\n"),
              S_OK)
        << Error();
    ASSERT_EQ(Sets().size(), 2u);
    EXPECT_EQ(Sets()[0]->GetName(), "M1");
    EXPECT_EQ(Sets()[1]->GetName(), "M1");
    xxFloatField* a = Field("A Density");
    a->SetName("renamed");
    for (xxMesoMoleculeSet* set : Sets()) {  // as a loaded frame leaves them
        set->DefineDimensions(4, 4, 4);
        set->DefineSize(2, 16);
    }
    xxMesoMoleculeSet* first = Sets()[0];
    ASSERT_EQ(ImportText("bead\nname A\nbead\nname C\nmolecule\nname M1\nmolecule\nname M2\n"
                         "simulation\nxyz_frame_multiple 2\n"),
              S_OK)
        << Error();
    EXPECT_EQ(ChildrenOf<xxFloatField>().size(), 3u) << "A found again, B kept, C made";
    EXPECT_EQ(Field("renamed"), a) << "a field found keeps its name";
    EXPECT_EQ(a->GetStorageGrid().Count(1), 4) << "the sets' grid";
    EXPECT_DOUBLE_EQ(a->GetColorMap()->GetMaxValue(), 1.0) << "64 beads in a box of 64";
    ASSERT_EQ(Sets().size(), 3u);
    EXPECT_EQ(Sets()[0], first);
    EXPECT_EQ(Sets()[2]->GetName(), "M2");
    EXPECT_EQ(Sets()[2]->GetLoadKey(), "%RootName%.%TimeStep%.M2.Dpd_xyz");

    struct Case {
        const char* densityFrame;
        double quantization;
    };
    for (const Case& c : {Case{"0", kInf}, Case{"-2", -0.5}, Case{"4", 0.25}}) {
        SCOPED_TRACE(c.densityFrame);
        NewDocument();
        ASSERT_EQ(ImportText(std::string("bead\nname A\nmolecule\nname M\nsimulation\ndensity_frame ") + c.densityFrame +
                             "\nxyz_frame_multiple 0\n"),
                  S_OK)
            << Error();
        EXPECT_EQ(Field("A Density")->GetQuantizationValue(), c.quantization);
        EXPECT_TRUE(Sets().empty()) << "no coordinate files, no sets";
    }
}

// A run saved as ".mtd" under its own name beside its frame files, or through the binary
// stream, reads back with its objects and their properties and plays the same frames.
TEST_F(DpdParImport, ARunSavedAndReadBackPlaysTheSameFrames) {
    PutFrames();
    ASSERT_EQ(ImportText(kRun), S_OK) << Error();
    const CfxComPtr<host::Model3dDocument> original = document;
    ISBDocumentRoot* const originalRoot = static_cast<ISBDocumentRoot*>(original.Get());
    const auto xsd = [](xxTreeRoot& tree) { return XsdText(tree); };

    const std::string mtd = dir.File("run.mtd");
    ASSERT_TRUE(ExportTo("SDCartovane.MTDImportExport", mtd));
    CfxComPtr<ISBStream> binary = host::CreateMemoryStream();
    ASSERT_EQ(Create<ISBExporter>("SDCartovane.BinaryImportExport")->Export(binary.Get(), originalRoot, VARIANT{}), S_OK)
        << Error();
    const std::vector<char> bytes = host::MemoryStreamBytes(binary.Get());

    struct Case {
        const char* what;
        const char* component;
        std::string url;
    };
    for (const Case& c : {Case{"mtd", "SDCartovane.MTDImportExport", mtd},
                          Case{"binary", "SDCartovane.BinaryImportExport", original->URL()}}) {
        SCOPED_TRACE(c.what);
        CfxComPtr<host::Model3dDocument> back = host::Model3dDocument::Create(kMeso3dDocumentProgID);
        back->SetURL(c.url);
        CfxComPtr<ISBStream> in;
        if (c.url == mtd)
            ASSERT_EQ(host::CreateFileStream(mtd, host::FileMode::Read, in.Out()), S_OK);
        else
            in = host::CreateMemoryStream(bytes);
        ASSERT_EQ(Create<ISBImporter>(c.component)->Import(in.Get(), static_cast<ISBDocumentRoot*>(back.Get()), VARIANT{}),
                  S_OK)
            << Error();
        EXPECT_EQ(xsd(back->Tree()), xsd(original->Tree())) << "names, keys, loaders, colours, grids, box, type";

        const auto trajectory = [](host::Model3dDocument& d) { return d.Tree().ChildrenOf<xxTrajectory>().front(); };
        xxTrajectory& played = *trajectory(*back.Get());
        ASSERT_EQ(played.GetNumFrames(), 2) << played.GetLoaderError();
        EXPECT_EQ(played.ClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
        for (int frame : {1, 2}) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(played.SetCurrentFrame(frame));
            ASSERT_TRUE(trajectory(*original.Get())->SetCurrentFrame(frame));
            const auto fields = back->Tree().ChildrenOf<xxFloatField>();
            const auto originalFields = original->Tree().ChildrenOf<xxFloatField>();
            ASSERT_EQ(fields.size(), 2u);
            for (std::size_t i = 0; i < fields.size(); ++i)
                EXPECT_EQ(FieldValues(*fields[i]), FieldValues(*originalFields[i]));
            const auto sets = back->Tree().ChildrenOf<xxMesoMoleculeSet>();
            ASSERT_EQ(sets.size(), 1u);
            const xxMesoMoleculeSet& set = *original->Tree().ChildrenOf<xxMesoMoleculeSet>().front();
            EXPECT_EQ(sets[0]->GetNumMolecules(), set.GetNumMolecules());
            EXPECT_TRUE(std::equal(sets[0]->GetPositions().begin(), sets[0]->GetPositions().end(),
                                   set.GetPositions().begin(), set.GetPositions().end()));
        }
    }
}

}  // namespace
