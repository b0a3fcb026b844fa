/*
 * Binds each keyword of a DPD parameter file to a member of DpdParInfo and runs the shared
 * parameter grammar over the stream.
 */
#include "formats/meso/dpd_par_file.h"

#include "formats/meso/par_grammar.h"

namespace cartovane {

void ParseDpdParFile(std::istream& in, DpdParInfo& info) {
    using Opens = ParTopRule::Opens;
    // The name lists and lambdas point into info, which must outlive ParseParFile; the table
    // itself lives only for this call.
    const ParTopRule rules[] = {
        {{"quantities", 10}, Opens::Counts, {{{"beads", 5}, {}}, {{"molecules", 1}, {}}}},
        {{"bead", 4}, Opens::Name, {}, &info.beadNames},
        {{"molecule", 8}, Opens::Name, {}, &info.moleculeNames},
        {{"simulation", 10},
         Opens::Section,
         {{{"density_frame", 13}, [&](const ParLines& l) { ReadParInt(l.Token(1), info.densityFrame); }},
          {{"xyz_frame_multiple", 18}, [&](const ParLines& l) { ReadParInt(l.Token(1), info.xyzFrameMultiple); }}}},
        {{"system", 6},
         Opens::Section,
         {{{"density"}, [&](const ParLines& l) { ReadParFloat(l.Token(1), info.density); }},
          {{"grid", 4}, [&](const ParLines& l) { ReadParGrid(l.Rest(), info.nx, info.ny, info.nz, info.spacing); }}}},
    };
    ParseParFile(in, rules);
}

}  // namespace cartovane
