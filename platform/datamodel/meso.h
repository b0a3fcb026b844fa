// The mesoscale document's tree root and its bead types.
#pragma once

#include <string_view>

#include "datamodel/object.h"

// A bead type of a mesoscale document: its name (the object's) and its colour.
class xxMesoBeadType : public xxObject {
    XX_DECLARE_CLASS(xxMesoBeadType)
public:
    xxMesoBeadType() = default;
    // A copy holds the name and the colour, outside any tree.
    xxMesoBeadType(const xxMesoBeadType& other);
    xxMesoBeadType& operator=(const xxMesoBeadType&) = delete;

    static const xxPropertyTemplate<xxColor> m_pptColor;

    const xxColor& GetColor() const { return m_pptColor.GetValue(*this); }
    void SetColor(const xxColor& color) { m_pptColor.SetValue(*this, color); }

private:
    xxColor color_;
};

// A solid sphere in a mesoscale document: its id in the run, its centre and its radius. A run's
// frames move it; it is not self-loading (the run's frame loader sets it).
class xxMesoSolidInclusion : public xxObject {
    XX_DECLARE_CLASS(xxMesoSolidInclusion)
public:
    xxMesoSolidInclusion() = default;

    static const xxPropertyTemplate<int> m_pptInclusionId;
    static const xxPropertyTemplate<xxPoint3d> m_pptCentre;
    static const xxPropertyTemplate<double> m_pptRadius;

    int GetInclusionId() const { return m_pptInclusionId.GetValue(*this); }
    void SetInclusionId(int id) { m_pptInclusionId.SetValue(*this, id); }
    const xxPoint3d& GetCentre() const { return m_pptCentre.GetValue(*this); }
    void SetCentre(const xxPoint3d& centre) { m_pptCentre.SetValue(*this, centre); }
    double GetRadius() const { return m_pptRadius.GetValue(*this); }
    void SetRadius(double radius) { m_pptRadius.SetValue(*this, radius); }

private:
    int inclusionId_ = 0;
    xxPoint3d centre_;
    double radius_ = 0.0;
};

// The root of a mesoscale document; its bead types are its children.
class xxMesoTreeRoot : public xxTreeRoot {
    XX_DECLARE_CLASS(xxMesoTreeRoot)
public:
    xxMesoTreeRoot() = default;

    // A copy of the bead type of that name. A name the root lacks gives a bead type of that
    // name coloured as the process's coarse-grained bead type of the name (xxBeadTypeManager)
    // or, without one, from a fixed palette by a hash of the name, the same in every run;
    // nothing is added to the document.
    xxMesoBeadType FindBeadType(std::string_view name) const;
    // The colour an unknown bead type of that name gets from the palette.
    static xxColor PaletteColor(std::string_view name);
};
