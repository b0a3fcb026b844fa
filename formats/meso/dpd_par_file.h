// The parameter file a DPD run leaves beside its output: the run's bead and molecule names, how
// often it saved frames, and its grid.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace cartovane {

// What a parameter file says of its run; whatever the file leaves out or gives malformed keeps
// its default.
struct DpdParInfo {
    std::vector<std::string> beadNames;      // in file order
    std::vector<std::string> moleculeNames;  // in file order
    int densityFrame = 1;
    int xyzFrameMultiple = 0;  // 0: no coordinate files were written
    float density = 3.0f;
    float spacing = 1.0f;
    int nx = 10, ny = 10, nz = 10;

    bool operator==(const DpdParInfo&) const = default;
};

// Reads the file's sections into info, by the parameter-file grammar (par_grammar.h) with
// these keywords (prefix lengths in brackets):
//   quantities [10]  counts: "beads" [5] and "m..." [1] lines follow
//   bead [4], molecule [8]  the name of a bead or molecule on the next line
//   simulation [10]  section: "density_frame" [13] and "xyz_frame_multiple" [18], "%i" each
//   system [6]       section: "density" (that token exactly) and "grid" [4] NX NY NZ SPACING
void ParseDpdParFile(std::istream& in, DpdParInfo& info);

}  // namespace cartovane
