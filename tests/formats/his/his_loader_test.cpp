// The HIS frame loader, bound to a host document whose file is the HIS file: byte orders,
// versions, the frame count, the values a frame leaves on the model, and what bad files get.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "datamodel/energy_holder.h"
#include "datamodel/iterator.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "formats/his/his_loader.h"
#include "his_support.h"
#include "support/temp_dir.h"

namespace {

using cvtest::HisFile;
using cvtest::HisParameters;
using cvtest::carmdf::ExpectedAtom;
using cvtest::carmdf::HisDocument;
using cvtest::carmdf::HisModelCar;

// A HIS file and its model in a fresh directory, the trajectory over them.
struct Played {
    // Declared before doc so it is built first and destroyed last: members initialise in
    // declaration order, and doc's initialiser writes the file into this directory through Put.
    cvtest::TempDir dir;
    HisDocument doc;
    // Refers into doc, so it is valid only while this Played and its doc live.
    xxTrajectory& trajectory;

    // Put writes the bytes as run.his and returns its path. The model is built from the same
    // params, so file and model agree on atom count and periodicity unless a test builds them
    // apart.
    Played(const HisParameters& params, const std::string& bytes,
           const std::string& documentClass = kAtomistic3dDocumentProgID)
        : doc(Put(dir, bytes), HisModelCar(params), documentClass), trajectory(doc.Trajectory()) {}
    // Static so the member initialiser list can call it before doc exists.
    static std::string Put(const cvtest::TempDir& dir, const std::string& bytes) { return dir.Put("run.his", bytes); }

    // Returns atoms in tree order; ExpectFrame matches the k-th of them to the file's k-th atom.
    std::vector<xxAtom3d*> Atoms() { return doc.Tree().DescendentsOf<xxAtom3d>(); }
    xxMatterSymmetrySystem* System() { return xxMatterSymmetrySystem::FirstOf(doc.Tree()); }
    // A reference dynamic_cast throws std::bad_cast if the frame loader is of another type, so a
    // wrong loader fails the test instead of being used.
    xxLoadHIS& Loader() { return dynamic_cast<xxLoadHIS&>(*trajectory.GetFrameLoader()); }
    // Energies live on the tree root, which is why both helpers query doc.Tree() rather than an
    // atom.
    double Root(const xxPropertyTemplate<double>& energy) { return energy.GetValue(doc.Tree()); }
    bool Assigned(const xxPropertyTemplate<double>& energy) { return energy.IsAssigned(doc.Tree()); }
};

// Positions and velocities of every atom as frame i (from 0) leaves them.
void ExpectFrame(Played& p, const HisParameters& params, int frame) {
    // Compares exactly with EXPECT_EQ, so any rounding the loader adds to a stored value shows up
    // as a failure.
    std::vector<xxAtom3d*> atoms = p.Atoms();
    // Stops before indexing if the model gained or lost atoms.
    ASSERT_EQ(atoms.size(), static_cast<std::size_t>(params.atoms));
    for (int k = 0; k < params.atoms; ++k) {
        SCOPED_TRACE("atom " + std::to_string(k + 1));
        // ExpectedAtom recomputes from params what the maker wrote for atom k in that frame.
        const cvtest::carmdf::HisAtomValues want = ExpectedAtom(params, frame, k);
        EXPECT_EQ(atoms[static_cast<std::size_t>(k)]->GetXYZ(), want.position);
        EXPECT_EQ(atoms[static_cast<std::size_t>(k)]->GetVelocity(), want.velocity);
    }
}

// Builds the stress the model should hold from a raw nine-value block: each value times -0.0001,
// so a stored 20000 becomes -2.
xxMatrix3x3 Scaled(const std::array<double, 9>& block) {
    std::array<double, 9> v{};
    for (std::size_t k = 0; k < 9; ++k) v[k] = block[k] * -0.0001;
    return xxMatrix3x3(v);
}

// Offsets of the counts in the header the maker writes (record numbers from 0).
std::size_t CountAt(const HisFile& his, std::size_t record, std::size_t word = 0) {
    // Counts are 4-byte integers, so word k of a record sits 4k bytes after its data start; word 2
    // of a record whose data starts at 500 is at 508.
    return his.writer.DataStart(record) + 4 * word;
}

// ---- what every version and byte order plays ----------------------------------------------

TEST(HisLoader, EveryVersionAndByteOrderPlaysEachFrameOntoTheModel) {
    struct Case {
        const char* name;
        HisParameters params;
    };
    // k scales every optional count. With k = 0 they are all zero; with k = 1 they are K1 = 2, K2
    // = 3, G = 2, K5 = 1, K6 = 2 and E = 3. There are always four atoms and four frames.
    auto make = [](double version, std::vector<int> movable, int k = 0) {
        HisParameters p;
        p.version = version;
        p.atoms = 4;
        p.movable = std::move(movable);
        p.frames = 4;
        p.k1 = 2 * k, p.k2 = 3 * k, p.g = 2 * k, p.k5 = k, p.k6 = 2 * k, p.e = 3 * k;
        return p;
    };
    // Versions straddle 2.6 with a 5e-5 margin each way. An empty movable list means every atom is
    // stored in every frame.
    const Case cases[] = {
        {"2.55: every atom in every frame, no movable list", make(2.55, {})},
        {"2.59: still before 2.6", make(2.59, {4, 2})},
        {"2.6: the movable atoms, out of order", make(2.6, {4, 2})},
        {"2.6 + 5e-5 counts as 2.6", make(2.6 + 5e-5, {3})},
        {"2.6 - 5e-5 counts as 2.6", make(2.6 - 5e-5, {1, 3})},
        {"2.9: five-character names", make(2.9, {2, 3})},
        {"2.9, every atom movable", make(2.9, {})},
        {"every count above 0, K6 > 0", make(2.9, {4, 1}, 1)},
        {"2.55 with every count above 0", make(2.55, {}, 2)},
    };
    for (const Case& c : cases) {
        // Each case is written and played once in each byte order.
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ", native"));
            HisParameters params = c.params;
            params.reversed = reversed;
            Played p(params, cvtest::MakeHis(params).writer.Bytes());
            // The loader's own error text is printed if the file is refused.
            ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
            ASSERT_EQ(p.trajectory.GetNumFrames(), 4);
            // The loader must detect the byte order from the file itself; params.reversed is never
            // passed to it.
            EXPECT_EQ(p.Loader().SwapsBytes(), reversed);
            // Forwards, backwards, and back to frame 0 from a later one.
            for (int frame : {3, 2, 4, 1, 3}) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                // SetCurrentFrame numbers frames from 1, while the maker's expectations take i
                // from 0.
                ASSERT_TRUE(p.trajectory.SetCurrentFrame(frame));
                const int i = frame - 1;
                ExpectFrame(p, params, i);
                // The three values are total, potential and kinetic energy, in that order.
                const auto e = HisParameters::Energies(i);
                EXPECT_EQ(p.Root(xxClassicalEnergyHolder::m_pptTotalEnergy), e[0]);
                EXPECT_EQ(p.Root(xxClassicalEnergyHolder::m_pptPotentialEnergy), e[1]);
                EXPECT_EQ(p.Root(xxClassicalEnergyHolder::m_pptKineticEnergy), e[2]);
                // As returns null when the definition is not a space group, hence the assert
                // before use.
                const xxSpaceGroup* group = p.System()->GetSymmetryDefinition().As<xxSpaceGroup>();
                ASSERT_TRUE(group);
                // Indices 0, 2 and 5 of Cell(i) are a, c and gamma; gamma is compared with the
                // stored number unconverted.
                EXPECT_NEAR(group->GetA(), params.Cell(i)[0], 1e-12);
                EXPECT_NEAR(group->GetC(), params.Cell(i)[2], 1e-12);
                EXPECT_NEAR(group->GetGamma(), params.Cell(i)[5], 1e-12) << "angles as stored: radians";
                // The potential stress comes from the stress block the maker builds with argument
                // 4, after the -0.0001 scaling.
                EXPECT_EQ(xxMatterSymmetrySystem::m_pptPotentialStress.GetValue(*p.System()),
                          Scaled(HisParameters::Stress(i, 4)));
            }
        }
    }
}

