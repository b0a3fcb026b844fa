// The Granvex run import and its frame loader: what the import asks of its arguments and of the
// host in which order, which steps a run's files give, and what each frame loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "formats/meso/granvex_component.h"
#include "formats/meso/granvex_par_loader.h"
#include "frame/clsids.h"
#include "granvex/granvex.h"
#include "host/streams.h"
#include "datamodel/iterator.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/thrown_result.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace {

using cartovane::CGranvexImpExp;
using cartovane::GranvexParLoader;
using GranvexParserUtils::GranvexGrid;
using GranvexParserUtils::GranvexInclusion;

constexpr char kProgId[] = "SDCartovane.GranvexImpExp";
// A 2×2×2 grid has 8 cells, which is why Frame gives each field 8 values.
const GranvexGrid kGrid{2, 2, 2, 0.5};

// Serialises a parameter file for root "run" on kGrid with the given fields and inclusions.
std::string Parameters(const std::vector<std::string>& fields, const std::vector<GranvexInclusion>& inclusions) {
    std::ostringstream out;
    CGranvexWriter::WriteParameters(out, {"run", kGrid, fields, inclusions});
    return out.str();
}

// A frame of kGrid: each field's values are all `value`; the inclusions as given.
std::string Frame(int step, const std::vector<std::pair<std::string, float>>& fields,
                  const std::vector<GranvexInclusion>& inclusions) {
    std::vector<std::vector<float>> values;
    std::vector<CGranvexWriter::FrameField> sections;
    // Each field gets 8 equal values, so its mean is exactly that value.
    for (const auto& [name, value] : fields) values.emplace_back(8, value);
    for (std::size_t i = 0; i < fields.size(); ++i) sections.push_back({fields[i].first, values[i]});
    std::ostringstream out;
    CGranvexWriter::WriteFrame(out, step, kGrid, sections, inclusions);
    return out.str();
}

CfxComPtr<ISBStream> OpenFile(const std::string& path) {
    CfxComPtr<ISBStream> stream;
    // A failed open is reported with its path, and an empty stream pointer is returned.
    EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK) << path;
    return stream;
}

// Builds a host argument collection and turns it into the variant an import takes.
CfxVariant ArgumentsOf(const std::vector<std::pair<std::string, CfxVariant>>& values) {
    CfxComPtr<host::Arguments> arguments = host::Arguments::Create();
    for (const auto& [name, value] : values) arguments->SetValue(name, value);
    return arguments->AsImportArgument();
}

// The requested fields: texts of names holding "REQUESTED_FIELD", in the collection's order;
// the four defaults when there are none.
TEST(GranvexArguments, RequestedFieldsAreTheTextsOfTheirNames) {
    const std::vector<std::string> defaults{"// w_", "// phi_", " Density", " Potential"};
    EXPECT_EQ(CGranvexImpExp::DefaultRequestedFields(), defaults);
    struct Case {
        const char* what;
        CfxVariant args;
        std::vector<std::string> requested;
    };
    // Only texts are kept, and the name match is case-sensitive. "requested_field" is skipped, and
    // "REQUESTED_FIELDS" matches because it contains the word. By name, "REQUESTED_FIELDS" comes
    // before "a REQUESTED_FIELD" because 'R' sorts before 'a', giving {"z", "x"}. If only integers
    // match, the defaults are used.
    const Case cases[] = {
        {"no arguments", CfxVariant(), defaults},
        {"no collection", CfxVariant(7), defaults},
        {"a text and an integer", ArgumentsOf({{"REQUESTED_FIELD1", CfxVariant(std::string("B Den"))},
                                               {"REQUESTED_FIELD2", CfxVariant(3)}}),
         {"B Den"}},
        {"names holding the word, in the collection's order (by name)",
         ArgumentsOf({{"a REQUESTED_FIELD", CfxVariant(std::string("x"))}, {"Other", CfxVariant(std::string("y"))},
                      {"REQUESTED_FIELDS", CfxVariant(std::string("z"))}, {"requested_field", CfxVariant(std::string("w"))}}),
         {"z", "x"}},
        {"integers only", ArgumentsOf({{"REQUESTED_FIELD", CfxVariant(1)}}), defaults},
    };
    for (const Case& c : cases) EXPECT_EQ(CGranvexImpExp::RequestedFields(c.args.Get()), c.requested) << c.what;
}

