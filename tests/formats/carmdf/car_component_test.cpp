// The CAR/MDF component and the CAR insertion component through the host stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "datamodel/atomistic.h"
#include "datamodel/symmetry/system.h"
#include "formats/carmdf/car_component.h"
#include "frame/clsids.h"
#include "library/component_table.h"
#include "frame/messages.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/library_components.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"
#include "support/unwritable_file.h"

namespace {

using namespace cartovane;

// A non-periodic CAR text of one water molecule: three atom records in residue HOH 1 between the
// header lines and two closing "end" lines. Each test writes it with no MDF beside it, so any
// bonds found on import come from calculation.
const char kCar[] =
    "!KORVEN archive 3\n"
    "PBC=OFF\n"
    "water\n"
    "!DATE Thu Dec 10 12:00:00 2026\n"
    "O1       2.000000000    2.000000000    2.000000000 HOH  1      o*      O  -0.820\n"
    "H1       2.957000000    2.000000000    2.000000000 HOH  1      h*      H   0.410\n"
    "H2       1.760000000    2.927000000    2.000000000 HOH  1      h*      H   0.410\n"
    "end\n"
    "end\n";

// Each test gets a fresh temporary directory in dir. It reads the host root's diagnostics through
// root, and builds components by ProgID with Create from the base fixture.
class CarComponent : public cvtest::ConnectedComponentTest {
protected:
    // Builds a new atomistic document and opens path for reading, then hands both to the CAR
    // importer with args. A failed open is flagged with EXPECT rather than ASSERT, so the HRESULT
    // returned is always the importer's own.
    HRESULT Import(const std::string& path, CfxVariant args, CfxComPtr<host::Model3dDocument>& document) {
        document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        return Create<ISBImporter>("SDCartovane.CARImportExport")
            ->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), args.Get());
    }

    // Visits every descendant of tree and adds one for each object for which IsA(type) holds. The
    // visitor returns true for every object.
    static std::size_t Count(const xxTreeRoot& tree, unsigned type) {
        std::size_t n = 0;
        tree.ForEachDescendent([&](xxObject& o) {
            n += o.IsA(type) ? 1 : 0;
            return true;
        });
        return n;
    }

    // Files written here are read back by path. They live only as long as the fixture.
    cvtest::TempDir dir;
};

// Three atom records give three atoms. The two bonds must come from the default bond calculation,
// since no MDF is beside water.car.
TEST_F(CarComponent, MissingMdfWarnsOnceAndCalculatesBondsByDefault) {
    std::string car = dir.Put("water.car", kCar);
    CfxComPtr<host::Model3dDocument> document;
    ASSERT_EQ(Import(car, CfxVariant(), document), S_OK);
    EXPECT_EQ(Count(document->Tree(), xxAtom3d::classType), 3u);
    EXPECT_EQ(Count(document->Tree(), xxBond::classType), 2u);
    // The missing MDF is reported exactly once, by the CAR/MDF importer, with severity 2.
    ASSERT_EQ(root->Diagnostics().Messages().size(), 1u);
    EXPECT_EQ(root->Diagnostics().Messages()[0].source, "CAR/MDF importer");
    EXPECT_EQ(root->Diagnostics().Messages()[0].severity, 2);
}

