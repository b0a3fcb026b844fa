// cartovane: a command-line host for libCartovane.so.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <iostream>

#include "base/text.h"
#include "com/registry.h"
#include "datamodel/random.h"
#include "library/formats.h"
#include "tools/cartovane/host.h"
#include "tools/cartovane/session.h"
#include "tools/cartovane/commands.h"

namespace {

// The usage text, with the file types of the library's format list.
std::string Usage() {
    // Built at run time so that the table of file types follows the library's format list.
    std::string text =
        "usage: cartovane [--library PATH] [--entry com|xpcom] COMMAND [ARGS]\n"
        "\n"
        "Loads libCartovane.so as the host application does and runs one command. With\n"
        "--entry com (the default) the library is entered through its COM-style exports\n"
        "(process attach, registration); with --entry xpcom through NSGetModule, as an\n"
        "XPCOM-style module that registers its components with the tool's component\n"
        "manager. Every command works the same through either entry.\n"
        "\n"
        "commands:\n"
        "  components   list the registered components: CLSID, ProgID, description and\n"
        "               whether the component can be created yet\n"
        "  show FILE [--frame K] [--json] [--arg NAME=VALUE]... [--importer PROGID]\n"
        "               [--document PROGID] [--seed N]\n"
        "               import FILE into a new document and print its data-model tree\n"
        "               (indented text, or one JSON document with --json); with --frame,\n"
        "               the model after frame K (1 ... the frame count) of its trajectory\n"
        "  frames FILE [--json] [--arg NAME=VALUE]... [--seed N]\n"
        "               import FILE and play every frame of its trajectory in order: a line\n"
        "               per frame with what it gave (time, step, energy, the model's\n"
        "               energies, the cell), or one JSON document with --json; the frames\n"
        "               of a run whose loader knows their times (a run's steps) are\n"
        "               listed with their time, without loading them\n"
        "  convert INPUT OUTPUT [--arg NAME=VALUE]... [--importer PROGID]\n"
        "               [--exporter PROGID] [--document PROGID] [--seed N]\n"
        "               import INPUT and export the document to OUTPUT, each through the\n"
        "               component for its file type\n"
        "  generate-mask OUTPUT [--arg NAME=VALUE]... [--seed N]\n"
        "               generate a mask from the arguments (MaskType 1: a slab, 2: spheres;\n"
        "               MaskDim1-3, MaskSpacing; Radii and VolumeFraction for spheres) into\n"
        "               a new mesoscale document and export it to OUTPUT (a .mask.Plurion_ascii\n"
        "               file, or any file type of a mesoscale document)\n"
        "  --help       this text\n"
        "\n"
        "file types (extension, in any letter case, document class, component); .arc, .his,\n"
        ".trj, .xtl, the .dpd_ files, .plurion_coll, .plurion_par and .granvex_par are read\n"
        "only, the others read and written:\n";
    // The longest document class name sets the width of the middle column, so every row's
    // component column lines up.
    std::size_t documentWidth = 0;
    for (const cartovane::FormatRow& row : cartovane::kFormats) documentWidth = std::max(documentWidth, row.document.size());
    for (const cartovane::FormatRow& row : cartovane::kFormats) {
        std::string type = "." + std::string(row.extension);
        if (!row.companion.empty()) type += " with ." + std::string(row.companion);
        // Pads the type to at least 14 characters; a longer one, such as one with a companion
        // extension, shifts only its own row.
        type.resize(std::max<std::size_t>(type.size(), 14), ' ');
        std::string document(row.document);
        document.resize(documentWidth, ' ');
        text += "  " + type + "  " + document + "  " + std::string(row.component) + "\n";
    }
    text +=
        "\n"
        "--importer and --exporter name the component (by ProgID, such as\n"
        "SDCartovane.BinaryImportExport) that reads the input or writes the output instead of\n"
        "the one its extension gives; --document names the class of the new document when the\n"
        "input's extension gives none (default Pendrake.Atomistic3dDocument).\n"
        "\n"
        "--arg values go into the import and export argument collection: true/false as\n"
        "booleans, integers as integers, decimal numbers with a point or an exponent as\n"
        "doubles, anything else as text. --seed N (an unsigned 64-bit number) on show,\n"
        "frames, convert and generate-mask makes random numbers, such as a sphere mask's\n"
        "centres, the same in every run; without it they differ. Posted warnings go to\n"
        "standard error; a failure prints its description, with the text of its message\n"
        "identifier, and exits with status 1.\n"
        "\n"
        "The library is found through --library, CARTOVANE_LIBRARY, or beside the tool.\n";
    return text;
}

// Creates each registered class once as IUnknown to report whether it can be created, releasing it
// at once; E_NOTIMPL shows as "not yet", any other failure as "no". Always returns 0.
int ListComponents() {
    std::vector<com::ClassRegistration> classes = com::RegisteredClasses();
    std::printf("%-38s  %-40s  %-9s  %s\n", "CLSID", "ProgID", "creatable", "description");
    for (const com::ClassRegistration& entry : classes) {
        IUnknown* object = nullptr;
        HRESULT hr = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
        if (object) object->Release();
        const char* creatable = SUCCEEDED(hr) ? "yes" : hr == E_NOTIMPL ? "not yet" : "no";
        std::printf("%-38s  %-40s  %-9s  %s\n", com::FormatGuid(entry.clsid).c_str(), entry.progId.c_str(),
                    creatable, entry.description.c_str());
    }
    return 0;
}

// Whether a step succeeded; a failure is printed as "cartovane: WHAT: text [result]".
bool Succeeded(const std::string& what, const cartovane::tool::Outcome& outcome) {
    if (SUCCEEDED(outcome.hr)) return true;
    // The result is cast to unsigned so that a negative failure code prints as eight hex digits.
    std::fprintf(stderr, "cartovane: %s: %s [0x%08X]\n", what.c_str(), outcome.error.c_str(),
                 static_cast<unsigned>(outcome.hr));
    return false;
}

// Wrong argument counts or a --frame throw std::runtime_error, which main turns into exit status
// 1.
int Convert(cartovane::tool::Session& session, const cartovane::tool::Options& o) {
    if (o.positional.size() != 2) throw std::runtime_error("convert takes INPUT and OUTPUT");
    if (o.frame) throw std::runtime_error("convert takes no --frame");
    session.EchoDiagnostics();
    CfxComPtr<host::Model3dDocument> document;
    // An import failure returns 1 without attempting the export.
    if (!Succeeded("cannot import " + o.positional[0],
                   session.Import(o.positional[0], *o.arguments.Get(), document, o.choice)))
        return 1;
    // The same argument collection goes to both the import and the export.
    return Succeeded("cannot export " + o.positional[1],
                     session.Export(*document.Get(), o.positional[1], *o.arguments.Get(), o.choice))
               ? 0
               : 1;
}

int GenerateMask(cartovane::tool::Session& session, const cartovane::tool::Options& o) {
    if (o.positional.size() != 1) throw std::runtime_error("generate-mask takes OUTPUT");
    if (o.frame) throw std::runtime_error("generate-mask takes no --frame");
    session.EchoDiagnostics();
    CfxComPtr<host::Model3dDocument> document;
    if (!Succeeded("cannot generate a mask", session.GenerateMask(*o.arguments.Get(), document))) return 1;
    return Succeeded("cannot export " + o.positional[0],
                     session.Export(*document.Get(), o.positional[0], *o.arguments.Get(), o.choice))
               ? 0
               : 1;
}

}  // namespace

