// Whether a round trip kept a mesoscale document's molecule sets: names, beads per molecule,
// molecule counts, bead-type names, connections, box and positions (to 1e-12 relative).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "datamodel/molecule_set.h"

namespace cvtest {

// The tolerance is relative above magnitude 1 and absolute below it; for example, expected 500
// allows 5e-10, while expected 0.001 allows 1e-12.
inline void ExpectCloseRelative(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::abs(expected))) << what;
}

inline void ExpectClosePoint(const xxPoint3d& actual, const xxPoint3d& expected, const std::string& what) {
    // Each axis is compared on its own, so a failure names the axis (0, 1 or 2) after the caller's
    // label.
    for (int axis = 0; axis < 3; ++axis) ExpectCloseRelative(actual[axis], expected[axis], what + ", axis " + std::to_string(axis));
}

// Sets are paired by their order among the children. A round trip that keeps every set but
// reorders them fails on the names.
inline void ExpectSameMoleculeSets(const xxTreeNode& from, const xxTreeNode& to) {
    const auto sent = from.ChildrenOf<xxMesoMoleculeSet>();
    const auto back = to.ChildrenOf<xxMesoMoleculeSet>();
    // On a count mismatch, ASSERT returns from this function, so the indexed loop never reads past
    // the end of back.
    ASSERT_EQ(back.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i]->GetName());
        EXPECT_EQ(back[i]->GetName(), sent[i]->GetName());
        EXPECT_EQ(back[i]->GetBeadsPerMolecule(), sent[i]->GetBeadsPerMolecule());
        EXPECT_EQ(back[i]->GetNumMolecules(), sent[i]->GetNumMolecules());
        EXPECT_EQ(back[i]->GetBeadTypeNames(), sent[i]->GetBeadTypeNames());
        EXPECT_EQ(back[i]->GetConnections(), sent[i]->GetConnections());
        ExpectClosePoint(back[i]->GetDimensions(), sent[i]->GetDimensions(), "box");
        // A position count mismatch returns from the whole function, so any later sets go
        // unchecked.
        ASSERT_EQ(back[i]->GetPositions().size(), sent[i]->GetPositions().size());
        for (std::size_t k = 0; k < sent[i]->GetPositions().size(); ++k)
            ExpectClosePoint(back[i]->GetPositions()[k], sent[i]->GetPositions()[k], "bead " + std::to_string(k));
    }
}

}  // namespace cvtest
