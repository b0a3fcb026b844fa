/*
 * Stores a molecule set's per-molecule bead types and bonds and the positions of every bead, and
 * serialises them. The calls must come in order: DefineSize first, because it resets the names,
 * bonds and positions and fixes the bead range that DefineBeadTypeName and AddConnections check.
 * Positions are then added between StartPointAddition and EndPointAddition, with limit_ bounding
 * how many fit. The registered saver writes this content only for sets without a load key, and the
 * loader rebuilds a set through the same calls in the same order.
 */
#include "datamodel/molecule_set.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/object_serialise.h"
#include "datamodel/property_bits.h"
#include "datamodel/serialise.h"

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
    // With limit_ at 0 and no positions, any AddPoint throws until the next StartPointAddition.
    limit_ = 0;
}

void xxMesoMoleculeSet::DefineSize(int beadsPerMolecule, int molecules) {
    // Negative counts are clamped to 0 before multiplying, so nothing wraps before the check; two
    // counts below 2^31 multiply without overflow in 64 bits. For example, 10 beads per molecule
    // and 1000 molecules give 10000 beads.
    const std::uint64_t beads = std::uint64_t(std::max(beadsPerMolecule, 0)) * std::uint64_t(std::max(molecules, 0));
    // The bound keeps the byte size of the position buffer within what a vector can address.
    if (beadsPerMolecule < 0 || molecules < 0 ||
        beads > std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()} / sizeof(xxPoint3d))
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A molecule set of %1 molecules of %2 beads cannot be stored",
                                                          {std::to_string(molecules), std::to_string(beadsPerMolecule)}));
    beadsPerMolecule_ = beadsPerMolecule;
    molecules_ = molecules;
    // There is one empty name for each bead of a molecule, not one for each bead of the set.
    beadTypeNames_.assign(std::size_t(beadsPerMolecule), std::string());
    connections_.clear();
    positions_.clear();
    // The buffer is reallocated only when its capacity differs, so redefining the same size reuses
    // memory; the swap releases the old buffer.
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
    // Before DefineSize, beadsPerMolecule_ is 0, so every bead index throws.
    if (bead < 0 || bead >= beadsPerMolecule_)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("There is no bead %1 in a molecule of %2 beads",
                                                          {std::to_string(bead), std::to_string(beadsPerMolecule_)}));
}

void xxMesoMoleculeSet::AddConnections(int bead, int partner) {
    CheckBead(bead);
    CheckBead(partner);
    // Pairs are not deduplicated; the same bond added twice is stored twice.
    connections_.emplace_back(bead, partner);
}

void xxMesoMoleculeSet::DefineBeadTypeName(int bead, std::string name) {
    CheckBead(bead);
    beadTypeNames_[std::size_t(bead)] = std::move(name);
}

void xxMesoMoleculeSet::StartPointAddition() {
    positions_.clear();
    // DefineSize bounded the bead count, so the cast to size_t cannot truncate it.
    limit_ = static_cast<std::size_t>(GetNumBeads());
}

void xxMesoMoleculeSet::AddPoints(std::span<const float> xyz) {
    const std::size_t n = xyz.size() / 3;
    // The whole span is checked before any point is stored, so a rejected span adds nothing. With
    // a limit of 10 and 8 points stored, 9 floats give n = 3, which exceeds the 2 remaining slots,
    // so the call throws.
    if (xyz.size() % 3 || n > limit_ - positions_.size()) TooManyPoints();
    const float* in = xyz.data();
    for (std::size_t p = 0; p < n; ++p, in += 3) positions_.push_back({double(in[0]), double(in[1]), double(in[2])});
}

void xxMesoMoleculeSet::EndPointAddition(bool ok) {
    // A failed addition leaves no partial positions behind.
    if (!ok) positions_.clear();
    // AddPoint throws from here until the next StartPointAddition.
    limit_ = 0;
}

void xxMesoMoleculeSet::TooManyPoints() const {
    throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A molecule set of %1 beads takes no more points",
                                                      {std::to_string(GetNumBeads())}));
}

