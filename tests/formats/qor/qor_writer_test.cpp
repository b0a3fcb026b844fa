// The QOR writer: the exact text of small models built in code, its rules, and read-back.
#include "formats/qor/qor_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "datamodel/atomistic.h"
#include "datamodel/sets.h"
#include "datamodel/symmetry/system.h"
#include "formats/qor/qor_reader.h"

namespace {

// Writes the tree to a string through a fresh xxSaveQOR. A failed save is reported with the
// writer's error message, and the text written so far is still returned, so a golden comparison
// fails as well.
std::string Save(xxObject& root) {
    std::ostringstream out;
    xxSaveQOR writer;
    EXPECT_TRUE(writer.SaveObjectToStream(out, &root, "qor")) << writer.GetErrorMessage();
    return out.str();
}

// Parses the text into a new tree root and expects S_OK. The root is returned even when the read
// fails, so later checks fail instead of dereferencing null.
std::unique_ptr<xxAtomisticTreeRoot> Read(const std::string& text) {
    auto root = std::make_unique<xxAtomisticTreeRoot>();
    std::istringstream in(text);
    EXPECT_EQ(xxLoadQOR().LoadObjectFromStreamHR(in, root.get(), "doc"), S_OK);
    return root;
}

// Water in a sub-unit of a molecule, a heavy hydrogen, a dummy, a charge group and a fixed atom.
std::unique_ptr<xxAtomisticTreeRoot> Water() {
    auto root = std::make_unique<xxAtomisticTreeRoot>();
    root->SetName("water box");
    auto& molecule = root->CreateChild<xxMolecule>();
    // The golden text holds neither this name nor any Molecule record: the sub-unit and the atoms
    // under it appear one level deeper, inside the model.
    molecule.SetName("not written");
    auto& sub = molecule.CreateChild<xxSubUnit>();
    sub.SetName("HOH");
    // Written as "(A I Id 3)" inside the Subunit record.
    sub.SetID(3);
    auto& o = sub.CreateChild<xxAtom3d>("O");
    o.SetName("O1");
    o.SetXYZ({0, 0, 0.125});
    o.SetCharge(-0.82);
    o.SetForcefieldType("o*");
    // Both numbers go on one line, as "(A I FChg (-1 2))".
    o.SetFormalCharge(-1, 2);
    auto& h = sub.CreateChild<xxAtom3d>("H");
    // The quote and the backslash come out escaped, as "H\"1\\", and read back unchanged.
    h.SetName("H\"1\\");
    // One third is written with 13 significant digits, 0.3333333333333, so read-back is checked
    // only to 1e-13.
    h.SetXYZ({1.0 / 3, 0.75, -0.5});
    h.SetOccupancy(0.5);
    auto& d = sub.CreateChild<xxAtom3d>("H");
    // The line break is written as a blank ("line end"), and read-back keeps only "line".
    d.SetName("line\nend");
    // No isotope number is written; the atom gets "(A F Mass 2.014101743698)" instead.
    d.SetIsotope(2);
    d.SetID(40);
    xxBondable::MakeBond(o, h);
    // An aromatic bond adds "(A I Type 8)"; the plain bond on the line above writes no Type line.
    xxBondable::MakeBond(o, d, xxBondType::Aromatic);
    auto& dummy = molecule.CreateChild<xxDummy>();
    // Written as ACL "113 X", and read back as symbol "X".
    dummy.SetDummySymbol("Qx");
    auto& pi = molecule.CreateChild<xxPiSystem>();
    pi.SetXYZ({1, 2, 3});
    auto& group = root->CreateChild<xxChargeGroup>();
    xxAtom* members[] = {&o, &h};
    // Both members get "(A O Switch 2)"; 2 is the record number of o, the switching centre set on
    // the next line.
    group.SetAtoms(members);
    group.SetSwitchingCenter(&o);
    // Fixing o's coordinates adds "(A I Moveable 0)" to o's record only.
    root->CreateChild<xxCompleteRestriction>().AddRestrictable(o.GetXYZRestrictable());
    return root;
}

// The model is 1, the bondable objects 2-6 in tree order, then the records as written; the
// molecule writes no record, and its children stand one level deeper all the same.
const char kWaterGolden[] = R"(# QOR DRAVIK4 DataModel File Version 4 0
(1 Model
  (A C Label "water box")
    (7 Subunit
      (A C Label "HOH")
      (A I Id 3)
      (2 Atom
        (A C ACL "8 O")
        (A C Label "O1")
        (A D XYZ (0 0 0.125))
        (A F Charge -0.8199999928474)
        (A I FChg (-1 2))
        (A C FFType "o*")
        (A I Moveable 0)
        (A O Switch 2)
      )
      (3 Atom
        (A C ACL "0 H")
        (A C Label "H\"1\\")
        (A D XYZ (0.3333333333333 0.75 -0.5))
        (A F Occupancy 0.5)
        (A O Switch 2)
      )
      (4 Atom
        (A C ACL "0 H")
        (A C Label "line end")
        (A I Id 40)
        (A F Mass 2.014101743698)
      )
      (8 Bond
        (A O Atom1 2)
        (A O Atom2 3)
      )
      (9 Bond
        (A O Atom1 2)
        (A O Atom2 4)
        (A I Type 8)
      )
    )
    (5 Atom
      (A C ACL "113 X")
    )
    (6 Atom
      (A C ACL "119 Cp")
      (A D XYZ (1 2 3))
    )
)
)";

