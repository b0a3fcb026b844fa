// The TRJ trajectory frame loader. A TRJ file is the binary trajectory of a molecular-dynamics
// run, in records [int32 n][n bytes][int32 n] of one byte order (ours or the other), version V:
//
//     H1        char[4]; int32[20], the first the version (1 ... 3000)
//     titles    from V 311: two lists, int32 N and N lines of 80 characters each
//     flags     from V 151: periodicity and F1 ... F4 (from 300: ... F7)
//     counts    below V 200: total atoms, NMOVE (every atom moves, in matter order)
//     molecules from V 200: NMOL, two int32[NMOL] (the second's first entry is the total atom
//               count) and NMOL names of 8 characters; then NMOVE and the IDs of the moving atoms
//     texts     two, each int32 T and T characters
//
// and then one frame after the other: the energy record, up to eight records the version and the
// flags make present (the cell and the stress among them), then X, Y and Z of the moving atoms,
// and as each frame's flags say their velocities and forces (sizes and offsets: trj_layout.h).
// The model itself comes from the QOR file beside the TRJ file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/geometry.h"
#include "datamodel/iterator.h"
#include "formats/trajectory/binary_header.h"
#include "formats/trajectory/frame_locators.h"
#include "formats/trajectory/trajectory_loader.h"
#include "frame/loader_registration.h"

class xxMatter;

namespace cartovane {

// The companion frame loader a TRJ loader owns; a copy holds the companion's own clone.
class OwnedCompanion {
public:
    OwnedCompanion() = default;
    OwnedCompanion(const OwnedCompanion& other) : loader_(other.loader_ ? other.loader_->Clone() : nullptr) {}
    OwnedCompanion(OwnedCompanion&&) = default;
    OwnedCompanion& operator=(const OwnedCompanion&) = delete;
    OwnedCompanion& operator=(OwnedCompanion&&) = default;

    xxFrameProvider* Loader() const { return loader_.get(); }
    void Replace(std::unique_ptr<xxFrameProvider> loader) { loader_ = std::move(loader); }

private:
    std::unique_ptr<xxFrameProvider> loader_;
};

// What the TRJ loader knows of its file and of the frame it holds.
struct TrjFileState {
    // What one frame carries besides its coordinates.
    struct FrameValues {
        double time = 0, third = 0, temperature = 0, total = 0, kinetic = 0;
        std::array<double, 24> terms{};
        int velocities = 0, forces = 0;
        bool hasCell = false;  // periodic from V 220: cell, vector velocities and stress read
        std::array<xxPoint3d, 3> cell{}, cellVelocities{};
        std::array<double, 6> stress{};
    };

    // ---- header ----
    int version = 0;
    std::array<char, 4> h1Text{};
    std::array<int, 20> h1{};
    std::array<std::vector<std::string>, 2> titles;
    int periodicity = 0;
    std::array<int, 8> flags{};  // [0] unused, F1 ... F7 as 0 or 1
    int nmol = 0;
    std::vector<int> molecules1, molecules2;
    std::vector<std::string> moleculeNames;
    int totalAtoms = 0;
    int nmove = 0;
    std::vector<int> movingIds;  // from V 200
    bool allMove = false;        // below V 200: moving atom k is matter position k
    std::string text1, text2;
    bool scaleVelocities = false;

    // ---- sizes and frames ----
    std::array<std::int64_t, 10> record{};  // payload sizes of frame records 1 ... 9 (0: absent)
    std::int64_t cellLeadIn = 0, cellRest = 0;
    std::int64_t coordinateRecord = 0;  // NMOVE values and the two length words
    std::int64_t frameSize = 0;
    std::int64_t headerEnd = 0;
    std::int64_t fileSize = 0;
    int frameCount = -1;
    double timeStep = 0;
    LearnedFrameOffsets offsets;  // the start of frame i's first payload
    FrameValues read, frame;      // of the last read, of the frame the model shows
    std::vector<double> positions, velocities, forces;  // 3 per model position, of the frame read last
    std::vector<double> rawX, rawY, rawZ;
    std::vector<float> rawFloat;

    // ---- the model, mapped at the first frame; a clone plays the same model and keeps it ----
    int modelAtoms = -1;           // -1 until the map is built
    std::vector<int> moving;       // per moving-list entry, its model position (-1: none)
    std::vector<bool> movingBits;  // by model position
    std::vector<std::pair<xxMatter*, xxPoint3d>> fixed;  // in the orientation frame of the cell
    xxObjectSnapshot snapshot;

