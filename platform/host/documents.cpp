/*
 * Implements the host's COM-side container. A ContainerRoot owns one of each manager and hands
 * them out with a reference; the document and folder managers share one lazily made WorkingFolder.
 * DocumentManager creates Model3dDocument objects through the class registry, gives each a fresh
 * URL in that folder and tracks it in an OpenDocuments list that the document leaves on close or
 * destruction. A static map from tree root to document lets code holding only an xxTreeRoot find
 * its document, info and file path. Scopes expose a document's Trajectory objects, and
 * RegisterHostClasses makes the four document classes creatable by ProgID.
 */
#include "host/documents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/file_names.h"
#include "host/document_copy.h"
#include "host/stream_detail.h"

namespace host {

namespace {
// Records the error text for the caller and passes hr back, so a failure can be reported and
// returned in one statement.
HRESULT Failed(HRESULT hr, std::string text) {
    Cfx::SetLastError(hr, std::move(text));
    return hr;
}

// Hands out one of the root's managers with a reference for the caller.
template <class Interface, class Manager>
HRESULT HandOut(Manager* manager, Interface** out) {
    // Every manager getter on the root goes through here; the AddRef is the reference the caller
    // must release.
    if (!out) return E_POINTER;
    manager->AddRef();
    *out = manager;
    return S_OK;
}
}  // namespace

// ---- Arguments --------------------------------------------------------------

CfxComPtr<Arguments> Arguments::Create() { return CfxComPtr<Arguments>::Adopt(new Arguments()); }

// Names that are absent give E_INVALIDARG. VariantInit comes first because VariantCopy clears its
// destination before copying.
HRESULT Arguments::GetValue(BSTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    auto it = values_.find(com::BstrToUtf8(name));
    if (it == values_.end()) return E_INVALIDARG;
    VariantInit(value);
    return VariantCopy(value, &it->second.Get());
}

HRESULT Arguments::GetCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(std::min<std::size_t>(values_.size(), 0x7fffffff));
    return S_OK;
}

HRESULT Arguments::GetName(LONG index, BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    // Indices are 1-based: 1 is the first entry in the container's iteration order, and
    // values_.size() is the last.
    if (index < 1 || std::size_t(index) > values_.size()) return E_INVALIDARG;
    auto it = std::next(values_.begin(), index - 1);
    *name = com::AllocBstrFromUtf8(it->first);
    return *name ? S_OK : E_OUTOFMEMORY;
}

// Wraps this object as a VT_UNKNOWN variant.
CfxVariant Arguments::AsImportArgument() {
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = static_cast<ISBIOArguments*>(this);
    return CfxVariant(v);  // the copy takes its own reference
}

// Builds a one-element VARIANT SAFEARRAY whose single element is the import form of this object.
CfxVariant Arguments::AsExportArgument() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!array) throw Cfx::BadAlloc();
    CfxVariant element = AsImportArgument();
    std::int32_t index = 0;
    // SafeArrayPutElement stores its own copy of the element, so the local element can be released
    // when this function returns.
    HRESULT hr = SafeArrayPutElement(array, &index, &element.Get());
    // On failure the array is destroyed here because nothing owns it yet.
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        throw Cfx::CfxResult::WithStandardDescription(hr);
    }
    CfxVariant out;
    VARIANT* v = out.Out();
    // From here the returned variant owns the array.
    v->vt = VT_ARRAY | VT_VARIANT;
    v->parray = array;
    return out;
}

// ---- DiskManager ------------------------------------------------------------

namespace {
class DiskItem final : public com::ComObject<ISBDiskItem> {
public:
    explicit DiskItem(std::string path) : path_(std::move(path)) {}
    HRESULT GetPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = com::AllocBstrFromUtf8(path_);
        return S_OK;
    }

private:
    std::string path_;
};
}  // namespace

CfxComPtr<DiskManager> DiskManager::Create() { return CfxComPtr<DiskManager>::Adopt(new DiskManager()); }

