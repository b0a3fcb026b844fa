// The coarse-grained model: beads of a bead type of the same document, the connectors that join
// them, and the symmetry system whose cell holds them.
#pragma once

#include "datamodel/atomistic.h"
#include "datamodel/bead_types.h"
#include "datamodel/reference.h"
#include "datamodel/symmetry/system.h"

// A bead: bondable matter at a position, of a bead type that lives in the same document (null
// once that type is gone).
class xxBead : public xxBondable {
    XX_DECLARE_CLASS(xxBead)
public:
    xxBead() = default;
    xxBeadType* GetBeadType() const { return beadType_.Get(); }
    void SetBeadType(xxBeadType* type) { beadType_.Reset(type); }

private:
    xxReference<xxBeadType> beadType_;
};

// What joins beads.
class xxBeadInteraction : public xxBondableInteraction {
    XX_DECLARE_CLASS(xxBeadInteraction)
protected:
    xxBeadInteraction() = default;
};

// A connector between two beads, a child of their lowest common tree node.
class xxBeadConnector : public xxBeadInteraction {
    XX_DECLARE_CLASS(xxBeadConnector)
public:
    xxBeadConnector() = default;
    // The connector joining a and b, made when there is none. Throws Cfx::CfxResult
    // E_INVALIDARG when a is b or the two share no tree node.
    static xxBeadConnector& Join(xxBead& a, xxBead& b);
};

// The symmetry system of a coarse-grained model.
class xxCoarseGrainSymmetrySystem : public xxMatterSymmetrySystem {
    XX_DECLARE_CLASS(xxCoarseGrainSymmetrySystem)
public:
    xxCoarseGrainSymmetrySystem() = default;
    explicit xxCoarseGrainSymmetrySystem(std::unique_ptr<xxSymmetryDefinition> definition)
        : xxMatterSymmetrySystem(std::move(definition)) {}
};
