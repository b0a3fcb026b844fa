// The frame loader of DPD runs: the steps found on disk through the objects' keys, and the
// files each frame hands its objects.
#include "formats/meso/dpd_par_loader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/iterator.h"
#include "datamodel/molecule_set.h"
#include "host/documents.h"
#include "support/frame_key_doubles.h"
#include "support/temp_dir.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace {

using cartovane::DPDParLoader;
using cvtest::FakeListing;
using cvtest::LoadRecord;
using cvtest::RecordingObjectLoader;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kKeyA = "%RootName%.%TimeStep%.A.Dpd_den";
const std::string kKeyB = "%RootName%.%TimeStep%.B.Dpd_den";

// A mesoscale document in a directory of its own, whose self-loading objects load through the
// recording loader.
class RunDir {
public:
    // Registers the host classes and empties the recorded loads, which outlive any one RunDir, so
    // each run sees only its own loads. The document's directory is created even when its path has
    // subdirectories. The root is that directory plus "/run", whatever the document's file is
    // called.
    explicit RunDir(const std::string& documentPath = "run.Dpd_par") {
        host::RegisterHostClasses();
        RecordingObjectLoader::Loads().clear();
        const std::filesystem::path path = dir.Path() / documentPath;
        std::filesystem::create_directories(path.parent_path());
        document->SetURL(path.string());
        root = path.parent_path().string() + "/run";
    }

    // Writes each file (its text is its name) beside the document; a name ending in "/" is made
    // a directory.
    void Put(const std::vector<std::string>& names) const {
        // Each file's contents are its own name. A trailing "/" is cut off and a directory of that
        // name is made instead, so a frame name can be a directory.
        for (const std::string& name : names) {
            if (name.ends_with('/'))
                std::filesystem::create_directory(Beside(name.substr(0, name.size() - 1)));
            else
                std::ofstream(Beside(name), std::ios::binary) << name;
        }
    }
    // The parent of root is the document's directory, so every name here resolves beside the
    // document.
    std::string Beside(const std::string& name) const {
        return (std::filesystem::path(root).parent_path() / name).string();
    }