// The path text is taken as given; nothing checks that it names an existing item.
HRESULT DiskManager::FindItem(BSTR text, ISBDiskItem** item) {
    if (!item) return E_POINTER;
    *item = new DiskItem(com::BstrToUtf8(text));
    return S_OK;
}

HRESULT DiskManager::FileExists(BSTR path, VARIANT_BOOL* exists) {
    if (!exists) return E_POINTER;
    std::error_code ignored;
    *exists = std::filesystem::is_regular_file(com::BstrToUtf8(path), ignored) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT DiskManager::DeleteFile(BSTR path, LONG flags) {
    // The flags are recorded before any check, so every call is logged, failures included.
    deleteFlags_.push_back(flags);
    const std::string file = com::BstrToUtf8(path);
    if (::unlink(file.c_str()) == 0) return S_OK;
    // errno is read at once, before the string work below can change it.
    const int error = errno;
    // A missing file or an empty name gives STG_E_FILENOTFOUND; every other unlink failure is
    // reported as E_ACCESSDENIED with the system's message.
    if (error == ENOENT || file.empty()) return Failed(STG_E_FILENOTFOUND, "No file " + file + " to delete");
    return Failed(E_ACCESSDENIED, "Cannot delete " + file + ": " + std::generic_category().message(error));
}

// ---- WorkingFolder, OperationManager, FolderManager --------------------------

const std::filesystem::path& WorkingFolder::Path() {
    // The folder is made on the first call only; later calls reuse it. A std::system_error while
    // making it becomes a CfxResult carrying E_FAIL.
    if (!directory_) {
        try {
            directory_.emplace("cartovane-work");
        } catch (const std::system_error& e) {
            throw Cfx::CfxResult(E_FAIL, e.what());
        }
    }
    return directory_->Path();
}

// One open operation. It keeps its manager alive through a counted reference and removes its own
// record from open_ when it is destroyed.
class OperationManager::Operation final : public com::ComObject<ISBOperation> {
public:
    Operation(OperationManager& manager, unsigned long long id) : manager_(&manager), id_(id) {}
    ~Operation() override { manager_->open_.erase(id_); }

private:
    CfxComPtr<OperationManager> manager_;
    unsigned long long id_;
};

CfxComPtr<OperationManager> OperationManager::Create() {
    return CfxComPtr<OperationManager>::Adopt(new OperationManager());
}

// The lambda reports failures by throwing, and Cfx::Guarded is relied on to turn them into the
// returned HRESULT.
HRESULT OperationManager::CreateOperation(BSTR name, BSTR description, LONG flags, ISBOperation** operation) {
    if (!operation) return E_POINTER;
    *operation = nullptr;
    return Cfx::Guarded(GUID_NULL, IID_ISBOperationManager, [&]() -> HRESULT {
        // Pre-increment makes ids start at 1, and each id is used once.
        const unsigned long long id = ++next_;
        open_.emplace(id, Record{com::BstrToUtf8(name), com::BstrToUtf8(description), flags});
        *operation = new Operation(*this, id);
        return S_OK;
    });
}

// Returns a copy of the records for the operations that are still alive.
std::vector<OperationManager::Record> OperationManager::OpenOperations() const {
    std::vector<Record> out;
    for (const auto& entry : open_) out.push_back(entry.second);
    return out;
}

CfxComPtr<FolderManager> FolderManager::Create(std::shared_ptr<WorkingFolder> folder) {
    return CfxComPtr<FolderManager>::Adopt(new FolderManager(std::move(folder)));
}

HRESULT FolderManager::GetFolderPath(BSTR name, BSTR* path) {
    if (!path) return E_POINTER;
    *path = nullptr;
    return Cfx::Guarded(GUID_NULL, IID_ISBFolderManager, [&]() -> HRESULT {
        const std::string folder = com::BstrToUtf8(name);
        // Rejects empty names, "." and "..", and any name with a slash, so the result is always a
        // single level directly under the working folder.
        if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos)
            throw Cfx::CfxResult(E_INVALIDARG, "\"" + folder + "\" is no folder name");
        const std::filesystem::path made = folder_->Path() / folder;
        std::error_code error;
        // A directory that already exists is not an error for create_directory; a non-directory
        // file with that name is.
        std::filesystem::create_directory(made, error);
        if (error) throw Cfx::CfxResult(E_FAIL, "Cannot make the folder " + made.string() + ": " + error.message());
        *path = com::AllocBstrFromUtf8(made.string());
        return S_OK;
    });
}

