// The exports of the real shared library, each case in a fresh process: the enable flag is set
// once per process.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cfx/ccfx.h"
#include "com/registry.h"
#include "xpcom/component_manager.h"

namespace {

// Function pointers to the exports, resolved from one dlopen of the built library. Nothing here
// closes the handle, so it stays open until the child process ends.
struct Library {
    void* handle = nullptr;
    // Takes a module handle, a reason code and a reserved pointer. The tests pass reason 1 for
    // process attach and 0, 2 and 3 for the other notifications.
    BOOL (*dllMain)(void*, DWORD, void*) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    // The module-style entry point. It takes a component manager and the library's location file
    // and returns a module.
    nsresult (*getModule)(nsIComponentManager*, nsIFile*, nsIModule**) = nullptr;
};

// RTLD_NOW makes an unresolved symbol fail at load time instead of at first call. Each lookup
// throws on a missing export, and InFreshProcess turns that into a reported problem.
Library Open() {
    Library lib;
    lib.handle = dlopen(CARTOVANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // The dlerror text becomes the exception message, so the child reports why loading failed.
    if (!lib.handle) throw std::runtime_error(dlerror());
    auto sym = [&](const char* name) {
        void* p = dlsym(lib.handle, name);
        if (!p) throw std::runtime_error(std::string("missing ") + name);
        return p;
    };
    // Each cast must match the export's real signature. A mismatch is not detected here, and a
    // call through it would be undefined.
    lib.dllMain = reinterpret_cast<BOOL (*)(void*, DWORD, void*)>(sym("DllMain"));
    lib.canUnloadNow = reinterpret_cast<HRESULT (*)()>(sym("DllCanUnloadNow"));
    lib.getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(sym("DllGetClassObject"));
    lib.registerServer = reinterpret_cast<HRESULT (*)()>(sym("DllRegisterServer"));
    lib.unregisterServer = reinterpret_cast<HRESULT (*)()>(sym("DllUnregisterServer"));
    lib.getModule = reinterpret_cast<nsresult (*)(nsIComponentManager*, nsIFile*, nsIModule**)>(sym("NSGetModule"));
    return lib;
}

// Runs body in a forked child; body reports problems into the stream. Empty result = passed.
std::string InFreshProcess(const std::function<void(std::ostream&)>& body) {
    // The pipe carries the child's problem text back to the parent, because the child's gtest
    // state is a separate copy and its failures would otherwise be lost.
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    // fork returns 0 in the child, which runs the body and never returns from this branch.
    if (pid == 0) {
        // The child only writes, so it closes the read end.
        close(fds[0]);
        std::ostringstream problems;
        // Catching here turns a throw from Open or the body into reported text. Otherwise the
        // exception would terminate the child, and the parent would report a crash.
        try {
            body(problems);
        } catch (const std::exception& e) {
            problems << "exception: " << e.what();
        }
        std::string text = problems.str();
        // The written byte count is ignored, because the exit status below signals failure even if
        // the text is lost.
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        // _exit skips atexit handlers and static destructors, so the forked copy of the test
        // runner neither flushes inherited buffers nor reports results a second time.
        _exit(text.empty() ? 0 : 1);
    }
    // The parent closes its write end, so read returns 0 once the child has exited and closed its
    // own.
    close(fds[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file (0) or an error (-1), gathering output of any length in 512-byte
    // pieces.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, for example a segfault inside the library, is reported with
    // whatever text it managed to send.
    if (!WIFEXITED(status)) return "child crashed: " + text;
    // A failing exit with no text still produces a non-empty result, so the case cannot pass
    // silently.
    if (WEXITSTATUS(status) != 0 && text.empty()) return "child failed";
    return text;
}

// Records the line and the stringized condition instead of aborting, so every check in a child
// runs. The do-while wrapper keeps the macro a single statement inside an unbraced if.
#define CHECK(out, condition) \
    do {                      \
        if (!(condition)) (out) << __LINE__ << ": " #condition "\n"; \
    } while (0)

// The same identifier as the XSDImportExport row in the table test's kRows.
const CLSID kXsd = com::MakeGuid("{9245E38D-3F5E-67B0-7741-95B15E6E14E4}");

TEST(Exports, FirstGetClassObjectEnablesWithANullHandleThenServes) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  // Loading the library alone records no enabling.
                  CHECK(out, CCfxFactoryData::EnableCalls().empty());
                  IClassFactory* factory = nullptr;
                  CHECK(out, lib.getClassObject(kXsd, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK);
                  CHECK(out, CCfxFactoryData::EnableCalls().size() == 1);
                  // The null module handle shows the enabling came through DllGetClassObject.
                  // DllMain with process attach passes the real handle, as a later test checks.
                  CHECK(out, CCfxFactoryData::EnableCalls()[0].module == nullptr);
                  // 31 is the number of rows written out in the table test's kRows.
                  CHECK(out, CCfxFactoryData::EnableCalls()[0].count == 31);
                  if (factory) {
                      IUnknown* object = nullptr;
                      CHECK(out, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)) == S_OK);
                      CHECK(out, object != nullptr);
                      if (object) object->Release();
                      // Passing the factory itself as the outer object asks for aggregation, which
                      // must be refused.
                      CHECK(out, factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                                         reinterpret_cast<void**>(&object)) == CLASS_E_NOAGGREGATION);
                      factory->Release();
                  }
                  // The result is ignored. The call is there only to show that it does not enable
                  // a second time.
                  lib.canUnloadNow();
                  CHECK(out, CCfxFactoryData::EnableCalls().size() == 1);
              }),
              "");
}

