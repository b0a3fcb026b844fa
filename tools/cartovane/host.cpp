/*
 * Loads the library with dlopen and enters it one of two ways. For the COM-style entry it resolves
 * DllMain, DllRegisterServer, DllUnregisterServer and ID2MessageString, sends a process-attach
 * notification and registers the library. For the XPCOM-style entry it hands NSGetModule a new
 * component manager and a location file for the path. Any failure in the constructor releases the
 * module and closes the handle before rethrowing. The destructor unregisters and releases but
 * leaves the library mapped. DefaultLibraryPath tries the environment variable first, then the
 * directory of the running executable.
 */
#include "tools/cartovane/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "cfx/cfx.h"

namespace cartovane::tool {

namespace {
// Resolves an export and casts it to the function-pointer type F; a missing export throws, so the
// constructor's catch unwinds the load.
template <class F>
F Symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (!p) throw std::runtime_error(std::string("libCartovane.so does not export ") + name);
    return reinterpret_cast<F>(p);
}
}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& path, Entry entry) {
    // RTLD_NOW binds every undefined symbol now, so a library with an unresolved reference fails
    // here rather than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    try {
        if (entry == Entry::Xpcom) {
            auto getModule = Symbol<nsresult (*)(nsIComponentManager*, nsIFile*, nsIModule**)>(handle_, "NSGetModule");
            messageText_ = Symbol<const char* (*)(std::int32_t)>(handle_, "ID2MessageString");
            manager_ = xpcom::ComponentManager::Create();
            location_ = xpcom::LocationFile::Create(path);
            HRESULT hr = getModule(manager_.Get(), location_.Get(), module_.Out());
            if (FAILED(hr)) {
                const Cfx::LastErrorRecord& last = Cfx::GetLastError();
                // Uses the library's own last-error description only when its result matches the
                // one NSGetModule returned, so a record left by an earlier call is not reported.
                throw std::runtime_error("NSGetModule failed: " + (last.hr == hr && !last.description.empty()
                                                                       ? last.description
                                                                       : Cfx::CfxResult::StandardDescription(hr)));
            }
            return;
        }
        auto dllMain = Symbol<BOOL (*)(void*, DWORD, void*)>(handle_, "DllMain");
        auto registerServer = Symbol<HRESULT (*)()>(handle_, "DllRegisterServer");
        // Kept in a member so the destructor can unregister; it is set only after the earlier
        // exports resolved.
        unregister_ = Symbol<HRESULT (*)()>(handle_, "DllUnregisterServer");
        messageText_ = Symbol<const char* (*)(std::int32_t)>(handle_, "ID2MessageString");
        dllMain(handle_, 1, nullptr);  // the loader's process-attach notification
        HRESULT hr = registerServer();
        if (FAILED(hr))
            throw std::runtime_error("DllRegisterServer failed: " + Cfx::CfxResult::StandardDescription(hr));
    } catch (...) {
        // The module is released while the library is still mapped, since releasing it may call
        // into the library's code.
        ReleaseModule();
        dlclose(handle_);
        throw;
    }
}

// A module that failed to register itself is still unregistered and released.
void LoadedLibrary::ReleaseModule() {
    if (module_) module_->UnregisterSelf(manager_.Get(), location_.Get(), nullptr);
    module_.Reset();
    manager_.Reset();
}

LoadedLibrary::~LoadedLibrary() {
    if (unregister_) unregister_();
    ReleaseModule();
    // The library stays mapped: components and registry entries may still point into it.
}

// Null when the library was entered neither way, which happens only if the constructor threw.
const char* LoadedLibrary::MessageText(std::int32_t id) const { return messageText_ ? messageText_(id) : nullptr; }

std::string DefaultLibraryPath(const char* argv0) {
    if (const char* env = std::getenv("CARTOVANE_LIBRARY"); env && *env) return env;
    std::error_code ec;
    // /proc/self/exe gives the running binary's real path; when it cannot be read, argv0 is made
    // absolute against the current directory instead.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = std::filesystem::absolute(argv0 ? argv0 : "cartovane", ec);
    std::filesystem::path dir = self.parent_path();
    // For a tool at bin/cartovane this tries bin/libCartovane.so, then lib/libCartovane.so next to
    // bin.
    for (const auto& candidate : {dir / "libCartovane.so", dir / ".." / "lib" / "libCartovane.so"})
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    // A bare name leaves the search to dlopen's own library search path.
    return "libCartovane.so";
}

}  // namespace cartovane::tool
