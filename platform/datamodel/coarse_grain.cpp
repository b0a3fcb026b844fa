/*
 * Implements the class records of the coarse-grained types. Join either reuses an existing
 * connector between two beads or creates one under their common tree node, and the serialiser
 * hooks save a bead's type as a reference.
 */
#include "datamodel/coarse_grain.h"

#include <memory>

#include "cfx/cfx.h"
#include "datamodel/object_serialise.h"
#include "datamodel/serialise.h"

XX_IMPLEMENT_CLASS(xxBead, "Bead", xxBondable, 1)
XX_IMPLEMENT_ABSTRACT_CLASS(xxBeadInteraction, "BeadInteraction", xxBondableInteraction, 1)
XX_IMPLEMENT_CLASS(xxBeadConnector, "BeadConnector", xxBeadInteraction, 1)
XX_IMPLEMENT_CLASS(xxCoarseGrainSymmetrySystem, "CoarseGrainSymmetrySystem", xxMatterSymmetrySystem, 4)

xxBeadConnector& xxBeadConnector::Join(xxBead& a, xxBead& b) {
    if (&a == &b) throw Cfx::CfxResult(E_INVALIDARG, "A bead cannot be connected to itself");
    // An existing connector among a's bonds that joins a and b is returned, so joining the same
    // pair twice yields one connector.
    for (xxBondableInteraction* interaction : a.GetBonds())
        if (auto* connector = interaction->As<xxBeadConnector>(); connector && connector->Joins(a, b)) return *connector;
    xxTreeNode* home = xxBondable::CommonNode(a, b);
    if (!home) throw Cfx::CfxResult(E_INVALIDARG, "Beads that share no tree node cannot be connected");
    auto connector = std::make_unique<xxBeadConnector>();
    connector->Connect(a, b);
    // Taken before the move, because connector is empty afterwards and home then owns the object.
    xxBeadConnector& made = *connector;
    home->AdoptChild(std::move(connector));
    return made;
}

namespace {

// The bead type is a reference; the ends of a connector are saved as every interaction's are.
void SaveBead(const xxObject& object, xxOutput& out) {
    out.WriteReference("BeadType", static_cast<const xxBead&>(object).GetBeadType());
}

void LoadBead(xxObject& object, xxInput& in) {
    static_cast<xxBead&>(object).SetBeadType(in.ReadReferenceTo<xxBeadType>("BeadType"));
}

// Registers during static initialisation; the bool only exists to run the call.
[[maybe_unused]] const bool registered = RegisterClassSerialiser(xxBead::Class(), {SaveBead, LoadBead});

}  // namespace
