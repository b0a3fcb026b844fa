// Host doubles for the document components: a container root whose managers can be swapped or
// watched, a document that forwards to a real one with faults, a file stream without a path, a scope that never empties, and
// a stand-in for the host's own import component that counts its lives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cfx/cfx.h"
#include "com/object.h"
#include "host/documents.h"

namespace cvtest {

// The host calls the recording managers below saw, in order, one text each ("CloseDocument
// 32768"); a failure set for a method name makes that call fail with it instead of forwarding.
struct HostCallLog {
    // One text per Enter, in call order across every recording manager that shares this log: the
    // method name alone, or the name, a space and the arguments.
    std::vector<std::string> calls;
    // Keyed by method name; the transparent std::less<> lets Enter look up a string_view without
    // building a std::string.
    std::map<std::string, HRESULT, std::less<>> failures;

    // The call is logged before its failure is looked up, so a failed call still appears in calls;
    // callers forward to the real manager only when this returns a success code.
    HRESULT Enter(std::string_view method, const std::string& arguments) {
        calls.push_back(arguments.empty() ? std::string(method) : std::string(method) + " " + arguments);
        auto it = failures.find(method);
        return it == failures.end() ? S_OK : it->second;
    }
};

// Forwards to a real host document; can refuse ISBDocumentExport, give a null tree or claim
// another ProgID. Records every ExportToStream.
class ForwardingDocument final : public com::ComObject<ISBDocumentRoot, IModel3dDocumentDirect, ISBDocumentExport> {
public:
    // Adopt takes over the reference that new hands back, so the returned pointer is the only
    // owner.
    static CfxComPtr<ForwardingDocument> Over(CfxComPtr<host::Model3dDocument> real) {
        return CfxComPtr<ForwardingDocument>::Adopt(new ForwardingDocument(std::move(real)));
    }
    bool refuseExport = false;
    bool nullTree = false;
    // When set, GetProgID answers with this text and never asks the real document.
    std::string progId;  // empty: the real document's
    struct ExportCall {
        std::string exporter;
        VARTYPE argsType;
    };
    std::vector<ExportCall> exports;
    // Because it runs before forwarding, a test can change state mid-export and see how the real
    // export copes.
    std::function<void()> onExport;  // runs inside each ExportToStream, before forwarding

    host::Model3dDocument& Real() { return *real_.Get(); }

    // Only the ISBDocumentExport query is refused, and *out is cleared when given; every other
    // interface, including the document ones, comes from the base.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (refuseExport && iid == IID_ISBDocumentExport) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT GetProgID(BSTR* out) override {
        if (progId.empty()) return real_->GetProgID(out);
        *out = com::AllocBstrFromUtf8(progId);
        return S_OK;
    }
    HRESULT GetScopeOwner(IUnknown** owner) override { return real_->GetScopeOwner(owner); }
    HRESULT CopyInto(ISBDocumentRoot* target) override { return real_->CopyInto(target); }
    // With nullTree the call still succeeds, so a caller must check the root itself rather than
    // rely on the result code.
    HRESULT GetTreeRoot(xxTreeRoot** root) override {
        if (nullTree) {
            *root = nullptr;
            return S_OK;
        }
        return real_->GetTreeRoot(root);
    }
    // The call is recorded before onExport and before forwarding, so it shows in exports even when
    // the real export fails; the exporter name is kept only when the variant holds a BSTR, and of
    // args only its type.
    HRESULT ExportToStream(ISBStream* stream, const VARIANT& exporter, const VARIANT& args) override {
        exports.push_back({exporter.vt == VT_BSTR ? com::BstrToUtf8(exporter.bstrVal) : std::string(), args.vt});
        if (onExport) onExport();
        return real_->ExportToStream(stream, exporter, args);
    }

private:
    // Private, so every instance comes from Over and starts owned by a smart pointer.
    explicit ForwardingDocument(CfxComPtr<host::Model3dDocument> real) : real_(std::move(real)) {}
    CfxComPtr<host::Model3dDocument> real_;
};