// ---- ContainerRoot ----------------------------------------------------------

ContainerRoot::ContainerRoot()
    : folder_(std::make_shared<WorkingFolder>()),
      diagnostics_(DiagnosticsManager::Create()),
      documents_(DocumentManager::Create(this, folder_)),
      scopes_(ScopeManager::Create()),
      disk_(DiskManager::Create()),
      operations_(OperationManager::Create()),
      folders_(FolderManager::Create(folder_)) {}

CfxComPtr<ContainerRoot> ContainerRoot::Create() { return CfxComPtr<ContainerRoot>::Adopt(new ContainerRoot()); }

HRESULT ContainerRoot::GetDiagnosticsManager(ISBDiagnosticsManager** manager) { return HandOut(diagnostics_.Get(), manager); }

HRESULT ContainerRoot::GetDocumentManager(ISBDocumentManager** manager) { return HandOut(documents_.Get(), manager); }

HRESULT ContainerRoot::GetScopeManager(ISBScopeManager** manager) { return HandOut(scopes_.Get(), manager); }

HRESULT ContainerRoot::GetDiskManager(ISBDiskManager** manager) { return HandOut(disk_.Get(), manager); }

HRESULT ContainerRoot::GetOperationManager(ISBOperationManager** manager) { return HandOut(operations_.Get(), manager); }

HRESULT ContainerRoot::GetFolderManager(ISBFolderManager** manager) { return HandOut(folders_.Get(), manager); }

// Returns the root itself, with a reference for the caller.
HRESULT ContainerRoot::GetContainerRoot(ISBContainerRoot** root) {
    if (!root) return E_POINTER;
    AddRef();
    *root = static_cast<ISBContainerRoot*>(this);
    return S_OK;
}

HRESULT ContainerRoot::Connect(IUnknown* component) {
    if (!component) return E_POINTER;
    CfxComPtr<ISBContainerRootConsumer> consumer;
    // A component that is not a consumer counts as S_FALSE, not as an error; otherwise the result
    // of its OnConnect is returned.
    if (FAILED(component->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid()))) return S_FALSE;
    return consumer->OnConnect(static_cast<ISBContainerRootConsumed*>(this));
}

// ---- Model3dDocument --------------------------------------------------------

