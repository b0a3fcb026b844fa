// The library's exported entry points.
#pragma once

#include <cstdint>

#include "com/types.h"
#include "xpcom/module.h"

#define CARTOVANE_EXPORT extern "C" __attribute__((visibility("default")))

CARTOVANE_EXPORT BOOL DllMain(void* module, DWORD reason, void* reserved);
CARTOVANE_EXPORT HRESULT DllCanUnloadNow();
CARTOVANE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
CARTOVANE_EXPORT HRESULT DllRegisterServer();
CARTOVANE_EXPORT HRESULT DllUnregisterServer();
// The text of a message identifier, or null; never throws.
CARTOVANE_EXPORT const char* ID2MessageString(std::int32_t id);
// The library as an XPCOM-style module: the 31 components described to manager and registered
// at once, from location. Never enables the table of the exports above.
CARTOVANE_EXPORT nsresult NSGetModule(nsIComponentManager* manager, nsIFile* location, nsIModule** out);

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
