// The ".Plurion_par" grammar on any bytes, then the run import of the same bytes, as the file
// "run.Plurion_par" of an empty directory (so the run has no frames and no mask). The import
// either fails with one of its messages, having made nothing but the fields it names, or gives a
// density and a potential field per bead, in that order, and a trajectory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "datamodel/fields.h"
#include "formats/meso/plurion_par_component.h"
#include "formats/meso/plurion_par_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_importer.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "utilities/trajectory.h"

namespace {

bool KnownFailure(HRESULT hr, std::string_view text) {
    if (hr == E_INVALIDARG) return text.starts_with("A grid of ");  // more points than a process holds
    if (hr != E_UNEXPECTED) return false;
    for (std::string_view known :
         {"The file is empty",
          "All three grid sizes, indicating the number of data points, must be integer numbers greater than 0.",
          "Grid spacing must be more than 0.0.", "Cant find mask file associated with par file."})
        if (text == known) return true;
    return text.starts_with("When importing a Plurion_par as an MTD");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cvtest::TempDir directory("plurion-par-fuzz");
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    cartovane::PlurionParInfo info;
    std::istringstream in(bytes);
    cartovane::ParsePlurionParFile(in, info);
    for (const std::string& name : info.beadNames) Check(!name.empty() && name.size() <= 114);

    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    document->SetURL(directory.File("run.Plurion_par"));
    cvtest::RecordingStream stream(bytes);
    stream.SetFilePath(directory.File("run.Plurion_par"));
    CfxComPtr<ISBImporter> importer = ConnectedImporter<cartovane::CPlurionParImpExp>(FuzzContainerRoot());
    Cfx::ClearLastError();
    const HRESULT hr = importer->Import(&stream, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});

    const xxTreeRoot& tree = document->Tree();
    const auto fields = tree.ChildrenOf<xxFloatField>();
    const auto trajectories = tree.ChildrenOf<xxTrajectory>();
    const std::string& text = Cfx::GetLastError().description;
    if (hr != S_OK) {
        Check(KnownFailure(hr, text));
        Check(trajectories.empty());
        Check(fields.size() == (text.starts_with("Cant find mask") ? 2 * info.beadNames.size() : 0));
        return 0;
    }
    Check(!info.maskFlag && (info.systemName.empty() || info.systemName == "run"));
    Check(fields.size() == 2 * info.beadNames.size());
    Check(trajectories.size() == 1 && trajectories.front()->GetNumFrames() == 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool density = i < info.beadNames.size();
        const std::string& bead = info.beadNames[i % info.beadNames.size()];
        Check(fields[i]->GetName() == bead + (density ? " Density" : " Potential"));
        Check(fields[i]->IsVisible() == density);
        const xxGridGeometry grid = fields[i]->GetStorageGrid();
        Check(grid.Count(1) == info.nx && grid.Count(2) == info.ny && grid.Count(3) == info.nz);
        Check(!fields[i]->HasValues() && fields[i]->GetColorMap());
        Check(fields[i]->GetColorMap()->IsExcluded(0) == density);
    }
    return 0;
}