namespace {
// The four document classes: ProgID, tree root, the extension of their files and the exporter
// that writes them.
struct DocumentClass {
    std::string_view progId;
    const char* rootClass;
    const char* extension;
    std::string_view exporter;
};
// Each ProgID registered in RegisterHostClasses needs an entry here, or Model3dDocument::Create
// throws for it.
constexpr DocumentClass kDocumentClasses[] = {
    {kAtomistic3dDocumentProgID, "AtomisticTreeRoot", ".xtd", "SDCartovane.XTDImportExport"},
    {kAtomistic3dStructureDocumentProgID, "AtomisticTreeRoot", ".xsd", "SDCartovane.XSDImportExport"},
    {kMeso3dDocumentProgID, "MesoTreeRoot", ".mtd", "SDCartovane.MTDImportExport"},
    {kMeso3dStructureDocumentProgID, "MesoTreeRoot", ".msd", "SDCartovane.MSDImportExport"},
};

// Linear search; null for a ProgID that is not in the table.
const DocumentClass* FindDocumentClass(std::string_view progId) {
    for (const DocumentClass& c : kDocumentClasses)
        if (c.progId == progId) return &c;
    return nullptr;
}

std::unique_ptr<xxTreeRoot> NewTreeRoot(const DocumentClass& documentClass) {
    const char* rootClass = documentClass.rootClass;
    // Uses the registered root class when it exists and its new instance is an xxTreeRoot.
    // Otherwise the instance is freed and a plain xxTreeRoot is returned.
    if (const xxClass* cls = xxClass::FindClassIfExists(rootClass)) {
        std::unique_ptr<xxClassInstance> instance = cls->CreateNew();
        if (auto* root = dynamic_cast<xxTreeRoot*>(instance.get())) {
            // Ownership moves from instance to the returned pointer; without release the tree
            // would be deleted twice.
            instance.release();
            return std::unique_ptr<xxTreeRoot>(root);
        }
    }
    return std::make_unique<xxTreeRoot>();
}

// Maps each live document's tree to that document's ISBDocumentRoot pointer. It holds no
// references: the constructor adds entries and the destructor removes them.
std::unordered_map<const xxTreeRoot*, IUnknown*>& DocumentsByTree() {
    static std::unordered_map<const xxTreeRoot*, IUnknown*> documents;
    return documents;
}

// The host document behind a document root; null for anyone else's.
Model3dDocument* HostDocument(ISBDocumentRoot* root) { return root ? dynamic_cast<Model3dDocument*>(root) : nullptr; }

// Every object of the registered class className below tree, depth first.
std::vector<xxObject*> DescendentsOfClass(const xxTreeRoot& tree, const char* className) {
    std::vector<xxObject*> out;
    // A class name that is not registered yields an empty list rather than an error.
    const xxClass* cls = xxClass::FindClassIfExists(className);
    if (!cls) return out;
    const unsigned type = cls->TypeId();
    tree.ForEachDescendent([&](xxObject& object) {
        // Keeps each object whose IsA check on the class's type id passes, in visit order.
        if (object.IsA(type)) out.push_back(&object);
        return true;
    });
    return out;
}

std::string PropertyText(const xxObject& object, std::string_view name) {
    for (const xxPropertyBase* p : object.PropertyTemplates())
        if (p->Name() == name) return p->IsAssigned(object) ? p->GetFromDifferentType(object) : std::string();
    return {};
}
}  // namespace

Model3dDocument::Model3dDocument(std::string progId, std::unique_ptr<xxTreeRoot> tree)
    : progId_(std::move(progId)), tree_(std::move(tree)) {
    DocumentsByTree()[tree_.get()] = static_cast<ISBDocumentRoot*>(this);
}

Model3dDocument::~Model3dDocument() {
    DocumentsByTree().erase(tree_.get());
    // A document still in an open list leaves it here. CloseDocument resets openIn_ so this step
    // is skipped for documents that were already closed.
    if (openIn_) openIn_->Remove(*this);
}

std::string_view DefaultExporterOf(std::string_view documentProgId) {
    const DocumentClass* found = FindDocumentClass(documentProgId);
    // An empty view for an unknown document class; ExportToStream treats that as having no
    // exporter.
    return found ? found->exporter : std::string_view();
}

// Works for any document root that exposes IModel3dDocumentDirect, not only host documents. A
// failed GetTreeRoot or a null tree throws the caller's noTree.
xxTreeRoot& TreeRootOf(ISBDocumentRoot* document, const Cfx::CfxResult& noTree) {
    Cfx::CheckNullDereference(document);
    CfxComPtr<IModel3dDocumentDirect> direct;
    HRESULT hr = document->QueryInterface(IID_IModel3dDocumentDirect, direct.OutVoid());
    if (FAILED(hr)) Cfx::QueryInterfaceFailure(hr, IID_IModel3dDocumentDirect);
    xxTreeRoot* tree = nullptr;
    hr = direct->GetTreeRoot(&tree);
    if (FAILED(hr) || !tree) throw noTree;
    return *tree;
}

xxTreeRoot& TreeRootOf(ISBDocumentRoot* document) {
    return TreeRootOf(document, Cfx::CfxResult(E_UNEXPECTED, "Cannot access underlying document."));
}

// Null for trees that belong to no live Model3dDocument; no reference is added to the returned
// pointer.
IUnknown* GetDocumentInterface(const xxTreeRoot& tree) {
    auto it = DocumentsByTree().find(&tree);
    return it == DocumentsByTree().end() ? nullptr : it->second;
}

