// The Granvex run import: the run's parameter file (or one frame file) gives the document a
// FloatField for each requested field, a solid inclusion for each of the run's, and a trajectory
// of type "Granvex_par" whose loader (GranvexParLoader) plays the run's frame files. The
// component is also the object loader "Granvex_Loader" that fills one field from a frame file.
// The files' layouts are the Granvex library's (platform/granvex).
#pragma once

#include <string>
#include <vector>

#include "formats/meso/meso_frame.h"

namespace cartovane {

class CGranvexImpExp final : public MesoLoaderComponent<CGranvexImpExp, ConnectedImporterExporterFrame> {
public:
    static const LoaderRegistration<CGranvexImpExp> registration;

    // Needs a file stream and a connected container root (its disk manager gives the paths).
    // The arguments' values whose names contain "REQUESTED_FIELD" and are texts are the
    // requested fields; without any, DefaultRequestedFields().
    HRESULT Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) override;
    // Always E_NOTIMPL "Export of Granvex is not supported except via the module.".
    HRESULT Export(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) override;
    // Fills a scalar field from the frame file of source; another target, or a source that is
    // no stream, is left alone. A null source clears the field.
    void Load(IUnknown* source, xxObject* target) override;

    // "// w_", "// phi_", " Density", " Potential": parts of the names the run's fields have.
    static std::vector<std::string> DefaultRequestedFields();
    // The requested fields of an import's arguments, or the defaults. A failing call of the
    // collection throws its result.
    static std::vector<std::string> RequestedFields(const VARIANT& args);
};

}  // namespace cartovane
