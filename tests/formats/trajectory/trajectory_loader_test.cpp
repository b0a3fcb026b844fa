// The frame-loading layer through a small loader of its own ("STEPLoader", trajectory type
// "step") that plays a run written as one file per time step and key, as the mesoscale runs are:
// Init and its type text, the frame shown asked again, the results, the state a second Init or a
// clone starts with, trajectory and frame files that are no regular files, and the cell a frame
// gives the model. The frame locators are tested on their own.
#include "formats/trajectory/trajectory_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_swap.h"
#include "datamodel/atomistic.h"
#include "datamodel/iterator.h"
#include "datamodel/symmetry/cell.h"
#include "formats/trajectory/frame_locators.h"
#include "frame/loader_registration.h"
#include "host/documents.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace {

using cartovane::FixedStrideFrames;
using cartovane::FrameResults;
using cartovane::FrameTransform;
using cartovane::LearnedFrameOffsets;
using cartovane::StepListFrames;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- the test loader ------------------------------------------------------------------------

// Its keys name one file per step; a file holds one number, the value that frame gives for the
// key. A frame whose file for a key is missing (or is no regular file) gives nothing for it.
struct StepFile {
    StepListFrames steps{4};
    std::string rootName;
    int reads = 0;  // frames read from the files, by this state
};
struct StepModel {
    int walks = 0;  // times the model was walked, by this state
};

class StepLoader final
    : public cartovane::RegisteredLoader<StepLoader, cartovane::TrajectoryLoader<StepFile, StepModel>> {
public:
    static const cartovane::LoaderRegistration<StepLoader> registration;
    static std::vector<std::string>& Keys() {
        static std::vector<std::string> keys;
        return keys;
    }
    // What each frame read gave, per key, in the order played.
    static std::vector<std::vector<std::optional<double>>>& Played() {
        static std::vector<std::vector<std::optional<double>>> played;
        return played;
    }

    StepLoader() : RegisteredLoader(kTextFile) {}
    std::unique_ptr<xxFrameProvider> Clone() override { return std::unique_ptr<xxFrameProvider>(new StepLoader(*this)); }
    std::string GetTrajectoryType() const override { return "step"; }
    int GetNumFrames() const override { return file_.steps.Count(); }
    xxBool IsCompatibleWith(xxIterator* objects) override { return objects != nullptr; }
    xxBool IsFileExtension(std::string extension) const override { return extension == "step"; }
    std::string GetFileExtension() const override { return "step"; }
    std::string GetFileFilter() const override { return "Step Files (*.step) |*.step|"; }

    const StepFile& File() const { return file_; }
    const StepModel& Model() const { return model_; }
    const std::string& FileName() const { return fileName_; }
    std::optional<FrameTransform> Cell(xxSymmetryDefinition& d, const xxSymmetryUtility::CellParameters3D& cell) {
        return ApplyCell(d, cell, xxLatticeOrientation::kXYZ);
    }

private:
    StepLoader(const StepLoader&) = default;

    bool ReadTrajectory(const xxTrajectory*, const std::vector<unsigned>&) override {
        // The root name is the document's path without its extension: the file name without
        // the type text and its dot.
        file_.rootName = fileName_.substr(0, fileName_.size() - GetTrajectoryType().size() - 1);
        const std::filesystem::path folder = std::filesystem::path(file_.rootName).parent_path();
        for (const std::string& key : Keys()) {
            const StepListFrames::Pattern pattern = StepListFrames::PatternOf(key, file_.rootName);
            // The host's listing in small: names that match the pattern's one "*".
            const std::size_t star = pattern.glob.find('*');
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const std::string name = entry.path().string();
                if (star != std::string::npos && name.size() >= pattern.glob.size() - 1 &&
                    name.starts_with(pattern.glob.substr(0, star)) && name.ends_with(pattern.glob.substr(star + 1)))
                    names.push_back(name);
            }
            file_.steps.AddSteps(pattern, names);
        }
        if (file_.steps.Count() == 0) return Refuse("No time step has a file.");
        return true;
    }

    bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) override {
        ++model_.walks;
        if (transform && transform->T(0) < 0) return Refuse("refused");  // a failure on request
        if (!again) {
            std::vector<std::optional<double>> values;
            for (const std::string& key : Keys()) {
                const std::optional<std::string> name = file_.steps.FileName(key, file_.rootName, frame);
                std::optional<double> value;
                if (name && !cartovane::IsNonRegularFile(*name))
                    if (std::ifstream in(*name); in >> value.emplace(), !in) value.reset();
                values.push_back(value);
            }
            Played().push_back(values);
            ++file_.reads;
        }
        objects.Reset();
        results_ = {.energy = std::nullopt, .time = file_.steps.Step(frame), .third = std::nullopt, .timeStep = 1.0};
        return true;
    }
};