// Each case sets one named option and checks the bond count and the number of diagnostics. Only a
// boolean value passed in the import-argument form changes anything: the text "false", or a true
// value inside an export-style array, leaves the defaults of two bonds and one warning.
TEST_F(CarComponent, ImportOptionsCountOnlyAsBooleansInAnInterfaceValue) {
    std::string car = dir.Put("water.car", kCar);
    struct Case {
        const char* what;
        const char* name;
        CfxVariant value;
        bool asArray;
        std::size_t bonds;
        std::size_t messages;
    } cases[] = {
        {"no bonds", "CalculateBondsIfNoMDF", CfxVariant(false), false, 0, 1},
        {"bond switch as text is ignored", "CalculateBondsIfNoMDF", CfxVariant(std::string_view("false")), false, 2, 1},
        {"suppressed warnings", "SuppressWarningMessages", CfxVariant(true), false, 2, 0},
        {"options in an array are not read", "SuppressWarningMessages", CfxVariant(true), true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // root is shared by every case, so its messages are cleared first. Without this, each
        // case's count would include the warnings of the cases before it.
        root->Diagnostics().Clear();
        CfxComPtr<host::Arguments> args = host::Arguments::Create();
        args->SetValue(c.name, c.value);
        CfxComPtr<host::Model3dDocument> document;
        // asArray picks the export-argument form of the same Arguments object. This is the form
        // the importer must not read its options from.
        ASSERT_EQ(Import(car, c.asArray ? args->AsExportArgument() : args->AsImportArgument(), document), S_OK);
        EXPECT_EQ(Count(document->Tree(), xxBond::classType), c.bonds);
        EXPECT_EQ(root->Diagnostics().Messages().size(), c.messages);
    }
}

// One importer and one target document serve four imports, each failing in its own way. The
// last-error record is checked after each one.
TEST_F(CarComponent, ImportFailures) {
    auto importer = Create<ISBImporter>("SDCartovane.CARImportExport");
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    ISBDocumentRoot* target = document.Get();

    // A stream with no file behind it: the URL message and the query's failure.
    CfxComPtr<ISBStream> memory = host::CreateMemoryStream(std::vector<char>(kCar, kCar + sizeof kCar - 1));
    EXPECT_EQ(importer->Import(memory.Get(), target, CfxVariant().Get()), E_NOINTERFACE);
    // The failure returned is the one recorded, with the message identifier.
    EXPECT_EQ(Cfx::GetLastError().hr, E_NOINTERFACE);
    EXPECT_EQ(Cfx::GetLastError().messageId, msg::CARLOAD_FILE_STREAM);
    EXPECT_EQ(document->Tree().NumChildren(), 0u);

    // An empty file.
    CfxComPtr<ISBStream> empty;
    // A zero-length file fails with E_UNEXPECTED, and the description names the empty file.
    ASSERT_EQ(host::CreateFileStream(dir.Put("empty.car", ""), host::FileMode::Read, empty.Out()), S_OK);
    EXPECT_EQ(importer->Import(empty.Get(), target, CfxVariant().Get()), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "The file is empty");

    // A document without the direct interface: the query's failure, unchanged.
    CfxComPtr<host::Arguments> notADocument = host::Arguments::Create();
    CfxComPtr<ISBStream> file;
    // An Arguments object passed as the target lacks the document interface. The HRESULT of that
    // failed query is returned unchanged.
    ASSERT_EQ(host::CreateFileStream(dir.Put("w.car", kCar), host::FileMode::Read, file.Out()), S_OK);
    EXPECT_EQ(importer->Import(file.Get(), reinterpret_cast<ISBDocumentRoot*>(notADocument.Get()), CfxVariant().Get()),
              E_NOINTERFACE);

    // Not a CAR file at all.
    CfxComPtr<ISBStream> text;
    // A single line of plain text is rejected as not being CAR format, with the CARLOAD_CAR_FORMAT
    // message.
    ASSERT_EQ(host::CreateFileStream(dir.Put("bad.car", "hello\n"), host::FileMode::Read, text.Out()), S_OK);
    EXPECT_EQ(importer->Import(text.Get(), target, CfxVariant().Get()), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().messageId, msg::CARLOAD_CAR_FORMAT);
}

TEST_F(CarComponent, ExportLineEndsFollowUnixFormatInBothFiles) {
    std::string car = dir.Put("water.car", kCar);
    CfxComPtr<host::Model3dDocument> document;
    ASSERT_EQ(Import(car, CfxVariant(), document), S_OK);
    // The same imported document is exported twice, with UnixFormat false and then true, each time
    // to a file of its own.
    for (bool unix : {false, true}) {
        SCOPED_TRACE(unix);
        std::string out = dir.File(unix ? "unix.car" : "dos.car");
        CfxComPtr<ISBStream> stream;
        ASSERT_EQ(host::CreateFileStream(out, host::FileMode::Write, stream.Out()), S_OK);
        CfxComPtr<host::Arguments> args = host::Arguments::Create();
        args->SetValue("UnixFormat", CfxVariant(unix));
        auto exporter = Create<ISBExporter>("SDCartovane.CARImportExport");
        ASSERT_EQ(exporter->Export(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()),
                                   args->AsExportArgument().Get()),
                  S_OK);
        // The stream is released before either file is read back.
        stream.Reset();
        std::string carText = cvtest::TempDir::Slurp(out);
        // The MDF's name is the CAR's with its last four characters replaced: for example
        // "dos.car" becomes "dos.mdf".
        std::string mdfText = cvtest::TempDir::Slurp(out.substr(0, out.size() - 4) + ".mdf");
        ASSERT_FALSE(carText.empty());
        ASSERT_FALSE(mdfText.empty());
        // A carriage return must appear in both files exactly when UnixFormat is false. On
        // failure, the first 40 characters of the file are printed.
        for (const std::string* text : {&carText, &mdfText})
            EXPECT_EQ(text->find('\r') == std::string::npos, unix) << text->substr(0, 40);
    }
}

