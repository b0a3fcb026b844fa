/*
 * Connects the CAR/MDF reader and writer to the host's import and export calls. Import reads the
 * host's options, opens a diagnostics connection unless warnings are suppressed, requires a file
 * path and a nonzero size, and hands the stream to xxLoadCAR, which also looks for the MDF beside
 * that path. Export writes CAR and MDF through xxSaveCAR, posts a warning when atom-set
 * information was lost, and turns an unfinished write into E_FAIL carrying the last recorded
 * error.
 */
#include "formats/carmdf/car_component.h"

#include <istream>

#include "formats/carmdf/car_reader.h"
#include "formats/carmdf/car_writer.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/component_options.h"
#include "frame/messages.h"
#include "host/streams.h"

namespace cartovane {

namespace {
// Returned by Export in place of S_OK when the writer warned about the atom sets; its severity bit
// is clear, so FAILED() does not count it as an error.
constexpr HRESULT kInformationLost = 0x00040001;
}  // namespace

HRESULT CCARImportExport::Import(ISBStream* stream, ISBDocumentRoot* root, const VARIANT& args) {
    return Cfx::Guarded(CLSID_CARImportExport, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = TreeRootOf(root);

        CfxComPtr<ISBIOArguments> options = ImportArguments(args);
        // Options absent from args take these defaults: bonds are calculated when no MDF is read,
        // and warnings are posted.
        bool calculateBonds = BoolOption(options.Get(), "CalculateBondsIfNoMDF", true);
        bool suppressWarnings = BoolOption(options.Get(), "SuppressWarningMessages", false);

        CfxComPtr<ISBDiagnosticsConnection> connection;
        // With warnings suppressed the connection stays null, and every warning the reader posts
        // is then dropped.
        if (!suppressWarnings) connection = DiagnosticsFor(*this, "CAR/MDF importer", DiagnosticsNeed::Required);

        xxLoadCAR reader;
        std::string path;
        // The path is needed as well as the stream: the reader names the root after it and looks
        // for the MDF beside it.
        HRESULT hr = FilePathOf(stream, path);
        if (FAILED(hr)) {
            CfxReportError(E_UNEXPECTED, CLSID_CARImportExport, msg::CARLOAD_FILE_STREAM);
            throw Cfx::CfxResult::Reported(hr);
        }
        CSBStreamBuf buffer(stream);
        std::istream in(&buffer);
        ULONG size = 0;
        hr = stream->GetSize(&size);
        if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
        // An empty stream is refused here, before the reader could report it as a text of the
        // wrong format.
        if (size == 0) throw Cfx::CfxResult(E_UNEXPECTED, "The file is empty");
        return reader.LoadCarMdfFile(in, tree, path, connection.Get(), calculateBonds);
    });
}

HRESULT CCARImportExport::Export(ISBStream* stream, ISBDocumentRoot* root, const VARIANT& args) {
    return Cfx::Guarded(CLSID_CARImportExport, IID_ISBExporter, [&]() -> HRESULT {
        // Nothing to write is a failure, as it is for the import: never S_OK with no file.
        xxTreeRoot& tree = TreeRootOf(root);

        xxSaveCAR writer;
        std::string path;
        HRESULT hr = FilePathOf(stream, path);
        if (FAILED(hr)) return hr;

        CfxComPtr<ISBDiagnosticsConnection> connection =
            DiagnosticsFor(*this, "Car/Mdf Export", DiagnosticsNeed::IfConnected);

        CfxComPtr<ISBIOArguments> options = ExportArguments(args);
        // UnixFormat both switches the stream to binary mode and is passed to the writer; without
        // it the stream's mode is left as it is.
        bool unixFormat = BoolOption(options.Get(), "UnixFormat", false);
        if (unixFormat) {
            hr = stream->SetBinaryMode(VARIANT_TRUE);
            if (FAILED(hr)) throw Cfx::CfxResult::WithStandardDescription(hr);
        }

        // The CAR takes its file's place together with the MDF, once both are complete.
        writer.SetCarStream(stream);
        // The writer clears this when it warns about atom sets; the flag then selects the warning
        // below and the return code.
        bool noAtomSetWarnings = true;
        const WriteOutcome outcome = WriteThrough(stream, [&](std::ostream& out) {
            return writer.WriteCarAndMdf(out, tree, path, connection.Get(), noAtomSetWarnings, unixFormat);
        });
        if (!noAtomSetWarnings && connection) {
            CfxBSTR text("Saving file " + path +
                         " - As a result of the preceding warnings, some information will be lost "
                         "from the atomset portion of the mdf file");
            connection->PostMessage(SB_DIAG_WARNING, text.Get());
        }
        // The writer (or the stream) recorded what failed, and the writer its message, before it
        // gave up: the failure says so, with the HRESULT the host is given.
        if (outcome != WriteOutcome::Written) {
            const Cfx::LastErrorRecord& report = Cfx::GetLastError();
            throw Cfx::CfxResult(E_FAIL, report.description, report.messageId);
        }
        return noAtomSetWarnings ? S_OK : kInformationLost;
    });
}

CARToXODImport::CARToXODImport() : InsertPhysicalSystemImport(CLSID_CARImportExport) {}

}  // namespace cartovane
