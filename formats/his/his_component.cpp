/*
 * Imports the model of a HIS file by loading the CAR file beside it into the document's tree. Once
 * that load succeeds, it starts a trajectory that plays the HIS file's frames over the model's
 * bondables.
 */
#include "formats/his/his_component.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "base/file_names.h"
#include "datamodel/atomistic.h"
#include "formats/carmdf/car_reader.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "formats/trajectory/trajectory_import.h"

namespace cartovane {

HRESULT CMHistImportExport::Import(ISBStream* stream, ISBDocumentRoot* root, const VARIANT&) {
    return Cfx::Guarded(CLSID_HistImportExport, IID_ISBImporter, [&]() -> HRESULT {
        const TrajectoryImportTarget target = TrajectoryFileOf(stream, root, "HIS");
        xxTreeRoot& tree = target.tree;
        const std::string& hisPath = target.path;

        CfxComPtr<ISBDiagnosticsConnection> connection = DiagnosticsFor(*this, "HIS file importer", DiagnosticsNeed::Required);

        const std::string carPath = CompanionModelPath(hisPath, "car").path;
        std::ifstream car = OpenModelFile(carPath, "Cannot open CAR file %1 during import of HIS File");
        // A failure of the reader stays the last error, as the reader recorded it.
        xxLoadCAR reader;
        const HRESULT hr = reader.LoadCarMdfFile(car, tree, carPath, connection.Get(), true);
        // A CAR file that fails to load returns its result at once, so no trajectory is started
        // over a model that was never read.
        if (FAILED(hr)) return hr;

        // Bondables are one of the three class types the HIS loader accepts, and "his" matches the
        // loader's trajectory type.
        StartTrajectory(ContainerRoot(true), tree, "his", xxBondable::classType, hisPath, connection.Get());
        return S_OK;
    });
}

}  // namespace cartovane
