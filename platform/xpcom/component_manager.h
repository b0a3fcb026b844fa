// The host's side of the XPCOM-style protocol: the component manager it hands a library's
// NSGetModule, and the file object naming the library's location.
#pragma once

#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "com/object.h"
#include "xpcom/module.h"

namespace xpcom {

// A file object for a path.
class LocationFile final : public com::ComObject<nsIFile> {
public:
    static CfxComPtr<LocationFile> Create(std::string path);
    nsresult GetPath(BSTR* path) override;
    const std::string& Path() const { return path_; }

private:
    explicit LocationFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Puts every registration into the process's class registry as well: the contract identifier
// as the versioned ProgID, the same without its final ".1" as the ProgID, the description, and
// the factory as the class object. So CoCreateInstance and Cfx::CfxCreateImpl reach a component
// by CLSID or ProgID however its library was loaded. Unregistration, and the manager's end,
// take the entries out again.
class ComponentManager final : public com::ComObject<nsIComponentManager> {
public:
    static CfxComPtr<ComponentManager> Create();

    struct Registration {
        CLSID cid;
        std::string description;
        std::string contractId;
        std::string location;  // the location's path; empty without one
        std::string loaderText;
        std::string type;
        CfxComPtr<nsIFactory> factory;
    };
    // In registration order.
    const std::vector<Registration>& Registrations() const { return registrations_; }

    nsresult RegisterFactoryLocation(REFCLSID cid, const char* description, const char* contractId, nsIFile* location,
                                     const char* loaderText, const char* type, nsIFactory* factory) override;
    nsresult UnregisterFactoryLocation(REFCLSID cid, nsIFile* location) override;
    nsresult CreateInstance(REFCLSID cid, IUnknown* outer, REFIID iid, void** out) override;
    nsresult CreateInstanceByContractID(const char* contractId, IUnknown* outer, REFIID iid, void** out) override;

private:
    ComponentManager() = default;
    ~ComponentManager() override;
    nsresult CreateFrom(const Registration* registration, const std::string& name, IUnknown* outer, REFIID iid,
                        void** out);
    std::vector<Registration> registrations_;
};

}  // namespace xpcom