namespace {

// A set without a load key exists nowhere but in its document (a conversion made it), so its
// beads, connections and positions are saved there; a run's set reloads them from its files.
void SaveMoleculeSet(const xxObject& object, xxOutput& out) {
    const auto& set = static_cast<const xxMesoMoleculeSet&>(object);
    // Whether the content is saved is written as the presence of BeadsPerMolecule, which the
    // loader tests with HasAttribute.
    const bool content = set.GetLoadKey().empty();
    out.WriteAttributePresence("BeadsPerMolecule", content);
    if (!content) return;
    out.WriteValue("BeadsPerMolecule", set.GetBeadsPerMolecule());
    out.WriteValue("NumMolecules", set.GetNumMolecules());
    out.WriteArray("BeadTypeNames", set.GetBeadTypeNames());
    // Bonds are written as two parallel arrays of equal length, which the loader checks.
    std::vector<int> beads, partners;
    for (const auto& [bead, partner] : set.GetConnections()) {
        beads.push_back(bead);
        partners.push_back(partner);
    }
    out.WriteArray("ConnectionBeads", beads);
    out.WriteArray("ConnectionPartners", partners);
    out.WriteValue("MoleculeString", set.GetMoleculeString());
    out.WriteValue("MoleculeStringFormatter", set.GetMoleculeStringFormatter());
    std::vector<double> xyz;
    // The Positions array is written in either case, and stays empty when the output does not want
    // values.
    if (out.WantsValues()) {
        xyz.reserve(set.GetPositions().size() * 3);
        for (const xxPoint3d& p : set.GetPositions()) xyz.insert(xyz.end(), {p.x, p.y, p.z});
    }
    out.WriteArray("Positions", xyz);
}

[[noreturn]] void CountMismatch(const xxMesoMoleculeSet& set, std::uint64_t values, std::uint64_t beads) {
    throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat("The molecule set %1 holds %2 values for %3 beads",
                                                      {set.GetName(), std::to_string(values), std::to_string(beads)}));
}

void LoadMoleculeSet(xxObject& object, xxInput& in) {
    // A set saved with a load key brings no content here, so the object is left as it is.
    if (!in.HasAttribute("BeadsPerMolecule")) return;
    auto& set = static_cast<xxMesoMoleculeSet&>(object);
    int beadsPerMolecule = 0, molecules = 0;
    std::vector<std::string> names;
    std::vector<int> beads, partners;
    std::string text, formatter;
    std::vector<double> xyz;
    // Everything is read into locals first, so a failing count check leaves the set untouched.
    in.ReadValue("BeadsPerMolecule", beadsPerMolecule);
    in.ReadValue("NumMolecules", molecules);
    in.ReadArray("BeadTypeNames", names);
    in.ReadArray("ConnectionBeads", beads);
    in.ReadArray("ConnectionPartners", partners);
    in.ReadValue("MoleculeString", text);
    in.ReadValue("MoleculeStringFormatter", formatter);
    in.ReadArray("Positions", xyz);
    // Every count is checked against what was read before anything is sized by it.
    const std::uint64_t total = std::uint64_t(std::max(beadsPerMolecule, 0)) * std::uint64_t(std::max(molecules, 0));
    // For example, 4 beads per molecule and 3 molecules give 12 beads, which need exactly 36
    // values.
    if (xyz.size() != 3 * total) CountMismatch(set, xyz.size(), total);
    if (names.size() != std::size_t(std::max(beadsPerMolecule, 0))) CountMismatch(set, names.size(), std::uint64_t(beadsPerMolecule));
    if (partners.size() != beads.size()) CountMismatch(set, partners.size(), beads.size());
    // DefineSize can still throw for a negative or oversized count, and it does so before changing
    // anything. A bond naming a bead outside the molecule throws from AddConnections after the
    // size and names have been replaced.
    set.DefineSize(beadsPerMolecule, molecules);
    for (std::size_t b = 0; b < names.size(); ++b) set.DefineBeadTypeName(static_cast<int>(b), std::move(names[b]));
    for (std::size_t c = 0; c < beads.size(); ++c) set.AddConnections(beads[c], partners[c]);
    set.AssignMoleculeString(std::move(text), std::move(formatter));
    set.StartPointAddition();
    // The value count was checked against 3 × the bead count, so the addition stays within its
    // limit.
    for (std::size_t i = 0; i < xyz.size(); i += 3) set.AddPoint({xyz[i], xyz[i + 1], xyz[i + 2]});
    set.EndPointAddition(true);
}

// Runs at static initialisation; the bool exists only so that the registration call is made.
[[maybe_unused]] const bool registered = RegisterClassSerialiser(xxMesoMoleculeSet::Class(), {SaveMoleculeSet, LoadMoleculeSet});

}  // namespace
