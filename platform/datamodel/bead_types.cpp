/*
 * Implements the bead type's mass and colour properties and the single process-wide list of bead
 * types. Instance gives the one manager. Install checks a loaded manager's children, then moves
 * them into it, replacing the old list. Reset empties the list, and FindBeadType looks a type up
 * by name.
 */
#include "datamodel/bead_types.h"

#include <cmath>
#include <string>

#include "cfx/cfx.h"

namespace {
constexpr unsigned kMassBit = 0;
constexpr unsigned kColorBit = 1;
}  // namespace

const xxPropertyTemplate<double> xxBeadType::m_pptMass("Mass", &xxBeadType::Class, XX_FIELD(xxBeadType, mass_), kMassBit);
const xxPropertyTemplate<xxColor> xxBeadType::m_pptColor("Color", &xxBeadType::Class, XX_FIELD(xxBeadType, color_),
                                                         kColorBit);
XX_IMPLEMENT_CLASS(xxBeadType, "BeadType", xxObject, 1, &xxBeadType::m_pptMass, &xxBeadType::m_pptColor)
XX_IMPLEMENT_CLASS(xxBeadTypeManager, "BeadTypeManager", xxTreeNode, 1)

xxBeadTypeManager& xxBeadTypeManager::Instance() {
    // A function-local static: built on the first call and shared by every later caller.
    static xxBeadTypeManager manager;
    return manager;
}

void xxBeadTypeManager::Install(xxBeadTypeManager& loaded) {
    xxBeadTypeManager& manager = Instance();
    // Installing the manager into itself returns at once, since removing its descendants would
    // empty the list being moved.
    if (&loaded == &manager) return;
    // Checked before anything changes: the conversions take every child for a bead type.
    for (const auto& child : loaded.Children()) {
        const auto* type = child->As<xxBeadType>();
        if (!type) {
            throw Cfx::CfxResult(E_UNEXPECTED,
                                 "The bead types hold an object of class " + child->GetClass().GetName() + ", not a BeadType");
        }
        if (!std::isfinite(type->GetMass())) {
            throw Cfx::CfxResult(E_UNEXPECTED, "The bead type '" + type->GetName() + "' has the Mass " +
                                                   xxValueText::ToText(type->GetMass()) + ", not a finite number");
        }
    }
    // Old types are removed before adoption, so the list is replaced whole and not merged.
    manager.RemoveDescendents();
    manager.SetName(loaded.GetName());
    manager.SetID(loaded.GetID());
    while (loaded.NumChildren()) manager.AdoptChild(loaded.DetachChild(loaded.GetChild(0)));
}

void xxBeadTypeManager::Reset() {
    xxBeadTypeManager& manager = Instance();
    manager.RemoveDescendents();
    manager.SetName({});
    manager.SetID(0);
}

xxBeadType* xxBeadTypeManager::FindBeadType(std::string_view name) const {
    // The first child with that name wins; null when none matches.
    for (xxBeadType* type : ChildrenOf<xxBeadType>())
        if (type->GetName() == name) return type;
    return nullptr;
}
