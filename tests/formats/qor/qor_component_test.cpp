// The QOR component and the QOR insertion component through the host stand-in.
#include "formats/qor/qor_component.h"

#include <gtest/gtest.h>

#include <string>

#include "datamodel/atomistic.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/library_components.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"

namespace {

using namespace cartovane;

// A model labelled "water" with two atoms, an oxygen with charge and force-field type and a
// hydrogen, joined by one bond, after the header line the reader requires.
const char kQor[] =
    "# QOR DRAVIK4 DataModel File Version 4 0\n"
    "(1 Model\n"
    "  (A C Label \"water\")\n"
    "  (2 Atom\n"
    "    (A C ACL \"8 O\")\n"
    "    (A D XYZ (0 0 0.125))\n"
    "    (A F Charge -0.75)\n"
    "    (A C FFType \"o*\")\n"
    "  )\n"
    "  (3 Atom\n"
    "    (A C ACL \"0 H\")\n"
    "    (A D XYZ (0 0.75 -0.5))\n"
    "  )\n"
    "  (4 Bond\n"
    "    (A O Atom1 2)\n"
    "    (A O Atom2 3)\n"
    "  )\n"
    ")\n";

// Each test has its own temporary directory. Imported writes kQor to "water.qor" there, so later
// tests can open that file again.
class QorComponent : public cvtest::ConnectedComponentTest {
protected:
    // Imports kQor into a fresh atomistic document and fails the test, showing the last error,
    // unless the import succeeds.
    CfxComPtr<host::Model3dDocument> Imported() {
        CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(dir.Put("water.qor", kQor), host::FileMode::Read, stream.Out()), S_OK);
        EXPECT_EQ(Create<ISBImporter>("SDCartovane.QORImportExport")
                      ->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()),
                  S_OK)
            << Cfx::GetLastError().description;
        return document;
    }
    cvtest::TempDir dir;
};

TEST_F(QorComponent, ImportReadsTheModel) {
    CfxComPtr<host::Model3dDocument> document = Imported();
    // The model's Label becomes the name of the tree.
    EXPECT_EQ(document->Tree().GetName(), "water");
    EXPECT_EQ(document->Tree().DescendentsOf<xxAtom3d>().size(), 2u);
    EXPECT_EQ(document->Tree().DescendentsOf<xxBond>().size(), 1u);
}

// One importer and one document serve every case in turn, so each failing import must leave the
// document unchanged for the next.
TEST_F(QorComponent, ImportFailures) {
    auto importer = Create<ISBImporter>("SDCartovane.QORImportExport");
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    ISBDocumentRoot* target = document.Get();

    cvtest::RecordingStream empty;
    // An empty stream fails before any parsing and adds nothing to the tree.
    EXPECT_EQ(importer->Import(&empty, target, CfxVariant().Get()), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "The file is empty");
    EXPECT_EQ(document->Tree().NumChildren(), 0u);

    cvtest::RecordingStream noSize(kQor);
    noSize.FailNth(cvtest::RecordingStream::Op::GetSize, 1, E_ACCESSDENIED);
    // A GetSize failure is returned unchanged as the import's result.
    EXPECT_EQ(importer->Import(&noSize, target, CfxVariant().Get()), E_ACCESSDENIED);

    // A format error: the reader's report, with the component's class and the importer.
    cvtest::RecordingStream headless("(1 Model\n)\n");
    // Without the header line the reader reports QORLOAD_NOHEADER. The error names the QOR
    // component's class and the importer interface.
    EXPECT_EQ(importer->Import(&headless, target, CfxVariant().Get()), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().messageId, msg::QORLOAD_NOHEADER);
    EXPECT_EQ(Cfx::GetLastError().clsid, CLSID_QORImportExport);
    EXPECT_EQ(Cfx::GetLastError().iid, IID_ISBImporter);

    // A value the data model refuses ends the import with its text, never a crash.
    cvtest::RecordingStream refused("# QOR DRAVIK4 DataModel File Version 4 0\n(1 Model\n  (2 Atom\n    (A C ACL \"6 Qq\")\n  )\n)\n");
    // The element symbol "Qq" is refused by the data model, and the import returns E_INVALIDARG.
    EXPECT_EQ(importer->Import(&refused, target, CfxVariant().Get()), E_INVALIDARG);
}

