/*
 * Imports and exports documents within one container root. Import and Export take the component
 * from the user's Choice, or else from the format table row for the file's lowercase extension.
 * They create it in process, connect it to the root, open a file stream and call it with the
 * arguments. Each failure comes back as an Outcome with its HRESULT and a text, which Failure
 * takes from the last-error record when that record is for the same HRESULT.
 */
#include "tools/cartovane/session.h"

#include <algorithm>
#include <cstdio>

#include "base/file_names.h"
#include "base/text.h"
#include "host/streams.h"
#include "library/formats.h"
#include "meso_transformer/meso_transformer.h"

namespace cartovane::tool {

namespace {
std::string Extension(const std::string& path) {
    const std::size_t dot = cartovane::ExtensionStart(path);
    // The extension is lowercased, so "Model.PDB" and "model.pdb" find the same format row. A
    // start at or past the end of the path gives an empty extension.
    return dot < path.size() ? cartovane::text::ToLower(std::string_view(path).substr(dot + 1)) : std::string();
}

const FormatRow* FindExtension(const std::string& path) { return FindFormat(Extension(path)); }
}  // namespace

std::string ResultText(HRESULT hr) {
    char text[16];
    // The HRESULT's bits are written as eight uppercase hex digits, so E_INVALIDARG prints
    // "0x80070057" rather than a negative number.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

Session::Session() : root_(host::ContainerRoot::Create()) {
    host::RegisterHostClasses();
    meso::RegisterMesoDocTransformer();
}

std::string Session::DocumentProgIdFor(const std::string& path, const std::string& fallback) {
    // A known extension decides the document class even when a fallback is given.
    if (const FormatRow* row = FindExtension(path)) return std::string(row->document);
    return fallback.empty() ? std::string(kAtomisticDocument) : fallback;
}

std::string Session::ComponentProgIdFor(const std::string& path) {
    const FormatRow* row = FindExtension(path);
    return row ? std::string(row->component) : std::string();
}

void Session::EchoDiagnostics() {
    root_->Diagnostics().SetListener([](const host::DiagnosticMessage& m) {
        // Severities at or above the error level read "error", exactly the warning level reads
        // "warning", and any other level reads "note".
        const char* kind = m.severity >= SB_DIAG_ERROR ? "error" : m.severity == SB_DIAG_WARNING ? "warning" : "note";
        std::fprintf(stderr, "%s: %s: %s\n", kind, m.source.c_str(), m.text.c_str());
    });
}

std::string Session::LastErrorText() const {
    const Cfx::LastErrorRecord& last = Cfx::GetLastError();
    if (!FAILED(last.hr)) return {};
    std::string text = last.description.empty() ? Cfx::CfxResult::StandardDescription(last.hr) : last.description;
    // The message text is appended only for a nonzero identifier, when messageText is set and
    // gives text, as "description (message)".
    if (last.messageId != 0 && messageText) {
        if (const char* message = messageText(last.messageId)) text += std::string(" (") + message + ")";
    }
    return text;
}

Outcome Session::Failure(HRESULT hr) const {
    // Otherwise the record may belong to an earlier call, so the standard description of hr is
    // given instead.
    if (Cfx::GetLastError().hr == hr) return {hr, LastErrorText()};
    return {hr, Cfx::CfxResult::StandardDescription(hr)};
}

Outcome Session::Import(const std::string& path, host::Arguments& arguments, CfxComPtr<host::Model3dDocument>& document,
                        const Choice& choice) {
    std::string component = choice.importer.empty() ? ComponentProgIdFor(path) : choice.importer;
    if (component.empty()) return {E_INVALIDARG, "No component reads files like " + path};
    try {
        // The document is assigned before the importer exists, so the caller holds it when a later
        // step fails. A class that cannot be created throws CfxResult, which becomes the outcome.
        document = host::Model3dDocument::Create(DocumentProgIdFor(path, choice.document));
    } catch (const Cfx::CfxResult& unknown) {
        return {unknown.Hr(), unknown.Description()};
    }
    document->SetContainerRoot(root_.Get());
    document->SetURL(path);
    CfxComPtr<ISBImporter> importer;
    // The record is cleared here so that Failure sees no record left from before this operation.
    Cfx::ClearLastError();
    HRESULT hr = Cfx::CfxCreateImpl(component, nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter, importer.OutVoid(), false);
    if (FAILED(hr)) return Failure(hr);
    root_->Connect(importer.Get());
    CfxComPtr<ISBStream> stream;
    hr = host::CreateFileStream(path, host::FileMode::Read, stream.Out());
    if (FAILED(hr)) return Failure(hr);
    CfxVariant args = arguments.AsImportArgument();
    hr = importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), args.Get());
    // Any success code from the importer is passed on unchanged.
    return FAILED(hr) ? Failure(hr) : Outcome{hr, {}};
}

Outcome Session::GenerateMask(host::Arguments& arguments, CfxComPtr<host::Model3dDocument>& document) {
    document = host::Model3dDocument::Create(std::string(kMesoDocument));
    document->SetContainerRoot(root_.Get());
    CfxComPtr<ISBImporter> importer;
    Cfx::ClearLastError();
    // Uses the component from the plurion_ascii format row and calls it with a null stream, so the
    // new mesoscale document is built from the arguments alone.
    HRESULT hr = Cfx::CfxCreateImpl(std::string(FindFormat("plurion_ascii")->component), nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ISBImporter, importer.OutVoid(), false);
    if (FAILED(hr)) return Failure(hr);
    CfxVariant args = arguments.AsImportArgument();
    hr = importer->Import(nullptr, static_cast<ISBDocumentRoot*>(document.Get()), args.Get());
    return FAILED(hr) ? Failure(hr) : Outcome{hr, {}};
}

Outcome Session::Export(host::Model3dDocument& document, const std::string& path, host::Arguments& arguments,
                        const Choice& choice) {
    std::string component = choice.exporter.empty() ? ComponentProgIdFor(path) : choice.exporter;
    if (component.empty()) return {E_INVALIDARG, "No component writes files like " + path};
    CfxComPtr<ISBExporter> exporter;
    Cfx::ClearLastError();
    HRESULT hr = Cfx::CfxCreateImpl(component, nullptr, CLSCTX_INPROC_SERVER, IID_ISBExporter, exporter.OutVoid(), false);
    if (FAILED(hr)) return Failure(hr);
    root_->Connect(exporter.Get());
    CfxComPtr<ISBStream> stream;
    hr = host::CreateFileStream(path, host::FileMode::Write, stream.Out());
    if (FAILED(hr)) return Failure(hr);
    CfxVariant args = arguments.AsExportArgument();
    hr = exporter->Export(stream.Get(), static_cast<ISBDocumentRoot*>(&document), args.Get());
    if (FAILED(hr)) return Failure(hr);
    // Only a complete export replaces the file; released uncommitted, the stream leaves it be.
    if (HRESULT committed = host::CommitFileStream(stream.Get()); FAILED(committed)) return Failure(committed);
    // The outcome keeps the export's result, not the commit's.
    return Outcome{hr, {}};
}

}  // namespace cartovane::tool
