// The parameter file a Plurion run leaves beside its output: the run's bead names, its grid,
// its system name and whether it used a mask.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace cartovane {

// What a parameter file says of its run; whatever the file leaves out or gives malformed keeps
// its default.
struct PlurionParInfo {
    std::vector<std::string> beadNames;  // in file order
    int densityFrame = 1;                // read, not used
    float spacing = 1.0f;
    int nx = 10, ny = 10, nz = 10;
    std::string systemName;
    bool maskFlag = false;

    bool operator==(const PlurionParInfo&) const = default;
};

// Reads the file's sections into info, by the parameter-file grammar (par_grammar.h) with
// these keywords (prefix lengths in brackets):
//   bead [4]         the name of a bead on the next line
//   simulation_control [10]  section: "density_frame" [13] ("%i"), "mask_flag" [9] ("%i"; a
//                    line without a value clears the flag, any other value than 0 sets it)
//   system [6]       section: "grid" [4] NX NY NZ SPACING, "name" [4] the system name
void ParsePlurionParFile(std::istream& in, PlurionParInfo& info);

}  // namespace cartovane
