// The TRJ frame loader, bound to a host document whose file is the TRJ file and whose model is
// built here: the version and layout table in both byte orders, the frame count, random access,
// the moving atoms, cell and stress, compatibility, clones, and what bad files get.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "datamodel/energy_holder.h"
#include "datamodel/iterator.h"
#include "datamodel/self_loading.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "formats/trj/trj_loader.h"
#include "support/temp_dir.h"
#include "support/trj_file.h"
#include "support/trj_model.h"

namespace {

using cvtest::MakeTrj;
using cvtest::TrjModel;
using cvtest::TrjParameters;
using H = xxClassicalEnergyHolder;

// A TRJ file and its model in a fresh directory, the trajectory over them.
struct Played {
    // Declared first so that it is built before the model, whose constructor writes the TRJ file
    // through it; members are initialized in declaration order.
    cvtest::TempDir dir;
    // Holds the atoms, the tree and the trajectory; it is built over the file path that dir.Put
    // returns.
    TrjModel model;
    // A reference into the model, so it stays valid only while this object lives.
    xxTrajectory& trajectory;

    // The ids give each model atom its ID in order, and dimension gives the model's cell (0 none,
    // 2 or 3), which the run's periodicity must match.
    Played(const std::string& bytes, const std::vector<int>& ids, int dimension = 0)
        : model(dir.Put("run.trj", bytes), ids, dimension), trajectory(model.Trajectory()) {}
    // Builds the file from the parameters and then delegates, so both constructors share one
    // setup.
    Played(const TrjParameters& p, const std::vector<int>& ids, int dimension = 0)
        : Played(MakeTrj(p).Bytes(), ids, dimension) {}

