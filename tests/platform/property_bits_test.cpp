// The bits of the assignment mask: no two property templates of one class (its bases' included)
// share a bit, over every class the platform registers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/energy_holder.h"
#include "datamodel/legacy_surface.h"
#include "datamodel/object.h"
#include "datamodel/polymer.h"
#include "datamodel/symmetry/system.h"
#include "utilities/trajectory.h"

namespace {

// "Class: template and template share bit n" for every clash, and templates beyond the mask.
std::vector<std::string> Clashes(const xxClass& cls) {
    // Every message goes here. An empty result means each template of the class holds a bit of its
    // own below 32.
    std::vector<std::string> out;
    // Keyed by bit and holding the first template met on it, so every later template on that bit
    // is reported against that first one. Three templates on bit 4 give two messages, both naming
    // the first.
    std::map<unsigned, const xxPropertyBase*> byBit;
    // The templates come with the bases' ones included, so a derived template on a base's bit is
    // caught as well.
    for (const xxPropertyBase* p : xxObject::PropertyTemplatesOf(cls)) {
        // A bit of 32 or more lies outside the 32-bit mask. The template is still entered below,
        // so it can also be reported as a clash.
        if (p->Bit() >= 32) out.push_back(cls.GetName() + ": " + p->Name() + " has bit " + std::to_string(p->Bit()));
        // try_emplace leaves an existing entry in place. fresh is false only when an earlier
        // template already holds this bit.
        auto [it, fresh] = byBit.try_emplace(p->Bit(), p);
        if (!fresh)
            out.push_back(cls.GetName() + ": " + it->second->Name() + " and " + p->Name() + " share bit " +
                          std::to_string(p->Bit()));
    }
    return out;
}

// The walk covers only registered classes, so each library's classes listed below must be found
// first. Otherwise the test could pass having walked too few classes.
TEST(PropertyBits, NoTwoTemplatesOfAClassShareABit) {
    // The libraries whose classes must be among those walked.
    for (const char* name : {"Atom3d", "Bond", "PiSystem", "Trajectory", "ClassicalEnergyHolder", "MatterSymmetrySystem"})
        ASSERT_NE(xxClass::FindClassIfExists(name), nullptr) << name;
    // The trajectory class must also have a nonzero type id, not only a name the registry finds.
    ASSERT_NE(xxTrajectory::classType, 0u);

    // Counts the classes that have any template at all. The check below needs more than five, so a
    // nearly empty registry cannot pass.
    std::size_t withTemplates = 0;
    xxClass::ForEach([&](const xxClass& cls) {
        const std::vector<std::string> clashes = Clashes(cls);
        // ADD_FAILURE does not stop the test, so every clash of every class is listed in one run.
        for (const std::string& clash : clashes) ADD_FAILURE() << clash;
        if (!xxObject::PropertyTemplatesOf(cls).empty()) ++withTemplates;
    });
    EXPECT_GT(withTemplates, 5u);
}

// A class that takes a bit of its base is one the walk above would report.
TEST(PropertyBits, ATemplateOnABaseBitIsReported) {
    // Static, so the captureless accessor below can return a reference to it. The unary plus turns
    // that accessor into a plain function pointer.
    static int field = 0;
    // Bit 16 is the bit the expected message shows the base's Element template on.
    const xxPropertyTemplate<int> clash("Clash", nullptr, +[](xxObject&) -> int& { return field; }, 16);
    const xxPropertyBase* const own[] = {&clash};
    const xxPropertyTable table{own};
    // Atom3d is the only base. The expected message shows its Element template is met before the
    // derived one.
    const xxClass* const bases[] = {&xxAtom3d::Class()};
    const xxClass derived("PropertyBitsTestDerived", nullptr, nullptr, bases, 1, 1, &table);
    const std::vector<std::string> clashes = Clashes(derived);
    // Exactly one message: no other Atom3d template shares bit 16, and Clash is the derived
    // class's only template.
    ASSERT_EQ(clashes.size(), 1u);
    // The first name is the template already in the map, here the base's, and the second is the
    // one that clashed with it.
    EXPECT_EQ(clashes[0], "PropertyBitsTestDerived: Element and Clash share bit 16");
}

// Setters that assign their field themselves mark the bit their template reads.
TEST(PropertyBits, SettersMarkTheirTemplatesBit) {
    // Each case builds one object whose setters together touch every template of its class.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<xxObject>()> make;  // every template of the object set
    } cases[] = {
        {"atom",
         [] {
             auto atom = std::make_unique<xxAtom3d>("C");
             atom->SetXYZ({1, 2, 3});
             atom->SetVelocity({0, 0, 1});
             atom->SetCharge(0.5);
             atom->SetForcefieldType("c3");
             atom->SetImportOrder(4);
             atom->SetIsOutOfPlane(true);
             atom->SetIsBackboneAtom(true);
             atom->SetElement("N");
             atom->SetIsotope(15);
             atom->SetFormalCharge(1, 2);
             atom->SetOccupancy(0.5);
             atom->SetIsotropicTF(0.05, xxAtom3d::kTFFormatU);
             atom->SetAppliedTF(xxAtom3d::kIsotropicTF);
             atom->SetIsChiralCenter(true);
             atom->SetHybridization(3);
             // The 3x3 identity, given row by row.
             atom->SetAnisotropicTF(xxMatrix3x3({1, 0, 0, 0, 1, 0, 0, 0, 1}));
             return atom;
         }},
        {"dummy",
         [] {
             auto dummy = std::make_unique<xxDummy>();
             dummy->SetXYZ({1, 2, 3});
             dummy->SetVelocity({0, 0, 1});
             dummy->SetCharge(0.5);
             dummy->SetForcefieldType("lp");
             dummy->SetImportOrder(4);
             dummy->SetDummySymbol("X");
             dummy->SetDummyKind("Geometry Aid");
             return dummy;
         }},
        {"linkage",
         [] {
             auto linkage = std::make_unique<xxLinkage>();
             linkage->SetHeadTail(xxLinkage::kTail);
             return linkage;
         }},
        {"legacy surface",
         [] {
             auto surface = std::make_unique<xxLegacySurfaceObject>();
             surface->SetXYZ({1, 2, 3});
             return surface;
         }},
        {"pi system",
         [] {
             auto pi = std::make_unique<xxPiSystem>();
             pi->SetXYZ({1, 2, 3});
             pi->SetVelocity({0, 0, 1});
             pi->SetCharge(0.5);
             pi->SetForcefieldType("pi");
             pi->SetImportOrder(4);
             pi->SetHasDynamicPosition(true);
             return pi;
         }},
        {"trajectory",
         [] {
             auto trajectory = std::make_unique<xxTrajectory>();
             trajectory->SetTrajectoryType("timed");
             trajectory->SetSimulationStep(100);
             return trajectory;
         }},
        {"bond",
         [] {
             auto bond = std::make_unique<xxBond>();
             bond->SetBondType(xxBondType::Aromatic);  // a type its order (1.5) does not tell
             return bond;
         }},
    };
    for (const Case& c : cases) {
        // Names the case in every failure below, since the same checks run for each object.
        SCOPED_TRACE(c.what);
        const std::unique_ptr<xxObject> object = c.make();
        // Straight after the factory, every template must read its bit as set. The stream names
        // any template that does not.
        for (const xxPropertyBase* p : object->PropertyTemplates()) EXPECT_TRUE(p->IsAssigned(*object)) << p->Name();
        // Resetting to defaults must clear every bit the setters marked, so the same loop now
        // expects none.
        object->InitialiseObjectToDefault();
        for (const xxPropertyBase* p : object->PropertyTemplates()) EXPECT_FALSE(p->IsAssigned(*object)) << p->Name();
    }
}

}  // namespace
