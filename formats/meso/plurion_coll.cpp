/*
 * Defines the Plurion collection component. Import builds a FloatField through ImportGridFile and
 * sets its colour and visibility from the parts of its name. Load checks the "#GRID" header, the
 * counts and the spacing, then hands the same buffer, positioned after the spacing, to
 * LoadGridText.
 */
#include "formats/meso/plurion_coll.h"

#include <iomanip>
#include <istream>

#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/stream_buf.h"

const cartovane::LoaderRegistration<cartovane::CPlurionCollImpExp> cartovane::CPlurionCollImpExp::registration{
    "Plurion_collLoader"};

namespace cartovane {

namespace {

constexpr char kGridWord[] = "Expected #GRID as first item on first line.";
constexpr char kCountsMessage[] =
    "After #GRID, expected 3 integer numbers indicating the number of data points, all must be greater than 0.";
constexpr char kSpacingMessage[] =
    "After expected a floating point number at end of first line indicating voxel-size (data point spacing), to be "
    "more than 0.0.";

}  // namespace

// Example: "x.P.B.7" loses "7", leaving "x.P.B", which splits into bead "B" and kind text "x.P".
// That gives the kind "P", which IsPotential treats as a potential. A name with no "." is the bead
// itself.
CollectionNameParts SplitCollectionName(std::string_view name) {
    CollectionNameParts parts;
    std::string_view bead = name;
    if (const std::size_t step = bead.rfind('.'); step != std::string_view::npos) bead = bead.substr(0, step);
    std::string_view kind;
    if (const std::size_t dot = bead.rfind('.'); dot != std::string_view::npos) {
        kind = bead.substr(0, dot);
        bead = bead.substr(dot + 1);
        const std::size_t kindDot = kind.rfind('.');
        kind = kindDot == std::string_view::npos ? std::string_view{} : kind.substr(kindDot + 1);
    }
    parts.bead = bead;
    parts.kind = kind;
    return parts;
}

HRESULT CPlurionCollImpExp::Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT&) {
    // Guarded turns exceptions into an HRESULT for this class and interface. Passing *this makes
    // this component's Load fill the field.
    return Cfx::Guarded(CLSID_PlurionCollImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = PlurionTreeRoot(document);
        ImportGridFile(tree, stream, *this, "Cant find class of FloatField.",
                       [&](xxScalarFieldBase& field, const std::string& name) {
                           const CollectionNameParts parts = SplitCollectionName(name);
                           if (const std::optional<xxColor> color = BeadTypeColor(tree, parts.bead))
                               field.SetColor(*color);
                           if (parts.IsPotential()) field.SetVisibility(false);
                       });
        return S_OK;
    });
}

void CPlurionCollImpExp::Load(IUnknown* source, xxObject* target) {
    CfxComPtr<ISBStream> stream;
    xxScalarFieldBase* field = GridLoadTarget(source, target, stream);
    if (!field) return;

    CSBStreamBuf buffer(stream.Get());
    std::istream in(&buffer);
    // One character more than the word: a longer first item is no "#GRID" either.
    std::string word;
    in >> std::setw(6) >> word;
    if (word != "#GRID") throw Cfx::CfxResult(E_UNEXPECTED, kGridWord);
    GridCounts counts;
    in >> counts.nx >> counts.ny >> counts.nz;
    if (!in || counts.nx <= 0 || counts.ny <= 0 || counts.nz <= 0) throw Cfx::CfxResult(E_UNEXPECTED, kCountsMessage);
    double spacing = 0;
    in >> spacing;
    if (!in || !(spacing > 0.0)) throw Cfx::CfxResult(E_UNEXPECTED, kSpacingMessage);

    // The same buffer the header was read from is passed on, so value reading starts right after
    // the spacing; the edges use max(n - 1, 1).
    LoadGridText(*field, *stream.Get(), buffer, counts, spacing, EdgeFactor::AtLeastOne, 0);
}

}  // namespace cartovane
