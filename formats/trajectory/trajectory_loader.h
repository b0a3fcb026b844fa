// The frame-loading layer every trajectory loader stands on, between RegisteredLoader and the
// platform's xxFrameLoader:
//
//     class xxLoadHIS final
//         : public RegisteredLoader<xxLoadHIS, TrajectoryLoader<HisFileState, HisModelState>> {
//
// It does once what each loader would otherwise repeat:
//   - Init: the base's, the type text appended to the file name, a file that is there but is no
//     regular file refused, then the loader's own reading (ReadTrajectory);
//   - LoadFrame: the frame range, the frame the model shows asked again without a transform
//     (its results only), and the results written into the caller's four out-parameters;
//   - the loader's state as two structs: File, what the loader knows of its file and of the
//     frame it holds (a second Init starts it afresh, a clone copies it), and Model, what it
//     learns of the model on first use (a second Init and a clone start it afresh), so that no
//     member is reset or copied by hand;
//   - the message of a frame that cannot be read and of a cell the model refuses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/geometry.h"
#include "datamodel/symmetry/definition.h"
#include "utilities/frame_loader.h"
#include "utilities/trajectory.h"

class xxIterator;

namespace cartovane {

// Why a frame cannot be read; the loader's LoadFrame then answers false.
inline constexpr int kFrameRead = 0;
inline constexpr int kFrameCannotOpen = 50508;   // the trajectory file does not open
inline constexpr int kFrameCannotReach = 50509;  // the frame's start cannot be sought
inline constexpr int kFrameCannotRead = 50510;   // damaged, cut short, or a value that is not finite

using FrameResults = xxTrajectory::FrameResults;

// Writes what results holds into the out-parameters given (null ones are skipped); the others
// are left as they are.
void WriteFrameResults(const FrameResults& results, double* energy, double* time, double* third, double* timeStep);

// Whether every value is a finite number: a frame holding a value the model would take that is
// not is a frame that cannot be read (kFrameCannotRead). AllFiniteAsStored takes floats as the
// file stores them, in our byte order or, swapped, in the other.
bool AllFinite(std::span<const double> values);
bool AllFinite(std::span<const xxPoint3d> points);
bool AllFiniteAsStored(std::span<const float> stored, bool swapped);

// How a frame's coordinates reach the model: through matrix when apply is set.
struct FrameTransform {
    xxTransformMatrix matrix;
    bool apply = false;

    // From a cell's orientation: applied unless it only translates.
    static FrameTransform Orientation(const xxTransformMatrix& m) { return {m, !m.IsTranslation(true)}; }
    // The caller's transform: always applied.
    static FrameTransform Given(const xxTransformMatrix& m) { return {m, true}; }

    xxPoint3d Point(const xxPoint3d& p) const { return apply ? matrix.Apply(p) : p; }
    xxPoint3d Vector(const xxPoint3d& v) const { return apply ? matrix.TransformCartesianVector(v) : v; }
};

// Sets a frame's cell on the model's definition and gives the transform from convention (the
// lattice orientation the file lays its cell out in, xxLatticeOrientation) to the model's
// layout. Lengths and angles (radians) for a space group; a, b and gamma for a plane group; or
// the frame's lattice vectors, turned into those parameters (a plane cell takes two). Throws
// CfxResult E_INVALIDARG, before anything changes, for a definition of another dimension or a
// cell it refuses.
FrameTransform ApplyFrameCell(xxSymmetryDefinition& definition, const xxSymmetryUtility::CellParameters3D& cell,
                              int convention);
FrameTransform ApplyFrameCell(xxSymmetryDefinition& definition, const xxSymmetryUtility::CellParameters2D& cell,
                              int convention);
FrameTransform ApplyFrameCellVectors(xxSymmetryDefinition& definition, const xxPoint3d& a, const xxPoint3d& b,
                                     const xxPoint3d& c, int convention);
FrameTransform ApplyFrameCellVectors(xxSymmetryDefinition& definition, const xxPoint3d& a, const xxPoint3d& b,
                                     int convention);

// A loader's state that it learns nothing of the model for.
struct NoModelState {};

template <class File, class Model = NoModelState>
class TrajectoryLoader : public xxFrameLoader {
public:
    bool Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) final;
    // Frame from 0 to GetNumFrames() - 1 (false for any other, nothing read).
    xxBool LoadFrame(int frame, xxIterator& objects, double* energy, double* time, double* third, double* timeStep,
                     const xxTransformMatrix* transform) final;

protected:
    explicit TrajectoryLoader(int frameLoaderType) : xxFrameLoader(frameLoaderType) {}
    // The file's state and the frame held come along; the copy learns the model afresh.
    TrajectoryLoader(const TrajectoryLoader& other) : xxFrameLoader(other), file_(other.file_), results_(other.results_) {}