CfxComPtr<Model3dDocument> Model3dDocument::Create(const std::string& progId) {
    const DocumentClass* found = FindDocumentClass(progId);
    // Unknown ProgIDs throw, which the registered class factory turns into a failed HRESULT.
    if (!found) throw Cfx::CfxResult(E_INVALIDARG, "Unknown document class \"" + progId + "\"");
    return CfxComPtr<Model3dDocument>::Adopt(new Model3dDocument(progId, NewTreeRoot(*found)));
}

HRESULT Model3dDocument::GetProgID(BSTR* progId) {
    if (!progId) return E_POINTER;
    *progId = com::AllocBstrFromUtf8(progId_);
    return S_OK;
}

// The document is its own scope owner; ScopeManager::CreateScope later queries that owner for
// ISBDocumentRoot.
HRESULT Model3dDocument::GetScopeOwner(IUnknown** owner) {
    if (!owner) return E_POINTER;
    AddRef();
    *owner = static_cast<ISBDocumentRoot*>(this);
    return S_OK;
}

HRESULT Model3dDocument::CopyInto(ISBDocumentRoot* target) {
    return Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
        if (!target) throw Cfx::CfxResult(E_INVALIDARG, "CopyInto needs a document to copy into");
        CfxBSTR targetProgId;
        HRESULT hr = target->GetProgID(targetProgId.Out());
        if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
        // The ProgIDs must match exactly; for example, an atomistic document cannot be copied into
        // its structure-document counterpart.
        if (targetProgId.ToString() != progId_)
            throw Cfx::CfxResult(E_INVALIDARG, "Cannot copy a " + progId_ + " into a " + targetProgId.ToString());
        CopyTree(*tree_, TreeRootOf(target, Cfx::CfxResult(E_UNEXPECTED, "The target document has no tree")));
        return S_OK;
    });
}

HRESULT Model3dDocument::ExportToStream(ISBStream* stream, const VARIANT& exporter, const VARIANT& args) {
    return Cfx::Guarded(GUID_NULL, IID_ISBDocumentExport, [&]() -> HRESULT {
        std::string progId;
        // VT_EMPTY picks the class default, e.g. the atomistic structure class maps to
        // "SDCartovane.XSDImportExport"; a non-null BSTR names the exporter; any other variant
        // leaves progId empty and fails below.
        if (exporter.vt == VT_EMPTY)
            progId = DefaultExporterOf(progId_);
        else if (exporter.vt == VT_BSTR && exporter.bstrVal)
            progId = com::BstrToUtf8(exporter.bstrVal);
        if (progId.empty()) throw Cfx::CfxResult(E_INVALIDARG, "ExportToStream needs the exporter's ProgID");
        CfxComPtr<ISBExporter> component;
        Cfx::CfxCreateImpl(progId, nullptr, CLSCTX_INPROC_SERVER, IID_ISBExporter, component.OutVoid(), true);
        // When the document has a container root, an exporter that is a consumer is connected to
        // it before exporting. The result of OnConnect is ignored.
        if (root_) {
            CfxComPtr<ISBContainerRootConsumer> consumer;
            CfxComPtr<ISBContainerRootConsumed> consumed;
            if (SUCCEEDED(component->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid())) &&
                SUCCEEDED(root_->QueryInterface(IID_ISBContainerRootConsumed, consumed.OutVoid())))
                consumer->OnConnect(consumed.Get());
        }
        return component->Export(stream, static_cast<ISBDocumentRoot*>(this), args);
    });
}

HRESULT Model3dDocument::GetTreeRoot(xxTreeRoot** root) {
    if (!root) return E_POINTER;
    *root = tree_.get();
    return S_OK;
}

// ---- DocumentInfo -------------------------------------------------------------

HRESULT DocumentInfo::GetURL(BSTR* url) {
    if (!url) return E_POINTER;
    *url = com::AllocBstrFromUtf8(document_->URL());
    return S_OK;
}