// A file stream that cannot tell its path: GetFilePath fails; it holds no bytes.
class PathlessFileStream final : public com::ComObject<ISBStream, ISBFileStream> {
public:
    static CfxComPtr<PathlessFileStream> Create() { return CfxComPtr<PathlessFileStream>::Adopt(new PathlessFileStream); }
    HRESULT GetFilePath(BSTR*) override { return E_FAIL; }
    // A read always succeeds with zero bytes, so callers see an empty stream rather than an error.
    HRESULT Read(void*, ULONG, ULONG* done) override {
        if (done) *done = 0;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_FAIL; }
    HRESULT Seek(LONG, DWORD, ULONG*) override { return E_FAIL; }
    // Always reports binary mode; SetBinaryMode is accepted and ignored.
    HRESULT GetBinaryMode(VARIANT_BOOL* binary) override {
        *binary = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT SetBinaryMode(VARIANT_BOOL) override { return S_OK; }
    HRESULT GetSize(ULONG* size) override {
        *size = 0;
        return S_OK;
    }

private:
    PathlessFileStream() = default;
};

// Forwards to the host's document manager and records what it is asked; the documents it
// creates can be wrapped in ForwardingDocuments (the last one is kept for inspection).
class RecordingDocumentManager final : public com::ComObject<ISBDocumentManager> {
public:
    // The log is shared with the other recording managers, so one list keeps the order of calls
    // across all of them.
    RecordingDocumentManager(ISBDocumentManager* real, std::shared_ptr<HostCallLog> log)
        : real_(real), log_(std::move(log)) {}
    // Every ProgID asked for, pushed before the log is consulted, so it includes creations that
    // were made to fail.
    std::vector<std::string> created;
    int copyCalls = 0;
    std::string copyTarget;
    LONG copyFlags = 0;
    bool wrapCreated = false;
    bool refuseExportOfCopies = false;
    std::function<void()> onCopyExport;  // given to each wrapped copy
    CfxComPtr<ForwardingDocument> lastCopy;

    // A logged failure returns before the real manager is asked; otherwise the real document is
    // created and, with wrapCreated, its reference is adopted by a ForwardingDocument that is
    // handed back in its place.
    HRESULT CreateDocument(BSTR progId, const VARIANT& argument, ISBDocumentRoot** document) override {
        created.push_back(com::BstrToUtf8(progId));
        HRESULT hr = log_->Enter("CreateDocument", created.back());
        if (FAILED(hr)) return hr;
        hr = real_->CreateDocument(progId, argument, document);
        if (FAILED(hr) || !wrapCreated) return hr;
        auto* real = dynamic_cast<host::Model3dDocument*>(*document);
        lastCopy = ForwardingDocument::Over(CfxComPtr<host::Model3dDocument>::Adopt(real));
        lastCopy->refuseExport = refuseExportOfCopies;
        lastCopy->onExport = onCopyExport;
        // One reference goes to the caller through *document while lastCopy keeps its own, so the
        // wrapper outlives the caller's release; a later creation replaces lastCopy.
        lastCopy->AddRef();
        *document = static_cast<ISBDocumentRoot*>(lastCopy.Get());
        return hr;
    }
    // Not written to the call log: only counted, with the target and flags of the latest call
    // overwriting earlier ones.
    HRESULT CopyDependentFiles(ISBDocumentInfo* info, BSTR targetPath, LONG flags) override {
        ++copyCalls;
        copyTarget = com::BstrToUtf8(targetPath);
        copyFlags = flags;
        return real_->CopyDependentFiles(info, targetPath, flags);
    }
    // Flags are logged as decimal text, so closing with 32768 logs "CloseDocument 32768".
    HRESULT CloseDocument(ISBDocumentInfo* info, LONG flags) override {
        HRESULT hr = log_->Enter("CloseDocument", std::to_string(flags));
        return FAILED(hr) ? hr : real_->CloseDocument(info, flags);
    }

private:
    CfxComPtr<ISBDocumentManager> real_;
    std::shared_ptr<HostCallLog> log_;
};

// A scope whose one item never leaves: Remove succeeds and the count stays at 1.
class StuckScopeManager final : public com::ComObject<ISBScopeManager, ISBScope, ISBScopeItems, IModel3dScopeItem> {
public:
    // Counts Remove calls; nothing else changes, which is what keeps the scope from emptying.
    int removals = 0;
    // One object plays manager, scope, item list and item; each getter hands out itself through
    // Hand.
    HRESULT CreateScope(IUnknown*, BSTR, ISBScope** scope) override { return Hand(static_cast<ISBScope*>(this), scope); }
    HRESULT GetItems(ISBScopeItems** items) override { return Hand(static_cast<ISBScopeItems*>(this), items); }
    // Always 1, whatever Remove has done, so a caller that removes until the count reaches zero
    // never sees it drop.
    HRESULT GetCount(LONG* count) override {
        *count = 1;
        return S_OK;
    }
    // The index is ignored; going through IModel3dScopeItem picks one IUnknown base, as a direct
    // cast to IUnknown would be ambiguous with several COM bases.
    HRESULT GetItem(LONG, IUnknown** item) override {
        return Hand(static_cast<IUnknown*>(static_cast<IModel3dScopeItem*>(this)), item);
    }
    HRESULT Remove() override {
        ++removals;
        return S_OK;
    }

private:
    // Adds a reference before handing out this object, following the COM rule that an out pointer
    // carries one reference for the caller.
    template <class T>
    HRESULT Hand(T* part, T** out) {
        AddRef();
        *out = part;
        return S_OK;
    }
};

// A diagnostics manager whose connections record what is posted and fail every post from the
// failFrom-th on (counted from 1 over the manager's life; 0 never fails).
class FailingDiagnostics final : public com::ComObject<ISBDiagnosticsManager> {
public:
    static CfxComPtr<FailingDiagnostics> Create(int failFrom) {
        return CfxComPtr<FailingDiagnostics>::Adopt(new FailingDiagnostics(failFrom));
    }
    // Only posts that were taken; a failed post is counted in attempts but not kept here.
    std::vector<std::string> posted;  // the texts that were taken
    // Counts every post on every connection, taken or failed; it is what failFrom is compared
    // with.
    int attempts = 0;

