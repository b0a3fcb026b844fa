/*
 * Imports a Granvex run into a document and refills single fields from frame files. Import
 * resolves the stream's path and the document's name to disk paths, parses the stream once to
 * build fields and solid inclusions, then adds a trajectory over both. Failures are thrown as
 * CfxResult inside Cfx::Guarded, whose HRESULT Import and Export return.
 */
#include "formats/meso/granvex_component.h"

#include "datamodel/meso.h"
#include "formats/meso/granvex_par_loader.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/component_options.h"
#include "granvex/granvex.h"
#include "utilities/import_utilities.h"

const cartovane::LoaderRegistration<cartovane::CGranvexImpExp> cartovane::CGranvexImpExp::registration{"Granvex_Loader"};

namespace cartovane {
namespace {

// Only a failing HRESULT throws; S_FALSE and other success codes pass.
void CheckCall(HRESULT hr) {
    if (FAILED(hr)) throw Cfx::MakeResultFromHresult(hr);
}

// The path the disk manager's item for text has.
std::string DiskPath(ISBDiskManager& disk, const std::string& text) {
    CfxComPtr<ISBDiskItem> item;
    // A failing lookup throws its HRESULT; a lookup that succeeds with no item ends in the
    // framework's null-dereference failure.
    CheckCall(disk.FindItem(CfxBSTR(text).Get(), item.Out()));
    Cfx::CheckNullDereference(item.Get());
    CfxBSTR path;
    CheckCall(item->GetPath(path.Out()));
    return path.ToString();
}

}  // namespace

std::vector<std::string> CGranvexImpExp::DefaultRequestedFields() { return {"// w_", "// phi_", " Density", " Potential"}; }

std::vector<std::string> CGranvexImpExp::RequestedFields(const VARIANT& args) {
    std::vector<std::string> requested;
    if (const CfxComPtr<ISBIOArguments> arguments = ImportArguments(args)) {
        LONG count = 0;
        CheckCall(arguments->GetCount(&count));
        // The collection's positions run from 1 to count inclusive.
        for (LONG i = 1; i <= count; ++i) {
            CfxBSTR name;
            CheckCall(arguments->GetName(i, name.Out()));
            // A substring match, so names such as REQUESTED_FIELD1 and REQUESTED_FIELD2 both
            // count; values that are not BSTRs are skipped.
            if (name.ToString().find("REQUESTED_FIELD") == std::string::npos) continue;
            CfxVariant value;
            CheckCall(arguments->GetValue(name.Get(), value.Out()));
            if (value.Get().vt == VT_BSTR) requested.push_back(com::BstrToUtf8(value.Get().bstrVal));
        }
    }
    // Also reached when args carries no argument collection.
    if (requested.empty()) requested = DefaultRequestedFields();
    return requested;
}

HRESULT CGranvexImpExp::Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) {
    return Cfx::Guarded(CLSID_GranvexImpExp, IID_ISBImporter, [&]() -> HRESULT {
        if (!stream) throw Cfx::CfxResult(E_POINTER, "Cannot import from null stream.");
        if (!document) throw Cfx::CfxResult(E_POINTER, "Cannot import to null document.");
        xxTreeRoot& tree =
            TreeRootOf(document, Cfx::CfxResult(E_UNEXPECTED, "Can't obtain the TreeRoot from Model3dDocumentDIRECT."));
        const std::vector<std::string> requested = RequestedFields(args);

        const CfxComPtr<ISBDiskManager> disk = ObtainDiskManager();
        Cfx::CheckNullDereference(disk.Get());
        std::string streamPath;
        // A stream that yields no file path stops the import before anything is added to the tree.
        if (FAILED(FilePathOf(stream, streamPath)))
            throw Cfx::CfxResult(E_UNEXPECTED, "Granvex files may only be imported from file-system.");
        streamPath = DiskPath(*disk.Get(), streamPath);
        std::string documentName;  // a document without information passes the empty name
        if (const CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(document)) {
            CfxBSTR name;
            CheckCall(info->GetName(name.Out()));
            documentName = name.ToString();
        }
        // The empty name is still handed to the disk manager, and a failing lookup throws.
        const std::string documentPath = DiskPath(*disk.Get(), documentName);

        // One parse feeds both the field loader and the inclusion loader.
        const GranvexParserUtils::GranvexParseInfo info = CGranvexParser::Parse(stream, true);
        CGranvexFieldLoader::Create(info, requested, streamPath, documentPath, &tree);
        CGranvexSolidInclusionLoader::Create(info, &tree);
        // The class types match GranvexParLoader::DefaultClassTypes, so the trajectory moves the
        // new fields and inclusions; when one is made, its current frame is set to its frame
        // count.
        if (xxTrajectory* trajectory = ImportUtilities::CreateDefaultedTrajectory(
                ContainerRoot(true), tree, GranvexParLoader::kTrajectoryType,
                {xxSelfLoadingObject::classType, xxMesoSolidInclusion::classType}))
            trajectory->SetCurrentFrame(trajectory->GetNumFrames());
        return S_OK;
    });
}

HRESULT CGranvexImpExp::Export(ISBStream*, ISBDocumentRoot*, const VARIANT&) {
    return Cfx::Guarded(CLSID_GranvexImpExp, IID_ISBImporter, []() -> HRESULT {
        throw Cfx::CfxResult(E_NOTIMPL, "Export of Granvex is not supported except via the module.");
    });
}

void CGranvexImpExp::Load(IUnknown* source, xxObject* target) {
    CfxComPtr<ISBStream> stream;
    // Only a target that GridLoadTarget accepts as a scalar field is reparsed, from the stream it
    // hands back.
    if (xxScalarFieldBase* field = GridLoadTarget(source, target, stream))
        CGranvexFieldLoader::Update(CGranvexParser::Parse(stream.Get(), true), field);
}

}  // namespace cartovane
