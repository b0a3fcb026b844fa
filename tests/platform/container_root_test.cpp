// The host's container root as a consumer reaches it: the disk manager maps every text to an
// item of that path, and a consumer without a root cannot obtain it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/documents.h"

namespace {

// A stack object whose reference counting does nothing: AddRef and Release return fixed numbers
// and never delete it, and QueryInterface answers no interface, so the test's own scope decides
// its lifetime.
class Consumer final : public CSBContainerRootConsumerImpl {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

TEST(DiskManager, EveryTextNamesTheItemOfThatPath) {
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    Consumer consumer;
    // OnConnect gives the consumer its root; ObtainDiskManager then reaches the manager through
    // that root.
    ASSERT_EQ(consumer.OnConnect(static_cast<ISBContainerRoot*>(root.Get())), S_OK);
    CfxComPtr<ISBDiskManager> disk = consumer.ObtainDiskManager();
    ASSERT_TRUE(disk);
    // Empty, relative, spaced and backslash texts all give an item; FindItem neither checks that
    // the path exists nor changes it, so GetPath returns the text exactly.
    for (const char* text : {"/runs/a.Granvex_par", "", "relative/x y.bin", "C:\\d\\run"}) {
        CfxComPtr<ISBDiskItem> item;
        ASSERT_EQ(disk->FindItem(CfxBSTR(text).Get(), item.Out()), S_OK) << text;
        CfxBSTR path;
        ASSERT_EQ(item->GetPath(path.Out()), S_OK);
        EXPECT_EQ(path.ToString(), text);
    }
    EXPECT_EQ(disk->FindItem(CfxBSTR("x").Get(), nullptr), E_POINTER);
}

// Without OnConnect there is no root, and ObtainDiskManager throws E_UNEXPECTED rather than
// returning null.
TEST(DiskManager, AConsumerWithoutARootCannotObtainIt) {
    Consumer consumer;
    try {
        consumer.ObtainDiskManager();
        FAIL() << "no root, yet a disk manager";
    } catch (const Cfx::CfxResult& failure) {
        EXPECT_EQ(failure.Hr(), E_UNEXPECTED);
    }
}

}  // namespace

namespace {

// Failing host calls leave their message in the last-error record, and the tests compare against
// that text.
std::string LastErrorText() { return Cfx::GetLastError().description; }

// EXPECT instead of ASSERT, so that a failed creation still returns the pointer (null in that
// case) and the caller's checks report the failure.
CfxComPtr<ISBDocumentRoot> NewDocument(ISBDocumentManager& manager, const char* progId) {
    CfxComPtr<ISBDocumentRoot> document;
    EXPECT_EQ(manager.CreateDocument(CfxBSTR(progId).Get(), CfxVariant().Get(), document.Out()), S_OK) << progId;
    return document;
}

// Gives empty text when the document has no information object.
std::string UrlOf(ISBDocumentRoot* document) {
    CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(document);
    if (!info) return {};
    CfxBSTR url;
    info->GetURL(url.Out());
    return url.ToString();
}

class ContainerRootTest : public ::testing::Test {
protected:
    // The host classes are registered before every test so that the document ProgIDs resolve; each
    // test gets a fresh root from the member initializer.
    void SetUp() override { host::RegisterHostClasses(); }
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
};

// The six managers are reached over a root the consumer was never connected to.
TEST_F(ContainerRootTest, ManagersAreObtainedOverAnyRoot) {
    // The static Obtain functions take the root directly instead of the consumer's connected one.
    ISBContainerRoot& any = *root.Get();
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainDiagnosticsManager(any));
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainDocumentManager(any));
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainScopeManager(any));
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainDiskManager(any));
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainOperationManager(any));
    EXPECT_TRUE(CSBContainerRootConsumerImpl::ObtainFolderManager(any));
}

