/*
 * Reads a ".Dpd_den" density grid in two ways: as a one-off import and as the object loader
 * registered at static initialisation. Import passes the stream to ImportGridFile and colours each
 * field it makes by the bead type taken from the field's name. Load checks the first line itself
 * (the counts, then the spacing) and leaves the values to LoadGridText, which starts on the second
 * line.
 */
#include "formats/meso/dpd_den.h"

#include <istream>
#include <limits>
#include <optional>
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
// The bead type of a density field: the part of its name after the last ".".
std::string_view BeadTypeOf(std::string_view fieldName) {
    const std::size_t dot = fieldName.rfind('.');
    // For a name "a.b.W" the bead type is "W"; a name with no "." is its own bead type.
    return dot == std::string_view::npos ? fieldName : fieldName.substr(dot + 1);
}

}  // namespace

HRESULT CDPDDenImpExp::Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_DPDDenImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = DpdTreeRoot(document);
        ImportGridFile(tree, stream, *this, {}, [&](xxScalarFieldBase& field, const std::string& name) {
            if (const std::optional<xxColor> color = BeadTypeColor(tree, BeadTypeOf(name))) field.SetColor(*color);
        });
        return S_OK;
    });
}

void CDPDDenImpExp::Load(IUnknown* source, xxObject* target) {
    CfxComPtr<ISBStream> stream;
    xxScalarFieldBase* field = GridLoadTarget(source, target, stream);
    if (!field) return;

    CSBStreamBuf buffer(stream.Get());
    std::istream in(&buffer);
    GridCounts counts;
    in >> counts.nx >> counts.ny >> counts.nz;
    // A token that is not an integer fails the stream, so the same message covers a missing count,
    // a non-number and a count of 1 or less.
    if (!in || counts.nx <= 1 || counts.ny <= 1 || counts.nz <= 1) throw Cfx::CfxResult(E_UNEXPECTED, kCountsMessage);
    double spacing = 0;
    in >> spacing;
    // Written as a negation so that a NaN spacing is refused along with zero and negative values.
    if (!in || !(spacing > 0.0)) throw Cfx::CfxResult(E_UNEXPECTED, kSpacingMessage);
    // Drops whatever else stands on the first line, so that LoadGridText starts reading values on
    // the next line.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

    LoadGridText(*field, *stream.Get(), buffer, counts, spacing, EdgeFactor::CountLessOne, 3);
}

}  // namespace cartovane
