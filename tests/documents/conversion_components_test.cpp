// The conversion exports against recording host managers and a recording transformer: what
// they ask of the host and in which order, the scales they pass, and that the temporary
// document is cleaned up and closed however the conversion ends. Then the real conversions:
// a DPD run's frames, and documents taken through files both ways and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "com/registry.h"
#include "datamodel/atomistic.h"
#include "documents/conversion_components.h"
#include "host/streams.h"
#include "datamodel/molecule_set.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/symmetry/definition.h"
#include "utilities/trajectory.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/molecule_sets.h"
#include "support/temp_dir.h"

namespace {

using cartovane::text::NumberText;

// Logs its calls on the host's call log, so that they fall in order among the host calls.
class RecordingTransformer final : public com::ComObject<IMesoDocTransformer, ISBContainerRootConsumer> {
public:
    // The consumer flag decides whether the object admits to being an ISBContainerRootConsumer. A
    // false flag makes a transformer that can still convert but that the export cannot connect to
    // the container root.
    RecordingTransformer(cvtest::HostCallLog& log, bool consumer) : log_(&log), consumer_(consumer) {}
    // The consumer interface is refused before the base class sees it. When consumer_ is false,
    // the export's query for ISBContainerRootConsumer fails and no OnConnect or OnDisconnect
    // reaches the log. The out pointer is set to null, as COM expects on failure.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ISBContainerRootConsumer && !consumer_) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, out);
    }
    // The target is recorded so the test can read the properties the export set on it. The result
    // is whatever the log returns, so a failure the test sets for "ConvertBeadToMeso" comes back
    // out through the export. The flags print as ints: VARIANT_TRUE becomes -1, which is why the
    // rows expect "... -1 -1".
    HRESULT ConvertBeadToMeso(ISBDocumentRoot*, ISBDocumentRoot* target, double l, double m, double e,
                              VARIANT_BOOL group, VARIANT_BOOL box) override {
        targets.emplace_back(target);
        return log_->Enter("ConvertBeadToMeso", Scales(l, m, e) + " " + NumberText(int(group)) + " " +
                                                    NumberText(int(box)));
    }
    // Like ConvertBeadToMeso, this records the target and logs the three scales. Its result comes
    // from the log, so the failure row for "ConvertMesoToBead" makes the conversion itself fail.
    HRESULT ConvertMesoToBead(ISBDocumentRoot*, ISBDocumentRoot* target, double l, double m, double e) override {
        targets.emplace_back(target);
        return log_->Enter("ConvertMesoToBead", Scales(l, m, e));
    }
    HRESULT OnConnect(ISBContainerRootConsumed*) override { return log_->Enter("OnConnect", ""); }
    HRESULT OnDisconnect(ISBContainerRootConsumed*) override { return log_->Enter("OnDisconnect", ""); }

    // The transformer is static and shared by every instance because it is made by the class
    // factory deep inside the export, where the test cannot reach the object. SetUp, TearDown and
    // each loop row clear it, so a count of 1 means one conversion in this run.
    static inline std::vector<CfxComPtr<ISBDocumentRoot>> targets;

private:
    // The three scales are joined with single spaces in the order length, mass, energy. With the
    // defaults this gives "8 100 0.59191".
    static std::string Scales(double l, double m, double e) {
        return NumberText(l) + " " + NumberText(m) + " " + NumberText(e);
    }
    cvtest::HostCallLog* log_;
    bool consumer_;
};

