// ChemistryXML: the reader's rules and errors, the writer's layouts, and round trips through the
// component and the host stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "datamodel/atomistic.h"
#include "datamodel/symmetry/builder.h"
#include "datamodel/value_types.h"
#include "formats/chemxml/chemxml_component.h"
#include "formats/chemxml/chemxml_reader.h"
#include "frame/clsids.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/recording_stream.h"

namespace {

using namespace cartovane;

constexpr char kComponent[] = "SDCartovane.ChemistryXMLImportExport";

// Creates the component in process by prog id and asks for `Interface`'s id. A creation that fails
// is recorded as a non-fatal test failure, and whatever the out slot holds is returned, so the
// test goes on.
template <class Interface>
CfxComPtr<Interface> Component(const char* progId = kComponent) {
    // Registration runs on every creation, so the helpers behave the same whichever test runs
    // first.
    cvtest::RegisterLibraryComponents();
    CfxComPtr<Interface> component;
    EXPECT_EQ(Cfx::CfxCreateImpl(progId, nullptr, CLSCTX_INPROC_SERVER, InterfaceId<Interface>::value,
                                 component.OutVoid(), false),
              S_OK);
    return component;
}

// Each call gives an empty atomistic 3D document from the host. It registers the library
// components first, as `Component` does.
CfxComPtr<host::Model3dDocument> NewDocument() {
    cvtest::RegisterLibraryComponents();
    return host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
}

// Each call creates its own importer, so no parser state carries from one import into the next.
// The text is copied into a memory stream, and an empty variant is passed as the options.
HRESULT ImportInto(host::Model3dDocument& document, std::string_view text) {
    // The last error is cleared first, so any description a test reads afterwards was set by this
    // import and not by an earlier call.
    Cfx::SetLastError(S_OK);
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(text.begin(), text.end()));
    return Component<ISBImporter>()->Import(stream.Get(), static_cast<ISBDocumentRoot*>(&document), CfxVariant().Get());
}

// The result comes back through `hr`, and the return value is whatever bytes reached the stream. A
// refused export is expected to leave "" here.
std::string Export(host::Model3dDocument& document, HRESULT& hr) {
    Cfx::SetLastError(S_OK);
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
    hr = Component<ISBExporter>()->Export(stream.Get(), static_cast<ISBDocumentRoot*>(&document), CfxVariant().Get());
    // The stream is read even after a failed export, which lets the tests check that a refusal
    // wrote nothing at all.
    const std::vector<char> bytes = host::MemoryStreamBytes(stream.Get());
    return {bytes.begin(), bytes.end()};
}

// One line per object of the tree, depth first: class, name, and for atoms element, position
// and formal charge, for bonds the names of their ends and their type.
std::string Outline(const xxTreeNode& node, int depth = 0) {
    std::string out;
    for (const auto& child : node.Children()) {
        // Indents two blanks per level. A node with an empty name still gets its separating blank,
        // which gives lines such as "MultiScaleMolecule " with nothing after it.
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + child->GetClass().GetName() + " " + child->GetName();
        // For an atom this appends "Z", the element number, the three coordinates through
        // `ToString` and "q" with the charge as a fraction. An atom with id "ID2", oxygen and
        // charge -1 reads "O2 Z8 1.5,-2,0.25 q-1/1".
        if (const auto* atom = child->As<xxAtom3d>()) {
            const xxPoint3d p = atom->GetXYZ();
            out += " Z" + std::to_string(atom->GetElementNumber()) + " " + ToString(p.x) + "," + ToString(p.y) + "," +
                   ToString(p.z) + " q" + std::to_string(atom->GetFormalCharge().numerator) + "/" +
                   std::to_string(atom->GetFormalCharge().denominator);
        }
        // `GetHeavy` is printed as the bond's type code. In the expected outlines the pi-system
        // bonds show no type, so they do not match `xxBond` here.
        if (const auto* bond = child->As<xxBond>()) out += " type" + std::to_string(bond->GetHeavy());
        // The member shown is entry 1 of `GetAtoms`, the second end, as in "PiSystemBond  member
        // C10". The empty name before it leaves two blanks.
        if (const auto* pi = child->As<xxPiSystemBond>()) out += " member " + pi->GetAtoms()[1]->GetName();
        out += "\n";
        // Recurses into every child that is itself a tree node, so atoms inside a molecule print
        // one level deeper.
        if (const auto* inner = child->As<xxTreeNode>()) out += Outline(*inner, depth + 1);
    }
    return out;
}

// ---- rules ---------------------------------------------------------------------------------------

