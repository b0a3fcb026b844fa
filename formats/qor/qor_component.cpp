/*
 * Connects the QOR reader and writer to the host's stream interfaces. Import checks the stream is
 * non-empty and has xxLoadQOR read it into the document tree under the document's name. Export can
 * switch the stream to binary mode, then writes through xxSaveQOR and turns each write outcome
 * into its own error.
 */
#include "formats/qor/qor_component.h"

#include <istream>

#include "formats/qor/qor_reader.h"
#include "formats/qor/qor_writer.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/component_options.h"

namespace cartovane {

namespace {

// The document's file name; empty when the document gives no information.
std::string DocumentName(ISBDocumentRoot* root) {
    CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(root);
    if (!info) return {};
    CfxBSTR name;
    // A document without a name gives an empty string rather than failing the import.
    if (FAILED(info->GetName(name.Out()))) return {};
    return name.ToString();
}

}  // namespace

HRESULT CQORImportExport::Import(ISBStream* stream, ISBDocumentRoot* root, const VARIANT&) {
    return Cfx::Guarded(CLSID_QORImportExport, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = TreeRootOf(root);
        const std::string name = DocumentName(root);
        ULONG size = 0;
        // Unlike the size check, a failing GetSize keeps its own result code.
        HRESULT hr = stream->GetSize(&size);
        if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
        if (size == 0) throw Cfx::CfxResult(E_UNEXPECTED, "The file is empty");
        CSBStreamBuf buffer(stream);
        std::istream in(&buffer);
        xxLoadQOR reader;
        hr = reader.LoadObjectFromStreamHR(in, &tree, name);
        // The reader reported why (a message identifier) before it gave up.
        if (FAILED(hr)) throw Cfx::CfxResult::Reported(hr);
        return hr;
    });
}

HRESULT CQORImportExport::Export(ISBStream* stream, ISBDocumentRoot* root, const VARIANT& args) {
    return Cfx::Guarded(CLSID_QORImportExport, IID_ISBExporter, [&]() -> HRESULT {
        xxTreeRoot& tree = TreeRootOf(root);
        CfxComPtr<ISBIOArguments> options = ExportArguments(args);
        // The option defaults to false, so the stream's mode is left alone unless asked.
        if (BoolOption(options.Get(), "UnixFormat", false)) {
            const HRESULT hr = stream->SetBinaryMode(VARIANT_TRUE);
            if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
        }
        xxSaveQOR writer;
        switch (WriteThrough(stream, [&](std::ostream& out) { return writer.SaveObjectToStream(out, &tree, "qor"); })) {
            case WriteOutcome::Written: return S_OK;
            // A writer failure carries the writer's own message; a stream failure falls through to
            // the generic text below.
            case WriteOutcome::WriterFailed: throw Cfx::CfxResult(E_FAIL, writer.GetErrorMessage());
            case WriteOutcome::StreamFailed: break;
        }
        throw Cfx::CfxResult(E_FAIL, "The QOR file could not be written");
    });
}

QORToXODImport::QORToXODImport() : InsertPhysicalSystemImport(CLSID_QORImportExport) {}

}  // namespace cartovane