const cartovane::LoaderRegistration<StepLoader> StepLoader::registration{"STEPLoader"};

class Layer : public ::testing::Test {
protected:
    void SetUp() override {
        StepLoader::Keys() = {"%RootName%.%TimeStep%.A.val", "%RootName%.pot.B.%TimeStep%.val"};
        StepLoader::Played().clear();
        document->SetURL(dir.File("run.xtd"));
        Tree().CreateChild<xxAtom3d>("C");
    }
    xxTreeRoot& Tree() { return document->Tree(); }
    xxTrajectory& Trajectory() {
        return *ImportUtilities::CreateDefaultedTrajectory(root.Get(), Tree(), "step", xxBondable::classType);
    }
    StepLoader& Loader(xxTrajectory& t) {
        auto* loader = dynamic_cast<StepLoader*>(t.GetFrameLoader());
        if (!loader) throw std::runtime_error("no step loader: " + t.GetLoaderError());
        return *loader;
    }
    bool Load(StepLoader& loader, int frame, double* time, const xxTransformMatrix* transform = nullptr) {
        xxModelIterator objects(Tree(), {xxBondable::classType});
        double energy = kNaN, third = kNaN, step = kNaN;
        const bool loaded = loader.LoadFrame(frame, objects, &energy, time, &third, &step, transform);
        EXPECT_TRUE(std::isnan(energy)) << "a result the frame does not give is left alone";
        EXPECT_TRUE(std::isnan(third));
        if (loaded) {
            EXPECT_EQ(step, 1.0);
        }
        return loaded;
    }

    cvtest::TempDir dir;
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
};

// Files run.0020.A.val, run.0100.A.val and run.pot.B.100.val (the keys' step texts differ) give
// the steps 20 and 100; a file named by no number adds none. Frame 0 is step 20, whose B file is
// missing: the frame has no file for B and still plays.
TEST_F(Layer, StepsAreFoundFromTheFilesTheKeysNameAndAFrameMayLackAFile) {
    dir.Put("run.0100.A.val", "1.5");
    dir.Put("run.0020.A.val", "0.5");
    dir.Put("run.pot.B.0100.val", "-7");
    dir.Put("run.X.A.val", "9");
    dir.Put("other.0030.A.val", "9");
    xxTrajectory& t = Trajectory();
    StepLoader& loader = Loader(t);
    EXPECT_EQ(loader.FileName(), dir.File("run.step")) << "Init appends the type text";
    EXPECT_EQ(loader.TrajectoryTypeText(), "step");
    ASSERT_EQ(t.GetNumFrames(), 2);
    ASSERT_TRUE(t.SetCurrentFrame(1));
    ASSERT_TRUE(t.SetCurrentFrame(2));
    ASSERT_EQ(StepLoader::Played().size(), 2u);
    EXPECT_EQ(StepLoader::Played()[0], (std::vector<std::optional<double>>{0.5, std::nullopt}));
    EXPECT_EQ(StepLoader::Played()[1], (std::vector<std::optional<double>>{1.5, -7.0}));
    EXPECT_EQ(t.GetFrameResults().time, 100);
}