    OwnedCompanion companion;
};

}  // namespace cartovane

class xxLoadTRJ final
    : public cartovane::RegisteredLoader<
          xxLoadTRJ, cartovane::TrajectoryLoader<cartovane::TrjFileState>> {
public:
    static const cartovane::LoaderRegistration<xxLoadTRJ> registration;

    // The companion that loads the self-loading objects of a frame.
    static constexpr const char* kCompanionClass = "FLDLoader";

    xxLoadTRJ();
    ~xxLoadTRJ() override;

    // The whole state, base and companion (its own clone) included; plays without Init.
    std::unique_ptr<xxFrameProvider> Clone() override;
    std::string GetTrajectoryType() const override { return "trj"; }
    int GetNumFrames() const override { return file_.frameCount; }
    // A periodic run of the model's periodic dimension for a model with a symmetry system, a
    // run without a cell for one without, and as much matter as the file's total atom count.
    xxBool IsCompatibleWith(xxIterator* objects) override;
    // A TRJ trajectory read from a document moves the matter and plays the FLD fields beside it
    // (the companion's); the matter it moves it picks out itself.
    std::vector<unsigned> DefaultClassTypes() const override;

    xxBool IsFileExtension(std::string extension) const override { return extension == "trj"; }
    std::string GetFileExtension() const override { return "trj"; }
    std::string GetFileFilter() const override { return "MD TRJ Files *.trj) |*.trj|"; }

    // ---- the file as read, for tests and tools ----
    int GetVersion() const { return file_.version; }
    int GetPeriodicity() const { return file_.periodicity; }
    int GetTotalAtoms() const { return file_.totalAtoms; }
    int GetMovingCount() const { return file_.nmove; }
    std::int64_t GetHeaderEnd() const { return file_.headerEnd; }
    // The bytes of a frame without velocities and forces, and of one coordinate block.
    std::int64_t GetFrameSize() const { return file_.frameSize; }
    std::int64_t GetCoordinateRecordSize() const { return file_.coordinateRecord; }
    double GetTimeStep() const { return file_.timeStep; }
    const std::vector<std::string>& GetTitles(int list) const { return file_.titles[list == 1 ? 0 : 1]; }
    std::size_t KnownFrameOffsets() const { return file_.offsets.Known(); }
    const xxFrameProvider* Companion() const { return file_.companion.Loader(); }

private:
    xxLoadTRJ(const xxLoadTRJ& other) = default;

    // Makes the companion when a class type is self-loading; opens "<stem>.trj", finds its byte
    // order and reads its header and frame count. False, with the error message set, for a file
    // that does not open, no TRJ version in either byte order, or a header that is cut short,
    // has a count below 0 (NMOL below 1) or one whose bytes do not fit the file, or gives frames
    // of no size. Nothing is sized by a count before that.
    bool ReadTrajectory(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) override;
    // Everything is read and checked before the model changes: false leaves it as it was (50510
    // also for a frame with a value the model would take that is not finite). Sets the energies
    // the version carries on the tree root (a classical energy holder) and unassigns the others;
    // the cell, the vector velocities and the stress of a frame that carries them; the
    // positions, relative velocities and forces of the moving matter (velocities and forces
    // unassigned when the frame has none); and re-places the matter that does not move.
    // Results: energy = total energy, time, third value, time step.
    bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) override;

    void MakeCompanion(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes);
    bool ProbeByteOrder();
    bool ReadHeader();
    bool ReadTitles(cartovane::HeaderCursor& c);
    void SizeRecords();
    void CountFrames();
    // Positions at frame i and reads it (skip: only its time and flags are kept); a code of the
    // layer.
    int ReadFrameAt(int frame, bool skip);
    bool SeekFrame(int frame);
    // Reads the frame the stream stands at into the read values (and the buffers unless
    // skipping); next is where the frame after it starts. False for a frame cut short or, unless
    // skipping, with a value that is not finite.
    bool ReadFrame(bool skip, std::int64_t start, std::int64_t& next);
    bool ReadCoordinates(std::vector<double>& into, bool scale);
    void BuildMap(xxIterator& objects);
    void ApplyEnergies() const;
    // The cell's orientation transform, the cell set when the frame gives one; nullopt, with the
    // model as it was, when the model's definition is not of the run's dimension or refuses the
    // cell.
    std::optional<cartovane::FrameTransform> PrepareCell(const xxTransformMatrix* transform);
    void MoveMatter(xxIterator& objects, const cartovane::FrameTransform& m);
};
