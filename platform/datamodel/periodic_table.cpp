/*
 * Builds the process's periodic table as a tree with one element object per entry of
 * kElementTable, each holding its isotopes as children, and registers the property templates
 * behind their fields. Instance builds and fills the table once, on first use. Install checks a
 * loaded table in full, then merges its elements into the process's table by atomic number. It
 * moves the loaded elements' children across and hands each merged element's values to
 * xxElementFactory, which the element lookups answer from. Reset restores the built-in data in
 * both places.
 */
#include "datamodel/periodic_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cfx/cfx.h"

namespace {
// Bits of each class's own chain.
constexpr unsigned kFirstBit = 0, kSecondBit = 1, kThirdBit = 2, kFourthBit = 3;

// Every lookup answers with the table's reals as they are: an infinite or NaN one is refused.
void CheckFinite(double value, const char* property, const std::string& holder) {
    // NaN fails isfinite as well as both infinities; the message names holder and property, such
    // as "the isotope 13 of the element 6", so a refused load points at the value.
    if (!std::isfinite(value))
        throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table gives " + holder + " the " + property + " " +
                                               xxValueText::ToText(value) + ", not a finite number");
}
}  // namespace

// Each class numbers its templates from 0 with the constants above; the isotope's two take 0 and
// 1, so no two templates of one class share an assignment bit.
const xxPropertyTemplate<int> xxPeriodicIsotope::m_pptMassNumber("MassNumber", &xxPeriodicIsotope::Class,
                                                         XX_FIELD(xxPeriodicIsotope, massNumber_), kFirstBit);
const xxPropertyTemplate<double> xxPeriodicIsotope::m_pptMass("Mass", &xxPeriodicIsotope::Class, XX_FIELD(xxPeriodicIsotope, mass_), kSecondBit);
XX_IMPLEMENT_CLASS(xxPeriodicIsotope, "Isotope", xxObject, 1, &xxPeriodicIsotope::m_pptMassNumber, &xxPeriodicIsotope::m_pptMass)

const xxPropertyTemplate<int> xxOxidationState::m_pptValue("Value", &xxOxidationState::Class,
                                                           XX_FIELD(xxOxidationState, value_), kFirstBit);
XX_IMPLEMENT_CLASS(xxOxidationState, "OxidationState", xxObject, 1, &xxOxidationState::m_pptValue)

const xxPropertyTemplate<int> xxPeriodicElement::m_pptAtomicNumber("AtomicNumber", &xxPeriodicElement::Class,
                                                                   XX_FIELD(xxPeriodicElement, number_), kFirstBit);
const xxPropertyTemplate<std::string> xxPeriodicElement::m_pptSymbol("Symbol", &xxPeriodicElement::Class,
                                                                     XX_FIELD(xxPeriodicElement, symbol_), kSecondBit);
const xxPropertyTemplate<double> xxPeriodicElement::m_pptMass("Mass", &xxPeriodicElement::Class,
                                                              XX_FIELD(xxPeriodicElement, mass_), kThirdBit);
const xxPropertyTemplate<double> xxPeriodicElement::m_pptCovalentRadius("CovalentRadius", &xxPeriodicElement::Class,
                                                                        XX_FIELD(xxPeriodicElement, radius_), kFourthBit);
XX_IMPLEMENT_CLASS(xxPeriodicElement, "Element", xxTreeNode, 1, &xxPeriodicElement::m_pptAtomicNumber,
                   &xxPeriodicElement::m_pptSymbol, &xxPeriodicElement::m_pptMass,
                   &xxPeriodicElement::m_pptCovalentRadius)
XX_IMPLEMENT_CLASS(xxPeriodicTable, "PeriodicTable", xxTreeNode, 1)

xxPeriodicTable& xxElementFactory::Instantiate() { return xxPeriodicTable::Instance(); }

// RemoveDescendents lets a second call, as Reset makes, replace the elements instead of adding a
// second set. Elements are created in kElementTable's order, and ElementOf takes child n as
// element n, so the built-in table must start at element 0 and list every number in turn.
void xxPeriodicTable::Fill() {
    RemoveDescendents();
    for (const xxElement& e : kElementTable) {
        auto& element = CreateChild<xxPeriodicElement>();
        element.SetName(std::string(e.name));
        xxPeriodicElement::m_pptAtomicNumber.SetValue(element, e.number);
        xxPeriodicElement::m_pptSymbol.SetValue(element, std::string(e.symbol));
        xxPeriodicElement::m_pptMass.SetValue(element, e.mass);
        xxPeriodicElement::m_pptCovalentRadius.SetValue(element, e.covalentRadius);
        for (const xxIsotope& i : e.Isotopes()) {
            auto& isotope = element.CreateChild<xxPeriodicIsotope>();
            xxPeriodicIsotope::m_pptMassNumber.SetValue(isotope, i.massNumber);
            xxPeriodicIsotope::m_pptMass.SetValue(isotope, i.mass);
        }
    }
}

xxPeriodicTable& xxPeriodicTable::Instance() {
    // The lambda runs once under C++'s thread-safe initialisation of function-local statics, so
    // concurrent first callers wait for one Fill and share the same table.
    static xxPeriodicTable& table = [&]() -> xxPeriodicTable& {
        static xxPeriodicTable built;
        built.Fill();
        return built;
    }();
    return table;
}

