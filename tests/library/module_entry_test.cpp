// The XPCOM-style entry in the test process: the constructor procedure's rules over creators
// made to fail at each step, and NSGetModule's records over all 31 rows of the table.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <typeinfo>

#include "cfx/ccfx.h"
#include "com/object.h"
#include "com/registry.h"
#include "frame/clsids.h"
#include "host/interfaces.h"
#include "library/component_table.h"
#include "library/entry.h"
#include "library/module_entry.h"
#include "xpcom/component_manager.h"

namespace {

using cartovane::ComponentFactoryTable;
using cartovane::kComponentCount;

// What the fake component and its creator do.
struct Script {
    // This is the result the creator returns. When it is a failure, the creator first sets the
    // last error with its own text, and the wrapper is expected to replace that text.
    HRESULT created = S_OK;
    // When false, the creator leaves its out slot null. Together with S_OK this makes the "creator
    // gives nothing" case, which must come out as E_UNEXPECTED.
    bool object = true;
    // When set, the creator throws std::bad_alloc before it touches its out slot. The wrapper is
    // expected to turn this into E_OUTOFMEMORY and keep the exception's text.
    bool throwBadAlloc = false;
    // Fake::FinalConstruct returns this. It records a failure as the last error first, so that
    // text is the one expected to survive.
    HRESULT finalConstruct = S_OK;
    HRESULT query = S_OK;  // a success code other than S_OK is given with the interface
} script;

// A component whose construction and query steps follow the global script, so each case can make
// one chosen step fail or return a success code other than S_OK.
class Fake final : public CCfxUnknown {
public:
    HRESULT FinalConstruct() override {
        if (script.finalConstruct != S_OK) Cfx::SetLastError(script.finalConstruct, "FinalConstruct says no");
        return script.finalConstruct;
    }
    HRESULT DelegatedQueryInterface(REFIID iid, void** out) override {
        // The base query decides whether the interface is answered. Only its successes are swapped
        // for script.query, so an interface Fake lacks still fails with the base's code.
        HRESULT hr = CCfxUnknown::DelegatedQueryInterface(iid, out);
        return SUCCEEDED(hr) ? script.query : hr;
    }
};

// The creator under test. The loop below calls it through a lambda that also notes the call.
HRESULT FakeCreator(CCfxUnknown** out) {
    if (script.throwBadAlloc) throw std::bad_alloc();
    // A creator with its own text: the wrapper records the standard one instead.
    if (FAILED(script.created)) Cfx::SetLastError(script.created, "the creator's own text");
    *out = script.object ? new Fake() : nullptr;
    // It returns script.created even when it made an object, so a success code such as S_FALSE
    // reaches the wrapper along with the object.
    return script.created;
}

// An outer object to offer as the controlling unknown. The wrapper must refuse it with
// CLASS_E_NOAGGREGATION before the creator runs.
class Outer final : public com::ComObject<IUnknown> {};

// Each case sets the script, makes one CreateThroughCreator call, and then checks five things: the
// HRESULT, whether the creator ran, the recorded last error, the out slot and the live object
// count.
TEST(ModuleEntryWrapper, EachStepsResultIsRecordedAndTheCreationReferenceAlwaysGoes) {
    const std::string standard = "standard";  // stands for the HRESULT's standard description
    // outer picks whether this outer object is passed, and slot whether an out pointer is passed.
    // text is the expected last-error description, where standard means the HRESULT's standard
    // description.
    struct Case {
        const char* name;
        Script script;
        bool outer;
        bool slot;
        HRESULT hr;
        std::string text;
        bool creatorCalled;
    } cases[] = {
        {"made", {}, false, true, S_OK, "", true},
        {"aggregation", {}, true, true, CLASS_E_NOAGGREGATION, standard, false},
        {"no out slot", {}, false, false, E_POINTER, "No pointer supplied for output argument.", false},
        {"creator fails", {.created = E_ACCESSDENIED, .object = false}, false, true, E_ACCESSDENIED, standard, true},
        {"creator not built", {.created = E_NOTIMPL, .object = false}, false, true, E_NOTIMPL, "Not implemented", true},
        {"creator out of memory", {.throwBadAlloc = true}, false, true, E_OUTOFMEMORY, "bad allocation", true},
        {"creator gives nothing", {.object = false}, false, true, E_UNEXPECTED, standard, true},
        {"creator's success code", {.created = S_FALSE}, false, true, S_OK, "", true},
        {"FinalConstruct fails", {.finalConstruct = E_FAIL}, false, true, E_FAIL, "FinalConstruct says no", true},
        {"FinalConstruct's success code", {.finalConstruct = S_FALSE}, false, true, S_OK, "", true},
        {"query's success code", {.query = S_FALSE}, false, true, S_OK, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // script is global, so each case overwrites every field, including those it leaves at
        // their defaults.
        script = c.script;
        // Cleared so that a description left by an earlier case cannot satisfy this case's check.
        Cfx::ClearLastError();
        // On failure the live object count must end here. On success it must be exactly one
        // higher, for the returned object.
        const long live = CCfxUnknown::LiveObjects();
        bool called = false;
        // The lambda below captures nothing, so it reaches this iteration's flag through a static
        // pointer that is set again for each case.
        static bool* calledFlag;
        calledFlag = &called;
        CfxCreator creator = [](CCfxUnknown** out) {
            *calledFlag = true;
            return FakeCreator(out);
        };
        auto outer = CfxComPtr<Outer>::Adopt(new Outer());
        // A non-null sentinel, so the check that a failure nulls the slot means something.
        void* object = reinterpret_cast<void*>(0x1);
        HRESULT hr = cartovane::CreateThroughCreator(creator, c.outer ? outer.Get() : nullptr, IID_IUnknown,
                                                     c.slot ? &object : nullptr);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(called, c.creatorCalled);
        // Only an expected failure has its last error and cleared slot checked. Success codes from
        // the creator, FinalConstruct or the query are all expected to come out as plain S_OK.
        if (FAILED(c.hr)) {
            EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
            EXPECT_EQ(Cfx::GetLastError().description,
                      c.text == standard ? Cfx::CfxResult::StandardDescription(c.hr) : c.text);
            if (c.slot) {
                EXPECT_EQ(object, nullptr);
            }
            EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
        } else {
            // Releasing the returned pointer once must bring the count back. That shows the
            // creation reference was already dropped and the caller holds the only one.
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(CCfxUnknown::LiveObjects(), live + 1);
            static_cast<IUnknown*>(object)->Release();
            EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
        }
    }
    // Reset so that later tests in the process get a component that succeeds at every step.
    script = {};
}

TEST(ModuleEntryWrapper, AnInterfaceTheComponentDoesNotAnswerLeavesNoComponent) {
    // Fake does not answer IID_IClassFactory, so the wrapper must give E_NOINTERFACE, null the
    // slot and destroy the object it made.
    script = {};
    const long live = CCfxUnknown::LiveObjects();
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cartovane::CreateThroughCreator(&FakeCreator, nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(Cfx::GetLastError().description, Cfx::CfxResult::StandardDescription(E_NOINTERFACE));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
}

// The dynamic class of what a creation gave, or the failure's HRESULT.
std::string ClassOf(HRESULT hr, ISupportErrorInfo* object) {
    // On failure the object is not touched. The string carries the decimal HRESULT and the
    // last-error text, so it can be compared with the row's direct result.
    if (FAILED(hr)) return "failed " + std::to_string(hr) + " " + Cfx::GetLastError().description;
    // typeid on the dereferenced pointer gives the most derived class. A record and its row
    // therefore give equal names only when they build the same class.
    std::string name = typeid(*object).name();
    object->Release();
    return name;
}

class ModuleEntry : public ::testing::Test {
protected:
    void TearDown() override {
        // Only a test that obtained a module unregisters it, with the same manager and location.
        if (module) module->UnregisterSelf(manager.Get(), location.Get(), nullptr);
    }
    // Each test gets a new manager, so registrations from one test do not reach another.
    CfxComPtr<xpcom::ComponentManager> manager = xpcom::ComponentManager::Create();
    CfxComPtr<xpcom::LocationFile> location = xpcom::LocationFile::Create("libCartovane.so");
    CfxComPtr<nsIModule> module;
};

// Compares every component record of the module with its row of ComponentFactoryTable, then checks
// the type-library registrations NSGetModule added.
TEST_F(ModuleEntry, EveryRecordDescribesItsRowAndItsConstructorCreatesTheRowsClass) {
    // Taken before NSGetModule, so the final check sees only the registrations it adds.
    const std::size_t typeLibBefore = com::TypeLibInterfaceRegistrations().size();
    ASSERT_EQ(NSGetModule(manager.Get(), location.Get(), module.Out()), S_OK);
    const nsModuleInfo* info = xpcom::GenericModuleInfo(module.Get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0x15000u);
    EXPECT_EQ(std::string(info->moduleName), "Cartovane");
    // This has to match kComponentCount, because the loop indexes info->components with the
    // table's indices.
    ASSERT_EQ(info->count, 31u);
    EXPECT_EQ(info->constructor, nullptr);
    EXPECT_EQ(info->destructor, nullptr);

    auto outer = CfxComPtr<Outer>::Adopt(new Outer());
    for (int i = 0; i < kComponentCount; ++i) {
        const CCfxFactoryData& row = ComponentFactoryTable[i];
        const nsModuleComponentInfo& record = info->components[i];
        SCOPED_TRACE(row.progId);
        EXPECT_EQ(record.cid, *row.clsid);
        EXPECT_EQ(std::string(record.description), row.description);
        EXPECT_EQ(std::string(record.contractId), row.versionedProgId);
        EXPECT_EQ(record.registerSelfProc, nullptr);
        EXPECT_EQ(record.unregisterSelfProc, nullptr);
        EXPECT_EQ(record.factoryDestructor, nullptr);
        ASSERT_NE(record.constructor, nullptr);

        ISupportErrorInfo* made = nullptr;
        // The record's constructor takes an outer, an IID and an out slot.
        HRESULT hr = record.constructor(nullptr, IID_ISupportErrorInfo, reinterpret_cast<void**>(&made));
        const std::string byRecord = ClassOf(hr, made);
        CCfxUnknown* direct = nullptr;
        // The row's own creator is the reference. If it fails, the record must fail too, with the
        // text "Not implemented".
        hr = row.creator(&direct);
        std::string byRow = "failed " + std::to_string(hr) + " Not implemented";
        if (SUCCEEDED(hr)) {
            byRow = typeid(*direct).name();
            // Drops the reference the creator gave on the object it made directly.
            direct->DelegatedRelease();
        }
        EXPECT_EQ(byRecord, byRow);

        // None of the three refused calls below may leave an object behind.
        const long live = CCfxUnknown::LiveObjects();
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(record.constructor(outer.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
        hr = record.constructor(nullptr, IID_IClassFactory, &object);
        // A row whose creator fails answers E_NOTIMPL before any query. Otherwise the object is
        // made and then refuses IID_IClassFactory.
        EXPECT_EQ(hr, byRecord.starts_with("failed") ? E_NOTIMPL : E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(record.constructor(nullptr, IID_IUnknown, nullptr), E_POINTER);
        EXPECT_EQ(CCfxUnknown::LiveObjects(), live);
    }

    // The host's type library learns the consumer, exporter and importer interfaces, in that order.
    const auto& typeLib = com::TypeLibInterfaceRegistrations();
    // NSGetModule adds exactly three, all under the library's type-library id and the name
    // SDCartovane.
    ASSERT_EQ(typeLib.size(), typeLibBefore + 3);
    const IID expected[] = {IID_ISBContainerRootConsumer, IID_ISBExporter, IID_ISBImporter};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(typeLib[typeLibBefore + i].typeLib, cartovane::LIBID_SDCartovane);
        EXPECT_EQ(typeLib[typeLibBefore + i].iid, expected[i]);
        EXPECT_EQ(typeLib[typeLibBefore + i].name, "SDCartovane");
    }
}

// A manager that refuses every registration.
class RefusingManager final : public com::ComObject<nsIComponentManager> {
public:
    // Every registration attempt fails with E_ACCESSDENIED, which NSGetModule is expected to pass
    // on as its own result.
    nsresult RegisterFactoryLocation(REFCLSID, const char*, const char*, nsIFile*, const char*, const char*,
                                     nsIFactory*) override {
        return E_ACCESSDENIED;
    }
    // Unregistration succeeds, and no instance can be created through this manager.
    nsresult UnregisterFactoryLocation(REFCLSID, nsIFile*) override { return S_OK; }
    nsresult CreateInstance(REFCLSID, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    nsresult CreateInstanceByContractID(const char*, IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
};

TEST_F(ModuleEntry, FailuresOfTheGenericModuleAndTheManagerAreTheResult) {
    // No out slot: the generic module's refusal, unchanged; nothing registered.
    EXPECT_EQ(NSGetModule(manager.Get(), location.Get(), nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No pointer supplied for output argument.");
    // The null slot is refused before anything reaches the manager.
    EXPECT_TRUE(manager->Registrations().empty());

    // A refused registration: its failure, with the module in the slot for the caller to release.
    auto refusing = CfxComPtr<RefusingManager>::Adopt(new RefusingManager());
    CfxComPtr<nsIModule> refused;
    // The module stays in refused even though the call failed, and the smart pointer releases it.
    // module stays empty, so TearDown does nothing.
    EXPECT_EQ(NSGetModule(refusing.Get(), location.Get(), refused.Out()), E_ACCESSDENIED);
    ASSERT_TRUE(refused);
    EXPECT_NE(xpcom::GenericModuleInfo(refused.Get()), nullptr);
}

TEST_F(ModuleEntry, ComponentsAreCreatedByProgIdWithoutTheExportsTable) {
    ASSERT_EQ(NSGetModule(manager.Get(), location.Get(), module.Out()), S_OK);
    EXPECT_TRUE(CCfxFactoryData::EnableCalls().empty());
    for (const CCfxFactoryData& row : ComponentFactoryTable) {
        SCOPED_TRACE(row.progId);
        CfxComPtr<IUnknown> byProgId, byClsid;
        // Creation by ProgID and creation by CLSID must give the same result for every row.
        HRESULT hr = Cfx::CfxCreateImpl(row.progId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, byProgId.OutVoid(), false);
        EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, byClsid.OutVoid()), hr);
        CCfxUnknown* direct = nullptr;
        // A row whose creator fails must make creation answer E_NOTIMPL. A working creator means
        // S_OK.
        EXPECT_EQ(hr, SUCCEEDED(row.creator(&direct)) ? S_OK : E_NOTIMPL);
        // direct is set only when the creator made an object.
        if (direct) direct->DelegatedRelease();
    }
}

}  // namespace