// Puts a recording transformer in the real one's place for one test.
class ConversionTest : public ::testing::Test {
protected:
    // Order matters here. The library components are registered first, then the recorder is
    // registered over the real transformer's class under the same CLSID. Reversing the two steps
    // would leave the real transformer in place.
    void SetUp() override {
        cvtest::RegisterLibraryComponents();
        root = cvtest::TestContainerRoot::Create();
        RecordingTransformer::targets.clear();
        InstallRecordingTransformer(true);
    }
    // The real transformer is registered again so that later fixtures in this file, which run the
    // real conversions, do not get the recorder.
    void TearDown() override {
        RecordingTransformer::targets.clear();
        meso::RegisterMesoDocTransformer();
    }
    // The recorder is registered under the real CLSID and ProgID, so any exporter that creates the
    // transformer by either gets the recorder. Calling this again replaces the registration, as
    // the no-consumer test does with false. The lambda captures the log pointer by value; the
    // pointer stays valid because root lives for the whole test.
    void InstallRecordingTransformer(bool consumer) {
        cvtest::HostCallLog* log = &root->Calls();
        com::RegisterClass({CLSID_MesoDocTransformer, kMesoDocTransformerProgID, "", "recording", GUID_NULL,
                            [log, consumer](REFCLSID, REFIID iid, void** out) -> HRESULT {
                                return Factory(*log, consumer, iid, out);
                            }});
    }
    // A new class factory is built for each activation request. Each CreateInstance makes a fresh
    // RecordingTransformer writing to the same log, so calls from the host and from the
    // transformer share one ordered list.
    static HRESULT Factory(cvtest::HostCallLog& log, bool consumer, REFIID iid, void** out) {
        class F final : public com::ComObject<IClassFactory> {
        public:
            F(cvtest::HostCallLog& l, bool c) : log_(&l), consumer_(c) {}
            HRESULT CreateInstance(IUnknown*, REFIID id, void** o) override {
                // The object is handed to the caller through QueryInterface, so the interface the
                // exporter asked for decides what it gets. A refused interface returns that
                // failure to the caller.
                auto t = CfxComPtr<RecordingTransformer>::Adopt(new RecordingTransformer(*log_, consumer_));
                return t->QueryInterface(id, o);
            }
            HRESULT LockServer(BOOL) override { return S_OK; }

        private:
            cvtest::HostCallLog* log_;
            bool consumer_;
        };
        auto factory = CfxComPtr<F>::Adopt(new F(log, consumer));
        return factory->QueryInterface(iid, out);
    }

    // The exporter is created through CreateConnected, so it already holds the test's container
    // root. The memory stream is thrown away because only the call log and the return value are
    // checked. Setting withStream to false passes a null stream, for the argument-check test.
    HRESULT Export(const char* progId, ISBDocumentRoot* source, const VARIANT& args = CfxVariant().Get(),
                   bool withStream = true) {
        CfxComPtr<ISBExporter> exporter = cvtest::CreateConnected<ISBExporter>(progId, *root.Get());
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
        return exporter->Export(withStream ? stream.Get() : nullptr, source, args);
    }
    // The log with the working folder and the document numbers taken out.
    std::vector<std::string> Calls() {
        // The host writes temporary documents under this folder. Its real path changes from run to
        // run, so it is replaced by the fixed string "WF".
        const std::string folder = root->Real().WorkingFolderPath().string();
        std::vector<std::string> out;
        for (std::string call : root->Calls().calls) {
            // Every occurrence is replaced, not just the first. A search from the start again is
            // fine because "WF" cannot contain the folder path. For example, "FileExists
            // <folder>/Document12.xsd" becomes "FileExists WF/Document12.xsd".
            for (std::size_t at; (at = call.find(folder)) != std::string::npos;) call.replace(at, folder.size(), "WF");
            // The number in the document name depends on how many documents the host has made
            // before, so "Document12" becomes "DocN". That lets the rows above be written as fixed
            // text.
            out.push_back(std::regex_replace(call, std::regex("Document[0-9]+"), "DocN"));
        }
        return out;
    }
    // Only regular files count. An empty subfolder left behind, such as Meso, does not make the
    // folder non-empty; any file written by the conversion and not removed does.
    bool WorkingFolderEmpty() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root->Real().WorkingFolderPath()))
            if (entry.is_regular_file()) return false;
        return true;
    }

    // The source document is made directly and is never added to the container root. That way the
    // host log shows only the calls the export makes.
    static CfxComPtr<host::Model3dDocument> Source(const char* progId) { return host::Model3dDocument::Create(progId); }

    CfxComPtr<cvtest::TestContainerRoot> root;
};

