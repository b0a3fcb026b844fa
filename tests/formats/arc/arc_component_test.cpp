// The ARC component through the host stand-in: where the model comes from, the trajectory it
// leaves playing at frame 1, the warning for one that cannot play, and what bad input gets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/car_lines.h"
#include "support/hang_guard.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/temp_dir.h"
#include "support/trajectory_warnings.h"
#include "utilities/trajectory.h"

namespace {

using namespace cvtest::carmdf;

// A stream that says it has a file behind it but cannot name it.
class NamelessFileStream final : public com::ComObject<ISBStream, ISBFileStream> {
public:
    // Read reports success with zero bytes read, so the stream behaves as an empty readable file;
    // its only failing call that matters here is GetFilePath.
    HRESULT Read(void*, ULONG, ULONG* read) override {
        if (read) *read = 0;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LONG, DWORD, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetBinaryMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetBinaryMode(VARIANT_BOOL) override { return E_NOTIMPL; }
    // GetSize reports a size of zero to match the empty Read.
    HRESULT GetSize(ULONG* size) override {
        *size = 0;
        return S_OK;
    }
    // Failing here is the point of the class: the importer is expected to answer E_UNEXPECTED with
    // "Failed To Determine ARC File\n" when a file stream cannot give its path.
    HRESULT GetFilePath(BSTR*) override { return E_FAIL; }
};

// A document without the direct interface to its tree.
class OpaqueDocument final : public com::ComObject<ISBDocumentRoot> {
public:
    // The class matters for the interface it lacks: given this document, the importer is expected
    // to answer E_NOINTERFACE.
    HRESULT GetProgID(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetScopeOwner(IUnknown**) override { return E_NOTIMPL; }
    HRESULT CopyInto(ISBDocumentRoot*) override { return E_NOTIMPL; }
};

// One layout serves every file written in these tests, so ArcHeader(kLayout).size() strips exactly
// the header from an ArcText built with it.
const ArcLayout kLayout;

// Frame f gets energy -10 - f, so frame index 0 has -10 and index 2 has -12; the {2, 1} molecules
// give three atoms, as in CompanionCar.
std::vector<ArcFrame> Moving(int frames) {
    std::vector<ArcFrame> out;
    for (int f = 0; f < frames; ++f) out.push_back(MovingFrame(f, {2, 1}, -10.0 - f));
    return out;
}

// The model as a CAR file of the same atoms whose force-field types tell where it came from.
std::string CompanionCar() {
    // Same three atoms as the ARC frames, two in molecule "1" and one in "2", each closed by "end"
    // and the file by one more; every atom is typed "cx", which tells a model read from here apart
    // from the "c3" of one read from the ARC file.
    std::string car = CarHeader("PBC=OFF");
    car += AtomLine("C1", 0, 0, 0, "MOL", "1", "cx", "C", 0) + "\n" + AtomLine("C2", 1, 2, -1, "MOL", "1", "cx", "C", 0) +
           "\nend\n" + AtomLine("C1", 2, 4, -2, "MOL", "2", "cx", "C", 0) + "\nend\nend\n";
    return car;
}

class ArcComponent : public ::testing::Test {
protected:
    // Each call replaces root and document, so the case loops call it again to start from an empty
    // tree and empty diagnostics.
    void SetUp() override {
        cvtest::RegisterLibraryComponents();
        root = host::ContainerRoot::Create();
        document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    }
    // Creates a new ARC component connected to the current root on every call.
    CfxComPtr<ISBImporter> Importer() { return cvtest::CreateConnected<ISBImporter>("SDCartovane.ARCImportExport", *root.Get()); }
    // Imports the file at path into the document, whose file it becomes.
    HRESULT Import(const std::string& path) {
        return cvtest::ImportAsTheHostOpens("SDCartovane.ARCImportExport", *root.Get(), path, document);
    }
    // Null unless there is exactly one trajectory child, so a second trajectory also fails the
    // callers' ASSERT_NE.
    xxTrajectory* Trajectory() {
        std::vector<xxTrajectory*> all = document->Tree().ChildrenOf<xxTrajectory>();
        return all.size() == 1 ? all.front() : nullptr;
    }
    // Every diagnostic must come from the ARC importer as a warning; the texts keep their order,
    // so back() is the latest.
    std::vector<std::string> Warnings() {
        std::vector<std::string> out;
        for (const host::DiagnosticMessage& m : root->Diagnostics().Messages()) {
            EXPECT_EQ(m.source, "ARC file importer");
            EXPECT_EQ(m.severity, SB_DIAG_WARNING);
            out.push_back(m.text);
        }
        return out;
    }
    // Empty when there are no atoms, so an import that built no model fails the type comparison
    // instead of indexing an empty list.
    std::string FirstType() {
        std::vector<xxAtom3d*> atoms = document->Tree().DescendentsOf<xxAtom3d>();
        return atoms.empty() ? std::string() : atoms.front()->GetForcefieldType();
    }