// Asked again without a transform, the frame shown gives its results and reads nothing; with one
// it is played again from what the loader holds. A failure forgets the frame shown.
TEST_F(Layer, TheFrameShownAskedAgainGivesItsResultsOnly) {
    dir.Put("run.0020.A.val", "0.5");
    dir.Put("run.0030.A.val", "0.7");
    StepLoader& loader = Loader(Trajectory());
    double time = kNaN;
    ASSERT_TRUE(Load(loader, 1, &time));
    EXPECT_EQ(time, 30);
    EXPECT_EQ(loader.CurrentFrame(), 1);
    EXPECT_EQ(loader.File().reads, 1);
    time = kNaN;
    ASSERT_TRUE(Load(loader, 1, &time));
    EXPECT_EQ(time, 30) << "the results come back";
    EXPECT_EQ(loader.Model().walks, 1) << "and nothing is played";
    const xxTransformMatrix shift({1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0});
    ASSERT_TRUE(Load(loader, 1, &time, &shift));
    EXPECT_EQ(loader.Model().walks, 2);
    EXPECT_EQ(loader.File().reads, 1) << "played from what the loader holds";

    const xxTransformMatrix refused({1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 0, 0});
    EXPECT_FALSE(Load(loader, 1, &time, &refused));
    EXPECT_EQ(loader.CurrentFrame(), xxFrameLoader::kNoFrame);
    EXPECT_EQ(loader.GetErrorMessage(), "refused");
    ASSERT_TRUE(Load(loader, 1, &time));
    EXPECT_EQ(loader.File().reads, 2) << "read again after the failure";
    for (int frame : {-1, 2, -99}) EXPECT_FALSE(Load(loader, frame, &time)) << frame;
    EXPECT_EQ(loader.File().reads, 2);
}

// A clone copies what the loader knows of its file and the frame shown, and learns the model
// afresh; a second Init starts both afresh; a refused Init leaves nothing behind.
TEST_F(Layer, ASecondInitOrACloneStartsFromTheStateOfTheFileAlone) {
    dir.Put("run.0020.A.val", "0.5");
    dir.Put("run.0030.A.val", "0.7");
    xxTrajectory& t = Trajectory();
    StepLoader& loader = Loader(t);
    double time = kNaN;
    ASSERT_TRUE(Load(loader, 0, &time));
    ASSERT_TRUE(Load(loader, 1, &time));

    std::unique_ptr<xxFrameProvider> clone = loader.Clone();
    auto& copy = dynamic_cast<StepLoader&>(*clone);
    EXPECT_EQ(copy.File().reads, 2);
    EXPECT_EQ(copy.Model().walks, 0);
    EXPECT_EQ(copy.CurrentFrame(), 1);
    time = kNaN;
    ASSERT_TRUE(Load(copy, 1, &time));
    EXPECT_EQ(time, 30) << "the frame shown, its results only";

    std::filesystem::remove(dir.File("run.0020.A.val"));
    dir.Put("run.0040.A.val", "0.9");
    dir.Put("run.0050.A.val", "1.1");
    ASSERT_TRUE(loader.Init(&t, {xxBondable::classType}));
    EXPECT_EQ(loader.GetNumFrames(), 3);
    EXPECT_EQ(loader.File().reads, 0);
    EXPECT_EQ(loader.Model().walks, 0);
    EXPECT_EQ(loader.CurrentFrame(), xxFrameLoader::kNoFrame);
    time = kNaN;
    ASSERT_TRUE(Load(loader, 1, &time));
    EXPECT_EQ(time, 40);

    for (const std::string& name : dir.Names()) std::filesystem::remove(dir.File(name));
    EXPECT_FALSE(loader.Init(&t, {xxBondable::classType}));
    EXPECT_EQ(loader.GetErrorMessage(), "No time step has a file.");
    EXPECT_EQ(loader.GetNumFrames(), 0);
    EXPECT_EQ(loader.File().rootName, "") << "a refused Init keeps nothing";
}

// A trajectory file or a frame file that is there but is no regular file is never opened: a pipe
// no one writes to would block the read.
TEST_F(Layer, FilesThatAreNoRegularFilesAreNotRead) {
    dir.Put("run.0020.A.val", "0.5");
    ASSERT_EQ(::mkfifo(dir.File("run.pot.B.0020.val").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.File("run.step").c_str(), 0600), 0);
    cvtest::FinishesWithin(std::chrono::seconds(10), "a trajectory on pipes", [&] {
        xxTrajectory& t = Trajectory();
        EXPECT_FALSE(t.IsTrajectoryValid());
        EXPECT_EQ(t.GetLoaderError(), "The trajectory file " + dir.File("run.step") + " is not a regular file.");

        std::filesystem::remove(dir.File("run.step"));
        t.SetTrajectoryType("step");
        ASSERT_TRUE(t.SetCurrentFrame(1)) << t.GetLoaderError();
        EXPECT_EQ(StepLoader::Played().back(), (std::vector<std::optional<double>>{0.5, std::nullopt}))
            << "a frame file that is a pipe is a frame without that file";
    });
}

