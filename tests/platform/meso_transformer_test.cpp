// The mesoscale document transformer on small models built in code: what each direction makes,
// what it warns about, and what it refuses while leaving the target as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cfx/ccfx.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "datamodel/symmetry/definition.h"
#include "host/documents.h"
#include "meso_transformer/meso_transformer.h"
#include "support/molecule_sets.h"

namespace {

// Quiet NaN stands for a non-finite input here: a box edge, the mass scale, and one coordinate of
// a bead position.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test builds its own Fixture, so every test starts with a fresh root, a fresh transformer
// and an empty diagnostics list.
struct Fixture {
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    CfxComPtr<IMesoDocTransformer> transformer;
    Fixture() {
        host::RegisterHostClasses();
        meso::RegisterMesoDocTransformer();
        // EXPECT_EQ is used because gtest's ASSERT macros cannot be used in a constructor; if
        // creation fails, the test goes on with a null transformer and crashes at its first call.
        EXPECT_EQ(Cfx::CfxCreateImpl(kMesoDocTransformerProgID, nullptr, CLSCTX_INPROC_SERVER, IID_IMesoDocTransformer,
                                     transformer.OutVoid(), false),
                  S_OK);
        // Warnings reads the diagnostics of this root, so the tests depend on the transformer
        // being connected to it before any conversion.
        root->Connect(transformer.Get());
    }
    // Returns message texts in the order they were posted, and also checks that every message came
    // from the transformer with severity 2.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> out;
        for (const auto& m : root->Diagnostics().Messages()) {
            EXPECT_EQ(m.source, "Mesoscale document transformer");
            EXPECT_EQ(m.severity, 2);
            out.push_back(m.text);
        }
        return out;
    }
};

// A set of molecules of the given bead types, positions k, k+1, k+2 for bead k (x 0.1).
xxMesoMoleculeSet& AddSet(xxTreeRoot& root, const std::string& name, const std::vector<std::string>& types,
                          int molecules, const std::vector<std::pair<int, int>>& connections, xxPoint3d box) {
    // DefineSize takes the beads per molecule, then the molecule count, so {"A","B","A"} with 2
    // molecules gives 6 beads in all.
    auto& set = root.CreateChild<xxMesoMoleculeSet>();
    set.SetName(name);
    set.DefineSize(static_cast<int>(types.size()), molecules);
    for (std::size_t b = 0; b < types.size(); ++b) set.DefineBeadTypeName(static_cast<int>(b), types[b]);
    // Connections are added exactly as given, so duplicates and self-pairs reach the transformer
    // unfiltered.
    for (const auto& [b, p] : connections) set.AddConnections(b, p);
    set.StartPointAddition();
    // GetNumBeads counts beads over all molecules; bead k gets (0.1k, 0.1k+0.1, 0.1k+0.2), so bead
    // 5 sits at (0.5, 0.6, 0.7).
    for (std::uint64_t k = 0; k < set.GetNumBeads(); ++k) {
        const double v = 0.1 * double(k);
        set.AddPoint({v, v + 0.1, v + 0.2});
    }
    set.EndPointAddition(true);
    set.DefineDimensions(box.x, box.y, box.z);
    return set;
}