    // Wiped and rebuilt for each case of the first test, so no file of one case is seen by the
    // next.
    cvtest::TempDir dir;
    CfxComPtr<host::ContainerRoot> root;
    CfxComPtr<host::Model3dDocument> document;
};

TEST_F(ArcComponent, TheModelComesFromTheCompanionCarOrTheArcFileAndFrameOneIsShown) {
    struct Case {
        const char* what;
        std::string arc;       // relative to the test directory
        std::string car;       // the companion written, if any
        const char* type;      // of the model's first atom: "cx" from the companion, "c3" from the ARC file
        const char* rootName;  // the tree root is named after the file read
        bool plays;
    };
    const Case cases[] = {
        {"a companion", "run.arc", "run.car", "cx", "run", true},
        {"no companion", "run.arc", "", "c3", "run", true},
        {"an upper-case trajectory extension", "RUN.ARC", "RUN.car", "cx", "RUN", true},
        {"a dot in a directory name", "v1.2/run", "v1.2/run.car", "cx", "run", false},
    };
    // Each case writes three frames, so a playing trajectory must count 3 and show frame 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Clearing the directory removes the previous case's companion, which would otherwise turn
        // "no companion" into "a companion".
        std::filesystem::remove_all(dir.Path());
        std::filesystem::create_directories(dir.Path() / "v1.2");
        dir.Put("v1.car", "not the model\n");  // what the text after the path's last "." would name
        if (!c.car.empty()) dir.Put(c.car, CompanionCar());
        // Put returns the full path, which is also what the warning text quotes.
        const std::string arc = dir.Put(c.arc, ArcText(kLayout, Moving(3)));
        ASSERT_EQ(Import(arc), S_OK) << Cfx::GetLastError().description;
        EXPECT_EQ(FirstType(), c.type);
        EXPECT_EQ(document->Tree().GetName(), c.rootName);
        xxTrajectory* t = Trajectory();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetTrajectoryType(), "arc");
        if (c.plays) {
            // The one warning allowed is the one the message names as the MDF's.
            EXPECT_TRUE(Warnings().size() <= 1) << "at most the MDF's";
            EXPECT_EQ(t->GetCurrentFrame(), 1);
            EXPECT_EQ(t->GetNumFrames(), 3);
            // Frame 1 is frame index 0, whose energy from Moving is -10 - 0.
            EXPECT_EQ(t->GetFrameResults().energy, -10);
            // Atom 1 of frame index 0 lies at y = 2 * 1 + 0 / 100 = 2.
            EXPECT_NEAR(document->Tree().DescendentsOf<xxAtom3d>()[1]->GetXYZ().y, 2, 1e-9) << "frame 1's positions";
        } else {
            EXPECT_EQ(t->GetCurrentFrame(), 0);
            // rfind with position 0 is a starts-with test: the warning may go on with the loader's
            // reason after the line end.
            EXPECT_EQ(Warnings().back().rfind("The trajectory file " + arc +
                                                  " cannot be played; only the model was imported.\n",
                                              0),
                      0u)
                << Warnings().back();
        }
    }
}

TEST_F(ArcComponent, ATrajectoryThatCannotPlayIsReportedAndTheModelStays) {
    struct Case {
        const char* what;
        std::string arc;
        std::string reason;  // the loader's, after the line end
    };
    // Two frames with the header cut off, so each case puts its own archive and periodicity lines
    // in front.
    const std::string frames = ArcText(kLayout, Moving(2)).substr(ArcHeader(kLayout).size());
    const Case cases[] = {
        {"not an archive", "!KORVEN archive 9\nPBC=OFF\n" + frames, "Arc file is not in Archive format 2 or 3."},
        {"unknown periodicity", "!KORVEN archive 3\nPBC=YES\n" + frames, "Arc file has unrecognized PBC info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.Put("run.car", CompanionCar());
        const std::string arc = dir.Put("run.arc", c.arc);
        // The import succeeds though the trajectory cannot play, because the model comes from
        // run.car and its three atoms stay.
        ASSERT_EQ(Import(arc), S_OK);
        EXPECT_EQ(document->Tree().DescendentsOf<xxAtom3d>().size(), 3u);
        ASSERT_NE(Trajectory(), nullptr);
        EXPECT_FALSE(Trajectory()->IsTrajectoryValid());
        ASSERT_FALSE(Warnings().empty());
        // The warning is the fixed sentence, a line end, then the loader's reason unchanged.
        EXPECT_EQ(Warnings().back(),
                  "The trajectory file " + arc + " cannot be played; only the model was imported.\n" + c.reason);
    }
}

// What is there but is no regular file is not read: a companion CAR that is a pipe is passed by
// (the model comes from the ARC file), an ARC file that is /dev/zero is refused by name.
TEST_F(ArcComponent, FilesThatAreNoRegularFilesAreNotRead) {
    // Opening a FIFO for reading blocks until a writer opens it, so a reader that opened this
    // companion would hang.
    ASSERT_EQ(::mkfifo(dir.File("run.car").c_str(), 0600), 0);
    const std::string arc = dir.Put("run.arc", ArcText(kLayout, Moving(3)));
    // Reading /dev/zero never reaches an end; zero.arc has no companion, beside.arc has
    // beside.car.
    std::filesystem::create_symlink("/dev/zero", dir.File("zero.arc"));
    dir.Put("beside.car", CompanionCar());
    std::filesystem::create_symlink("/dev/zero", dir.File("beside.arc"));
    // Bounds the whole block in time, so a read that blocks on the pipe or never ends on the
    // device fails the test instead of hanging it.
    cvtest::FinishesWithin(std::chrono::seconds(10), "ARC imports on a pipe or a device", [&] {
        ASSERT_EQ(Import(arc), S_OK) << Cfx::GetLastError().description;
        EXPECT_EQ(FirstType(), "c3") << "the model of the ARC file";
        ASSERT_NE(Trajectory(), nullptr);
        EXPECT_EQ(Trajectory()->GetNumFrames(), 3);

        // A new document, since the previous import already left a tree and a trajectory in the
        // old one.
        SetUp();
        // The same result the bad-input test expects for a removed or empty file.
        EXPECT_EQ(Import(dir.File("zero.arc")), static_cast<HRESULT>(0x8007006E));
        EXPECT_EQ(Cfx::GetLastError().description, "The file " + dir.File("zero.arc") + " is not a regular file.");

        SetUp();
        // The model still comes from beside.car; only the trajectory is refused, with the loader's
        // reason appended after the line end.
        ASSERT_EQ(Import(dir.File("beside.arc")), S_OK) << Cfx::GetLastError().description;
        EXPECT_EQ(FirstType(), "cx");
        ASSERT_FALSE(Warnings().empty());
        EXPECT_EQ(Warnings().back(), "The trajectory file " + dir.File("beside.arc") +
                                         " cannot be played; only the model was imported.\nThe trajectory file " +
                                         dir.File("beside.arc") + " is not a regular file.");
    });
}

TEST_F(ArcComponent, BadInputFailsWithTheResultAndTextOfItsKind) {
    const std::string arc = dir.Put("run.arc", ArcText(kLayout, Moving(2)));
    struct Case {
        const char* what;
        std::function<HRESULT()> import;
        HRESULT hr;
        std::string description;  // empty: not checked
    };
    // Calls the component directly, not the way the host opens a file, with an empty variant as
    // the third argument.
    auto importStream = [&](CfxComPtr<ISBStream> stream) {
        return Importer()->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get());
    };
    // Stream creation is expected to succeed, so a failing case fails inside Import and not here.
    auto fileStream = [&](const std::string& path) {
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        return stream;
    };
    const Case cases[] = {
        {"no document", [&] { return Importer()->Import(fileStream(arc).Get(), nullptr, CfxVariant().Get()); },
         E_INVALIDARG, ""},
        {"no stream", [&] { return Importer()->Import(nullptr, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()); },
         E_INVALIDARG, ""},
        {"a document without the direct interface",
         [&] {
             // Adopt takes over the reference of the new object.
             auto opaque = CfxComPtr<OpaqueDocument>::Adopt(new OpaqueDocument);
             return Importer()->Import(fileStream(arc).Get(), opaque.Get(), CfxVariant().Get());
         },
         E_NOINTERFACE, ""},
        {"a document without a tree",
         [&] {
             // Forwards to the real document but reports a null tree, which the importer answers
             // with E_UNEXPECTED.
             auto forwarding = cvtest::ForwardingDocument::Over(document);
             forwarding->nullTree = true;
             return Importer()->Import(fileStream(arc).Get(), forwarding.Get(), CfxVariant().Get());
         },
         E_UNEXPECTED, "Failed To Import Into Document:\n"},
        {"a stream without a file", [&] { return importStream(host::CreateMemoryStream({'x'})); }, E_NOINTERFACE, ""},
        {"a file stream that cannot name its file",
         [&] { return importStream(CfxComPtr<ISBStream>::Adopt(new NamelessFileStream)); }, E_UNEXPECTED,
         "Failed To Determine ARC File\n"},
        {"a file gone before the import",
         [&] {
             // The stream is created while the file exists; removing it before Import makes the
             // import fail with a message naming the removed path.
             const std::string gone = dir.Put("gone.arc", "x");
             CfxComPtr<ISBStream> stream = fileStream(gone);
             std::filesystem::remove(gone);
             return importStream(stream);
         },
         static_cast<HRESULT>(0x8007006E), "Cannot open file " + dir.File("gone.arc") + " during import of ARC File"},
        {"an empty file", [&] { return importStream(fileStream(dir.Put("empty.arc", ""))); },
         static_cast<HRESULT>(0x8007006E), "The file is empty"},
        {"an empty companion",
         [&] {
             // An empty companion beside a valid one-frame ARC fails the import with the same text
             // as an empty ARC file, unlike the pipe, which is passed by.
             dir.Put("hollow.car", "");
             return importStream(fileStream(dir.Put("hollow.arc", ArcText(kLayout, Moving(1)))));
         },
         static_cast<HRESULT>(0x8007006E), "The file is empty"},
    };
    // The last error is cleared first so the checked one belongs to this case; the returned result
    // and the last error must agree, and no trajectory may be left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cfx::ClearLastError();
        EXPECT_EQ(c.import(), c.hr);
        EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
        if (!c.description.empty()) {
            EXPECT_EQ(Cfx::GetLastError().description, c.description);
        }
        EXPECT_TRUE(document->Tree().ChildrenOf<xxTrajectory>().empty());
    }
}

