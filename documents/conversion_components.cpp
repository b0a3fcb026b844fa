/*
 * Converts a document between the mesoscale and bead kinds through a temporary host document.
 * ConvertMesoDocument creates a host operation, then a target document whose class follows the
 * direction and trajectory flag, and guards it with TargetCleanUp. It then creates the
 * transformer, whose connection to the container root a ContainerConsumerHolder keeps, runs the
 * matching conversion with the scales read from the arguments, and exports the target to the
 * stream through its ISBDocumentExport. The holder is declared after the guard, so it is destroyed
 * first: the transformer disconnects before the target's files are removed and the document is
 * closed.
 */
#include "documents/conversion_components.h"

#include <string>

#include "base/file_names.h"
#include "frame/component_io.h"
#include "frame/component_options.h"

namespace cartovane {
namespace {

// These flag values and the creation context go unchanged to CreateOperation, CloseDocument,
// DeleteFile and CfxCreateImpl.
constexpr LONG kOperationFlags = 3;
constexpr LONG kCloseFlags = 0x8000;
constexpr LONG kDeleteFlags = 0x10;
constexpr DWORD kTransformerContext = 21;

// The host's document classes a conversion writes through.
const CLSID& TargetClass(bool bead, bool withTrajectory) {
    // bead picks the atomistic classes, and withTrajectory picks the trajectory class over the
    // structure-only one.
    if (bead) return withTrajectory ? CLSID_Atomistic3dDocument : CLSID_Atomistic3dStructureDocument;
    return withTrajectory ? CLSID_Meso3dDocument : CLSID_Meso3dStructureDocument;
}

// These are the values ConvertMesoDocument passes whenever the arguments give no number for a
// scale.
struct Scales {
    double length = 8.0;
    double mass = 100.0;
    double energy = 0.59191;
};

// A scale that is absent or no number keeps its default.
Scales ReadScales(const VARIANT& args) {
    Scales scales;
    CfxComPtr<ISBIOArguments> arguments = AnyArguments(args);
    // When args give no argument interface, all three defaults are returned.
    if (!arguments) return scales;
    const std::pair<const char*, double*> named[] = {
        {"LengthScale", &scales.length}, {"MassScale", &scales.mass}, {"EnergyScale", &scales.energy}};
    for (const auto& [name, value] : named) {
        // A CfxResult from NumberOption is dropped for that scale alone, so one bad scale leaves
        // the others read; any other exception propagates.
        try {
            *value = NumberOption(arguments.Get(), name);
        } catch (const Cfx::CfxResult&) {
        }
    }
    return scales;
}

CfxComPtr<ISBDocumentRoot> CreateTargetDocument(bool bead, bool withTrajectory, ISBContainerRoot& root) {
    const CfxBSTR progId = CfxProgIDFromCLSID(TargetClass(bead, withTrajectory));
    CfxComPtr<ISBDocumentRoot> document;
    CheckHost(CSBContainerRootConsumerImpl::ObtainDocumentManager(root)->CreateDocument(progId.Get(), CfxVariant().Get(),
                                                                                        document.Out()));
    // Only trajectory documents get "_ForeignPath", set to the UTF-8 path of the host's "Meso"
    // folder.
    if (withTrajectory) {
        CfxBSTR folder;
        CheckHost(CSBContainerRootConsumerImpl::ObtainFolderManager(root)->GetFolderPath(CfxBSTR("Meso").Get(),
                                                                                        folder.Out()));
        CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(document.Get());
        if (!info) throw Cfx::CfxResult(E_UNEXPECTED, "The host gives no information on the new document");
        CheckHost(info->SetProperty(CfxBSTR("_ForeignPath").Get(), CfxVariant(com::BstrToUtf8(folder.Get())).Get()));
    }
    return document;
}

void RemoveFile(ISBDiskManager& disk, const std::string& path) {
    const CfxBSTR file(path);
    VARIANT_BOOL exists = VARIANT_FALSE;
    CheckHost(disk.FileExists(file.Get(), &exists));
    // A file that does not exist is not an error; a failure of either host call throws through
    // CheckHost.
    if (exists == VARIANT_TRUE) CheckHost(disk.DeleteFile(file.Get(), kDeleteFlags));
}

// The document's own file and, with a trajectory, the trajectory file beside it; a document
// without a URL has none.
void RemoveDocumentFiles(ISBDocumentInfo& info, bool withTrajectory, ISBContainerRoot& root) {
    CfxBSTR url;
    CheckHost(info.GetURL(url.Out()));
    const std::string path = com::BstrToUtf8(url.Get());
    if (path.empty()) return;
    CfxComPtr<ISBDiskManager> disk = CSBContainerRootConsumerImpl::ObtainDiskManager(root);
    RemoveFile(*disk.Get(), path);
    // The trajectory file is the document's path with its extension replaced by ".trj".
    if (withTrajectory) RemoveFile(*disk.Get(), ReplaceExtension(path, ".trj"));
}

// Removes the temporary document's files and closes it when the conversion ends; each step's
// failure is dropped, so the document is closed even when a file stays.
class TargetCleanUp {
public:
    TargetCleanUp(ISBDocumentInfo& info, bool withTrajectory, ISBContainerRoot& root)
        : info_(&info), withTrajectory_(withTrajectory), root_(root) {}
    TargetCleanUp(const TargetCleanUp&) = delete;
    TargetCleanUp& operator=(const TargetCleanUp&) = delete;
    // Removal comes before closing, and each step has its own try, so the document is closed even
    // when removal throws; the destructor never throws.
    ~TargetCleanUp() {
        try {
            RemoveDocumentFiles(*info_.Get(), withTrajectory_, root_);
        } catch (...) {
        }
        try {
            CheckHost(CSBContainerRootConsumerImpl::ObtainDocumentManager(root_)->CloseDocument(info_.Get(), kCloseFlags));
        } catch (...) {
        }
    }

private:
    CfxComPtr<ISBDocumentInfo> info_;
    bool withTrajectory_;
    ISBContainerRoot& root_;
};

}  // namespace

// ---- the holder ---------------------------------------------------------------------------

ContainerConsumerHolder::ContainerConsumerHolder(IMesoDocTransformer* primary, ISBContainerRootConsumer* consumer,
                                                 ISBContainerRoot* root) {
    if (!consumer) throw Cfx::CfxResult(E_INVALIDARG, "No container consumer provided");
    if (!primary) throw Cfx::CfxResult(E_INVALIDARG, "No primary interface pointer provided");
    CfxComPtr<ISBContainerRootConsumed> consumed;
    // The result of QueryInterface is ignored: a root without ISBContainerRootConsumed leaves
    // consumed null, and OnConnect is then skipped.
    if (root) root->QueryInterface(IID_ISBContainerRootConsumed, consumed.OutVoid());
    // OnConnect runs before any member is set, so a failed connection throws while the holder is
    // still empty, and its destructor disconnects nothing.
    if (consumed) CheckHost(consumer->OnConnect(consumed.Get()));
    primary_ = CfxComPtr<IMesoDocTransformer>(primary);
    consumer_ = CfxComPtr<ISBContainerRootConsumer>(consumer);
    root_ = std::move(consumed);
}

ContainerConsumerHolder::ContainerConsumerHolder(IMesoDocTransformer* primary, ISBContainerRoot* root) {
    if (!primary) throw Cfx::CfxResult(E_INVALIDARG, "No primary interface pointer provided");
    primary_ = CfxComPtr<IMesoDocTransformer>(primary);
    if (root) root->QueryInterface(IID_ISBContainerRootConsumed, root_.OutVoid());
}

ContainerConsumerHolder::~ContainerConsumerHolder() {
    // Only a holder with a consumer disconnects, and any failure is swallowed so that destruction
    // never throws.
    if (!consumer_) return;
    try {
        Disconnect();
    } catch (...) {
    }
}

void ContainerConsumerHolder::TakeFrom(ContainerConsumerHolder& from) {
    // This refuses to overwrite a holder that already has a connection, which would otherwise be
    // lost without OnDisconnect.
    if (!Empty())
        throw Cfx::CfxResult(E_UNEXPECTED,
                             "A container consumer cannot be assigned when one is already held - programming error");
    primary_ = std::move(from.primary_);
    consumer_ = std::move(from.consumer_);
    root_ = std::move(from.root_);
}

void ContainerConsumerHolder::Disconnect() {
    // Disconnecting a holder without a primary throws; a primary without a consumer or root is
    // released without calling OnDisconnect.
    if (!primary_)
        throw Cfx::CfxResult(E_UNEXPECTED, "No container consumer currently connected - programming error");
    if (consumer_ && root_) (void)consumer_->OnDisconnect(root_.Get());
    consumer_.Reset();
    root_.Reset();
    primary_.Reset();
}

void CreateMesoDocTransformer(ISBContainerRoot* root, ContainerConsumerHolder& holder) {
    CfxComPtr<IMesoDocTransformer> transformer;
    // Success is judged by whether a transformer came back, not by hr; a successful hr with no
    // pointer is reported as E_NOINTERFACE.
    const HRESULT hr = Cfx::CfxCreateImpl(kMesoDocTransformerProgID, nullptr, kTransformerContext,
                                          IID_IMesoDocTransformer, transformer.OutVoid(), false);
    if (!transformer)
        throw Cfx::CfxResult(FAILED(hr) ? hr : E_NOINTERFACE,
                             std::string("Cannot create the mesoscale document transformer \"") +
                                 kMesoDocTransformerProgID +
                                 "\": " + Cfx::CfxResult::StandardDescription(FAILED(hr) ? hr : E_NOINTERFACE));
    CfxComPtr<ISBContainerRootConsumer> consumer;
    transformer->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid());
    // A transformer that is not a consumer is held with the root alone and never connected.
    ContainerConsumerHolder made = consumer ? ContainerConsumerHolder(transformer.Get(), consumer.Get(), root)
                                            : ContainerConsumerHolder(transformer.Get(), root);
    // After TakeFrom, made holds no consumer, so its destructor calls no OnDisconnect.
    holder.TakeFrom(made);
}

