// The XPCOM-style module protocol: what a host hands a component library's NSGetModule (a
// component manager, the library's location) and the generic module built from a list of
// component records.
#pragma once

#include <cstdint>

#include "com/types.h"
#include "com/unknown.h"

using nsresult = HRESULT;

inline constexpr IID IID_nsIFactory = com::MakeGuid("{1AC0EA08-087D-4F0A-BA07-66BBF258FFCB}");
inline constexpr IID IID_nsIFile = com::MakeGuid("{A217130D-EA70-4B29-8E72-848B38E8B856}");
inline constexpr IID IID_nsIComponentManager = com::MakeGuid("{01F9622F-B5B5-468B-9CAB-D36679A0A6B8}");
inline constexpr IID IID_nsIModule = com::MakeGuid("{AB8AE838-B187-480A-9238-C1B6E3F89CFC}");

struct nsIFactory : IUnknown {
    virtual nsresult CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual nsresult LockFactory(BOOL lock) = 0;

protected:
    ~nsIFactory() = default;
};
CV_DECLARE_IID(nsIFactory, IID_nsIFactory);

// A file the host names to a module: here only the library's location.
struct nsIFile : IUnknown {
    virtual nsresult GetPath(BSTR* path) = 0;

protected:
    ~nsIFile() = default;
};
CV_DECLARE_IID(nsIFile, IID_nsIFile);

// The host's component manager as a module sees it.
struct nsIComponentManager : IUnknown {
    // Registers factory for cid under its description and contract identifier, as coming from
    // location through the named loader; replaces an earlier registration of cid.
    virtual nsresult RegisterFactoryLocation(REFCLSID cid, const char* description, const char* contractId,
                                             nsIFile* location, const char* loaderText, const char* type,
                                             nsIFactory* factory) = 0;
    // REGDB_E_CLASSNOTREG when cid is not registered.
    virtual nsresult UnregisterFactoryLocation(REFCLSID cid, nsIFile* location) = 0;
    virtual nsresult CreateInstance(REFCLSID cid, IUnknown* outer, REFIID iid, void** out) = 0;
    virtual nsresult CreateInstanceByContractID(const char* contractId, IUnknown* outer, REFIID iid,
                                                void** out) = 0;

protected:
    ~nsIComponentManager() = default;
};
CV_DECLARE_IID(nsIComponentManager, IID_nsIComponentManager);

struct nsIModule : IUnknown {
    virtual nsresult GetClassObject(nsIComponentManager* manager, REFCLSID cid, REFIID iid, void** out) = 0;
    virtual nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText,
                                  const char* type) = 0;
    virtual nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderText) = 0;
    virtual nsresult CanUnload(nsIComponentManager* manager, BOOL* out) = 0;

protected:
    ~nsIModule() = default;
};
CV_DECLARE_IID(nsIModule, IID_nsIModule);

struct nsModuleComponentInfo;
using NSConstructorProcPtr = nsresult (*)(IUnknown* outer, REFIID iid, void** out);
using NSRegisterSelfProcPtr = nsresult (*)(nsIComponentManager* manager, nsIFile* location, const char* loaderText,
                                           const char* type, const nsModuleComponentInfo* info);
using NSUnregisterSelfProcPtr = nsresult (*)(nsIComponentManager* manager, nsIFile* location,
                                             const char* loaderText, const nsModuleComponentInfo* info);
using NSFactoryDestructorProcPtr = void (*)();
using NSModuleConstructorProcPtr = nsresult (*)(nsIModule* self);
using NSModuleDestructorProcPtr = void (*)(nsIModule* self);

// One component of a module.
struct nsModuleComponentInfo {
    const char* description = nullptr;
    CLSID cid{};
    const char* contractId = nullptr;
    NSConstructorProcPtr constructor = nullptr;
    NSRegisterSelfProcPtr registerSelfProc = nullptr;
    NSUnregisterSelfProcPtr unregisterSelfProc = nullptr;
    NSFactoryDestructorProcPtr factoryDestructor = nullptr;
};

inline constexpr std::uint32_t NS_MODULEINFO_VERSION = 0x15000;

struct nsModuleInfo {
    std::uint32_t version = 0;
    const char* moduleName = nullptr;
    const nsModuleComponentInfo* components = nullptr;
    std::uint32_t count = 0;
    NSModuleConstructorProcPtr constructor = nullptr;
    NSModuleDestructorProcPtr destructor = nullptr;
};

// A module over info's records, which must outlive it; the module constructor runs first and
// its failure is the result. Null arguments give E_POINTER, a version other than
// NS_MODULEINFO_VERSION (or a count without records) E_INVALIDARG, each with a text in the
// last error.
nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** out);

namespace xpcom {

// The information a module from NS_NewGenericModule2 was made over; null for any other module.
const nsModuleInfo* GenericModuleInfo(nsIModule* module);

}  // namespace xpcom
