// The Plurion run import: the parameter file of a run gives the document a density and a
// potential field per bead, self-loading from the run's collection files, the run's mask when it
// used one, and a trajectory of type "Plurion_par" whose loader (PlurionParLoader) plays the
// frames.
#pragma once

#include "formats/meso/meso_frame.h"

namespace cartovane {

class CPlurionParImpExp final : public MesoImportFrame<ConnectedImporterExporterFrame> {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateOnHeap<CPlurionParImpExp>(out); }

    // The arguments are not read. The source must be a file whose name (without directory and
    // extension) is the run's system name when the file gives one. Needs a connected container
    // root for the trajectory; without one it fails once the fields are in the document. Fields
    // made before a later failure stay.
    HRESULT Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT& args) override;
};

}  // namespace cartovane