TEST(QorWriter, NonPeriodicModel) {
    auto model = Water();
    // The whole text must match byte for byte, including indentation and record numbering.
    EXPECT_EQ(Save(*model), kWaterGolden);
}

TEST(QorWriter, WhatItWritesReadsBackAndWritesTheSame) {
    auto model = Water();
    // The first save is not compared with later ones, because reading it back changes the tree
    // (the name loses its line end, the dummy's symbol becomes "X"). Only the second and third
    // saves must agree.
    const std::string first = Save(*model);
    auto back = Read(first);
    const std::string second = Save(*back);
    auto again = Read(second);
    EXPECT_EQ(Save(*again), second);
    auto atoms = back->DescendentsOf<xxAtom3d>();
    ASSERT_EQ(atoms.size(), 3u);
    // Exact equality holds because the reader keeps the printed digits of the single-precision
    // value.
    EXPECT_EQ(atoms[0]->GetCharge(), -0.8199999928474);  // "F": written at single precision, read as written
    EXPECT_NEAR(atoms[1]->GetXYZ().x, 1.0 / 3, 1e-13);
    EXPECT_EQ(atoms[1]->GetName(), "H\"1\\");
    EXPECT_EQ(atoms[2]->GetName(), "line");  // the line end was written as a blank
    EXPECT_EQ(atoms[2]->GetIsotope(), 2);
    EXPECT_EQ(atoms[0]->FindBond(*atoms[2])->GetBondType(), xxBondType::Aromatic);
    ASSERT_EQ(back->DescendentsOf<xxChargeGroup>().size(), 1u);
    EXPECT_EQ(back->DescendentsOf<xxChargeGroup>()[0]->GetSwitchingCenter(), atoms[0]);
    ASSERT_EQ(back->DescendentsOf<xxCompleteRestriction>().size(), 1u);
    EXPECT_EQ(back->DescendentsOf<xxDummy>()[0]->GetDummySymbol(), "X");  // a symbol the table lacks
}

// The readers blank bare parentheses of attribute lines, so names carry theirs escaped: the
// model's, a sub-unit's and an atom's come back whole.
TEST(QorWriter, NamesKeepTheirParentheses) {
    xxAtomisticTreeRoot root;
    root.SetName("(m)");
    auto& unit = root.CreateChild<xxMultiScaleSubUnit>();
    unit.SetName("((u");
    unit.CreateChild<xxAtom3d>("C").SetName("C(1)\\");
    const std::string text = Save(root);
    // Each parenthesis in the sub-unit's name is written with a backslash before it.
    EXPECT_NE(text.find("(A C Label \"\\(\\(u\")"), std::string::npos) << text;
    auto back = Read(text);
    EXPECT_EQ(back->GetName(), "(m)");
    ASSERT_EQ(back->DescendentsOf<xxMultiScaleSubUnit>().size(), 1u);
    EXPECT_EQ(back->DescendentsOf<xxMultiScaleSubUnit>()[0]->GetName(), "((u");
    ASSERT_EQ(back->DescendentsOf<xxAtom3d>().size(), 1u);
    EXPECT_EQ(back->DescendentsOf<xxAtom3d>()[0]->GetName(), "C(1)\\");
    // The atom read without "Id" has its record number as ID from now on.
    const std::string second = Save(*back);
    // Only the second and third saves must match, since the first read gave the atom an ID.
    EXPECT_EQ(Save(*Read(second)), second);
}