TEST_F(ConversionTest, EachRowCallsTheHostInOrder) {
    struct Case {
        const char* exporter;
        const char* source;
        std::vector<std::string> calls;
        bool foreignPath;
    };
    const Case cases[] = {
        {"SDCartovane.MSDToXSDExport",
         "Pendrake.Meso3dStructureDocument",
         {"CreateOperation Convert Meso Document to Bead Document | conversion of meso document to bead document | 3",
          "CreateDocument Pendrake.Atomistic3dStructureDocument", "OnConnect", "ConvertMesoToBead 8 100 0.59191",
          "OnDisconnect", "FileExists WF/DocN.xsd", "CloseDocument 32768"},
         false},
        {"SDCartovane.MTDToXTDExport",
         "Pendrake.Meso3dDocument",
         {"CreateOperation Convert Meso Document to Bead Document | conversion of meso document to bead document | 3",
          "CreateDocument Pendrake.Atomistic3dDocument", "GetFolderPath Meso", "FileExists WF/DocN.xtd",
          "FileExists WF/DocN.trj", "OnConnect", "ConvertMesoToBead 8 100 0.59191", "OnDisconnect",
          "FileExists WF/DocN.xtd", "FileExists WF/DocN.trj", "CloseDocument 32768"},
         true},
        {"SDCartovane.XSDToMSDExport",
         "Pendrake.Atomistic3dStructureDocument",
         {"CreateOperation Convert Bead Document to Meso Document | conversion of bead document to meso document | 3",
          "CreateDocument Pendrake.Meso3dStructureDocument", "OnConnect", "ConvertBeadToMeso 8 100 0.59191 -1 -1",
          "OnDisconnect", "FileExists WF/DocN.msd", "CloseDocument 32768"},
         false},
        // No export asks for a mesoscale trajectory document; the routine serves it all the same.
        {nullptr,
         "Pendrake.Atomistic3dDocument",
         {"CreateOperation Convert Bead Document to Meso Document | conversion of bead document to meso document | 3",
          "CreateDocument Pendrake.Meso3dDocument", "GetFolderPath Meso", "FileExists WF/DocN.mtd",
          "FileExists WF/DocN.trj", "OnConnect", "ConvertBeadToMeso 8 100 0.59191 -1 -1", "OnDisconnect",
          "FileExists WF/DocN.mtd", "FileExists WF/DocN.trj", "CloseDocument 32768"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exporter ? c.exporter : c.source);
        // The root and its log outlive each row, so the log and the recorded targets are reset
        // here. Without this, one row's calls would leak into the next row's comparison.
        root->Calls().calls.clear();
        RecordingTransformer::targets.clear();
        auto source = Source(c.source);
        if (c.exporter) {
            ASSERT_EQ(Export(c.exporter, source.Get()), S_OK) << Cfx::GetLastError().description;
        } else {
            CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
            // The fourth row skips the exporters and calls the conversion routine directly, with
            // conversion type 1 and true. Its return is not checked; the call log and the target
            // are.
            cartovane::ConvertMesoDocument(stream.Get(), source.Get(), CfxVariant().Get(), 1, true, root.Get());
        }
        EXPECT_EQ(Calls(), c.calls);
        // Exactly one target means the export ran the transformer once. targets[0] is then the
        // document the host made for this row.
        ASSERT_EQ(RecordingTransformer::targets.size(), 1u);
        CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(RecordingTransformer::targets[0].Get());
        ASSERT_TRUE(info);
        CfxVariant foreign;
        const HRESULT hr = info->GetProperty(CfxBSTR("_ForeignPath").Get(), foreign.Out());
        // GetProperty fails on targets without a trajectory, so success must match the row's
        // foreignPath flag.
        EXPECT_EQ(SUCCEEDED(hr), c.foreignPath);
        if (c.foreignPath) {
            EXPECT_EQ(com::BstrToUtf8(foreign.Get().bstrVal), (root->Real().WorkingFolderPath() / "Meso").string());
        }
        // The clean-up must have removed every file the conversion wrote, on both the structure
        // path and the trajectory path.
        EXPECT_TRUE(WorkingFolderEmpty());
    }
}

// Rows that carry no usable number keep the default "8 100 0.59191". That covers no argument, a
// bare double and a collection whose values are not numbers. Numbers given as a string, an int32
// or a double are each accepted, and a collection naming only one scale changes only that one:
// MassScale 50 gives "8 50 0.59191".
TEST_F(ConversionTest, ScalesComeFromTheArgumentsOrKeepTheirDefaults) {
    // This builds a host argument collection. AsImportArgument and AsExportArgument turn it into
    // the two shapes an exporter may be given, and both are read the same way.
    auto collection = [](std::vector<std::pair<const char*, CfxVariant>> values) {
        auto arguments = host::Arguments::Create();
        for (auto& [name, value] : values) arguments->SetValue(name, std::move(value));
        return arguments;
    };
    struct Case {
        const char* name;
        CfxVariant args;
        const char* call;
    };
    const Case cases[] = {
        {"none", CfxVariant(), "ConvertMesoToBead 8 100 0.59191"},
        {"a plain value", CfxVariant(7.5), "ConvertMesoToBead 8 100 0.59191"},
        {"mass only", collection({{"MassScale", CfxVariant(50.0)}})->AsImportArgument(),
         "ConvertMesoToBead 8 50 0.59191"},
        {"no numbers", collection({{"LengthScale", CfxVariant(std::string_view("abc"))}, {"MassScale", CfxVariant(true)}})->AsImportArgument(),
         "ConvertMesoToBead 8 100 0.59191"},
        {"all three, of each kind, in the export's array",
         collection({{"LengthScale", CfxVariant(std::string_view("7.5"))}, {"MassScale", CfxVariant(std::int32_t(72))},
                     {"EnergyScale", CfxVariant(0.5)}})
             ->AsExportArgument(),
         "ConvertMesoToBead 7.5 72 0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root->Calls().calls.clear();
        auto source = Source("Pendrake.Meso3dStructureDocument");
        ASSERT_EQ(Export("SDCartovane.MSDToXSDExport", source.Get(), c.args.Get()), S_OK);
        const auto calls = Calls();
        // Only the presence of the expected conversion call is checked. The whole log is printed
        // on failure so the scales actually passed can be seen.
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << ::testing::PrintToString(calls);
    }
}

// The null stream and the null document are both rejected with E_POINTER and a set message. The
// empty log shows that neither made an operation or a document first.
TEST_F(ConversionTest, MissingStreamOrDocumentFailBeforeAnyHostCall) {
    auto source = Source("Pendrake.Meso3dStructureDocument");
    EXPECT_EQ(Export("SDCartovane.MSDToXSDExport", source.Get(), CfxVariant().Get(), false), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No stream for exporting to.");
    EXPECT_EQ(Export("SDCartovane.XSDToMSDExport", nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No document for exporting from.");
    EXPECT_TRUE(root->Calls().calls.empty());

    CfxComPtr<ISBExporter> unconnected;
    // This exporter is created without CreateConnected, so no container root is attached.
    ASSERT_EQ(Cfx::CfxCreateImpl("SDCartovane.MTDToXTDExport", nullptr, CLSCTX_INPROC_SERVER, IID_ISBExporter,
                                 unconnected.OutVoid(), false),
              S_OK);
    // Both pointers are null here, yet the result is E_UNEXPECTED, not E_POINTER. This shows the
    // check for a connected root runs before the argument checks.
    EXPECT_EQ(unconnected->Export(nullptr, nullptr, CfxVariant().Get()), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "No container root is connected");
}

// A failing host call fails the export with its result; the temporary document is still
// cleaned up and closed once, and the transformer disconnected once.
TEST_F(ConversionTest, AFailingHostCallStillCleansUp) {
    struct Case {
        const char* failing;
        bool closed;  // the clean-up is armed once the new document is made whole
    };
    const Case cases[] = {{"CreateOperation", false}, {"CreateDocument", false}, {"GetFolderPath", false},
                          {"FileExists", true},       {"OnConnect", true},       {"ConvertMesoToBead", true},
                          {"CloseDocument", true}};
    // Each row makes the named host call return E_ACCESSDENIED and runs a trajectory export. A
    // trajectory export is used because it is the only kind that reaches GetFolderPath and both
    // FileExists checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        root->Calls().calls.clear();
        root->Calls().failures = {{c.failing, E_ACCESSDENIED}};
        auto source = Source("Pendrake.Meso3dDocument");
        const HRESULT hr = Export("SDCartovane.MTDToXTDExport", source.Get());
        // The failures are cleared right after the export so the next row starts with a host that
        // behaves normally.
        root->Calls().failures.clear();
        const auto calls = Calls();
        // Only a failure of the clean-up itself leaves the export's result alone.
        EXPECT_EQ(hr, std::string(c.failing) == "CloseDocument" ? S_OK : E_ACCESSDENIED);
        // Failures up to GetFolderPath leave no CloseDocument. From FileExists on, the document is
        // closed exactly once.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseDocument 32768"), c.closed ? 1 : 0);
        // Disconnections must match connections, so a row that fails before OnConnect has zero of
        // each. A failed OnConnect counts as logged but was never made, so it must not be undone.
        const auto connects = std::count(calls.begin(), calls.end(), "OnConnect");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnDisconnect"),
                  std::string(c.failing) == "OnConnect" ? 0 : connects);
        EXPECT_TRUE(WorkingFolderEmpty());
    }
}

TEST_F(ConversionTest, TransformerWithoutConsumerIsNotConnected) {
    // This replaces SetUp's registration with one whose transformer hides the consumer interface.
    InstallRecordingTransformer(false);
    auto source = Source("Pendrake.Atomistic3dStructureDocument");
    // The export still succeeds, so connecting the transformer to the root is optional: it is
    // skipped when the interface is absent, not treated as an error.
    ASSERT_EQ(Export("SDCartovane.XSDToMSDExport", source.Get()), S_OK);
    const auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnConnect"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnDisconnect"), 0);
}

TEST_F(ConversionTest, AMissingTransformerIsReportedAfterTheCleanUp) {
    // With the class gone, creating the transformer by ProgID fails with CO_E_CLASSSTRING.
    // TearDown registers the real class again afterwards.
    com::UnregisterClass(CLSID_MesoDocTransformer);
    auto source = Source("Pendrake.Meso3dStructureDocument");
    EXPECT_EQ(Export("SDCartovane.MSDToXSDExport", source.Get()), CO_E_CLASSSTRING);
    EXPECT_NE(Cfx::GetLastError().description.find("\"Farrowind.MesoDocTransformer\""), std::string::npos)
        << Cfx::GetLastError().description;
    const auto calls = Calls();
    // The target document was already made when the transformer could not be created. Its close is
    // the last call, which shows the clean-up runs before the error returns to the caller.
    EXPECT_EQ(calls.back(), "CloseDocument 32768");
}

TEST_F(ConversionTest, AnUnknownConversionTypeFailsAfterCreatingTheTarget) {
    auto source = Source("Pendrake.Meso3dStructureDocument");
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
    try {
        // The routine throws a CfxResult rather than returning an HRESULT, so the test catches it.
        // FAIL() marks a return without a throw.
        cartovane::ConvertMesoDocument(stream.Get(), source.Get(), CfxVariant().Get(), 2, false, root.Get());
        FAIL() << "converted";
    } catch (const Cfx::CfxResult& e) {
        EXPECT_EQ(e.Hr(), E_UNEXPECTED);
        EXPECT_EQ(e.Description(), "Unexpected type of meso conversion");
    }
    const auto calls = Calls();
    // The closing CloseDocument and the single OnDisconnect show that the target was made and the
    // transformer connected before the type was checked. Both were undone on the way out.
    EXPECT_EQ(calls.back(), "CloseDocument 32768");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnDisconnect"), 1);
}

TEST_F(ConversionTest, HolderMisuseIsReportedWithItsText) {
    // This transformer is made directly and is never registered. It serves as both primary
    // interface and consumer, and it logs into the root's log.
    auto transformer = CfxComPtr<RecordingTransformer>::Adopt(new RecordingTransformer(root->Calls(), true));
    struct Case {
        const char* name;
        std::function<void()> misuse;
        HRESULT hr;
        const char* text;
    };
    // Each row is a misuse that must throw a CfxResult with a fixed code and text. The two
    // constructor forms take a primary and a root, with or without a separate consumer; both
    // reject a null primary.
    const Case cases[] = {
        {"null consumer", [&] { cartovane::ContainerConsumerHolder(transformer.Get(), nullptr, root.Get()); },
         E_INVALIDARG, "No container consumer provided"},
        {"null primary with a consumer",
         [&] { cartovane::ContainerConsumerHolder(nullptr, transformer.Get(), root.Get()); }, E_INVALIDARG,
         "No primary interface pointer provided"},
        {"null primary", [&] { cartovane::ContainerConsumerHolder(nullptr, root.Get()); }, E_INVALIDARG,
         "No primary interface pointer provided"},
        {"transfer into a held one",
         [&] {
             cartovane::ContainerConsumerHolder held(transformer.Get(), root.Get());
             cartovane::ContainerConsumerHolder other(transformer.Get(), root.Get());
             held.TakeFrom(other);
         },
         E_UNEXPECTED, "A container consumer cannot be assigned when one is already held - programming error"},
        {"disconnection of an empty one", [] { cartovane::ContainerConsumerHolder().Disconnect(); }, E_UNEXPECTED,
         "No container consumer currently connected - programming error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.misuse();
            // ADD_FAILURE is used instead of FAIL so one row that does not throw still lets the
            // remaining rows run.
            ADD_FAILURE() << "no failure";
        } catch (const Cfx::CfxResult& e) {
            EXPECT_EQ(e.Hr(), c.hr);
            EXPECT_EQ(e.Description(), c.text);
        }
    }
}

TEST_F(ConversionTest, CreatorsRefuseANullSlotAndComponentsOnlyExport) {
    // Each export component is created directly by ProgID and checked for its interfaces. It must
    // offer the container-root consumer interface and must not offer the importer interface.
    for (const char* progId : {"SDCartovane.MSDToXSDExport", "SDCartovane.MTDToXTDExport", "SDCartovane.XSDToMSDExport"}) {
        SCOPED_TRACE(progId);
        CfxComPtr<IUnknown> component;
        ASSERT_EQ(Cfx::CfxCreateImpl(progId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, component.OutVoid(), false),
                  S_OK);
        CfxComPtr<ISBImporter> importer;
        EXPECT_EQ(component->QueryInterface(IID_ISBImporter, importer.OutVoid()), E_NOINTERFACE);
        CfxComPtr<ISBContainerRootConsumer> consumer;
        EXPECT_EQ(component->QueryInterface(IID_ISBContainerRootConsumer, consumer.OutVoid()), S_OK);
    }
    // The static creator checks its output slot first. A null slot gives E_POINTER and sets the
    // error description.
    EXPECT_EQ(cartovane::MSDToXSDExport::CreateInstance(nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No pointer supplied for output argument.");
}

}  // namespace

namespace {

// The real transformer on the example DPD run: every frame written, read back through the
// target's own trajectory as the source's frame x L, and the source left on its frame.
class RunConversion : public cvtest::ConnectedComponentTest {};

TEST_F(RunConversion, EveryFrameOfTheRunReachesTheTrajectory) {
    const std::string run = std::string(CARTOVANE_TEST_DATA) + "/../../examples/dpd_run/run.Dpd_par";
    auto source = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    // The document is given the run's path before the importer reads the stream.
    source->SetURL(run);
    CfxComPtr<ISBStream> in;
    ASSERT_EQ(host::CreateFileStream(run, host::FileMode::Read, in.Out()), S_OK);
    ASSERT_EQ(Create<ISBImporter>("SDCartovane.DPDParImpExp")->Import(in.Get(), source.Get(), CfxVariant().Get()), S_OK);
    auto trajectories = source->Tree().DescendentsOf<xxTrajectory>();
    ASSERT_EQ(trajectories.size(), 1u);
    xxTrajectory& played = *trajectories[0];
    ASSERT_TRUE(played.SetCurrentFrame(2));

    CfxComPtr<ISBDocumentRoot> target;
    CfxComPtr<ISBDocumentManager> documents;
    ASSERT_EQ(root->GetDocumentManager(documents.Out()), S_OK);
    // The target is made by the root's document manager, as the export does, not by
    // Model3dDocument::Create.
    ASSERT_EQ(documents->CreateDocument(CfxBSTR(kAtomistic3dDocumentProgID).Get(), CfxVariant().Get(), target.Out()), S_OK);
    CfxComPtr<IMesoDocTransformer> transformer = Create<IMesoDocTransformer>(kMesoDocTransformerProgID);
    constexpr double kLength = 7.5;
    // The length scale of 7.5 is what the position check below multiplies by. The mass and energy
    // scales are set to 100 and 1.
    ASSERT_EQ(transformer->ConvertMesoToBead(source.Get(), target.Get(), kLength, 100, 1), S_OK)
        << Cfx::GetLastError().description;
    EXPECT_EQ(played.GetCurrentFrame(), 2);

    xxTreeRoot& beads = host::TreeRootOf(target.Get());
    const auto made = beads.DescendentsOf<xxTrajectory>();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetTrajectoryType(), "trj");
    // ASSERT, not EXPECT, so the loop below may step both trajectories through the same frame
    // numbers.
    ASSERT_EQ(made[0]->GetNumFrames(), played.GetNumFrames());
    const auto set = source->Tree().DescendentsOf<xxMesoMoleculeSet>().front();
    // The beads are gathered once. On each frame the same bead objects must show that frame's
    // positions after the target trajectory is moved.
    const auto written = beads.DescendentsOf<xxBead>();
    // Frames are numbered from 1 through GetNumFrames.
    for (int k = 1; k <= played.GetNumFrames(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(played.SetCurrentFrame(k));
        ASSERT_TRUE(made[0]->SetCurrentFrame(k)) << made[0]->GetLoaderError();
        // Bead b of the target is paired with position b of the first molecule set. That needs the
        // counts to be equal on every frame.
        ASSERT_EQ(written.size(), set->GetPositions().size());
        for (std::size_t b = 0; b < written.size(); ++b) {
            const xxPoint3d want = set->GetPositions()[b];
            // The tolerance grows with the length scale. A source x of 2.0 must come back as 15.0,
            // within 7.5e-9.
            EXPECT_NEAR(written[b]->GetXYZ().x, want.x * kLength, 1e-9 * kLength);
            EXPECT_NEAR(written[b]->GetXYZ().z, want.z * kLength, 1e-9 * kLength);
        }
    }
}

}  // namespace

namespace {

// The real conversions through files, as a host runs them: each export writes its file, and the
// file is imported into a new document of its class.
class ConversionRoundTrip : public cvtest::ConnectedComponentTest {
protected:
    // Each export writes to a file stream, which is then committed. Because this helper returns
    // void, a failed ASSERT ends only the helper; the calling test goes on.
    void Export(const char* progId, host::Model3dDocument& source, const std::string& path) {
        CfxComPtr<ISBStream> out;
        ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Write, out.Out()), S_OK);
        ASSERT_EQ(Create<ISBExporter>(progId)->Export(out.Get(), &source, CfxVariant().Get()), S_OK)
            << Cfx::GetLastError().description;
        ASSERT_EQ(host::CommitFileStream(out.Get()), S_OK);
    }
    // EXPECT is used here because ASSERT cannot be used in a function that returns a value. The
    // document is attached to the root and given its path before the import, as a host would do.
    CfxComPtr<host::Model3dDocument> Import(const char* progId, const std::string& path, const char* documentClass) {
        auto document = host::Model3dDocument::Create(documentClass);
        document->SetContainerRoot(root.Get());
        document->SetURL(path);
        CfxComPtr<ISBStream> in;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, in.Out()), S_OK);
        EXPECT_EQ(Create<ISBImporter>(progId)->Import(in.Get(), document.Get(), CfxVariant().Get()), S_OK)
            << Cfx::GetLastError().description;
        return document;
    }
    // Each test gets its own temporary folder, and every file the round trip writes goes in it.
    cvtest::TempDir dir;
};