TEST(Exports, RegisteringTwiceEnablesOnceAndFillsTheRegistry) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  CHECK(out, lib.registerServer() == S_OK);
                  CHECK(out, lib.registerServer() == S_OK);
                  // The second registration finds the flag already set and does not enable again.
                  CHECK(out, CCfxFactoryData::EnableCalls().size() == 1);
                  CHECK(out, com::RegisteredClasses().size() == 31);
                  CLSID id{};
                  // Both the plain ProgID and the ".1" ProgID must map back to the XSD class.
                  CHECK(out, CLSIDFromProgID(u"SDCartovane.XSDImportExport", &id) == S_OK && id == kXsd);
                  CHECK(out, CLSIDFromProgID(u"SDCartovane.XSDImportExport.1", &id) == S_OK && id == kXsd);
                  LPOLESTR progId = nullptr;
                  CHECK(out, ProgIDFromCLSID(kXsd, &progId) == S_OK);
                  // Only the unversioned ProgID is expected back. The string returned by
                  // ProgIDFromCLSID belongs to the caller and is freed with CoTaskMemFree.
                  CHECK(out, com::BstrToUtf8(progId) == "SDCartovane.XSDImportExport");
                  CoTaskMemFree(progId);
                  IUnknown* object = nullptr;
                  // Creating the object by identifier works only because registration filled the
                  // registry.
                  CHECK(out, CoCreateInstance(kXsd, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                              reinterpret_cast<void**>(&object)) == S_OK);
                  if (object) object->Release();
                  // Unregistering must empty the registry, and afterwards the ProgID no longer
                  // resolves.
                  CHECK(out, lib.unregisterServer() == S_OK);
                  CHECK(out, com::RegisteredClasses().empty());
                  CHECK(out, FAILED(CLSIDFromProgID(u"SDCartovane.XSDImportExport", &id)));
              }),
              "");
}