// ---- results and cells ----------------------------------------------------------------------

TEST(FrameResultsOut, OnlyWhatTheFrameGaveIsWrittenAndOnlyWhereThereIsRoom) {
    const FrameResults results{.energy = -3.5, .time = std::nullopt, .third = 0.0, .timeStep = std::nullopt};
    double energy = kNaN, time = kNaN, third = kNaN, step = kNaN;
    cartovane::WriteFrameResults(results, &energy, &time, &third, &step);
    EXPECT_EQ(energy, -3.5);
    EXPECT_TRUE(std::isnan(time));
    EXPECT_EQ(third, 0.0);
    EXPECT_TRUE(std::isnan(step));
    cartovane::WriteFrameResults(results, nullptr, nullptr, nullptr, nullptr);  // nowhere to write: fine
}

constexpr double kDegree = std::numbers::pi / 180;

// The cell goes to the definition and the transform comes from the file's orientation, applied
// only when it turns (not for the definition's own orientation).
TEST(FrameCell, TheCellGoesToTheDefinitionWithTheTransformFromTheFilesOrientation) {
    for (int convention : {xxLatticeOrientation::kXYZ, xxLatticeOrientation::kYXZ}) {
        SCOPED_TRACE(convention);
        xxSpaceGroup group;
        group.SetOrientationConvention(convention);
        const FrameTransform t = cartovane::ApplyFrameCell(
            group, xxSymmetryUtility::CellParameters3D{9, 10, 11, 80 * kDegree, 95 * kDegree, 100 * kDegree},
            xxLatticeOrientation::kXYZ);
        EXPECT_NEAR(group.GetA(), 9, 1e-12);
        EXPECT_NEAR(group.GetC(), 11, 1e-12);
        EXPECT_NEAR(group.GetBeta(), 95 * kDegree, 1e-12);
        EXPECT_EQ(t.apply, convention != xxLatticeOrientation::kXYZ);
        const xxPoint3d p{1, 2, 3};
        EXPECT_EQ(t.matrix.Apply(p), group.GetTransformationFromOrientation(xxLatticeOrientation::kXYZ).Apply(p));
    }
    xxPlaneGroup plane;
    const FrameTransform t = cartovane::ApplyFrameCell(plane, xxSymmetryUtility::CellParameters2D{9, 10, 75 * kDegree},
                                                       xxLatticeOrientation::kXY);
    EXPECT_NEAR(plane.GetB(), 10, 1e-12);
    EXPECT_NEAR(plane.GetGamma(), 75 * kDegree, 1e-12);
    EXPECT_FALSE(t.apply);

    // From lattice vectors: their lengths and angles.
    xxSpaceGroup fromVectors;
    cartovane::ApplyFrameCellVectors(fromVectors, {4, 0, 0}, {0, 5, 0}, {0, 3, 3}, xxLatticeOrientation::kCAlongZ);
    EXPECT_NEAR(fromVectors.GetC(), std::sqrt(18.0), 1e-12);
    EXPECT_NEAR(fromVectors.GetAlpha(), 45 * kDegree, 1e-12);
    xxPlaneGroup planeFromVectors;
    cartovane::ApplyFrameCellVectors(planeFromVectors, {0, 2, 0}, {0, 2, 2}, xxLatticeOrientation::kPlaneBAlongZ);
    EXPECT_NEAR(planeFromVectors.GetGamma(), 45 * kDegree, 1e-12);
}

