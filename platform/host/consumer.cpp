/*
 * Keeps a single connected container root, taken either directly or from an
 * ISBContainerRootConsumed that is asked for its root first. The Obtain helpers fetch one of six
 * managers from a given root, or from the connected one, and turn a failed getter into a thrown
 * CfxResult. The parameterless helpers require OnConnect to have succeeded, because otherwise
 * ContainerRoot(true) throws.
 */
#include "host/diagnostics.h"
#include "host/interfaces.h"

HRESULT CSBContainerRootConsumerImpl::OnConnect(ISBContainerRootConsumed* root) {
    if (!root) return E_POINTER;
    CfxComPtr<ISBContainerRoot> container;
    // When the root cannot be obtained, that HRESULT is returned unchanged and nothing is stored.
    HRESULT hr = root->GetContainerRoot(container.Out());
    if (FAILED(hr)) return hr;
    return OnConnect(container.Get());
}

HRESULT CSBContainerRootConsumerImpl::OnDisconnect(ISBContainerRootConsumed* root) {
    if (!root) return E_POINTER;
    CfxComPtr<ISBContainerRoot> container;
    HRESULT hr = root->GetContainerRoot(container.Out());
    if (FAILED(hr)) return hr;
    return OnDisconnect(container.Get());
}

HRESULT CSBContainerRootConsumerImpl::OnConnect(ISBContainerRoot* root) {
    if (!root) return E_POINTER;
    // Replaces any root connected earlier, with no disconnect of the old one.
    root_ = CfxComPtr<ISBContainerRoot>(root);
    return S_OK;
}

HRESULT CSBContainerRootConsumerImpl::OnDisconnect(ISBContainerRoot* root) {
    // Refuses only when a root is connected and a different non-null root is given; a null root,
    // or no connected root, still clears.
    if (root_ && root && root_.Get() != root) return E_INVALIDARG;
    root_.Reset();
    return S_OK;
}

ISBContainerRoot* CSBContainerRootConsumerImpl::ContainerRoot(bool required) const {
    // With required false, the result is null when nothing is connected.
    if (!root_ && required) throw Cfx::CfxResult(E_UNEXPECTED, "No container root is connected");
    return root_.Get();
}

namespace {

// The manager a getter of the root gives; a failed call throws.
template <class Manager>
CfxComPtr<Manager> ObtainManager(ISBContainerRoot& root, HRESULT (ISBContainerRoot::*get)(Manager**)) {
    CfxComPtr<Manager> manager;
    HRESULT hr = (root.*get)(manager.Out());
    // The getter's failing HRESULT is thrown with its standard description, so callers never
    // receive an empty manager.
    if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
    return manager;
}

}  // namespace

CfxComPtr<ISBDiagnosticsManager> CSBContainerRootConsumerImpl::ObtainDiagnosticsManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetDiagnosticsManager);
}

CfxComPtr<ISBDocumentManager> CSBContainerRootConsumerImpl::ObtainDocumentManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetDocumentManager);
}

CfxComPtr<ISBScopeManager> CSBContainerRootConsumerImpl::ObtainScopeManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetScopeManager);
}

CfxComPtr<ISBDiskManager> CSBContainerRootConsumerImpl::ObtainDiskManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetDiskManager);
}

CfxComPtr<ISBOperationManager> CSBContainerRootConsumerImpl::ObtainOperationManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetOperationManager);
}

CfxComPtr<ISBFolderManager> CSBContainerRootConsumerImpl::ObtainFolderManager(ISBContainerRoot& root) {
    return ObtainManager(root, &ISBContainerRoot::GetFolderManager);
}

CfxComPtr<ISBDiagnosticsManager> CSBContainerRootConsumerImpl::ObtainDiagnosticsManager() const {
    return ObtainDiagnosticsManager(*ContainerRoot(true));
}

CfxComPtr<ISBDocumentManager> CSBContainerRootConsumerImpl::ObtainDocumentManager() const {
    return ObtainDocumentManager(*ContainerRoot(true));
}

CfxComPtr<ISBScopeManager> CSBContainerRootConsumerImpl::ObtainScopeManager() const {
    return ObtainScopeManager(*ContainerRoot(true));
}

CfxComPtr<ISBDiskManager> CSBContainerRootConsumerImpl::ObtainDiskManager() const {
    return ObtainDiskManager(*ContainerRoot(true));
}

CfxComPtr<ISBOperationManager> CSBContainerRootConsumerImpl::ObtainOperationManager() const {
    return ObtainOperationManager(*ContainerRoot(true));
}

CfxComPtr<ISBFolderManager> CSBContainerRootConsumerImpl::ObtainFolderManager() const {
    return ObtainFolderManager(*ContainerRoot(true));
}