// A periodic model keeps every atom of its cell through a CAR file: the images its CAR file lists,
// and those its crystal import made to complete the cell (an XTL file, an XSD document of one);
// reading the CAR file written finds the same images again.
TEST_F(CarComponent, APeriodicModelKeepsItsImages) {
    // The XTL crystal is read from the examples directory next to the test data. It serves as a
    // source and also yields the XSD document.
    const std::string xtl = std::string(CARTOVANE_TEST_DATA) + "/../../examples/rock_salt.xtl";
    // The rock-salt cell lists four Na and four Cl sites of Fm-3m. Importing them gives two atoms
    // and six images.
    const std::string car = dir.Put("salt.car",
                                    "!KORVEN archive 3\nPBC=ON\nsalt\n!DATE\n"
                                    "PBC    5.6402    5.6402    5.6402   90.0000   90.0000   90.0000 (Fm-3m)\n"
                                    "Na1      0.000000000    0.000000000    0.000000000 NACL 1      na+     Na  1.000\n"
                                    "Na2      0.000000000    2.820100000    2.820100000 NACL 1      na+     Na  1.000\n"
                                    "Na3      2.820100000    0.000000000    2.820100000 NACL 1      na+     Na  1.000\n"
                                    "Na4      2.820100000    2.820100000    0.000000000 NACL 1      na+     Na  1.000\n"
                                    "Cl1      2.820100000    2.820100000    2.820100000 NACL 1      cl-     Cl -1.000\n"
                                    "Cl2      2.820100000    0.000000000    0.000000000 NACL 1      cl-     Cl -1.000\n"
                                    "Cl3      0.000000000    2.820100000    0.000000000 NACL 1      cl-     Cl -1.000\n"
                                    "Cl4      0.000000000    0.000000000    2.820100000 NACL 1      cl-     Cl -1.000\n"
                                    "end\nend\n");
    // Imports path into a new document whose URL is set to that path first. On failure, the
    // importer's last-error description is printed with the path.
    auto load = [&](const char* progId, const std::string& path) {
        CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        document->SetURL(path);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        EXPECT_EQ(Create<ISBImporter>(progId)->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()),
                                                      CfxVariant().Get()),
                  S_OK)
            << path << ": " << Cfx::GetLastError().description;
        return document;
    };
    // Exports and then commits the stream. Without the commit the written file would not take
    // path's place.
    auto save = [&](const char* progId, host::Model3dDocument& document, const std::string& path) {
        CfxComPtr<ISBStream> stream;
        ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Write, stream.Out()), S_OK);
        ASSERT_EQ(Create<ISBExporter>(progId)->Export(stream.Get(), static_cast<ISBDocumentRoot*>(&document),
                                                      CfxVariant().Get()),
                  S_OK);
        ASSERT_EQ(host::CommitFileStream(stream.Get()), S_OK);
    };
    // Each atom by element and place, and an image by its parent's place and its operator.
    auto atoms = [](const xxTreeRoot& tree) {
        // The model may have no symmetry system. In that case no line gets the image suffix.
        const xxSymmetrySystem* system = xxMatterSymmetrySystem::FirstOf(tree);
        auto place = [](const xxObject& o) {
            const xxPoint3d p = o.As<xxMatter>()->GetXYZ();
            // Values below 5e-5 in magnitude print as 0, so -0.00001 gives "0.0000" rather than
            // "-0.0000". Without this, sign noise alone would break the comparison.
            auto round = [](double v) { return std::abs(v) < 5e-5 ? 0.0 : v; };  // no "-0.0000"
            char text[64];
            std::snprintf(text, sizeof text, "(%.4f %.4f %.4f)", round(p.x), round(p.y), round(p.z));
            return std::string(text);
        };
        std::vector<std::string> out;
        tree.ForEachDescendent([&](xxObject& o) {
            if (const auto* atom = o.As<xxAtom3d>()) {
                std::string line = std::string(atom->GetElementSymbol()) + " " + place(o);
                if (system && system->IsSymmetryImage(o))
                    line += " image of " + place(*system->GetSymmetryParent(o)) + " #" +
                            std::to_string(system->GetSymmetryElement(o).GetOperatorNumber());
                out.push_back(line);
            }
            return true;
        });
        return out;
    };
    // The crystal is read once and saved as XSD, so the third case reads a document made from it.
    auto xsdDocument = load("SDCartovane.XTLImportExport", xtl);
    save("SDCartovane.XSDImportExport", *xsdDocument.Get(), dir.File("salt.xsd"));
    struct Case {
        const char* what;
        const char* progId;
        std::string path;
    } cases[] = {
        {"a CAR file", "SDCartovane.CARImportExport", car},
        {"an XTL crystal", "SDCartovane.XTLImportExport", xtl},
        {"an XSD document", "SDCartovane.XSDImportExport", dir.File("salt.xsd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = load(c.progId, c.path);
        const std::vector<std::string> before = atoms(source->Tree());
        // Each source must hold eight atoms, of which six are images. That leaves one parent per
        // element.
        ASSERT_EQ(before.size(), 8u);
        ASSERT_EQ(std::count_if(before.begin(), before.end(), [](const std::string& a) { return a.find("image") != std::string::npos; }), 6);
        const std::string out = dir.File("out.car");
        save("SDCartovane.CARImportExport", *source.Get(), out);
        std::istringstream text(cvtest::TempDir::Slurp(out));
        std::size_t atomLines = 0;
        // Only atom records reach 80 characters. The header, cell and "end" lines are shorter, so
        // the lines counted equal the atoms written, images included.
        for (std::string line; std::getline(text, line);) atomLines += line.size() >= 80 ? 1 : 0;
        EXPECT_EQ(atomLines, 8u);
        // Reading the written CAR back must rebuild the same list, in order: each image under the
        // same parent and operator.
        EXPECT_EQ(atoms(load("SDCartovane.CARImportExport", out)->Tree()), before);
    }
}

TEST_F(CarComponent, ExportWithNothingToWriteFails) {
    auto exporter = Create<ISBExporter>("SDCartovane.CARImportExport");
    std::string out = dir.File("none.car");
    CfxComPtr<ISBStream> stream;
    ASSERT_EQ(host::CreateFileStream(out, host::FileMode::Write, stream.Out()), S_OK);
    CfxComPtr<host::Arguments> notADocument = host::Arguments::Create();
    // A target without the document interface fails the export.
    EXPECT_TRUE(FAILED(exporter->Export(stream.Get(), reinterpret_cast<ISBDocumentRoot*>(notADocument.Get()),
                                        CfxVariant().Get())));
    // No file path: nothing is written anywhere.
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    // A memory stream has no file path, so no MDF path can be derived. The export fails, and the
    // stream must stay empty.
    CfxComPtr<ISBStream> memory = host::CreateMemoryStream();
    EXPECT_TRUE(FAILED(exporter->Export(memory.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get())));
    EXPECT_TRUE(host::MemoryStreamBytes(memory.Get()).empty());
}

// A writer that gives up has reported why; the export's own failure carries that report, so
// the host finds the message identifier with the HRESULT it was given, and a description that
// says what failed before the message's text.
TEST_F(CarComponent, ExportFailureCarriesTheWritersMessage) {
    CfxComPtr<host::Model3dDocument> water;
    ASSERT_EQ(Import(dir.Put("water.car", kCar), CfxVariant(), water), S_OK);
    // A directory named blocked.mdf sits where the MDF beside blocked.car would go. The
    // description states that it is not a regular file.
    std::filesystem::create_directory(dir.File("blocked.mdf"));  // no MDF can be written there
    // Two symmetry systems in one tree are a model no CAR file can hold. The writer refuses it
    // with CARSAVE_WRONG_CELL_INFO.
    CfxComPtr<host::Model3dDocument> twoCells = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    twoCells->Tree().CreateChild<xxMultiScaleSymmetrySystem>();
    twoCells->Tree().CreateChild<xxMultiScaleSymmetrySystem>();
    struct Case {
        const char* what;
        host::Model3dDocument* document;
        std::string car;
        std::int32_t message;
        std::string description;
    } cases[] = {
        {"an MDF that cannot be written over", water.Get(), dir.File("blocked.car"), msg::CARSAVE,
         "The MDF file " + dir.File("blocked.mdf") + " cannot be written over: it is not a regular file"},
        {"a model no CAR file holds", twoCells.Get(), dir.File("two.car"), msg::CARSAVE_WRONG_CELL_INFO,
         "The model's atoms lie in more than one symmetry system, or partly outside its symmetry system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfxComPtr<ISBStream> stream;
        ASSERT_EQ(host::CreateFileStream(c.car, host::FileMode::Write, stream.Out()), S_OK);
        // Clears the last-error record, so the record read below can only come from this export.
        Cfx::ClearLastError();
        auto exporter = Create<ISBExporter>("SDCartovane.CARImportExport");
        // Both cases fail with E_FAIL. The record carries the writer's message and description,
        // and the CLSID and IID of the exporter that was called.
        EXPECT_EQ(exporter->Export(stream.Get(), static_cast<ISBDocumentRoot*>(c.document), CfxVariant().Get()), E_FAIL);
        const Cfx::LastErrorRecord& last = Cfx::GetLastError();
        EXPECT_EQ(last.hr, E_FAIL);
        EXPECT_EQ(last.messageId, c.message);
        EXPECT_EQ(last.description, c.description);
        EXPECT_EQ(last.clsid, CLSID_CARImportExport);
        EXPECT_EQ(last.iid, IID_ISBExporter);
    }
}

// ---- an export replaces the CAR/MDF pair whole or not at all

// The files of a directory that are no temporary ones, with their contents.
std::map<std::string, std::string> Files(const cvtest::TempDir& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& name : dir.Names())
        if (!name.starts_with(".")) out[name] = cvtest::TempDir::Slurp(dir.File(name));
    return out;
}
// Counts the names starting with "." that an export left behind.
std::size_t Temporaries(const cvtest::TempDir& dir) {
    std::size_t n = 0;
    for (const std::string& name : dir.Names()) n += name.starts_with(".") ? 1 : 0;
    return n;
}

// Every test starts from the imported water model and an old out.car/out.mdf pair. Their contents
// are snapshotted in before, so a failed export can be checked to have changed nothing.
class CarExportSafety : public CarComponent {
protected:
    void SetUp() override {
        CarComponent::SetUp();
        ASSERT_EQ(Import(dir.Put("water.car", kCar), CfxVariant(), document), S_OK);
        // The pair a failed export must leave as it is.
        car = dir.Put("out.car", "old car\n");
        mdf = dir.Put("out.mdf", "old mdf\n");
        before = Files(dir);
    }
    // Export as the tool does, committing only what succeeded; the HRESULT and the message.
    std::pair<HRESULT, std::int32_t> ExportTo(ISBStream* stream) {
        auto exporter = Create<ISBExporter>("SDCartovane.CARImportExport");
        CfxComPtr<host::Arguments> args = host::Arguments::Create();
        Cfx::ClearLastError();
        HRESULT hr = exporter->Export(stream, static_cast<ISBDocumentRoot*>(document.Get()), args->AsExportArgument().Get());
        const std::int32_t message = Cfx::GetLastError().messageId;
        description = Cfx::GetLastError().description;
        if (SUCCEEDED(hr)) hr = host::CommitFileStream(stream);
        return {hr, message};
    }
    // Opens the old out.car for writing and exports into it, as the tool would.
    std::pair<HRESULT, std::int32_t> ExportToFile() {
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(car, host::FileMode::Write, stream.Out()), S_OK);
        return ExportTo(stream.Get());
    }

    CfxComPtr<host::Model3dDocument> document;
    std::string car, mdf;
    std::map<std::string, std::string> before;
    std::string description;  // of the last export's failure
};