TEST_F(ConversionRoundTrip, MesoscaleThroughBeadsKeepsTheMoleculeSets) {
    auto source = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    source->SetContainerRoot(root.Get());
    source->SetURL(dir.File("source.msd"));
    const xxPoint3d box{4, 5, 6.5};
    struct SetCase {
        const char* name;
        std::vector<std::string> types;
        int molecules;
        std::vector<std::pair<int, int>> connections;
    };
    // "Chain" has three beads per molecule with types A, B, B and three molecules, and each bond
    // is listed in both directions. "W" has one bead and two molecules with no bonds.
    const SetCase sets[] = {{"Chain", {"A", "B", "B"}, 3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}}, {"W", {"W"}, 2, {}}};
    for (const SetCase& c : sets) {
        auto& set = source->Tree().CreateChild<xxMesoMoleculeSet>();
        set.SetName(c.name);
        // The size is the number of beads per molecule, then the number of molecules. It must be
        // set before bead type names are given by index.
        set.DefineSize(static_cast<int>(c.types.size()), c.molecules);
        for (std::size_t b = 0; b < c.types.size(); ++b) set.DefineBeadTypeName(static_cast<int>(b), c.types[b]);
        for (const auto& connection : c.connections) set.AddConnections(connection.first, connection.second);
        // Points go in between StartPointAddition and EndPointAddition. For k = 1 the point is
        // (0.47, 3.01, 1/3 + 0.7).
        set.StartPointAddition();
        // Off the grid of short binary fractions, so that a lost digit shows.
        for (std::uint64_t k = 0; k < set.GetNumBeads(); ++k)
            set.AddPoint({0.1 + 0.37 * double(k), 3.3 - 0.29 * double(k), 1.0 / 3.0 + 0.7 * double(k)});
        set.EndPointAddition(true);
        // Both sets get the same box.
        set.DefineDimensions(box.x, box.y, box.z);
    }

    // Four file steps in a row: mesoscale to beads, beads imported, beads to mesoscale, mesoscale
    // imported. Each export works on the document imported in the step before it.
    Export("SDCartovane.MSDToXSDExport", *source.Get(), dir.File("beads.xsd"));
    auto beads = Import("SDCartovane.XSDImportExport", dir.File("beads.xsd"), kAtomistic3dStructureDocumentProgID);
    Export("SDCartovane.XSDToMSDExport", *beads.Get(), dir.File("back.msd"));
    auto back = Import("SDCartovane.MSDImportExport", dir.File("back.msd"), kMeso3dStructureDocumentProgID);

    // The final mesoscale document is compared set by set with the one built by hand.
    cvtest::ExpectSameMoleculeSets(source->Tree(), back->Tree());
}