// Every energy is set to 5 first so that one left assigned by mistake would be visible. After
// frame 2, exactly total, kinetic and potential remain assigned.
TEST(HisLoader, AFrameSetsThreeEnergiesAndUnassignsTheOthers) {
    HisParameters params;
    params.frames = 2;
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    for (const xxPropertyTemplate<double>* energy : xxClassicalEnergyHolder::EnergyTemplates())
        energy->SetValue(p.doc.Tree(), 5);
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    for (const xxPropertyTemplate<double>* energy : xxClassicalEnergyHolder::EnergyTemplates()) {
        SCOPED_TRACE(energy->Name());
        const bool set = energy == &xxClassicalEnergyHolder::m_pptTotalEnergy ||
                         energy == &xxClassicalEnergyHolder::m_pptKineticEnergy ||
                         energy == &xxClassicalEnergyHolder::m_pptPotentialEnergy;
        EXPECT_EQ(p.Assigned(*energy), set);
    }
}

// The time at frame i (from 0) is ((i + 1) I + S' - 1) dt, with S' = S but at least 1 and dt =
// stored step / 1000. For example, I 10, S 5, frame 1 and stored 2500 give (20 + 5 - 1) × 2.5 =
// 60.
TEST(HisLoader, ResultsGiveTheTimeOfTheStepInSixtyFourBits) {
    struct Case {
        int steps, first, frame;  // I, S, frame from 0
        double timeStep;          // as stored (x 1000)
        double time;              // ((frame + 1) I + S' - 1) dt
    } cases[] = {
        {10, 0, 0, 1000, 10},      // S = 0 counts as 1
        {10, 1, 0, 1000, 10},
        {10, 0, 2, 1000, 30},
        {10, 1, 2, 1000, 30},
        {10, 5, 1, 2500, 2.5 * 24},
        {100000, 1, 2, 1, 300000 * 0.001},
        // Past any 32-bit step number.
        {INT_MAX, INT_MAX, 2, 1000, 3.0 * INT_MAX + INT_MAX - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("I " + std::to_string(c.steps) + ", S " + std::to_string(c.first) + ", frame " +
                     std::to_string(c.frame));
        HisParameters params;
        params.frames = 3;
        params.stepsBetweenFrames = c.steps;
        params.firstStep = c.first;
        params.timeStep = c.timeStep;
        Played p(params, cvtest::MakeHis(params).writer.Bytes());
        // Frame numbers here are from 0, so one is added for SetCurrentFrame.
        ASSERT_TRUE(p.trajectory.SetCurrentFrame(c.frame + 1));
        const xxTrajectory::FrameResults& r = p.trajectory.GetFrameResults();
        EXPECT_EQ(r.energy, HisParameters::Energies(c.frame)[0]);
        // The last case needs 3·INT_MAX + INT_MAX - 1 steps, which only fits if the loader counts
        // steps in 64 bits.
        EXPECT_EQ(r.time, c.time);
        // third is dt itself and timeStep is I × dt. For I 100000 and stored 1, that is 0.001 and
        // 100.
        EXPECT_EQ(r.third, c.timeStep / 1000);
        EXPECT_EQ(r.timeStep, c.steps * (c.timeStep / 1000));
    }
}

// ---- the frame count and damaged frames -------------------------------------------------------

TEST(HisLoader, TheCountIsTheWholeFramesAfterFrameZero) {
    HisParameters params;
    params.frames = 3;
    const HisFile his = cvtest::MakeHis(params);
    // Every frame after frame 0 has the same size, so the distance between the flags of frames 1
    // and 2 is one such frame.
    const std::size_t frame = his.frameFlags[2] - his.frameFlags[1];
    struct Case {
        const char* name;
        std::size_t size;
        int count;
    } cases[] = {
        {"whole", his.writer.Size(), 3},
        {"the last closing length word missing", his.writer.Size() - 1, 2},
        {"one byte of the last frame left", his.writer.Size() - frame + 1, 2},
        {"frame 1 alone", his.writer.Size() - frame, 2},
        {"frame 0 alone", his.velocityEnd + 4, 1},
        {"more than frame 0, less than frame 1", his.velocityEnd + 4 + frame - 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played p(params, his.writer.Truncated(c.size));
        ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
        EXPECT_EQ(p.trajectory.GetNumFrames(), c.count);
        // The last counted frame must play even though the bytes after it were cut.
        EXPECT_TRUE(p.trajectory.SetCurrentFrame(c.count));
        ExpectFrame(p, params, c.count - 1);
    }
    // More bytes than whole frames: rounded down; they make no frame.
    std::string longer = his.writer.Bytes() + std::string(frame - 1, '\1');
    Played p(params, longer);
    EXPECT_EQ(p.trajectory.GetNumFrames(), 3);
}

TEST(HisLoader, AFrameThatCannotBeReadFailsAloneAndLeavesTheModelAsItWas) {
    HisParameters params;
    params.frames = 4;
    params.movable = {2};
    params.atoms = 3;
    struct Case {
        const char* name;
        int frame;    // from 0
        // Each case breaks exactly one of the four frames.
        bool shrink;  // the file loses its last 20 bytes after it was counted; else a wrong flag
    } cases[] = {
        {"frame 0's flag says 1", 0, false},
        {"frame 2's flag says 0", 2, false},
        {"the last frame cut short after the count", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HisFile his = cvtest::MakeHis(params);
        // Frame 0 gets 1 and later frames get 0; each patched value is one the loader must reject
        // for that frame.
        if (!c.shrink) his.writer.PatchInt32(his.frameFlags[static_cast<std::size_t>(c.frame)], c.frame == 0 ? 1 : 0);
        Played p(params, his.writer.Bytes());
        ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
        ASSERT_EQ(p.trajectory.GetNumFrames(), 4);
        // The file shrinks after the count was taken, so the count stays 4 and the damage is only
        // met when the last frame is read.
        if (c.shrink) std::filesystem::resize_file(p.dir.File("run.his"), his.writer.Size() - 20);
        // Frame 2 (index 1) is the good frame shown, unless index 1 were the damaged one; then
        // frame 3 would be used.
        const int shown = c.frame == 1 ? 3 : 2;  // a good frame, other than the damaged one
        ASSERT_TRUE(p.trajectory.SetCurrentFrame(shown));
        // Atom 2 is the one movable atom, so every frame moves it; a partial write from the failed
        // frame would change its position.
        const xxPoint3d before = p.Atoms()[1]->GetXYZ();
        EXPECT_FALSE(p.trajectory.SetCurrentFrame(c.frame + 1));
        EXPECT_EQ(p.trajectory.GetCurrentFrame(), shown);
        EXPECT_EQ(p.Atoms()[1]->GetXYZ(), before);
        EXPECT_EQ(p.Root(xxClassicalEnergyHolder::m_pptTotalEnergy), HisParameters::Energies(shown - 1)[0]);
        EXPECT_NE(p.Loader().GetErrorMessage(), "");
        // The failure must not spoil the loader: every other frame still plays with its own
        // values.
        for (int other = 1; other <= 4; ++other) {
            if (other == c.frame + 1) continue;
            SCOPED_TRACE("frame " + std::to_string(other));
            ASSERT_TRUE(p.trajectory.SetCurrentFrame(other));
            ExpectFrame(p, params, other - 1);
        }
    }
}

// A value the model would take that is not finite (a position, a velocity, an energy, a stress
// of a model with a cell) makes the frame one that cannot be read, reported when it is played;
// the other frames play. A later frame that stores only the movable atoms leaves the others at
// frame 0's values, so a NaN there spoils every such frame.
TEST(HisLoader, AFrameWithAValueThatIsNotFiniteCannotBeRead) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<int> movable;
        int frame;                           // from 0: the frame damaged
        std::vector<int> unreadable;         // the frames (from 0) that then cannot be read
        std::function<void(HisFile&, const HisParameters&)> damage;
    };
    // Where frame i's values lie when E = G = 0: its energy record holds 59 doubles; frames
    // after 0 put their cell record (15 doubles) before the positions.
    auto positions = [](const HisFile& his, int frame) {
        // Skips the 59 energy doubles plus the 8 bytes between one record's data and the next. For
        // frames after 0, it also skips the 15-double cell record and its 8 bytes.
        return his.frameEnergies[static_cast<std::size_t>(frame)] + 59 * 8 + 8 + (frame == 0 ? 0 : 15 * 8 + 8);
    };
    auto velocities = [&](const HisFile& his, const HisParameters& p, int frame) {
        const int stored = frame == 0 ? p.atoms : p.StoredPerFrame();
        // Positions take three 4-byte floats per atom stored: all atoms in frame 0,
        // StoredPerFrame() in later frames. The +8 skips to the next record's data.
        return positions(his, frame) + 12 * static_cast<std::size_t>(stored) + 8;
    };
    // +4·4 is float 4, atom 2's y; +8 is float 2, atom 1's z; +5·8 is the sixth double of frame
    // 0's energy record. With movable {2}, atom 1 keeps frame 0's NaN x in all later frames. With
    // movable {1, 2}, later frames overwrite it.
    const Case cases[] = {
        {"a position NaN", {}, 2, {2},
         [&](HisFile& h, const HisParameters&) { h.writer.PatchFloat(positions(h, 2) + 4 * 4, std::nanf("")); }},
        {"a velocity infinite", {}, 1, {1},
         [&](HisFile& h, const HisParameters& p) { h.writer.PatchFloat(velocities(h, p, 1) + 8, -kInf); }},
        {"the total energy NaN", {}, 3, {3},
         [&](HisFile& h, const HisParameters&) { h.writer.PatchDouble(h.frameEnergies[3], kNaN); }},
        {"a stress infinite", {}, 0, {0},
         [&](HisFile& h, const HisParameters&) { h.writer.PatchDouble(h.frameEnergies[0] + 5 * 8, kInf); }},
        {"frame 0's position of an atom later frames do not store", {2}, 0, {0, 1, 2, 3},
         [&](HisFile& h, const HisParameters&) { h.writer.PatchFloat(positions(h, 0), std::nanf("")); }},
        {"frame 0's position of an atom later frames store", {1, 2}, 0, {0},
         [&](HisFile& h, const HisParameters&) { h.writer.PatchFloat(positions(h, 0), std::nanf("")); }},
    };
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ", native"));
            HisParameters params;
            params.frames = 4;
            params.atoms = 3;
            params.movable = c.movable;
            params.reversed = reversed;
            HisFile his = cvtest::MakeHis(params);
            c.damage(his, params);
            Played p(params, his.writer.Bytes());
            ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
            ASSERT_EQ(p.trajectory.GetNumFrames(), 4);
            for (int frame = 0; frame < 4; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const bool unreadable = std::find(c.unreadable.begin(), c.unreadable.end(), frame) != c.unreadable.end();
                // Captured before each attempt, so a refused frame is checked against whatever the
                // previous good frame left.
                const std::vector<xxPoint3d> before = {p.Atoms()[0]->GetXYZ(), p.Atoms()[1]->GetXYZ()};
                // SetCurrentFrame reports false exactly for the frames listed as unreadable.
                EXPECT_EQ(p.trajectory.SetCurrentFrame(frame + 1), !unreadable);
                if (unreadable) {
                    // The message gives the frame index from 0 and the file's full path.
                    EXPECT_EQ(p.Loader().GetErrorMessage(), "Frame " + std::to_string(frame) + " of the HIS file " +
                                                                p.dir.File("run.his") + " cannot be read (50510).");
                    EXPECT_EQ((std::vector<xxPoint3d>{p.Atoms()[0]->GetXYZ(), p.Atoms()[1]->GetXYZ()}), before);
                } else {
                    ExpectFrame(p, params, frame);
                }
            }
        }
    }
}

