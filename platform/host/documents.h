// The host application's side: container root, documents, argument collections.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_directory.h"

#include "cfx/cfx.h"
#include "com/object.h"
#include "datamodel/object.h"
#include "host/diagnostics.h"
#include "host/interfaces.h"

inline constexpr IID IID_IModel3dDocumentDirect = com::MakeGuid("{A4DB5111-9492-C6F8-BEEF-22FDDEA0CCF8}");
inline constexpr IID IID_IModel3dScopeItem = com::MakeGuid("{A4DB50FE-9492-C6F8-BEEF-22FDDEA0CCF8}");
inline constexpr IID IID_ISBIOArguments = com::MakeGuid("{2E77EE30-66A5-11D3-9C41-009027426A29}");
inline constexpr CLSID CLSID_Atomistic3dDocument = com::MakeGuid("{A4DB512E-9492-C6F8-BEEF-22FDDEA0CCF8}");
inline constexpr CLSID CLSID_Meso3dDocument = com::MakeGuid("{E17C5D11-7107-428F-AF86-324CC61C9F85}");
inline constexpr CLSID CLSID_Atomistic3dStructureDocument = com::MakeGuid("{A4DB512D-9492-C6F8-BEEF-22FDDEA0CCF8}");
inline constexpr CLSID CLSID_Meso3dStructureDocument = com::MakeGuid("{2D8D3B50-B717-11D5-A05A-009027425E6B}");
inline constexpr char kAtomistic3dDocumentProgID[] = "Pendrake.Atomistic3dDocument";
inline constexpr char kMeso3dDocumentProgID[] = "Pendrake.Meso3dDocument";
inline constexpr char kAtomistic3dStructureDocumentProgID[] = "Pendrake.Atomistic3dStructureDocument";
inline constexpr char kMeso3dStructureDocumentProgID[] = "Pendrake.Meso3dStructureDocument";
// The scope filter that selects a 3-D document's trajectories.
inline constexpr char kTrajectoryScopeFilter[] = "Filter:Model3d!Trajectory";
// CopyDependentFiles: replace files that already stand beside the target.
inline constexpr LONG SB_COPY_OVERWRITE = 128;

// Direct access to a 3-D document's data-model tree.
struct IModel3dDocumentDirect : IUnknown {
    virtual HRESULT GetTreeRoot(xxTreeRoot** root) = 0;  // no reference counting: the document owns it

protected:
    ~IModel3dDocumentDirect() = default;
};
CV_DECLARE_IID(IModel3dDocumentDirect, IID_IModel3dDocumentDirect);

// An item of a 3-D document's scope.
struct IModel3dScopeItem : IUnknown {
    // Takes the item's object out of the document (and so out of every scope).
    virtual HRESULT Remove() = 0;

protected:
    ~IModel3dScopeItem() = default;
};
CV_DECLARE_IID(IModel3dScopeItem, IID_IModel3dScopeItem);

// Named import and export options.
struct ISBIOArguments : IUnknown {
    // Copies the value into *value; a failure when no value has that name.
    virtual HRESULT GetValue(BSTR name, VARIANT* value) = 0;
    // The number of values.
    virtual HRESULT GetCount(LONG* count) = 0;
    // The name of value index, counted from 1; a failure for an index outside 1 ... count.
    virtual HRESULT GetName(LONG index, BSTR* name) = 0;

protected:
    ~ISBIOArguments() = default;
};
CV_DECLARE_IID(ISBIOArguments, IID_ISBIOArguments);

namespace host {

// The data-model tree of a 3-D document (no reference: the document owns it). A null document
// is a null dereference; a document without IModel3dDocumentDirect fails with the query's
// failure (Cfx::QueryInterfaceFailure); a failed GetTreeRoot or a null tree throws noTree,
// by default E_UNEXPECTED "Cannot access underlying document.".
xxTreeRoot& TreeRootOf(ISBDocumentRoot* document, const Cfx::CfxResult& noTree);
xxTreeRoot& TreeRootOf(ISBDocumentRoot* document);

class Arguments final : public com::ComObject<ISBIOArguments> {
public:
    static CfxComPtr<Arguments> Create();
    HRESULT GetValue(BSTR name, VARIANT* value) override;
    // The values in the order of their names.
    HRESULT GetCount(LONG* count) override;
    HRESULT GetName(LONG index, BSTR* name) override;

