// The TRJ frame writer: runs written and played back by the TRJ loader, the writer made by its
// registered name, what it refuses, and what a failing stream leaves (no file).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/trj/trj_loader.h"
#include "formats/trj/trj_writer.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/thrown_result.h"
#include "support/trj_model.h"
#include "utilities/frame_writer.h"

namespace {

using Cell = std::array<xxPoint3d, 3>;
using cvtest::RecordingStream;
using cvtest::Thrown;

// Positions of object k at frame i, apart for every object and frame and off the grid of
// short binary fractions, so that a swapped axis, object or frame shows.
xxPoint3d Position(int i, int k) { return {0.1 + k * 1.37 + i * 0.011, -2.3 + k * 0.53 - i * 0.017, 5.7 + k * 0.29 + i / 3.0}; }
// Time(i) is 0.25, 7.75, 15.25, … (sums of exact binary fractions), so each written time is
// exactly representable and the read-back check can compare with EXPECT_EQ rather than a
// tolerance.
double Time(int i) { return 0.25 + 7.5 * i; }

// None makes a run without a cell (periodicity 0), Box an orthogonal cell, and Leaning one whose b
// and c vectors lean off the axes.
enum class CellKind { None, Box, Leaning };
// The cell of frame i in the model's "xyz" layout: a along x, b in the xy plane.
std::optional<Cell> FrameCell(CellKind kind, int i) {
    // Both cells change with i, so a frame read back with another frame's cell shows. Leaning at
    // frame 0 is a=(20,0,0), b=(3.5,21,0), c=(-2,4,19), with triple product 20·(21·19) = 7980 > 0,
    // so it is right-handed.
    switch (kind) {
        case CellKind::None: return std::nullopt;
        case CellKind::Box: return Cell{xxPoint3d{20.0 + i, 0, 0}, xxPoint3d{0, 21.5, 0}, xxPoint3d{0, 0, 22.0 - i}};
        case CellKind::Leaning:
            return Cell{xxPoint3d{20.0 + i, 0, 0}, xxPoint3d{3.5, 21.0, 0}, xxPoint3d{-2.0, 4.0 + i, 19.0}};
    }
    // Reached only for a value outside the three enumerators; it keeps every path returning a
    // value.
    return std::nullopt;
}

void ExpectClose(const xxPoint3d& actual, const xxPoint3d& expected, const std::string& what) {
    for (int axis = 0; axis < 3; ++axis) {
        // The tolerance is relative with a floor of 1.0. For an expected 22.0 it is 2.2e-11, and
        // for components near zero it stays at 1e-12 rather than shrinking to nothing.
        const double tolerance = 1e-12 * std::max(1.0, std::abs(expected[axis]));
        EXPECT_NEAR(actual[axis], expected[axis], tolerance) << what << ", axis " << axis;
    }
}

// The vector's range constructor converts each xxAtom3d* to const xxMatter* and keeps the model's
// order.
std::vector<const xxMatter*> Moving(const std::vector<xxAtom3d*>& atoms) { return {atoms.begin(), atoms.end()}; }

// A scratch directory, the model of atoms with the given IDs whose document is "run.trj" there,
// and a TRJ writer made by its registered name.
struct Scratch {
    // Members are initialised in declaration order, so dir must come before path (built from it)
    // and path before model (constructed with it).
    cvtest::TempDir dir;
    std::string path = dir.File("run.trj");
    cvtest::TrjModel model;
    // Made by the writer's registered name, not by constructing the type, so the tests go through
    // the same factory as any caller.
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("trj");