    // The name is ignored and each call makes a new connection, but all of them count on this
    // manager, so the count runs across connections.
    HRESULT GetConnection(BSTR, ISBDiagnosticsConnection** connection) override {
        *connection = new Connection(*this);
        return S_OK;
    }

private:
    class Connection final : public com::ComObject<ISBDiagnosticsConnection> {
    public:
        explicit Connection(FailingDiagnostics& owner) : owner_(&owner) {}
        // With failFrom 3, posts 1 and 2 are taken and post 3 and every later one fail with
        // E_FAIL; with failFrom 0 or below every post is taken.
        HRESULT PostMessage(LONG, BSTR text) override {
            ++owner_->attempts;
            if (owner_->failFrom_ > 0 && owner_->attempts >= owner_->failFrom_) return E_FAIL;
            owner_->posted.push_back(com::BstrToUtf8(text));
            return S_OK;
        }
        HRESULT GetSource(BSTR* source) override {
            *source = com::AllocBstrFromUtf8("failing");
            return S_OK;
        }

    private:
        CfxComPtr<FailingDiagnostics> owner_;
    };
    explicit FailingDiagnostics(int failFrom) : failFrom_(failFrom) {}
    int failFrom_;
};

// Forwards to the host's disk manager and records the texts it is asked to find, in order; with
// failFind set, FindItem fails with that result instead.
class RecordingDiskManager final : public com::ComObject<ISBDiskManager> {
public:
    RecordingDiskManager(ISBDiskManager* real, std::shared_ptr<HostCallLog> log) : real_(real), log_(std::move(log)) {}
    std::vector<std::string> found;
    HRESULT failFind = S_OK;