TEST(ChemistryXmlRules, BondTypeKeywordsAreExactAndCaseSensitive) {
    // Each keyword is paired with the type the reader must give it.
    struct Case {
        const char* keyword;
        xxBondType type;
    };
    // Only the seven exact keywords are recognised. Any other text maps to Single, whether it
    // differs in case ("Aromatic", "DOUBLE"), has a trailing blank, is empty or is a digit.
    // "doublePartial" is the keyword for `Partial`.
    const Case cases[] = {
        {"single", xxBondType::Single},       {"doublePartial", xxBondType::Partial},
        {"aromatic", xxBondType::Aromatic},   {"double", xxBondType::Double},
        {"triplePartial", xxBondType::TriplePartial}, {"triple", xxBondType::Triple},
        {"quadruple", xxBondType::Quadruple}, {"Aromatic", xxBondType::Single},
        {"DOUBLE", xxBondType::Single},       {"double ", xxBondType::Single},
        {"", xxBondType::Single},             {"4", xxBondType::Single},
    };
    for (const Case& c : cases) EXPECT_EQ(chemxml::BondTypeOf(c.keyword), c.type) << c.keyword;
    // The seven types are codes 1 to 7. Writing each code's keyword and reading it back must give
    // the same code. For example, code 4 gives "double", which the outlines show as "type4".
    for (int code = 1; code <= 7; ++code) {
        const auto type = static_cast<xxBondType>(code);
        EXPECT_EQ(chemxml::BondTypeOf(chemxml::BondTypeKeyword(type)), type) << code;
    }
}

