// Mask generation on argument types and values taken from the input: each argument may be
// absent, an integer, a double, text or a boolean, with any value; dimensions stay below 64.
// The import gives S_OK with one mask of the asked counts, or a failure of the expected kinds
// with no field; generation with the same seed gives the same mask again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/random.h"
#include "formats/meso/plurion_mask.h"
#include "fuzz/fuzz_importer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads the input a piece at a time; zeros once it is used up.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    double Double() {
        std::uint8_t raw[8] = {};
        for (auto& b : raw) b = Byte();
        double value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// An argument of a type and value from the input; nothing for an absent one. Integers for a
// dimension stay below 64.
std::optional<CfxVariant> Argument(Input& in, bool dimension) {
    const std::uint8_t kind = in.Byte();
    switch (kind % 8) {
    case 0: return std::nullopt;
    case 1: return CfxVariant(std::int32_t(in.Byte() % 4));  // 0 ... 3
    case 2: return CfxVariant(dimension ? std::int32_t(in.Byte() % 64) - 1 : std::int32_t(std::int8_t(in.Byte())));
    case 3: {
        if (!dimension) return CfxVariant(in.Double());
        const double whole = double(in.Byte() % 64);
        return CfxVariant(whole + (in.Byte() % 2 ? 0.5 : 0.0));
    }
    case 4: return CfxVariant(std::string_view(in.Byte() % 2 ? "2" : "x"));
    case 5: return CfxVariant(in.Byte() % 2 == 1);
    case 6: return CfxVariant(dimension ? double(in.Byte() % 64) : double(in.Byte()) / 16.0);
    default: return CfxVariant(std::int32_t(2));
    }
}

struct Generated {
    HRESULT hr;
    std::vector<double> values;
    int counts[3] = {0, 0, 0};
};

Generated Generate(host::Arguments& args) {
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    CfxComPtr<ISBImporter> importer = ConnectedImporter<cartovane::CPlurionMaskImpExp>(FuzzContainerRoot());
    Generated g;
    g.hr = importer->Import(nullptr, static_cast<ISBDocumentRoot*>(document.Get()), args.AsImportArgument().Get());
    const auto masks = document->Tree().ChildrenOf<xxBoolField>();
    Check(masks.size() == (g.hr == S_OK ? 1u : 0u));
    if (masks.empty()) return g;
    const xxGridGeometry grid = masks[0]->GetStorageGrid();
    const auto accessor = masks[0]->GetFieldAccessor(0, true, false, false);
    for (int a = 0; a < 3; ++a) g.counts[a] = grid.Count(a + 1);
    for (int i = 0; i < g.counts[0]; ++i)
        for (int j = 0; j < g.counts[1]; ++j)
            for (int k = 0; k < g.counts[2]; ++k) {
                const double v = accessor->ValueAt(i, j, k);
                Check(v == 0.0 || v == 1.0);
                g.values.push_back(v);
            }
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    CfxComPtr<host::Arguments> args = host::Arguments::Create();
    const char* const names[] = {"MaskType", "MaskDim1", "MaskDim2", "MaskDim3", "MaskSpacing", "Radii", "VolumeFraction"};
    std::optional<CfxVariant> dims[3];
    for (int n = 0; n < 7; ++n) {
        std::optional<CfxVariant> value = Argument(in, n >= 1 && n <= 3);
        if (n >= 1 && n <= 3) dims[n - 1] = value;
        if (value) args->SetValue(names[n], *value);
    }
    xxUniformRandomSequence::SetProcessSeed(std::uint64_t{in.Byte()});
    const Generated first = Generate(*args.Get());
    // No MaskType asks to read the stream, and there is none.
    Check(first.hr == S_OK || first.hr == E_UNEXPECTED || first.hr == DISP_E_TYPEMISMATCH || first.hr == E_POINTER);
    if (first.hr != S_OK) return 0;
    for (int a = 0; a < 3; ++a) Check(first.counts[a] == dims[a]->Long() && first.counts[a] >= 2);
    const Generated second = Generate(*args.Get());
    Check(second.hr == S_OK && second.values == first.values);
    return 0;
}
