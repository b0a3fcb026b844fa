// Trajectories that play: the kept frame loader, the frame numbering from 1, the results of a
// frame, refusals, and what a trajectory read from a document moves. The loader is the test's
// "PLAYLoader", bound to a host document with a file.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "frame/loader_registration.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "host/document_copy.h"
#include "host/documents.h"
#include "support/play_loader.h"
#include "support/temp_dir.h"
#include "utilities/import_utilities.h"
#include "utilities/trajectory.h"

namespace {

using cvtest::PlayLoader;

// A run's loader, registered as "TIMEDLoader" (type "timed"): three frames whose times it knows
// without loading them, moving the atoms it names by default. It reads no file.
class TimedLoader : public cartovane::RegisteredLoader<TimedLoader, xxFrameLoader> {
public:
    static const cartovane::LoaderRegistration<TimedLoader> registration;
    static std::vector<std::vector<unsigned>>& InitClassTypes() {
        static std::vector<std::vector<unsigned>> seen;
        return seen;
    }

    TimedLoader() : RegisteredLoader(kTextFile) {}
    TimedLoader(const TimedLoader&) = default;

    std::unique_ptr<xxFrameProvider> Clone() override { return std::unique_ptr<xxFrameProvider>(new TimedLoader(*this)); }
    std::string GetTrajectoryType() const override { return "timed"; }
    int GetNumFrames() const override { return 3; }
    xxBool IsFileExtension(std::string extension) const override { return extension == "timed"; }
    std::string GetFileExtension() const override { return "timed"; }
    std::string GetFileFilter() const override { return "Timed Files (*.timed) |*.timed|"; }
    bool Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) override {
        InitClassTypes().push_back(classTypes);
        return xxFrameLoader::Init(trajectory, classTypes);
    }
    xxBool IsCompatibleWith(xxIterator* objects) override { return objects != nullptr; }
    xxBool LoadFrame(int frame, xxIterator&, double*, double*, double*, double*, const xxTransformMatrix*) override {
        ++loads;
        return frame >= 0 && frame < 3;
    }
    std::optional<double> FrameTime(int frame) override { return 100.0 * (frame + 1); }
    std::vector<unsigned> DefaultClassTypes() const override { return {xxAtom::classType, xxDummy::classType}; }

    static inline int loads = 0;
};
const cartovane::LoaderRegistration<TimedLoader> TimedLoader::registration{"TIMEDLoader"};

// Two atoms and a dummy in a document saved as "run.xtd", and "run.play" beside it.
class Playing : public ::testing::Test {
protected:
    void SetUp() override { PlayLoader::Controls() = {}; }

    xxTreeRoot& Tree() { return document->Tree(); }
    xxTrajectory& Trajectory(const std::string& type = "play") {
        return *ImportUtilities::CreateDefaultedTrajectory(root.Get(), Tree(), type, xxBondable::classType);
    }
    void Frames(const std::string& lines) { dir.Put("run.play", lines); }
    static xxPoint3d At(const xxObject& o) { return o.GetXYZ(); }

    cvtest::TempDir dir;
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    CfxComPtr<host::Model3dDocument> document = [&] {
        auto d = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        d->SetURL(dir.File("run.xtd"));
        return d;
    }();
    xxMolecule& molecule = Tree().CreateChild<xxMolecule>();
    xxAtom3d& a = molecule.CreateChild<xxAtom3d>("C");
    xxDummy& dummy = molecule.CreateChild<xxDummy>();
    xxAtom3d& b = Tree().CreateChild<xxAtom3d>("O");
};

// Three frames; each result of frame 2 is missing, and frame 3 gives only its energy.
constexpr char kThreeFrames[] =
    "-1.5 0.1 7 0.05 1 0 0 2 0 0 3 0 0\n"
    "- - - - 1.1 0 0 2.1 0 0 3.1 0 0\n"
    "-3.5 - - - 1.2 0 0 2.2 0 0 3.2 0 0\n";