TEST(ChemistryXmlRules, IdListsSplitAtEverySingleBlankAndNamesLoseLeadingIAndD) {
    // Splits at every single blank with the edges kept. Two blanks in a row produce an empty
    // field, leading and trailing blanks produce empty edge fields, and "" produces one empty
    // field. An empty field never names an atom, which is why a bond's double blank fails the
    // import.
    auto ids = [](std::string_view list) { return text::SplitFields(list, ' ', text::FieldEdges::Kept); };
    EXPECT_EQ(ids("ID1 ID2"), (std::vector<std::string_view>{"ID1", "ID2"}));
    EXPECT_EQ(ids("ID1  ID2"), (std::vector<std::string_view>{"ID1", "", "ID2"}));
    EXPECT_EQ(ids(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(ids(" a "), (std::vector<std::string_view>{"", "a", ""}));
    struct Case {
        const char* id;
        const char* suffix;
    };
    // `NameSuffix` removes every leading 'I' and 'D', in any order: "DI7" becomes "7", "IDID"
    // becomes "" and "IDx" becomes "x". Other letters, lowercase ones included, stay. An imported
    // atom's name is its element symbol followed by this suffix.
    const Case cases[] = {{"ID12", "12"}, {"DI7", "7"}, {"X7", "X7"}, {"IDID", ""}, {"a1", "a1"}, {"IDx", "x"}};
    for (const Case& c : cases) EXPECT_EQ(chemxml::NameSuffix(c.id), c.suffix) << c.id;
}

// ---- reading ---------------------------------------------------------------------------------

TEST(ChemistryXmlImport, FailuresCarryThePrefixAndLeaveTheDocumentAsItWas) {
    // The expected text is only what follows the prefix. An empty expectation means that only the
    // prefix is checked.
    struct Case {
        const char* what;
        std::string text;
        HRESULT hr;
        std::string description;  // after the prefix
    };
    // Two valid atoms that the bond and pi cases refer to, so each of those cases fails only on
    // the point it tests.
    const std::string a = R"(<atom id="A1"/><atom id="A2"/>)";
    // Missing attributes and unresolved references give E_ABORT, bad values give E_INVALIDARG, and
    // parser errors give E_FAIL. Input of blanks only is E_FAIL for lacking a root element, while
    // fully empty input is E_ABORT "Empty Document". Bond ends resolve only to atoms, never to a
    // molecule or a pi system, and a bond needs two distinct ends.
    const Case cases[] = {
        {"atom without id", R"(<d><atom/></d>)", E_ABORT, "Required atom attribute \"id\" not present"},
        {"bond without id", "<d>" + a + R"(<bond atoms="A1 A2"/></d>)", E_ABORT, "Required bond attribute \"id\" not present"},
        {"bond without atoms", "<d>" + a + R"(<bond id="B"/></d>)", E_ABORT,
         "Required bond attribute \"atoms\" not present"},
        {"bond to an unknown atom", "<d>" + a + R"(<bond id="B" atoms="A1 A9"/></d>)", E_ABORT,
         "Bond referenced atom not found"},
        {"bond with one end", "<d>" + a + R"(<bond id="B" atoms="A1"/></d>)", E_ABORT, "Bond referenced atom not found"},
        {"bond with a double blank", "<d>" + a + R"(<bond id="B" atoms="A1  A2"/></d>)", E_ABORT,
         "Bond referenced atom not found"},
        {"bond to a molecule", "<d>" + a + R"(<molecule id="M"/><bond id="B" atoms="A1 M"/></d>)", E_ABORT,
         "Bond referenced atom not found"},
        {"charge without numerator", R"(<d><atom id="A1"><formalCharge denominator="2"/></atom></d>)", E_ABORT,
         "Required formalCharge attribute \"numerator\" not present"},
        {"pi system without id", R"(<d><piSystem bonds=""/></d>)", E_ABORT,
         "Required piSystem attribute \"id\" not present"},
        {"pi system without bonds", R"(<d><piSystem id="P"/></d>)", E_ABORT,
         "Required piSystem attribute \"bonds\" not present"},
        {"pi system naming an atom", "<d>" + a + R"(<piSystem id="P" bonds="A1"/></d>)", E_ABORT,
         "piSystem referenced object not found"},
        {"pi bond without id", "<d>" + a + R"(<piSystem id="P" bonds=""/><piBond atom="A1" piSystem="P"/></d>)", E_ABORT,
         "Required piBond attribute \"id\" not present"},
        {"pi bond without pi system", "<d>" + a + R"(<piBond id="Q" atom="A1"/></d>)", E_ABORT,
         "Required piBond attributes \"atom\" and/or \"piSystem\" not present"},
        {"pi bond to an atom", "<d>" + a + R"(<piBond id="Q" atom="A1" piSystem="A2"/></d>)", E_ABORT,
         "Bond referenced atom or piSystem not found"},
        {"a coordinate that is no number", R"(<d><atom id="A1" coord3DX="1,5"/></d>)", E_INVALIDARG,
         "Atom \"A1\": coord3DX=\"1,5\" is not a finite number"},
        {"an atomic number beyond the table", R"(<d><atom id="A1" atomicNumber="119"/></d>)", E_INVALIDARG, ""},
        {"a zero denominator", R"(<d><atom id="A1"><formalCharge numerator="1" denominator="0"/></atom></d>)",
         E_INVALIDARG, ""},
        {"one atom named twice", "<d>" + a + R"(<bond id="B" atoms="A1 A1"/></d>)", E_INVALIDARG, ""},
        {"malformed XML", "<d><atom id=\"A1\"></d>", E_FAIL, ""},
        {"an entity declaration", "<!DOCTYPE d [<!ENTITY e \"x\">]><d><atom id=\"&e;\"/></d>", E_FAIL, ""},
        // Refused before anything it names is read.
        {"a document type declaration", "<!DOCTYPE d SYSTEM \"/nonexistent.dtd\"><d/>", E_FAIL,
         "document type declarations are not allowed at line 1, column 37"},
        {"no root element", "   ", E_FAIL, ""},
        {"empty", "", E_ABORT, "Empty Document"},
    };
    // Every failure, whatever its code, carries this prefix before its own text.
    const std::string prefix = "Unable to parse ChemistryXML as valid XML - ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfxComPtr<host::Model3dDocument> document = NewDocument();
        // A molecule placed in the document beforehand; it must be all that remains after each
        // failed import.
        document->Tree().CreateChild<xxMultiScaleMolecule>().SetName("already there");
        EXPECT_EQ(ImportInto(*document.Get(), c.text), c.hr);
        const std::string& description = Cfx::GetLastError().description;
        // `rfind` from position 0 is a starts-with check on the prefix.
        EXPECT_EQ(description.rfind(prefix, 0), 0u) << description;
        if (!c.description.empty()) {
            EXPECT_EQ(description, prefix + c.description);
        }
        // The error is attributed to the component's class id, not left at GUID_NULL.
        EXPECT_EQ(Cfx::GetLastError().clsid, CLSID_ChemistryXMLImportExport);
        // A failed import neither adds nor removes anything: the outline is exactly the one
        // molecule put there before.
        EXPECT_EQ(Outline(document->Tree()), "MultiScaleMolecule already there\n");
    }
}

// A position or charge that is no finite number would put the atom at NaN or infinity and pass
// unseen: each fails the import, naming the atom and the attribute.
TEST(ChemistryXmlImport, NumbersThatAreNotFiniteFailNamingTheAtom) {
    // `%1` in the element text is replaced by each value through `CfxFormat`.
    struct Case {
        std::string atom;  // the atom element, with the value in place of %1
        const char* attribute;
    };
    // The coord3DZ case places its value before coord3DX. The failure still names the attribute
    // that holds the value, whatever the attribute order.
    const Case cases[] = {
        {R"(<atom id="ID7" coord3DX="%1"/>)", "coord3DX"},
        {R"(<atom id="ID7" coord3DX="1" coord3DY="%1"/>)", "coord3DY"},
        {R"(<atom id="ID7" coord3DZ="%1" coord3DX="1"/>)", "coord3DZ"},
        {R"(<atom id="ID7" atomicNumber="%1"/>)", "atomicNumber"},
        {R"(<atom id="ID7"><formalCharge numerator="%1"/></atom>)", "numerator"},
        {R"(<atom id="ID7"><formalCharge numerator="1" denominator="%1"/></atom>)", "denominator"},
    };
    const std::string prefix = "Unable to parse ChemistryXML as valid XML - ";
    for (const Case& c : cases) {
        // Coordinates are reals and fail as "a finite number". atomicNumber, numerator and
        // denominator are integers and fail as "an integer in range".
        const bool real = std::string_view(c.attribute).starts_with("coord");
        // Covers the lowercase and mixed-case spellings of NaN and infinity, both signs, and
        // 1e999, which overflows a double.
        for (const char* value : {"nan", "inf", "-inf", "1e999", "NaN", "-Infinity"}) {
            SCOPED_TRACE(std::string(c.attribute) + "=" + value);
            CfxComPtr<host::Model3dDocument> document = NewDocument();
            const std::string text =
                R"(<d><atom id="ID1"/>)" + Cfx::CfxFormat(c.atom, {value}) + R"(<bond id="ID9" atoms="ID1 ID7"/></d>)";
            // The atom before ID7 and the bond after it are valid, so the error can only come from
            // ID7's value.
            EXPECT_EQ(ImportInto(*document.Get(), text), E_INVALIDARG);
            EXPECT_EQ(Cfx::GetLastError().description,
                      prefix + "Atom \"ID7\": " + c.attribute + "=\"" + value + "\" is not " +
                          (real ? "a finite number" : "an integer in range"));
            // Nothing of the file is kept: the atom ID1 read before the failure is gone as well.
            EXPECT_EQ(document->Tree().NumChildren(), 0u);
        }
    }
    // Large and small finite reals stay.
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    ASSERT_EQ(ImportInto(*document.Get(), R"(<d><atom id="A" coord3DX="1e300" coord3DY="-1.5e-300" coord3DZ="-0"/></d>)"),
              S_OK)
        << Cfx::GetLastError().description;
    EXPECT_EQ(Outline(document->Tree()), "Atom3d CA Z6 1e+300,-1.5e-300,-0 q0/1\n");
}

TEST(ChemistryXmlImport, TheComponentsOwnChecksStandBehindThePrefix) {
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    CfxComPtr<ISBImporter> importer = Component<ISBImporter>();
    // A null stream is E_POINTER, and the description still gets the prefix.
    EXPECT_EQ(importer->Import(nullptr, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "Unable to parse ChemistryXML as valid XML - invalid input parameter");
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>{'<', 'd', '/', '>'});
    // A null document is also E_POINTER; its description is not checked.
    EXPECT_EQ(importer->Import(stream.Get(), nullptr, CfxVariant().Get()), E_POINTER);

    // The forwarding document reports no tree, and the import stops with E_ABORT before reading
    // anything.
    CfxComPtr<cvtest::ForwardingDocument> noTree = cvtest::ForwardingDocument::Over(NewDocument());
    noTree->nullTree = true;
    EXPECT_EQ(importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(noTree.Get()), CfxVariant().Get()), E_ABORT);
    EXPECT_EQ(Cfx::GetLastError().description,
              "Unable to parse ChemistryXML as valid XML - Cannot access underlying document.");

    cvtest::RecordingStream failing("<d/>");
    // Only the first `GetSize` call fails, which is enough to stop the import before any bytes are
    // read.
    failing.FailNth(cvtest::RecordingStream::Op::GetSize, 1);
    EXPECT_EQ(importer->Import(&failing, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()), E_ABORT);
    EXPECT_EQ(Cfx::GetLastError().description,
              "Unable to parse ChemistryXML as valid XML - Cannot determine document size");

    // The creator checks its out slot through a ladder of its own.
    Cfx::SetLastError(S_OK);
    // Unlike the import paths, this message has no prefix, and the class id stays GUID_NULL.
    EXPECT_EQ(ChemistryXMLImportExport::CreateInstance(nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "Invalid pointer passed to CreateInstance()");
    EXPECT_EQ(Cfx::GetLastError().clsid, GUID_NULL);
}

TEST(ChemistryXmlImport, ObjectsAreBuiltNamedAndPlacedAsTheFileSays) {
    // A large file that exercises most of the reader's rules. The root element's name and id are
    // ignored, as is the unknown `<other/>`. Bond ID20 names atoms that come later, which shows
    // that references resolve after every atom is read. The second "ID2" (fluorine) does not
    // replace the first, and "Aromatic" in capitals becomes a single bond.
    const std::string text = R"(<anyRoot id="ignored">
  <bond id="ID20" atoms="ID10 ID2" bondType="double"/>
  <atom id="ID2" coord3DX="1.5" coord3DY="-2" coord3DZ="0.25" atomicNumber="8">
    <formalCharge numerator="-1"/>
  </atom>
  <atom id="ID10"> </atom>
  <atom id="DI7" atomicNumber="7"><charge numerator="1" denominator="2"/></atom>
  <atom id="X7" atomicNumber="1"/>
  <atom id="" atomicNumber="1"/>
  <atom id="ID2" atomicNumber="9"/>
  <bond id="ID21" atoms="X7 DI7" bondType="Aromatic"/>
  <piSystem id="ID30" bonds="ID20"/>
  <piBond id="ID31" atom="X7" piSystem="ID30"/>
  <molecule id="M1" atoms="DI7  ID404 ID30 M1" piSystems="ID30" bonds="ID21"/>
  <other/>
</anyRoot>)";
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    ASSERT_EQ(ImportInto(*document.Get(), text), S_OK) << Cfx::GetLastError().description;
    // Bond ID20 binds the first ID2 (O2), and piSystem ID30 over it yields pi-system bonds to both
    // of its ends. The molecule's list tolerates its double blank and its unknown, self and
    // pi-system ids, unlike a bond's list. The molecule itself gets an empty name. The atom with
    // id "" gets an empty name too. "Ascending" is by id text, so ID10 precedes ID2. Bond ID21,
    // listed by the molecule, still lands at the top because its ends have different parents.
    EXPECT_EQ(Outline(document->Tree()),
              // The molecule with what it lists (the pi system listed as an atom is skipped),
              // then the others by ascending id, then the atom whose id was taken, then the
              // bonds whose ends have different parents.
              "MultiScaleMolecule \n"
              "  Atom3d N7 Z7 0,0,0 q1/2\n"
              "  PiSystem Cp30\n"
              "Atom3d  Z1 0,0,0 q0/1\n"
              "Atom3d C10 Z6 0,0,0 q0/1\n"
              "Atom3d O2 Z8 1.5,-2,0.25 q-1/1\n"
              "Atom3d HX7 Z1 0,0,0 q0/1\n"
              "Atom3d F2 Z9 0,0,0 q0/1\n"
              "Bond C10 - O2 type4\n"
              "Bond HX7 - N7 type1\n"
              "PiSystemBond  member C10\n"
              "PiSystemBond  member O2\n"
              "Bond HX7 - Cp30 type1\n")
        << Outline(document->Tree());
}

