// A small coarse-grained model built in code: bead type "A" (mass 100) under the root, and in a
// coarse-grained symmetry system a molecule "Chain" of two beads of that type, "A" #1 at (1, 2, 3)
// and "B" #2 at (-1, 0.5, 1e-9), joined by a connector.
#pragma once

#include "datamodel/coarse_grain.h"

namespace cvtest {

struct BeadModel {
    xxBeadType& type;
    xxCoarseGrainSymmetrySystem& system;
    xxBead& first;
    xxBead& second;
};

inline BeadModel AddBeadModel(xxTreeNode& root) {
    auto& type = root.CreateChild<xxBeadType>();
    type.SetName("A");
    type.SetMass(100);
    type.SetColor({10, 20, 30, 255});
    auto& system = root.CreateChild<xxCoarseGrainSymmetrySystem>();
    auto& molecule = system.CreateChild<xxMolecule>();
    molecule.SetName("Chain");
    auto& first = molecule.CreateChild<xxBead>();
    first.SetName("A");
    first.SetID(1);
    first.SetBeadType(&type);
    first.SetXYZ({1, 2, 3});
    auto& second = molecule.CreateChild<xxBead>();
    second.SetName("B");
    second.SetID(2);
    second.SetBeadType(&type);
    second.SetXYZ({-1, 0.5, 1e-9});
    xxBeadConnector::Join(first, second);
    return {type, system, first, second};
}

}  // namespace cvtest
