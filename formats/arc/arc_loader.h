// The ARC trajectory frame loader: an ARC file is a header and then frames, each a CAR-style
// block of atom lines; the loader finds where the frames start and moves the model's atoms to
// the positions of the frame asked for.
//
//     !KORVEN archive 3          (or 2)
//     PBC=ON                     (PBC=2D, PBC=OFF; any case)
//     title                      optional; its number at column 61 is the frame's value
//     !DATE ...
//     PBC  a b c alpha beta gamma (periodic files only; a b gamma in 2-D files; degrees)
//     atom lines                 x, y, z read from columns 5, 20, 35 whatever the version
//     end                        closes a molecule; a second "end" closes the frame
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "datamodel/iterator.h"
#include "formats/trajectory/frame_locators.h"
#include "formats/trajectory/trajectory_loader.h"
#include "frame/loader_registration.h"

class CTextParser;

namespace cartovane {

// What the ARC loader knows of its file.
struct ArcFileState {
    int frameCount = 0;
    int atomCount = -1;  // the atom lines of frame 0; -1 before they are counted
    bool periodic = false, threeD = false, twoD = false;
    // Frames of frame 0's length lie at a stride; frames of other lengths were found one by one.
    std::variant<FixedStrideFrames, LearnedFrameOffsets> frames;
    std::vector<double> xyz;   // 3 per atom line, of the frame the model shows
    std::vector<double> next;  // the frame being read, taken only when it is whole
    double cell[6] = {};       // the cell line of the frame being read, as written
};

// What it learns of the model: for each object of the model iterator, in its order, the atom
// line it takes, or -1.
struct ArcModelState {
    std::vector<int> atomMap;
    std::size_t mappedCount = 0;
    bool built = false;
    xxObjectSnapshot snapshot;
};

}  // namespace cartovane

class xxLoadArc final
    : public cartovane::RegisteredLoader<
          xxLoadArc, cartovane::TrajectoryLoader<cartovane::ArcFileState, cartovane::ArcModelState>> {
public:
    static const cartovane::LoaderRegistration<xxLoadArc> registration;

    xxLoadArc();
    ~xxLoadArc() override;

    // Everything but the atom map, which the copy builds for itself on first use.
    std::unique_ptr<xxFrameProvider> Clone() override;
    std::string GetTrajectoryType() const override { return "arc"; }
    // After Init: every frame whose header and closing "end" lines are there; a frame that
    // turns out damaged when it is read stays counted, and so do the frames after it.
    int GetNumFrames() const override { return file_.frameCount; }
    // The file's periodicity must be the model's (none, a space group for PBC=ON, a plane group
    // for PBC=2D) and its atom count the number of the objects that map onto its atom lines.
    xxBool IsCompatibleWith(xxIterator* objects) override;

    xxBool IsFileExtension(std::string extension) const override { return extension == "arc"; }
    std::string GetFileExtension() const override { return "arc"; }
    std::string GetFileFilter() const override { return "MD ARC Files *.arc) |*.arc|"; }

    // The atom lines of each frame, from frame 0; -1 before Init counted them.
    int GetAtomCount() const { return file_.atomCount; }
    // What the loader keeps to find its frames: nothing per frame when every frame has frame
    // 0's length, one 64-bit offset per frame when the file had to be skimmed for them.
    std::size_t FrameIndexBytes() const;

private:
    xxLoadArc(const xxLoadArc& other) = default;

    // Reads the header, counts the frames and frame 0's atoms. False, with the error message
    // set, when the file does not open, is no archive 2 or 3 file, has a periodicity line other
    // than PBC=ON, PBC=2D or PBC=OFF, or has no complete frame with atoms.
    bool ReadTrajectory(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) override;
    // The frame's value is the energy result (that of the frame read before when the frame has
    // no title line), the third value and the time step 0; the time is left. The frame is read
    // again even when the model shows it. A periodic file sets the cell of the model's symmetry
    // definition and moves the atoms by the orientation transform (xyz for space groups, xy for
    // plane groups) unless the caller gives a transform, which is then always applied. False,
    // with the model as it was, for a frame that cannot be read (a damaged frame also records
    // the last error E_UNEXPECTED "Unexpected error reading frame n. ...") or a cell the
    // symmetry definition refuses.
    bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) override;

    // One frame from the parser's position: false for a damaged one.
    struct FrameRead;
    bool ReadFrameLines(CTextParser& parser, FrameRead& read) const;
    // Counts the frames, frame 0's atom lines and where each frame starts; lineEnd is the size
    // of the file's line end.
    void CountFrames(CTextParser& parser, std::uint64_t start0, std::uint64_t lineEnd);
    // Reads a frame into next and the cell; a code of the layer, or the HRESULT of a damaged frame.
    int ReadFrame(int frame, double& value);
    // The cell just read to the model's definition; nullopt, with the error message set, when refused.
    std::optional<cartovane::FrameTransform> ApplyFileCell();
    void BuildAtomMap(xxIterator& objects);
};