// Ids of the writer's form are found by their number, all others by their text: the two must
// never meet, whatever the digits.
TEST(ChemistryXmlImport, IdsLikeTheWritersAndOthersStayApart) {
    // "ID1", "ID01" and "ID+1" are three separate atoms, and long digit strings stay distinct as
    // well. The second "ID1" (nitrogen) is kept but listed last, and bonds to "ID1" resolve to the
    // first one. Bond "ID02" shows that a bond's own id is never matched against atom ids.
    const std::string text = R"(<chemistryDoc>
  <atom id="ID1"/><atom id="ID01"/><atom id="ID0"/><atom id="ID99999999"/><atom id="ID4294967296"/>
  <atom id="ID+1"/><atom id="ID1" atomicNumber="7"/>
  <bond id="ID2" atoms="ID1 ID01"/><bond id="ID3" atoms="ID0 ID99999999"/>
  <bond id="ID4" atoms="ID4294967296 ID+1"/><bond id="ID02" atoms="ID01 ID0"/>
</chemistryDoc>)";
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    ASSERT_EQ(ImportInto(*document.Get(), text), S_OK) << Cfx::GetLastError().description;
    // Atoms sort by id text ("ID+1" before "ID0"), followed by the taken-id atom. The bonds come
    // in file order, each named by its two ends.
    EXPECT_EQ(Outline(document->Tree()),
              "Atom3d C+1 Z6 0,0,0 q0/1\n"
              "Atom3d C0 Z6 0,0,0 q0/1\n"
              "Atom3d C01 Z6 0,0,0 q0/1\n"
              "Atom3d C1 Z6 0,0,0 q0/1\n"
              "Atom3d C4294967296 Z6 0,0,0 q0/1\n"
              "Atom3d C99999999 Z6 0,0,0 q0/1\n"
              "Atom3d N1 Z7 0,0,0 q0/1\n"
              "Bond C1 - C01 type1\n"
              "Bond C0 - C99999999 type1\n"
              "Bond C4294967296 - C+1 type1\n"
              "Bond C01 - C0 type1\n")
        << Outline(document->Tree());
}