// The model's reader fails the import with its own report: a file that is no CAR text.
TEST_F(ArcComponent, AModelTheCarReaderRefusesFailsTheImportWithItsReport) {
    // With no companion the model is read from the ARC text itself, so the CAR reader's refusal,
    // not the archive version, decides the result.
    const std::string arc = dir.Put("run.arc", "!KORVEN archive 7\nPBC=OFF\n");
    Cfx::ClearLastError();
    EXPECT_EQ(Import(arc), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().messageId, cartovane::msg::CARLOAD_CAR_FORMAT);
    EXPECT_TRUE(document->Tree().ChildrenOf<xxTrajectory>().empty());
}

// The bundled example: its model from water_ethanol.car beside it, four frames whose cell grows.
TEST_F(ArcComponent, TheBundledExamplePlays) {
    // The example sits two directories above the test data.
    const std::string example = std::string(CARTOVANE_TEST_DATA) + "/../../examples/water_ethanol.arc";
    ASSERT_EQ(Import(example), S_OK) << Cfx::GetLastError().description;
    // The streamed message is evaluated only when the expectation fails, so front() runs only on a
    // non-empty list.
    EXPECT_TRUE(Warnings().empty()) << Warnings().front();
    EXPECT_EQ(document->Tree().GetName(), "water_ethanol");
    xxTrajectory* t = Trajectory();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetNumFrames(), 4);
    EXPECT_EQ(t->GetFrameResults().energy, -152.3817);
    // Frames are numbered from 1 here, so 3 is the third of the four.
    ASSERT_TRUE(t->SetCurrentFrame(3));
    EXPECT_EQ(t->GetFrameResults().energy, -152.6675);
    const xxSymmetrySystem* system = xxMatterSymmetrySystem::FirstOf(document->Tree());
    ASSERT_NE(system, nullptr);
    // The cell length after frame 3 has been set.
    EXPECT_NEAR(system->GetSymmetryDefinition().GetA(), 12.2, 1e-9);
}

TEST_F(ArcComponent, ImportsOnly) {
    CfxComPtr<ISBImporter> importer = Importer();
    CfxComPtr<ISBExporter> exporter;
    // The component offers no export interface.
    EXPECT_EQ(importer->QueryInterface(IID_ISBExporter, exporter.OutVoid()), E_NOINTERFACE);
    CfxComPtr<ISBContainerRootConsumer> consumer;
    // It does accept a container root, the interface the connected creation relies on.
    EXPECT_EQ(importer->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid()), S_OK);
}

}  // namespace
