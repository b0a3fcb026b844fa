/*
 * Keeps the host's component registrations in a vector and also enters each one into the process
 * class registry through com::RegisterClass, so a class can be reached through this manager's
 * CreateInstance calls and through the registry. RegisterFactoryLocation copies the caller's C
 * strings and the location's path into a Registration that holds the factory. A second
 * registration of the same CLSID overwrites the earlier entry in place. Lookups scan the vector,
 * and CreateFrom turns a missing match into REGDB_E_CLASSNOTREG. Removal takes the entry out of
 * both places, and the destructor unregisters whatever is left.
 */
#include "xpcom/component_manager.h"

#include "com/registry.h"

namespace xpcom {

namespace {

// Null C strings become empty strings, so the text fields of a Registration never come from a null
// pointer.
std::string Text(const char* text) { return text ? text : ""; }

// Gives an empty path when there is no location or when its GetPath fails, and that failure is not
// reported to the caller.
std::string PathOf(nsIFile* location) {
    if (!location) return {};
    CfxBSTR path;
    if (FAILED(location->GetPath(path.Out()))) return {};
    return path.ToString();
}

// Records hr and its text under the component-manager interface and returns what Cfx::RecordResult
// gives back.
nsresult Fail(HRESULT hr, std::string text) {
    return Cfx::RecordResult({hr, std::move(text)}, GUID_NULL, IID_nsIComponentManager);
}

}  // namespace

CfxComPtr<LocationFile> LocationFile::Create(std::string path) {
    return CfxComPtr<LocationFile>::Adopt(new LocationFile(std::move(path)));
}

nsresult LocationFile::GetPath(BSTR* path) {
    if (!path) return E_POINTER;
    *path = com::AllocBstrFromUtf8(path_);
    return *path ? S_OK : E_OUTOFMEMORY;
}

CfxComPtr<ComponentManager> ComponentManager::Create() {
    return CfxComPtr<ComponentManager>::Adopt(new ComponentManager());
}

ComponentManager::~ComponentManager() {
    for (const Registration& registration : registrations_) com::UnregisterClass(registration.cid);
}

nsresult ComponentManager::RegisterFactoryLocation(REFCLSID cid, const char* description, const char* contractId,
                                                   nsIFile* location, const char* loaderText, const char* type,
                                                   nsIFactory* factory) {
    // A null factory is refused before the registry or the vector is touched, so every stored
    // Registration has a factory to call.
    if (!factory) return Fail(E_POINTER, "No factory supplied for the class " + com::FormatGuid(cid));
    return Cfx::Guarded(GUID_NULL, IID_nsIComponentManager, [&]() -> HRESULT {
        Registration registration{cid,          Text(description), Text(contractId), PathOf(location),
                                  Text(loaderText), Text(type),     CfxComPtr<nsIFactory>(factory)};
        // The contract identifier itself goes in as the versioned name, and the ProgID is the same
        // text with a trailing ".1" cut off. For example, "x.Widget.1" gives "x.Widget", while
        // "x.Widget.2" is kept whole.
        std::string progId = registration.contractId;
        if (progId.ends_with(".1")) progId.resize(progId.size() - 2);
        // The lambda captures its own copy of the factory pointer, so the registry's class object
        // does not depend on the entry in registrations_. The registry is updated before the
        // vector, so if this throws, Guarded turns it into the result and the vector is left as it
        // was.
        com::RegisterClass({cid, progId, registration.contractId, registration.description, GUID_NULL,
                            [held = registration.factory](REFCLSID, REFIID iid, void** out) {
                                return held->QueryInterface(iid, out);
                            }});
        // A CLSID that is already present replaces the earlier entry at its position, which keeps
        // registration order and leaves at most one entry per CLSID.
        for (Registration& existing : registrations_) {
            if (existing.cid == cid) {
                existing = std::move(registration);
                return S_OK;
            }
        }
        registrations_.push_back(std::move(registration));
        return S_OK;
    });
}

// The location argument is ignored, and removal goes by CLSID alone.
nsresult ComponentManager::UnregisterFactoryLocation(REFCLSID cid, nsIFile*) {
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->cid != cid) continue;
        // Returning straight after erase means the erased iterator is never advanced.
        registrations_.erase(it);
        com::UnregisterClass(cid);
        return S_OK;
    }
    return Fail(REGDB_E_CLASSNOTREG, "The class " + com::FormatGuid(cid) + " is not registered");
}

nsresult ComponentManager::CreateFrom(const Registration* registration, const std::string& name, IUnknown* outer,
                                      REFIID iid, void** out) {
    // Clearing *out before the lookup means a caller sees null on the not-registered path as well.
    if (!out) return Fail(E_POINTER, "No pointer supplied for output argument.");
    *out = nullptr;
    if (!registration) return Fail(REGDB_E_CLASSNOTREG, "The class " + name + " is not registered");
    return registration->factory->CreateInstance(outer, iid, out);
}

nsresult ComponentManager::CreateInstance(REFCLSID cid, IUnknown* outer, REFIID iid, void** out) {
    const Registration* found = nullptr;
    // The scan runs to the end, so the last match would win, but RegisterFactoryLocation keeps
    // CLSIDs unique.
    for (const Registration& registration : registrations_)
        if (registration.cid == cid) found = &registration;
    return CreateFrom(found, com::FormatGuid(cid), outer, iid, out);
}

nsresult ComponentManager::CreateInstanceByContractID(const char* contractId, IUnknown* outer, REFIID iid,
                                                      void** out) {
    const Registration* found = nullptr;
    for (const Registration& registration : registrations_)
        if (contractId && registration.contractId == contractId) found = &registration;
    return CreateFrom(found, "\"" + Text(contractId) + "\"", outer, iid, out);
}

}  // namespace xpcom
