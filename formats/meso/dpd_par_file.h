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
};

// Reads the file's sections into info. Lines are read up to 119 characters (the rest of a
// longer one is skipped); a line's keyword is its first blank- or tab-separated token, matched
// case-sensitively on a prefix of the keyword's own length:
//   quantities   counts: "beads" and "m..." lines follow, anything else ends them (and is used up)
//   bead         the next line, used up whatever it holds, names a bead when it is "name NAME"
//   molecule     the same for a molecule
//   simulation   "density_frame" and "xyz_frame_multiple" lines up to a blank line
//   system       "density" (that token exactly) and "grid NX NY NZ SPACING" up to a blank line
// Integers read as "%i" does (010 is 8, 0x10 is 16); one beyond int is malformed.
void ParseDpdParFile(std::istream& in, DpdParInfo& info);

}  // namespace cartovane