    // The loader's own part of Init, once the base has bound the trajectory and the file name
    // has the type text. False, with the error message set, refuses the trajectory; the state
    // then starts afresh.
    virtual bool ReadTrajectory(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) = 0;
    // Moves the objects to frame (within the count) and sets results_. again: the frame is the
    // one the model shows, asked again through transform; the loader still holds its values.
    // False, with the error message set, leaves the model as it was.
    virtual bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) = 0;

    // Sets why, answers false.
    bool Refuse(std::string why) {
        SetErrorMessage(std::move(why));
        return false;
    }
    // "Frame <frame> of the <TYPE> file <name> cannot be read (<code>)."; false.
    bool FrameNotRead(int frame, int code);
    // ApplyFrameCell (ApplyFrameCellVectors) with the model's refusal as the error message.
    template <class... Cell>
    std::optional<FrameTransform> ApplyCell(xxSymmetryDefinition& definition, const Cell&... cell);
    template <class... Cell>
    std::optional<FrameTransform> ApplyCellVectors(xxSymmetryDefinition& definition, const Cell&... cell);
    // What apply gives, or nullopt with the error message "The <TYPE> frame's cell is refused:
    // <why>" when the model refuses the cell (apply throws CfxResult).
    template <class Apply>
    std::optional<FrameTransform> RefusingCell(Apply&& apply);

    File file_;
    Model model_;
    FrameResults results_;  // of the frame the model shows

private:
    void StartAfresh() {
        file_ = File{};
        model_ = Model{};
        results_ = {};
        SetCurrentFrame(kNoFrame);
    }
};

// ---- definitions ----

template <class File, class Model>
bool TrajectoryLoader<File, Model>::Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) {
    StartAfresh();
    if (!xxFrameLoader::Init(trajectory, classTypes)) return false;
    fileName_ += GetTrajectoryType();
    SetTrajectoryType(GetTrajectoryType());
    if (IsNonRegularFile(fileName_)) return Refuse("The trajectory file " + fileName_ + " is not a regular file.");
    if (!ReadTrajectory(trajectory, classTypes)) {
        StartAfresh();
        return false;
    }
    SetupAnimateTrigger();
    return true;
}

template <class File, class Model>
xxBool TrajectoryLoader<File, Model>::LoadFrame(int frame, xxIterator& objects, double* energy, double* time,
                                                double* third, double* timeStep, const xxTransformMatrix* transform) {
    if (frame < 0 || frame >= GetNumFrames()) return false;
    if (frame != CurrentFrame() || transform) {
        const bool again = frame == CurrentFrame();
        // Whatever fails from here on may leave the loader holding part of another frame.
        SetCurrentFrame(kNoFrame);
        if (!PlayFrame(frame, again, objects, transform)) return false;
        SetCurrentFrame(frame);
    }
    WriteFrameResults(results_, energy, time, third, timeStep);
    return true;
}

template <class File, class Model>
bool TrajectoryLoader<File, Model>::FrameNotRead(int frame, int code) {
    return Refuse(Cfx::CfxFormat("Frame %1 of the %2 file %3 cannot be read (%4).",
                                 {std::to_string(frame), text::ToUpper(GetTrajectoryType()), fileName_,
                                  std::to_string(code)}));
}

template <class File, class Model>
template <class Apply>
std::optional<FrameTransform> TrajectoryLoader<File, Model>::RefusingCell(Apply&& apply) {
    try {
        return apply();
    } catch (const Cfx::CfxResult& r) {
        SetErrorMessage("The " + text::ToUpper(GetTrajectoryType()) + " frame's cell is refused: " + r.Description());
        return std::nullopt;
    }
}

template <class File, class Model>
template <class... Cell>
std::optional<FrameTransform> TrajectoryLoader<File, Model>::ApplyCell(xxSymmetryDefinition& definition,
                                                                       const Cell&... cell) {
    return RefusingCell([&] { return ApplyFrameCell(definition, cell...); });
}

template <class File, class Model>
template <class... Cell>
std::optional<FrameTransform> TrajectoryLoader<File, Model>::ApplyCellVectors(xxSymmetryDefinition& definition,
                                                                              const Cell&... cell) {
    return RefusingCell([&] { return ApplyFrameCellVectors(definition, cell...); });
}

}  // namespace cartovane
