// The XPCOM-style generic module and the host's component manager, over a two-record module
// whose procedures log what they are called for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "com/object.h"
#include "com/registry.h"
#include "xpcom/component_manager.h"

namespace {

// Shared log that every procedure and constructor below appends to, in call order; SetUp clears
// it, and tests compare it whole to pin both which calls happened and their order.
std::vector<std::string> calls;

// The class ids of the two records in kRecords.
const CLSID kA = com::MakeGuid("{5B0E6A60-3D5C-4F43-9C2E-7A1E9D9F0A01}");
const CLSID kB = com::MakeGuid("{5B0E6A60-3D5C-4F43-9C2E-7A1E9D9F0A02}");
// A class id that no record lists, used to ask for a class that is not registered.
const CLSID kUnknown = com::MakeGuid("{5B0E6A60-3D5C-4F43-9C2E-7A1E9D9F0AFF}");

class Thing final : public com::ComObject<IUnknown> {};

// The char parameter gives each record its own constructor that logs "construct A" or "construct
// B". An outer object is refused with CLASS_E_NOAGGREGATION after the log entry but before
// anything is made; otherwise the result is whatever QueryInterface returns for the requested
// interface.
template <char Name>
nsresult Construct(IUnknown* outer, REFIID iid, void** out) {
    calls.push_back(std::string("construct ") + Name);
    if (outer) return CLASS_E_NOAGGREGATION;
    auto thing = CfxComPtr<Thing>::Adopt(new Thing());
    return thing->QueryInterface(iid, out);
}

// What RegisterA returns; a test sets it to make A's register procedure fail, and SetUp restores
// S_OK.
nsresult registerResult = S_OK;
nsresult RegisterA(nsIComponentManager*, nsIFile*, const char*, const char*, const nsModuleComponentInfo* info) {
    // Logging the record's contract id shows that the module hands each procedure its own record.
    calls.push_back(std::string("register proc ") + info->contractId);
    return registerResult;
}
nsresult UnregisterA(nsIComponentManager*, nsIFile*, const char*, const nsModuleComponentInfo* info) {
    calls.push_back(std::string("unregister proc ") + info->contractId);
    return S_OK;
}
// Only record A has a factory destructor, so "factory destructor A" is the only factory entry that
// can appear in a log.
void DestroyFactoryA() { calls.push_back("factory destructor A"); }
// What ConstructModule returns; a failure here must become the result of NS_NewGenericModule2.
nsresult constructorResult = S_OK;
nsresult ConstructModule(nsIModule*) {
    calls.push_back("module constructor");
    return constructorResult;
}
void DestroyModule(nsIModule*) { calls.push_back("module destructor"); }

// Record A fills every procedure slot; record B gives only a constructor and leaves the rest
// unset, so the module must cope with absent procedures.
const nsModuleComponentInfo kRecords[] = {
    {"Test thing A", kA, "Test.A.1", &Construct<'A'>, &RegisterA, &UnregisterA, &DestroyFactoryA},
    {"Test thing B", kB, "Test.B.1", &Construct<'B'>},
};
// The count 2 matches kRecords; the module constructor and destructor bracket the module's life.
const nsModuleInfo kInfo{NS_MODULEINFO_VERSION, "Test", kRecords, 2, &ConstructModule, &DestroyModule};

class XpcomModule : public ::testing::Test {
protected:
    // The globals outlive each test, so they are reset here, and the last error is cleared so that
    // each check reads an error from this test only.
    void SetUp() override {
        calls.clear();
        registerResult = S_OK;
        constructorResult = S_OK;
        Cfx::ClearLastError();
    }
    // The result is checked with a non-fatal expectation, so a failing call still returns, with an
    // empty pointer.
    CfxComPtr<nsIModule> NewModule(const nsModuleInfo& info = kInfo) {
        CfxComPtr<nsIModule> module;
        EXPECT_EQ(NS_NewGenericModule2(&info, module.Out()), S_OK);
        return module;
    }
    CfxComPtr<xpcom::ComponentManager> manager = xpcom::ComponentManager::Create();
    // Its path is what registrations record as their location.
    CfxComPtr<xpcom::LocationFile> location = xpcom::LocationFile::Create("/lib/libTest.so");
};

TEST_F(XpcomModule, NewGenericModuleRefusesBadArgumentsWithATextAndNoModule) {
    // Per the expected text, 0x14000 is older than the 0x15000 this host reads.
    nsModuleInfo oldVersion = kInfo;
    oldVersion.version = 0x14000;
    nsModuleInfo noRecords = kInfo;
    // The count still says 2, but there is no array behind it.
    noRecords.components = nullptr;
    struct Case {
        const nsModuleInfo* info;
        bool slot;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {nullptr, true, E_POINTER, "No module information supplied"},
        {&kInfo, false, E_POINTER, "No pointer supplied for output argument."},
        {&oldVersion, true, E_INVALIDARG, "The module information has the version 0x14000; this host reads 0x15000"},
        {&noRecords, true, E_INVALIDARG, "The module information counts 2 components but lists none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A non-null sentinel, so the test proves that a refusal writes null into the slot rather
        // than leaving it untouched.
        nsIModule* module = reinterpret_cast<nsIModule*>(0x1);
        // A false slot passes a null output pointer.
        EXPECT_EQ(NS_NewGenericModule2(c.info, c.slot ? &module : nullptr), c.hr);
        EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
        EXPECT_EQ(Cfx::GetLastError().description, c.text);
        if (c.slot) {
            EXPECT_EQ(module, nullptr);
        }
    }
    // No refusal gets as far as calling the module constructor.
    EXPECT_TRUE(calls.empty());
}

TEST_F(XpcomModule, TheModuleConstructorRunsFirstAndItsFailureIsTheResult) {
    constructorResult = E_ACCESSDENIED;
    nsIModule* module = nullptr;
    EXPECT_EQ(NS_NewGenericModule2(&kInfo, &module), E_ACCESSDENIED);
    EXPECT_EQ(module, nullptr);
    // An unconstructed module runs no destructor.
    EXPECT_EQ(calls, std::vector<std::string>{"module constructor"});

    calls.clear();
    constructorResult = S_OK;
    // Releasing the only reference ends the module: A's factory destructor runs even though no
    // class object was asked for, and it runs before the module destructor.
    NewModule().Reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"module constructor", "factory destructor A", "module destructor"}));
}