// The UnixFormat option decides line ends. True or the integer 1 gives LF only. No option, false
// or a text value keeps CR in the output.
TEST_F(QorComponent, ExportLineEndsFollowUnixFormat) {
    CfxComPtr<host::Model3dDocument> document = Imported();
    struct Case {
        const char* what;
        CfxVariant value;
        bool lfOnly;
    } cases[] = {
        {"no option", CfxVariant(), false},
        {"true", CfxVariant(true), true},
        {"false", CfxVariant(false), false},
        {"the integer 1", CfxVariant(std::int32_t{1}), true},
        {"a text is ignored", CfxVariant(std::string_view("1")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.File("out.qor");
        CfxComPtr<ISBStream> stream;
        ASSERT_EQ(host::CreateFileStream(out, host::FileMode::Write, stream.Out()), S_OK);
        CfxComPtr<host::Arguments> args = host::Arguments::Create();
        // The option is set only when the case gives a value, so "no option" exports with an empty
        // argument list.
        if (c.value.Get().vt != VT_EMPTY) args->SetValue("UnixFormat", c.value);
        ASSERT_EQ(Create<ISBExporter>("SDCartovane.QORImportExport")
                      ->Export(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), args->AsExportArgument().Get()),
                  S_OK);
        // The file holds the text only after the commit, so it is committed and released before it
        // is read.
        ASSERT_EQ(host::CommitFileStream(stream.Get()), S_OK);  // as the host does after an export
        stream.Reset();
        const std::string text = cvtest::TempDir::Slurp(out);
        // Whatever the line ends, the output starts with the format header.
        ASSERT_EQ(text.rfind("# QOR DRAVIK4 DataModel File Version 4 0", 0), 0u);
        EXPECT_EQ(text.find('\r') == std::string::npos, c.lfOnly);
    }
    // Arguments given as an interface value are not read.
    const std::string out = dir.File("iface.qor");
    CfxComPtr<ISBStream> stream;
    ASSERT_EQ(host::CreateFileStream(out, host::FileMode::Write, stream.Out()), S_OK);
    CfxComPtr<host::Arguments> args = host::Arguments::Create();
    args->SetValue("UnixFormat", CfxVariant(true));
    // The same option passed as the import argument is not read, so the output keeps its CRs.
    ASSERT_EQ(Create<ISBExporter>("SDCartovane.QORImportExport")
                  ->Export(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), args->AsImportArgument().Get()),
              S_OK);
    ASSERT_EQ(host::CommitFileStream(stream.Get()), S_OK);
    stream.Reset();
    EXPECT_NE(cvtest::TempDir::Slurp(out).find('\r'), std::string::npos);
}

// Both a write that fails outright and a stream that takes only 10 bytes must fail the export with
// E_FAIL, the same text and the exporter interface.
TEST_F(QorComponent, AFailedOrShortWriteFailsTheExport) {
    CfxComPtr<host::Model3dDocument> document = Imported();
    auto exporter = Create<ISBExporter>("SDCartovane.QORImportExport");
    for (bool shortWrite : {false, true}) {
        SCOPED_TRACE(shortWrite);
        cvtest::RecordingStream stream;
        if (shortWrite) stream.SetWriteLimit(10);
        else stream.FailNth(cvtest::RecordingStream::Op::Write, 1);
        EXPECT_EQ(exporter->Export(&stream, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), E_FAIL);
        EXPECT_EQ(Cfx::GetLastError().description, "The QOR file could not be written");
        EXPECT_EQ(Cfx::GetLastError().iid, IID_ISBExporter);
    }
}

// The insertion component adds the file's content to the document. Importing water.qor again into
// the already imported document gives 2 + 2 = 4 atoms.
TEST_F(QorComponent, InsertionAddsTheFilesContentToAnOpenDocument) {
    CfxComPtr<host::Model3dDocument> document = Imported();
    auto inserter = Create<ISBImporter>("SDCartovane.QORToXODImport");
    CfxComPtr<ISBStream> stream;
    ASSERT_EQ(host::CreateFileStream(dir.File("water.qor"), host::FileMode::Read, stream.Out()), S_OK);
    ASSERT_EQ(inserter->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), S_OK)
        << Cfx::GetLastError().description;
    EXPECT_EQ(document->Tree().DescendentsOf<xxAtom3d>().size(), 4u);
}

}  // namespace