    void SetValue(const std::string& name, CfxVariant value) { values_.insert_or_assign(name, std::move(value)); }
    // The collection as an import receives it (VT_UNKNOWN) and as an export receives it (an
    // array of variants whose element 0 holds it).
    CfxVariant AsImportArgument();
    CfxVariant AsExportArgument();

private:
    Arguments() = default;
    std::map<std::string, CfxVariant> values_;
};

class Model3dDocument;

// A container root's working folder: a fresh temporary directory made on first need and removed,
// with everything in it, when the last of the root and its managers goes.
class WorkingFolder {
public:
    // Makes the directory on the first call; a failure throws Cfx::CfxResult E_FAIL.
    const std::filesystem::path& Path();

private:
    std::optional<cartovane::TemporaryDirectory> directory_;
};

// The documents a manager created that are open. Holds no reference: a document leaves when it
// is closed or destroyed.
class OpenDocuments {
public:
    void Add(Model3dDocument& document) { open_.push_back(&document); }
    // False when the document was not on the list.
    bool Remove(const Model3dDocument& document);
    bool Holds(const Model3dDocument& document) const;

private:
    std::vector<const Model3dDocument*> open_;
};

// Creates documents by ProgID, closes them and copies the files documents depend on.
class DocumentManager final : public com::ComObject<ISBDocumentManager> {
public:
    // Documents it creates are connected to root (not held: the root holds the manager) and get
    // a URL in folder where no file stands.
    static CfxComPtr<DocumentManager> Create(ISBContainerRoot* root, std::shared_ptr<WorkingFolder> folder);
    HRESULT CreateDocument(BSTR progId, const VARIANT& argument, ISBDocumentRoot** document) override;
    // Copies each trajectory's file (the document's file with the trajectory type as
    // extension) to the target path with that extension; a missing trajectory file is skipped,
    // an existing target is replaced only with SB_COPY_OVERWRITE.
    HRESULT CopyDependentFiles(ISBDocumentInfo* info, BSTR targetPath, LONG flags) override;
    // A document of this manager that is open leaves the list; any other fails with
    // E_INVALIDARG "The document is not open in this host".
    HRESULT CloseDocument(ISBDocumentInfo* info, LONG flags) override;

    bool IsOpen(const Model3dDocument& document) const { return open_->Holds(document); }
    // The flags of each CloseDocument, in order.
    const std::vector<LONG>& CloseFlags() const { return closeFlags_; }

private:
    DocumentManager(ISBContainerRoot* root, std::shared_ptr<WorkingFolder> folder)
        : root_(root), folder_(std::move(folder)), open_(std::make_shared<OpenDocuments>()) {}
    std::string NewURL(const std::string& progId);
    ISBContainerRoot* root_;
    std::shared_ptr<WorkingFolder> folder_;
    std::shared_ptr<OpenDocuments> open_;
    std::vector<LONG> closeFlags_;
    unsigned created_ = 0;
};

// Operations open while held; the manager lists the open ones in the order they were made.
class OperationManager final : public com::ComObject<ISBOperationManager> {
public:
    struct Record {
        std::string name;
        std::string description;
        LONG flags;
    };
    static CfxComPtr<OperationManager> Create();
    HRESULT CreateOperation(BSTR name, BSTR description, LONG flags, ISBOperation** operation) override;
    std::vector<Record> OpenOperations() const;

private:
    class Operation;
    OperationManager() = default;
    std::map<unsigned long long, Record> open_;
    unsigned long long next_ = 0;
};

// Named folders inside the working folder.
class FolderManager final : public com::ComObject<ISBFolderManager> {
public:
    static CfxComPtr<FolderManager> Create(std::shared_ptr<WorkingFolder> folder);
    // An empty name, ".", ".." or a name holding "/" fails with E_INVALIDARG
    // "\"NAME\" is no folder name".
    HRESULT GetFolderPath(BSTR name, BSTR* path) override;

private:
    explicit FolderManager(std::shared_ptr<WorkingFolder> folder) : folder_(std::move(folder)) {}
    std::shared_ptr<WorkingFolder> folder_;
};

// Scopes of 3-D documents; the trajectory filter selects the document's trajectories, any
// other filter gives no scope (null, S_OK).
class ScopeManager final : public com::ComObject<ISBScopeManager> {
public:
    static CfxComPtr<ScopeManager> Create();
    HRESULT CreateScope(IUnknown* owner, BSTR filter, ISBScope** scope) override;

private:
    ScopeManager() = default;
};

// The file system is the project's disk: any text names the item whose path is that text.
class DiskManager final : public com::ComObject<ISBDiskManager> {
public:
    static CfxComPtr<DiskManager> Create();
    // Fails only for a null item pointer.
    HRESULT FindItem(BSTR text, ISBDiskItem** item) override;
    HRESULT FileExists(BSTR path, VARIANT_BOOL* exists) override;
    // A missing file fails with STG_E_FILENOTFOUND "No file PATH to delete", one that cannot be
    // removed (a directory included) with E_ACCESSDENIED "Cannot delete PATH: <system text>".
    HRESULT DeleteFile(BSTR path, LONG flags) override;
    // The flags of each DeleteFile, in order.
    const std::vector<LONG>& DeleteFlags() const { return deleteFlags_; }

private:
    DiskManager() = default;
    std::vector<LONG> deleteFlags_;
};

class ContainerRoot final : public com::ComObject<ISBContainerRoot, ISBContainerRootConsumed> {
public:
    static CfxComPtr<ContainerRoot> Create();
    HRESULT GetDiagnosticsManager(ISBDiagnosticsManager** manager) override;
    HRESULT GetDocumentManager(ISBDocumentManager** manager) override;
    HRESULT GetScopeManager(ISBScopeManager** manager) override;
    HRESULT GetDiskManager(ISBDiskManager** manager) override;
    HRESULT GetOperationManager(ISBOperationManager** manager) override;
    HRESULT GetFolderManager(ISBFolderManager** manager) override;
    HRESULT GetContainerRoot(ISBContainerRoot** root) override;

