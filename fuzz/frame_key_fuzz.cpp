// Time-step discovery and frame loading of a run's loader over keys and listed names taken from
// the input, one per line: "K<key>" gives the document a self-loading object of that load key,
// "N<name>" a name the listing hands out, and "F<name>" one that is also a file beside the
// document; "%RootName%" in a name stands for the root name, as in a key. Whatever the names,
// the steps are ascending and distinct, each frame hands every object with a step in its key
// exactly one load, the frame shown loads nothing again, and frames outside the count load
// nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/iterator.h"
#include "formats/meso/dpd_par_loader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_importer.h"
#include "support/frame_key_doubles.h"
#include "support/temp_dir.h"
#include "utilities/import_utilities.h"

namespace {

constexpr std::size_t kMostLines = 48;

std::string Expanded(std::string_view text, const std::string& root) {
    std::string name(text);
    if (const std::size_t at = name.find("%RootName%"); at != std::string::npos) name.replace(at, 10, root);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cvtest::TempDir directory("frame-key-fuzz");
    static host::ContainerRoot& container = FuzzContainerRoot();
    const std::string root = directory.File("run");

    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    document->SetURL(root + ".Dpd_par");
    xxTreeRoot& tree = document->Tree();
    std::vector<std::string> names, files;
    int timed = 0;  // objects whose key names a step
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t lines = 0; !input.empty() && lines < kMostLines; ++lines) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
        if (line.empty() || line.find('\0') != std::string_view::npos) continue;
        const std::string_view text = line.substr(1);
        if (line[0] == 'K') {
            auto& object = tree.CreateChild<xxFloatField>();
            object.SetName("O" + std::to_string(lines));
            object.SetLoadKey(std::string(text));
            object.SetLoaderClass("RECORDINGLoader");
            if (text.find("%TimeStep%") != std::string_view::npos) ++timed;
        } else if (line[0] == 'N' || line[0] == 'F') {
            names.push_back(Expanded(text, root));
            // Files go only beside the document, under names without a directory of their own.
            const std::string& name = names.back();
            if (line[0] == 'F' && name.starts_with(root) && name.find('/', root.size()) == std::string::npos)
                files.push_back(name);
        }
    }
    for (const std::string& file : files) std::ofstream(file) << "x";

    xxTrajectory* trajectory = ImportUtilities::CreateDefaultedTrajectory(&container, tree, "Dpd_par",
                                                                         xxSelfLoadingObject::classType);
    CfxComPtr<cvtest::FakeListing> listing = cvtest::FakeListing::Create(names);
    cartovane::DPDParLoader loader;
    loader.SetFileListing(listing.Get());
    cvtest::RecordingObjectLoader::Loads().clear();
    const bool bound = loader.Init(trajectory, {xxSelfLoadingObject::classType});
    const int frames = loader.GetNumFrames();
    Check(bound ? frames >= 1 : frames == 0);
    Check(cvtest::RecordingObjectLoader::Loads().empty());

    auto load = [&](int frame) {
        xxModelIterator objects(tree, {xxSelfLoadingObject::classType});
        double energy = 0, time = 0, third = 0, step = 0;
        cvtest::RecordingObjectLoader::Loads().clear();
        const bool loaded = loader.LoadFrame(frame, objects, &energy, &time, &third, &step, nullptr);
        return loaded ? static_cast<int>(cvtest::RecordingObjectLoader::Loads().size()) : -1;
    };
    for (int frame = 0; frame < frames; ++frame) {
        if (frame > 0) Check(*loader.FrameTime(frame - 1) < *loader.FrameTime(frame));
        Check(load(frame) == timed);
        Check(load(frame) == 0);
        Check(trajectory->GetSimulationStep() == static_cast<int>(*loader.FrameTime(frame)));
    }
    for (int frame : {-1, frames, frames + 1}) Check(load(frame) == -1 && !loader.FrameTime(frame));

    std::error_code ignored;  // a name too long to be a file was never made
    for (const std::string& file : files) std::filesystem::remove(file, ignored);
    return 0;
}