TEST(HisLoader, FramesOutsideTheFileAreRefusedWithoutReading) {
    HisParameters params;
    params.frames = 3;
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    xxLoadHIS& loader = p.Loader();
    // Iterates the objects the loader moves, of the class the trajectory plays by default.
    xxModelIterator objects(p.doc.Tree(), {xxBondable::classType});
    const xxPoint3d before = p.Atoms()[0]->GetXYZ();
    // LoadFrame indexes frames from 0, so with three frames only 0 to 2 are valid; 3, negatives
    // and both extremes are refused.
    for (int frame : {-99, -1, 3, 4, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(frame);
        double energy = 7;
        EXPECT_FALSE(loader.LoadFrame(frame, objects, &energy, nullptr, nullptr, nullptr, nullptr));
        // A refused frame must not write the energy output; it stays at its sentinel 7.
        EXPECT_EQ(energy, 7);
        EXPECT_EQ(p.Atoms()[0]->GetXYZ(), before);
        // No frame has played in this document, so the total energy must still be unassigned.
        EXPECT_FALSE(p.Assigned(xxClassicalEnergyHolder::m_pptTotalEnergy));
    }
}

// The atoms a frame moves are found again once the model changed shape: never an object that
// is gone, and the file's atoms go to the model's by its CAR/MDF order as it now stands.
TEST(HisLoader, AModelThatChangesShapeBetweenFramesIsMappedAfresh) {
    HisParameters params;
    params.frames = 3;
    params.atoms = 3;
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(1));
    std::vector<xxAtom3d*> atoms = p.Atoms();
    // Deleting atom 2 leaves two model atoms for the file's three.
    atoms[1]->Delete();
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    atoms = p.Atoms();
    ASSERT_EQ(atoms.size(), 2u);
    // The two remaining atoms take the file's atoms 0 and 1 by their present order, not by the
    // atoms they were matched to before.
    EXPECT_EQ(atoms[0]->GetXYZ(), ExpectedAtom(params, 1, 0).position);
    EXPECT_EQ(atoms[1]->GetXYZ(), ExpectedAtom(params, 1, 1).position);
    // An atom added at the end takes the file's third atom.
    xxAtom3d& added = atoms[1]->GetParent()->CreateChild<xxAtom3d>("O");
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(3));
    EXPECT_EQ(added.GetXYZ(), ExpectedAtom(params, 2, 2).position);
}