    // The text is recorded before failFind is checked, so a forced failure still shows in found;
    // FindItem writes nothing to the shared call log.
    HRESULT FindItem(BSTR text, ISBDiskItem** item) override {
        found.push_back(com::BstrToUtf8(text));
        if (FAILED(failFind)) return failFind;
        return real_->FindItem(text, item);
    }
    HRESULT FileExists(BSTR path, VARIANT_BOOL* exists) override {
        HRESULT hr = log_->Enter("FileExists", com::BstrToUtf8(path));
        return FAILED(hr) ? hr : real_->FileExists(path, exists);
    }
    // Logged as the path, a space and the decimal flags after the method name.
    HRESULT DeleteFile(BSTR path, LONG flags) override {
        HRESULT hr = log_->Enter("DeleteFile", com::BstrToUtf8(path) + " " + std::to_string(flags));
        return FAILED(hr) ? hr : real_->DeleteFile(path, flags);
    }

private:
    CfxComPtr<ISBDiskManager> real_;
    std::shared_ptr<HostCallLog> log_;
};

// Forwards to the host's operation manager and logs each operation made.
class RecordingOperationManager final : public com::ComObject<ISBOperationManager> {
public:
    RecordingOperationManager(ISBOperationManager* real, std::shared_ptr<HostCallLog> log)
        : real_(real), log_(std::move(log)) {}
    HRESULT CreateOperation(BSTR name, BSTR description, LONG flags, ISBOperation** operation) override {
        // The three parts are joined by " | ", so a test can match name, description and flags in
        // one text.
        HRESULT hr = log_->Enter("CreateOperation", com::BstrToUtf8(name) + " | " + com::BstrToUtf8(description) + " | " +
                                                        std::to_string(flags));
        return FAILED(hr) ? hr : real_->CreateOperation(name, description, flags, operation);
    }

private:
    CfxComPtr<ISBOperationManager> real_;
    std::shared_ptr<HostCallLog> log_;
};

// Forwards to the host's folder manager and logs each folder asked for.
class RecordingFolderManager final : public com::ComObject<ISBFolderManager> {
public:
    RecordingFolderManager(ISBFolderManager* real, std::shared_ptr<HostCallLog> log) : real_(real), log_(std::move(log)) {}
    HRESULT GetFolderPath(BSTR name, BSTR* path) override {
        // Logs the folder name; a failure set for "GetFolderPath" stops the request before the
        // real manager.
        HRESULT hr = log_->Enter("GetFolderPath", com::BstrToUtf8(name));
        return FAILED(hr) ? hr : real_->GetFolderPath(name, path);
    }

private:
    CfxComPtr<ISBFolderManager> real_;
    std::shared_ptr<HostCallLog> log_;
};

// The host's container root with its document, disk, operation and folder managers recorded on
// one call log and its scope and diagnostics managers replaceable.
class TestContainerRoot final : public com::ComObject<ISBContainerRoot, ISBContainerRootConsumed> {
public:
    static CfxComPtr<TestContainerRoot> Create() { return CfxComPtr<TestContainerRoot>::Adopt(new TestContainerRoot()); }

    host::ContainerRoot& Real() { return *real_.Get(); }
    RecordingDocumentManager& Documents() { return *documents_.Get(); }
    RecordingDiskManager& Disk() { return *disk_.Get(); }
    HostCallLog& Calls() { return *log_; }
    // Passing null clears the override, and GetScopeManager then falls back to the real
    // container's manager; SetDiagnosticsManager works the same way.
    void SetScopeManager(ISBScopeManager* scopes) { scopes_ = CfxComPtr<ISBScopeManager>(scopes); }
    void SetDiagnosticsManager(ISBDiagnosticsManager* diagnostics) {
        diagnostics_ = CfxComPtr<ISBDiagnosticsManager>(diagnostics);
    }

    // A component that does not take a container root is not an error: it gets S_FALSE; otherwise
    // the result of its OnConnect is returned.
    HRESULT Connect(IUnknown* component) {
        CfxComPtr<ISBContainerRootConsumer> consumer;
        if (FAILED(component->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid()))) return S_FALSE;
        return consumer->OnConnect(static_cast<ISBContainerRootConsumed*>(this));
    }

