// A library whose NSGetModule hands out its module and then fails: its one record's
// self-registration refuses. What the host does with the module afterwards goes to standard
// error.
#include <cstdint>
#include <cstdio>

#include "cfx/cfx.h"
#include "xpcom/module.h"

namespace {

nsresult Refuse(nsIComponentManager*, nsIFile*, const char*, const char*, const nsModuleComponentInfo*) {
    Cfx::SetLastError(E_ACCESSDENIED, "The test module refuses to register");
    return E_ACCESSDENIED;
}
nsresult Unregistered(nsIComponentManager*, nsIFile*, const char*, const nsModuleComponentInfo*) {
    std::fputs("test module: unregistered\n", stderr);
    return S_OK;
}
void Destroyed(nsIModule*) { std::fputs("test module: destroyed\n", stderr); }

const nsModuleComponentInfo kRecords[] = {
    {"Refusing test component", com::MakeGuid("{0C6F3E1A-8E2B-4D7C-9A51-2F4B7D8E9C10}"), "Test.Refusing.1", nullptr,
     &Refuse, &Unregistered},
};
const nsModuleInfo kInfo{NS_MODULEINFO_VERSION, "Refusing", kRecords, 1, nullptr, &Destroyed};

}  // namespace

extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(nsIComponentManager* manager,
                                                                       nsIFile* location, nsIModule** out) {
    nsresult hr = NS_NewGenericModule2(&kInfo, out);
    return FAILED(hr) ? hr : (*out)->RegisterSelf(manager, location, nullptr, nullptr);
}

extern "C" __attribute__((visibility("default"))) const char* ID2MessageString(std::int32_t) { return nullptr; }