TEST_F(Playing, FramesAreNumberedFromOneAndCarryWhatTheLoaderGave) {
    Frames(kThreeFrames);
    xxTrajectory& t = Trajectory();
    ASSERT_TRUE(t.IsTrajectoryValid()) << t.GetLoaderError();
    EXPECT_EQ(t.GetNumFrames(), 3);
    EXPECT_EQ(t.GetCurrentFrame(), 0);

    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, std::vector<int>{0}) << "frame 1 is the loader's frame 0";
    EXPECT_EQ(t.GetCurrentFrame(), 1);
    EXPECT_EQ(At(a), (xxPoint3d{1, 0, 0}));
    EXPECT_EQ(At(dummy), (xxPoint3d{2, 0, 0}));
    EXPECT_EQ(At(b), (xxPoint3d{3, 0, 0}));
    const xxTrajectory::FrameResults& r = t.GetFrameResults();
    EXPECT_EQ(r.energy, -1.5);
    EXPECT_EQ(r.time, 0.1);
    EXPECT_EQ(r.third, 7);
    EXPECT_EQ(r.timeStep, 0.05);

    ASSERT_TRUE(t.SetCurrentFrame(2));
    EXPECT_EQ(At(b), (xxPoint3d{3.1, 0, 0}));
    EXPECT_FALSE(t.GetFrameResults().energy) << "what a frame does not give is unset, not the last frame's";
    EXPECT_FALSE(t.GetFrameResults().time);
    EXPECT_FALSE(t.GetFrameResults().third);
    EXPECT_FALSE(t.GetFrameResults().timeStep);

    ASSERT_TRUE(t.SetCurrentFrame(3));  // the last
    EXPECT_EQ(t.GetFrameResults().energy, -3.5);
    EXPECT_FALSE(t.GetFrameResults().time);
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, (std::vector<int>{0, 1, 2}));
}

TEST_F(Playing, FramesOutsideOneToTheCountAreRefusedWithoutReading) {
    Frames(kThreeFrames);
    xxTrajectory& t = Trajectory();
    ASSERT_TRUE(t.SetCurrentFrame(2));
    PlayLoader::Controls().framesLoaded.clear();
    for (int frame : {0, -1, 4, 5, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(frame);
        EXPECT_FALSE(t.SetCurrentFrame(frame));
        EXPECT_TRUE(PlayLoader::Controls().framesLoaded.empty()) << "the loader was asked";
        EXPECT_EQ(t.GetCurrentFrame(), 2);
        EXPECT_EQ(At(a), (xxPoint3d{1.1, 0, 0}));
    }
}

TEST_F(Playing, TheLoaderIsMadeOnceAndKeptUntilTheTypeChanges) {
    Frames(kThreeFrames);
    xxTrajectory& t = Trajectory();
    EXPECT_EQ(PlayLoader::Controls().instances, 0) << "made before it was needed";
    ASSERT_TRUE(t.IsTrajectoryValid());
    xxFrameProvider* first = t.GetFrameLoader();
    EXPECT_TRUE(t.SetCurrentFrame(1));
    EXPECT_EQ(t.GetNumFrames(), 3);
    EXPECT_EQ(t.GetFrameLoader(), first);
    EXPECT_EQ(PlayLoader::Controls().instances, 1);
    EXPECT_EQ(PlayLoader::Controls().initFileNames, std::vector<std::string>{dir.File("run.play")});

    // Another type tries afresh: none of that name, then this one again.
    t.SetTrajectoryType("none");
    EXPECT_EQ(PlayLoader::Controls().instances, 0);
    EXPECT_EQ(t.GetCurrentFrame(), 0);
    EXPECT_FALSE(t.IsTrajectoryValid());
    EXPECT_EQ(t.GetNumFrames(), 0);
    EXPECT_FALSE(t.SetCurrentFrame(1));
    t.SetTrajectoryType("play");
    EXPECT_TRUE(t.IsTrajectoryValid());
    EXPECT_EQ(PlayLoader::Controls().initFileNames.size(), 2u);
}

TEST_F(Playing, ALoaderIsUsedOnlyWhenInitAndTheCompatibilityTestBothAccept) {
    struct Case {
        const char* name;
        std::string frames;
        bool refuseInit;
        bool incompatible;
        const char* error;  // the loader's error text the trajectory keeps
    } cases[] = {
        {"no file beside the document", "", false, false, "Cannot open "},
        {"Init refuses", kThreeFrames, true, false, "Arc file has unrecognized PBC info"},
        {"the file does not fit the model", kThreeFrames, false, true, ""},
        {"fewer positions than objects", "0 0 0 0 1 2 3\n", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayLoader::Controls() = {};
        std::filesystem::remove(dir.File("run.play"));
        if (!c.frames.empty()) Frames(c.frames);
        if (c.refuseInit) PlayLoader::Controls().refuseInit = "Arc file has unrecognized PBC info";
        PlayLoader::Controls().incompatible = c.incompatible;
        xxTrajectory& t = Trajectory();
        EXPECT_FALSE(t.IsTrajectoryValid());
        EXPECT_EQ(t.GetLoaderError().rfind(c.error, 0), 0u) << t.GetLoaderError();
        EXPECT_EQ(t.GetNumFrames(), 0);
        EXPECT_FALSE(t.SetCurrentFrame(1));
        EXPECT_EQ(PlayLoader::Controls().instances, 0) << "a refused loader is kept";
        EXPECT_EQ(PlayLoader::Controls().initFileNames.size(), 1u) << "a refusal is asked again before anything changed";
        t.Delete();
    }
}

TEST_F(Playing, TheCountIsAskedOfTheLoaderEachTime) {
    Frames(kThreeFrames);
    PlayLoader::Controls().cutToAfterLoad = 1;  // as a loader cuts its count at a damaged frame
    xxTrajectory& t = Trajectory();
    EXPECT_EQ(t.GetNumFrames(), 3);
    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_EQ(t.GetNumFrames(), 1);
    EXPECT_FALSE(t.SetCurrentFrame(2));
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, std::vector<int>{0});
}

TEST_F(Playing, AFrameTheLoaderCannotLoadLeavesTheFrameShownAndWhatALoaderThrowsReachesTheCaller) {
    Frames(kThreeFrames);
    PlayLoader::Controls().failFrame = 1;
    PlayLoader::Controls().throwAtFrame = 2;
    xxTrajectory& t = Trajectory();
    ASSERT_TRUE(t.SetCurrentFrame(1));
    EXPECT_FALSE(t.SetCurrentFrame(2));
    EXPECT_EQ(t.GetCurrentFrame(), 1);
    EXPECT_EQ(t.GetFrameResults().energy, -1.5);
    try {
        t.SetCurrentFrame(3);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Cfx::CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_ABORT);
        EXPECT_EQ(r.Description(), "Trajectory reader is operating on an unexpected kind of document.");
    }
    EXPECT_EQ(t.GetCurrentFrame(), 1);
    EXPECT_TRUE(t.SetCurrentFrame(1)) << "the loader is still there";
}