// Chain is 2 molecules of A,B,A; Empty has no beads and must add nothing; Water is one single-bead
// molecule.
TEST(MesoDocTransformer, MesoToBeadMakesMoleculesOfBeads) {
    Fixture f;
    auto source = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    auto target = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    // Connections listed from both ends, and a bead listed as its own partner.
    AddSet(source->Tree(), "Chain", {"A", "B", "A"}, 2, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 2}}, {4, 5, 6});
    AddSet(source->Tree(), "Empty", {}, 0, {}, {1, 1, 1});
    AddSet(source->Tree(), "Water", {"W"}, 1, {}, {9, 9, 9});
    ASSERT_EQ(f.transformer->ConvertMesoToBead(source.Get(), target.Get(), 2.0, 50.0, 1.0), S_OK)
        << Cfx::GetLastError().description;

    const auto types = target->Tree().ChildrenOf<xxBeadType>();
    // Bead types are merged by name across sets: A, B and W give 3. Each type takes the mass
    // scale, 50.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0]->GetName(), "A");
    EXPECT_EQ(types[2]->GetName(), "W");
    for (const xxBeadType* type : types) EXPECT_EQ(type->GetMass(), 50.0);
    const auto systems = target->Tree().ChildrenOf<xxCoarseGrainSymmetrySystem>();
    ASSERT_EQ(systems.size(), 1u);
    const xxSymmetryDefinition& cell = systems[0]->GetSymmetryDefinition();
    // Cell edges are box times length scale: 4 × 2 = 8 and 6 × 2 = 12. Beta is a right angle,
    // since acos(0) is π/2.
    EXPECT_DOUBLE_EQ(cell.GetA(), 8.0);
    EXPECT_DOUBLE_EQ(cell.GetC(), 12.0);
    EXPECT_NEAR(cell.GetBeta(), std::acos(0.0), 1e-12);
    const auto molecules = systems[0]->ChildrenOf<xxMolecule>();
    // Chain's 2 molecules plus Water's 1 make 3; index 1 is the second Chain molecule.
    ASSERT_EQ(molecules.size(), 3u);
    EXPECT_EQ(molecules[1]->GetName(), "Chain");
    EXPECT_EQ(molecules[2]->GetName(), "Water");
    const auto beads = molecules[1]->ChildrenOf<xxBead>();
    ASSERT_EQ(beads.size(), 3u);
    // Bead IDs run on across molecules from 1: the first Chain molecule holds 1 to 3, so this
    // molecule starts at 4.
    EXPECT_EQ(beads[0]->GetID(), 4);
    EXPECT_EQ(beads[1]->GetName(), "B");
    EXPECT_EQ(beads[1]->GetBeadType(), types[1]);
    // This is set bead 5, at x = 0.1 × 5 = 0.5, scaled by the length 2 to give 1.0.
    EXPECT_NEAR(beads[2]->GetXYZ().x, 2.0 * 0.5, 1e-12);
    // The five listed connections collapse to the two distinct bonds 0–1 and 1–2; the reverse
    // pairs and the self-pair 2–2 add nothing.
    EXPECT_EQ(molecules[1]->ChildrenOf<xxBeadConnector>().size(), 2u);
    EXPECT_TRUE(f.Warnings().empty());
}

TEST(MesoDocTransformer, MesoToBeadWithoutABoxGivesNoCell) {
    // Each box has one bad edge: zero, negative or NaN. Conversion still succeeds with one warning
    // and no cell.
    for (const xxPoint3d box : {xxPoint3d{0, 1, 1}, xxPoint3d{1, -1, 1}, xxPoint3d{1, 1, kNaN}}) {
        Fixture f;
        auto source = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
        auto target = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
        AddSet(source->Tree(), "S", {"A"}, 2, {}, box);
        ASSERT_EQ(f.transformer->ConvertMesoToBead(source.Get(), target.Get(), 8, 100, 1), S_OK);
        EXPECT_TRUE(target->Tree().ChildrenOf<xxCoarseGrainSymmetrySystem>().empty());
        // The molecules do not depend on the box: 2 molecules of set S are still made.
        EXPECT_EQ(target->Tree().ChildrenOf<xxMolecule>().size(), 2u);
        const auto warnings = f.Warnings();
        ASSERT_EQ(warnings.size(), 1u);
        // rfind(prefix, 0) == 0 is the starts-with test. The warning text after the prefix is not
        // pinned.
        EXPECT_EQ(warnings[0].rfind("The molecule set S has no box (", 0), 0u) << warnings[0];
    }
}

