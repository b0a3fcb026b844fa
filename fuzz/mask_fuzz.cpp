// Mask files on any bytes: ReadMaskFile into bits (through a host memory stream, in text mode), then the mask component's import of the same
// bytes from a memory stream into a mesoscale document. A mask that imports must export and
// import again to the same counts and bits; whatever fails does so with E_UNEXPECTED and leaves
// no field.
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "formats/meso/plurion_mask.h"
#include "frame/stream_buf.h"
#include "fuzz/fuzz_importer.h"
#include "host/streams.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Mask {
    int counts[3] = {0, 0, 0};
    std::vector<double> values;
};

// The document's one mask, or nothing when it holds no boolean field.
bool OnlyMask(host::Model3dDocument& document, Mask& mask) {
    const auto masks = document.Tree().ChildrenOf<xxBoolField>();
    if (masks.empty()) return false;
    Check(masks.size() == 1);
    const xxGridGeometry grid = masks[0]->GetStorageGrid();
    for (int a = 0; a < 3; ++a) mask.counts[a] = grid.Count(a + 1);
    const auto accessor = masks[0]->GetFieldAccessor(0, true, false, false);
    for (int i = 0; i < mask.counts[0]; ++i)
        for (int j = 0; j < mask.counts[1]; ++j)
            for (int k = 0; k < mask.counts[2]; ++k) mask.values.push_back(accessor->ValueAt(i, j, k));
    return true;
}

HRESULT Import(const std::vector<char>& bytes, CfxComPtr<host::Model3dDocument>& document) {
    document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    CfxComPtr<ISBImporter> importer = ConnectedImporter<cartovane::CPlurionMaskImpExp>(FuzzContainerRoot());
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(bytes);
    return importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> bytes(data, data + size);

    cartovane::MaskBits bits;
    int dims[3] = {0, 0, 0};
    bool read = true;
    try {
        // Through the host's memory stream, which reads in text mode as the import does.
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream(bytes);
        cartovane::CSBStreamBuf buffer(stream.Get());
        std::istream in(&buffer);
        cartovane::ReadMaskFile(in, bits, dims);
    } catch (const Cfx::CfxResult& failure) {
        Check(failure.Hr() == E_UNEXPECTED);
        read = false;
    }
    if (read) Check(std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(dims[2]) == bits.size());

    CfxComPtr<host::Model3dDocument> document;
    const HRESULT hr = Import(bytes, document);
    Mask mask;
    const bool imported = OnlyMask(*document.Get(), mask);
    Check(imported == (hr == S_OK));
    if (!imported) {
        Check(hr == E_UNEXPECTED);
        return 0;
    }
    Check(read && dims[0] >= 2 && dims[1] >= 2 && dims[2] >= 2);
    for (int a = 0; a < 3; ++a) Check(mask.counts[a] == dims[a]);
    for (std::uint64_t t = 0; t < bits.size(); ++t) Check(mask.values[t] == (bits[t] ? 1.0 : 0.0));

    CfxComPtr<ISBExporter> exporter =
        ConnectedComponent<cartovane::CPlurionMaskImpExp, ISBExporter>(FuzzContainerRoot(), IID_ISBExporter);
    CfxComPtr<ISBStream> written = host::CreateMemoryStream();
    Check(exporter->Export(written.Get(), static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{}) == S_OK);
    CfxComPtr<host::Model3dDocument> again;
    Check(Import(host::MemoryStreamBytes(written.Get()), again) == S_OK);
    Mask back;
    Check(OnlyMask(*again.Get(), back));
    for (int a = 0; a < 3; ++a) Check(back.counts[a] == mask.counts[a]);
    Check(back.values == mask.values);
    return 0;
}
