#include "library/module_entry.h"

#include <array>
#include <utility>

#include "frame/clsids.h"
#include "frame/component_frame.h"
#include "host/interfaces.h"
#include "library/component_table.h"
#include "library/entry.h"

namespace cartovane {

namespace {

// A non-zero result recorded as the last error; a failure raised as it.
void Check(HRESULT hr, bool standardDescription) {
    if (hr == S_OK) return;
    if (standardDescription)
        Cfx::SetLastErrorWithStandardDescription(hr);
    else
        Cfx::SetLastError(hr);
    if (FAILED(hr)) Cfx::CfxResult::LastErrorCheckNotS_OK(hr);
}

struct CreationReference {
    CCfxUnknown* component;
    ~CreationReference() { component->DelegatedRelease(); }
};

template <int Row>
nsresult CreateComponentWrapper(IUnknown* outer, REFIID iid, void** out) {
    return CreateThroughCreator(ComponentFactoryTable[Row].creator, outer, iid, out);
}

template <std::size_t... Rows>
constexpr std::array<NSConstructorProcPtr, kComponentCount> Wrappers(std::index_sequence<Rows...>) {
    return {&CreateComponentWrapper<Rows>...};
}
// Row i's wrapper at index i.
constexpr std::array<NSConstructorProcPtr, kComponentCount> kWrappers =
    Wrappers(std::make_index_sequence<kComponentCount>{});

}  // namespace

HRESULT CreateThroughCreator(CfxCreator creator, IUnknown* outer, REFIID iid, void** out) noexcept {
    return Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
        if (out) *out = nullptr;
        if (outer) throw Cfx::CfxResult::WithStandardDescription(CLASS_E_NOAGGREGATION);
        if (!out) throw Cfx::CfxResult(E_POINTER, kNoPointerSupplied);
        CCfxUnknown* component = nullptr;
        Check(creator(&component), true);
        if (!component) throw Cfx::CfxResult::WithStandardDescription(E_UNEXPECTED);
        CreationReference creation{component};
        Check(component->FinalConstruct(), false);
        Check(component->DelegatedQueryInterface(iid, out), true);
        return S_OK;
    });
}

}  // namespace cartovane

// The records and the module information live from the first call on; every call writes the
// same values again. The rows are the component table's own, so both entries serve one table.
nsresult NSGetModule(nsIComponentManager* manager, nsIFile* location, nsIModule** out) {
    using namespace cartovane;
    return Cfx::Guarded(GUID_NULL, GUID_NULL, [&]() -> HRESULT {
        static std::array<nsModuleComponentInfo, kComponentCount> records{};
        for (int i = 0; i < kComponentCount; ++i) {
            const CCfxFactoryData& row = ComponentFactoryTable[i];
            records[static_cast<std::size_t>(i)] = {row.description, *row.clsid, row.versionedProgId,
                                                    kWrappers[static_cast<std::size_t>(i)]};
        }
        // Their results are not checked: a host without type libraries still gets the module.
        RegisterTypeLibInterface(LIBID_SDCartovane, IID_ISBContainerRootConsumer, "SDCartovane");
        RegisterTypeLibInterface(LIBID_SDCartovane, IID_ISBExporter, "SDCartovane");
        RegisterTypeLibInterface(LIBID_SDCartovane, IID_ISBImporter, "SDCartovane");
        static nsModuleInfo info;
        info = {NS_MODULEINFO_VERSION, "Cartovane", records.data(), kComponentCount, nullptr, nullptr};
        HRESULT hr = NS_NewGenericModule2(&info, out);
        if (FAILED(hr)) return hr;
        // A refused registration leaves the module in the caller's slot, for the caller to release.
        return (*out)->RegisterSelf(manager, location, nullptr, nullptr);
    });
}