    // A dimension of 0 gives a model without a cell, and 3 a periodic one. A null writer throws
    // here, so no test dereferences it.
    explicit Scratch(const std::vector<int>& ids, int dimension = 0) : model(path, ids, dimension) {
        if (!writer) throw std::runtime_error("no writer registered as TRJWriter");
    }
    // Qualified as ::Moving because this member hides the free function of the same name.
    std::vector<const xxMatter*> Moving() const { return ::Moving(model.atoms); }
};

TEST(TrjWriter, IsMadeByTheRegisteredNameOfItsType) {
    EXPECT_EQ(xxFrameWriter::WriterClassName("trj"), "TRJWriter");
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("trj");
    ASSERT_NE(writer, nullptr);
    // The dynamic_cast checks that the factory made the concrete TRJ writer, not just some
    // xxFrameWriter.
    EXPECT_NE(dynamic_cast<xxWriteTRJ*>(writer.get()), nullptr);
    EXPECT_EQ(writer->GetClass().GetName(), "TRJWriter");
    // IsA is checked against the base type's ID, so the class registry knows TRJWriter derives
    // from xxFrameWriter.
    EXPECT_TRUE(writer->GetClass().IsA(xxFrameWriter::Class.TypeId()));
    // A loader's name is no writer's, and an unknown type has none.
    EXPECT_EQ(xxFrameWriter::Create("TRJLoader"), nullptr);
    EXPECT_EQ(xxFrameWriter::Create("nope"), nullptr);
}

// Runs written and played back: the loader finds each frame's positions (by ID, whatever order
// the writer was given the matter in), cell and time.
TEST(TrjWriter, RunsReadBackByTheLoader) {
    struct Case {
        const char* name;
        CellKind cell;
        int objects;
        int frames;
    };
    // The cases cross one and many objects with one and several frames, over all three cell kinds.
    const Case cases[] = {
        {"no cell, one object, one frame", CellKind::None, 1, 1},
        {"no cell, many objects, several frames", CellKind::None, 300, 4},
        {"box, one object, several frames", CellKind::Box, 1, 3},
        {"box, many objects, one frame", CellKind::Box, 300, 1},
        {"leaning cell, many objects, several frames", CellKind::Leaning, 50, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // IDs apart from positions in the model: 3, 5, 7, ...
        std::vector<int> ids;
        // IDs 3, 5, 7, … differ from each object's index, so a loader placing positions by index
        // instead of by ID would put them on the wrong atoms.
        for (int k = 0; k < c.objects; ++k) ids.push_back(3 + 2 * k);
        // Periodicity 3 whenever the run has a cell, matching what the loader is later expected to
        // report.
        Scratch scratch(ids, c.cell == CellKind::None ? 0 : 3);
        const std::string& path = scratch.path;
        cvtest::TrjModel& model = scratch.model;
        xxFrameWriter* writer = scratch.writer.get();
        // The writer takes the matter last to first.
        std::vector<const xxMatter*> moving = scratch.Moving();
        // After reversing, written slot w holds model atom size-1-w. With 300 objects, slot 0 is
        // atom 299 and gets Position(i, 299), so after loading by ID, model.atoms[k] should hold
        // Position(i, k).
        std::reverse(moving.begin(), moving.end());
        auto positionOf = [&](int i, std::size_t writtenAt) {
            return Position(i, static_cast<int>(moving.size() - 1 - writtenAt));
        };

        // The third argument says whether every frame of the run carries a cell. The frame-writing
        // calls are checked against it.
        writer->Begin(path, moving, c.cell != CellKind::None);
        for (int i = 0; i < c.frames; ++i) {
            std::vector<xxPoint3d> positions;
            for (std::size_t k = 0; k < moving.size(); ++k) positions.push_back(positionOf(i, k));
            writer->WriteFrame({positions, FrameCell(c.cell, i), Time(i)});
        }
        // Until Finish, no file exists at the path. Output only appears there once the run is
        // finished.
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file appears only when finished";
        writer->Finish();
        EXPECT_FALSE(writer->IsBegun());
        // The version as the host's own int32, after H1's length and four characters.
        const std::string bytes = cvtest::TempDir::Slurp(path);
        // The header starts with a 4-byte length and four characters, so the int32 version sits at
        // bytes 8–11; hence the 12-byte minimum. memcpy avoids an unaligned read and takes the
        // host's byte order.
        std::int32_t version = 0;
        ASSERT_GE(bytes.size(), 12u);
        std::memcpy(&version, bytes.data() + 8, sizeof version);
        EXPECT_EQ(version, 3000);

        // Reads the file the writer just produced through the model's own document, so the check
        // goes through the TRJ loader.
        xxTrajectory& trajectory = model.Trajectory();
        ASSERT_TRUE(trajectory.IsTrajectoryValid()) << trajectory.GetLoaderError();
        const auto& loader = dynamic_cast<const xxLoadTRJ&>(*trajectory.GetFrameLoader());
        EXPECT_EQ(loader.GetVersion(), 3000);
        EXPECT_EQ(loader.GetPeriodicity(), c.cell == CellKind::None ? 0 : 3);
        EXPECT_EQ(loader.GetMovingCount(), c.objects);
        ASSERT_EQ(trajectory.GetNumFrames(), c.frames);
        for (int i = 0; i < c.frames; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // The trajectory numbers frames from 1, so written frame i is frame i + 1 here.
            ASSERT_TRUE(trajectory.SetCurrentFrame(i + 1)) << trajectory.GetLoaderError();
            for (int k = 0; k < c.objects; ++k)
                ExpectClose(model.atoms[static_cast<std::size_t>(k)]->GetXYZ(), Position(i, k),
                            "object " + std::to_string(k));
            EXPECT_EQ(trajectory.GetFrameResults().time, Time(i));
            // Only runs with a cell compare the symmetry vectors. A run without one has no cell to
            // check.
            if (const std::optional<Cell> cell = FrameCell(c.cell, i)) {
                const xxSymmetryDefinition& d = model.Definition();
                ExpectClose(d.GetAVector(), (*cell)[0], "a");
                ExpectClose(d.GetBVector(), (*cell)[1], "b");
                ExpectClose(d.GetCVector(), (*cell)[2], "c");
            }
        }
    }
}

// What the writer refuses, each with its text; the file is abandoned (none is left) and the
// writer can begin afresh.
TEST(TrjWriter, RefusesWhatTheFileCannotHoldAndLeavesNoFile) {
    const xxPoint3d nan{std::numeric_limits<double>::quiet_NaN(), 0, 0};
    // Frame 0's box is a=(20,0,0), b=(0,21.5,0), c=(0,0,22), a valid right-handed cell from which
    // the bad cells below are built.
    const Cell box = *FrameCell(CellKind::Box, 0);
    struct Case {
        const char* name;
        bool hasCell;
        std::function<void(xxFrameWriter&, std::vector<xxPoint3d>&)> call;
        HRESULT hr;
        const char* text;
    };
    // Each case makes one faulty WriteFrame call on a run of two moving objects. The expected text
    // pins the exact message.
    const Case cases[] = {
        {"too few positions", false, [](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({{p.data(), 1}, {}, 0}); },
         E_INVALIDARG, "The frame has 1 positions for 2 moving objects"},
        {"no cell for a run with one", true, [](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, {}, 0}); },
         E_INVALIDARG, "The frame has no cell and the run has one"},
        {"a cell for a run without", false, [&](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, box, 0}); },
         E_INVALIDARG, "The frame has a cell and the run has none"},
        {"a position not finite", false,
         [&](xxFrameWriter& w, std::vector<xxPoint3d>& p) {
             // The second position (index 1) is made NaN, and the message calls it position 2, so
             // positions are numbered from 1 in the text.
             p[1] = nan;
             w.WriteFrame({p, {}, 0});
         },
         E_INVALIDARG, "Position 2 of the frame is not finite"},
        {"a time not finite", false,
         [](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, {}, std::numeric_limits<double>::infinity()}); },
         E_INVALIDARG, "The frame's time is not finite"},
        {"a cell not finite", true, [&](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, Cell{box[0], nan, box[2]}, 0}); },
         E_INVALIDARG, "The frame's cell is not finite"},
        {"a flat cell", true,
         [&](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, Cell{box[0], box[0], box[2]}, 0}); },
         E_INVALIDARG, "The frame's cell is not a right-handed set of vectors with a volume"},
        {"a left-handed cell", true,
         [&](xxFrameWriter& w, std::vector<xxPoint3d>& p) { w.WriteFrame({p, Cell{box[1], box[0], box[2]}, 0}); },
         E_INVALIDARG, "The frame's cell is not a right-handed set of vectors with a volume"},
        // Right-handed by the sign of its volume, yet degenerate to the model that would read it.
        {"a cell of vanishing vectors", true,
         [](xxFrameWriter& w, std::vector<xxPoint3d>& p) {
             // In exact arithmetic the triple product is about -9.4 × -9.9e-300 ≈ 9.3e-299, which
             // is positive yet far too small to be a usable cell.
             w.WriteFrame({p, Cell{xxPoint3d{-9.4, 0.6, 0}, xxPoint3d{0, -9.9, 1e-300}, xxPoint3d{1e-300, 1e-300, 1e-300}}, 0});
         },
         E_INVALIDARG, "The frame's cell is not a right-handed set of vectors with a volume"},
    };
    // A fresh Scratch for each case, so each refusal starts from an empty directory and a newly
    // made writer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch({1, 2});
        xxFrameWriter* writer = scratch.writer.get();
        writer->Begin(scratch.path, scratch.Moving(), c.hasCell);
        std::vector<xxPoint3d> positions{Position(0, 0), Position(0, 1)};
        // Thrown runs the call and gives back the result carried by the exception it throws.
        const Cfx::CfxResult r = Thrown([&] { c.call(*writer, positions); });
        EXPECT_EQ(r.Description(), c.text);
        EXPECT_EQ(r.Hr(), c.hr);
        EXPECT_FALSE(writer->IsBegun());
        // The refusal abandons the begun file entirely: the directory is left empty.
        EXPECT_EQ(scratch.dir.Names(), std::vector<std::string>{});
        // Finish failing with "no file begun" shows the refusal also reset the writer's state, so
        // a new Begin is allowed.
        EXPECT_EQ(Thrown([&] { writer->Finish(); }).Description(), "The frame writer has no file begun");
    }
}

