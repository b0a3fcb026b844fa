// The ".Dpd_par" grammar on any bytes, then the run import of the same bytes into a mesoscale
// document that lies in an empty directory (so the run has no frames). The import either fails
// with one of its messages, having made nothing but what it names, or gives a density field per
// distinct bead, a set per molecule name when coordinates were written, and a trajectory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/molecule_set.h"
#include "formats/meso/dpd_par_component.h"
#include "formats/meso/dpd_par_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_importer.h"
#include "host/streams.h"
#include "support/temp_dir.h"
#include "utilities/trajectory.h"

namespace {

bool KnownFailure(HRESULT hr, std::string_view text) {
    if (hr == E_INVALIDARG) return text.starts_with("A grid of ");  // more points than a process holds
    if (hr != E_UNEXPECTED) return false;
    for (std::string_view known :
         {"The file is empty",
          "All three grid sizes, indicating the number of data points, must be integer numbers greater than 1.",
          "Grid spacing must be more than 0.0.", "Sytem Density must be more than 0.0."})
        if (text == known) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cvtest::TempDir directory("dpd-par-fuzz");
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    cartovane::DpdParInfo info;
    std::istringstream in(bytes);
    cartovane::ParseDpdParFile(in, info);
    for (const std::string& name : info.beadNames) Check(!name.empty() && name.size() <= 114);
    for (const std::string& name : info.moleculeNames) Check(!name.empty() && name.size() <= 114);

    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    document->SetURL(directory.File("run.Dpd_par"));
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
    stream->SetBinaryMode(VARIANT_TRUE);  // the import reads the bytes the grammar read
    CfxComPtr<ISBImporter> importer = ConnectedImporter<cartovane::CDPDParImpExp>(FuzzContainerRoot());
    Cfx::ClearLastError();
    const HRESULT hr = importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});

    const xxTreeRoot& tree = document->Tree();
    const auto fields = tree.ChildrenOf<xxFloatField>();
    const auto sets = tree.ChildrenOf<xxMesoMoleculeSet>();
    const auto trajectories = tree.ChildrenOf<xxTrajectory>();
    if (hr != S_OK) {
        Check(KnownFailure(hr, Cfx::GetLastError().description));
        Check(sets.empty() && trajectories.empty());
        return 0;
    }
    const std::set<std::string> beads(info.beadNames.begin(), info.beadNames.end());
    Check(fields.size() == beads.size());
    Check(sets.size() == (info.xyzFrameMultiple >= 1 ? info.moleculeNames.size() : 0));
    Check(trajectories.size() == 1 && trajectories.front()->GetNumFrames() == 0);
    for (xxFloatField* field : fields) {
        const xxGridGeometry grid = field->GetStorageGrid();
        Check(grid.Count(1) == std::max(info.nx, 2) && grid.Count(2) == std::max(info.ny, 2) &&
              grid.Count(3) == std::max(info.nz, 2));
        Check(!field->HasValues() && field->GetColorMap() && field->GetColorMap()->IsExcluded(128) &&
              !field->GetColorMap()->IsExcluded(129));
    }
    return 0;
}
