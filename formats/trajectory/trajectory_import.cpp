/*
 * Does the work the trajectory imports share: finding the document tree and file path behind a
 * stream, naming and looking up the companion model file, opening it, and creating the trajectory
 * and loading its first frame. Failures before the trajectory exists are thrown as Cfx results or
 * std::out_of_range. Once the trajectory has been created, one that cannot play is kept and
 * reported as a warning instead.
 */
#include "formats/trajectory/trajectory_import.h"

#include <stdexcept>

#include "base/file_names.h"
#include "cfx/cfx.h"
#include "base/text.h"
#include "frame/component_io.h"
#include "utilities/import_utilities.h"
#include "utilities/frame_loader.h"
#include "utilities/load.h"
#include "utilities/trajectory.h"

namespace cartovane {

namespace {
// Why the trajectory does not play: the refusal the trajectory kept, else what its loader says
// of the frame it could not load.
std::string LoaderReason(xxTrajectory& trajectory) {
    // A refusal the trajectory recorded comes before the loader's message; a loader that is not an
    // xxLoad gives no reason.
    if (!trajectory.GetLoaderError().empty()) return trajectory.GetLoaderError();
    const auto* load = dynamic_cast<const xxLoad*>(trajectory.GetFrameLoader());
    return load ? load->GetErrorMessage() : std::string();
}
}  // namespace

TrajectoryImportTarget TrajectoryFileOf(ISBStream* stream, ISBDocumentRoot* root, std::string_view kind) {
    // The arguments are checked before the tree or path is queried, so neither query is given a
    // null.
    if (!stream || !root) throw Cfx::CfxResult::WithStandardDescription(E_INVALIDARG);
    xxTreeRoot& tree = TreeRootOf(root, Cfx::CfxResult(E_UNEXPECTED, "Failed To Import Into Document:\n"));
    std::string path;
    const HRESULT hr =
        FilePathOf(stream, path, Cfx::CfxResult(E_UNEXPECTED, "Failed To Determine " + std::string(kind) + " File\n"));
    // A failing HRESULT from FilePathOf is raised as a failure to query ISBFileStream.
    if (FAILED(hr)) Cfx::QueryInterfaceFailure(hr, IID_ISBFileStream);
    return {tree, std::move(path)};
}

std::string LastThreeCharactersReplaced(std::string_view trajectoryPath, std::string_view extension) {
    if (trajectoryPath.size() < 3)
        throw std::out_of_range("The path " + std::string(trajectoryPath) + " is too short to name a " +
                                text::ToUpper(extension) + " file");
    // Drops the last three characters with no check for a dot: "data/run.his" with "car" gives
    // "data/run.car".
    return std::string(trajectoryPath.substr(0, trajectoryPath.size() - 3)) + std::string(extension);
}

CompanionModel CompanionModelPath(const std::string& trajectoryPath, std::string_view extension,
                                  CompanionNaming naming) {
    std::string model = naming(trajectoryPath, extension);
    // A match that differs only in case takes the named path's place. Otherwise the named path
    // comes back with found false, for the caller to report.
    if (std::optional<std::string> found = FindFileIgnoringCase(model)) return {std::move(*found), true};
    return {std::move(model), false};
}

std::ifstream OpenModelFile(const std::string& path, const char* message) {
    // The type is checked before opening, so a pipe or device is refused without being opened.
    if (IsNonRegularFile(path))
        throw Cfx::CfxResult(kModelOpenFailed, Cfx::CfxFormat("The file %1 is not a regular file.", {path}));
    std::ifstream model(path, std::ios::in | std::ios::binary);
    if (!model.is_open()) throw Cfx::CfxResult(kModelOpenFailed, Cfx::CfxFormat(message, {path}));
    return model;
}

xxTrajectory* StartTrajectory(ISBContainerRoot* containerRoot, xxTreeRoot& tree, const std::string& type,
                              unsigned classType, const std::string& trajectoryPath,
                              ISBDiagnosticsConnection* connection) {
    xxTrajectory* trajectory = ImportUtilities::CreateDefaultedTrajectory(containerRoot, tree, type, classType);
    // When no trajectory is created, the result is null and no message is posted.
    if (!trajectory) return nullptr;
    // Returns with no warning only when the trajectory is valid and SetCurrentFrame(1) succeeds.
    if (trajectory->IsTrajectoryValid() && trajectory->SetCurrentFrame(1)) return trajectory;
    if (connection) {
        std::string text = Cfx::CfxFormat("The trajectory file %1 cannot be played; only the model was imported.",
                                          {trajectoryPath});
        if (const std::string reason = LoaderReason(*trajectory); !reason.empty()) text += "\n" + reason;
        connection->PostMessage(SB_DIAG_WARNING, CfxBSTR(text).Get());
    }
    // The trajectory is returned even when it cannot play, so the imported model stays in the
    // document.
    return trajectory;
}

}  // namespace cartovane