    // The dynamic_cast throws std::bad_cast if the trajectory's loader is not a TRJ loader, which
    // fails the test rather than dereferencing a wrong type.
    xxLoadTRJ& Loader() { return dynamic_cast<xxLoadTRJ&>(*trajectory.GetFrameLoader()); }
    // Uses at(), so an index past the model's atoms throws instead of reading out of range.
    xxAtom3d& Atom(std::size_t k) { return *model.atoms.at(k); }
    xxTreeRoot& Tree() { return model.Tree(); }
    // The loader the trajectory would make, bound but not tested for compatibility.
    std::unique_ptr<xxLoadTRJ> Bound() {
        // A fresh loader, separate from the one the trajectory holds, so calls on it do not
        // disturb the trajectory's own state.
        auto loader = std::make_unique<xxLoadTRJ>();
        // Only Init is called, so IsCompatibleWith is never run; this lets a test show how
        // LoadFrame behaves on a model the trajectory would have refused.
        loader->Init(&trajectory, trajectory.ClassTypes());
        return loader;
    }
};

// Compares each coordinate within the tolerance, for positions that pass through a cell or a
// transform and so pick up rounding.
void ExpectNear(const xxPoint3d& actual, const xxPoint3d& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The file's value as the reader sees it: f32 below version 2001.
// (Through memory: g++ 12 at -O2 drops the narrowing of an inlined sum otherwise.)
double AsStored(const TrjParameters& p, double v) {
    // Wide files keep doubles, so the value is returned as it was written.
    if (p.Wide()) return v;
    volatile float narrow = static_cast<float>(v);
    return narrow;
}
// Builds the expected coordinates of moving-list entry k in 0-based frame, each narrowed exactly
// as the reader would narrow it.
xxPoint3d FilePosition(const TrjParameters& p, int frame, int k) {
    xxPoint3d out;
    out.x = AsStored(p, TrjParameters::Position(frame, k, 0));
    out.y = AsStored(p, TrjParameters::Position(frame, k, 1));
    out.z = AsStored(p, TrjParameters::Position(frame, k, 2));
    return out;
}

// The file's cell vectors a = (c0, c5, c4), b = (0, c1, c3), c = (0, 0, c2) as columns.
xxMatrix3 FileCell(const TrjParameters& p, int frame) {
    // The six cell values of the 0-based frame as the file generator wrote them.
    std::array<double, 6> c = TrjParameters::Cell(frame);
    // Below version 2010 the cell is stored as float, so each value goes through float to match
    // what the reader gets.
    for (double& v : c) v = p.version >= 2010 ? v : static_cast<double>(static_cast<float>(v));
    // The three vectors are the columns, so multiplying by a fractional vector gives the Cartesian
    // point.
    return xxMatrix3::FromColumns({c[0], c[5], c[4]}, {0, c[1], c[3]}, {0, 0, c[2]});
}

// Maps a Cartesian point into fractions of the cell's vectors by the inverse matrix; comparing
// fractions lets one position be checked across two cells of different shapes.
xxVector3 Fractional(const xxMatrix3& cell, const xxPoint3d& p) { return cell.Inverse() * xxVector3{p.x, p.y, p.z}; }

// Compares only the first axes components, 3 unless told otherwise.
void ExpectFractional(const xxVector3& actual, const xxVector3& expected, int axes = 3) {
    for (int i = 0; i < axes; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "axis " << i;
}

// ---- the hand-checked file -------------------------------------------------------------------

// Version 2010, periodic, no flags, one molecule, two moving atoms, one title line per list and
// empty texts: header end 384, frame payloads at 392, 1376, ..., 388 + 984 n bytes.
TEST(TrjLoader, TheWorkedExampleHasTheOffsetsCheckedByHand) {
    // Field by field, these parameters make the file whose offsets the comment above works out.
    TrjParameters p;
    p.version = 2010;
    p.periodicity = 3;
    p.titles1 = {"first"};
    p.titles2 = {"second"};
    p.frames = 3;
    // The generated file is checked against its own parameters first, so a failure below points at
    // the loader and not at the generator.
    const cvtest::TrjFile file = MakeTrj(p);
    EXPECT_EQ(cvtest::ValidateTrj(file, p), std::nullopt);
    // 388 bytes up to the first frame plus three frames of 984 each: 388 + 2952 = 3340.
    ASSERT_EQ(file.Bytes().size(), 388u + 984u * 3);
    EXPECT_EQ(file.headerEnd, 384u);
    // The payload of frame n starts at 392 + 984 n: frame 0 at 392, frame 1 at 392 + 984 = 1376.
    EXPECT_EQ(file.frames[0], 392u);
    EXPECT_EQ(file.frames[1], 1376u);

    // Two atoms with IDs 1 and 2 and a 3-D cell, to match the periodic run.
    Played played(file.Bytes(), {1, 2}, 3);
    ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
    xxLoadTRJ& loader = played.Loader();
    // The loader's own header end and frame size must match the generator's, which ties its offset
    // arithmetic to the hand count.
    EXPECT_EQ(loader.GetHeaderEnd(), 384);
    EXPECT_EQ(loader.GetFrameSize(), 984);
    EXPECT_EQ(loader.GetNumFrames(), 3);
    // Three frames are enough for the loader to derive a time step of 10.
    EXPECT_EQ(loader.GetTimeStep(), 10);
    ASSERT_EQ(loader.GetTitles(1).size(), 1u);
    // Title lines come back padded to 80 characters: "first" is 5, so 75 spaces follow.
    EXPECT_EQ(loader.GetTitles(1)[0], std::string("first").append(75, ' '));
    // Only the start of the second list is checked, since its padding has already been shown for
    // the first list.
    EXPECT_EQ(loader.GetTitles(2)[0].substr(0, 6), "second");
}

// ---- versions, layouts and byte orders ---------------------------------------------------------

struct VersionCase {
    // The file's version, which picks the record layout and whether values are float or double.
    int version;
    // Whether the run has a 3-D cell.
    bool periodic;
    // The eight header flags; which records a frame holds depends on these.
    std::array<int, 8> flags;
};

// Frame 3 (from 1) of a three-frame file leaves its time, third value, energies, cell, stress and
// coordinates on the model, whichever version, layout and byte order the file has.
TEST(TrjLoader, EveryVersionAndLayoutPlaysItsFramesInBothByteOrders) {
    // The values on each side of the version thresholds the loader distinguishes, so that each
    // branch is reached from both sides.
    const int versions[] = {150, 151, 155, 199, 200, 210, 219, 220, 300, 311, 1999,
                            2000, 2001, 2002, 2009, 2010, 2999, 3000};
    // Each set turns on different optional records, so the frame size and the offsets inside a
    // frame vary across cases.
    const std::array<int, 8> flagSets[] = {
        {},
        {0, 1, 1, 1, 1, 0, 1, 1},  // F2 without F5: record 4; F3, F4, F6, F7
        {0, 0, 1, 0, 0, 1, 0, 0},  // F2 with F5: record 3
    };
    for (int version : versions)
        for (bool periodic : {false, true})
            for (const auto& flags : flagSets)
                for (bool reversed : {false, true}) {
                    // Periodic runs are not generated at version 150 or below, so those
                    // combinations are skipped.
                    if (periodic && version <= 150) continue;
                    // The trace packs flags 2, 5 and 4 into one number: the second set gives 1 + 0
                    // + 4 = 5, the third 1 + 2 + 0 = 3.
                    SCOPED_TRACE("version " + std::to_string(version) + (periodic ? " periodic" : "") + " flags " +
                                 std::to_string(flags[2] + 2 * flags[5] + 4 * flags[4]) + (reversed ? " reversed" : ""));
                    TrjParameters p;
                    p.version = version;
                    p.reversed = reversed;
                    p.periodicity = periodic ? 3 : 0;
                    p.flags = flags;
                    // Three atoms, all moving, so every coordinate in the frame lands on the
                    // model.
                    p.totalAtoms = 3;
                    p.moveCount = 3;
                    p.movingIds = {1, 2, 3};
                    p.titles1 = {"run"};
                    p.text1 = "text one";
                    // Only the third frame (index 2) has velocities, and only frames 1 and 2 have
                    // forces, so frame 3 carries both.
                    p.velocities = [](int i) { return i == 2; };
                    p.forces = [](int i) { return i >= 1; };
                    const cvtest::TrjFile file = MakeTrj(p);
                    ASSERT_EQ(cvtest::ValidateTrj(file, p), std::nullopt);
                    // The model's cell dimension follows the run's periodicity, so each case
                    // passes the compatibility check.
                    Played played(file.Bytes(), {1, 2, 3}, periodic ? 3 : 0);
                    ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
                    xxLoadTRJ& loader = played.Loader();
                    // Only the byte order of the file decides whether the loader swaps bytes.
                    EXPECT_EQ(loader.SwapsBytes(), reversed);
                    ASSERT_EQ(loader.GetNumFrames(), 3);
                    EXPECT_EQ(loader.GetTimeStep(), 10);
                    // The trajectory counts frames from 1, so this loads frame index 2, the last
                    // one.
                    ASSERT_TRUE(played.trajectory.SetCurrentFrame(3));

                    // The time, third value and total energy come back through the trajectory's
                    // frame results, not through model properties.
                    const xxTrajectory::FrameResults& r = played.trajectory.GetFrameResults();
                    EXPECT_EQ(r.time, TrjParameters::Time(2));
                    EXPECT_EQ(r.third, TrjParameters::Third(2));
                    EXPECT_EQ(r.energy, TrjParameters::Total(2));
                    EXPECT_EQ(r.timeStep, 10);
                    xxTreeRoot& tree = played.Tree();
                    EXPECT_EQ(H::m_pptKineticEnergy.GetValue(tree), TrjParameters::Kinetic(2));
                    // Temperature, bond energy and the other terms are assigned only from version
                    // 2002 on; below that they stay unassigned.
                    const bool wide = version >= 2002;
                    EXPECT_EQ(H::m_pptTemperature.IsAssigned(tree), wide);
                    EXPECT_EQ(H::m_pptBondEnergy.IsAssigned(tree), wide);
                    if (wide) {
                        EXPECT_EQ(H::m_pptTemperature.GetValue(tree), TrjParameters::Temperature(2));
                        // Potential, valence diagonal, non-bond and three-body terms are picked
                        // out of the frame's term list by the indices 0, 22, 23 and 10.
                        EXPECT_EQ(H::m_pptPotentialEnergy.GetValue(tree), TrjParameters::Term(2, 0));
                        EXPECT_EQ(H::m_pptValenceDiagonalEnergy.GetValue(tree), TrjParameters::Term(2, 22));
                        EXPECT_EQ(H::m_pptNonBondEnergy.GetValue(tree), TrjParameters::Term(2, 23));
                        EXPECT_EQ(H::m_pptThreeBodyNonBondEnergy.GetValue(tree), TrjParameters::Term(2, 10));
                    }

                    // The frame cell is read only for periodic files from version 220 on; older
                    // periodic files keep the model's cell.
                    const bool cellRead = periodic && version >= 220;
                    if (periodic) {
                        const xxSymmetryDefinition& d = played.model.Definition();
                        const xxMatrix3 modelCell = d.GetCell().GetFractionalToCartesian();
                        // When no cell is read, the expected fractions are taken in the model's
                        // own cell, so the raw file positions are placed as they are.
                        const xxMatrix3 fileCell = cellRead ? FileCell(p, 2) : modelCell;
                        for (int k = 0; k < 3; ++k)
                            ExpectFractional(Fractional(modelCell, played.Atom(static_cast<std::size_t>(k)).GetXYZ()),
                                             Fractional(fileCell, FilePosition(p, 2, k)));
                        const auto* system = played.model.system;
                        // Stress is set on the symmetry system exactly when a cell was read.
                        EXPECT_EQ(xxMatterSymmetrySystem::m_ppt_TrajectoryStress.IsAssigned(*system), cellRead);
                        if (cellRead) {
                            const xxMatrix3x3 s = xxMatterSymmetrySystem::m_ppt_TrajectoryStress.GetValue(*system);
                            for (int i = 0; i < 3; ++i)
                                for (int j = 0; j < 3; ++j) EXPECT_NEAR(s(i, j), s(j, i), 1e-12);
                        } else {
                            // The model's cell starts with a = 20, and an unread cell must leave
                            // it so.
                            EXPECT_NEAR(d.GetA(), 20, 1e-12);  // the model keeps its cell
                        }
                    } else {
                        for (int k = 0; k < 3; ++k)
                            EXPECT_EQ(played.Atom(static_cast<std::size_t>(k)).GetXYZ(), FilePosition(p, 2, k));
                    }
                    // Frame 3 has velocities; forces only from 2002.
                    xxAtom3d& atom = played.Atom(1);
                    ASSERT_TRUE(xxMatter::m_pptRelativeVelocity.IsAssigned(atom));
                    // Forces appear on the model only in wide files, even though this frame holds
                    // them.
                    EXPECT_EQ(xxMatter::m_pptForce.IsAssigned(atom), wide);
                    // With a cell read, velocities are turned into the model's orientation, so a
                    // raw component comparison holds only when no cell was read.
                    if (!cellRead) {
                        const xxPoint3d v = xxMatter::m_pptRelativeVelocity.GetValue(atom);
                        EXPECT_NEAR(v.x, AsStored(p, TrjParameters::Velocity(2, 1, 0)), 1e-9);
                        if (wide) {
                            EXPECT_NEAR(xxMatter::m_pptForce.GetValue(atom).z, TrjParameters::Force(2, 1, 2), 1e-9);
                        }
                    }
                    if (reversed) {
                        // Reversed files below version 311 yield no title lines; from 311 on the
                        // titles are read in either byte order.
                        EXPECT_EQ(loader.GetTitles(1).empty(), version < 311);
                        if (version >= 311) {
                            EXPECT_EQ(loader.GetTitles(1)[0].substr(0, 3), "run");
                        }
                    }
                }
}

TEST(TrjLoader, VersionsOutsideOneToThreeThousandInBothByteOrdersAreNoTrjFile) {
    // Zero, just above the range, a negative value and the largest int all count as no TRJ file.
    for (std::int32_t version : {0, 3001, 5000, -1, 0x7fffffff}) {
        SCOPED_TRACE(version);
        TrjParameters p;
        cvtest::TrjFile file = MakeTrj(p);
        // Only the version is patched, so the rest of the header stays valid and the version check
        // alone decides.
        file.writer.PatchInt32(file.versionAt, version);
        Played played(file.Bytes(), {1, 2});
        EXPECT_FALSE(played.trajectory.IsTrajectoryValid());
        // The error names the cause and is printed on failure to help diagnose.
        EXPECT_NE(played.trajectory.GetLoaderError().find("no TRJ file"), std::string::npos)
            << played.trajectory.GetLoaderError();
    }
    // The version bytes of the other order, 1 ... 3000 either way.
    for (std::int32_t version : {1, 3000}) {
        TrjParameters p;
        // The bounds 1 and 3000 written in swapped order must still be recognized, so the loader
        // tries both byte orders.
        p.version = version;
        p.reversed = true;
        Played played(p, {1, 2});
        EXPECT_TRUE(played.trajectory.IsTrajectoryValid()) << version << played.trajectory.GetLoaderError();
    }
}

// ---- bad headers ------------------------------------------------------------------------------

TEST(TrjLoader, DamagedHeadersFailInitWithoutCrashHangOrGiantAllocation) {
    struct Case {
        const char* name;
        int version;
        std::function<void(cvtest::TrjFile&)> damage;
    };
    // Each case puts a count or length at zero, a negative value or one larger than the file can
    // hold, so a reader that trusts it would allocate or loop on the bad size.
    const Case cases[] = {
        {"NMOL 0", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.nmolAt, 0); }},
        {"NMOL negative", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.nmolAt, -3); }},
        {"NMOL beyond the file", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.nmolAt, 0x7fffffff); }},
        {"NMOVE negative", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.nmoveAt, -30); }},
        {"NMOVE beyond the file", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.nmoveAt, 0x10000000); }},
        {"title count negative", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.titleCountAt, -1); }},
        {"title count beyond the file", 3000,
         [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.titleCountAt, 0x1000000); }},
        {"title length shorter than its lines", 3000,
         [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.titleLengthAt, 8); }},
        {"title length beyond the file", 3000,
         [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.titleLengthAt, 0x7fffffff); }},
        {"T1 negative", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(f.text1At, -5); }},
        {"T2 beyond the file", 3000, [](cvtest::TrjFile& f) { f.writer.PatchInt32(f.text2At, 0x7ffffff0); }},
        {"version 160, NMOVE -30", 160, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.countsAt + 4, -30); }},
        {"version 160, total negative", 160, [](cvtest::TrjFile& f) { f.writer.PatchInt32(*f.countsAt, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrjParameters p;
        p.version = c.version;
        // One title line, so the title count and length fields exist to be damaged.
        p.titles1 = {"a"};
        cvtest::TrjFile file = MakeTrj(p);
        c.damage(file);
        Played played(file.Bytes(), {1, 2});
        EXPECT_FALSE(played.trajectory.IsTrajectoryValid());
        // Each failure must leave a non-empty error message, not only an invalid trajectory.
        EXPECT_FALSE(played.trajectory.GetLoaderError().empty());
    }
}

TEST(TrjLoader, AHeaderCutShortAnywhereFailsInit) {
    // Versions before and after the title lists and on each side of the other layouts, so every
    // header shape is cut.
    for (int version : {150, 199, 311, 3000}) {
        TrjParameters p;
        p.version = version;
        p.titles1 = {"a", "b"};
        p.titles2 = {"c"};
        p.text1 = "abc";
        // No frames, so the cut positions cover only the header and the four bytes after it.
        p.frames = 0;
        const cvtest::TrjFile file = MakeTrj(p);
        // Every length from empty up to headerEnd + 3 is tried, so each field and its end are cut
        // at every byte.
        for (std::size_t cut = 0; cut < file.headerEnd + 4; ++cut) {
            SCOPED_TRACE("version " + std::to_string(version) + " cut at " + std::to_string(cut));
            // Truncated gives the first cut bytes of the file.
            Played played(file.writer.Truncated(cut), {1, 2});
            EXPECT_FALSE(played.trajectory.IsTrajectoryValid());
        }
        // Whole, without frames: the header is sound and there is nothing to play.
        Played whole(file.Bytes(), {1, 2});
        ASSERT_TRUE(whole.trajectory.IsTrajectoryValid()) << whole.trajectory.GetLoaderError();
        EXPECT_EQ(whole.trajectory.GetNumFrames(), 0);
    }
}

TEST(TrjLoader, AMissingFileFailsInit) {
    cvtest::TempDir dir;
    // The path names a file that was never written, so opening fails during Init.
    TrjModel model(dir.File("run.trj"), {1, 2});
    xxTrajectory& trajectory = model.Trajectory();
    EXPECT_FALSE(trajectory.IsTrajectoryValid());
    // The error message must say why, with "Cannot open" in it.
    EXPECT_NE(trajectory.GetLoaderError().find("Cannot open"), std::string::npos);
}

// ---- counting frames ---------------------------------------------------------------------------

TEST(TrjLoader, FramesAreCountedByDivisionOrByReadingThem) {
    struct Case {
        const char* name;
        int frames;
        std::size_t cut;  // bytes taken off the end
        // Two moving atoms give small frames; 30 makes a frame length that divides the file length
        // both with and without velocities, so division alone could miscount.
        int moving;       // 30 at version 2000 makes the frame 6 c and one with velocities 9 c
        int count;
        // The expected time step: 10 when at least two frames exist, 0 with fewer, since it takes
        // two frames' times.
        double timeStep;
    };
    const Case cases[] = {
        {"exact fit", 4, 0, 2, 4, 10},
        {"a length both sizes divide", 3, 0, 30, 3, 10},
        {"last frame cut short", 3, 10, 2, 2, 10},
        {"no frames", 0, 0, 2, 0, 0},
        {"one frame", 1, 0, 2, 1, 0},
        {"two frames", 2, 0, 2, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrjParameters p;
        p.version = 2000;
        p.frames = c.frames;
        p.totalAtoms = c.moving;
        // Model IDs 1 to moving, so every moving entry finds its atom.
        p.movingIds = TrjModel::Ids(c.moving);
        const std::string bytes = MakeTrj(p).Bytes();
        // The cut removes bytes from the end before the model is built over the file.
        Played played(bytes.substr(0, bytes.size() - c.cut), TrjModel::Ids(c.moving));
        ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
        EXPECT_EQ(played.trajectory.GetNumFrames(), c.count);
        EXPECT_EQ(played.Loader().GetTimeStep(), c.timeStep);
        if (c.moving == 30) {
            // In the 30-atom case the frame is exactly three coordinate records doubled, which is
            // the ambiguous length this case is built around.
            EXPECT_EQ(3 * played.Loader().GetCoordinateRecordSize() * 2, played.Loader().GetFrameSize());
        }
        // The trajectory counts from 1, so count + 1 is one past the last frame and must be
        // refused.
        EXPECT_FALSE(played.trajectory.SetCurrentFrame(c.count + 1));
        xxModelIterator objects(played.Tree(), {xxMatter::classType});
        // LoadFrame counts from 0, so count itself is one past the last frame.
        EXPECT_FALSE(played.Loader().LoadFrame(c.count, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Every real frame must load, including the last one of the cut file.
        for (int frame = 1; frame <= c.count; ++frame) EXPECT_TRUE(played.trajectory.SetCurrentFrame(frame)) << frame;
    }
}

// ---- random access -----------------------------------------------------------------------------

TEST(TrjLoader, FramesAreReachedInAnyOrderAndOffsetsLearnedAsTheyAreMet) {
    TrjParameters p;
    p.frames = 8;
    Played played(p, {1, 2});
    ASSERT_TRUE(played.trajectory.IsTrajectoryValid());
    xxLoadTRJ& loader = played.Loader();
    // Right after Init only the frames needed for the time step, frames 0 and 1, are known, plus
    // at most one more offset.
    const std::size_t known = loader.KnownFrameOffsets();
    EXPECT_LE(known, 3u);  // frames 0 and 1 for the time step
    // A jumbled order of 0-based frames forces the loader to seek both forward and backward.
    for (int frame : {5, 2, 7, 0, 6}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(played.trajectory.SetCurrentFrame(frame + 1));
        EXPECT_EQ(played.Atom(1).GetXYZ(), FilePosition(p, frame, 1));
        EXPECT_EQ(played.trajectory.GetFrameResults().time, TrjParameters::Time(frame));
    }
    // After visiting frame 7 every offset of the eight frames is known: nine in all, one more than
    // the frame count.
    EXPECT_EQ(loader.KnownFrameOffsets(), 9u);
    xxModelIterator objects(played.Tree(), {xxMatter::classType});
    EXPECT_FALSE(loader.LoadFrame(8, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Negative indices are refused in the same way as those past the end.
    EXPECT_FALSE(loader.LoadFrame(-1, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(loader.LoadFrame(-99, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Frame 4 was never visited, yet it plays from the offsets already learned.
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(4));
    EXPECT_EQ(played.Atom(0).GetXYZ(), FilePosition(p, 3, 0));
}

TEST(TrjLoader, TheHeldFrameIsAppliedAgainOnlyThroughATransform) {
    TrjParameters p;
    Played played(p, {1, 2});
    // Frame 2 from 1 is index 1, now held by the loader.
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(2));
    xxLoadTRJ& loader = played.Loader();
    // The atom is moved by hand so that any re-read of the frame would show.
    played.Atom(0).SetXYZ({7, 7, 7});
    xxModelIterator objects(played.Tree(), {xxMatter::classType});
    double time = 0;
    // Asking again for the held index 1 with no transform leaves the atom at the hand-set place.
    ASSERT_TRUE(loader.LoadFrame(1, objects, nullptr, &time, nullptr, nullptr, nullptr));
    EXPECT_EQ(played.Atom(0).GetXYZ(), (xxPoint3d{7, 7, 7}));  // nothing read, nothing moved
    EXPECT_EQ(time, TrjParameters::Time(1));                  // yet the results are given

    // The identity rotation with a shift of (1, 2, 3), so the applied frame shows as the file
    // positions moved by that amount.
    const xxTransformMatrix shift({1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3});
    ASSERT_TRUE(loader.LoadFrame(1, objects, nullptr, nullptr, nullptr, nullptr, &shift));
    // With a transform given, the held frame is applied again through it, replacing the hand-set
    // position.
    EXPECT_EQ(played.Atom(0).GetXYZ(), shift.Apply(FilePosition(p, 1, 0)));
}

// A frame that fails half-way leaves no stale data: the frame held before is read again.
TEST(TrjLoader, AFailedReadLeavesTheModelAndNoStaleFrameBehind) {
    TrjParameters p;
    p.frames = 3;
    cvtest::TempDir dir;
    const cvtest::TrjFile file = MakeTrj(p);
    // The model is made over the file directly, so the test can rewrite the file afterwards under
    // the same name.
    TrjModel model(dir.Put("run.trj", file.Bytes()), {1, 2});
    xxTrajectory& trajectory = model.Trajectory();
    // Index 1 is now the held frame.
    ASSERT_TRUE(trajectory.SetCurrentFrame(2));
    xxLoadTRJ& loader = dynamic_cast<xxLoadTRJ&>(*trajectory.GetFrameLoader());
    // The file loses the middle of frame 2 (from 0) after the loader counted it.
    dir.Put("run.trj", file.writer.Truncated(file.frames[2] + 600));
    xxModelIterator objects(model.Tree(), {xxMatter::classType});
    const xxPoint3d before = model.atoms[0]->GetXYZ();
    // The read of index 2 fails part-way, and the atom must not take any of the partial values.
    EXPECT_FALSE(loader.LoadFrame(2, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(model.atoms[0]->GetXYZ(), before);
    const xxTransformMatrix shift({1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0});
    // Index 1 is asked for again; with a transform it is applied, so the positions show it was
    // read back cleanly and not taken from the failed read's leftovers.
    ASSERT_TRUE(loader.LoadFrame(1, objects, nullptr, nullptr, nullptr, nullptr, &shift));
    EXPECT_EQ(model.atoms[0]->GetXYZ(), shift.Apply(FilePosition(p, 1, 0)));
    // The second atom is checked too, so no single entry from the broken frame survived.
    EXPECT_EQ(model.atoms[1]->GetXYZ(), shift.Apply(FilePosition(p, 1, 1)));
}

// A value the model would take that is not finite (a coordinate, a velocity, an energy, the
// cell) makes the frame one that cannot be read, reported when it is played; the model stays and
// the other frames play.
TEST(TrjLoader, AFrameWithAValueThatIsNotFiniteCannotBeRead) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int version;
        int frame;  // from 0
        std::function<void(cvtest::TrjFile&, const TrjParameters&)> damage;
    };
    // Picks frame's offset from one of the file's offset lists.
    auto at = [](const std::vector<std::size_t>& offsets, int frame) { return offsets[static_cast<std::size_t>(frame)]; };
    // The X records of positions, velocities and forces follow each other, each with its Y and Z.
    auto block = [](const TrjParameters& p) { return 3 * (static_cast<std::size_t>(p.Moving()) * (p.Wide() ? 8 : 4) + 8); };
    const Case cases[] = {
        {"a position NaN", 3000, 1,
         [&](cvtest::TrjFile& f, const TrjParameters&) { f.writer.PatchDouble(at(f.positions, 1) + 8, kNaN); }},
        {"a narrow position infinite", 2000, 2,
         [&](cvtest::TrjFile& f, const TrjParameters&) {
             // Version 2000 stores floats, so a float infinity is written to test the narrow path.
             f.writer.PatchFloat(at(f.positions, 2), std::numeric_limits<float>::infinity());
         }},
        {"a velocity infinite", 3000, 2,
         [&](cvtest::TrjFile& f, const TrjParameters& p) { f.writer.PatchDouble(at(f.positions, 2) + block(p), -kInf); }},
        {"the total energy NaN", 3000, 0,
         [&](cvtest::TrjFile& f, const TrjParameters&) { f.writer.PatchDouble(at(f.frames, 0) + 436, kNaN); }},
        {"an energy term infinite", 2002, 1,
         [&](cvtest::TrjFile& f, const TrjParameters&) { f.writer.PatchDouble(at(f.frames, 1) + 52 + 8 * 3, kInf); }},
        {"a cell value NaN", 3000, 2,
         [&](cvtest::TrjFile& f, const TrjParameters&) { f.writer.PatchDouble(at(f.cells, 2) + 8, kNaN); }},
    };
    for (const Case& c : cases) {
        // Each damage is tried in both byte orders, since non-finite values must be caught after
        // swapping too.
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
            TrjParameters p;
            p.version = c.version;
            p.reversed = reversed;
            p.periodicity = 3;
            // All frames have velocities so the velocity offsets exist in every frame.
            p.velocities = [](int) { return true; };
            cvtest::TrjFile file = MakeTrj(p);
            c.damage(file, p);
            Played played(file.Bytes(), {1, 2}, 3);
            // Init must still succeed: a bad value shows only when its frame is played.
            ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
            ASSERT_EQ(played.trajectory.GetNumFrames(), 3);
            for (int frame = 0; frame < 3; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const xxPoint3d before = played.Atom(0).GetXYZ();
                const double a = played.model.Definition().GetA();
                const bool damaged = frame == c.frame;
                // Loading fails only for the damaged frame; the others still play.
                EXPECT_EQ(played.trajectory.SetCurrentFrame(frame + 1), !damaged);
                if (damaged) {
                    // The message carries the 0-based frame number and the file path.
                    EXPECT_EQ(played.Loader().GetErrorMessage(), "Frame " + std::to_string(frame) + " of the TRJ file " +
                                                                     played.dir.File("run.trj") + " cannot be read (50510).");
                    // Neither the atom nor the cell changes on failure, so nothing from the frame
                    // is kept in part.
                    EXPECT_EQ(played.Atom(0).GetXYZ(), before);
                    EXPECT_EQ(played.model.Definition().GetA(), a);
                } else {
                    EXPECT_EQ(played.trajectory.GetFrameResults().time, TrjParameters::Time(frame));
                }
            }
        }
    }
}

// ---- moving atoms --------------------------------------------------------------------------------

TEST(TrjLoader, TheMovingListPicksTheAtomsByIdAndTheOthersStay) {
    struct Case {
        const char* name;
        std::vector<int> modelIds;
        std::vector<int> movingIds;
        // For each model atom, the moving-list entry it takes (-1: stays where it is).
        std::vector<int> takes;
    };
    // In the first case ID 1 takes entry 1 and ID 3 takes entry 0, while IDs 2 and 4 stay; each
    // case lists such a mapping for every model atom.
    const Case cases[] = {
        {"a subset out of order", {1, 2, 3, 4}, {3, 1}, {1, -1, 0, -1}},
        {"an ID the model does not have", {1, 2}, {1, 99}, {0, -1}},
        {"a repeated ID keeps its first entry", {1, 2}, {2, 2}, {-1, 0}},
        {"IDs 0 and below are skipped", {1, 0, -5, 2}, {1, 2}, {0, -1, -1, 1}},
        {"a repeated model ID moves the first", {1, 1}, {1}, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrjParameters p;
        p.movingIds = c.movingIds;
        // The file's atom count is matched to the model so the compatibility check passes.
        p.totalAtoms = static_cast<int>(c.modelIds.size());
        Played played(p, c.modelIds);
        ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
        // Two frames, so a staying atom stays across frames and not just on the first one.
        for (int frame : {2, 3}) {
            ASSERT_TRUE(played.trajectory.SetCurrentFrame(frame));
            for (std::size_t k = 0; k < c.modelIds.size(); ++k) {
                const int entry = c.takes[k];
                EXPECT_EQ(played.Atom(k).GetXYZ(),
                          entry < 0 ? TrjModel::Start(static_cast<int>(k)) : FilePosition(p, frame - 1, entry))
                    << "atom " << k;
            }
        }
    }
}

// Below version 200 every atom moves, in matter order.
TEST(TrjLoader, BeforeVersion200EveryAtomMovesInMatterOrder) {
    TrjParameters p;
    // Just below 200, where there is no moving list.
    p.version = 199;
    p.totalAtoms = 3;
    p.moveCount = 3;
    // IDs out of order; the frame's entries still go to atoms in matter order, not sorted by ID.
    Played played(p, {5, 9, 7});
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(2));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(played.Atom(static_cast<std::size_t>(k)).GetXYZ(), FilePosition(p, 1, k));
}

TEST(TrjLoader, VelocitiesAndForcesAbsentFromAFrameAreUnassigned) {
    TrjParameters p;
    // Only frame 0 has a velocity and a force, so frame 1 has neither.
    p.velocities = [](int i) { return i == 0; };
    p.forces = [](int i) { return i == 0; };
    Played played(p, {1, 2});
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(1));
    // Without a cell the velocity comes through as written.
    EXPECT_EQ(xxMatter::m_pptRelativeVelocity.GetValue(played.Atom(1)),
              (xxPoint3d{TrjParameters::Velocity(0, 1, 0), TrjParameters::Velocity(0, 1, 1), TrjParameters::Velocity(0, 1, 2)}));
    EXPECT_EQ(xxMatter::m_pptForce.GetValue(played.Atom(0)).y, TrjParameters::Force(0, 0, 1));
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(2));
    // After frame 2 the values from frame 1 are removed, not left over.
    EXPECT_FALSE(xxMatter::m_pptRelativeVelocity.IsAssigned(played.Atom(1)));
    EXPECT_FALSE(xxMatter::m_pptForce.IsAssigned(played.Atom(0)));
    // An unassigned velocity reads as the zero point.
    EXPECT_EQ(xxMatter::m_pptRelativeVelocity.GetValue(played.Atom(1)), xxPoint3d{});
}

TEST(TrjLoader, VelocitiesOfFilesTheirTitleNamesAsOursAreScaledByAThousand) {
    // The title text at the start of the first title line that the loader recognizes as its own.
    const std::string ours = "Trajectory created by Kelvarin Vormane";
    struct Case {
        const char* name;
        int version;
        std::vector<std::string> titles;
        double scale;
    };
    // The scale of 1000 applies only when the first line of the first title list starts with that
    // text; a second line, another text or no titles leave it at 1.
    const Case cases[] = {
        {"our title", 3000, {ours + " 4.2"}, 1000},
        {"our title exactly", 311, {ours}, 1000},
        {"another title", 3000, {"Trajectory created by someone else"}, 1},
        {"ours as the second line only", 3000, {"run", ours}, 1},
        {"no title lines", 3000, {}, 1},
        {"before titles", 310, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrjParameters p;
        p.version = c.version;
        p.titles1 = c.titles;
        p.velocities = [](int) { return true; };
        Played played(p, {1, 2});
        // Going back to frame 1 checks that the scale is applied to each fresh read and not
        // compounded.
        for (int frame : {1, 2, 1}) {
            ASSERT_TRUE(played.trajectory.SetCurrentFrame(frame));
            const double want = AsStored(p, TrjParameters::Velocity(frame - 1, 0, 2)) * c.scale;
            EXPECT_NEAR(xxMatter::m_pptRelativeVelocity.GetValue(played.Atom(0)).z, want, 1e-9);
        }
    }
}

// ---- cell and stress ------------------------------------------------------------------------------

// Every moving atom's fractional coordinates in the model's cell are those of its file
// coordinates in the file's cell; the fixed ones keep their place in the file's frame.
TEST(TrjLoader, TheFrameCellTakesTheAtomsWithIt) {
    // The transform case checks that the fixed atom and the vectors follow the transform instead
    // of the cell's own orientation.
    for (bool transformGiven : {false, true}) {
        SCOPED_TRACE(transformGiven ? "through a transform" : "through the cell parameters");
        TrjParameters p;
        p.version = 3000;
        p.periodicity = 3;
        p.totalAtoms = 3;
        // IDs 1 and 3 move and ID 2 stays, so one fixed atom sits between two moving ones.
        p.movingIds = {1, 3};
        p.velocities = [](int) { return true; };
        Played played(p, {1, 2, 3}, 3);
        ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
        xxSymmetryDefinition& d = played.model.Definition();
        // The fixed atom's place in the file's orientation (c along z), taken once before any
        // frame moves the cell.
        const xxPoint3d fixedInFile = d.GetTransformationToOrientation(xxLatticeOrientation::kCAlongZ).Apply(played.Atom(1).GetXYZ());
        xxLoadTRJ& loader = played.Loader();
        xxModelIterator objects(played.Tree(), {xxMatter::classType});
        // A quarter turn about z, so a wrongly applied or skipped transform changes x and y
        // visibly.
        const xxTransformMatrix turn({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0});
        // Out of order and back to frame 0, so each cell replaces the one before.
        for (int frame : {1, 2, 0}) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(loader.LoadFrame(frame, objects, nullptr, nullptr, nullptr, nullptr, transformGiven ? &turn : nullptr));
            const xxMatrix3 modelCell = d.GetCell().GetFractionalToCartesian();
            // Entry 0 belongs to model atom 0 and entry 1 to model atom 2.
            ExpectFractional(Fractional(modelCell, played.Atom(0).GetXYZ()), Fractional(FileCell(p, frame), FilePosition(p, frame, 0)));
            ExpectFractional(Fractional(modelCell, played.Atom(2).GetXYZ()), Fractional(FileCell(p, frame), FilePosition(p, frame, 1)));
            // Without a given transform, the loader puts the file's frame into the model through
            // the cell's own orientation.
            const xxTransformMatrix m = transformGiven ? turn : d.GetTransformationFromOrientation(xxLatticeOrientation::kCAlongZ);
            // The fixed atom keeps its file-frame place, carried by the same turn as the moving
            // ones.
            ExpectNear(played.Atom(1).GetXYZ(), m.Apply(fixedInFile));
            // The cell's velocities and the stress come through the same turn.
            const auto w = TrjParameters::CellVelocity(frame);
            ExpectNear(d.GetVector1Velocity(), m.TransformCartesianVector({w[0], w[5], w[4]}));
            ExpectNear(d.GetVector3Velocity(), m.TransformCartesianVector({0, 0, w[2]}));
            const auto s = TrjParameters::Stress(frame);
            // Six values make the symmetric tensor: diagonal s0, s1, s2, with s5 at xy, s4 at xz
            // and s3 at yz.
            const xxMatrix3x3 want =
                m.TransformCartesianTensor(xxMatrix3x3({s[0], s[5], s[4], s[5], s[1], s[3], s[4], s[3], s[2]}));
            const xxMatrix3x3 stress = xxMatterSymmetrySystem::m_ppt_TrajectoryStress.GetValue(*played.model.system);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(stress(i, j), want(i, j), 1e-9);
            // The velocity of the second moving entry lands on model atom 2.
            const xxPoint3d v = xxMatter::m_pptRelativeVelocity.GetValue(played.Atom(2));
            ExpectNear(v, m.TransformCartesianVector({TrjParameters::Velocity(frame, 1, 0), TrjParameters::Velocity(frame, 1, 1),
                                                      TrjParameters::Velocity(frame, 1, 2)}));
        }
    }
}

TEST(TrjLoader, ATwoDimensionalRunLaysItsPlaneCellFromBAndC) {
    TrjParameters p;
    p.version = 3000;
    // A plane run, on a model with a 2-D cell.
    p.periodicity = 2;
    Played played(p, {1, 2}, 2);
    ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(3));
    const xxSymmetryDefinition& d = played.model.Definition();
    const auto c = TrjParameters::Cell(2);
    // In a 2-D run the file's b and c vectors span the plane; they become the model's a and b.
    const xxVector3 b{0, c[1], c[3]}, cc{0, 0, c[2]};
    EXPECT_NEAR(d.GetA(), b.Length(), 1e-9);
    EXPECT_NEAR(d.GetB(), cc.Length(), 1e-9);
    // The model's gamma is the angle between those two vectors.
    EXPECT_NEAR(d.GetGamma(), std::acos(b.Dot(cc) / (b.Length() * cc.Length())), 1e-9);
    // The unit normal to the plane completes the cell so that fractions can be computed.
    const xxVector3 normal = (1 / b.Cross(cc).Length()) * b.Cross(cc);
    const xxMatrix3 fileCell = xxMatrix3::FromColumns(b, cc, normal);
    ExpectFractional(Fractional(d.GetCell().GetFractionalToCartesian(), played.Atom(1).GetXYZ()),
                     Fractional(fileCell, FilePosition(p, 2, 1)));
    // Its vector velocities are the file's first two.
    const auto w = TrjParameters::CellVelocity(2);
    // For a plane cell the orientation puts the plane's b along z.
    const xxTransformMatrix m = d.GetTransformationFromOrientation(xxLatticeOrientation::kPlaneBAlongZ);
    ExpectNear(d.GetVector1Velocity(), m.TransformCartesianVector({w[0], w[5], w[4]}));
    // The first two cell velocities are the file's a and b velocities, turned into the model.
    ExpectNear(d.GetVector2Velocity(), m.TransformCartesianVector({0, w[1], w[3]}));
}

// ---- compatibility --------------------------------------------------------------------------------

TEST(TrjLoader, AModelMustHaveTheRunsPeriodicityAndAtomCount) {
    struct Case {
        const char* name;
        int periodicity;
        int dimension;
        int totalAtoms;
        bool compatible;
    };
    // The run's periodicity and the model's cell must match exactly, and the file's atom count
    // must equal the model's.
    const Case cases[] = {
        {"no cell either", 0, 0, 2, true},
        {"a 3-D cell for a 3-D run", 3, 3, 2, true},
        {"a 2-D cell for a 2-D run", 2, 2, 2, true},
        {"a model cell for a run without", 0, 3, 2, false},
        {"a run cell for a model without", 3, 0, 2, false},
        {"a 2-D run on a 3-D model", 2, 3, 2, false},
        {"a 3-D run on a 2-D model", 3, 2, 2, false},
        {"periodicity 1 from 2000", 1, 3, 2, false},
        {"more atoms in the file", 0, 0, 3, false},
        {"fewer atoms in the file", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrjParameters p;
        p.periodicity = c.periodicity;
        p.totalAtoms = c.totalAtoms;
        Played played(p, {1, 2}, c.dimension);
        EXPECT_EQ(played.trajectory.IsTrajectoryValid(), c.compatible) << played.trajectory.GetLoaderError();
        // The loader is bound but never asked about compatibility.
        std::unique_ptr<xxLoadTRJ> loader = played.Bound();
        // Without a model iterator there is nothing to be compatible with.
        EXPECT_FALSE(loader->IsCompatibleWith(nullptr));
        // A loader that was not told it is incompatible still refuses such a frame's cell.
        if (!c.compatible && c.dimension != 0 && c.periodicity != 0) {
            xxModelIterator objects(played.Tree(), {xxMatter::classType});
            const xxPoint3d before = played.Atom(0).GetXYZ();
            EXPECT_FALSE(loader->LoadFrame(1, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_EQ(played.Atom(0).GetXYZ(), before);
        }
    }
}

// ---- clones and a second Init ------------------------------------------------------------------------

TEST(TrjLoader, AClonePlaysWithEverythingTheSourceKnew) {
    TrjParameters p;
    p.version = 3000;
    p.periodicity = 3;
    // This title turns on the velocity scale, which the clone must keep.
    p.titles1 = {"Trajectory created by Kelvarin Vormane"};
    p.velocities = [](int) { return true; };
    Played played(p, {1, 2}, 3);
    // The source has read a frame and learned its offsets before it is cloned.
    ASSERT_TRUE(played.trajectory.SetCurrentFrame(1));
    std::unique_ptr<xxFrameProvider> clone = played.Loader().Clone();
    ASSERT_NE(clone, nullptr);
    xxModelIterator objects(played.Tree(), {xxMatter::classType});
    EXPECT_TRUE(clone->IsCompatibleWith(&objects));
    EXPECT_EQ(clone->GetNumFrames(), 3);
    // The clone plays a frame the source has not shown.
    ASSERT_TRUE(clone->LoadFrame(2, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    const xxMatrix3 modelCell = played.model.Definition().GetCell().GetFractionalToCartesian();
    ExpectFractional(Fractional(modelCell, played.Atom(1).GetXYZ()), Fractional(FileCell(p, 2), FilePosition(p, 2, 1)));
    // The expected z velocity with the source's scale of 1000.
    const double scaled = 1000 * TrjParameters::Velocity(2, 0, 2);
    const xxPoint3d v = xxMatter::m_pptRelativeVelocity.GetValue(played.Atom(0));
    // The velocity is turned back into the file's orientation so its z component can be compared
    // with the file's.
    const xxPoint3d inFile = played.model.Definition().GetTransformationToOrientation(xxLatticeOrientation::kCAlongZ).TransformCartesianVector(v);
    // The tolerance is wider because the value is scaled by 1000 and turned twice.
    EXPECT_NEAR(inFile.z, scaled, 1e-6);
}

TEST(TrjLoader, ASecondInitStartsAfresh) {
    TrjParameters p;
    p.frames = 4;
    Played played(p, {1, 2});
    // A separate loader, so the trajectory's own loader keeps the old file's state.
    std::unique_ptr<xxLoadTRJ> loader = played.Bound();
    xxModelIterator objects(played.Tree(), {xxMatter::classType});
    // Index 3 exists only in the first file.
    ASSERT_TRUE(loader->LoadFrame(3, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    TrjParameters other;
    other.frames = 2;
    other.version = 2002;
    // The file is replaced under the same path with two frames at version 2002.
    played.dir.Put("run.trj", MakeTrj(other).Bytes());
    // Init on the same loader must reread the header, not keep the earlier frame count, version or
    // offsets.
    ASSERT_TRUE(loader->Init(&played.trajectory, played.trajectory.ClassTypes()));
    EXPECT_EQ(loader->GetNumFrames(), 2);
    EXPECT_EQ(loader->GetVersion(), 2002);
    ASSERT_TRUE(loader->LoadFrame(1, objects, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The positions come from the new file, so no offsets from the old one are reused.
    EXPECT_EQ(played.Atom(0).GetXYZ(), FilePosition(other, 1, 0));
}

// Self-loading class types ask for the field loader's companion; none is registered here.
TEST(TrjLoader, WithoutAFieldLoaderThereIsNoCompanion) {
    TrjParameters p;
    Played played(p, {1, 2});
    // Self-loading types are added after the model is built, so the loader is made with them.
    played.trajectory.SetClassTypes({xxMatter::classType, xxSelfLoadingObject::classType});
    ASSERT_TRUE(played.trajectory.IsTrajectoryValid()) << played.trajectory.GetLoaderError();
    EXPECT_EQ(played.Loader().Companion(), nullptr);
    // Without a companion, frames still play.
    EXPECT_TRUE(played.trajectory.SetCurrentFrame(1));
}

// ---- a file beyond 4 GiB ----------------------------------------------------------------------------

TEST(TrjLoader, AFrameBeyondFourGibibytesIsReached) {
    TrjParameters p;
    p.version = 3000;
    p.totalAtoms = 2;
    // About a million moving IDs on a two-atom model make each frame large while only two entries
    // match atoms.
    p.movingIds = TrjModel::Ids(1 << 20);
    p.frames = 1;
    const cvtest::TrjFile one = MakeTrj(p);
    const std::string bytes = one.Bytes();
    // Four bytes past the header end is where the first frame starts.
    const std::size_t frameStart = one.headerEnd + 4;
    const std::uint64_t frameSize = bytes.size() - frameStart;
    // Enough frames to pass 5 GiB: 5 × 2^30 / frameSize + 1, so the last one lies beyond 4 GiB.
    const std::uint64_t frames = (std::uint64_t{5} << 30) / frameSize + 1;
    cvtest::TempDir dir;
    const std::string path = dir.File("run.trj");
    {
        std::ofstream out(path, std::ios::binary);
        // Only the header goes in at the start; the seek below leaves a hole.
        out.write(bytes.data(), static_cast<std::streamsize>(frameStart));
        // All-zero frames (no velocities, no forces) of the same size, then the last one.
        out.seekp(static_cast<std::streamoff>(frameStart + (frames - 1) * frameSize));
        out.write(bytes.data() + frameStart, static_cast<std::streamsize>(frameSize));
        ASSERT_TRUE(out.good());
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // If more than 1 GiB of blocks were actually allocated, the file system filled the hole, and
    // the test is skipped rather than using that much disk.
    if (static_cast<std::uint64_t>(status.st_blocks) * 512 > (std::uint64_t{1} << 30))
        GTEST_SKIP() << "the file system made no sparse file";
    TrjModel model(path, {1, 2});
    xxTrajectory& trajectory = model.Trajectory();
    ASSERT_TRUE(trajectory.IsTrajectoryValid()) << trajectory.GetLoaderError();
    // The frame count must not wrap, which needs file offsets and sizes beyond 32 bits.
    ASSERT_EQ(static_cast<std::uint64_t>(trajectory.GetNumFrames()), frames);
    // The last frame, a copy of the real frame 0, beyond 4 GiB.
    ASSERT_TRUE(trajectory.SetCurrentFrame(static_cast<int>(frames)));
    EXPECT_EQ(trajectory.GetFrameResults().energy, TrjParameters::Total(0));
    EXPECT_EQ(model.atoms[1]->GetXYZ(), FilePosition(p, 0, 1));
    ASSERT_TRUE(trajectory.SetCurrentFrame(2));
    // Frame 2 lies in the hole, so its coordinates are zero.
    EXPECT_EQ(model.atoms[1]->GetXYZ(), xxPoint3d{});
    // The large file is removed at once instead of waiting for the directory cleanup.
    std::filesystem::remove(path);
}

}  // namespace