    DiagnosticsManager& Diagnostics() { return *diagnostics_.Get(); }
    DocumentManager& Documents() { return *documents_.Get(); }
    DiskManager& Disk() { return *disk_.Get(); }
    OperationManager& Operations() { return *operations_.Get(); }
    // The working folder's path, made on first need.
    const std::filesystem::path& WorkingFolderPath() { return folder_->Path(); }
    // Connects a component to this root (its ISBContainerRootConsumer, when it has one).
    HRESULT Connect(IUnknown* component);

private:
    ContainerRoot();
    std::shared_ptr<WorkingFolder> folder_;
    CfxComPtr<DiagnosticsManager> diagnostics_;
    CfxComPtr<DocumentManager> documents_;
    CfxComPtr<ScopeManager> scopes_;
    CfxComPtr<DiskManager> disk_;
    CfxComPtr<OperationManager> operations_;
    CfxComPtr<FolderManager> folders_;
};

// A 3-D document: its ProgID, its data-model tree and the file it was read from or saved to.
class Model3dDocument final : public com::ComObject<ISBDocumentRoot, IModel3dDocumentDirect, ISBDocumentExport> {
public:
    // progId names one of the four classes RegisterHostClasses registers.
    static CfxComPtr<Model3dDocument> Create(const std::string& progId);
    ~Model3dDocument() override;
    HRESULT GetProgID(BSTR* progId) override;
    HRESULT GetScopeOwner(IUnknown** owner) override;
    // Replaces the target's tree with a deep copy of this one; the target must be a host
    // 3-D document of the same class.
    HRESULT CopyInto(ISBDocumentRoot* target) override;
    HRESULT GetTreeRoot(xxTreeRoot** root) override;
    // Creates the exporter the ProgID names (VT_EMPTY: the class's default exporter), connects
    // it to the document's container root (when it has one) and returns its Export of this
    // document.
    HRESULT ExportToStream(ISBStream* stream, const VARIANT& exporter, const VARIANT& args) override;

    xxTreeRoot& Tree() { return *tree_; }
    const std::string& ProgId() const { return progId_; }
    const std::string& URL() const { return url_; }
    void SetURL(std::string url) { url_ = std::move(url); }
    // The name of a document that has no file (a scratch document named after its target).
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    void SetContainerRoot(ISBContainerRoot* root) { root_ = CfxComPtr<ISBContainerRoot>(root); }
    // The named values of ISBDocumentInfo::SetProperty.
    std::map<std::string, CfxVariant>& Properties() { return properties_; }

private:
    friend class DocumentManager;
    Model3dDocument(std::string progId, std::unique_ptr<xxTreeRoot> tree);
    std::string progId_;
    std::unique_ptr<xxTreeRoot> tree_;
    std::string url_;
    std::string name_;
    CfxComPtr<ISBContainerRoot> root_;
    std::map<std::string, CfxVariant> properties_;
    std::shared_ptr<OpenDocuments> openIn_;  // the list of the manager that created it, while open
};

// The ProgID of the exporter a document class writes its own files with; empty for another class.
std::string_view DefaultExporterOf(std::string_view documentProgId);

// The document whose tree this is (no reference added); null for a tree no document holds.
IUnknown* GetDocumentInterface(const xxTreeRoot& tree);

// The file a document lives in; GetURL gives the plain path, GetName its file name without
// directory and extension, or for a document without a file the name it was given.
class DocumentInfo final : public com::ComObject<ISBDocumentInfo> {
public:
    explicit DocumentInfo(Model3dDocument& document) : document_(&document) {}
    HRESULT GetURL(BSTR* url) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT SetProperty(BSTR name, const VARIANT& value) override;
    HRESULT GetProperty(BSTR name, VARIANT* value) override;
    Model3dDocument& Document() const { return *document_.Get(); }

private:
    CfxComPtr<Model3dDocument> document_;
};

// The information of a host document that has a file or a name; null for other documents and
// for a document never read, saved or named.
CfxComPtr<ISBDocumentInfo> GetDocumentInfo(ISBDocumentRoot* document);

// The path of the file of the document whose tree this is; empty for a tree no document with
// a file holds.
std::string DocumentFilePath(const xxTreeRoot& tree);

// Puts the host's document classes and its openable file stream (streams.h) into the process's
// registry, creatable by ProgID.
void RegisterHostClasses();

}  // namespace host