// ---- the conversion -----------------------------------------------------------------------

void ConvertMesoDocument(ISBStream* stream, ISBDocumentRoot* source, const VARIANT& args, int type,
                         bool withTrajectory, ISBContainerRoot* root) {
    if (!stream) throw Cfx::CfxResult(E_POINTER, "No stream for exporting to.");
    if (!source) throw Cfx::CfxResult(E_POINTER, "No document for exporting from.");
    const Scales scales = ReadScales(args);
    // The arguments are read before the root is checked; a missing root fails after the scales
    // have been read.
    if (!root) throw Cfx::CfxResult(E_UNEXPECTED, "No container root is connected");

    // A type that is neither value still creates the operation and the target document; it throws
    // only after the transformer exists, and the guard then cleans up.
    const bool toBead = type == static_cast<int>(MesoConversion::MesoToBead);
    CfxComPtr<ISBOperation> operation;
    CheckHost(CSBContainerRootConsumerImpl::ObtainOperationManager(*root)->CreateOperation(
        CfxBSTR(toBead ? "Convert Meso Document to Bead Document" : "Convert Bead Document to Meso Document").Get(),
        CfxBSTR(toBead ? "conversion of meso document to bead document" : "conversion of bead document to meso document")
            .Get(),
        kOperationFlags, operation.Out()));

    CfxComPtr<ISBDocumentRoot> target = CreateTargetDocument(toBead, withTrajectory, *root);
    CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(target.Get());
    if (!info) throw Cfx::CfxResult(E_UNEXPECTED, "The host gives no information on the new document");
    // The guard is built as soon as the target's info is known, so every later throw still removes
    // its files and closes it.
    const TargetCleanUp cleanUp(*info.Get(), withTrajectory, *root);
    // With a trajectory, files already at the new document's URL are removed before the conversion
    // writes.
    if (withTrajectory) RemoveDocumentFiles(*info.Get(), true, *root);

    ContainerConsumerHolder transformer;
    CreateMesoDocTransformer(root, transformer);
    if (type == static_cast<int>(MesoConversion::MesoToBead))
        CheckHost(transformer.Primary()->ConvertMesoToBead(source, target.Get(), scales.length, scales.mass,
                                                           scales.energy));
    else if (type == static_cast<int>(MesoConversion::BeadToMeso))
        CheckHost(transformer.Primary()->ConvertBeadToMeso(source, target.Get(), scales.length, scales.mass,
                                                           scales.energy, VARIANT_TRUE, VARIANT_TRUE));
    else
        throw Cfx::CfxResult(E_UNEXPECTED, "Unexpected type of meso conversion");

    CfxComPtr<ISBDocumentExport> exporter;
    // A failed query goes to QueryInterfaceFailure with its HRESULT.
    if (const HRESULT hr = target->QueryInterface(IID_ISBDocumentExport, exporter.OutVoid()); FAILED(hr))
        Cfx::QueryInterfaceFailure(hr, IID_ISBDocumentExport);
    // The export is given two empty variants.
    CheckHost(exporter->ExportToStream(stream, CfxVariant().Get(), CfxVariant().Get()));
}

}  // namespace cartovane