    // Adds a named object with a load key to the document's tree. It defaults to a float field,
    // though any self-loading type can be asked for. Setting the loader class to "RECORDINGLoader"
    // routes its loads to the recording loader, so Loads() can report them.
    template <class T = xxFloatField>
    T& Object(const std::string& name, const std::string& key) {
        T& object = document->Tree().template CreateChild<T>();
        object.SetName(name);
        object.SetLoadKey(key);
        object.SetLoaderClass("RECORDINGLoader");
        return object;
    }
    xxTrajectory& Trajectory() {
        // The trajectory is made on first use and then cached. Objects added before this call are
        // the ones it is defaulted over.
        if (!trajectory)
            trajectory = ImportUtilities::CreateDefaultedTrajectory(container.Get(), document->Tree(), "Dpd_par",
                                                                     xxSelfLoadingObject::classType);
        return *trajectory;
    }
    // A loader bound to the trajectory; listing replaces the host's listing when given.
    std::unique_ptr<DPDParLoader> Loader(bool* bound = nullptr, std::optional<ISBFileListing*> listing = std::nullopt) {
        auto loader = std::make_unique<DPDParLoader>();
        if (listing) loader->SetFileListing(*listing);
        const bool ok = loader->Init(&Trajectory(), {xxSelfLoadingObject::classType});
        if (bound) *bound = ok;
        return loader;
    }
    // LoadFrame over the trajectory's objects; the results it gives land in results.
    bool Load(DPDParLoader& loader, int frame) {
        xxModelIterator objects(document->Tree(), {xxSelfLoadingObject::classType});
        // Results are reset to NaN before every load, so a slot the loader leaves unwritten stays
        // NaN and can't pass for a value from an earlier frame.
        results.fill(kNaN);
        return loader.LoadFrame(frame, objects, &results[0], &results[1], &results[2], &results[3], nullptr);
    }
    // What the loads since the last call gave, files relative to the document's directory.
    std::vector<LoadRecord> Loads() {
        // A moved-from vector is left in a valid but unspecified state, so it is cleared
        // explicitly afterwards.
        std::vector<LoadRecord> loads = std::move(RecordingObjectLoader::Loads());
        RecordingObjectLoader::Loads().clear();
        return loads;
    }
    LoadRecord Loaded(const std::string& object, const std::string& file) const {
        // An empty file means the object was asked to load with no file, so both the path and the
        // relative name are empty. Otherwise the record holds the absolute path beside the
        // document and the name as given.
        return file.empty() ? LoadRecord{object, "", ""} : LoadRecord{object, Beside(file), file};
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the document and
    // the container.
    cvtest::TempDir dir;
    CfxComPtr<host::ContainerRoot> container = host::ContainerRoot::Create();
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    xxTrajectory* trajectory = nullptr;
    std::string root;  // the root name
    // Index 0 energy, 1 time, 2 the third result, 3 time step, matching LoadFrame's output order.
    std::array<double, 4> results{kNaN, kNaN, kNaN, kNaN};  // energy, time, third, time step
};

struct Keyed {
    std::string name, key;
};

// Files on disk through the host's listing: which steps a run has and which file frame 0 gives
// each object (empty: none).
TEST(FrameKeys, StepsAreFoundOnDiskAndFrameZeroLoadsTheFirst) {
    // steps are the expected frame times in frame order. frame0 pairs each object with the file
    // frame 0 should load, in tree order, with an empty file meaning none.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<Keyed> objects;
        std::vector<int> steps;
        std::vector<std::pair<std::string, std::string>> frame0;
        std::string documentPath = "run.Dpd_par";
    };
    // In the first case, steps 100, 20 and 100 become {20, 100}, sorted with duplicates dropped.
    // Frame 0 is step 20, which only A has a file for, so B loads with no file. Where both
    // "run.000020" and "run.20" exist for A, frame 0 is expected to load the six-digit one.
    const Case cases[] = {
        {"steps of every key, ascending and distinct",
         {"run.00000100.A.Dpd_den", "run.00000020.A.Dpd_den", "run.00000100.B.Dpd_den"},
         {{"A", kKeyA}, {"B", kKeyB}},
         {20, 100},
         {{"A", "run.00000020.A.Dpd_den"}, {"B", ""}}},
        {"a step of nine digits", {"run.123456789.A.Dpd_den"}, {{"A", kKeyA}}, {123456789},
         {{"A", "run.123456789.A.Dpd_den"}}},
        {"a step text that is no number, or beyond int, adds none",
         {"run.X.A.Dpd_den", "run.99999999999.A.Dpd_den", "run..A.Dpd_den", "run.00000007.A.Dpd_den"},
         {{"A", kKeyA}}, {7}, {{"A", "run.00000007.A.Dpd_den"}}},
        {"a key without %TimeStep% adds no step and loads nothing",
         {"run.00000007.A.Dpd_den", "run.fixed", "run.00000009.fixed"},
         {{"A", kKeyA}, {"F", "%RootName%.fixed"}}, {7}, {{"A", "run.00000007.A.Dpd_den"}}},
        {"files padded otherwise load through the texts found",
         {"run.000100.A.Dpd_den", "run.000020.A.Dpd_den", "run.20.A.Dpd_den", "run.00000020.B.Dpd_den"},
         {{"A", kKeyA}, {"B", kKeyB}},
         {20, 100},
         {{"A", "run.000020.A.Dpd_den"}, {"B", "run.00000020.B.Dpd_den"}}},
        {"another run's files beside it are not its own",
         {"other.00000030.A.Dpd_den", "run.00000005.A.Dpd_den", "run.00000006.A.Dpd_xyz"},
         {{"A", kKeyA}}, {5}, {{"A", "run.00000005.A.Dpd_den"}}},
        {"a frame file that is a directory is no file",
         {"run.00000005.A.Dpd_den", "run.00000005.B.Dpd_den/", "run.00000006.B.Dpd_den/"},
         {{"A", kKeyA}, {"B", kKeyB}}, {5}, {{"A", "run.00000005.A.Dpd_den"}, {"B", ""}}},
        {"\"[\", \"?\", \"\\\" and a dotted directory are characters of the path",
         {"run.00000005.A.Dpd_den"}, {{"A", kKeyA}}, {5}, {{"A", "run.00000005.A.Dpd_den"}},
         "v1.2/[r]?\\x*/run.Dpd_par"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh directory and document, so no case sees another's files or
        // objects.
        RunDir run(c.documentPath);
        run.Put(c.files);
        for (const Keyed& o : c.objects) run.Object(o.name, o.key);
        bool bound = false;
        auto loader = run.Loader(&bound);
        ASSERT_TRUE(bound) << loader->GetErrorMessage();
        ASSERT_EQ(loader->GetNumFrames(), static_cast<int>(c.steps.size()));
        for (int i = 0; i < loader->GetNumFrames(); ++i) EXPECT_EQ(loader->FrameTime(i), c.steps[std::size_t(i)]);
        // Init only lists names on disk; no object loader has been called by now.
        EXPECT_TRUE(run.Loads().empty()) << "finding the steps loads nothing";
        ASSERT_TRUE(run.Load(*loader, 0));
        std::vector<LoadRecord> expected;
        for (const auto& [object, file] : c.frame0) expected.push_back(run.Loaded(object, file));
        EXPECT_EQ(run.Loads(), expected);
    }
}

// What the listing service is asked, and what a run without steps answers.
TEST(FrameKeys, ARunWithoutStepsIsRefused) {
    struct Case {
        const char* what;
        std::vector<Keyed> objects;
        std::vector<std::string> listed;  // by the fake listing, root name as "R"
        bool fakeListing;                 // else the host's listing
        bool listingFails;
        bool noListing;
        std::vector<std::string> patterns;  // asked of the fake, root name as "R"
    };
    // When the listing fails, A's failure still lets B's pattern be asked. The keys
    // "%RootName%.fixed", "%TimeStep%.A.Dpd_den" and "" cause no pattern to be asked at all.
    const Case cases[] = {
        {"no files", {{"A", kKeyA}}, {}, false, false, false, {}},
        {"no listing service", {{"A", kKeyA}}, {}, false, false, true, {}},
        {"a listing that fails skips the object", {{"A", kKeyA}, {"B", kKeyB}}, {}, true, true, false,
         {"R.*.A.Dpd_den", "R.*.B.Dpd_den"}},
        {"keys that name no step are not listed",
         {{"F", "%RootName%.fixed"}, {"T", "%TimeStep%.A.Dpd_den"}, {"E", ""}},
         {"R.00000005.A.Dpd_den"}, true, false, false, {}},
        {"names whose step text is no number", {{"A", kKeyA}}, {"R.X.A.Dpd_den", "R.", "R"}, true, false, false,
         {"R.*.A.Dpd_den"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunDir run;
        // A file of another run is always present, so "no files" means none of this run's files
        // rather than an empty directory.
        run.Put({"other.00000005.A.Dpd_den"});
        for (const Keyed& o : c.objects) run.Object(o.name, o.key);
        std::vector<std::string> listed;
        // Only the leading "R" is replaced, turning each listed name into a path under this run's
        // root.
        for (std::string name : c.listed) listed.push_back(name.replace(0, 1, run.root));
        CfxComPtr<FakeListing> fake = FakeListing::Create(listed);
        fake->fail = c.listingFails;
        std::optional<ISBFileListing*> listing;
        if (c.fakeListing) listing = fake.Get();
        // An explicit null listing overrides the fake. No case sets both flags.
        if (c.noListing) listing = nullptr;
        // Starting at true shows that Init really reported failure rather than leaving bound
        // untouched.
        bool bound = true;
        auto loader = run.Loader(&bound, listing);
        EXPECT_FALSE(bound);
        EXPECT_EQ(loader->GetErrorMessage(), "No frame files were found for " + run.root);
        // A refused Init leaves the same frame count, -1, as a loader that was never initialised.
        EXPECT_EQ(loader->GetNumFrames(), -1);
        std::vector<std::string> patterns;
        for (std::string p : c.patterns) patterns.push_back(p.replace(0, 1, run.root));
        if (c.fakeListing) {
            EXPECT_EQ(fake->patterns, patterns);
        }
        EXPECT_FALSE(run.Load(*loader, 0));
    }

    // With the URL cleared after construction, Init fails with its own message before any listing
    // is tried.
    RunDir nowhere;
    nowhere.document->SetURL("");
    nowhere.Object("A", kKeyA);
    bool bound = true;
    auto loader = nowhere.Loader(&bound);
    EXPECT_FALSE(bound) << "a document without a location lists nothing";
    EXPECT_EQ(loader->GetErrorMessage(), "The trajectory's document has no file.");
}

// A frame loads its files once, within the count only; its results are its step; a copy has
// the steps and has loaded nothing.
TEST(FrameKeys, AFrameLoadsOnceAndOnlyWithinTheCount) {
    RunDir run;
    run.Put({"run.00000020.A.Dpd_den", "run.00000100.A.Dpd_den", "run.00000100.B.Dpd_den"});
    run.Object("A", kKeyA);
    // A molecule set loads through the same key mechanism as a field, which shows any self-loading
    // object takes part.
    run.Object<xxMesoMoleculeSet>("B", kKeyB);
    EXPECT_EQ(DPDParLoader().GetNumFrames(), -1) << "before Init";
    auto loader = run.Loader();
    ASSERT_EQ(loader->GetNumFrames(), 2);
    EXPECT_EQ(loader->CurrentFrame(), xxFrameLoader::kNoFrame);

    // Loader frame 1 is step 100. A and B load in tree order.
    ASSERT_TRUE(run.Load(*loader, 1));
    EXPECT_EQ(run.Loads(), (std::vector<LoadRecord>{run.Loaded("A", "run.00000100.A.Dpd_den"),
                                                    run.Loaded("B", "run.00000100.B.Dpd_den")}));
    EXPECT_TRUE(std::isnan(run.results[0])) << "no energy";
    EXPECT_EQ(run.results[1], 100.0) << "the time is the step";
    // The third result and the time step are written as 0, unlike energy, which stays NaN.
    EXPECT_EQ(run.results[2], 0.0);
    EXPECT_EQ(run.results[3], 0.0);
    EXPECT_EQ(run.Trajectory().GetSimulationStep(), 100);

    // The current frame's file is removed, then the same frame is asked for again. No load is
    // recorded, so the frame shown is not reread from disk.
    std::filesystem::remove(run.Beside("run.00000100.A.Dpd_den"));
    ASSERT_TRUE(run.Load(*loader, 1));
    EXPECT_TRUE(run.Loads().empty()) << "the frame shown opens no file again";
    EXPECT_EQ(run.results[1], 100.0);

    // Indices below 0, at or beyond the count of 2, and at the int extremes are all refused
    // without loading, and they have no frame time.
    for (int frame : {-1, 2, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(frame);
        EXPECT_FALSE(run.Load(*loader, frame));
        EXPECT_EQ(loader->FrameTime(frame), std::nullopt);
    }
    EXPECT_TRUE(run.Loads().empty());
    EXPECT_EQ(loader->CurrentFrame(), 1) << "a refused frame keeps the frame shown";
    EXPECT_EQ(run.Trajectory().GetSimulationStep(), 100);

    std::unique_ptr<xxFrameProvider> copy = loader->Clone();
    // The dynamic_cast to a reference throws std::bad_cast if Clone returns another type.
    auto& clone = dynamic_cast<DPDParLoader&>(*copy);
    EXPECT_EQ(clone.GetNumFrames(), 2);
    // The copy has the steps but no current frame. Loading frame 1 therefore goes to disk, where
    // A's file is now gone, so A loads with no file.
    EXPECT_EQ(clone.CurrentFrame(), xxFrameLoader::kNoFrame);
    ASSERT_TRUE(run.Load(clone, 1));
    EXPECT_EQ(run.Loads(), (std::vector<LoadRecord>{run.Loaded("A", ""), run.Loaded("B", "run.00000100.B.Dpd_den")}))
        << "the copy loads the frame afresh, and a file gone is none";
    ASSERT_TRUE(run.Load(clone, 0));
    // Step 20 has no B file, so B loads with none.
    EXPECT_EQ(run.Loads(), (std::vector<LoadRecord>{run.Loaded("A", "run.00000020.A.Dpd_den"), run.Loaded("B", "")}));
    // The clone drives the same trajectory, so its load sets that trajectory's simulation step.
    EXPECT_EQ(run.Trajectory().GetSimulationStep(), 20);
}

// The trajectory of a run: the import's type finds the loader, frames count from 1 there, and
// frame times come without loading.
TEST(FrameKeys, ARunsTrajectoryPlaysThroughItsLoader) {
    // The import type "Dpd_par" maps to a registered class name, and the loader is made through
    // the class registry rather than directly.
    EXPECT_EQ(xxTrajectory::LoaderClassName("Dpd_par"), "DPD_PARLoader");
    const xxClass* cls = xxClass::FindClassIfExists("DPD_PARLoader");
    ASSERT_NE(cls, nullptr);
    std::unique_ptr<xxClassInstance> made = cls->CreateNew();
    auto* loader = dynamic_cast<DPDParLoader*>(made.get());
    ASSERT_NE(loader, nullptr);
    // The trajectory type is spelled "DPD_par", while the extension check is case-sensitive on
    // "Dpd_par".
    EXPECT_EQ(loader->GetTrajectoryType(), "DPD_par");
    EXPECT_EQ(loader->GetFileExtension(), "Dpd_par");
    EXPECT_TRUE(loader->IsFileExtension("Dpd_par"));
    EXPECT_FALSE(loader->IsFileExtension("dpd_par"));
    EXPECT_EQ(loader->GetFileFilter(), "DPD Par Files *.Dpd_par) |*.Dpd_par|");
    EXPECT_EQ(loader->DefaultClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
    EXPECT_FALSE(loader->IsCompatibleWith(nullptr));

    RunDir run;
    run.Put({"run.00000020.A.Dpd_den", "run.00000100.A.Dpd_den"});
    run.Object("A", kKeyA);
    xxTrajectory& t = run.Trajectory();
    ASSERT_EQ(t.GetNumFrames(), 2) << t.GetLoaderError();
    // The trajectory numbers frames from 1, so its frame 2 is the loader's frame 1, step 100.
    EXPECT_EQ(t.GetFrameTime(2), 100.0);
    EXPECT_TRUE(run.Loads().empty());
    ASSERT_TRUE(t.SetCurrentFrame(2));
    EXPECT_EQ(run.Loads(), std::vector<LoadRecord>{run.Loaded("A", "run.00000100.A.Dpd_den")});
    EXPECT_EQ(t.GetFrameResults().time, 100.0);

    // With no files, the trajectory reports 0 frames and passes on the loader's error, where the
    // bare loader itself reports -1.
    RunDir empty;
    empty.Object("A", kKeyA);
    EXPECT_EQ(empty.Trajectory().GetNumFrames(), 0);
    EXPECT_EQ(empty.Trajectory().GetLoaderError(), "No frame files were found for " + empty.root);
}

}  // namespace
