// FLD files on any bytes: the header and its frames through the reader, one field section into
// a field through the object loader "FieldLoader" (from the start and from past a header), and
// the bytes as the ".fld" of a field beside a TRJ trajectory of three atoms, played as the host
// plays it. A frame the loader takes must give the field its counts and values.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "datamodel/fields.h"
#include "fieldfile/fld_file.h"
#include "formats/meso/fld_loader.h"
#include "fuzz/fuzz_trajectory.h"
#include "host/documents.h"
#include "tests/support/recording_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trj_file.h"
#include "tests/support/trj_model.h"

namespace {

void ReadFile(const std::string& bytes) {
    std::istringstream in(bytes);
    fld::File file(in);
    try {
        file.ReadHeaderSection();
    } catch (const Cfx::CfxResult&) {
        return;
    }
    const fld::Counts& c = file.GetCounts();
    const std::size_t points = static_cast<std::size_t>(c[0]) * static_cast<std::size_t>(c[1]) * static_cast<std::size_t>(c[2]);
    if (static_cast<std::uint64_t>(file.GetHeaderSize()) +
            static_cast<std::uint64_t>(file.GetFrameCount()) * static_cast<std::uint64_t>(file.GetFrameSize()) >
        bytes.size())
        std::abort();
    for (int n : {0, 1, file.GetFrameCount() - 1}) {
        if (n < 0 || n >= file.GetFrameCount()) continue;
        fld::Frame frame;
        try {
            file.ReadFrame(n, frame);
        } catch (const Cfx::CfxResult&) {
            continue;
        }
        if (frame.GetCounts() != c || frame.Values().size() != points) std::abort();
    }
}

void LoadSection(const std::string& bytes, std::size_t from, bool gridded) {
    if (from > bytes.size()) return;
    cvtest::RecordingStream stream(bytes, true);
    stream.SetPosition(from);
    xxFloatField field;
    if (gridded) field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 3, 4), 3);
    try {
        cartovane::CFLDImportExport().Load(static_cast<ISBStream*>(&stream), &field);
    } catch (const Cfx::CfxResult&) {
        if (field.HasValues()) std::abort();  // a frame refused leaves the field as it was
        return;
    }
    const xxGridGeometry grid = field.GetStorageGrid();
    if (field.HasValues() && grid.NumPoints() == 0) std::abort();
    if (gridded && (grid.Count(1) != 2 || grid.Count(2) != 3 || grid.Count(3) != 4)) std::abort();
}

struct Played {
    cvtest::TempDir dir{"cartovane-fld-fuzz"};
    std::string fld = dir.File("run.fld");
    cvtest::TrjModel model{dir.Put("run.trj", cvtest::MakeTrj({}).Bytes()), cvtest::TrjModel::Ids(2)};
    Played() {
        host::RegisterHostClasses();
        auto& field = model.Tree().CreateChild<xxFloatField>();
        field.SetLoadKey("%RootName%.fld");
        field.SetLoaderClass("FieldLoader");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadFile(bytes);
    for (bool gridded : {false, true}) {
        LoadSection(bytes, 0, gridded);
        LoadSection(bytes, fld::kMinHeaderSize, gridded);
    }
    static Played played;
    cvfuzz::PlayTrajectoryFile(played.fld, data, size, played.model.Tree(), xxSelfLoadingObject::classType,
                               [&]() -> xxTrajectory& {
                                   xxTrajectory& t = played.model.Trajectory();
                                   t.SetClassTypes({xxMatter::classType, xxSelfLoadingObject::classType});
                                   return t;
                               });
    return 0;
}
