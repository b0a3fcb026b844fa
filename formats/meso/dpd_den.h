// The DPD density grid component: imports one ".Dpd_den" file as a density field, and is the
// object loader "DPD_DenLoader" that refills a run's density fields frame by frame.
//
// A ".Dpd_den" file is text: a first line with the counts nx ny nz (each above 1) and the
// spacing s (above 0), whatever else stands on that line being skipped, then nx * ny * nz
// values, third index fastest, spread over lines in any way. The field's edges are s * (n - 1)
// along i, j and k from the origin.
#pragma once

#include "formats/meso/meso_frame.h"

namespace cartovane {

class CDPDDenImpExp final : public MesoLoaderComponent<CDPDDenImpExp> {
public:
    static const LoaderRegistration<CDPDDenImpExp> registration;

    // A "FloatField" named after the file (empty without a file path), coloured as its bead
    // type, the part of the name after its last "." (the whole name without one), when the
    // document is mesoscale; attached to the tree once its values are read. A null source gives
    // an empty field. The arguments are not read.
    HRESULT Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) override;

    // Reads the file of source into a scalar field; another target is left alone, and so is the
    // target when source is no stream. A null source clears the field. Raises E_UNEXPECTED with
    // the first-line messages, and with the value message (after giving the points not read the
    // blank value) for a value that is missing or not a number, or for counts whose values the
    // stream could not hold (then before anything is allocated).
    void Load(IUnknown* source, xxObject* target) override;
};

}  // namespace cartovane