HRESULT DocumentInfo::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    const std::string& url = document_->URL();
    *name = com::AllocBstrFromUtf8(url.empty() ? document_->Name() : cartovane::FileStem(url));
    return S_OK;
}

HRESULT DocumentInfo::SetProperty(BSTR name, const VARIANT& value) {
    return Cfx::Guarded(GUID_NULL, IID_ISBDocumentInfo, [&]() -> HRESULT {
        // insert_or_assign replaces any earlier value under the same name.
        document_->Properties().insert_or_assign(com::BstrToUtf8(name), CfxVariant(value));
        return S_OK;
    });
}

HRESULT DocumentInfo::GetProperty(BSTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    const std::string key = com::BstrToUtf8(name);
    auto it = document_->Properties().find(key);
    // A missing name fails with E_INVALIDARG and records the error text.
    if (it == document_->Properties().end()) return Failed(E_INVALIDARG, "The document has no property \"" + key + "\"");
    VariantInit(value);
    return VariantCopy(value, &it->second.Get());
}

// Returns an empty pointer for documents that are not host documents and for host documents that
// have neither a URL nor a name.
CfxComPtr<ISBDocumentInfo> GetDocumentInfo(ISBDocumentRoot* document) {
    Model3dDocument* host = HostDocument(document);
    if (!host || (host->URL().empty() && host->Name().empty())) return {};
    return CfxComPtr<ISBDocumentInfo>::Adopt(new DocumentInfo(*host));
}

// Follows tree, owning document, document info and URL in turn; a break at any step gives an empty
// string.
std::string DocumentFilePath(const xxTreeRoot& tree) {
    CfxComPtr<ISBDocumentRoot> document;
    // If the query fails, document stays null and GetDocumentInfo returns an empty pointer.
    if (IUnknown* owner = GetDocumentInterface(tree)) owner->QueryInterface(IID_ISBDocumentRoot, document.OutVoid());
    CfxComPtr<ISBDocumentInfo> info = GetDocumentInfo(document.Get());
    if (!info) return {};
    CfxBSTR url;
    if (FAILED(info->GetURL(url.Out()))) return {};
    return url.ToString();
}

// ---- DocumentManager ----------------------------------------------------------

bool OpenDocuments::Remove(const Model3dDocument& document) {
    // Removes only the first matching entry and returns false when the document is absent.
    auto it = std::find(open_.begin(), open_.end(), &document);
    if (it == open_.end()) return false;
    open_.erase(it);
    return true;
}

bool OpenDocuments::Holds(const Model3dDocument& document) const {
    return std::find(open_.begin(), open_.end(), &document) != open_.end();
}

CfxComPtr<DocumentManager> DocumentManager::Create(ISBContainerRoot* root, std::shared_ptr<WorkingFolder> folder) {
    return CfxComPtr<DocumentManager>::Adopt(new DocumentManager(root, std::move(folder)));
}

// Tries Document1, Document2, and so on, with the class's extension, skipping names that exist or
// cannot be checked. created_ is shared by every class, so after Document1.xsd a new .msd document
// gets Document2.msd. An unknown ProgID gives an empty URL.
std::string DocumentManager::NewURL(const std::string& progId) {
    const DocumentClass* found = FindDocumentClass(progId);
    if (!found) return {};
    const std::filesystem::path& folder = folder_->Path();
    for (;;) {
        const std::filesystem::path url = folder / ("Document" + std::to_string(++created_) + found->extension);
        std::error_code error;
        if (!std::filesystem::exists(url, error) && !error) return url.string();
    }
}

HRESULT DocumentManager::CloseDocument(ISBDocumentInfo* info, LONG flags) {
    // The flags are logged even when the close fails.
    closeFlags_.push_back(flags);
    auto* documentInfo = info ? dynamic_cast<DocumentInfo*>(info) : nullptr;
    // Only a host DocumentInfo whose document is in this manager's open list can be closed.
    if (!documentInfo || !open_->Remove(documentInfo->Document()))
        return Failed(E_INVALIDARG, "The document is not open in this host");
    // Clearing openIn_ keeps the destructor from removing the document a second time.
    documentInfo->Document().openIn_.reset();
    return S_OK;
}