// ---- files that cannot be played ----------------------------------------------------------

TEST(HisLoader, AHeaderThatDoesNotFitRefusesTheFile) {
    HisParameters params;
    params.version = 2.9;
    params.atoms = 3;
    params.movable = {1, 3};
    params.k6 = 1;
    params.frames = 2;
    // Record numbers from 0 given to CountAt for the headers these cases call H8, H11 and H14.
    const std::size_t h8 = 7, h11 = 10, h14 = 13;
    struct Case {
        const char* name;
        std::size_t offset;  // of a 4-byte value; 0 for a version patch or a cut
        std::int32_t value;
        double version = 0;    // patched at byte 96 when not 0
        std::size_t cut = 0;   // the file's size when not 0
    };
    const HisFile his = cvtest::MakeHis(params);
    const Case cases[] = {
        {"version 0", 0, 0, -1},
        {"version 1000", 0, 0, 1000},
        {"version 0.1", 0, 0, 0.1},
        {"version not a number", 0, 0, std::numeric_limits<double>::quiet_NaN()},
        {"version 5000", 0, 0, 5000},
        {"K1 negative", CountAt(his, 4), -1},
        {"K1 beyond the file", CountAt(his, 4), INT_MAX},
        {"K2 negative", CountAt(his, 5), -2},
        {"K2 beyond the file", CountAt(his, 5), INT_MAX / 2},
        {"N negative", CountAt(his, 6), -3},
        {"N beyond the file", CountAt(his, 6), 100000000},
        {"M negative", CountAt(his, h8, 1), -1},
        {"M above N", CountAt(his, h8, 1), 4},
        {"movable atom 0", CountAt(his, h8, 2), 0},
        {"movable atom N + 1", CountAt(his, h8, 3), 4},
        {"movable atom negative", CountAt(his, h8, 2), INT_MIN},
        {"G negative", CountAt(his, 8), -1},
        {"G beyond the file", CountAt(his, 8), INT_MAX},
        {"K5 negative", CountAt(his, 9), -1},
        {"K5 beyond the file", CountAt(his, 9), 1 << 30},
        {"K6 negative", CountAt(his, h11), -1},
        {"K6 beyond the file", CountAt(his, h11), INT_MAX},
        {"E negative", CountAt(his, h14), -1},
        {"E beyond the file", CountAt(his, h14), INT_MAX},
        {"cut before the version", 0, 0, 0, 100},
        {"cut inside H13", 0, 0, 0, 20000},
        {"cut inside frame 0's positions", 0, 0, 0, his.velocityEnd - 40},
        {"cut inside frame 0's closing length word", 0, 0, 0, his.velocityEnd + 2},
        {"empty", 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HisFile bad = cvtest::MakeHis(params);
        // Offset 0 means no integer patch.
        if (c.offset) bad.writer.PatchInt32(c.offset, c.value);
        if (c.version != 0) bad.writer.PatchDouble(96, c.version == -1 ? 0 : c.version);
        std::string bytes = c.cut ? bad.writer.Truncated(c.cut == 1 ? 0 : c.cut) : bad.writer.Bytes();
        Played p(params, bytes);
        const xxPoint3d before = p.Atoms()[0]->GetXYZ();
        // A refused file gives no frames, cannot play frame 1, must give a reason, and leaves the
        // model untouched.
        EXPECT_FALSE(p.trajectory.IsTrajectoryValid());
        EXPECT_EQ(p.trajectory.GetNumFrames(), 0);
        EXPECT_FALSE(p.trajectory.SetCurrentFrame(1));
        EXPECT_NE(p.trajectory.GetLoaderError(), "") << "no reason given";
        EXPECT_EQ(p.Atoms()[0]->GetXYZ(), before);
    }
}

// Only a single class is accepted, and only Bondable, Atom or Matter. Empty lists, Atom3d,
// Molecule and any list of two, even a repeat, make the trajectory invalid.
TEST(HisLoader, OnlyOneClassOfMatterMoves) {
    HisParameters params;
    const std::string bytes = cvtest::MakeHis(params).writer.Bytes();
    struct Case {
        std::vector<unsigned> classTypes;
        bool valid;
    } cases[] = {
        {{xxBondable::classType}, true},
        {{xxAtom::classType}, true},
        {{xxMatter::classType}, true},
        {{}, false},
        {{xxAtom3d::classType}, false},
        {{xxMolecule::classType}, false},
        {{xxBondable::classType, xxBondable::classType}, false},
        {{xxBondable::classType, xxAtom::classType}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classTypes.size());
        Played p(params, bytes);
        // Validity is judged again after the class types change.
        p.trajectory.SetClassTypes(c.classTypes);
        EXPECT_EQ(p.trajectory.IsTrajectoryValid(), c.valid) << p.trajectory.GetLoaderError();
    }
}

// A file and a model that disagree on having a cell, or on atom count, make the trajectory
// invalid.
TEST(HisLoader, TheFileMustFitTheModel) {
    struct Case {
        const char* name;
        bool filePeriodic, modelPeriodic;
        int fileAtoms, modelAtoms;
        bool valid;
    } cases[] = {
        {"both periodic", true, true, 3, 3, true},
        {"neither periodic", false, false, 3, 3, true},
        {"a periodic file on a model without a cell", true, false, 3, 3, false},
        {"a file without a cell on a periodic model", false, true, 3, 3, false},
        {"fewer atoms in the file", true, true, 2, 3, false},
        {"more atoms in the file", true, true, 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HisParameters file, model;
        file.periodic = c.filePeriodic;
        file.atoms = c.fileAtoms;
        model.periodic = c.modelPeriodic;
        model.atoms = c.modelAtoms;
        cvtest::TempDir dir;
        // Built directly rather than through Played, because file and model come from different
        // parameters here.
        HisDocument doc(dir.Put("run.his", cvtest::MakeHis(file).writer.Bytes()), HisModelCar(model));
        xxTrajectory& t = doc.Trajectory();
        EXPECT_EQ(t.IsTrajectoryValid(), c.valid);
        if (c.valid) {
            ASSERT_TRUE(t.SetCurrentFrame(1));
            // A symmetry system is present exactly when the model is periodic.
            EXPECT_EQ(xxMatterSymmetrySystem::FirstOf(doc.Tree()) != nullptr, c.modelPeriodic);
        }
    }
}

// A document whose root holds no energies still opens as valid; the failure comes only when a
// frame is played.
TEST(HisLoader, ATreeRootThatHoldsNoEnergiesAbortsBeforeAnythingMoves) {
    HisParameters params;
    params.frames = 2;
    Played p(params, cvtest::MakeHis(params).writer.Bytes(), kMeso3dDocumentProgID);
    ASSERT_FALSE(p.doc.Tree().IsA(xxClassicalEnergyHolder::classType));
    ASSERT_TRUE(p.trajectory.IsTrajectoryValid()) << p.trajectory.GetLoaderError();
    const xxPoint3d before = p.Atoms()[0]->GetXYZ();
    const double a = p.System()->GetSymmetryDefinition().GetA();
    // The abort is thrown as a CfxResult, not returned as false. ADD_FAILURE catches the case
    // where nothing is thrown.
    try {
        p.trajectory.SetCurrentFrame(2);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Cfx::CfxResult& r) {
        EXPECT_EQ(r.Hr(), E_ABORT);
        EXPECT_EQ(r.Description(), "Trajectory reader is operating on an unexpected kind of document.");
    }
    // Everything the frame would write is checked unchanged: position, a velocity still zero, cell
    // length a, and an unassigned stress.
    EXPECT_EQ(p.Atoms()[0]->GetXYZ(), before);
    EXPECT_EQ(p.Atoms()[0]->GetVelocity(), xxPoint3d{});
    EXPECT_EQ(p.System()->GetSymmetryDefinition().GetA(), a);
    EXPECT_FALSE(xxMatterSymmetrySystem::m_pptPotentialStress.IsAssigned(*p.System()));
}

// ---- transforms, stresses, clones ---------------------------------------------------------

TEST(HisLoader, StressesAreScaledCopiesSoACallerTransformNeverCompounds) {
    HisParameters params;
    params.frames = 2;
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    xxMatterSymmetrySystem& system = *p.System();
    EXPECT_EQ(xxMatterSymmetrySystem::m_pptPotentialStress.GetValue(system), Scaled(HisParameters::Stress(1, 4)));
    // The trajectory stress is the block built with argument 0, scaled the same way as the
    // potential stress.
    EXPECT_EQ(xxMatterSymmetrySystem::m_ppt_TrajectoryStress.GetValue(system), Scaled(HisParameters::Stress(1, 0)));

    // A quarter turn about z with a shift, twice on the frame shown.
    const xxTransformMatrix turn({0, -1, 0, 1, 0, 0, 0, 0, 1}, {5, 6, 7});
    xxModelIterator objects(p.doc.Tree(), {xxBondable::classType});
    // The same frame is loaded twice with the turn. Both passes expect one turn of the file's
    // values, so the turn must not be applied to what the model already holds.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        double energy = 0;
        // Frame index 1 from 0 is the frame already shown.
        ASSERT_TRUE(p.Loader().LoadFrame(1, objects, &energy, nullptr, nullptr, nullptr, &turn));
        EXPECT_EQ(energy, HisParameters::Energies(1)[0]);
        EXPECT_EQ(xxMatterSymmetrySystem::m_pptPotentialStress.GetValue(system),
                  turn.TransformCartesianTensor(Scaled(HisParameters::Stress(1, 4))));
        EXPECT_EQ(xxMatterSymmetrySystem::m_ppt_TrajectoryStress.GetValue(system),
                  turn.TransformCartesianTensor(Scaled(HisParameters::Stress(1, 0))));
        const cvtest::carmdf::HisAtomValues want = ExpectedAtom(params, 1, 0);
        EXPECT_EQ(p.Atoms()[0]->GetXYZ(), turn.Apply(want.position));
        // The expected velocity is 1000 × the turned 0.001 × the file's velocity, compared
        // exactly.
        EXPECT_EQ(p.Atoms()[0]->GetVelocity(), 1000.0 * turn.TransformCartesianVector(0.001 * want.velocity));
    }
}

TEST(HisLoader, TheOrientationOfTheCellMovesPositionsAndVelocitiesWhenItTurns) {
    HisParameters params;
    params.frames = 2;
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    // A cell laid out "yzx": the file's "xyz" coordinates must be turned into it.
    p.System()->GetSymmetryDefinition().SetOrientationConvention(xxLatticeOrientation::kYZX);
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    // The turn from the file's xyz layout into the cell's yzx layout.
    const xxTransformMatrix orientation = p.System()->GetSymmetryDefinition().GetTransformationFromOrientation(xxLatticeOrientation::kXYZ);
    // Guards against the orientation being a pure translation, in which case nothing would be
    // turned and the test would prove nothing.
    ASSERT_FALSE(orientation.IsTranslation(true));
    const cvtest::carmdf::HisAtomValues want = ExpectedAtom(params, 1, 1);
    const xxPoint3d at = p.Atoms()[1]->GetXYZ(), expected = orientation.Apply(want.position);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], expected[c], 1e-12);
    const xxPoint3d velocity = p.Atoms()[1]->GetVelocity();
    const xxPoint3d turned = 1000.0 * orientation.TransformCartesianVector(0.001 * want.velocity);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(velocity[c], turned[c], 1e-9);
}