TEST(Exports, OnlyProcessAttachEnablesAndDllMainAlwaysAnswersTrue) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  // Detach and thread notifications must answer TRUE and must not enable.
                  for (DWORD reason : {0u, 2u, 3u}) CHECK(out, lib.dllMain(lib.handle, reason, nullptr) == TRUE);
                  CHECK(out, CCfxFactoryData::EnableCalls().empty());
                  CHECK(out, lib.dllMain(lib.handle, 1, nullptr) == TRUE);
                  CHECK(out, CCfxFactoryData::EnableCalls().size() == 1);
                  // With process attach, the handle passed to DllMain becomes the enabled module.
                  CHECK(out, CCfxFactoryData::EnableCalls()[0].module == lib.handle);
                  // The result is not checked; only the absence of a second enabling matters here.
                  lib.registerServer();  // the flag is set: no second enabling
                  CHECK(out, CCfxFactoryData::EnableCalls().size() == 1);
              }),
              "");
}

TEST(Exports, UnknownClassGetsTheFrameworksAnswer) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  const CLSID unknown = com::MakeGuid("{00000000-1111-2222-3333-444444444444}");
                  // The output is preset to a non-null value, so the check at the end proves a
                  // failing export clears it.
                  void* object = reinterpret_cast<void*>(0x1);
                  HRESULT hr = lib.getClassObject(unknown, IID_IClassFactory, &object);
                  void* direct = nullptr;
                  // The export must return exactly what the framework returns when called directly
                  // for the same unknown class.
                  CHECK(out, hr == CCfxFactoryData::GetClassObject(unknown, IID_IClassFactory, &direct));
                  CHECK(out, hr == CLASS_E_CLASSNOTAVAILABLE);
                  CHECK(out, object == nullptr);
              }),
              "");
}

TEST(Exports, UnloadIsRefusedWhileTheServerIsLocked) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  // Before any class object exists, unloading is allowed.
                  CHECK(out, lib.canUnloadNow() == S_OK);
                  IClassFactory* factory = nullptr;
                  lib.getClassObject(kXsd, IID_IClassFactory, reinterpret_cast<void**>(&factory));
                  // Returns with text so a missing factory fails the case instead of being
                  // dereferenced.
                  if (!factory) {
                      out << "no factory";
                      return;
                  }
                  factory->LockServer(TRUE);
                  CHECK(out, lib.canUnloadNow() == S_FALSE);
                  factory->LockServer(FALSE);
                  // The factory is still held at this point, so holding a factory reference does
                  // not by itself block unloading; only the lock does.
                  CHECK(out, lib.canUnloadNow() == S_OK);
                  factory->Release();
              }),
              "");
}

TEST(ModuleExport, TwoCallsBuildTheRecordsOnceWithTheSameContents) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  auto manager = xpcom::ComponentManager::Create();
                  auto location = xpcom::LocationFile::Create(CARTOVANE_LIBRARY_PATH);
                  CfxComPtr<nsIModule> first, second;
                  CHECK(out, lib.getModule(manager.Get(), location.Get(), first.Out()) == S_OK);
                  const nsModuleInfo* info = xpcom::GenericModuleInfo(first.Get());
                  // Stops before reading records when the module information is missing or does
                  // not hold 31 records, which keeps the copy below in bounds.
                  if (!info || info->count != 31) {
                      out << "no module information of 31 records";
                      return;
                  }
                  const nsModuleComponentInfo* records = info->components;
                  // A snapshot taken before the second call, compared field by field afterwards.
                  const std::vector<nsModuleComponentInfo> before(records, records + 31);
                  CHECK(out, lib.getModule(manager.Get(), location.Get(), second.Out()) == S_OK);
                  // The same information object and the same records array after the second call
                  // show the records were built only once.
                  CHECK(out, xpcom::GenericModuleInfo(second.Get()) == info);
                  CHECK(out, xpcom::GenericModuleInfo(second.Get())->components == records);
                  for (std::size_t i = 0; i < before.size(); ++i) {
                      const nsModuleComponentInfo& a = before[i];
                      const nsModuleComponentInfo& b = records[i];
                      // Besides unchanged contents, every record must leave the self-registration
                      // and factory-destructor hooks null.
                      CHECK(out, a.description == b.description && a.cid == b.cid && a.contractId == b.contractId &&
                                     a.constructor == b.constructor && !b.registerSelfProc && !b.unregisterSelfProc &&
                                     !b.factoryDestructor);
                  }
                  // Exactly six type-library interface registrations are expected after both
                  // calls.
                  CHECK(out, com::TypeLibInterfaceRegistrations().size() == 6);
                  CHECK(out, manager->Registrations().size() == 31);
                  // The module entry never hands the table to the exports' framework.
                  CHECK(out, CCfxFactoryData::EnableCalls().empty());
                  // Cleanup only; the result is not checked here.
                  second->UnregisterSelf(manager.Get(), location.Get(), nullptr);
              }),
              "");
}