// The second argument is ignored.
HRESULT DocumentManager::CreateDocument(BSTR progId, const VARIANT&, ISBDocumentRoot** document) {
    if (!document) return E_POINTER;
    *document = nullptr;
    const std::string name = com::BstrToUtf8(progId);
    CfxComPtr<ISBDocumentRoot> created;
    HRESULT hr = Cfx::CfxCreateImpl(name, nullptr, CLSCTX_INPROC_SERVER, IID_ISBDocumentRoot, created.OutVoid(), false);
    if (FAILED(hr)) return Failed(hr, "Cannot create a document of class \"" + name + "\"");
    // Host documents get the container root, a fresh URL and a place in the open list. Documents
    // of other classes are returned untouched and are not tracked.
    if (Model3dDocument* host = HostDocument(created.Get())) {
        return Cfx::Guarded(GUID_NULL, IID_ISBDocumentManager, [&]() -> HRESULT {
            host->SetContainerRoot(root_);
            host->SetURL(NewURL(host->ProgId()));
            open_->Add(*host);
            host->openIn_ = open_;
            *document = created.Detach();
            return S_OK;
        });
    }
    *document = created.Detach();
    return S_OK;
}

HRESULT DocumentManager::CopyDependentFiles(ISBDocumentInfo* info, BSTR targetPath, LONG flags) {
    auto* documentInfo = info ? dynamic_cast<DocumentInfo*>(info) : nullptr;
    if (!documentInfo) return Failed(E_INVALIDARG, "No information on the document to copy from");
    namespace fs = std::filesystem;
    const fs::path source = documentInfo->Document().URL();
    const fs::path target = com::BstrToUtf8(targetPath);
    if (target.empty()) return Failed(E_INVALIDARG, "No target path for the dependent files");
    // SB_COPY_OVERWRITE replaces existing target files; without it, existing ones are kept.
    const auto options = (flags & SB_COPY_OVERWRITE) ? fs::copy_options::overwrite_existing
                                                     : fs::copy_options::skip_existing;
    // For each Trajectory with a TrajectoryType, the file beside the source document with that
    // extension is copied beside the target. With type text trj, a target of /out/a.xsd receives
    // /out/a.trj.
    for (xxObject* trajectory : DescendentsOfClass(documentInfo->Document().Tree(), "Trajectory")) {
        const std::string type = PropertyText(*trajectory, "TrajectoryType");
        if (type.empty()) continue;
        fs::path from = source;
        from.replace_extension(type);
        fs::path to = target;
        to.replace_extension(type);
        std::error_code error;
        // Trajectories whose source file is missing are skipped, not reported.
        if (!fs::is_regular_file(from, error)) continue;
        // Source and target naming the same file is skipped. When the target does not exist yet,
        // equivalent returns false and copying goes ahead.
        if (fs::equivalent(from, to, error)) continue;
        fs::copy_file(from, to, options, error);
        // The first failed copy ends the loop with STG_E_WRITEFAULT; files copied before it stay
        // in place.
        if (error) return Failed(STG_E_WRITEFAULT, "Cannot copy " + from.string() + " to " + to.string() + ": " + error.message());
    }
    return S_OK;
}

// ---- scopes -------------------------------------------------------------------