// A cell of the wrong dimension or one no cell can have is refused before anything changes, and
// a loader says so in its message.
TEST(FrameCell, ARefusedCellLeavesTheDefinitionAsItWas) {
    struct Case {
        const char* what;
        bool plane;
        xxSymmetryUtility::CellParameters3D cell;
    };
    const Case cases[] = {
        {"a space cell for a plane group", true, {9, 10, 11, 1.5, 1.5, 1.5}},
        {"a length of 0", false, {0, 10, 11, 1.5, 1.5, 1.5}},
        {"a length that is not a number", false, {kNaN, 10, 11, 1.5, 1.5, 1.5}},
        {"angles no cell has", false, {9, 10, 11, 30 * kDegree, 30 * kDegree, 90 * kDegree}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xxSpaceGroup space;
        xxPlaneGroup plane;
        xxSymmetryDefinition& d = c.plane ? static_cast<xxSymmetryDefinition&>(plane) : space;
        const xxCell before = d.GetCell();
        try {
            cartovane::ApplyFrameCell(d, c.cell, xxLatticeOrientation::kXYZ);
            ADD_FAILURE() << "accepted";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), E_INVALIDARG);
        }
        EXPECT_EQ(d.GetCell().GetFractionalToCartesian(), before.GetFractionalToCartesian());
    }
    StepLoader loader;
    xxPlaneGroup plane;
    EXPECT_FALSE(loader.Cell(plane, {9, 10, 11, 1.5, 1.5, 1.5}));
    EXPECT_EQ(loader.GetErrorMessage().rfind("The STEP frame's cell is refused: ", 0), 0u) << loader.GetErrorMessage();
}

// Every place of a run is looked at, in the vector body and in the tail: a frame holds millions
// of values. Floats are looked at as the file stores them, in either byte order.
TEST(FiniteValues, AValueThatIsNotFiniteIsFoundWhereverItStands) {
    const double bad[] = {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    const double good[] = {0.0, -0.0, 1e38, -1e-40, std::numeric_limits<float>::max()};  // floats too
    for (std::size_t size : {1u, 3u, 8u, 9u, 19u}) {
        std::vector<double> values(size);
        for (std::size_t k = 0; k < size; ++k) values[k] = good[k % std::size(good)];
        for (std::size_t at = 0; at <= size; ++at)
            for (double b : bad) {
                std::vector<double> spoilt = values;
                if (at < size) spoilt[at] = b;  // at == size: none spoilt
                EXPECT_EQ(cartovane::AllFinite(spoilt), at == size) << size << " at " << at;
                for (bool swapped : {false, true}) {
                    std::vector<float> stored(spoilt.begin(), spoilt.end());
                    if (swapped)
                        for (float& f : stored) cartovane::ByteSwap4(f);
                    EXPECT_EQ(cartovane::AllFiniteAsStored(stored, swapped), at == size) << size << " at " << at;
                }
            }
    }
    EXPECT_TRUE(cartovane::AllFinite(std::span<const double>()));
}

// ---- frame locators -------------------------------------------------------------------------

TEST(FixedStrideFrames, FrameZeroHasItsOwnPlaceAndTheRestAStride) {
    const FixedStrideFrames frames(4, 1000, 250);
    EXPECT_EQ(frames.Start(0), 4u);
    EXPECT_EQ(frames.Start(1), 1000u);
    EXPECT_EQ(frames.Start(3), 1500u);
    EXPECT_EQ(frames.Start(-1), std::nullopt);
    EXPECT_EQ(FixedStrideFrames(0, 1, std::uint64_t{1} << 62).Start(9), std::nullopt) << "beyond 64 bits";
    // Frames that end by a size: frame 0 alone, then each whole stride.
    EXPECT_EQ(frames.CountWithin(999), 1);
    EXPECT_EQ(frames.CountWithin(1249), 1);
    EXPECT_EQ(frames.CountWithin(1250), 2);
    EXPECT_EQ(frames.CountWithin(1000 + 250 * 7 + 100), 8);
    EXPECT_EQ(FixedStrideFrames(0, 0, 1).CountWithin(~std::uint64_t{0}), INT_MAX);
}

TEST(LearnedFrameOffsets, FramesAreReachedByPassingTheOnesBeforeOnce) {
    LearnedFrameOffsets offsets(100);
    EXPECT_EQ(offsets.Known(), 1u);
    EXPECT_EQ(offsets.Start(1), std::nullopt);
    std::vector<std::uint64_t> skimmed;
    auto skim = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        skimmed.push_back(at);
        if (at >= 400) return std::nullopt;  // the frame at 400 cannot be passed
        return at + 100;
    };
    EXPECT_EQ(offsets.Reach(2, skim), 300u);
    EXPECT_EQ(skimmed, (std::vector<std::uint64_t>{100, 200}));
    EXPECT_EQ(offsets.Reach(1, skim), 200u) << "known: nothing passed";
    EXPECT_EQ(skimmed.size(), 2u);
    EXPECT_EQ(offsets.Reach(5, skim), std::nullopt);
    EXPECT_EQ(offsets.Known(), 4u) << "what was reached stays known";
    EXPECT_EQ(offsets.Reach(-1, skim), std::nullopt);

    // Reading the last known frame teaches where the next starts; other frames teach nothing.
    offsets.Learn(3, 450);
    offsets.Learn(1, 9999);
    EXPECT_EQ(offsets.Start(4), 450u);
    EXPECT_EQ(offsets.Known(), 5u);
    EXPECT_GE(offsets.Bytes(), 5 * sizeof(std::uint64_t));
}

