// A set of molecules of one kind in a mesoscale document: B beads per molecule, M molecules,
// the beads' types and bonds (the same in every molecule) and the positions of all M x B
// beads. The box ("Dimensions") and the self-loading key are properties; the beads, bonds and
// positions are frame content a loader fills in, not saved in documents.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/self_loading.h"

class xxMesoMoleculeSet : public xxSelfLoadingObject {
    XX_DECLARE_CLASS(xxMesoMoleculeSet)
public:
    xxMesoMoleculeSet() = default;
    static const xxPropertyTemplate<xxPoint3d> m_pptDimensions;

    // The box the molecules lie in.
    void DefineDimensions(double d1, double d2, double d3) { m_pptDimensions.SetValue(*this, {d1, d2, d3}); }
    const xxPoint3d& GetDimensions() const { return m_pptDimensions.GetValue(*this); }

    // Drops beads, bonds, types, positions and the molecule text; the positions' memory is kept
    // for a following DefineSize of the same size.
    void ClearBeadsList();
    // beadsPerMolecule beads in each of molecules molecules; room for every position is made
    // here, at once. Throws Cfx::CfxResult E_INVALIDARG for a negative count or a size no
    // process could hold.
    void DefineSize(int beadsPerMolecule, int molecules);
    int GetBeadsPerMolecule() const { return beadsPerMolecule_; }
    int GetNumMolecules() const { return molecules_; }
    std::uint64_t GetNumBeads() const { return std::uint64_t(beadsPerMolecule_) * std::uint64_t(molecules_); }

    // The molecule's text and the name of the formatter it is written for ("DPD"), kept as given.
    void AssignMoleculeString(std::string text, std::string formatter);
    const std::string& GetMoleculeString() const { return moleculeString_; }
    const std::string& GetMoleculeStringFormatter() const { return formatter_; }

    // A bond from bead b to bead partner of each molecule; both below GetBeadsPerMolecule(),
    // else Cfx::CfxResult E_INVALIDARG.
    void AddConnections(int bead, int partner);
    const std::vector<std::pair<int, int>>& GetConnections() const { return connections_; }
    // The type of bead b of each molecule; b below GetBeadsPerMolecule(), else E_INVALIDARG.
    void DefineBeadTypeName(int bead, std::string name);
    const std::vector<std::string>& GetBeadTypeNames() const { return beadTypeNames_; }

    // Positions are added between these, B consecutive points per molecule in order. AddPoint
    // beyond GetNumBeads() throws Cfx::CfxResult E_INVALIDARG; EndPointAddition(false) drops the
    // positions of an addition that failed.
    void StartPointAddition();
    void AddPoint(const xxPoint3d& point) {
        if (positions_.size() >= limit_) TooManyPoints();
        positions_.push_back(point);
    }
    // x, y, z of one point after another, widened to double.
    void AddPoints(std::span<const float> xyz);
    void EndPointAddition(bool ok);
    std::span<const xxPoint3d> GetPositions() const { return positions_; }

private:
    [[noreturn]] void TooManyPoints() const;
    void CheckBead(int bead) const;

    xxPoint3d dimensions_;
    int beadsPerMolecule_ = 0;
    int molecules_ = 0;
    std::string moleculeString_;
    std::string formatter_;
    std::vector<std::pair<int, int>> connections_;
    std::vector<std::string> beadTypeNames_;
    std::vector<xxPoint3d> positions_;
    std::size_t limit_ = 0;  // GetNumBeads() during an addition, 0 outside
};
