// Loads libCartovane.so the way the host application does.
#pragma once

#include <string>

#include "com/types.h"
#include "xpcom/component_manager.h"

namespace cartovane::tool {

// How the library is entered: its COM-style exports, or as an XPCOM-style module.
enum class Entry { Com, Xpcom };

class LoadedLibrary {
public:
    // dlopen, then for Com the process-attach notification and registration, for Xpcom
    // NSGetModule with a component manager and the path as the location. Throws
    // std::runtime_error.
    LoadedLibrary(const std::string& path, Entry entry);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    const char* MessageText(std::int32_t id) const;  // null when unknown
    const char* (*MessageTextFunction() const)(std::int32_t) { return messageText_; }

private:
    void ReleaseModule();

    void* handle_ = nullptr;
    HRESULT (*unregister_)() = nullptr;
    CfxComPtr<xpcom::ComponentManager> manager_;
    CfxComPtr<xpcom::LocationFile> location_;
    CfxComPtr<nsIModule> module_;  // what NSGetModule left in its out slot
    const char* (*messageText_)(std::int32_t) = nullptr;
};

// CARTOVANE_LIBRARY, else libCartovane.so beside the tool or in ../lib.
std::string DefaultLibraryPath(const char* argv0);

}  // namespace cartovane::tool
