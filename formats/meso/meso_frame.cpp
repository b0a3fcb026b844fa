#include "formats/meso/meso_frame.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "base/file_names.h"
#include "base/text.h"
#include "datamodel/meso.h"
#include "frame/component_io.h"

namespace cartovane {

namespace {

const Cfx::CfxResult& NoTree() {
    static const Cfx::CfxResult noTree(E_UNEXPECTED, "Can't obtain the TreeRoot from Model3dDocumentDIRECT.");
    return noTree;
}

// Values go to the accessor in blocks of this many (64 KiB): one store per value, no call per value.
constexpr std::size_t kValueBlock = 16384;

}  // namespace

xxTreeRoot& DpdTreeRoot(ISBDocumentRoot* document) {
    if (!document) throw HRESULT{E_INVALIDARG};
    return TreeRootOf(document, NoTree());
}

xxTreeRoot& PlurionTreeRoot(ISBDocumentRoot* document) {
    if (!document) throw HRESULT{E_POINTER};
    return TreeRootOf(document, NoTree());
}

xxTreeRoot& MaskTreeRoot(ISBDocumentRoot* document) { return TreeRootOf(document, NoTree()); }

std::string ObjectNameOf(ISBStream* stream) {
    std::string path;
    if (!stream || FAILED(FilePathOf(stream, path))) return {};
    return std::string(ObjectNameOfPath(path));
}

std::optional<xxColor> BeadTypeColor(xxTreeRoot& tree, std::string_view beadType) {
    if (beadType.empty()) return std::nullopt;
    const auto* meso = tree.As<xxMesoTreeRoot>();
    if (!meso) return std::nullopt;
    return meso->FindBeadType(beadType).GetColor();
}

std::unique_ptr<xxScalarFieldBase> CreateGridField(std::string_view className, std::string_view createFailed,
                                                   std::string_view classMissing) {
    const xxClass* cls = xxClass::FindClassIfExists(className);
    if (!cls) throw Cfx::CfxResult(E_UNEXPECTED, std::string(classMissing.empty() ? createFailed : classMissing));
    std::unique_ptr<xxClassInstance> created = cls->IsAbstract() ? nullptr : cls->CreateNew();
    if (!created || !created->IsA(xxScalarFieldBase::classType))
        throw Cfx::CfxResult(E_UNEXPECTED, std::string(createFailed));
    return std::unique_ptr<xxScalarFieldBase>(static_cast<xxScalarFieldBase*>(created.release()));
}

std::optional<GridLoad> StartGridLoad(IUnknown* source, xxObject* target) {
    xxScalarFieldBase* field = target ? target->As<xxScalarFieldBase>() : nullptr;
    if (!field) return std::nullopt;
    if (!source) {
        field->ClearValues();
        return std::nullopt;
    }
    CfxComPtr<ISBStream> stream;
    if (FAILED(source->QueryInterface(IID_ISBStream, stream.OutVoid()))) return std::nullopt;
    return GridLoad{*field, std::move(stream)};
}

void SetFieldGrid(xxFieldShape& field, GridCounts counts, double spacing, EdgeFactor factor,
                  EdgePrecision precision, GridRegion region) {
    auto edge = [&](int n) {
        int e = n - 1;
        if (factor == EdgeFactor::AtLeastOne) e = std::max(e, 1);
        if (precision == EdgePrecision::Single)
            return static_cast<double>(static_cast<float>(spacing) * static_cast<float>(e));
        return spacing * e;
    };
    const xxPoint3d a = edge(counts.nx) * xxPoint3d::iVector;
    const xxPoint3d b = edge(counts.ny) * xxPoint3d::jVector;
    const xxPoint3d c = edge(counts.nz) * xxPoint3d::kVector;
    if (region == GridRegion::Discretized) {
        const xxDiscretizedBoundedSimpleImpl grid(xxPoint3d::origin, a, b, c, counts.nx, counts.ny, counts.nz);
        field.SetStorageRegion(grid, 3);
    } else {
        const xxRootVoxelInfo grid(xxRegionSimpleInfo(xxPoint3d::origin, a, b, c), counts.nx, counts.ny, counts.nz);
        field.SetStorageRegion(grid, 3);
    }
}

namespace {

// Scans up to points values from in, a block at a time, handing each block read to put; the
// number of values read.
template <class Put>
std::uint64_t ScanGridBlocks(std::streambuf& in, std::uint64_t points, Put&& put) {
    text::GridValueScanner scanner(in);
    const std::unique_ptr<float[]> block(new float[kValueBlock]);
    std::uint64_t read = 0;
    while (read < points) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kValueBlock, points - read));
        const std::size_t got = scanner.Next(std::span<float>(block.get(), wanted));
        put(std::span<const float>(block.get(), got));
        read += got;
        if (got < wanted) break;
    }
    return read;
}

}  // namespace

std::uint64_t ReadGridValues(xxScalarFieldBase& field, std::streambuf& in, int mode) {
    const std::shared_ptr<xxFieldAccessor> accessor = field.GetFieldAccessor(mode, true, false, false);
    accessor->First();
    const std::uint64_t points = accessor->Grid().NumPoints();
    const std::uint64_t read =
        ScanGridBlocks(in, points, [&](std::span<const float> values) { accessor->WriteBlock(values); });
    if (read < points) {
        // The input ended or held something that is no number: the rest is blank.
        const std::vector<float> blank(kValueBlock, static_cast<float>(accessor->GetBlankValue()));
        while (accessor->WriteBlock(blank)) {
        }
    }
    return read;
}

std::uint64_t CountGridValues(std::streambuf& in, std::uint64_t limit) {
    return ScanGridBlocks(in, limit, [](std::span<const float>) {});
}

}  // namespace cartovane