TEST(StepListFrames, KeysGivePatternsStepsAndFileNames) {
    struct Case {
        const char* key;
        const char* glob;
        std::optional<std::size_t> stepAt;
    };
    const Case cases[] = {
        {"%RootName%.%TimeStep%.A.Dpd_den", "/d/run.*.A.Dpd_den", 7},
        {"%RootName%.dens.A.%TimeStep%.Plurion_coll", "/d/run.dens.A.*.Plurion_coll", 14},
        {"%RootName%.A.fixed", "/d/run.A.fixed", std::nullopt},       // no step: finds none
        {"%TimeStep%.A.txt", "%TimeStep%.A.txt", std::nullopt},       // no root: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const StepListFrames::Pattern p = StepListFrames::PatternOf(c.key, "/d/run");
        EXPECT_EQ(p.glob, c.glob);
        EXPECT_EQ(p.stepAt, c.stepAt);
    }

    StepListFrames steps(8);
    const StepListFrames::Pattern dpd = StepListFrames::PatternOf(cases[0].key, "/d/run");
    const std::vector<std::string> names = {"/d/run.00000100.A.Dpd_den", "/d/run.00000020.A.Dpd_den",
                                            "/d/run.00000100.A.Dpd_den", "/d/run.X.A.Dpd_den",
                                            "/d/run..A.Dpd_den",         "/d/run.7"};
    steps.AddSteps(dpd, names);
    steps.AddSteps(StepListFrames::PatternOf(cases[2].key, "/d/run"), names);  // adds nothing
    ASSERT_EQ(steps.Count(), 3);
    EXPECT_EQ(steps.Step(0), 7);
    EXPECT_EQ(steps.Step(1), 20);
    EXPECT_EQ(steps.Step(2), 100);
    EXPECT_EQ(steps.StepText(1), "00000020");
    EXPECT_EQ(steps.FileName(cases[0].key, "/d/run", 1), "/d/run.00000020.A.Dpd_den");
    EXPECT_EQ(steps.FileName(cases[2].key, "/d/run", 1), std::nullopt);

    // Texts of digits only that the step text does not give are kept per step, in the order met.
    StepListFrames kept(8);
    kept.AddSteps(dpd, std::vector<std::string>{"/d/run.000100.A.Dpd_den", "/d/run.00000100.A.Dpd_den",
                                                "/d/run.+100.A.Dpd_den", "/d/run.100.A.Dpd_den",
                                                "/d/run.000100.B.Dpd_den", "/d/run.99999999999.A.Dpd_den"});
    ASSERT_EQ(kept.Count(), 1);  // a step beyond int adds none
    EXPECT_EQ(kept.Step(0), 100);
    EXPECT_EQ(std::vector<std::string>(kept.TextsFound(0).begin(), kept.TextsFound(0).end()),
              (std::vector<std::string>{"000100", "100"}));
    EXPECT_EQ(StepListFrames::FileName(cases[0].key, "/d/run", "000100"), "/d/run.000100.A.Dpd_den");

    StepListFrames plain;  // no padding
    plain.AddSteps(StepListFrames::PatternOf(cases[1].key, "/d/run"),
                   std::vector<std::string>{"/d/run.dens.A.123456789.Plurion_coll", "/d/run.dens.A.7.Plurion_coll"});
    EXPECT_EQ(plain.StepText(0), "7");
    EXPECT_EQ(plain.FileName(cases[1].key, "/d/run", 1), "/d/run.dens.A.123456789.Plurion_coll");
}

}  // namespace