TEST_F(Playing, CreateDefaultedTrajectoryReturnsTheTrajectoryWhetherOrNotItPlays) {
    xxTrajectory& t = Trajectory();  // no file beside the document
    EXPECT_EQ(t.GetParent(), &Tree());
    EXPECT_EQ(t.GetTrajectoryType(), "play");
    EXPECT_EQ(t.ClassTypes(), std::vector<unsigned>{xxBondable::classType});
    EXPECT_FALSE(t.IsTrajectoryValid());
    try {
        ImportUtilities::CreateDefaultedTrajectory(nullptr, Tree(), "play", xxBondable::classType);
        ADD_FAILURE() << "no container root accepted";
    } catch (const Cfx::CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_INVALIDARG);
    }
}

// Images a symmetry system made on demand are display copies: the loader never sees them (the
// play file has positions for the model's own atoms only), and they follow their parents.
TEST_F(Playing, ImagesMadeOnDemandFollowTheirParentsAfterEachFrame) {
    auto definition = std::make_unique<xxSpaceGroup>();
    definition->SetCellParameters(10, 10, 10, std::numbers::pi / 2, std::numbers::pi / 2, std::numbers::pi / 2, true);
    auto& system = Tree().CreateChild<xxMatterSymmetrySystem>(std::move(definition));
    b.SetParent(system);
    xxObject* image = system.FindSymmetryImage(b, xxPeriodicTranslation{{1, 0, 0}});
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(system.IsImageMadeOnDemand(*image));

    Frames(kThreeFrames);
    xxTrajectory& t = Trajectory();
    ASSERT_TRUE(t.SetCurrentFrame(3)) << t.GetLoaderError();
    EXPECT_EQ(At(b), (xxPoint3d{3.2, 0, 0}));
    EXPECT_NEAR(At(*image).x, 13.2, 1e-12);
}