TEST(GranvexFrameFileNames, KeysAndTheDefaultNameTakeTheDirectoryRootAndSixDigits) {
    // A place is a directory prefix and a root name.
    const GranvexParLoader::Place place{"/d/", "run"};
    const struct {
        std::string key;
        int step;
        std::string name;
    } cases[] = {
        {"%RootName%.%TimeStep%.Granvex_bin", 5, "/d/run.000005.Granvex_bin"},
        {"%RootName%.%TimeStep%.Granvex_bin", 1234567, "/d/run.1234567.Granvex_bin"},
        {"", 100, "/d/run.000100.Granvex_bin"},
        {"x_%TimeStep%_%TimeStep%.bin", 7, "/d/x_000007_%TimeStep%.bin"},
        {"fixed.bin", 7, "/d/fixed.bin"},
    };
    // Steps are zero-padded to six digits, and wider ones are kept whole. An empty key gives the
    // default "root.step.Granvex_bin" name. Only the first %TimeStep% is replaced, and a key
    // without placeholders is just joined to the directory.
    for (const auto& c : cases) EXPECT_EQ(GranvexParLoader::BuildFrameFileName(place, c.key, c.step), c.name) << c.key;
    // An empty directory gives a bare name, and step 0 is padded to "000000".
    EXPECT_EQ(GranvexParLoader::BuildFrameFileName({"", "r"}, "", 0), "r.000000.Granvex_bin");
}

TEST(GranvexParLoader, NamesItsTypeFilesAndObjects) {
    GranvexParLoader loader;
    EXPECT_EQ(loader.GetTrajectoryType(), "Granvex_par");
    EXPECT_EQ(loader.GetFileExtension(), "Granvex_par");
    EXPECT_EQ(loader.GetFileFilter(), "Granvex Par Files *.Granvex_par)|");
    EXPECT_TRUE(loader.IsFileExtension("Granvex_par"));
    // The check is exact: case, a trailing space and the empty text all fail.
    for (const char* other : {"granvex_par", "Granvex_bin", "Granvex_par ", ""}) EXPECT_FALSE(loader.IsFileExtension(other));
    EXPECT_EQ(loader.DefaultClassTypes(),
              (std::vector<unsigned>{xxSelfLoadingObject::classType, xxMesoSolidInclusion::classType}));
    EXPECT_EQ(loader.GetNumFrames(), -1);
    // The trajectory's lookup for "Granvex_par" must yield this loader's registered name.
    EXPECT_EQ(xxTrajectory::LoaderClassName("Granvex_par"), GranvexParLoader::registration.Name());
}