TEST(HisLoader, ACellTheDefinitionRefusesFailsTheFrameWithTheModelAsItWas) {
    HisParameters params;
    params.frames = 3;
    HisFile his = cvtest::MakeHis(params);
    // Frame 2's cell: a = 0.
    his.writer.PatchDouble(his.writer.DataStart(his.writer.NumRecords() - 3), 0);
    Played p(params, his.writer.Bytes());
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    // The refused cell fails frame 3 and leaves frame 2's atoms, energy and current frame in
    // place.
    EXPECT_FALSE(p.trajectory.SetCurrentFrame(3));
    ExpectFrame(p, params, 1);
    EXPECT_EQ(p.Root(xxClassicalEnergyHolder::m_pptTotalEnergy), HisParameters::Energies(1)[0]);
    EXPECT_EQ(p.trajectory.GetCurrentFrame(), 2);
    // The earlier frames still play afterwards.
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(1));
    ExpectFrame(p, params, 0);
}

TEST(HisLoader, AClonePlaysTheSameFramesInTheSameByteOrder) {
    HisParameters params;
    params.frames = 3;
    params.reversed = true;
    params.atoms = 3;
    // Reversed byte order and an unsorted movable list, so the clone must carry both over.
    params.movable = {3, 1};
    Played p(params, cvtest::MakeHis(params).writer.Bytes());
    ASSERT_TRUE(p.trajectory.SetCurrentFrame(2));
    std::unique_ptr<xxFrameProvider> clone = p.Loader().Clone();
    auto& copy = dynamic_cast<xxLoadHIS&>(*clone);
    EXPECT_TRUE(copy.SwapsBytes());
    EXPECT_EQ(copy.GetNumFrames(), 3);
    xxModelIterator objects(p.doc.Tree(), {xxBondable::classType});
    // The clone must be able to play on the original document's objects.
    EXPECT_TRUE(copy.IsCompatibleWith(&objects)) << "the clone lost the model or its symmetry system";
    for (int frame : {2, 0, 1}) {
        SCOPED_TRACE(frame);
        double time = 0;
        // The clone indexes frames from 0, and frames are played out of order.
        ASSERT_TRUE(copy.LoadFrame(frame, objects, nullptr, &time, nullptr, nullptr, nullptr));
        ExpectFrame(p, params, frame);
        // Under the maker's default step count and time step, frame i is at 10(i + 1), as in the
        // first results case.
        EXPECT_EQ(time, 10.0 * (frame + 1));
        EXPECT_NEAR(p.System()->GetSymmetryDefinition().GetA(), params.Cell(frame)[0], 1e-12);
    }
}