TEST(TrjWriter, RefusesMatterWithoutAnId) {
    // The second object's ID is 0. The message numbers objects from 1 and shows the offending ID
    // in parentheses.
    Scratch scratch({4, 0});
    EXPECT_EQ(Thrown([&] { scratch.writer->Begin(scratch.path, scratch.Moving(), false); }).Description(),
              "Moving object 2 has no ID above 0 (0)");
    EXPECT_EQ(scratch.dir.Names(), std::vector<std::string>{});
}

// Calls out of turn fail and leave a file begun as it was.
TEST(TrjWriter, CallsOutOfTurn) {
    Scratch scratch({1});
    xxFrameWriter* writer = scratch.writer.get();
    const std::string& path = scratch.path;
    const std::vector<xxPoint3d> positions{Position(0, 0)};
    // Before any Begin, both WriteFrame and Finish are refused with the same text.
    EXPECT_EQ(Thrown([&] { writer->WriteFrame({positions, {}, 0}); }).Description(), "The frame writer has no file begun");
    EXPECT_EQ(Thrown([&] { writer->Finish(); }).Description(), "The frame writer has no file begun");
    writer->Begin(path, scratch.Moving(), false);
    // The second Begin fails with E_UNEXPECTED, yet the first file stays begun. The frame and
    // Finish that follow succeed, and the loader finds exactly one frame.
    const Cfx::CfxResult twice = Thrown([&] { writer->Begin(path, scratch.Moving(), false); });
    EXPECT_EQ(twice.Description(), "The frame writer has begun a file already");
    EXPECT_EQ(twice.Hr(), E_UNEXPECTED);
    writer->WriteFrame({positions, {}, 0});
    writer->Finish();
    xxTrajectory& trajectory = scratch.model.Trajectory();
    EXPECT_EQ(trajectory.GetNumFrames(), 1) << trajectory.GetLoaderError();
}

