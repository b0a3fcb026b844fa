/*
 * Imports a TRJ run in two steps inside Cfx::Guarded. The QOR reader builds the model into the
 * document's tree from the file beside the trajectory, and then a "trj" trajectory is started over
 * that tree from the TRJ path, passing any diagnostics connection.
 */
#include "formats/trj/trj_component.h"

#include <fstream>
#include <string>

#include "formats/qor/qor_reader.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "formats/trajectory/trajectory_import.h"
#include "utilities/import_utilities.h"

namespace cartovane {

HRESULT CTRJImportExport::Import(ISBStream* stream, ISBDocumentRoot* root, const VARIANT&) {
    return Cfx::Guarded(CLSID_TRJImportExport, IID_ISBImporter, [&]() -> HRESULT {
        const TrajectoryImportTarget target = TrajectoryFileOf(stream, root, "TRJ");
        xxTreeRoot& tree = target.tree;
        const std::string& trjPath = target.path;

        const std::string qorPath = CompanionModelPath(trjPath, "qor").path;
        std::ifstream qor = OpenModelFile(qorPath, "Cannot open QOR file %1 during import of TRJ File");
        xxLoadQOR reader;
        if (reader.LoadObjectFromStreamHR(qor, &tree, qorPath) < 0) Cfx::CfxResult::LastError();

        CfxComPtr<ISBDiagnosticsConnection> connection =
            DiagnosticsFor(*this, "TRJ file importer", DiagnosticsNeed::IfConnected);
        // The trajectory starts on the tree the QOR reader filled, and the matter type is taken
        // from that same tree.
        StartTrajectory(ContainerRoot(true), tree, "trj", ImportUtilities::Mattertype(&tree), trjPath, connection.Get());
        return S_OK;
    });
}

}  // namespace cartovane
