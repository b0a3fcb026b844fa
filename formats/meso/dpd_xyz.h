// The DPD coordinate component: imports one ".Dpd_xyz" file as a molecule set, and is the
// object loader "DPD_XYZLoader" that refills a run's molecule sets frame by frame.
//
// A ".Dpd_xyz" file is binary, every number big-endian, integers signed 32-bit, a text a 32-bit
// length L and L bytes (a zero byte ends it early):
//
//     f64 version; i32; f64; f64 d1, d2, d3 (the box); 3 x i32; text
//     text molecule                           only when the version is above 2.1
//     i32 B (beads per molecule), i32 M (molecules)
//     B x { i32; i32 p1, p2, p3 (bonded partners, kept when 0 <= p < B); text bead type }
//     M x B x { f32 x, y, z }                 B consecutive points per molecule
#pragma once

#include "formats/meso/meso_frame.h"

class xxSelfLoadingObject;

namespace cartovane {

// Reads the file of stream into a molecule set. False for a target that is not a molecule set,
// and for a file that ends early or whose counts or text lengths are negative or need more bytes
// than are left (checked before anything is sized by them): the set is then left without beads.
// A null stream clears the set's beads and answers true.
bool ReadDpdXyzFile(ISBStream* stream, xxSelfLoadingObject* target);

class CDPDXyzImpExp final : public MesoLoaderComponent<CDPDXyzImpExp> {
public:
    static const LoaderRegistration<CDPDXyzImpExp> registration;

    // A molecule set named after the file (empty without a file path), attached to the tree
    // before it is read. A file ReadDpdXyzFile refuses leaves the set without beads and is
    // reported as message 615. A null source gives an empty set. The arguments are not read.
    HRESULT Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) override;

    // ReadDpdXyzFile on the stream of source; a null source, or one that is no stream, leaves
    // the set as it is.
    void Load(IUnknown* source, xxObject* target) override;
};

}  // namespace cartovane