// Beads named after their types, in molecules named alike, in a right-angled cell: through the
// mesoscale file and back they come out as they went in. The default mass scale is 100.
TEST_F(ConversionRoundTrip, BeadsThroughMesoscaleKeepBeadsConnectorsTypesAndCell) {
    constexpr double kMass = 100;
    auto source = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    source->SetContainerRoot(root.Get());
    source->SetURL(dir.File("source.xsd"));
    xxTreeRoot& tree = source->Tree();
    std::vector<xxBeadType*> types;
    for (const char* name : {"A", "B"}) {
        auto& type = tree.CreateChild<xxBeadType>();
        type.SetName(name);
        type.SetMass(kMass);
        types.push_back(&type);
    }
    auto group = std::make_unique<xxSpaceGroup>();
    // A right angle written as a double, used for all three cell angles so the cell is
    // right-angled.
    constexpr double kRight = 1.5707963267948966;
    group->SetCellParameters(16, 24, 32, kRight, kRight, kRight, false);
    // The space group is moved into the symmetry system, which then owns it. Molecules are created
    // under the system, so the beads lie inside the cell it defines.
    auto& system = tree.CreateChild<xxCoarseGrainSymmetrySystem>(std::move(group));
    // One counter serves both molecules, so the IDs run 1 to 4. The bead with ID 1 sits at (4.8,
    // 4.2, 2.4333...).
    int id = 0;
    for (int m = 0; m < 2; ++m) {
        auto& molecule = system.CreateChild<xxMolecule>();
        molecule.SetName("AB");
        std::vector<xxBead*> made;
        for (xxBeadType* type : types) {
            auto& bead = molecule.CreateChild<xxBead>();
            bead.SetName(type->GetName());
            bead.SetBeadType(type);
            bead.SetID(++id);
            bead.SetXYZ({1.1 + 3.7 * id, 2.9 + 1.3 * id, 1.0 / 3.0 + 2.1 * id});
            made.push_back(&bead);
        }
        // Each molecule gets one connector, joining its A bead to its B bead, so two connectors
        // are expected back.
        xxBeadConnector::Join(*made[0], *made[1]);
    }

    Export("SDCartovane.XSDToMSDExport", *source.Get(), dir.File("meso.msd"));
    auto meso = Import("SDCartovane.MSDImportExport", dir.File("meso.msd"), kMeso3dStructureDocumentProgID);
    Export("SDCartovane.MSDToXSDExport", *meso.Get(), dir.File("back.xsd"));
    auto back = Import("SDCartovane.XSDImportExport", dir.File("back.xsd"), kAtomistic3dStructureDocumentProgID);

    const auto backTypes = back->Tree().DescendentsOf<xxBeadType>();
    // Bead types are compared by position. Each one must come back with exactly the mass given,
    // 100.
    ASSERT_EQ(backTypes.size(), types.size());
    for (std::size_t t = 0; t < types.size(); ++t) {
        EXPECT_EQ(backTypes[t]->GetName(), types[t]->GetName());
        EXPECT_EQ(backTypes[t]->GetMass(), kMass);
    }
    const auto systems = back->Tree().DescendentsOf<xxCoarseGrainSymmetrySystem>();
    ASSERT_EQ(systems.size(), 1u);
    const xxSymmetryDefinition& cell = systems[0]->GetSymmetryDefinition();
    // A relative tolerance allows for rounding in the files the cell passes through.
    cvtest::ExpectCloseRelative(cell.GetA(), 16, "a");
    cvtest::ExpectCloseRelative(cell.GetB(), 24, "b");
    cvtest::ExpectCloseRelative(cell.GetC(), 32, "c");
    cvtest::ExpectCloseRelative(cell.GetAlpha(), kRight, "alpha");
    cvtest::ExpectCloseRelative(cell.GetBeta(), kRight, "beta");
    cvtest::ExpectCloseRelative(cell.GetGamma(), kRight, "gamma");

    const auto from = source->Tree().DescendentsOf<xxBead>();
    const auto to = back->Tree().DescendentsOf<xxBead>();
    ASSERT_EQ(to.size(), from.size());
    // Beads are paired by index, so the round trip must keep their order. The ID given to each
    // bead is also its trace label.
    for (std::size_t k = 0; k < from.size(); ++k) {
        SCOPED_TRACE(from[k]->GetID());
        EXPECT_EQ(to[k]->GetName(), from[k]->GetName());
        EXPECT_EQ(to[k]->GetID(), from[k]->GetID());
        ASSERT_NE(to[k]->GetBeadType(), nullptr);
        EXPECT_EQ(to[k]->GetBeadType()->GetName(), from[k]->GetBeadType()->GetName());
        cvtest::ExpectClosePoint(to[k]->GetXYZ(), from[k]->GetXYZ(), "position");
        EXPECT_EQ(to[k]->GetParent()->GetName(), "AB");
    }
    const auto connectors = back->Tree().DescendentsOf<xxBeadConnector>();
    ASSERT_EQ(connectors.size(), 2u);
    // Connector c must join beads 2c and 2c+1. That holds only if both connectors and beads come
    // back in the order they were made.
    for (std::size_t c = 0; c < connectors.size(); ++c) EXPECT_TRUE(connectors[c]->Joins(*to[2 * c], *to[2 * c + 1])) << c;
}

}  // namespace
