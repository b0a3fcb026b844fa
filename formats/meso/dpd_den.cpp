#include "formats/meso/dpd_den.h"

#include <istream>
#include <limits>
#include <optional>
#include <string>

#include "frame/clsids.h"
#include "formats/trajectory/binary_header.h"
#include "frame/component_io.h"

const cartovane::LoaderRegistration<cartovane::CDPDDenImpExp> cartovane::CDPDDenImpExp::registration{"DPD_DenLoader"};

namespace cartovane {

namespace {

constexpr char kCountsMessage[] =
    "On first line, expected 3 integer numbers indicating the number of data points, all must be greater than 1.";
constexpr char kSpacingMessage[] =
    "At 4th token on first line expected a floating point number at end of first line indicating voxel-size "
    "(data point spacing), to be more than 0.0.";
constexpr char kValueMessage[] =
    "The grid of %1 x %2 x %3 points needs %4 values; value %5 is missing or is not a number.";

// nx * ny fits 64 bits (each count is below 2^31); the third factor may take the product past
// them, when no file could hold the grid.
std::optional<std::uint64_t> PointsOf(const GridCounts& c) {
    return CheckedMultiply(AsUnsignedCount(c.nx) * AsUnsignedCount(c.ny), AsUnsignedCount(c.nz));
}

// The decimal text of nx * ny * nz, beyond 64 bits too: the product of nx * ny and nz in base 10^9.
std::string PointsText(const GridCounts& c) {
    constexpr std::uint64_t kBase = 1'000'000'000;
    const std::uint64_t xy = AsUnsignedCount(c.nx) * AsUnsignedCount(c.ny), z = AsUnsignedCount(c.nz);
    const std::uint64_t low = (xy % kBase) * z;
    const std::uint64_t high = (xy / kBase) * z + low / kBase;
    if (high == 0) return std::to_string(low);
    std::string lowDigits = std::to_string(low % kBase);
    return std::to_string(high) + std::string(9 - lowDigits.size(), '0') + lowDigits;
}

[[noreturn]] void ThrowValueMissing(const GridCounts& c, std::uint64_t missing) {
    throw Cfx::CfxResult(E_UNEXPECTED,
                         Cfx::CfxFormat(kValueMessage, {std::to_string(c.nx), std::to_string(c.ny), std::to_string(c.nz),
                                                        PointsText(c), std::to_string(missing)}));
}

// The bead type of a density field: the part of its name after the last ".".
std::string_view BeadTypeOf(std::string_view fieldName) {
    const std::size_t dot = fieldName.rfind('.');
    return dot == std::string_view::npos ? fieldName : fieldName.substr(dot + 1);
}

}  // namespace

HRESULT CDPDDenImpExp::Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_DPDDenImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = DpdTreeRoot(document);
        const std::string name = ObjectNameOf(stream);
        std::unique_ptr<xxScalarFieldBase> field = CreateGridField("FloatField", "Unable to create a FloatField.");
        field->SetName(name);
        if (const std::optional<xxColor> color = BeadTypeColor(tree, BeadTypeOf(name))) field->SetColor(*color);
        Load(stream, field.get());
        tree.AdoptChild(std::move(field));
        return S_OK;
    });
}

void CDPDDenImpExp::Load(IUnknown* source, xxObject* target) {
    const std::optional<GridLoad> load = StartGridLoad(source, target);
    if (!load) return;
    xxScalarFieldBase* field = &load->field;
    ISBStream* stream = load->stream.Get();

    CSBStreamBuf buffer(stream);
    std::istream in(&buffer);
    GridCounts counts;
    in >> counts.nx >> counts.ny >> counts.nz;
    if (!in || counts.nx <= 1 || counts.ny <= 1 || counts.nz <= 1) throw Cfx::CfxResult(E_UNEXPECTED, kCountsMessage);
    double spacing = 0;
    in >> spacing;
    if (!in || !(spacing > 0.0)) throw Cfx::CfxResult(E_UNEXPECTED, kSpacingMessage);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

    // Every value takes a character and all but the last a separator: a grid the stream's bytes
    // could not hold is refused before the field takes memory for it, naming the first value the
    // text lacks.
    ULONG size = 0;
    CheckHost(stream->GetSize(&size));
    const std::uint64_t fits = (static_cast<std::uint64_t>(size) + 1) / 2;
    const std::optional<std::uint64_t> points = PointsOf(counts);
    if (!points || *points > fits) ThrowValueMissing(counts, CountGridValues(buffer, fits) + 1);

    SetFieldGrid(*field, counts, spacing, EdgeFactor::CountLessOne, EdgePrecision::Double, GridRegion::RootVoxel);
    const std::uint64_t read = ReadGridValues(*field, buffer, 3);
    if (read < *points) ThrowValueMissing(counts, read + 1);
}

}  // namespace cartovane
