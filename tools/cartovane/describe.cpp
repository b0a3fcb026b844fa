#include "tools/cartovane/describe.h"

#include <algorithm>
#include <array>
#include <numbers>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/fields.h"
#include "datamodel/legacy_surface.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "datamodel/polymer.h"
#include "datamodel/symmetry/definition.h"
#include "tools/cartovane/session.h"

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

void Describe(const xxBead& bead, Description& to) {
    const xxBeadType* type = bead.GetBeadType();
    if (type) to.Text("beadType", {.label = "type"}, type->GetName());
    else to.Absent("beadType");
    to.Point("xyz", kValueAlone, bead.GetXYZ());
}

void Describe(const xxBeadConnector& connector, Description& to) {
    auto ends = connector.GetAtoms();
    if (!ends[0] || !ends[1]) return;
    to.Integers("beads", {.separator = '-'}, std::array{ends[0]->GetID(), ends[1]->GetID()});
}

void Describe(const xxBeadType& type, Description& to) {
    to.Number("mass", {}, type.GetMass());
    const xxColor& c = type.GetColor();
    to.Integers("color", {.brackets = "()"}, std::array<int, 4>{c.R(), c.G(), c.B(), c.A()});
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

// What a self-loading object loads from, and why its last load failed (null in JSON when it
// did not). Its key and loader are properties, which JSON has under "properties".
void DescribeLoading(const xxSelfLoadingObject& object, Description& to) {
    if (!object.GetLoadKey().empty()) to.Text("key", {.plainOnly = true}, object.GetLoadKey());
    if (!object.GetLoaderClass().empty()) to.Text("loader", {.plainOnly = true}, object.GetLoaderClass());
    const std::optional<Cfx::CfxResult>& failure = object.GetLoadFailure();
    if (!failure) return to.Absent("loadFailure");
    to.Begin("loadFailure", {});
    to.Text("result", kValueAlone, ResultText(failure->Hr()));
    to.Text("error", {.key = Shown::kNone, .brackets = "\"\""},
            failure->Description().empty() ? Cfx::CfxResult::StandardDescription(failure->Hr()) : failure->Description());
    to.End();
}

// The grid and the statistics of the values, never the values.
void Describe(const xxScalarFieldBase& field, Description& to) {
    std::optional<xxGridGeometry> grid;
    try {
        grid = field.GetStorageGrid();
    } catch (const Cfx::CfxResult&) {  // counts from a document that no grid can have
    }
    to.Begin("grid", {});
    if (grid) {
        to.Integers("counts", {.key = Shown::kNone, .separator = 'x'}, std::array{grid->Count(1), grid->Count(2), grid->Count(3)});
        to.Numbers("spacing", {}, std::array{grid->Spacing(1), grid->Spacing(2), grid->Spacing(3)});
        to.Point("origin", {}, grid->Region().Origin());
        to.Points("vectors", {}, std::array{grid->AxisVector(1), grid->AxisVector(2), grid->AxisVector(3)});
    } else {
        to.Integers("counts", {.key = Shown::kNone, .separator = 'x'},
                    std::array{xxFieldShape::m_pptGridCountA.GetValue(field), xxFieldShape::m_pptGridCountB.GetValue(field),
                               xxFieldShape::m_pptGridCountC.GetValue(field)});
    }
    to.End();
    to.Begin("values", {});
    to.Number("min", {}, field.GetFieldValuesMinimum());
    to.Number("max", {}, field.GetFieldValuesMaximum());
    to.Number("mean", {}, field.GetFieldValuesMean());
    to.End();
    DescribeLoading(field, to);
}

// The value a field's iso-surface is drawn at, and which way its normals point.
void Describe(const xxFieldIsoSurface& surface, Description& to) {
    to.Number("isoValue", {}, surface.GetIsoValue());
    to.Flag("flipNormal", {}, surface.GetFlipNormal());
}

// The box and the molecules' make-up, never the positions.
void Describe(const xxMesoMoleculeSet& set, Description& to) {
    to.Point("box", {}, set.GetDimensions());
    to.Integer("molecules", {}, set.GetNumMolecules());
    to.Integer("beadsPerMolecule", {}, set.GetBeadsPerMolecule());
    to.Texts("beadTypes", {.brackets = "[]"}, set.GetBeadTypeNames());
    to.Integer("connections", {}, static_cast<std::int64_t>(set.GetConnections().size()));
    DescribeLoading(set, to);
}

void Describe(const xxMesoSolidInclusion& inclusion, Description& to) {
    to.Begin("inclusion", {});
    to.Integer("id", {}, inclusion.GetInclusionId());
    to.Point("centre", {}, inclusion.GetCentre());
    to.Number("radius", {}, inclusion.GetRadius());
    to.End();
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
    DescribeAsOneOf<xxAtom, xxBond, xxBead, xxBeadConnector, xxDummyBase, xxSymmetrySystem, xxLegacySurfaceObject,
                    xxRepeatUnit, xxChargeGroup, xxScalarFieldBase, xxMesoMoleculeSet, xxFieldIsoSurface,
                    xxMesoSolidInclusion, xxBeadType>(object, to);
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