TEST_F(XpcomModule, RegisterSelfPutsEveryRecordIntoTheManagerAndTheClassRegistry) {
    CfxComPtr<nsIModule> module = NewModule();
    calls.clear();
    // The loader and type strings are stored unchanged in each registration.
    ASSERT_EQ(module->RegisterSelf(manager.Get(), location.Get(), "loader", "type"), S_OK);
    // Only record A has a register procedure, so the log holds exactly one call.
    EXPECT_EQ(calls, std::vector<std::string>{"register proc Test.A.1"});
    ASSERT_EQ(manager->Registrations().size(), 2u);
    const xpcom::ComponentManager::Registration& a = manager->Registrations()[0];
    EXPECT_EQ(a.cid, kA);
    EXPECT_EQ(a.description, "Test thing A");
    EXPECT_EQ(a.contractId, "Test.A.1");
    EXPECT_EQ(a.location, "/lib/libTest.so");
    EXPECT_EQ(a.loaderText, "loader");
    EXPECT_EQ(a.type, "type");
    EXPECT_EQ(manager->Registrations()[1].cid, kB);

    const com::ClassRegistration* entry = com::FindRegisteredClass(kA);
    ASSERT_NE(entry, nullptr);
    // The ProgID is the contract id without its ".1": "Test.A.1" gives "Test.A", while the
    // versioned ProgID keeps the whole contract id.
    EXPECT_EQ(entry->progId, "Test.A");
    EXPECT_EQ(entry->versionedProgId, "Test.A.1");
    EXPECT_EQ(entry->description, "Test thing A");
    // Both the plain and the versioned ProgID resolve to B's class id.
    for (const char16_t* name : {u"Test.B", u"Test.B.1"}) {
        CLSID id{};
        EXPECT_EQ(CLSIDFromProgID(name, &id), S_OK);
        EXPECT_EQ(id, kB);
    }

    // Every way of creating reaches the record's constructor.
    calls.clear();
    CfxComPtr<IUnknown> object;
    // These four paths each reach the record's constructor exactly once, in the order shown in the
    // expected log.
    EXPECT_EQ(CoCreateInstance(kA, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK);
    EXPECT_EQ(Cfx::CfxCreateImpl("Test.B", nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid(), false), S_OK);
    EXPECT_EQ(manager->CreateInstance(kA, nullptr, IID_IUnknown, object.OutVoid()), S_OK);
    EXPECT_EQ(manager->CreateInstanceByContractID("Test.B.1", nullptr, IID_IUnknown, object.OutVoid()), S_OK);
    EXPECT_TRUE(object);
    EXPECT_EQ(calls, (std::vector<std::string>{"construct A", "construct B", "construct A", "construct B"}));

    EXPECT_EQ(manager->CreateInstance(kUnknown, nullptr, IID_IUnknown, object.OutVoid()), REGDB_E_CLASSNOTREG);
    // "Test.B" is a ProgID, not a contract id, so no registration matches it, and the last error
    // names the text that was asked for.
    EXPECT_EQ(manager->CreateInstanceByContractID("Test.B", nullptr, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Cfx::GetLastError().description, "The class \"Test.B\" is not registered");
    // A failed creation leaves the output pointer empty.
    EXPECT_FALSE(object);

    calls.clear();
    // Only A has an unregister procedure; both records leave the manager and the class registry.
    EXPECT_EQ(module->UnregisterSelf(manager.Get(), location.Get(), nullptr), S_OK);
    EXPECT_EQ(calls, std::vector<std::string>{"unregister proc Test.A.1"});
    EXPECT_TRUE(manager->Registrations().empty());
    EXPECT_EQ(com::FindRegisteredClass(kA), nullptr);
    EXPECT_EQ(CoCreateInstance(kB, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), REGDB_E_CLASSNOTREG);
    // Nothing left to take out: the manager's refusal is the result.
    EXPECT_EQ(module->UnregisterSelf(manager.Get(), location.Get(), nullptr), REGDB_E_CLASSNOTREG);
}

// A manager that refuses one class and logs what it is offered.
class RefusingManager final : public com::ComObject<nsIComponentManager> {
public:
    explicit RefusingManager(const CLSID& refused) : refused_(refused) {}
    // The offer is logged before the decision, so refused records appear in the log too.
    nsresult RegisterFactoryLocation(REFCLSID cid, const char*, const char* contractId, nsIFile*, const char*,
                                     const char*, nsIFactory*) override {
        calls.push_back(std::string("offered ") + contractId);
        return cid == refused_ ? E_ACCESSDENIED : S_OK;
    }
    nsresult UnregisterFactoryLocation(REFCLSID, nsIFile*) override { return S_OK; }
    nsresult CreateInstance(REFCLSID, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    nsresult CreateInstanceByContractID(const char*, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }

private:
    CLSID refused_;
};

// RegisterSelf offers each record in turn and carries on after a failure. A record's register
// procedure runs only after the manager accepts that record, and the first failure is the result:
// refusing A skips A's procedure, and a failing procedure still lets B be offered.
TEST_F(XpcomModule, RegisterSelfOffersEveryRecordAndReturnsTheFirstFailure) {
    struct Case {
        const char* name;
        CLSID refused;
        nsresult procedure;
        HRESULT hr;
        std::vector<std::string> calls;
    } cases[] = {
        {"manager refuses A", kA, S_OK, E_ACCESSDENIED, {"offered Test.A.1", "offered Test.B.1"}},
        {"manager refuses B", kB, S_OK, E_ACCESSDENIED,
         {"offered Test.A.1", "register proc Test.A.1", "offered Test.B.1"}},
        {"procedure fails", kUnknown, E_FAIL, E_FAIL,
         {"offered Test.A.1", "register proc Test.A.1", "offered Test.B.1"}},
    };
    // One module serves every case, with only registerResult and the manager changing between
    // them.
    CfxComPtr<nsIModule> module = NewModule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        registerResult = c.procedure;
        auto refusing = CfxComPtr<RefusingManager>::Adopt(new RefusingManager(c.refused));
        EXPECT_EQ(module->RegisterSelf(refusing.Get(), location.Get(), nullptr, nullptr), c.hr);
        EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(module->RegisterSelf(nullptr, location.Get(), nullptr, nullptr), E_POINTER);
}

TEST_F(XpcomModule, ClassObjectsServeBothFactoryInterfacesAndRefuseANullSlot) {
    CfxComPtr<nsIModule> module = NewModule();
    CfxComPtr<nsIFactory> factory;
    ASSERT_EQ(module->GetClassObject(manager.Get(), kB, IID_nsIFactory, factory.OutVoid()), S_OK);
    CfxComPtr<IClassFactory> classFactory;
    // The same class object also answers IClassFactory.
    ASSERT_EQ(factory.QueryInto(classFactory), S_OK);
    calls.clear();
    CfxComPtr<IUnknown> object;
    EXPECT_EQ(classFactory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()), S_OK);
    // A null output pointer is refused with E_POINTER before the constructor runs, so the log
    // still holds only one construction.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No pointer supplied for output argument.");
    EXPECT_EQ(calls, std::vector<std::string>{"construct B"});

    void* slot = reinterpret_cast<void*>(0x1);
    // An unknown class gives CLASS_E_CLASSNOTAVAILABLE and writes null into the slot.
    EXPECT_EQ(module->GetClassObject(manager.Get(), kUnknown, IID_nsIFactory, &slot), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(module->GetClassObject(manager.Get(), kA, IID_nsIFactory, nullptr), E_POINTER);

    // A locked factory keeps the module from unloading.
    BOOL canUnload = FALSE;
    // Live pointers to the factory and to the object it made do not block unloading here; only
    // locks do.
    EXPECT_EQ(module->CanUnload(manager.Get(), &canUnload), S_OK);
    EXPECT_EQ(canUnload, TRUE);
    // Locking through nsIFactory and unlocking through IClassFactory::LockServer act on the same
    // count, so one unlock restores TRUE.
    factory->LockFactory(TRUE);
    module->CanUnload(manager.Get(), &canUnload);
    EXPECT_EQ(canUnload, FALSE);
    classFactory->LockServer(FALSE);
    module->CanUnload(manager.Get(), &canUnload);
    EXPECT_EQ(canUnload, TRUE);
    EXPECT_EQ(module->CanUnload(manager.Get(), nullptr), E_POINTER);
}

TEST_F(XpcomModule, RegisteredFactoriesKeepTheModuleUntilTheManagerGoes) {
    CfxComPtr<nsIModule> module = NewModule();
    ASSERT_EQ(module->RegisterSelf(manager.Get(), location.Get(), nullptr, nullptr), S_OK);
    calls.clear();
    // Dropping the test's reference runs no destructor, because the manager's registrations still
    // hold factories that keep the module alive.
    module.Reset();
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(com::FindRegisteredClass(kA), nullptr);
    // The manager's end takes its entries out of the class registry and lets the module go.
    manager.Reset();
    EXPECT_EQ(com::FindRegisteredClass(kA), nullptr);
    EXPECT_EQ(com::FindRegisteredClass(kB), nullptr);
    // Ending the manager releases the factories, so A's factory destructor runs first and then the
    // module destructor.
    EXPECT_EQ(calls, (std::vector<std::string>{"factory destructor A", "module destructor"}));
}

TEST_F(XpcomModule, TheManagerReplacesARegistrationAndRefusesANullFactory) {
    CfxComPtr<nsIModule> module = NewModule();
    CfxComPtr<nsIFactory> factory;
    ASSERT_EQ(module->GetClassObject(manager.Get(), kA, IID_nsIFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(manager->RegisterFactoryLocation(kA, "first", "Plain", nullptr, nullptr, nullptr, factory.Get()), S_OK);
    // A second registration with the same class id replaces the first instead of adding a new
    // entry.
    EXPECT_EQ(manager->RegisterFactoryLocation(kA, "second", "Plain.2", nullptr, nullptr, nullptr, factory.Get()), S_OK);
    ASSERT_EQ(manager->Registrations().size(), 1u);
    EXPECT_EQ(manager->Registrations()[0].description, "second");
    // A contract identifier without ".1" is its own ProgID.
    EXPECT_EQ(com::FindRegisteredClass(kA)->progId, "Plain.2");
    // A null location is stored as an empty string.
    EXPECT_EQ(manager->Registrations()[0].location, "");
    // A null factory is refused with E_POINTER, and nothing is entered in the class registry for
    // B.
    EXPECT_EQ(manager->RegisterFactoryLocation(kB, "b", "B.1", nullptr, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(com::FindRegisteredClass(kB), nullptr);
}

TEST_F(XpcomModule, TheGenericModuleShowsTheInformationItWasMadeOver) {
    CfxComPtr<nsIModule> module = NewModule();
    // The comparison is by address: the module keeps a pointer to the same nsModuleInfo it was
    // made over.
    EXPECT_EQ(xpcom::GenericModuleInfo(module.Get()), &kInfo);
    EXPECT_EQ(xpcom::GenericModuleInfo(nullptr), nullptr);
    CfxBSTR path;
    // The location file reports the path it was created with.
    EXPECT_EQ(location->GetPath(path.Out()), S_OK);
    EXPECT_EQ(path.ToString(), "/lib/libTest.so");
}

}  // namespace
