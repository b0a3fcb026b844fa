/*
 * Shared helpers for the mesoscale importers: reaching a family's tree, naming a field after its
 * stream, creating and sizing grid fields, and reading text grid values. LoadGridText checks the
 * stream's byte count against nx * ny * nz before SetFieldGrid gives the field memory.
 * ReadGridValues then fills the field's accessor through ScanGridBlocks, one reused block of 16384
 * floats at a time, and pads any points not read with the blank value. CountGridValues runs the
 * same scanner and keeps nothing, only to find the index of the first missing value for the error
 * text.
 */
#include "formats/meso/meso_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "base/file_names.h"
#include "base/text.h"
#include "datamodel/meso.h"
#include "formats/trajectory/binary_header.h"
#include "frame/component_io.h"

namespace cartovane {

namespace {

// A function-local static, built on first use and shared by all three tree-root functions.
const Cfx::CfxResult& NoTree() {
    static const Cfx::CfxResult noTree(E_UNEXPECTED, "Can't obtain the TreeRoot from Model3dDocumentDIRECT.");
    return noTree;
}

// Values go to the accessor in blocks of this many (64 KiB): one store per value, no call per value.
constexpr std::size_t kValueBlock = 16384;

// The placeholders are nx, ny, nz, the point count from PointsText, and the 1-based index of the
// first missing value.
constexpr char kValueMessage[] =
    "The grid of %1 x %2 x %3 points needs %4 values; value %5 is missing or is not a number.";

// nx * ny fits 64 bits (each count is below 2^31); the third factor may take the product past
// them, when no file could hold the grid.
std::optional<std::uint64_t> PointsOf(const GridCounts& c) {
    // An empty result is the case LoadGridText treats as a grid too large to count, before any
    // value is read.
    return CheckedMultiply(AsUnsignedCount(c.nx) * AsUnsignedCount(c.ny), AsUnsignedCount(c.nz));
}

// The decimal text of nx * ny * nz, beyond 64 bits too: the product of nx * ny and nz in base 10^9.
std::string PointsText(const GridCounts& c) {
    // Splitting xy at 10^9 keeps both partial products within 64 bits. Example: xy = 3,000,000,002
    // and z = 10 give low = 20 and high = 30, printed as "30" + "000000020".
    constexpr std::uint64_t kBase = 1'000'000'000;
    const std::uint64_t xy = AsUnsignedCount(c.nx) * AsUnsignedCount(c.ny), z = AsUnsignedCount(c.nz);
    const std::uint64_t low = (xy % kBase) * z;
    const std::uint64_t high = (xy / kBase) * z + low / kBase;
    // With no high part the product is low itself and needs no padding.
    if (high == 0) return std::to_string(low);
    std::string lowDigits = std::to_string(low % kBase);
    // The low part is padded to nine digits so that its inner zeros survive.
    return std::to_string(high) + std::string(9 - lowDigits.size(), '0') + lowDigits;
}

// Declared noreturn so that callers can test it in a condition and then use *points safely on the
// other path.
[[noreturn]] void ThrowValueMissing(const GridCounts& c, std::uint64_t missing) {
    throw Cfx::CfxResult(E_UNEXPECTED,
                         Cfx::CfxFormat(kValueMessage, {std::to_string(c.nx), std::to_string(c.ny), std::to_string(c.nz),
                                                        PointsText(c), std::to_string(missing)}));
}

// e(n) of the factor, and spacing * e(n) in the precision.
int EdgeSpacings(int n, EdgeFactor factor) { return factor == EdgeFactor::AtLeastOne ? std::max(n - 1, 1) : n - 1; }
// Single precision rounds both factors and their product through float. A spacing that overflows
// float then becomes infinite, which CheckRunGrid refuses. Example: n = 1 gives e = 1 with
// AtLeastOne, so the edge is the spacing, but e = 0 with CountLessOne.
double EdgeLength(int n, double spacing, EdgeFactor factor, EdgePrecision precision) {
    const int e = EdgeSpacings(n, factor);
    if (precision == EdgePrecision::Single) return static_cast<double>(static_cast<float>(spacing) * static_cast<float>(e));
    return spacing * e;
}

}  // namespace

// The HRESULT is thrown bare, so it carries no message text.
xxTreeRoot& DpdTreeRoot(ISBDocumentRoot* document) {
    if (!document) throw HRESULT{E_INVALIDARG};
    return TreeRootOf(document, NoTree());
}

xxTreeRoot& PlurionTreeRoot(ISBDocumentRoot* document) {
    if (!document) throw HRESULT{E_POINTER};
    return TreeRootOf(document, NoTree());
}

xxTreeRoot& MaskTreeRoot(ISBDocumentRoot* document) { return TreeRootOf(document, NoTree()); }

// A stream without a file path gives an empty name, not an error, so the import still goes on with
// an unnamed field.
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

// An abstract class is never asked to CreateNew and falls into the createFailed error, as does an
// instance that is not a scalar field.
std::unique_ptr<xxScalarFieldBase> CreateGridField(std::string_view className, std::string_view createFailed,
                                                   std::string_view classMissing) {
    const xxClass* cls = xxClass::FindClassIfExists(className);
    if (!cls) throw Cfx::CfxResult(E_UNEXPECTED, std::string(classMissing.empty() ? createFailed : classMissing));
    std::unique_ptr<xxClassInstance> created = cls->IsAbstract() ? nullptr : cls->CreateNew();
    if (!created || !created->IsA(xxScalarFieldBase::classType))
        throw Cfx::CfxResult(E_UNEXPECTED, std::string(createFailed));
    // The IsA check above is what makes the static_cast valid; ownership moves from the instance
    // pointer to the returned one.
    return std::unique_ptr<xxScalarFieldBase>(static_cast<xxScalarFieldBase*>(created.release()));
}

void SetFieldGrid(xxFieldShape& field, GridCounts counts, double spacing, EdgeFactor factor,
                  EdgePrecision precision, GridRegion region) {
    auto edge = [&](int n) { return EdgeLength(n, spacing, factor, precision); };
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

// The name is set before look, which receives it, and Load runs before AdoptChild. If Load throws,
// the unique_ptr destroys the field and the tree is left unchanged.
void ImportGridFile(xxTreeRoot& tree, ISBStream* stream, xxObjectLoader& loader, std::string_view classMissing,
                    const std::function<void(xxScalarFieldBase& field, const std::string& name)>& look) {
    const std::string name = ObjectNameOf(stream);
    std::unique_ptr<xxScalarFieldBase> field = CreateGridField("FloatField", "Unable to create a FloatField.", classMissing);
    field->SetName(name);
    look(*field, name);
    loader.Load(stream, field.get());
    tree.AdoptChild(std::move(field));
}

// Only the null-source case changes the field, by clearing its values; the other null results
// leave the target as it was.
xxScalarFieldBase* GridLoadTarget(IUnknown* source, xxObject* target, CfxComPtr<ISBStream>& stream) {
    xxScalarFieldBase* field = target ? target->As<xxScalarFieldBase>() : nullptr;
    if (!field) return nullptr;
    if (!source) {
        field->ClearValues();
        return nullptr;
    }
    if (FAILED(source->QueryInterface(IID_ISBStream, stream.OutVoid()))) return nullptr;
    return field;
}

// Only the largest count is tested, since for a positive spacing it gives the longest edge. The
// negated comparison also refuses a NaN spacing.
void CheckRunGrid(GridCounts counts, double spacing, EdgeFactor factor, EdgePrecision precision,
                  std::string_view spacingMessage) {
    const int most = std::max({counts.nx, counts.ny, counts.nz});
    if (!(spacing > 0.0) || !std::isfinite(EdgeLength(most, spacing, factor, precision)))
        throw Cfx::CfxResult(E_UNEXPECTED, std::string(spacingMessage));
    // The geometry is built only so that its constructor checks the counts; the object is then
    // thrown away.
    [[maybe_unused]] const xxGridGeometry holdable(xxRegionSimpleInfo(), counts.nx, counts.ny, counts.nz);
}

void LoadGridText(xxScalarFieldBase& field, ISBStream& stream, std::streambuf& in, GridCounts counts,
                  double spacing, EdgeFactor factor, int mode) {
    ULONG size = 0;
    CheckHost(stream.GetSize(&size));
    // n values need at least 2n - 1 bytes (one character each and separators between them), so n
    // <= (size + 1) / 2. Example: "1 2 3" is 5 bytes and fits 3 values.
    const std::uint64_t fits = (static_cast<std::uint64_t>(size) + 1) / 2;
    const std::optional<std::uint64_t> points = PointsOf(counts);
    // This refusal comes before SetFieldGrid, so an oversized grid never has memory taken for it.
    // The count of values up to fits names the first missing one.
    if (!points || *points > fits) ThrowValueMissing(counts, CountGridValues(in, fits) + 1);

    SetFieldGrid(field, counts, spacing, factor, EdgePrecision::Double, GridRegion::RootVoxel);
    const std::uint64_t read = ReadGridValues(field, in, mode);
    if (read < *points) ThrowValueMissing(counts, read + 1);
}

namespace {

// Scans up to points values from in, a block at a time, handing each block read to put; the
// number of values read.
template <class Put>
std::uint64_t ScanGridBlocks(std::streambuf& in, std::uint64_t points, Put&& put) {
    // Example: 40000 points are scanned as blocks of 16384, 16384 and 7232. A block shorter than
    // asked means the input ended or stopped being numeric, so the loop stops there.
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
    // First positions the accessor at its first point, so that blocks are written from the start
    // of the grid.
    accessor->First();
    const std::uint64_t points = accessor->Grid().NumPoints();
    const std::uint64_t read =
        ScanGridBlocks(in, points, [&](std::span<const float> values) { accessor->WriteBlock(values); });
    if (read < points) {
        // The input ended or held something that is no number: the rest is blank.
        const std::vector<float> blank(kValueBlock, static_cast<float>(accessor->GetBlankValue()));
        // Blank blocks keep being written until WriteBlock returns false.
        while (accessor->WriteBlock(blank)) {
        }
    }
    return read;
}

std::uint64_t CountGridValues(std::streambuf& in, std::uint64_t limit) {
    // This consumes the input it counts, so it only serves the error path, where nothing is read
    // afterwards.
    return ScanGridBlocks(in, limit, [](std::span<const float>) {});
}

}  // namespace cartovane