// Names that are empty, ".", "..", or that contain "/" give E_INVALIDARG and a message quoting the
// name. A good name maps to working folder / name, the directory is made, and a second call
// returns the same path without failing.
TEST_F(ContainerRootTest, FolderNamesAreCheckedAndFoldersMadeOnceInsideTheWorkingFolder) {
    CfxComPtr<ISBFolderManager> folders = CSBContainerRootConsumerImpl::ObtainFolderManager(*root.Get());
    struct Case {
        const char* name;
        bool good;
    } cases[] = {{"Meso", true}, {"with space", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CfxBSTR path;
        const HRESULT hr = folders->GetFolderPath(CfxBSTR(c.name).Get(), path.Out());
        if (!c.good) {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_EQ(LastErrorText(), "\"" + std::string(c.name) + "\" is no folder name");
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(std::filesystem::path(path.ToString()), root->WorkingFolderPath() / c.name);
        EXPECT_TRUE(std::filesystem::is_directory(path.ToString()));
        CfxBSTR again;
        ASSERT_EQ(folders->GetFolderPath(CfxBSTR(c.name).Get(), again.Out()), S_OK);
        EXPECT_EQ(again.ToString(), path.ToString());
    }
}

// Leaving the inner scope releases the root and its folder manager; the working folder must then
// be gone, along with the subfolder and the file written into it.
TEST(WorkingFolder, GoesWithEverythingInItWhenTheRootGoes) {
    std::filesystem::path folder;
    {
        CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
        CfxComPtr<ISBFolderManager> folders = CSBContainerRootConsumerImpl::ObtainFolderManager(*root.Get());
        CfxBSTR meso;
        ASSERT_EQ(folders->GetFolderPath(CfxBSTR("Meso").Get(), meso.Out()), S_OK);
        std::ofstream(std::filesystem::path(meso.ToString()) / "left.txt") << "x";
        folder = root->WorkingFolderPath();
        ASSERT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A file is found and deleted; a missing file gives STG_E_FILENOTFOUND; a directory counts as no
// file, its deletion gives E_ACCESSDENIED, and it stays.
TEST_F(ContainerRootTest, FileExistsAndDeleteFileTellFilesFromMissingOnesAndDirectories) {
    const std::filesystem::path folder = root->WorkingFolderPath();
    std::ofstream(folder / "file.xsd") << "x";
    std::filesystem::create_directory(folder / "dir");
    struct Case {
        const char* name;
        VARIANT_BOOL exists;
        HRESULT deleted;
        std::string text;
    } cases[] = {
        {"file.xsd", VARIANT_TRUE, S_OK, ""},
        {"missing.xsd", VARIANT_FALSE, STG_E_FILENOTFOUND, "No file " + (folder / "missing.xsd").string() + " to delete"},
        {"dir", VARIANT_FALSE, E_ACCESSDENIED, "Cannot delete " + (folder / "dir").string() + ": Is a directory"},
    };
    host::DiskManager& disk = root->Disk();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CfxBSTR path((folder / c.name).string());
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check proves that FileExists writes
        // its out parameter.
        VARIANT_BOOL exists = 7;
        ASSERT_EQ(disk.FileExists(path.Get(), &exists), S_OK);
        EXPECT_EQ(exists, c.exists);
        EXPECT_EQ(disk.DeleteFile(path.Get(), 0x10), c.deleted);
        if (FAILED(c.deleted)) {
            EXPECT_EQ(LastErrorText(), c.text);
        }
        ASSERT_EQ(disk.FileExists(path.Get(), &exists), S_OK);
        EXPECT_EQ(exists, VARIANT_FALSE);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "dir"));
    // One entry per DeleteFile call, failed calls included, each holding the flags argument as it
    // was passed.
    EXPECT_EQ(disk.DeleteFlags(), (std::vector<LONG>{0x10, 0x10, 0x10}));
}

// Each class gets its own extension, and a number whose file already stands is passed over.
TEST_F(ContainerRootTest, NewDocumentsGetUrlsWhereNoFileStands) {
    // Numbers keep rising across classes instead of restarting at 1: the first xtd document passes
    // over 1 because Document1.xtd stands, and each later class goes on from the last number
    // given.
    std::ofstream(root->WorkingFolderPath() / "Document1.xtd") << "taken";
    std::ofstream(root->WorkingFolderPath() / "Document3.msd") << "taken";
    host::DocumentManager& manager = root->Documents();
    struct Case {
        const char* progId;
        const char* name;
    } cases[] = {
        {kAtomistic3dDocumentProgID, "Document2.xtd"},
        {kAtomistic3dStructureDocumentProgID, "Document3.xsd"},
        {kMeso3dStructureDocumentProgID, "Document4.msd"},
        {kMeso3dDocumentProgID, "Document5.mtd"},
    };
    // The list keeps every document alive until the test ends.
    std::vector<CfxComPtr<ISBDocumentRoot>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        held.push_back(NewDocument(manager, c.progId));
        EXPECT_EQ(UrlOf(held.back().Get()), (root->WorkingFolderPath() / c.name).string());
        // The URL only names a file; creating the document writes nothing there.
        EXPECT_FALSE(std::filesystem::exists(UrlOf(held.back().Get())));
    }
}

// Made directly through CfxCreateImpl, bypassing the manager: the two atomistic classes share one
// tree-root class, and the two meso classes share another.
TEST_F(ContainerRootTest, TheFourClassesHaveTheirTreeRoots) {
    struct Case {
        const char* progId;
        const char* rootClass;
    } cases[] = {
        {kAtomistic3dDocumentProgID, "AtomisticTreeRoot"},
        {kAtomistic3dStructureDocumentProgID, "AtomisticTreeRoot"},
        {kMeso3dDocumentProgID, "MesoTreeRoot"},
        {kMeso3dStructureDocumentProgID, "MesoTreeRoot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        CfxComPtr<ISBDocumentRoot> document;
        ASSERT_EQ(Cfx::CfxCreateImpl(c.progId, nullptr, CLSCTX_INPROC_SERVER, IID_ISBDocumentRoot, document.OutVoid(), false),
                  S_OK);
        EXPECT_EQ(host::TreeRootOf(document.Get()).GetClass().GetName(), c.rootClass);
    }
    // One digit from the mesoscale structure component's class: not a document.
    CfxComPtr<ISBDocumentRoot> none;
    EXPECT_TRUE(FAILED(Cfx::CfxCreateImpl(com::MakeGuid("{2D8D3B51-B717-11D5-A05A-009027425E6B}"), nullptr,
                                          CLSCTX_INPROC_SERVER, IID_ISBDocumentRoot, none.OutVoid(), false)));
    // The reverse lookup gives back the ProgID constants used for creation.
    EXPECT_EQ(CfxProgIDFromCLSID(CLSID_Meso3dStructureDocument).ToString(), kMeso3dStructureDocumentProgID);
    EXPECT_EQ(CfxProgIDFromCLSID(CLSID_Atomistic3dStructureDocument).ToString(), kAtomistic3dStructureDocumentProgID);
}

// The cases share state and run in order: the first close succeeds, so closing the same
// information again fails. A document made outside the manager fails too, and so does null, with
// the same text as the second close.
TEST_F(ContainerRootTest, OnlyOpenDocumentsOfTheManagerClose) {
    host::DocumentManager& manager = root->Documents();
    CfxComPtr<ISBDocumentRoot> open = NewDocument(manager, kAtomistic3dDocumentProgID);
    CfxComPtr<host::Model3dDocument> foreign = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    foreign->SetURL("/elsewhere/x.xtd");
    CfxComPtr<ISBDocumentInfo> openInfo = host::GetDocumentInfo(open.Get());
    CfxComPtr<ISBDocumentInfo> foreignInfo = host::GetDocumentInfo(foreign.Get());
    struct Case {
        const char* what;
        ISBDocumentInfo* info;
        HRESULT expected;
    } cases[] = {
        {"open", openInfo.Get(), S_OK},
        {"closed", openInfo.Get(), E_INVALIDARG},
        {"foreign", foreignInfo.Get(), E_INVALIDARG},
        {"none", nullptr, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager.CloseDocument(c.info, 0x8000), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(LastErrorText(), "The document is not open in this host");
        }
    }
    // The manager logs the flags of every CloseDocument call, failed calls included.
    EXPECT_EQ(manager.CloseFlags(), (std::vector<LONG>{0x8000, 0x8000, 0x8000, 0x8000}));
}

// The list holds no reference: a document nobody closes still goes when released.
TEST_F(ContainerRootTest, TheOpenListHoldsNoReference) {
    host::DocumentManager& manager = root->Documents();
    CfxComPtr<ISBDocumentRoot> document = NewDocument(manager, kMeso3dDocumentProgID);
    auto* host = dynamic_cast<host::Model3dDocument*>(document.Get());
    ASSERT_TRUE(host);
    // The document counts as open, yet its count is only this test's reference, so AddRef returns
    // 2.
    EXPECT_TRUE(manager.IsOpen(*host));
    EXPECT_EQ(host->AddRef(), 2u);  // ours and this call's
    host->Release();
}

// Two information objects of one document share one property store: what first sets, second reads
// back, with types kept; a name never set gives E_INVALIDARG.
TEST_F(ContainerRootTest, PropertiesAreKeptByTheDocumentForEveryInformationObject) {
    CfxComPtr<ISBDocumentRoot> document = NewDocument(root->Documents(), kAtomistic3dDocumentProgID);
    CfxComPtr<ISBDocumentInfo> first = host::GetDocumentInfo(document.Get());
    CfxComPtr<ISBDocumentInfo> second = host::GetDocumentInfo(document.Get());
    ASSERT_EQ(first->SetProperty(CfxBSTR("_ForeignPath").Get(), CfxVariant(std::string_view("/w/Meso")).Get()), S_OK);
    ASSERT_EQ(first->SetProperty(CfxBSTR("Count").Get(), CfxVariant(std::int32_t{3}).Get()), S_OK);
    CfxVariant value;
    ASSERT_EQ(second->GetProperty(CfxBSTR("_ForeignPath").Get(), value.Out()), S_OK);
    ASSERT_EQ(value.Get().vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(value.Get().bstrVal), "/w/Meso");
    ASSERT_EQ(second->GetProperty(CfxBSTR("Count").Get(), value.Out()), S_OK);
    EXPECT_EQ(value.Get().lVal, 3);
    EXPECT_EQ(second->GetProperty(CfxBSTR("Never").Get(), value.Out()), E_INVALIDARG);
}

// Operations are listed in creation order, with their name, description and flags, for as long as
// a reference is held. Releasing one takes it out of the list, and a null out pointer gives
// E_POINTER.
TEST_F(ContainerRootTest, OperationsAreListedWhileHeld) {
    host::OperationManager& manager = root->Operations();
    CfxComPtr<ISBOperation> first, second;
    ASSERT_EQ(manager.CreateOperation(CfxBSTR("Convert").Get(), CfxBSTR("conversion").Get(), 3, first.Out()), S_OK);
    ASSERT_EQ(manager.CreateOperation(CfxBSTR("Other").Get(), CfxBSTR("other").Get(), 0, second.Out()), S_OK);
    ASSERT_EQ(manager.OpenOperations().size(), 2u);
    EXPECT_EQ(manager.OpenOperations()[0].name, "Convert");
    EXPECT_EQ(manager.OpenOperations()[0].description, "conversion");
    EXPECT_EQ(manager.OpenOperations()[0].flags, 3);
    first.Reset();
    ASSERT_EQ(manager.OpenOperations().size(), 1u);
    EXPECT_EQ(manager.OpenOperations()[0].name, "Other");
    second.Reset();
    EXPECT_TRUE(manager.OpenOperations().empty());
    EXPECT_EQ(manager.CreateOperation(CfxBSTR("x").Get(), CfxBSTR("y").Get(), 3, nullptr), E_POINTER);
}

}  // namespace