// ---- a file beyond 4 GiB ------------------------------------------------------------------

// Whether the directory's file system keeps a file with a hole of 64 MiB small.
bool MakesSparseFiles(const cvtest::TempDir& dir) {
    // The probe is 64 MiB of hole plus one byte. st_blocks counts 512-byte blocks, so under 1 MiB
    // allocated means the hole was not stored.
    const std::string probe = dir.File("probe");
    {
        std::ofstream out(probe, std::ios::binary);
        out.seekp(64 << 20);
        out.put('\1');
    }
    struct stat status {};
    const bool sparse = ::stat(probe.c_str(), &status) == 0 && status.st_blocks * 512 < (1 << 20);
    std::filesystem::remove(probe);
    return sparse;
}

TEST(HisLoader, ALastFrameBeyondFourGibibytesLoads) {
    cvtest::TempDir dir;
    if (!MakesSparseFiles(dir)) GTEST_SKIP() << "the file system makes no sparse files";
    HisParameters params;
    params.atoms = 500;
    params.frames = 2;
    const HisFile his = cvtest::MakeHis(params);
    // With two frames, everything after frame 0's closing word is frame 1.
    const std::uint64_t frameSize = his.writer.Size() - (his.velocityEnd + 4);
    const std::uint64_t flag1 = his.frameFlags[1];
    // The first frame whose flag lies beyond 4 GiB; the frames between are holes (their flags
    // read 0, so they do not load).
    const std::uint64_t last = ((std::uint64_t{1} << 32) - flag1) / frameSize + 2;
    const std::uint64_t lastFlag = flag1 + (last - 1) * frameSize;
    ASSERT_GT(lastFlag, std::uint64_t{1} << 32);
    const std::string path = dir.File("run.his");
    {
        std::ofstream out(path, std::ios::binary);
        const std::string& bytes = his.writer.Bytes();
        // The header and frame 0 are written up to and including frame 0's closing length word.
        out.write(bytes.data(), static_cast<std::streamsize>(his.velocityEnd + 4));
        // Frame 1's bytes start 4 bytes before its flag, so writing them from lastFlag - 4 puts
        // the copied flag at lastFlag.
        out.seekp(static_cast<std::streamoff>(lastFlag - 4));
        out.write(bytes.data() + (flag1 - 4), static_cast<std::streamsize>(frameSize));
        ASSERT_TRUE(out.good());
    }
    HisDocument doc(path, HisModelCar(params));
    xxTrajectory& t = doc.Trajectory();
    ASSERT_TRUE(t.IsTrajectoryValid()) << t.GetLoaderError();
    // Frame 0, every hole frame and the last frame make last + 1 frames.
    ASSERT_EQ(static_cast<std::uint64_t>(t.GetNumFrames()), last + 1);
    ASSERT_TRUE(t.SetCurrentFrame(t.GetNumFrames()));
    const std::vector<xxAtom3d*> atoms = doc.Tree().DescendentsOf<xxAtom3d>();
    EXPECT_EQ(atoms.back()->GetXYZ(), ExpectedAtom(params, 1, params.atoms - 1).position);
    // The last frame plays as index last, so its time is 10(last + 1).
    EXPECT_EQ(t.GetFrameResults().time, 10.0 * static_cast<double>(last + 1));
    // The frame before the last lies in the hole, where the flag reads 0, so it must be refused.
    EXPECT_FALSE(t.SetCurrentFrame(t.GetNumFrames() - 1)) << "a hole loaded";
    // Removed here so the large file does not outlive the test's run.
    std::filesystem::remove(path);
}

}  // namespace
