// The host's mesoscale document transformer: fills a coarse-grained document from a mesoscale
// one and back, in the reduced units of a mesoscale run (length x L, mass x M).
#pragma once

#include "host/interfaces.h"

inline constexpr IID IID_IMesoDocTransformer = com::MakeGuid("{EC7A773A-90DC-4A96-A911-51D4199971ED}");
inline constexpr CLSID CLSID_MesoDocTransformer = com::MakeGuid("{5B1C0E52-6D3A-4E8F-9A27-C41D7F3B6E90}");
inline constexpr char kMesoDocTransformerProgID[] = "Farrowind.MesoDocTransformer";

struct IMesoDocTransformer : IUnknown {
    // group: molecules alike form one molecule set; box: a right-angled cell is the box.
    virtual HRESULT ConvertBeadToMeso(ISBDocumentRoot* source, ISBDocumentRoot* target, double lengthScale,
                                      double massScale, double energyScale, VARIANT_BOOL group,
                                      VARIANT_BOOL box) = 0;
    virtual HRESULT ConvertMesoToBead(ISBDocumentRoot* source, ISBDocumentRoot* target, double lengthScale,
                                      double massScale, double energyScale) = 0;

protected:
    ~IMesoDocTransformer() = default;
};
CV_DECLARE_IID(IMesoDocTransformer, IID_IMesoDocTransformer);

namespace meso {

// Puts the transformer into the process's registry, creatable by ProgID.
void RegisterMesoDocTransformer();

}  // namespace meso