// Strips the library options, answers help, loads the library, then runs one command. Status 2
// means a usage error, 1 means a failure or exception.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string library;
    cartovane::tool::Entry entry = cartovane::tool::Entry::Com;
    // --library and --entry, in either order, before the command.
    while (!args.empty() && (args[0] == "--library" || args[0] == "--entry")) {
        // The value is empty when the flag comes last.
        const std::string value = args.size() >= 2 ? args[1] : "";
        if (args[0] == "--library") {
            // With no value, the loop stops and "--library" is left as the command. The default
            // library is still loaded, then the command is reported as unknown with status 2.
            if (args.size() < 2) break;
            library = value;
        } else if (value == "com" || value == "xpcom") {
            entry = value == "com" ? cartovane::tool::Entry::Com : cartovane::tool::Entry::Xpcom;
        } else {
            std::fprintf(stderr, "cartovane: --entry takes com or xpcom, not '%s'\n\n%s", value.c_str(), Usage().c_str());
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    // No command prints the usage to standard error with status 2; an explicit help request prints
    // it to standard output with status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(Usage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    try {
        // The library is loaded before the command is recognised, so even an unknown command needs
        // a loadable library. It stays registered until main returns, and its destructor runs
        // after the command.
        cartovane::tool::LoadedLibrary lib(library.empty() ? cartovane::tool::DefaultLibraryPath(argv[0]) : library,
                                           entry);
        if (args[0] == "components") return ListComponents();
        if (args[0] == "show" || args[0] == "frames" || args[0] == "convert" || args[0] == "generate-mask") {
            // ParseOptions receives the command name as args[0] and skips it.
            const cartovane::tool::Options options = cartovane::tool::ParseOptions(args);
            // The seed is set before the session exists, so every random sequence the command
            // creates starts from it.
            xxUniformRandomSequence::SetProcessSeed(options.seed);
            cartovane::tool::Session session;
            // Lets the session turn a failure's message identifier into the library's own text.
            session.messageText = lib.MessageTextFunction();
            if (args[0] == "show") return cartovane::tool::Show(session, options, std::cout);
            if (args[0] == "frames") return cartovane::tool::Frames(session, options, std::cout);
            if (args[0] == "generate-mask") return GenerateMask(session, options);
            return Convert(session, options);
        }
        std::fprintf(stderr, "cartovane: unknown command '%s'\n\n%s", args[0].c_str(), Usage().c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cartovane: %s\n", e.what());
        return 1;
    }
}