xxPeriodicElement& xxPeriodicTable::ElementOf(int number) const {
    // Three refusals: a negative number, one above kMaxElementNumber, and one past the children
    // that exist; -1 throws E_INVALIDARG before GetChild is reached.
    if (number < 0 || number > kMaxElementNumber || static_cast<std::size_t>(number) >= NumChildren())
        throw Cfx::CfxResult(E_INVALIDARG, "No element has the atomic number " + std::to_string(number));
    return static_cast<xxPeriodicElement&>(GetChild(static_cast<std::size_t>(number)));
}

void xxPeriodicTable::Install(xxPeriodicTable& loaded) {
    xxPeriodicTable& table = Instance();
    // Merging the table into itself would empty each element, since RemoveDescendents on the
    // target would drop the very children about to be moved.
    if (&loaded == &table) return;
    // Everything is checked before anything changes: the data model needs every element.
    std::array<xxPeriodicElement*, kElementTable.size()> listed{};
    for (const auto& child : loaded.Children()) {
        auto* element = child->As<xxPeriodicElement>();
        if (!element)
            throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table holds a " + child->GetClass().GetName());
        const int number = element->GetAtomicNumber();
        if (number < 0 || number > kMaxElementNumber)
            throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table lists the element " + std::to_string(number) +
                                                   ", beyond 0 to " + std::to_string(kMaxElementNumber));
        xxPeriodicElement*& slot = listed[static_cast<std::size_t>(number)];
        if (slot) throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table lists the element " + std::to_string(number) + " twice");
        slot = element;
        const std::string name = "the element " + std::to_string(number);
        CheckFinite(element->GetMass(), "Mass", name);
        CheckFinite(element->GetCovalentRadius(), "CovalentRadius", name);
        // The table's own kinds only: anything else would be adopted into the process's table.
        std::vector<int> massNumbers;
        for (const auto& part : element->Children()) {
            // Isotopes are checked for a finite mass and collected for the duplicate test;
            // oxidation states pass unchecked.
            if (const auto* isotope = part->As<xxPeriodicIsotope>()) {
                massNumbers.push_back(isotope->GetMassNumber());
                CheckFinite(isotope->GetMass(), "Mass",
                            "the isotope " + std::to_string(isotope->GetMassNumber()) + " of " + name);
            } else if (!part->As<xxOxidationState>()) {
                throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table's element " + std::to_string(number) +
                                                       " holds an object of class " + part->GetClass().GetName() +
                                                       ", not an Isotope or OxidationState");
            }
        }
        // Sorting brings equal mass numbers together for adjacent_find: 13, 12, 13 sorts to 12,
        // 13, 13, and the first 13 is reported.
        std::sort(massNumbers.begin(), massNumbers.end());
        if (auto twice = std::adjacent_find(massNumbers.begin(), massNumbers.end()); twice != massNumbers.end())
            throw Cfx::CfxResult(E_UNEXPECTED, "The periodic table lists the isotope " + std::to_string(*twice) +
                                                   " of the element " + std::to_string(number) + " twice");
    }
    std::vector<xxIsotope> isotopes;
    for (xxPeriodicElement* from : listed) {
        if (!from) continue;
        xxPeriodicElement& to = table.ElementOf(from->GetAtomicNumber());
        // An empty name keeps the table's own; the atomic number is never copied, as the slot
        // already matches it.
        if (!from->GetName().empty()) to.SetName(from->GetName());
        // The values it gives; one it leaves out keeps the table's.
        if (xxPeriodicElement::m_pptSymbol.IsAssigned(*from)) xxPeriodicElement::m_pptSymbol.SetValue(to, from->symbol_);
        if (xxPeriodicElement::m_pptMass.IsAssigned(*from)) xxPeriodicElement::m_pptMass.SetValue(to, from->mass_);
        if (xxPeriodicElement::m_pptCovalentRadius.IsAssigned(*from)) xxPeriodicElement::m_pptCovalentRadius.SetValue(to, from->radius_);
        // The table's own isotopes and oxidation states go, then the loaded element's children
        // move over one at a time from index 0, leaving the caller's loaded elements childless.
        to.RemoveDescendents();
        while (from->NumChildren()) to.AdoptChild(from->DetachChild(from->GetChild(0)));
        isotopes.clear();
        // Rebuilt from the adopted children, so the factory gets exactly the loaded isotopes; an
        // element with none gets an empty list.
        for (const xxPeriodicIsotope* isotope : to.ChildrenOf<xxPeriodicIsotope>())
            isotopes.push_back({to.GetAtomicNumber(), isotope->GetMassNumber(), isotope->GetMass()});
        xxElementFactory::SetElementData(to.GetAtomicNumber(), to.GetSymbol(), to.GetName(), to.GetMass(),
                                         to.GetCovalentRadius(), isotopes);
    }
}

void xxPeriodicTable::Reset() {
    // Fill reads the isotopes the lookups answer with, so they go back first.
    xxElementFactory::ResetElementData();
    // On a first call Instance has already filled the table, so Fill runs twice; its
    // RemoveDescendents makes the second run start from scratch.
    Instance().Fill();
}