namespace {
class TrajectoryItem final : public com::ComObject<IModel3dScopeItem> {
public:
    TrajectoryItem(Model3dDocument& document, xxObject& trajectory) : document_(&document), trajectory_(&trajectory) {}
    // The pointer is only compared against the current Trajectory objects and is never
    // dereferenced unless it is still among them.
    HRESULT Remove() override {
        // The object may have gone since the item was handed out.
        for (xxObject* object : DescendentsOfClass(document_->Tree(), "Trajectory"))
            if (object == trajectory_) {
                object->Delete();
                // Clearing the pointer makes a second Remove fail.
                trajectory_ = nullptr;
                return S_OK;
            }
        return Failed(E_UNEXPECTED, "The trajectory is no longer in the document");
    }

private:
    CfxComPtr<Model3dDocument> document_;
    xxObject* trajectory_;
};

// The document's trajectories as they stand at each call.
class TrajectoryItems final : public com::ComObject<ISBScopeItems> {
public:
    explicit TrajectoryItems(Model3dDocument& document) : document_(&document) {}
    // The list is rebuilt on every call, so the count follows changes to the document.
    HRESULT GetCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(DescendentsOfClass(document_->Tree(), "Trajectory").size());
        return S_OK;
    }
    HRESULT GetItem(LONG index, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        std::vector<xxObject*> trajectories = DescendentsOfClass(document_->Tree(), "Trajectory");
        // Indices are 1-based, matching GetCount: 1 to the count inclusive.
        if (index < 1 || static_cast<std::size_t>(index) > trajectories.size())
            return Failed(E_INVALIDARG, "No scope item " + std::to_string(index));
        *item = static_cast<IModel3dScopeItem*>(new TrajectoryItem(*document_.Get(), *trajectories[static_cast<std::size_t>(index - 1)]));
        return S_OK;
    }

private:
    CfxComPtr<Model3dDocument> document_;
};

class TrajectoryScope final : public com::ComObject<ISBScope> {
public:
    explicit TrajectoryScope(Model3dDocument& document) : document_(&document) {}
    // Each call returns a new collection over the same document.
    HRESULT GetItems(ISBScopeItems** items) override {
        if (!items) return E_POINTER;
        *items = new TrajectoryItems(*document_.Get());
        return S_OK;
    }

private:
    CfxComPtr<Model3dDocument> document_;
};
}  // namespace

CfxComPtr<ScopeManager> ScopeManager::Create() { return CfxComPtr<ScopeManager>::Adopt(new ScopeManager()); }

HRESULT ScopeManager::CreateScope(IUnknown* owner, BSTR filter, ISBScope** scope) {
    if (!scope) return E_POINTER;
    *scope = nullptr;
    // Only a null owner is an error. A different filter, an owner that is not a document root or a
    // document from elsewhere all return S_OK with a null scope, so callers must check *scope.
    if (!owner) return Failed(E_INVALIDARG, "No owner for the scope");
    if (com::BstrToUtf8(filter) != kTrajectoryScopeFilter) return S_OK;
    CfxComPtr<ISBDocumentRoot> root;
    if (FAILED(owner->QueryInterface(IID_ISBDocumentRoot, root.OutVoid()))) return S_OK;
    Model3dDocument* document = HostDocument(root.Get());
    if (!document) return S_OK;
    *scope = new TrajectoryScope(*document);
    return S_OK;
}

// ---- registration -------------------------------------------------------------

namespace {
// Registers the ProgID with a ".1" versioned name and a class factory that builds a new document
// for each request and queries it for the requested interface.
void RegisterDocumentClass(const CLSID& clsid, const char* progId, const char* description) {
    std::string name = progId;
    com::RegisterClass({clsid, name, name + ".1", description, GUID_NULL,
                        com::ClassObjectOf([name](REFIID iid, void** out) -> HRESULT {
                            return Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
                                CfxComPtr<Model3dDocument> document = Model3dDocument::Create(name);
                                return document->QueryInterface(iid, out);
                            });
                        })});
}
}  // namespace

// Registers the four document classes and the file stream class.
void RegisterHostClasses() {
    RegisterDocumentClass(CLSID_Atomistic3dDocument, kAtomistic3dDocumentProgID, "Atomistic 3D document");
    RegisterDocumentClass(CLSID_Meso3dDocument, kMeso3dDocumentProgID, "Mesoscale 3D document");
    RegisterDocumentClass(CLSID_Atomistic3dStructureDocument, kAtomistic3dStructureDocumentProgID,
                          "Atomistic 3D structure document");
    RegisterDocumentClass(CLSID_Meso3dStructureDocument, kMeso3dStructureDocumentProgID,
                          "Mesoscale 3D structure document");
    detail::RegisterFileStreamClass();
}

}  // namespace host