// A run in a directory of its own, imported through the component with the host's listing.
class GranvexRun : public cvtest::ConnectedComponentTest {
protected:
    void SetUp() override {
        cvtest::ConnectedComponentTest::SetUp();
        Fresh();
    }
    // A new directory and document.
    void Fresh() {
        // The old directory is deleted when the pointer is reassigned, so each call starts on an
        // empty directory with a new document.
        dir = std::make_unique<cvtest::TempDir>();
        document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
        document->SetURL(dir->File("run.mtd"));
    }
    void Put(const std::string& name, const std::string& bytes) { dir->Put(name, bytes); }
    // Writes the parameters beside the document as run.Granvex_par, then imports that file's
    // stream into the document.
    HRESULT Import(const std::string& parameters, const CfxVariant& args = CfxVariant()) {
        const std::string path = dir->Put("run.Granvex_par", parameters);
        CfxComPtr<ISBImporter> importer = Create<ISBImporter>(kProgId);
        return importer->Import(OpenFile(path).Get(), static_cast<ISBDocumentRoot*>(document.Get()), args.Get());
    }
    xxTrajectory* Trajectory() const {
        const std::vector<xxTrajectory*> found = document->Tree().ChildrenOf<xxTrajectory>();
        return found.empty() ? nullptr : found.front();
    }
    // A field without values is recorded as -1, in tree order, so a cleared field is told apart
    // from a loaded one.
    std::vector<double> Means() const {
        std::vector<double> means;
        for (xxScalarFieldBase* field : document->Tree().ChildrenOf<xxScalarFieldBase>())
            means.push_back(field->HasValues() ? field->GetFieldValuesMean() : -1.0);
        return means;
    }
    double InclusionX() const { return document->Tree().ChildrenOf<xxMesoSolidInclusion>().front()->GetCentre().x; }

    std::unique_ptr<cvtest::TempDir> dir;
    CfxComPtr<host::Model3dDocument> document;
};