// Checks that the reader maps the seven keywords to codes 1 to 7 in that order.
TEST(ChemistryXmlImport, AllSevenBondTypes) {
    std::string text = "<chemistryDoc>";
    const char* keywords[] = {"single", "doublePartial", "aromatic", "double", "triplePartial", "triple", "quadruple"};
    // Eight atoms A0 to A7, so the seven bonds form a chain with each keyword used once.
    for (int i = 0; i < 8; ++i) text += "<atom id=\"A" + std::to_string(i) + "\"/>";
    for (int i = 0; i < 7; ++i)
        text += "<bond id=\"B" + std::to_string(i) + "\" atoms=\"A" + std::to_string(i) + " A" + std::to_string(i + 1) +
                "\" bondType=\"" + keywords[i] + "\"/>";
    text += "</chemistryDoc>";
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    ASSERT_EQ(ImportInto(*document.Get(), text), S_OK) << Cfx::GetLastError().description;
    std::vector<int> types;
    // The bonds stand at the top level, in the order the file gives them.
    for (const xxBond* bond : document->Tree().ChildrenOf<xxBond>()) types.push_back(bond->GetHeavy());
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// ---- writing ---------------------------------------------------------------------------------

// Ethene by molecule: two carbons, a double bond, a pi system over the bond and a metal bonded
// to it, all inside one molecule.
CfxComPtr<host::Model3dDocument> Complex(bool looseAtom, bool bondBetweenMolecules) {
    // The molecule holds two carbons, an iron atom with charge 2/1, a double bond, a pi system
    // over the carbons and a bond from the iron to the pi system.
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    xxTreeRoot& tree = document->Tree();
    auto& molecule = tree.CreateChild<xxMultiScaleMolecule>();
    auto& c1 = molecule.CreateChild<xxAtom3d>("C");
    auto& c2 = molecule.CreateChild<xxAtom3d>("C");
    auto& metal = molecule.CreateChild<xxAtom3d>("Fe");
    // One third needs sixteen significant digits, so the written text shows how many digits the
    // writer keeps.
    c1.SetXYZ({0.1, 0.2, 1.0 / 3});
    c2.SetXYZ({1.4, 0, 0});
    metal.SetXYZ({0.7, 2, 0});
    metal.SetFormalCharge(2, 1);
    xxBondable::MakeBond(c1, c2, xxBondType::Double);
    auto& pi = molecule.CreateChild<xxPiSystem>();
    pi.MakePiSystemBond(c1);
    pi.MakePiSystemBond(c2);
    // This bond between an atom and a pi system is what the writer emits as a piBond.
    xxBondable::MakeBond(metal, pi);
    // An atom outside every molecule, which should force the flat layout.
    if (looseAtom) tree.CreateChild<xxAtom3d>("H");
    // A second molecule bonded to the first, which should also force the flat layout.
    if (bondBetweenMolecules) {
        auto& other = tree.CreateChild<xxMultiScaleMolecule>();
        auto& o = other.CreateChild<xxAtom3d>("O");
        xxBondable::MakeBond(o, metal);
    }
    return document;
}

TEST(ChemistryXmlExport, ByMoleculesWhenEverythingStandsInOneAndFlatOtherwise) {
    HRESULT hr = E_FAIL;
    CfxComPtr<host::Model3dDocument> one = Complex(false, false);
    // Ids are numbered in write order: the molecule, then the atoms, the bond, the pi system and
    // the pi bond. Each atom carries its charge even when it is 0/1, and the pi system lists the
    // bond it spans.
    EXPECT_EQ(Export(*one.Get(), hr),
              "<chemistryDoc>"
              "<molecule id=\"ID1\" atoms=\"ID2 ID3 ID4\" bonds=\"ID5\" piSystems=\"ID6\" piBonds=\"ID7\"/>"
              "<atom id=\"ID2\" coord3DX=\"0.1\" coord3DY=\"0.2\" coord3DZ=\"0.3333333333333333\" atomicNumber=\"6\">"
              "<formalCharge numerator=\"0\" denominator=\"1\"/></atom>"
              "<atom id=\"ID3\" coord3DX=\"1.4\" coord3DY=\"0\" coord3DZ=\"0\" atomicNumber=\"6\">"
              "<formalCharge numerator=\"0\" denominator=\"1\"/></atom>"
              "<atom id=\"ID4\" coord3DX=\"0.7\" coord3DY=\"2\" coord3DZ=\"0\" atomicNumber=\"26\">"
              "<formalCharge numerator=\"2\" denominator=\"1\"/></atom>"
              "<bond id=\"ID5\" atoms=\"ID2 ID3\" bondType=\"double\"/>"
              "<piSystem id=\"ID6\" bonds=\"ID5\"/>"
              "<piBond id=\"ID7\" atom=\"ID4\" piSystem=\"ID6\"/>"
              "</chemistryDoc>\r\n");  // the host stream's text mode ends the line
    EXPECT_EQ(hr, S_OK);
    // Either the loose atom or the bond between molecules removes every molecule element.
    // Numbering then starts at the first atom.
    for (auto [loose, between] : {std::pair{true, false}, std::pair{false, true}}) {
        CfxComPtr<host::Model3dDocument> flat = Complex(loose, between);
        const std::string text = Export(*flat.Get(), hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(text.find("<molecule"), std::string::npos) << text;
        EXPECT_EQ(text.rfind("<chemistryDoc><atom id=\"ID1\"", 0), 0u) << text;
        // Confirms that the extra part is written: the oxygen–iron single bond in one case, and
        // the loose hydrogen (atomicNumber 1) in the other.
        EXPECT_NE(text.find(between ? "bondType=\"single\"" : "atomicNumber=\"1\""), std::string::npos) << text;
    }
}

TEST(ChemistryXmlExport, EmptyListsAndPiBondsWithTheirEndsEitherWay) {
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    auto& molecule = document->Tree().CreateChild<xxMultiScaleMolecule>();
    auto& a = molecule.CreateChild<xxAtom3d>("C");
    auto& b = molecule.CreateChild<xxAtom3d>("C");
    b.SetXYZ({3, 0, 0});
    auto& pi = molecule.CreateChild<xxPiSystem>();
    pi.MakePiSystemBond(a);
    pi.MakePiSystemBond(b);
    HRESULT hr = E_FAIL;
    const std::string text = Export(*document.Get(), hr);
    EXPECT_EQ(hr, S_OK);
    // With no bond at all, the molecule's bonds attribute is left out, while piBonds is still
    // written, empty.
    EXPECT_NE(text.find("<molecule id=\"ID1\" atoms=\"ID2 ID3\" piSystems=\"ID4\" piBonds=\"\"/>"), std::string::npos)
        << text;
    // The two carbons are not bonded, so the pi system spans no bond and its list is empty.
    EXPECT_NE(text.find("<piSystem id=\"ID4\" bonds=\"\"/>"), std::string::npos) << text;

    // The pi system as the bond's first end.
    auto& metal = molecule.CreateChild<xxAtom3d>("Ni");
    // The new atom is numbered among the atoms (ID4), ahead of the pi system (ID5), even though it
    // was created after the pi system.
    xxBondable::MakeBond(pi, metal);
    const std::string again = Export(*document.Get(), hr);
    // Reversing the ends of the bond does not change what is written: atom= still names the atom
    // and piSystem= the pi system.
    EXPECT_NE(again.find("<piBond id=\"ID6\" atom=\"ID4\" piSystem=\"ID5\"/>"), std::string::npos) << again;
}

TEST(ChemistryXmlExport, BondsToObjectsTheFormatCannotHoldAreLeftOut) {
    CfxComPtr<host::Model3dDocument> document = NewDocument();
    auto& molecule = document->Tree().CreateChild<xxMultiScaleMolecule>();
    auto& carbon = molecule.CreateChild<xxAtom3d>("C");
    auto& dummy = molecule.CreateChild<xxDummy>();
    auto& pi = molecule.CreateChild<xxPiSystem>();
    // The dummy is not written, so both bonds that touch it are dropped.
    xxBondable::MakeBond(carbon, dummy);
    xxBondable::MakeBond(dummy, pi);
    HRESULT hr = E_FAIL;
    const std::string text = Export(*document.Get(), hr);
    ASSERT_EQ(hr, S_OK);
    // The bonds attribute is written but empty, since every bond was dropped. The dummy gets no
    // id, so the pi system becomes ID3.
    EXPECT_EQ(text,
              "<chemistryDoc><molecule id=\"ID1\" atoms=\"ID2\" bonds=\"\" piSystems=\"ID3\" piBonds=\"\"/>"
              "<atom id=\"ID2\" coord3DX=\"0\" coord3DY=\"0\" coord3DZ=\"0\" atomicNumber=\"6\">"
              "<formalCharge numerator=\"0\" denominator=\"1\"/></atom><piSystem id=\"ID3\" bonds=\"\"/>"
              "</chemistryDoc>\r\n");
    CfxComPtr<host::Model3dDocument> read = NewDocument();
    // The output still reads back without error.
    EXPECT_EQ(ImportInto(*read.Get(), text), S_OK) << Cfx::GetLastError().description;
}

TEST(ChemistryXmlExport, RefusalsAndFailedWrites) {
    HRESULT hr = S_OK;
    CfxComPtr<host::Model3dDocument> crystal = NewDocument();
    auto& system = crystal->Tree().CreateChild<xxMultiScaleSymmetrySystem>();
    // A P1 symmetry system makes the document periodic, which the format refuses.
    xxSymmetryChanger::Build(system,
                             xxSymmetryCreator::CreateSymmetryDefinition(
                                 xxSpaceGroupFactory::Instantiate().GetSpaceGroupByName("P1"), system),
                             true, 0.05, false);
    // The refusal writes nothing. Its message has no prefix, unlike the reader's messages.
    EXPECT_EQ(Export(*crystal.Get(), hr), "");
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description, "Unable to save periodic systems using this file format.");

    // With no tree the export returns E_ABORT.
    CfxComPtr<cvtest::ForwardingDocument> noTree = cvtest::ForwardingDocument::Over(NewDocument());
    noTree->nullTree = true;
    CfxComPtr<ISBExporter> exporter = Component<ISBExporter>();
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
    EXPECT_EQ(exporter->Export(stream.Get(), static_cast<ISBDocumentRoot*>(noTree.Get()), CfxVariant().Get()), E_ABORT);
    // A null stream takes precedence and gives E_POINTER, even when the document has no tree.
    EXPECT_EQ(exporter->Export(nullptr, static_cast<ISBDocumentRoot*>(noTree.Get()), CfxVariant().Get()), E_POINTER);
    // On the export side this message also has no prefix.
    EXPECT_EQ(Cfx::GetLastError().description, "invalid input parameter");

    // A position that is not a finite number would write a file the reader refuses.
    CfxComPtr<host::Model3dDocument> unplaced = Complex(false, false);
    xxAtom& first = *unplaced->Tree().DescendentsOf<xxAtom>().front();
    // A NaN x is enough to refuse the whole file. The refusal writes nothing and names the atom.
    first.SetXYZ({std::nan(""), 0.0, 0.0});
    EXPECT_EQ(Export(*unplaced.Get(), hr), "");
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(Cfx::GetLastError().description,
              "Unable to save atom \"" + first.GetName() + "\": its position is not a finite number.");

    CfxComPtr<host::Model3dDocument> document = Complex(false, false);
    // Only the first write fails. The test requires some failure code, not a particular one.
    for (int failing : {1}) {
        cvtest::RecordingStream refusing;
        refusing.FailFrom(cvtest::RecordingStream::Op::Write, failing, STG_E_WRITEFAULT);
        EXPECT_TRUE(FAILED(exporter->Export(&refusing, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get())))
            << failing;
    }
}

// ---- round trips ---------------------------------------------------------------------------

TEST(ChemistryXmlRoundTrip, WhatTheFormatCarriesComesBackAndWritesTheSameBytes) {
    // Export, import and export again must give identical bytes, and every atom's numbers must
    // match exactly.
    HRESULT hr = E_FAIL;
    CfxComPtr<host::Model3dDocument> original = Complex(false, false);
    auto& molecule = *original->Tree().ChildrenOf<xxMultiScaleMolecule>()[0];
    // Every bond type, along a chain.
    std::vector<xxAtom3d*> chain;
    // Eight nitrogens whose coordinates need full double precision to survive the text.
    for (int i = 0; i < 8; ++i) {
        chain.push_back(&molecule.CreateChild<xxAtom3d>("N"));
        chain.back()->SetXYZ({i * 1.1 + 0.1, 5.000000000000001, -1e-17});
        chain.back()->SetFormalCharge(i % 3 - 1, 3);  // -1/3, 0, 1/3
    }
    for (std::size_t i = 0; i < 7; ++i)
        xxBondable::MakeBond(*chain[i], *chain[i + 1], static_cast<xxBondType>(i + 1));
    const std::string first = Export(*original.Get(), hr);
    ASSERT_EQ(hr, S_OK) << Cfx::GetLastError().description;

    CfxComPtr<host::Model3dDocument> read = NewDocument();
    ASSERT_EQ(ImportInto(*read.Get(), first), S_OK) << Cfx::GetLastError().description;
    const std::string second = Export(*read.Get(), hr);
    ASSERT_EQ(hr, S_OK);
    // Identical bytes also show that the reader restores the same object order and the same
    // numbering.
    EXPECT_EQ(second, first);

    const auto atoms = read->Tree().DescendentsOf<xxAtom3d>();
    const auto originals = original->Tree().DescendentsOf<xxAtom3d>();
    ASSERT_EQ(atoms.size(), originals.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        // Exact comparison of doubles, so the writer must keep every digit the value needs.
        EXPECT_EQ(atoms[i]->GetXYZ().x, originals[i]->GetXYZ().x);
        EXPECT_EQ(atoms[i]->GetXYZ().y, originals[i]->GetXYZ().y);
        EXPECT_EQ(atoms[i]->GetXYZ().z, originals[i]->GetXYZ().z);
        EXPECT_EQ(atoms[i]->GetElementNumber(), originals[i]->GetElementNumber());
        EXPECT_EQ(atoms[i]->GetFormalCharge(), originals[i]->GetFormalCharge());
    }
    std::vector<int> types;
    for (const xxBond* bond : read->Tree().DescendentsOf<xxBond>()) types.push_back(bond->GetHeavy());
    // Read back, the bonds stand in the file's order: the bonds, then the pi bond.
    EXPECT_EQ(types, (std::vector<int>{4, 1, 2, 3, 4, 5, 6, 7, 1}));
    EXPECT_EQ(read->Tree().DescendentsOf<xxPiSystem>().size(), 1u);
}

// The bond between the two molecules forces the flat layout, and it must come back as an ordinary
// bond.
TEST(ChemistryXmlRoundTrip, ABondOutsideEveryMoleculeIsKept) {
    HRESULT hr = E_FAIL;
    CfxComPtr<host::Model3dDocument> original = Complex(false, true);
    const std::string text = Export(*original.Get(), hr);
    ASSERT_EQ(hr, S_OK);
    CfxComPtr<host::Model3dDocument> read = NewDocument();
    ASSERT_EQ(ImportInto(*read.Get(), text), S_OK) << Cfx::GetLastError().description;
    EXPECT_EQ(read->Tree().DescendentsOf<xxBond>().size(), original->Tree().DescendentsOf<xxBond>().size());
    // The four atoms are two carbons, the iron and the oxygen.
    EXPECT_EQ(read->Tree().DescendentsOf<xxAtom3d>().size(), 4u);
}

TEST(ChemistryXmlInsertion, ContentFollowsWhatTheOpenDocumentHolds) {
    CfxComPtr<host::Model3dDocument> open = NewDocument();
    open->SetName("open");
    // The content already in the open document must stay first.
    open->Tree().CreateChild<xxMultiScaleMolecule>().SetName("already there");
    const std::string text = R"(<chemistryDoc><molecule id="ID1" atoms="ID2 ID3"/><atom id="ID2"/>)"
                             R"(<atom id="ID3" coord3DX="1.2"/><bond id="ID4" atoms="ID2 ID3"/></chemistryDoc>)";
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(text.begin(), text.end()));
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    // The inserting importer is connected to a container root and adds to the open document
    // instead of a new one.
    CfxComPtr<ISBImporter> inserter =
        cvtest::CreateConnected<ISBImporter>("SDCartovane.ChemistryXMLToXODImport", *root.Get());
    ASSERT_EQ(inserter->Import(stream.Get(), static_cast<ISBDocumentRoot*>(open.Get()), CfxVariant().Get()), S_OK)
        << Cfx::GetLastError().description;
    // The molecule from the file follows the existing one and holds its atoms and its bond. The
    // atoms are named C2 and C3 from ids ID2 and ID3.
    EXPECT_EQ(Outline(open->Tree()),
              "MultiScaleMolecule already there\n"
              "MultiScaleMolecule \n"
              "  Atom3d C2 Z6 0,0,0 q0/1\n"
              "  Atom3d C3 Z6 1.2,0,0 q0/1\n"
              "  Bond C2 - C3 type1\n");
}

}  // namespace
