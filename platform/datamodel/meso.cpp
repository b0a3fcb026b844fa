/*
 * Registers the property templates and class records for mesoscale bead types, solid inclusions
 * and the mesoscale tree root, and implements copying a bead type and looking one up by name. Each
 * property binds a field of its class to a property name and a change bit, and each class record
 * lists its templates. FindBeadType returns a copy of a matching child, or builds a detached bead
 * type whose colour comes from the process's bead-type manager or else from a fixed sixteen-entry
 * palette.
 */
#include "datamodel/meso.h"

#include <array>
#include <string>

#include "datamodel/bead_types.h"
#include "datamodel/property_bits.h"
#include "datamodel/stable_numbers.h"

// The colour is reached through this template, which reads and writes color_ and is tagged with
// the kMesoBeadColor bit.
const xxPropertyTemplate<xxColor> xxMesoBeadType::m_pptColor("Color", &xxMesoBeadType::Class,
                                                             XX_FIELD(xxMesoBeadType, color_),
                                                             xxPropertyBit::kMesoBeadColor);
XX_IMPLEMENT_CLASS(xxMesoBeadType, "MesoBeadType", xxObject, 1, &xxMesoBeadType::m_pptColor)
XX_IMPLEMENT_CLASS(xxMesoTreeRoot, "MesoTreeRoot", xxTreeRoot, 1)

const xxPropertyTemplate<int> xxMesoSolidInclusion::m_pptInclusionId("InclusionId", &xxMesoSolidInclusion::Class,
                                                                     XX_FIELD(xxMesoSolidInclusion, inclusionId_),
                                                                     xxPropertyBit::kInclusionId);
const xxPropertyTemplate<xxPoint3d> xxMesoSolidInclusion::m_pptCentre("Centre", &xxMesoSolidInclusion::Class,
                                                                      XX_FIELD(xxMesoSolidInclusion, centre_),
                                                                      xxPropertyBit::kInclusionCentre);
const xxPropertyTemplate<double> xxMesoSolidInclusion::m_pptRadius("Radius", &xxMesoSolidInclusion::Class,
                                                                   XX_FIELD(xxMesoSolidInclusion, radius_),
                                                                   xxPropertyBit::kInclusionRadius);
// The three inclusion properties are listed in this order in the class record.
XX_IMPLEMENT_CLASS(xxMesoSolidInclusion, "MesoSolidInclusion", xxObject, 1, &xxMesoSolidInclusion::m_pptInclusionId,
                   &xxMesoSolidInclusion::m_pptCentre, &xxMesoSolidInclusion::m_pptRadius)

xxMesoBeadType::xxMesoBeadType(const xxMesoBeadType& other) : xxObject() {
    // The base is default-constructed, so only the name and the colour carry over, the colour
    // through its template.
    SetName(other.GetName());
    m_pptColor.CopyValue(other, *this);
}

xxColor xxMesoTreeRoot::PaletteColor(std::string_view name) {
    // Sixteen colours apart from each other on a dark and on a light background.
    static constexpr std::array<xxColor, 16> kPalette{{
        {230, 25, 75},  {60, 180, 75},   {255, 225, 25}, {0, 130, 200},  {245, 130, 48}, {145, 30, 180},
        {70, 240, 240}, {240, 50, 230},  {210, 245, 60}, {250, 190, 212}, {0, 128, 128}, {220, 190, 255},
        {170, 110, 40}, {255, 250, 200}, {128, 0, 0},    {170, 255, 195},
    }};
    // The name's stable number modulo 16 picks the entry; a stable number of 37, for example,
    // gives 37 % 16 = 5, the sixth colour.
    return kPalette[xxStableNumberOf(name) % kPalette.size()];
}

xxMesoBeadType xxMesoTreeRoot::FindBeadType(std::string_view name) const {
    // Only the root's direct children of the bead-type class are searched, and the first of that
    // name wins.
    if (const xxObject* found = FindChild(name, xxMesoBeadType::classType))
        return static_cast<const xxMesoBeadType&>(*found);
    // The bead type is built locally and never adopted, so the document is left unchanged.
    xxMesoBeadType made;
    made.SetName(std::string(name));
    const xxBeadType* process = xxBeadTypeManager::Instance().FindBeadType(name);
    // A colour from the process's bead type takes precedence; the palette is used only when the
    // manager has no bead type of that name.
    made.SetColor(process ? process->GetColor() : PaletteColor(name));
    return made;
}
