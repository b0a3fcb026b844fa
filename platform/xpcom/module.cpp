/*
 * Builds a generic nsIModule over an nsModuleInfo table that the caller owns. NS_NewGenericModule2
 * checks the table, runs its module constructor and hands out the module. The module serves its
 * records through RecordFactory objects, and GetClassObject and RegisterSelf make a fresh one each
 * time they run. Each factory holds its module, so the module stays alive while any factory does.
 * RegisterSelf and UnregisterSelf walk every record against a host component manager and report
 * the first failure. Factory locks are counted on the module and decide CanUnload. The destructor
 * runs the factory and module destructor hooks only when construction succeeded.
 */
#include "xpcom/module.h"

#include <charconv>
#include <string>

#include "base/text.h"
#include "cfx/cfx.h"
#include "com/object.h"

namespace {

inline constexpr char kNoOutSlot[] = "No pointer supplied for output argument.";

// Works like the manager's helper, but records the failure under the module interface.
nsresult Fail(HRESULT hr, std::string text) { return Cfx::RecordResult({hr, std::move(text)}, GUID_NULL, IID_nsIModule); }

class GenericModule final : public com::ComObject<nsIModule> {
public:
    // Only a reference to info is kept, so the caller's table must outlive the module and every
    // factory made from it.
    explicit GenericModule(const nsModuleInfo& info) : info_(info) {}

    // The module constructor; its failure leaves the module unconstructed, so its destructor
    // and the factory destructors do not run either.
    nsresult Construct() {
        // A table without a module constructor counts as constructed.
        HRESULT hr = info_.constructor ? info_.constructor(this) : S_OK;
        constructed_ = SUCCEEDED(hr);
        return hr;
    }

    const nsModuleInfo& Info() const { return info_; }
    // Each lock adds one and each unlock subtracts one, and CanUnload reports TRUE only when the
    // count is exactly zero.
    void Lock(BOOL lock) { locks_ += lock ? 1 : -1; }

    nsresult GetClassObject(nsIComponentManager* manager, REFCLSID cid, REFIID iid, void** out) override;
    nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText,
                          const char* type) override;
    nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText) override;
    nsresult CanUnload(nsIComponentManager*, BOOL* out) override {
        if (!out) return Fail(E_POINTER, kNoOutSlot);
        *out = locks_ == 0 ? TRUE : FALSE;
        return S_OK;
    }

private:
    ~GenericModule() override {
        if (!constructed_) return;
        for (std::uint32_t i = 0; i < info_.count; ++i)
            if (info_.components[i].factoryDestructor) info_.components[i].factoryDestructor();
        if (info_.destructor) info_.destructor(this);
    }

    const nsModuleInfo& info_;
    bool constructed_ = false;
    long locks_ = 0;
};

// The class object of one record, for XPCOM-style and COM-style callers alike. It keeps its
// module, whose records it uses, alive.
class RecordFactory final : public com::ComObject<nsIFactory, IClassFactory> {
public:
    RecordFactory(GenericModule& module, const nsModuleComponentInfo& record) : module_(&module), record_(record) {}

    nsresult CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return Fail(E_POINTER, kNoOutSlot);
        *out = nullptr;
        // A record without a constructor still gets a factory, and the failure shows only when an
        // instance is asked for.
        if (!record_.constructor)
            return Fail(CLASS_E_CLASSNOTAVAILABLE, "The class " + com::FormatGuid(record_.cid) + " has no constructor");
        return record_.constructor(outer, iid, out);
    }
    nsresult LockFactory(BOOL lock) override {
        module_->Lock(lock);
        return S_OK;
    }
    // The COM LockServer and the XPCOM LockFactory feed the same count on the module.
    HRESULT LockServer(BOOL lock) override { return LockFactory(lock); }

private:
    CfxComPtr<GenericModule> module_;
    const nsModuleComponentInfo& record_;
};

nsresult GenericModule::GetClassObject(nsIComponentManager*, REFCLSID cid, REFIID iid, void** out) {
    if (!out) return Fail(E_POINTER, kNoOutSlot);
    *out = nullptr;
    return Cfx::Guarded(GUID_NULL, IID_nsIModule, [&]() -> HRESULT {
        // Records are matched by CLSID in table order, so if the table repeats a CLSID the first
        // record wins.
        for (std::uint32_t i = 0; i < info_.count; ++i) {
            if (info_.components[i].cid != cid) continue;
            // A new factory is made on every call. The local reference is dropped on return, so
            // the factory lives on only through what QueryInterface placed in *out, and an
            // unsupported iid leaves nothing behind.
            auto factory = CfxComPtr<RecordFactory>::Adopt(new RecordFactory(*this, info_.components[i]));
            return factory->QueryInterface(iid, out);
        }
        // This is thrown inside Guarded, so it becomes the returned result with its text recorded.
        throw Cfx::CfxResult(CLASS_E_CLASSNOTAVAILABLE, "The module has no class " + com::FormatGuid(cid));
    });
}