// What the class registry holds for each class: identifiers, texts, and the class a creation
// gives (or the creation's failure).
std::vector<std::string> RegistryRows() {
    std::vector<std::string> rows;
    for (const com::ClassRegistration& entry : com::RegisteredClasses()) {
        // Asking for ISupportErrorInfo means a class that does not provide it appears as a failed
        // creation.
        ISupportErrorInfo* object = nullptr;
        HRESULT hr = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISupportErrorInfo,
                                      reinterpret_cast<void**>(&object));
        // The dynamic type name means rows from two registration paths match only when both build
        // the same concrete class. A failure is shown as its decimal HRESULT.
        std::string made = FAILED(hr) ? "failed " + std::to_string(hr) : typeid(*object).name();
        if (object) object->Release();
        rows.push_back(com::FormatGuid(entry.clsid) + " " + entry.progId + " " + entry.versionedProgId + " " +
                       entry.description + " " + made);
    }
    // Rows follow the registry's order, so the comparison in the test also requires both paths to
    // register in the same order.
    return rows;
}

TEST(ModuleExport, RegistersTheSameClassesAsTheExports) {
    EXPECT_EQ(InFreshProcess([](std::ostream& out) {
                  Library lib = Open();
                  CHECK(out, lib.registerServer() == S_OK);
                  const std::vector<std::string> exports = RegistryRows();
                  CHECK(out, exports.size() == 31);
                  // The exports' registrations are removed first, so the module path is measured
                  // against an empty registry.
                  CHECK(out, lib.unregisterServer() == S_OK);
                  CHECK(out, com::RegisteredClasses().empty());

                  auto manager = xpcom::ComponentManager::Create();
                  auto location = xpcom::LocationFile::Create(CARTOVANE_LIBRARY_PATH);
                  CfxComPtr<nsIModule> module;
                  CHECK(out, lib.getModule(manager.Get(), location.Get(), module.Out()) == S_OK);
                  const std::vector<std::string> modules = RegistryRows();
                  CHECK(out, modules.size() == exports.size());
                  // Bounded by the smaller size so differing counts, already reported above,
                  // cannot index past either vector.
                  for (std::size_t i = 0; i < std::min(modules.size(), exports.size()); ++i)
                      if (modules[i] != exports[i]) out << "row " << i << ": " << modules[i] << " != " << exports[i] << "\n";
                  // Unlike the earlier module test, this one checks that unregistering succeeds
                  // and leaves the registry empty.
                  CHECK(out, module->UnregisterSelf(manager.Get(), location.Get(), nullptr) == S_OK);
                  CHECK(out, com::RegisteredClasses().empty());
              }),
              "");
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheEntryPoints) {
    // Only nm reads the library here, so this case does not need a separate process.
    std::string command = std::string("nm -D --defined-only ") + CARTOVANE_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 1024> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe)) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        // Only lines with at least three fields (address, type and name) contribute a name.
        if (fields >> address >> type >> name) names.insert(name);
    }
    // A failing or missing nm gives a nonzero close status and fails the case.
    ASSERT_EQ(pclose(pipe), 0);
    // The set must be exactly these seven names, so any extra exported symbol fails the test.
    // ID2MessageString is required here even though Open does not resolve it.
    EXPECT_EQ(names, (std::set<std::string>{"DllMain", "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer", "ID2MessageString", "NSGetModule"}));
}

}  // namespace