    HRESULT GetDiagnosticsManager(ISBDiagnosticsManager** manager) override {
        if (!diagnostics_) return real_->GetDiagnosticsManager(manager);
        diagnostics_->AddRef();
        *manager = diagnostics_.Get();
        return S_OK;
    }
    // Always the recording wrapper; there is no fallback to the real document manager.
    HRESULT GetDocumentManager(ISBDocumentManager** manager) override {
        documents_->AddRef();
        *manager = documents_.Get();
        return S_OK;
    }
    HRESULT GetScopeManager(ISBScopeManager** manager) override {
        if (!scopes_) return real_->GetScopeManager(manager);
        scopes_->AddRef();
        *manager = scopes_.Get();
        return S_OK;
    }
    // Disk, operation and folder managers are always the recording wrappers built in the
    // constructor.
    HRESULT GetDiskManager(ISBDiskManager** manager) override { return Hand(disk_.Get(), manager); }
    HRESULT GetOperationManager(ISBOperationManager** manager) override { return Hand(operations_.Get(), manager); }
    HRESULT GetFolderManager(ISBFolderManager** manager) override { return Hand(folders_.Get(), manager); }
    // Hands out this object, not the real root, so a component that asks for the root again still
    // goes through these overrides.
    HRESULT GetContainerRoot(ISBContainerRoot** root) override {
        AddRef();
        *root = static_cast<ISBContainerRoot*>(this);
        return S_OK;
    }

private:
    // The real container is created first, then each of its document, disk, operation and folder
    // managers is wrapped; log_ is initialised before the body runs, so all four wrappers share
    // one log.
    TestContainerRoot() : real_(host::ContainerRoot::Create()) {
        CfxComPtr<ISBDocumentManager> documents;
        real_->GetDocumentManager(documents.Out());
        documents_ = CfxComPtr<RecordingDocumentManager>::Adopt(new RecordingDocumentManager(documents.Get(), log_));
        CfxComPtr<ISBDiskManager> disk;
        real_->GetDiskManager(disk.Out());
        disk_ = CfxComPtr<RecordingDiskManager>::Adopt(new RecordingDiskManager(disk.Get(), log_));
        CfxComPtr<ISBOperationManager> operations;
        real_->GetOperationManager(operations.Out());
        operations_ = CfxComPtr<RecordingOperationManager>::Adopt(new RecordingOperationManager(operations.Get(), log_));
        CfxComPtr<ISBFolderManager> folders;
        real_->GetFolderManager(folders.Out());
        folders_ = CfxComPtr<RecordingFolderManager>::Adopt(new RecordingFolderManager(folders.Get(), log_));
    }
    // Interface is deduced from the out parameter and the Manager pointer converts to it
    // implicitly.
    template <class Interface, class Manager>
    static HRESULT Hand(Manager* manager, Interface** out) {
        manager->AddRef();
        *out = manager;
        return S_OK;
    }
    // Shared with the recording managers, which may hold it after this root is gone.
    std::shared_ptr<HostCallLog> log_ = std::make_shared<HostCallLog>();
    CfxComPtr<host::ContainerRoot> real_;
    CfxComPtr<RecordingDocumentManager> documents_;
    CfxComPtr<RecordingDiskManager> disk_;
    CfxComPtr<RecordingOperationManager> operations_;
    CfxComPtr<RecordingFolderManager> folders_;
    CfxComPtr<ISBScopeManager> scopes_;
    CfxComPtr<ISBDiagnosticsManager> diagnostics_;
};

// "SDCartovane.SDImport": registered on demand; counts creations and live objects, or fails
// every creation.
struct HostImporterStandIn {
    // Static, so created, alive and failCreation are shared by every importer and factory and keep
    // their values until a test changes them; Register and Unregister do not reset them.
    static inline int created = 0;
    static inline int alive = 0;
    static inline bool failCreation = false;
    static constexpr CLSID clsid = com::MakeGuid("{5D1A0000-0000-4000-8000-0000000000A1}");

    class Importer final : public com::ComObject<ISBImporter> {
    public:
        // alive rises and falls with each importer's lifetime, so a nonzero value after a test
        // means someone still holds one.
        Importer() { ++alive; }
        ~Importer() override { --alive; }
        HRESULT Import(ISBStream*, ISBDocumentRoot*, const VARIANT&) override { return E_NOTIMPL; }
    };
    class Factory final : public com::ComObject<IClassFactory> {
    public:
        // With failCreation nothing is made or counted; otherwise created rises before the query,
        // so it counts creations whose query then fails.
        HRESULT CreateInstance(IUnknown*, REFIID iid, void** out) override {
            if (failCreation) return E_OUTOFMEMORY;
            ++created;
            auto* importer = new Importer();
            HRESULT hr = importer->QueryInterface(iid, out);
            // Drops the reference held here after QueryInterface has given the caller its own, so
            // the importer lives only as long as the caller holds it and alive tracks that.
            importer->Release();
            return hr;
        }
        HRESULT LockServer(BOOL) override { return S_OK; }
    };

    // Registers the CLSID under the plain and ".1" ProgIDs; each class-object request builds a
    // fresh Factory and hands it out through the same query-then-release step.
    static void Register() {
        com::RegisterClass({clsid, "SDCartovane.SDImport", "SDCartovane.SDImport.1", "host importer", GUID_NULL,
                            [](REFCLSID, REFIID iid, void** out) -> HRESULT {
                                auto* factory = new Factory();
                                HRESULT hr = factory->QueryInterface(iid, out);
                                factory->Release();
                                return hr;
                            }});
    }
    // Removes only the registration; the counters and failCreation keep their values.
    static void Unregister() { com::UnregisterClass(clsid); }
};

}  // namespace cvtest