// Each refusal leaves the target's tree as it was.
TEST(MesoDocTransformer, RefusalsLeaveTheTargetAlone) {
    // One refusal per row. toBead picks the direction; text is the required start of the error
    // description.
    struct Case {
        const char* name;
        const char* sourceClass;
        const char* targetClass;
        std::function<void(xxTreeRoot&)> build;
        double length, mass, energy;
        bool toBead;
        const char* text;
    };
    auto chain = [](xxTreeRoot& r) { AddSet(r, "S", {"A"}, 1, {}, {1, 1, 1}); };
    // Returns a builder that puts an untyped bead with ID 7 straight under the root at the given
    // point.
    auto bead = [](xxPoint3d at) {
        return [at](xxTreeRoot& r) {
            auto& b = r.CreateChild<xxBead>();
            b.SetID(7);
            b.SetXYZ(at);
        };
    };
    const char* meso = kMeso3dStructureDocumentProgID;
    const char* atomistic = kAtomistic3dStructureDocumentProgID;
    // The mass row's text ends at "not ", so only that prefix is checked for the NaN value.
    const Case cases[] = {
        {"length", meso, atomistic, chain, 0, 1, 1, true, "The length scale must be finite and above 0, not 0"},
        {"mass", meso, atomistic, chain, 1, kNaN, 1, true, "The mass scale must be finite and above 0, not "},
        {"energy", atomistic, meso, bead({0, 0, 0}), 1, 1, -1, false,
         "The energy scale must be finite and above 0, not -1"},
        {"bead target", meso, meso, chain, 1, 1, 1, true, "The target is not a coarse-grained document"},
        {"meso target", atomistic, atomistic, bead({0, 0, 0}), 1, 1, 1, false,
         "The target is not a mesoscale document"},
        {"no sets", meso, atomistic, [](xxTreeRoot& r) { AddSet(r, "S", {}, 0, {}, {1, 1, 1}); }, 1, 1, 1, true,
         "The document holds no mesoscale molecule set with beads to convert"},
        {"no positions", meso, atomistic,
         [](xxTreeRoot& r) {
             // The size is defined but no points are added, which is the "holds no bead positions"
             // case.
             auto& s = r.CreateChild<xxMesoMoleculeSet>();
             s.SetName("P");
             s.DefineSize(2, 1);
         },
         1, 1, 1, true, "The molecule set P holds no bead positions"},
        {"bad position", meso, atomistic,
         [](xxTreeRoot& r) {
             auto& s = r.CreateChild<xxMesoMoleculeSet>();
             s.SetName("P");
             s.DefineSize(2, 1);
             s.StartPointAddition();
             s.AddPoint({0, 0, 0});
             // The second point has a NaN y; the message calls it Bead 2, counting from 1.
             s.AddPoint({0, kNaN, 0});
             s.EndPointAddition(true);
         },
         1, 1, 1, true, "Bead 2 of the molecule set P has no finite position"},
        {"no beads", atomistic, meso, [](xxTreeRoot&) {}, 1, 1, 1, false, "The document holds no beads to convert"},
        {"bad bead", atomistic, meso, bead({1, std::numeric_limits<double>::infinity(), 0}), 1, 1, 1, false,
         "Bead #7 has no finite position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto source = host::Model3dDocument::Create(c.sourceClass);
        auto target = host::Model3dDocument::Create(c.targetClass);
        c.build(source->Tree());
        target->Tree().CreateChild<xxMolecule>().SetName("kept");
        // In the bead-to-mesoscale direction both trailing flags are VARIANT_TRUE, as in the
        // grouping test below.
        const HRESULT hr = c.toBead ? f.transformer->ConvertMesoToBead(source.Get(), target.Get(), c.length, c.mass,
                                                                       c.energy)
                                    : f.transformer->ConvertBeadToMeso(source.Get(), target.Get(), c.length, c.mass,
                                                                       c.energy, VARIANT_TRUE, VARIANT_TRUE);
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(Cfx::GetLastError().description.rfind(c.text, 0), 0u) << Cfx::GetLastError().description;
        ASSERT_EQ(target->Tree().NumChildren(), 1u);
        EXPECT_EQ(target->Tree().GetChild(0).GetName(), "kept");
    }
    Fixture f;
    auto same = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    // Passing one document as both source and target is refused before its kind or content matter.
    EXPECT_EQ(f.transformer->ConvertMesoToBead(same.Get(), same.Get(), 1, 1, 1), E_INVALIDARG);
    EXPECT_EQ(Cfx::GetLastError().description, "The source and the target are the same document");
}

// Beads of a document: molecules, grouping, names, box and the warnings of what is lost.
TEST(MesoDocTransformer, BeadToMesoGroupsMoleculesIntoSets) {
    Fixture f;
    auto source = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    xxTreeRoot& tree = source->Tree();
    auto& a = tree.CreateChild<xxBeadType>();
    a.SetName("A");
    a.SetMass(100);
    auto& b = tree.CreateChild<xxBeadType>();
    b.SetName("B");
    // The mass scale below is 100, so A matches it and only B brings the mass warning.
    b.SetMass(30);  // differs from the mass scale
    int id = 0;
    // IDs come from the shared counter id, starting at 1. Each bead is named after its type.
    auto addBead = [&](xxTreeNode& parent, xxBeadType& type, xxPoint3d at) -> xxBead& {
        auto& bead = parent.CreateChild<xxBead>();
        bead.SetID(++id);
        bead.SetName(type.GetName());
        bead.SetBeadType(&type);
        bead.SetXYZ(at);
        return bead;
    };
    std::vector<xxBead*> firsts;
    for (int m = 0; m < 2; ++m) {  // two alike "AB" molecules
        auto& molecule = tree.CreateChild<xxMolecule>();
        molecule.SetName("AB");
        auto& x = addBead(molecule, a, {double(m), 0, 0});
        xxBeadConnector::Join(x, addBead(molecule, b, {double(m), 1, 0}));
        firsts.push_back(&x);
    }
    // This joins the A beads of the two "AB" molecules, which the mesoscale model cannot hold; it
    // is counted in the connectors warning.
    xxBeadConnector::Join(*firsts[0], *firsts[1]);  // across molecules: dropped
    // Joined free beads form one molecule with no name, which becomes set "Molecule3". The lone B
    // below becomes "Molecule4".
    auto& loose = addBead(tree, a, {4, 2, 1});      // free beads joined: one unnamed molecule
    xxBeadConnector::Join(loose, addBead(tree, a, {5, 2, 1}));
    addBead(tree, b, {-2, 0, 0});  // alone: another
    auto& other = tree.CreateChild<xxMolecule>();
    // Its content (one A) differs from the earlier "AB" molecules, so it gets its own set, named
    // "AB 2".
    other.SetName("AB");  // same name, other content
    addBead(other, a, {0, 0, 3});

    auto target = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    ASSERT_EQ(f.transformer->ConvertBeadToMeso(source.Get(), target.Get(), 2.0, 100.0, 1.0, VARIANT_TRUE, VARIANT_TRUE),
              S_OK)
        << Cfx::GetLastError().description;
    const auto sets = target->Tree().ChildrenOf<xxMesoMoleculeSet>();
    ASSERT_EQ(sets.size(), 4u);
    struct Expected {
        const char* name;
        int perMolecule, molecules;
        std::vector<std::string> types;
        std::size_t connections;
    };
    // Each two-bead molecule's single bond shows as 2 connection entries, one per end.
    const Expected expected[] = {{"AB", 2, 2, {"A", "B"}, 2},
                                 {"Molecule3", 2, 1, {"A", "A"}, 2},
                                 {"Molecule4", 1, 1, {"B"}, 0},
                                 {"AB 2", 1, 1, {"A"}, 0}};
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(sets[i]->GetName(), expected[i].name);
        EXPECT_EQ(sets[i]->GetBeadsPerMolecule(), expected[i].perMolecule);
        EXPECT_EQ(sets[i]->GetNumMolecules(), expected[i].molecules);
        EXPECT_EQ(sets[i]->GetBeadTypeNames(), expected[i].types);
        EXPECT_EQ(sets[i]->GetConnections().size(), expected[i].connections);
    }
    // No cell: the bounding box / L, with its lower corner at 0.
    EXPECT_EQ(sets[0]->GetDimensions(), (xxPoint3d{3.5, 1.0, 1.5}));
    // The lone B at (-2,0,0) moves to the origin, since positions are shifted by the lower corner
    // before scaling.
    EXPECT_EQ(sets[2]->GetPositions()[0], (xxPoint3d{0, 0, 0}));
    // Position 3 is the second molecule's B at (1,1,0). Shifted by (+2,0,0) it becomes (3,1,0),
    // and halved it is (1.5,0.5,0).
    EXPECT_EQ(sets[0]->GetPositions()[3], (xxPoint3d{1.5, 0.5, 0}));
    EXPECT_EQ(target->Tree().ChildrenOf<xxMesoBeadType>().size(), 2u);
    EXPECT_EQ(f.Warnings(), (std::vector<std::string>{
                                "Bead type B has the mass 30; the mesoscale model gives every bead the unit mass "
                                "(100 at this mass scale)",
                                "1 connectors join beads of different molecules; the mesoscale model cannot hold them"}));

    // Rerunning into the same target with the first flag false gives 5 sets, not 4 + 5, so the
    // earlier sets are not kept.
    ASSERT_EQ(f.transformer->ConvertBeadToMeso(source.Get(), target.Get(), 2.0, 100.0, 1.0, VARIANT_FALSE, VARIANT_TRUE),
              S_OK);
    // The 5 sets are two "AB" molecules, the joined pair, the lone B and the other "AB".
    EXPECT_EQ(target->Tree().ChildrenOf<xxMesoMoleculeSet>().size(), 5u);  // each molecule its own set
}

// Mesoscale to beads and back gives the same molecule sets, the box coming from the cell.
TEST(MesoDocTransformer, RoundTripKeepsTheSets) {
    Fixture f;
    auto source = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    // Both sets share box {4,5,6}; the box has to come back from the cell, 4 × 7.5 = 30, divided
    // again by 7.5.
    AddSet(source->Tree(), "Chain", {"A", "B", "B"}, 3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}, {4, 5, 6});
    AddSet(source->Tree(), "W", {"W"}, 2, {}, {4, 5, 6});
    auto beads = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    auto back = host::Model3dDocument::Create(kMeso3dStructureDocumentProgID);
    ASSERT_EQ(f.transformer->ConvertMesoToBead(source.Get(), beads.Get(), 7.5, 100, 1), S_OK);
    ASSERT_EQ(f.transformer->ConvertBeadToMeso(beads.Get(), back.Get(), 7.5, 100, 1, VARIANT_TRUE, VARIANT_TRUE), S_OK);
    cvtest::ExpectSameMoleculeSets(source->Tree(), back->Tree());
    // No mass warning is expected: mesoscale-to-bead gives every type the mass scale, and all
    // bonds lie within molecules.
    EXPECT_TRUE(f.Warnings().empty());
}

}  // namespace
