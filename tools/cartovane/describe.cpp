#include "tools/cartovane/describe.h"

#include <algorithm>
#include <array>
#include <numbers>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/legacy_surface.h"
#include "datamodel/polymer.h"
#include "datamodel/symmetry/definition.h"

namespace cartovane::tool {

namespace {

constexpr Shown kValueAlone{.key = Shown::kNone};

std::optional<int> IdOf(const xxObject* object) {
    if (!object) return std::nullopt;
    return object->GetID();
}

// Atoms and dummies: the element symbol, the Cartesian position and the partial charge.
void Element(const xxMatter& matter, std::string_view symbol, Description& to) {
    to.Text("element", kValueAlone, symbol);
    to.Point("xyz", kValueAlone, matter.GetXYZ());
    to.Number("charge", {}, matter.GetCharge());
}

void Describe(const xxAtom& atom, Description& to) { Element(atom, atom.GetElement().symbol, to); }

void Describe(const xxDummyBase& dummy, Description& to) {
    const std::string& symbol = dummy.GetDummySymbol();
    Element(dummy, symbol.empty() ? std::string_view("Du") : std::string_view(symbol), to);
}

void Describe(const xxBond& bond, Description& to) {
    auto ends = bond.GetAtoms();
    if (!ends[0] || !ends[1]) return;
    to.Integers("atoms", {.separator = '-'}, std::array{ends[0]->GetID(), ends[1]->GetID()});
    to.Number("order", {.general = true}, bond.GetOrder());
}

void Describe(const xxSymmetrySystem& system, Description& to) {
    const xxSymmetryDefinition& definition = system.GetSymmetryDefinition();
    if (DescribeCell(system, to)) {
        to.Text("group", {}, definition.GetGroupName());
        // The setting a file chose (an origin, the axes), where the group has several.
        if (!definition.GetQualifier().empty())
            to.Text("qualifier", {.key = Shown::kNone, .brackets = "[]"}, definition.GetQualifier());
    }
    // A trajectory frame's rate of change of the cell vectors.
    const std::array velocities{definition.GetVector1Velocity(), definition.GetVector2Velocity(),
                                definition.GetVector3Velocity()};
    if (std::ranges::any_of(velocities, [](const xxPoint3d& v) { return v != xxPoint3d{}; }))
        to.Points("vectorVelocities", {}, velocities);
}

void Describe(const xxLegacySurfaceObject& surface, Description& to) {
    const xxTriangleMesh* mesh = surface.GetTriangleMesh();
    if (!mesh) return;
    to.Begin("mesh", {});
    to.Integer("vertices", {.key = Shown::kAfter}, static_cast<std::int64_t>(mesh->Vertices().size()));
    to.Integer("triangles", {.key = Shown::kAfter}, static_cast<std::int64_t>(mesh->Triangles().size()));
    const xxColor& c = mesh->GetColor();
    to.Integers("color", {.brackets = "()"}, std::array<int, 4>{c.R(), c.G(), c.B(), c.A()});
    to.End();
}

void Describe(const xxRepeatUnit& unit, Description& to) {
    to.Id("head", {}, IdOf(unit.GetLinkAtom(xxLinkage::kHead)));
    to.Id("tail", {}, IdOf(unit.GetTailAtom()));
}

void Describe(const xxChargeGroup& group, Description& to) {
    std::vector<int> members;
    for (const xxBondable* member : group.GetMembers()) members.push_back(member->GetID());
    to.Ids("members", {}, members);
    to.Id("center", {}, IdOf(group.GetSwitchingCenter()));
}

// A trajectory frame's velocity (relative to the cell's motion) and force, kept beside the matter.
void DescribeFrameValues(const xxMatter& matter, Description& to) {
    for (const auto* detached : {&xxMatter::m_pptRelativeVelocity, &xxMatter::m_pptForce})
        if (detached->IsAssigned(matter))
            to.Point(detached == &xxMatter::m_pptForce ? "force" : "relativeVelocity", {}, detached->GetValue(matter));
}

// Describes the object as the first of the classes it is (the most common first: each question
// of class costs a look-up).
template <class... Classes>
void DescribeAsOneOf(const xxObject& object, Description& to) {
    (... || [&] {
        const auto* as = object.As<Classes>();
        if (as) Describe(*as, to);
        return as != nullptr;
    }());
}

}  // namespace

// An object is at most one of the classes with values of their own; any matter then shows what a
// trajectory frame left beside it.
void DescribeObject(const xxObject& object, Description& to) {
    DescribeAsOneOf<xxAtom, xxBond, xxDummyBase, xxSymmetrySystem, xxLegacySurfaceObject, xxRepeatUnit, xxChargeGroup>(
        object, to);
    if (const auto* matter = object.As<xxMatter>()) DescribeFrameValues(*matter, to);
}

bool DescribeCell(const xxSymmetrySystem& system, Description& to) {
    const xxSymmetryDefinition& definition = system.GetSymmetryDefinition();
    if (definition.GetDimension() < 2) return false;
    constexpr double degrees = 180.0 / std::numbers::pi;
    const std::pair<std::string_view, double> parameters[] = {
        {"a", definition.GetA()},
        {"b", definition.GetB()},
        {"c", definition.GetC()},
        {"alpha", definition.GetAlpha() * degrees},
        {"beta", definition.GetBeta() * degrees},
        {"gamma", definition.GetGamma() * degrees}};
    to.Begin("cell", {});
    for (const auto& [key, value] : parameters) to.Number(key, kValueAlone, value);
    to.End();
    return true;
}

}  // namespace cartovane::tool
