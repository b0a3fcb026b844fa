/*
 * Fills PlurionParInfo from a parameter file by running the shared par grammar over three
 * top-level rules: bead names, the simulation_control section and the system section. Each keyword
 * carries the prefix length used to match it.
 */
#include "formats/meso/plurion_par_file.h"

#include "formats/meso/par_grammar.h"

namespace cartovane {

void ParsePlurionParFile(std::istream& in, PlurionParInfo& info) {
    using Opens = ParTopRule::Opens;
    const auto maskFlag = [&](const ParLines& l) {
        int value = 0;
        ReadParInt(l.Token(1), value);
        info.maskFlag = value != 0;
    };
    const auto systemName = [&](const ParLines& l) {
        // An empty name token leaves any earlier name in place.
        if (!l.Token(1).empty()) info.systemName = l.Token(1);
    };
    const ParTopRule rules[] = {
        {{"bead", 4}, Opens::Name, {}, &info.beadNames},
        {{"simulation_control", 10},
         Opens::Section,
         {{{"density_frame", 13}, [&](const ParLines& l) { ReadParInt(l.Token(1), info.densityFrame); }},
          {{"mask_flag", 9}, maskFlag}}},
        {{"system", 6},
         Opens::Section,
         {{{"grid", 4}, [&](const ParLines& l) { ReadParGrid(l.Rest(), info.nx, info.ny, info.nz, info.spacing); }},
          {{"name", 4}, systemName}}},
    };
    ParseParFile(in, rules);
}

}  // namespace cartovane
