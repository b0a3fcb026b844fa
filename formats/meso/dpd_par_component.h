// The DPD run import: the parameter file of a run gives the document a density field per bead
// and a molecule set per molecule kind, all self-loading, and a trajectory of type "Dpd_par"
// whose loader (DPDParLoader) plays the frames from the run's files.
#pragma once

#include <string>
#include <vector>

#include "formats/meso/meso_frame.h"

class xxMesoMoleculeSet;
class xxTreeNode;
class xxTreeRoot;

namespace cartovane {

class CDPDParImpExp final : public MesoImportFrame<ConnectedImporterExporterFrame> {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateOnHeap<CDPDParImpExp>(out); }

    // The arguments are not read. Needs a connected container root for the trajectory; without
    // one it fails once the fields and sets are in the document.
    HRESULT Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT& args) override;
};

// Appends every molecule set below root, in tree order.
void CollectMoleculeSets(const xxTreeNode& root, std::vector<xxMesoMoleculeSet*>& sets);
// The first set of that name; null when there is none.
xxMesoMoleculeSet* FindMoleculeSetByName(const std::vector<xxMesoMoleculeSet*>& sets, const std::string& name);
// The beads of all sets per volume of the first set's box; 0.0 for no sets. Not finite for a
// box of volume 0.
double MeanBeadDensity(const std::vector<xxMesoMoleculeSet*>& sets);
// The density field of the bead: the scalar field below tree whose load key is the bead's,
// or a new FloatField "<bead> Density" with that key and the "DPD_DenLoader", a child of tree.
// A field that cannot be made raises E_UNEXPECTED "Unable to create a FloatField.".
xxScalarFieldBase& FindOrCreateDensityField(const std::string& bead, xxTreeRoot& tree);

}  // namespace cartovane
