/*
 * Helpers that components share for host I/O. They turn a failed host call into a thrown
 * CfxResult, get the file path behind a stream, and get the diagnostics connection that warnings
 * are posted on.
 */
#include "frame/component_io.h"

#include "utilities/diagnostics_utilities.h"

namespace cartovane {

void ThrowHostFailure(HRESULT hr) { throw Cfx::CfxResult::OfFailedCall(hr); }

// A stream that refuses ISBFileStream returns that HRESULT with path untouched. A file stream that
// cannot give its path throws noPath instead.
HRESULT FilePathOf(ISBStream* stream, std::string& path, const Cfx::CfxResult& noPath) {
    Cfx::CheckNullDereference(stream);
    CfxComPtr<ISBFileStream> file;
    HRESULT hr = stream->QueryInterface(IID_ISBFileStream, file.OutVoid());
    if (FAILED(hr)) return hr;
    CfxBSTR text;
    if (FAILED(file->GetFilePath(text.Out()))) throw noPath;
    path = text.ToString();
    return S_OK;
}

HRESULT FilePathOf(ISBStream* stream, std::string& path) {
    return FilePathOf(stream, path, Cfx::CfxResult(E_UNEXPECTED, "Failed to obtain the stream name"));
}

CfxComPtr<ISBDiagnosticsConnection> DiagnosticsFor(const CSBContainerRootConsumerImpl& component,
                                                    std::string_view name, DiagnosticsNeed need) {
    // Only a Required need goes to the shared utility. Otherwise a component with no container
    // root, or a manager whose GetConnection fails, gives a null connection.
    if (need == DiagnosticsNeed::Required)
        return DiagnosticsUtilities::GetDiagnosticsConnection(component.ContainerRoot(true), name);
    CfxComPtr<ISBDiagnosticsConnection> connection;
    if (!component.HasContainerRoot()) return connection;
    // Without the connection only the warnings go unposted.
    CfxComPtr<ISBDiagnosticsManager> manager = component.ObtainDiagnosticsManager();
    CfxBSTR text(name);
    // The reset keeps a failed GetConnection from returning whatever it may have written.
    if (FAILED(manager->GetConnection(text.Get(), connection.Out()))) connection.Reset();
    return connection;
}

}  // namespace cartovane
