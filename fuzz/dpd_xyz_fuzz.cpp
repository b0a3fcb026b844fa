// ReadDpdXyzFile on any bytes, from a memory stream into a molecule set that held beads before.
// A file it accepts gives a set of B x M positions with B bead types and bonds inside the
// molecule; a file it refuses leaves the set without beads.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "datamodel/molecule_set.h"
#include "formats/meso/dpd_xyz.h"
#include "fuzz/fuzz_check.h"
#include "host/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto set = std::make_unique<xxMesoMoleculeSet>();
    set->DefineSize(2, 1);
    set->DefineBeadTypeName(0, "stale");
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(data, data + size));
    const bool ok = cartovane::ReadDpdXyzFile(stream.Get(), set.get());
    if (!ok) {
        Check(set->GetNumBeads() == 0 && set->GetPositions().empty() && set->GetConnections().empty());
        return 0;
    }
    const int beads = set->GetBeadsPerMolecule();
    Check(set->GetPositions().size() == set->GetNumBeads());
    Check(set->GetBeadTypeNames().size() == static_cast<std::size_t>(beads));
    // Every bead record takes 20 bytes and every point 12: nothing was sized beyond the file.
    Check(20 * std::uint64_t(beads) + 12 * set->GetNumBeads() <= size);
    for (const auto& [bead, partner] : set->GetConnections())
        Check(bead >= 0 && bead < beads && partner >= 0 && partner < beads);
    return 0;
}