// Each case builds a fresh root, saves it, and checks only whether one piece of text is present or
// absent.
TEST(QorWriter, Rules) {
    struct Case {
        const char* what;
        void (*build)(xxAtomisticTreeRoot&);
        const char* expected;  // a line the text holds
        bool present;
    } cases[] = {
        {"hydrogen is code 0", [](xxAtomisticTreeRoot& r) { r.CreateChild<xxAtom3d>("H"); }, "    (A C ACL \"0 H\")\n", true},
        {"no XYZ at the origin", [](xxAtomisticTreeRoot& r) { r.CreateChild<xxAtom3d>("C"); }, "XYZ", false},
        {"a partial double bond is aromatic",
         [](xxAtomisticTreeRoot& r) {
             // A partial bond is written with the same Type 8 as an aromatic one.
             xxBondable::MakeBond(r.CreateChild<xxAtom3d>("C"), r.CreateChild<xxAtom3d>("C"), xxBondType::Partial);
         },
         "    (A I Type 8)\n", true},
        {"double", [](xxAtomisticTreeRoot& r) {
             xxBondable::MakeBond(r.CreateChild<xxAtom3d>("C"), r.CreateChild<xxAtom3d>("C"), xxBondType::Double);
         }, "    (A I Type 2)\n", true},
        {"triple", [](xxAtomisticTreeRoot& r) {
             xxBondable::MakeBond(r.CreateChild<xxAtom3d>("C"), r.CreateChild<xxAtom3d>("C"), xxBondType::Triple);
         }, "    (A I Type 4)\n", true},
        {"a pi centre", [](xxAtomisticTreeRoot& r) { r.CreateChild<xxPiSystem>(); }, "    (A C ACL \"119 Cp\")\n", true},
        {"a listed dummy", [](xxAtomisticTreeRoot& r) { r.CreateChild<xxDummy>().SetDummySymbol("LP"); },
         "    (A C ACL \"117 LP\")\n", true},
        {"a centre with no number gives no Switch",
         [](xxAtomisticTreeRoot& r) {
             xxAtom* atom = &r.CreateChild<xxAtom3d>("C");
             // The group has a member but no switching centre is set, so no atom record gets a
             // Switch line.
             r.CreateChild<xxChargeGroup>().SetAtoms(std::span<xxAtom* const>(&atom, 1));
         },
         "Switch", false},
        {"small numbers in general notation", [](xxAtomisticTreeRoot& r) {
             // Values use general notation with 13 significant digits: 123456789012345 becomes
             // 1.234567890123e+14, while 1e-20 and 0.1 keep their short forms.
             r.CreateChild<xxAtom3d>("C").SetXYZ({1e-20, 123456789012345.0, 0.1});
         }, "    (A D XYZ (1e-20 1.234567890123e+14 0.1))\n", true},
        {"the model's Id has a blank before its parenthesis", [](xxAtomisticTreeRoot& r) { r.SetID(9); },
         "  (A I Id 9 )\n", true},
        {"a non-periodic system writes no record, its children stand deeper all the same",
         [](xxAtomisticTreeRoot& r) { r.CreateChild<xxMultiScaleSymmetrySystem>().CreateChild<xxAtom3d>("C"); },
         "\n    (2 Atom\n      (A C ACL \"6 C\")\n    )\n)\n", true},
    };
    for (const Case& c : cases) {
        xxAtomisticTreeRoot root;
        c.build(root);
        const std::string text = Save(root);
        // The saved text is printed with the case name on failure, so a mismatch shows the whole
        // output.
        EXPECT_EQ(text.find(c.expected) != std::string::npos, c.present) << c.what << "\n" << text;
    }
}

}  // namespace
