#include "datamodel/molecule_set.h"

#include <limits>

#include "cfx/cfx.h"
#include "datamodel/property_bits.h"

const xxPropertyTemplate<xxPoint3d> xxMesoMoleculeSet::m_pptDimensions("Dimensions", &xxMesoMoleculeSet::Class,
                                                                       XX_FIELD(xxMesoMoleculeSet, dimensions_),
                                                                       xxPropertyBit::kDimensions);
XX_IMPLEMENT_CLASS(xxMesoMoleculeSet, "MesoMoleculeSet", xxSelfLoadingObject, 1, &xxMesoMoleculeSet::m_pptDimensions)

void xxMesoMoleculeSet::ClearBeadsList() {
    beadsPerMolecule_ = molecules_ = 0;
    moleculeString_.clear();
    formatter_.clear();
    connections_.clear();
    beadTypeNames_.clear();
    positions_.clear();
    limit_ = 0;
}

void xxMesoMoleculeSet::DefineSize(int beadsPerMolecule, int molecules) {
    const std::uint64_t beads = std::uint64_t(std::max(beadsPerMolecule, 0)) * std::uint64_t(std::max(molecules, 0));
    if (beadsPerMolecule < 0 || molecules < 0 ||
        beads > std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()} / sizeof(xxPoint3d))
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A molecule set of %1 molecules of %2 beads cannot be stored",
                                                          {std::to_string(molecules), std::to_string(beadsPerMolecule)}));
    beadsPerMolecule_ = beadsPerMolecule;
    molecules_ = molecules;
    beadTypeNames_.assign(std::size_t(beadsPerMolecule), std::string());
    connections_.clear();
    positions_.clear();
    if (positions_.capacity() != beads) {
        std::vector<xxPoint3d> room;
        room.reserve(static_cast<std::size_t>(beads));
        positions_.swap(room);
    }
    limit_ = 0;
}

void xxMesoMoleculeSet::AssignMoleculeString(std::string text, std::string formatter) {
    moleculeString_ = std::move(text);
    formatter_ = std::move(formatter);
}

void xxMesoMoleculeSet::CheckBead(int bead) const {
    if (bead < 0 || bead >= beadsPerMolecule_)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("There is no bead %1 in a molecule of %2 beads",
                                                          {std::to_string(bead), std::to_string(beadsPerMolecule_)}));
}

void xxMesoMoleculeSet::AddConnections(int bead, int partner) {
    CheckBead(bead);
    CheckBead(partner);
    connections_.emplace_back(bead, partner);
}

void xxMesoMoleculeSet::DefineBeadTypeName(int bead, std::string name) {
    CheckBead(bead);
    beadTypeNames_[std::size_t(bead)] = std::move(name);
}

void xxMesoMoleculeSet::StartPointAddition() {
    positions_.clear();
    limit_ = static_cast<std::size_t>(GetNumBeads());
}

void xxMesoMoleculeSet::AddPoints(std::span<const float> xyz) {
    const std::size_t n = xyz.size() / 3;
    if (xyz.size() % 3 || n > limit_ - positions_.size()) TooManyPoints();
    const float* in = xyz.data();
    for (std::size_t p = 0; p < n; ++p, in += 3) positions_.push_back({double(in[0]), double(in[1]), double(in[2])});
}

void xxMesoMoleculeSet::EndPointAddition(bool ok) {
    if (!ok) positions_.clear();
    limit_ = 0;
}

void xxMesoMoleculeSet::TooManyPoints() const {
    throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A molecule set of %1 beads takes no more points",
                                                      {std::to_string(GetNumBeads())}));
}