TEST_F(CarExportSafety, ACompleteExportReplacesBothFilesKeepingTheirPermissions) {
    // Distinct modes on the two old files show that each replacement keeps its own file's
    // permissions.
    ASSERT_EQ(::chmod(car.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(mdf.c_str(), 0600), 0);
    EXPECT_EQ(ExportToFile().first, S_OK);
    EXPECT_TRUE(cvtest::TempDir::Slurp(car).starts_with("!KORVEN archive 3"));
    EXPECT_TRUE(cvtest::TempDir::Slurp(mdf).starts_with("!KORVEN molecular_data 4"));
    struct stat st {};
    ASSERT_EQ(::stat(car.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(mdf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A complete export leaves no temporary behind.
    EXPECT_EQ(Temporaries(dir), 0u);
}

// The CAR's stream fails: a write midway, or every write from one on (a full disk, the stream
// recording its failure as the host's do: the writer's report must still be what the host gets).
TEST_F(CarExportSafety, AFailedCarStreamReplacesNothing) {
    using Op = cvtest::RecordingStream::Op;
    // onward false fails only the first write. onward true fails every write from the first on.
    // RecordLastError makes the stream report its own failure as well, and the export must still
    // return the writer's message.
    for (const bool onward : {false, true}) {
        SCOPED_TRACE(onward ? "every write from the first" : "a write");
        cvtest::RecordingStream stream;
        stream.SetFilePath(car);
        stream.RecordLastError(true);
        if (onward) stream.FailFrom(Op::Write, 1, STG_E_WRITEFAULT);
        else stream.FailNth(Op::Write, 1, STG_E_WRITEFAULT);
        const auto [hr, message] = ExportTo(&stream);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(message, msg::CARSAVE);
        // A failed export never commits the CAR stream, so both old files keep their contents.
        EXPECT_TRUE(stream.CallsOf(Op::Commit).empty());
        EXPECT_EQ(Files(dir), before);
        EXPECT_EQ(Temporaries(dir), 0u) << testing::PrintToString(dir.Names());
    }
}

TEST_F(CarExportSafety, AnUnwritableMdfReplacesNothing) {
    cvtest::UnwritableFile unwritable(mdf);
    // The test is skipped when the platform offers no way to make the file unwritable.
    if (!unwritable.Possible()) GTEST_SKIP() << "no way to make a file unwritable here";
    const auto [hr, message] = ExportToFile();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(message, msg::CARSAVE);
    // What failed first, with the system's reason (the mode for a user, the immutable flag for root).
    EXPECT_EQ(description, "The MDF file " + mdf + " cannot be written over: " +
                               (::geteuid() == 0 ? "Operation not permitted" : "Permission denied"));
    EXPECT_EQ(Files(dir), before);
    EXPECT_EQ(Temporaries(dir), 0u) << testing::PrintToString(dir.Names());
}

// A file-size limit stops the export in the CAR or in the MDF (a full disk fails writes alike).
TEST_F(CarExportSafety, AFileSizeLimitReplacesNothing) {
    // Exports once into a separate directory and measures the CAR's size. The limits below are
    // derived from that size.
    const std::size_t carSize = [&] {
        cvtest::TempDir probe;
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(probe.File("probe.car"), host::FileMode::Write, stream.Out()), S_OK);
        auto exporter = Create<ISBExporter>("SDCartovane.CARImportExport");
        EXPECT_EQ(exporter->Export(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), S_OK);
        EXPECT_EQ(host::CommitFileStream(stream.Get()), S_OK);
        return cvtest::TempDir::Slurp(probe.File("probe.car")).size();
    }();
    // At over 100 bytes, half the size is a limit the CAR cannot fit under.
    ASSERT_GT(carSize, 100u);
    struct Case {
        const char* what;
        rlim_t limit;
        std::int32_t message;
    } cases[] = {
        {"in the CAR", static_cast<rlim_t>(carSize / 2), msg::CARSAVE},
        {"in the MDF", static_cast<rlim_t>(carSize + 1), msg::CARSAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child process: the limit stays with it.
        auto limited = [&] {
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
            // the process. The export can then report its failure.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const auto [hr, message] = ExportToFile();
            // The exit status carries the result out of the child: 0 only for E_FAIL with the
            // expected message. _Exit runs no destructors in the child, the fixture's included.
            std::_Exit(hr == E_FAIL && message == c.message ? 0 : 1);
        };
        // EXPECT_EXIT runs the lambda in a child process, so the file-size limit never applies to
        // the test process itself.
        EXPECT_EXIT(limited(), testing::ExitedWithCode(0), "");
        // The parent checks afterwards that the child left the old pair and no temporary.
        EXPECT_EQ(Files(dir), before);
        EXPECT_EQ(Temporaries(dir), 0u) << testing::PrintToString(dir.Names());
    }
}

// Killed while writing (here by the limit's signal): the old pair stays, the bytes written lie
// under temporary names only.
TEST_F(CarExportSafety, AKilledExportLeavesTheOldFiles) {
    auto killed = [&] {
        // A limit of 200 bytes with SIGXFSZ at its default kills the child during the CAR's write.
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ExportToFile();
        // Reached only if no signal arrived. Exiting normally here fails the KilledBySignal
        // expectation.
        std::_Exit(0);
    };
    EXPECT_EXIT(killed(), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(Files(dir), before);
    // The partial CAR stays under a temporary name: exactly one, while the old pair is untouched.
    EXPECT_EQ(Temporaries(dir), 1u) << testing::PrintToString(dir.Names());
}

TEST_F(CarComponent, InsertionAddsTheFilesContentToAnOpenDocument) {
    std::string car = dir.Put("water.car", kCar);
    CfxComPtr<host::Model3dDocument> document;
    ASSERT_EQ(Import(car, CfxVariant(), document), S_OK);
    // This many top-level children came from the first import. A second insertion of the same file
    // should add as many again.
    std::size_t before = document->Tree().NumChildren();
    // The insertion component adds to an open document instead of filling an empty one.
    auto inserter = Create<ISBImporter>("SDCartovane.CARToXODImport");
    CfxComPtr<ISBStream> stream;
    ASSERT_EQ(host::CreateFileStream(car, host::FileMode::Read, stream.Out()), S_OK);
    ASSERT_EQ(inserter->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), S_OK);
    EXPECT_EQ(document->Tree().NumChildren(), 2 * before);
    // Two copies of the water's three atoms give six.
    EXPECT_EQ(Count(document->Tree(), xxAtom3d::classType), 6u);
}

}  // namespace