TEST(TrjWriter, ReleasedUnfinishedLeavesNoFile) {
    Scratch scratch({1, 2});
    scratch.writer->Begin(scratch.path, scratch.Moving(), false);
    const std::vector<xxPoint3d> positions{Position(0, 0), Position(0, 1)};
    scratch.writer->WriteFrame({positions, {}, 0});
    // Destroying the writer mid-run without Finish abandons the file, leaving nothing in the
    // directory.
    scratch.writer.reset();
    EXPECT_EQ(scratch.dir.Names(), std::vector<std::string>{});
}

// A stream that fails at each step: the stream's failure with the file's path, nothing
// committed, and the stream released.
TEST(TrjWriter, FailingStreamGivesItsFailureWithThePath) {
    // nth is the 1-based call of op that fails, with 0 injecting nothing. writeLimit caps the
    // bytes a write accepts, and the cases that inject a failure pass 0.
    struct Case {
        const char* name;
        RecordingStream::Op op;
        int nth;
        ULONG writeLimit;
        HRESULT hr;
        const char* text;
    };
    // These cases expect the header as Write 1 and the second frame as Write 3, so each frame is
    // written by one Write call. A 16-byte limit gives a short write, reported as STG_E_WRITEFAULT
    // with the system's text.
    const Case cases[] = {
        {"binary mode", RecordingStream::Op::SetBinaryMode, 1, 0, E_FAIL, "RecordingStream: injected SetBinaryMode failure"},
        {"the header", RecordingStream::Op::Write, 1, 0, E_OUTOFMEMORY, "RecordingStream: injected Write failure"},
        {"the second frame", RecordingStream::Op::Write, 3, 0, STG_E_WRITEFAULT, "RecordingStream: injected Write failure"},
        {"a short write", RecordingStream::Op::Write, 0, 16, STG_E_WRITEFAULT,
         "A disk error occurred during a write operation."},
        {"the commit", RecordingStream::Op::Commit, 1, 0, STG_E_WRITEFAULT, "RecordingStream: injected Commit failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch({1, 2});
        xxFrameWriter* writer = scratch.writer.get();
        const std::string& path = scratch.path;
        RecordingStream stream;
        stream.SetFilePath(path);
        stream.RecordLastError(true);
        if (c.nth > 0) stream.FailNth(c.op, c.nth, c.hr);
        stream.SetWriteLimit(c.writeLimit);
        const std::vector<xxPoint3d> positions{Position(0, 0), Position(0, 1)};
        const Cfx::CfxResult r = Thrown([&] {
            // This overload writes to the given stream. The path is used only in error messages.
            writer->Begin(CfxComPtr<ISBStream>(&stream), path, scratch.Moving(), false);
            writer->WriteFrame({positions, {}, 0});
            writer->WriteFrame({positions, {}, 1});
            writer->Finish();
        });
        // Every failure is wrapped as "Cannot write the trajectory file <path>: " followed by the
        // stream's own text, and the stream's HRESULT is passed through unchanged.
        EXPECT_EQ(r.Description(), "Cannot write the trajectory file " + path + ": " + c.text);
        EXPECT_EQ(r.Hr(), c.hr);
        EXPECT_FALSE(writer->IsBegun());
        // The stack-held stream keeps its own single reference, so a count of 1 means the writer
        // released every reference it took.
        EXPECT_EQ(stream.Refs(), 1u);
        // When the failure comes before the commit step, Commit is never called, so nothing
        // partial is committed.
        if (c.op != RecordingStream::Op::Commit) {
            EXPECT_TRUE(stream.CallsOf(RecordingStream::Op::Commit).empty());
        }
    }
}

TEST(TrjWriter, PathThatCannotBeWrittenGivesTheStreamsFailure) {
    Scratch scratch({1});
    xxFrameWriter* writer = scratch.writer.get();
    // A directory path cannot be opened as a file, giving E_ACCESSDENIED. The text after the
    // prefix comes from the stream and the platform, so only its prefix and its presence are
    // checked.
    const std::string path = scratch.dir.Path().string();  // a directory
    const Cfx::CfxResult r = Thrown([&] { writer->Begin(path, scratch.Moving(), false); });
    const std::string& text = r.Description();
    EXPECT_EQ(r.Hr(), E_ACCESSDENIED);
    EXPECT_TRUE(text.starts_with("Cannot write the trajectory file " + path + ": ")) << text;
    EXPECT_GT(text.size(), ("Cannot write the trajectory file " + path + ": ").size()) << "the stream's own text follows";
    EXPECT_FALSE(writer->IsBegun());
}

}  // namespace
