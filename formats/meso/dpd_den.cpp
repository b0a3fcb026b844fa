#include "formats/meso/dpd_den.h"

#include <istream>
#include <limits>
#include <string>

#include "frame/clsids.h"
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

// Three counts below 2^31 multiply to less than 2^93.
__extension__ using PointCount = unsigned __int128;

PointCount PointsOf(const GridCounts& c) {
    return static_cast<PointCount>(c.nx) * static_cast<PointCount>(c.ny) * static_cast<PointCount>(c.nz);
}

std::string DecimalText(PointCount n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

[[noreturn]] void ThrowValueMissing(const GridCounts& c, std::uint64_t missing) {
    throw Cfx::CfxResult(E_UNEXPECTED,
                         Cfx::CfxFormat(kValueMessage, {std::to_string(c.nx), std::to_string(c.ny), std::to_string(c.nz),
                                                        DecimalText(PointsOf(c)), std::to_string(missing)}));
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
    xxScalarFieldBase* field = target ? target->As<xxScalarFieldBase>() : nullptr;
    if (!field) return;
    if (!source) {
        field->ClearValues();
        return;
    }
    CfxComPtr<ISBStream> stream;
    if (FAILED(source->QueryInterface(IID_ISBStream, stream.OutVoid()))) return;

    CSBStreamBuf buffer(stream.Get());
    std::istream in(&buffer);
    GridCounts counts;
    in >> counts.nx >> counts.ny >> counts.nz;
    if (!in || counts.nx <= 1 || counts.ny <= 1 || counts.nz <= 1) throw Cfx::CfxResult(E_UNEXPECTED, kCountsMessage);
    double spacing = 0;
    in >> spacing;
    if (!in || !(spacing > 0.0)) throw Cfx::CfxResult(E_UNEXPECTED, kSpacingMessage);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

    // Every value takes a character and all but the last a separator: a grid the stream's bytes
    // could not hold is refused before the field takes memory for it.
    ULONG size = 0;
    CheckHost(stream->GetSize(&size));
    const std::uint64_t fits = (static_cast<std::uint64_t>(size) + 1) / 2;
    if (PointsOf(counts) > fits) ThrowValueMissing(counts, fits + 1);
    const auto points = static_cast<std::uint64_t>(PointsOf(counts));

    SetFieldGrid(*field, counts, spacing, EdgeFactor::CountLessOne, EdgePrecision::Double, GridRegion::RootVoxel);
    const std::uint64_t read = ReadGridValues(*field, buffer, 3);
    if (read < points) ThrowValueMissing(counts, read + 1);
}

}  // namespace cartovane