// Class types are run-time type ids: a trajectory read from a document moves bondable objects,
// so a saved trajectory plays again in the copy.
TEST_F(Playing, ATrajectoryReadBackMovesBondablesAndPlaysInItsNewDocument) {
    Frames(kThreeFrames);
    xxTrajectory& t = Trajectory();
    t.SetClassTypes({xxAtom::classType});  // whatever it had is not what comes back
    auto copy = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    copy->SetURL(dir.File("run.xtd"));
    host::CopyTree(Tree(), copy->Tree());

    auto trajectories = copy->Tree().ChildrenOf<xxTrajectory>();
    ASSERT_EQ(trajectories.size(), 1u);
    xxTrajectory& back = *trajectories[0];
    EXPECT_EQ(back.GetTrajectoryType(), "play");
    EXPECT_EQ(back.ClassTypes(), std::vector<unsigned>{xxBondable::classType});
    ASSERT_TRUE(back.SetCurrentFrame(2)) << back.GetLoaderError();
    EXPECT_EQ(copy->Tree().DescendentsOf<xxAtom3d>().back()->GetXYZ(), (xxPoint3d{3.1, 0, 0}));
    EXPECT_EQ(At(b), (xxPoint3d{})) << "the source model moved";
}

// A loader that knows its frames' times answers them without loading a frame; the others, a
// trajectory without a loader and frames outside 1 ... GetNumFrames() answer nothing.
TEST_F(Playing, FrameTimesComeFromTheLoaderWithoutLoadingAFrame) {
    Frames(kThreeFrames);
    TimedLoader::loads = 0;
    xxTrajectory& timed = Trajectory("timed");
    xxTrajectory& played = Trajectory("play");
    xxTrajectory& none = Trajectory("none");
    struct Case {
        const char* name;
        xxTrajectory& trajectory;
        int frame;
        std::optional<double> time;
    } cases[] = {
        {"first", timed, 1, 100.0},       {"last", timed, 3, 300.0},
        {"frame 0", timed, 0, {}},        {"past the last", timed, 4, {}},
        {"a loader that does not know", played, 2, {}},
        {"no loader", none, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.trajectory.GetFrameTime(c.frame), c.time);
    }
    EXPECT_EQ(TimedLoader::loads, 0);
    EXPECT_TRUE(PlayLoader::Controls().framesLoaded.empty());
    EXPECT_EQ(timed.GetCurrentFrame(), 0);
}

// Class types are not saved: a trajectory read from a document moves what its loader names
// by default, asked once the loader is made and before Init; one made by an import keeps its
// own, and class types set afterwards win.
TEST_F(Playing, ATrajectoryReadFromADocumentMovesItsLoadersDefaultClassTypes) {
    const std::vector<unsigned> atomsAndDummies{xxAtom::classType, xxDummy::classType};
    xxTrajectory& made = *ImportUtilities::CreateDefaultedTrajectory(root.Get(), Tree(), "timed",
                                                                     std::vector<unsigned>{xxMatter::classType, 0u});
    made.SetSimulationStep(1200);
    EXPECT_EQ(made.ClassTypes(), (std::vector<unsigned>{xxMatter::classType, 0u}));
    TimedLoader::InitClassTypes().clear();
    ASSERT_TRUE(made.IsTrajectoryValid());
    EXPECT_EQ(made.ClassTypes(), (std::vector<unsigned>{xxMatter::classType, 0u})) << "an import's own are kept";

    auto copy = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    copy->SetURL(dir.File("run.xtd"));
    host::CopyTree(Tree(), copy->Tree());
    xxTrajectory& back = *copy->Tree().ChildrenOf<xxTrajectory>().at(0);
    EXPECT_EQ(back.GetSimulationStep(), 1200);
    EXPECT_EQ(back.ClassTypes(), std::vector<unsigned>{xxBondable::classType}) << "before the loader is made";
    ASSERT_TRUE(back.IsTrajectoryValid()) << back.GetLoaderError();
    EXPECT_EQ(back.ClassTypes(), atomsAndDummies);
    EXPECT_EQ(TimedLoader::InitClassTypes().back(), atomsAndDummies) << "Init saw the defaults";

    // A new type asks its own loader again; class types set by hand stay.
    back.SetTrajectoryType("play");
    Frames(kThreeFrames);
    ASSERT_TRUE(back.IsTrajectoryValid()) << back.GetLoaderError();
    EXPECT_EQ(back.ClassTypes(), std::vector<unsigned>{xxBondable::classType});
    back.SetClassTypes({xxAtom::classType});
    back.SetTrajectoryType("timed");
    ASSERT_TRUE(back.IsTrajectoryValid());
    EXPECT_EQ(back.ClassTypes(), std::vector<unsigned>{xxAtom::classType});
}

}  // namespace
