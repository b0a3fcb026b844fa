/*
 * Tests the XSD reader and writer by saving models to strings and loading them back through
 * in-memory streams. Round trips are checked byte for byte by saving the loaded model again, and
 * object links are checked by address. Failure cases check the HRESULT, the exact
 * `Cfx::GetLastError()` text, and how much of the target is left afterwards. Most cases reuse the
 * model built by `Water()`, varying its version attribute, element names or size. One test hands
 * the saved file to Python's minidom and skips itself when python3 cannot run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/sets.h"
#include "datamodel/symmetry/system.h"
#include "documents/xsd_file.h"
#include "support/temp_dir.h"
#include "xml/xml.h"

namespace {

// The EXPECT records a failed save without ending the test, so callers go on to compare whatever
// text was produced.
std::string SaveXsd(xxObject& root) {
    std::ostringstream out;
    EXPECT_TRUE(xxSaveXSD().SaveObjectToStream(out, &root, "ignored"));
    return out.str();
}

// Returns the HRESULT instead of asserting on it, so each test can check E_FAIL or S_OK and then
// the last error.
HRESULT LoadXsd(const std::string& text, xxObject& target) {
    std::istringstream in(text);
    return xxLoadXSD().LoadObjectFromStreamHR(in, &target, "ignored");
}

TEST(XsdFile, ExtensionAndFilter) {
    xxLoadXSD loader;
    EXPECT_TRUE(loader.IsFileExtension("xsd"));
    // Matching is exact: upper case, a leading dot, a trailing space, a near miss and the empty
    // string are all rejected.
    for (const char* other : {"XSD", ".xsd", "xsd ", "xod", ""}) EXPECT_FALSE(loader.IsFileExtension(other)) << other;
    EXPECT_EQ(loader.GetFileExtension(), "xsd");
    EXPECT_EQ(loader.GetFileFilter(), "XSD Files (*.xsd) |*.xsd|");
}

TEST(XsdFile, FailuresComeBackAsResultsAndClearOnlyWhatWasRead) {
    xxTreeRoot root;
    // The named child is a marker that shows whether a failed load cleared the target.
    root.CreateChild<xxTreeRoot>().SetName("kept");

    // Not XML: the target is untouched.
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><TreeRoot", root), E_FAIL);
    // rfind(prefix, 0) == 0 checks that the description starts with the prefix, because the
    // parser's own message follows it.
    EXPECT_EQ(Cfx::GetLastError().description.rfind("Unable to parse XSD as valid XML - ", 0), 0u)
        << Cfx::GetLastError().description;
    EXPECT_EQ(root.NumChildren(), 1u);

    // XML the reader rejects: the target is left without descendants.
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><TreeRoot ID=\"1\" Children=\"2\"><TreeRoot ID=\"2\"/></TreeRoot></XSD>", root),
              E_FAIL);
    // The element declares Children="2" but supplies one child, so the reader rejects it after
    // parsing succeeded.
    EXPECT_EQ(Cfx::GetLastError().description, "\nElement 'TreeRoot' (ID=1) - None, or too few, child Elements provided");
    EXPECT_EQ(root.NumChildren(), 0u);

    // Not XML only far into the stream, where the target had begun to load: cleared as well.
    root.CreateChild<xxTreeRoot>().SetName("kept");
    std::string children;
    // Builds IDs 2 to 5001, exactly the 5000 children declared. The final "</XSD" has no ">", so
    // the document breaks only at its very end.
    for (int id = 2; id < 5002; ++id) children += "<TreeRoot ID=\"" + std::to_string(id) + "\"/>";
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><TreeRoot ID=\"1\" Children=\"5000\">" + children + "</TreeRoot></XSD", root),
              E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description.rfind("Unable to parse XSD as valid XML - unclosed token at line 1", 0), 0u)
        << Cfx::GetLastError().description;
    EXPECT_EQ(root.NumChildren(), 0u);

    // A minimal valid document loads into the same root, so the earlier failures left it usable.
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><TreeRoot ID=\"1\"/></XSD>", root), S_OK);
    // A null target is reported as E_POINTER, not E_FAIL.
    EXPECT_EQ(xxLoadXSD().LoadObjectFromStreamHR(*std::make_unique<std::istringstream>("<a/>"), nullptr, ""), E_POINTER);
}

// Attribute defaults of a document type would become values of the model, a missing "Version"
// among them; such documents are refused before anything is read.
TEST(XsdFile, DocumentTypeDeclarationsAreRefused) {
    xxTreeRoot root;
    root.SetName("kept");
    // The declaration supplies the Version that the XSD element itself lacks, plus a default Name
    // for TreeRoot.
    EXPECT_EQ(LoadXsd("<!DOCTYPE XSD [<!ATTLIST XSD Version CDATA \"5.5\"><!ATTLIST TreeRoot Name CDATA "
                      "\"injected\">]><XSD><TreeRoot ID=\"1\"/></XSD>",
                      root),
              E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description.rfind(
                  "Unable to parse XSD as valid XML - document type declarations are not allowed at line 1", 0),
              0u)
        << Cfx::GetLastError().description;
    // The name is unchanged, so the declared default was never applied.
    EXPECT_EQ(root.GetName(), "kept");
}

// A water molecule with every kind of atomistic content the data model has so far.
std::unique_ptr<xxAtomisticTreeRoot> Water() {
    auto root = std::make_unique<xxAtomisticTreeRoot>();
    root->SetName("box");
    auto& molecule = root->CreateChild<xxMolecule>();
    molecule.SetName("water");
    auto& sub = molecule.CreateChild<xxSubUnit>();
    sub.SetName("HOH");
    auto& o = sub.CreateChild<xxAtom3d>("O");
    o.SetName("O1");
    // 1.0 / 3 has no short decimal form; the exact comparison after loading needs it written at
    // full precision.
    o.SetXYZ({0.1, -0.2, 1.0 / 3});
    o.SetCharge(-0.8476);
    o.SetForcefieldType("o*");
    // Read back as the rational -1/2.
    o.SetFormalCharge(-1, 2);
    auto& h1 = sub.CreateChild<xxAtom3d>("H");
    h1.SetName("H1");
    h1.SetXYZ({0.9572, 0, 0});
    h1.SetCharge(0.4238);
    auto& h2 = sub.CreateChild<xxAtom3d>("H");
    h2.SetName("H2");
    h2.SetXYZ({-0.24, 0.927, 0});
    // Only H2 gets an isotope, so H1's stays unassigned; the loaded model must preserve that
    // difference.
    h2.SetIsotope(2);
    auto& dummy = molecule.CreateChild<xxDummy>();
    dummy.SetDummySymbol("X");
    xxBondable::MakeBond(o, h1);
    // The first bond keeps its default type. This one is Double, so a reader that defaults every
    // bond would fail the check after loading.
    xxBondable::MakeBond(o, h2, xxBondType::Double);
    auto& group = root->CreateChild<xxChargeGroup>();
    xxAtom* members[] = {&o, &h1, &h2};
    // The member order O, H1, H2 must survive loading.
    group.SetAtoms(members);
    group.SetSwitchingCenter(&o);
    auto& set = root->CreateChild<xxSet>();
    set.SetName("hydrogens");
    set.Add(h1);
    set.Add(h2);
    // Monitors the O–H1 distance; the loaded copy must measure the same length from the loaded
    // atoms.
    root->CreateChild<xxDistanceStretcher>(o, h1);
    auto& fixed = root->CreateChild<xxCompleteRestriction>();
    // Restricts O's coordinates. After loading it must point at the new O's own restrictable.
    fixed.AddRestrictable(o.GetXYZRestrictable());
    auto& tuple = root->CreateChild<xxSubstructure>();
    // Added as H2 then O, the reverse of creation order; the loaded tuple must keep this order.
    tuple.AddAtom(h2);
    tuple.AddAtom(o);
    return root;
}

TEST(XsdFile, AtomisticModelsReadBackTheSame) {
    auto model = Water();
    std::string text = SaveXsd(*model);
    // The saved text must begin with the XML declaration, a newline, and then the XSD element at
    // version 5.5.
    ASSERT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XSD Version=\"5.5\">", 0), 0u) << text;

    xxAtomisticTreeRoot back;
    ASSERT_EQ(LoadXsd(text, back), S_OK) << Cfx::GetLastError().description;
    // Resaving compares every written value and reference, not only the ones checked one by one
    // below.
    EXPECT_EQ(SaveXsd(back), text);  // everything saved came back

    // Atoms come back in creation order: index 0 is O, 1 is H1, 2 is H2.
    auto atoms = back.DescendentsOf<xxAtom3d>();
    ASSERT_EQ(atoms.size(), 3u);
    xxAtom3d& o = *atoms[0];
    EXPECT_EQ(o.GetElementSymbol(), "O");
    EXPECT_EQ(o.GetXYZ(), (xxPoint3d{0.1, -0.2, 1.0 / 3}));
    EXPECT_EQ(o.GetFormalCharge(), (xxRational{-1, 2}));
    EXPECT_EQ(atoms[2]->GetIsotope(), 2);
    EXPECT_FALSE(xxAtom3d::m_pptIsotope.IsAssigned(*atoms[1]));  // unassigned values stay so
    ASSERT_EQ(o.GetAttached().size(), 2u);
    // O's attachments follow bonding order, so H2 is second.
    EXPECT_EQ(o.GetAttached()[1], atoms[2]);
    EXPECT_EQ(o.FindBond(*atoms[2])->GetBondType(), xxBondType::Double);
    // Both ends sit in the SubUnit, so the bond must be placed there and not under the molecule or
    // root.
    EXPECT_EQ(o.FindBond(*atoms[2])->GetParent(), o.GetParent());  // under the ends' lowest common node

    auto group = back.ChildrenOf<xxChargeGroup>();
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0]->GetAtoms(), (std::vector<xxAtom*>{atoms[0], atoms[1], atoms[2]}));
    EXPECT_EQ(group[0]->GetSwitchingCenter(), &o);
    auto sets = back.ChildrenOf<xxSet>();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->GetMembers(), (std::vector<xxObject*>{atoms[1], atoms[2]}));
    auto monitors = back.ChildrenOf<xxDistanceStretcher>();
    ASSERT_EQ(monitors.size(), 1u);
    // The expected value is the length of (0.8572, 0.2, -1/3), recomputed from the loaded
    // coordinates. DOUBLE_EQ allows last-bit rounding differences.
    EXPECT_DOUBLE_EQ(monitors[0]->Measure(), (atoms[1]->GetXYZ() - o.GetXYZ()).Length());
    auto restrictions = back.ChildrenOf<xxCompleteRestriction>();
    ASSERT_EQ(restrictions.size(), 1u);
    // Compares addresses, so the restriction must reference the loaded atom rather than a copy.
    EXPECT_EQ(restrictions[0]->GetRestrictables(), std::vector<xxRestrictable*>{&o.GetXYZRestrictable()});
    auto tuples = back.ChildrenOf<xxSubstructure>();
    ASSERT_EQ(tuples.size(), 1u);
    EXPECT_EQ(tuples[0]->GetAtoms(), (std::vector<xxBondable*>{atoms[2], atoms[0]}));
}

TEST(XsdFile, AromaticAndPartialDoubleBondsStayApart) {
    xxAtomisticTreeRoot model;
    auto& ring = model.CreateChild<xxMolecule>();
    std::vector<xxAtom3d*> atoms;
    for (int i = 0; i < 4; ++i) atoms.push_back(&ring.CreateChild<xxAtom3d>("C"));
    xxBondable::MakeBond(*atoms[0], *atoms[1], xxBondType::Aromatic);
    xxBondable::MakeBond(*atoms[1], *atoms[2], xxBondType::Partial);
    // Quadruple is included so the highest bond order also round-trips.
    xxBondable::MakeBond(*atoms[2], *atoms[3], xxBondType::Quadruple);
    const std::string text = SaveXsd(model);

    xxAtomisticTreeRoot back;
    ASSERT_EQ(LoadXsd(text, back), S_OK) << Cfx::GetLastError().description;
    auto read = back.DescendentsOf<xxAtom3d>();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0]->FindBond(*read[1])->GetBondType(), xxBondType::Aromatic);
    EXPECT_EQ(read[1]->FindBond(*read[2])->GetBondType(), xxBondType::Partial);
    EXPECT_EQ(read[2]->FindBond(*read[3])->GetBondType(), xxBondType::Quadruple);
    EXPECT_EQ(SaveXsd(back), text);
}

// The reader finds each class's values by attribute name once; a name the parser first meets
// far into the stream, after many objects of the class were read, must be found then too.
TEST(XsdFile, AValueFirstNamedFarIntoTheDocumentIsRead) {
    xxAtomisticTreeRoot model;
    auto& molecule = model.CreateChild<xxMolecule>();
    std::vector<xxAtom3d*> atoms;
    // Only the last of 10000 atoms gets an isotope, so its attribute name first appears near the
    // end of the text.
    for (int i = 0; i < 10000; ++i) atoms.push_back(&molecule.CreateChild<xxAtom3d>("C"));
    atoms.back()->SetIsotope(13);
    const std::string text = SaveXsd(model);
    // Guarantees the text spans more than four xmlLoader::kPiece lengths, placing the single
    // Isotope attribute far from the start.
    ASSERT_GT(text.size(), 4 * xmlLoader::kPiece);
    // The first and last occurrences coincide, so the name is written exactly once.
    ASSERT_EQ(text.find("Isotope="), text.rfind("Isotope="));

    xxAtomisticTreeRoot back;
    ASSERT_EQ(LoadXsd(text, back), S_OK) << Cfx::GetLastError().description;
    auto read = back.DescendentsOf<xxAtom3d>();
    ASSERT_EQ(read.size(), atoms.size());
    EXPECT_EQ(read.back()->GetIsotope(), 13);
    // The first atom must not take over the value met later.
    EXPECT_FALSE(xxAtom3d::m_pptIsotope.IsAssigned(*read.front()));
    EXPECT_EQ(SaveXsd(back), text);
}

// A frame's values live in the root and its symmetry system: they read back, and a model that
// has none writes none.
TEST(XsdFile, FrameEnergiesAndStressesReadBack) {
    auto model = Water();
    const std::string plain = SaveXsd(*model);
    // The leading space and `="` match only a whole attribute name, so no energy attribute may
    // appear before any is set.
    for (const xxPropertyTemplate<double>* energy : xxClassicalEnergyHolder::EnergyTemplates())
        EXPECT_EQ(plain.find(std::string(" ") + energy->Name() + "=\""), std::string::npos) << energy->Name();

    xxClassicalEnergyHolder::m_pptTotalEnergy.SetValue(*model, -1234.5);
    xxClassicalEnergyHolder::m_pptTemperature.SetValue(*model, 1.0 / 3);
    // Zero is set on purpose; it must be written and read back as assigned, not dropped as a
    // default.
    xxClassicalEnergyHolder::m_pptNonBondEnergy.SetValue(*model, 0);
    auto& system = model->CreateChild<xxMatterSymmetrySystem>();
    // The nine values appear in the attribute in this same order, with 1e-5 written as 1e-05.
    const xxMatrix3x3 stress({1e-5, 0.5, 0, 0.5, -2, 0, 0, 0, 3});
    xxMatterSymmetrySystem::m_pptPotentialStress.SetValue(system, stress);
    const std::string text = SaveXsd(*model);
    EXPECT_NE(text.find("TotalEnergy=\"-1234.5\""), std::string::npos) << text;
    EXPECT_NE(text.find("PotentialStress=\"1e-05,0.5,0,0.5,-2,0,0,0,3\""), std::string::npos) << text;

    xxAtomisticTreeRoot back;
    ASSERT_EQ(LoadXsd(text, back), S_OK) << Cfx::GetLastError().description;
    EXPECT_EQ(SaveXsd(back), text);
    EXPECT_EQ(xxClassicalEnergyHolder::m_pptTotalEnergy.GetValue(back), -1234.5);
    EXPECT_EQ(xxClassicalEnergyHolder::m_pptTemperature.GetValue(back), 1.0 / 3);
    EXPECT_TRUE(xxClassicalEnergyHolder::m_pptNonBondEnergy.IsAssigned(back)) << "an assigned 0 is still assigned";
    EXPECT_FALSE(xxClassicalEnergyHolder::m_pptKineticEnergy.IsAssigned(back));
    auto systems = back.ChildrenOf<xxMatterSymmetrySystem>();
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(xxMatterSymmetrySystem::m_pptPotentialStress.GetValue(*systems[0]), stress);
    // The stress that was never set must stay unassigned on the loaded system.
    EXPECT_FALSE(xxMatterSymmetrySystem::m_ppt_TrajectoryStress.IsAssigned(*systems[0]));
}

// A few hundred bytes once asked for a set of 16 million members, a gigabyte of memory.
TEST(XsdFile, SmallDocumentsCannotAskForLargeLists) {
    xxAtomisticTreeRoot back;
    // The Members attribute asks for far more repeated items than a document this short could
    // describe. The load fails on the Set, and the root ends with no children.
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><AtomisticTreeRoot ID=\"1\" Children=\"2\"><Atom3d ID=\"2\" "
                      "ElementSymbol=\"C\"/><Set ID=\"3\" Members=\"ci(16777216):16777216x2\"/></AtomisticTreeRoot></XSD>",
                      back),
              E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description,
              "\nElement 'AtomisticTreeRoot' (ID=1) - \nElement 'Set' (ID=3) - reference array Attribute='Members' - "
              "Repeated items exceed what the document can hold");
    EXPECT_EQ(back.NumChildren(), 0u);
}

// The loads ask for the versions of their classes, so a document of an older format loads only
// with the classes it could hold. The root element's name is not looked at: the target's class
// is the one asked for. Bases that came later than their classes (Matter, BondableInteraction)
// and classes dropped since ("SubUnit" after 4.2) do not stop a load.
TEST(XsdFile, OlderFormatsLoadOnlyTheClassesTheyKnew) {
    const std::string current = SaveXsd(*Water());
    // Rewrites the 13-character `Version="5.5"`. It can also rename the Molecule start tag (10
    // characters with its space) and end tag (11 characters) to MultiScaleMolecule.
    auto at = [&](const char* version, bool multiScale = false) {
        std::string text = current;
        text.replace(text.find("Version=\"5.5\""), 13, std::string("Version=\"") + version + "\"");
        if (multiScale) {
            text.replace(text.find("<Molecule "), 10, "<MultiScaleMolecule ");
            text.replace(text.find("</Molecule>"), 11, "</MultiScaleMolecule>");
        }
        return text;
    };
    struct Case {
        const char* version;
        bool treeRoot;  // loaded into a plain tree root instead of an atomistic one
        bool multiScale;
        const char* failure;
    };
    // Version 2.1 still knows AtomisticTreeRoot and 2.0 does not. At 1 a plain tree root loads and
    // at 0 it does not. MultiScaleMolecule loads at 5.5 but not at 5.0.
    const Case cases[] = {
        {"5.5", false, false, ""},
        {"4.3", false, false, ""},
        {"2.1", false, false, ""},
        {"2.0", false, false, "\nElement 'AtomisticTreeRoot' (ID=1) - Class 'AtomisticTreeRoot' is unknown at version 2.0"},
        {"1", true, false, ""},
        {"0", true, false, "\nElement 'AtomisticTreeRoot' (ID=1) - Class 'TreeRoot' is unknown at version 0"},
        {"5.5", false, true, ""},
        {"5.0", false, true,
         "\nElement 'AtomisticTreeRoot' (ID=1) - \nElement 'MultiScaleMolecule' (ID=2) - Class 'MultiScaleMolecule' is "
         "unknown at version 5.0"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<xxTreeRoot> back;
        if (c.treeRoot) back = std::make_unique<xxTreeRoot>();
        else back = std::make_unique<xxAtomisticTreeRoot>();
        const HRESULT hr = LoadXsd(at(c.version, c.multiScale), *back);
        // An empty failure string marks a case expected to load.
        if (c.failure[0]) {
            EXPECT_EQ(hr, E_FAIL) << c.version;
            EXPECT_EQ(Cfx::GetLastError().description, c.failure) << c.version;
            EXPECT_EQ(back->NumChildren(), 0u) << c.version;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.version << ": " << Cfx::GetLastError().description;
        // Documents read at 4.3 or 2.1 resave identically to the 5.5 text. Plain tree roots and
        // renamed molecules are excluded because they write different text.
        if (!c.treeRoot && !c.multiScale) {
            EXPECT_EQ(SaveXsd(*back), current) << c.version;
        }
        // Every successful case, older versions included, must recover all three atoms.
        EXPECT_EQ(back->DescendentsOf<xxAtom3d>().size(), 3u) << c.version;
    }
}

// Another XML parser than ours reads what the saver writes: well-formed, the newest version,
// every "ID" once.
TEST(XsdFile, DocumentsReadWithAnIndependentParser) {
    // std::system returns nonzero when python3 or minidom is missing, and the test is skipped
    // rather than failed.
    if (std::system("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    cvtest::TempDir dir;
    std::string path = dir.File("water.xsd");
    // Binary mode writes the saved bytes without newline translation.
    std::ofstream(path, std::ios::binary) << SaveXsd(*Water());
    // The script checks the root tag and version, then requires 14 distinct IDs. The count is tied
    // to what Water() builds, so changing Water() means changing it.
    const std::string check =
        "import sys, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1]).documentElement\n"
        "assert d.tagName == 'XSD' and d.getAttribute('Version') == '5.5'\n"
        "ids = [e.getAttribute('ID') for e in d.getElementsByTagName('*') if e.hasAttribute('ID')]\n"
        "assert len(ids) == len(set(ids)) == 14, ids\n";
    std::string script = dir.File("check.py");
    std::ofstream(script) << check;
    // Zero exit status means every assertion in the script held.
    EXPECT_EQ(std::system(("python3 " + script + " " + path).c_str()), 0);
}

TEST(XsdFile, ValuesTheModelRefusesAreRefusedOnReading) {
    xxAtomisticTreeRoot back;
    // Occupancy 2 is well-formed XML, but the property rejects the value, and the reader reports
    // that as a load failure.
    EXPECT_EQ(LoadXsd("<XSD Version=\"5.5\"><AtomisticTreeRoot ID=\"1\" Children=\"1\"><Atom3d ID=\"2\" "
                      "Occupancy=\"2\"/></AtomisticTreeRoot></XSD>",
                      back),
              E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description,
              "\nElement 'AtomisticTreeRoot' (ID=1) - \nElement 'Atom3d' (ID=2) - Unable to convert the value '2' for "
              "type Occupancy: Error: not a valid value of the property");
}

}  // namespace