// Which frames the files on disk give, the import's trajectory being at its last.
TEST_F(GranvexRun, DiscoveryFindsTheStepsOfTheFieldsAndOfTheInclusions) {
    // Every file gets the same contents stamped step 1, yet the times differ. The steps therefore
    // come from the file names, not from what the files contain.
    const struct {
        const char* what;
        std::vector<std::string> fields;       // of the parameter file
        std::vector<std::string> files;        // frame files beside it
        std::vector<double> times;
    } cases[] = {
        {"step 0 is no frame", {"A Density"}, {"run.000000.Granvex_bin", "run.000200.Granvex_bin", "run.000100.Granvex_bin"},
         {100, 200}},
        {"steps of any width", {"A Density"}, {"run.5.Granvex_bin", "run.1234567.Granvex_bin", "run.x.Granvex_bin"},
         {5, 1234567}},
        {"a run whose fields match nothing finds the inclusions' frames", {"Pressure"},
         {"run.000010.Granvex_bin", "run.000020.Granvex_bin"}, {10, 20}},
        {"no frame files", {"A Density"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        for (const std::string& name : c.files) Put(name, Frame(1, {{"A Density", 1.0f}}, {{1, 1, 1, 1, 1}}));
        ASSERT_EQ(Import(Parameters(c.fields, {{1, 0, 0, 0, 1}})), S_OK);
        xxTrajectory* trajectory = Trajectory();
        ASSERT_NE(trajectory, nullptr);
        EXPECT_EQ(trajectory->GetTrajectoryType(), "Granvex_par");
        std::vector<double> times;
        for (int f = 1; f <= trajectory->GetNumFrames(); ++f) times.push_back(trajectory->GetFrameTime(f).value_or(-1));
        EXPECT_EQ(times, c.times);
        // The import leaves the trajectory at its last frame, which is 0 when there are none.
        EXPECT_EQ(trajectory->GetCurrentFrame(), static_cast<int>(c.times.size()));
    }
}

// Each frame loads its file into the fields and moves the inclusions; a frame asked again loads
// nothing, one outside the run is refused, a missing file clears the fields and keeps the
// inclusions where they were.
TEST_F(GranvexRun, FramesLoadTheirFilesAndKeepTheInclusionsWhenAFileIsMissing) {
    // Frame 1's file has A Density and "// w_A", frame 2's only "// w_A". "B Potential x" is in
    // neither.
    Put("run.000100.Granvex_bin", Frame(100, {{"A Density", 1.0f}, {"// w_A", 2.0f}}, {{4, 10, 0, 0, 1}}));
    Put("run.000200.Granvex_bin", Frame(200, {{"// w_A", 5.0f}}, {{4, 20, 0, 0, 1}, {9, 90, 0, 0, 1}}));
    ASSERT_EQ(Import(Parameters({"A Density", "// w_A", "B Potential x"}, {{4, 0, 0, 0, 1}})), S_OK);
    xxTrajectory& trajectory = *Trajectory();
    ASSERT_EQ(trajectory.GetNumFrames(), 2);
    // A field missing from the frame's file is cleared, not kept from before.
    EXPECT_EQ(Means(), (std::vector<double>{-1.0, 5.0, -1.0}));  // frame 2: A Density and B Potential x cleared
    EXPECT_EQ(InclusionX(), 20.0);
    EXPECT_EQ(trajectory.GetSimulationStep(), 200);

    ASSERT_TRUE(trajectory.SetCurrentFrame(1));
    EXPECT_EQ(Means(), (std::vector<double>{1.0, 2.0, -1.0}));
    EXPECT_EQ(InclusionX(), 10.0);
    EXPECT_EQ(trajectory.GetFrameResults().time, 100.0);

    // Asked again: nothing is read, though the file changed.
    Put("run.000100.Granvex_bin", Frame(100, {{"A Density", 7.0f}}, {{4, 70, 0, 0, 1}}));
    ASSERT_TRUE(trajectory.SetCurrentFrame(1));
    EXPECT_EQ(Means(), (std::vector<double>{1.0, 2.0, -1.0}));

    // Called directly, the loader counts frames from 0, so 2 is already beyond a 2-frame run. A
    // refused frame leaves the inclusion where it was.
    xxModelIterator objects(document->Tree(), trajectory.ClassTypes());
    for (int outside : {-1, 2, 3}) {
        EXPECT_FALSE(trajectory.GetFrameLoader()->LoadFrame(outside, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(InclusionX(), 10.0);
    }

    // The first field's key names the file of every object of the frame.
    document->Tree().ChildrenOf<xxScalarFieldBase>()[1]->SetLoadKey("nowhere.%TimeStep%");
    ASSERT_TRUE(trajectory.SetCurrentFrame(2));
    EXPECT_EQ(Means(), (std::vector<double>{-1.0, 5.0, -1.0}));
    ASSERT_TRUE(trajectory.SetCurrentFrame(1));  // frame 1's file as rewritten above
    EXPECT_EQ(InclusionX(), 70.0);

    std::filesystem::remove(dir->File("run.000200.Granvex_bin"));
    ASSERT_TRUE(trajectory.SetCurrentFrame(2));
    // With frame 2's file gone, every field is cleared while the inclusion stays at 70.
    EXPECT_EQ(Means(), (std::vector<double>{-1.0, -1.0, -1.0}));
    EXPECT_EQ(InclusionX(), 70.0);
}

// The import asks in its order: the tree, the arguments, the disk manager, the stream's path and
// the document's name through it, then reads the stream.
TEST(GranvexImport, AsksTheHostInOrderAndFailsWithItsTexts) {
    cvtest::RegisterLibraryComponents();
    cvtest::TempDir dir;
    const std::string path = dir.Put("run.Granvex_par", Parameters({"A Density"}, {}));
    // The test container root records each name its disk manager is asked to find.
    CfxComPtr<cvtest::TestContainerRoot> root = cvtest::TestContainerRoot::Create();
    auto document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    document->SetName("scratch");
    auto* documentRoot = static_cast<ISBDocumentRoot*>(document.Get());

    CfxComPtr<ISBImporter> importer = cvtest::CreateConnected<ISBImporter>(kProgId, *root.Get());
    cvtest::RecordingStream stream(cvtest::TempDir::Slurp(path));
    stream.SetFilePath(path);
    ASSERT_EQ(importer->Import(&stream, documentRoot, VARIANT{}), S_OK);
    // The disk manager is asked for the stream's path first, then for the document's name.
    EXPECT_EQ(root->Disk().found, (std::vector<std::string>{path, "scratch"}));
    EXPECT_EQ(document->Tree().ChildrenOf<xxScalarFieldBase>().size(), 1u);

    struct Case {
        const char* what;
        std::function<HRESULT()> import;
        HRESULT hr;
        std::string text;
    };
    // This stream has content but no file path.
    cvtest::RecordingStream pathless("granvex_par 1\ngrid 1 1 1 1\n");
    CfxComPtr<ISBImporter> unconnected;
    // An importer created without a container root.
    ASSERT_EQ(Cfx::CfxCreateImpl(kProgId, nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter, unconnected.OutVoid(), false), S_OK);
    cvtest::RecordingStream unread(cvtest::TempDir::Slurp(path));
    unread.SetFilePath(path);
    // Failing imports target a second document, so the first one's field can't hide a failure that
    // left the tree unchanged.
    auto other = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    auto* otherRoot = static_cast<ISBDocumentRoot*>(other.Get());
    const Case cases[] = {
        {"null stream", [&] { return importer->Import(nullptr, documentRoot, VARIANT{}); }, E_POINTER,
         "Cannot import from null stream."},
        {"null document", [&] { return importer->Import(&stream, nullptr, VARIANT{}); }, E_POINTER,
         "Cannot import to null document."},
        {"no file path", [&] { return importer->Import(&pathless, otherRoot, VARIANT{}); }, E_UNEXPECTED,
         "Granvex files may only be imported from file-system."},
        {"no container root", [&] { return unconnected->Import(&unread, otherRoot, VARIANT{}); }, E_UNEXPECTED,
         "No container root is connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last error is cleared before each call, so the description checked is the one this
        // call set.
        Cfx::ClearLastError();
        EXPECT_EQ(c.import(), c.hr);
        EXPECT_EQ(Cfx::GetLastError().description, c.text);
    }
    EXPECT_TRUE(unread.CallsOf(cvtest::RecordingStream::Op::Read).empty());  // fails before reading
    EXPECT_TRUE(other->Tree().ChildrenOf<xxScalarFieldBase>().empty());

    // A disk manager that fails: its result.
    root->Disk().failFind = STG_E_FILENOTFOUND;
    Cfx::ClearLastError();
    EXPECT_EQ(importer->Import(&stream, otherRoot, VARIANT{}), STG_E_FILENOTFOUND);
    EXPECT_TRUE(other->Tree().ChildrenOf<xxScalarFieldBase>().empty());

    CfxComPtr<ISBExporter> exporter = cvtest::CreateConnected<ISBExporter>(kProgId, *root.Get());
    Cfx::ClearLastError();
    EXPECT_EQ(exporter->Export(nullptr, nullptr, VARIANT{}), E_NOTIMPL);
    EXPECT_EQ(Cfx::GetLastError().description, "Export of Granvex is not supported except via the module.");
}

// The object loader fills a field from a frame file, clears it without one and leaves any other
// object alone.
TEST(GranvexLoader, LoadsAFieldFromAFrameFile) {
    cvtest::TempDir dir;
    const std::string path = dir.Put("run.000100.Granvex_bin", Frame(100, {{"A Density", 3.0f}}, {}));
    // The component's class instance acts as the object loader for a single field.
    const std::unique_ptr<xxClassInstance> made(CGranvexImpExp::CreateClassInstance());
    auto& loader = dynamic_cast<xxObjectLoader&>(*made);
    xxFloatField field;
    field.SetName("A Density");
    // The section named like the field is loaded. Its mean is 3, and its grid has kGrid's 2 cells
    // along axis 1.
    loader.Load(OpenFile(path).Get(), &field);
    EXPECT_EQ(field.GetFieldValuesMean(), 3.0);
    EXPECT_EQ(field.GetStorageGrid().Count(1), 2);
    // With no stream, the field is left without values.
    loader.Load(nullptr, &field);
    EXPECT_FALSE(field.HasValues());
    xxMesoSolidInclusion inclusion;
    // An inclusion has no expectation; these calls only have to return.
    loader.Load(nullptr, &inclusion);
    loader.Load(OpenFile(path).Get(), &inclusion);
}

}  // namespace