// Every record is offered even after a failure, so a manager sees the whole module; the first
// failure is the result.
nsresult GenericModule::RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText,
                                     const char* type) {
    if (!manager) return Fail(E_POINTER, "No component manager to register with");
    return Cfx::Guarded(GUID_NULL, IID_nsIModule, [&]() -> HRESULT {
        HRESULT first = S_OK;
        for (std::uint32_t i = 0; i < info_.count; ++i) {
            const nsModuleComponentInfo& record = info_.components[i];
            // Each record gets its own factory. The local reference is dropped at the end of the
            // iteration, and whatever the manager keeps is its own.
            auto factory = CfxComPtr<RecordFactory>::Adopt(new RecordFactory(*this, record));
            HRESULT hr = manager->RegisterFactoryLocation(record.cid, record.description, record.contractId, location,
                                                          loaderText, type, factory.Get());
            // A record's own registration hook runs only after the manager has accepted its
            // factory.
            if (SUCCEEDED(hr) && record.registerSelfProc)
                hr = record.registerSelfProc(manager, location, loaderText, type, &record);
            // Only the first failure is kept. For example, failures on record 2 and record 5 give
            // record 2's result.
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
        return first;
    });
}

nsresult GenericModule::UnregisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText) {
    if (!manager) return Fail(E_POINTER, "No component manager to unregister from");
    HRESULT first = S_OK;
    for (std::uint32_t i = 0; i < info_.count; ++i) {
        const nsModuleComponentInfo& record = info_.components[i];
        // The record's hook runs before the manager drops its factory, which is the reverse of
        // RegisterSelf's order, and the manager is still asked when the hook fails.
        HRESULT hr = record.unregisterSelfProc ? record.unregisterSelfProc(manager, location, loaderText, &record) : S_OK;
        HRESULT removed = manager->UnregisterFactoryLocation(record.cid, location);
        // Within one record, a hook failure takes precedence over a removal failure.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        if (FAILED(removed) && SUCCEEDED(first)) first = removed;
    }
    return first;
}

// Formats value as uppercase hexadecimal with a 0x prefix, so 255 gives "0xFF" and 0xabc gives
// "0xABC". Sixteen characters is more than the eight that a 32-bit value can need.
std::string HexText(std::uint32_t value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return "0x" + cartovane::text::ToUpper(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** out) {
    return Cfx::Guarded(GUID_NULL, IID_nsIModule, [&]() -> HRESULT {
        // *out is checked and cleared first, so every later failure leaves the caller a null
        // module.
        if (!out) throw Cfx::CfxResult(E_POINTER, kNoOutSlot);
        *out = nullptr;
        if (!info) throw Cfx::CfxResult(E_POINTER, "No module information supplied");
        // Only the exact version is accepted, and the message shows both values, for example
        // 0x14000 against 0x15000.
        if (info->version != NS_MODULEINFO_VERSION)
            throw Cfx::CfxResult(E_INVALIDARG, "The module information has the version " + HexText(info->version) +
                                                   "; this host reads " + HexText(NS_MODULEINFO_VERSION));
        // A count of zero with a null list is allowed and gives a module with no classes.
        if (info->count != 0 && !info->components)
            throw Cfx::CfxResult(E_INVALIDARG, "The module information counts " + std::to_string(info->count) +
                                                   " components but lists none");
        auto module = CfxComPtr<GenericModule>::Adopt(new GenericModule(*info));
        HRESULT hr = module->Construct();
        // On constructor failure the local pointer releases the module, and because constructed_
        // is false its destructor skips every hook.
        if (FAILED(hr)) return hr;
        *out = module.Detach();
        return S_OK;
    });
}

const nsModuleInfo* xpcom::GenericModuleInfo(nsIModule* module) {
    // dynamic_cast tells a module built here apart from any other nsIModule implementation.
    auto* generic = dynamic_cast<GenericModule*>(module);
    return generic ? &generic->Info() : nullptr;
}
