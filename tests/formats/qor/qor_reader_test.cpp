// The QOR reader on small hand-written files.
#include "formats/qor/qor_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/sets.h"
#include "frame/clsids.h"
#include "frame/messages.h"
#include "support/thrown_result.h"
#include "tests/formats/qor/qor_test_support.h"

namespace {

using namespace cartovane;

using qortest::kHeader;
using qortest::Load;
using qortest::Loaded;

// A model holding the given lines.
std::string Model(const std::string& body) { return kHeader + "(1 Model\n" + body + ")\n"; }

// Gathers every atom anywhere below the root; the tests index the result as if it follows the
// order the records were read, so atoms[0] is the first atom in the file.
std::vector<xxAtom3d*> Atoms(const xxTreeRoot& root) { return root.DescendentsOf<xxAtom3d>(); }

// The extension check is case-sensitive, so "QOR" is refused. IsLoadable accepts a text only if
// its header starts the text. A UTF-8 byte-order mark before it and CR LF line ends are allowed.
// The leading marker alone, with no version, is enough, but a marker cut short is not.
TEST(QorReader, ExtensionFilterAndContentTest) {
    xxLoadQOR reader;
    EXPECT_TRUE(reader.IsFileExtension("qor"));
    EXPECT_FALSE(reader.IsFileExtension("QOR"));
    EXPECT_EQ(reader.GetFileExtension(), "qor");
    EXPECT_EQ(reader.GetFileFilter(), "Dravik4 Files (*.qor) |*.qor|");
    // Each case pairs a text with whether IsLoadable should accept it.
    struct Case {
        const char* text;
        bool loadable;
    } cases[] = {
        {"# QOR DRAVIK4 DataModel File Version 4 0\n", true},
        {"\xEF\xBB\xBF# QOR DRAVIK4 DataModel File Version 4 0\r\n", true},
        {"# QOR DRAVIK4", true},
        {"text first\n# QOR DRAVIK4 DataModel File Version 4 0\n", false},
        {"# QOR DRAVIK", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Two padding bytes are put in front and skipped with seekg. The check then starts at a
        // nonzero offset, so the test can tell a stream rewound to 2 from one rewound to 0.
        std::istringstream in(std::string("xx") + c.text);
        in.seekg(2);
        EXPECT_EQ(reader.IsLoadable(in), c.loadable) << c.text;
        // If IsLoadable left the stream past the header, a load that followed on the same stream
        // would miss the start of the file.
        EXPECT_EQ(in.tellg(), std::streampos(2)) << "the stream is left where it was";
    }
}

// Load, unlike IsLoadable, accepts text before the header. Versions below 2 0 are refused, and so
// is a version that does not parse; both report BADVERS. Lone-CR, CR LF and LF line ends all read
// the same. A "#" in the first column of a record's body is a comment.
TEST(QorReader, HeaderVersionAndLines) {
    const std::string atom = "(1 Model\n  (2 Atom\n    (A C ACL \"6 C\")\n  )\n)\n";
    // messageId is checked only for failing cases; atoms is the number of atoms expected after the
    // load.
    struct Case {
        const char* what;
        std::string text;
        HRESULT hr;
        std::int32_t messageId;
        std::size_t atoms;
    } cases[] = {
        {"text before the header", "junk\n" + kHeader + atom, S_OK, 0, 1},
        {"no header", atom, E_UNEXPECTED, msg::QORLOAD_NOHEADER, 0},
        {"empty", "", E_UNEXPECTED, msg::QORLOAD_NOHEADER, 0},
        {"too old", "# QOR DRAVIK4 DataModel File Version 1 9\n" + atom, E_UNEXPECTED, msg::QORLOAD_BADVERS, 0},
        {"oldest read", "# QOR DRAVIK4 DataModel File Version 2 0\n" + atom, S_OK, 0, 1},
        {"unreadable version", "# QOR DRAVIK4 DataModel File Version x 0\n" + atom, E_UNEXPECTED, msg::QORLOAD_BADVERS, 0},
        {"CR LF", "# QOR DRAVIK4 DataModel File Version 4 0\r\n(1 Model\r\n  (2 Atom\r\n    (A C ACL \"6 C\")\r\n  )\r\n)\r\n",
         S_OK, 0, 1},
        {"byte-order mark", "\xEF\xBB\xBF" + kHeader + atom, S_OK, 0, 1},
        {"comments and blank lines in records",
         kHeader + "(1 Model\n# note\n\n  (2 Atom\n# (A C ACL \"8 O\")\n    (A C ACL \"6 C\")\n  )\n)\n", S_OK, 0, 1},
        {"CR alone", "# QOR DRAVIK4 DataModel File Version 4 0\r(1 Model\r  (2 Atom\r    (A C ACL \"6 C\")\r  )\r)\r", S_OK, 0,
         1},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(c.text, l);
        EXPECT_EQ(l.hr, c.hr) << c.what;
        // A successful load is not expected to set a message, so its id is left unchecked.
        if (c.hr != S_OK) {
            EXPECT_EQ(l.messageId, c.messageId) << c.what;
        }
        EXPECT_EQ(Atoms(l.root).size(), c.atoms) << c.what;
        if (c.atoms) {
            EXPECT_EQ(Atoms(l.root)[0]->GetElementSymbol(), "C") << c.what;
        }
    }
    // "#" after blanks is no comment: inside an atom it is an attribute line of no known name.
    Loaded l;
    // The atom's only attribute line is the indented "#" line, which is ignored, and no ACL sets
    // an element. The test expects the atom to keep H, its symbol when no ACL is read.
    Load(Model("  (2 Atom\n  # (A C ACL \"8 O\")\n  )\n"), l);
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(Atoms(l.root)[0]->GetElementSymbol(), "H");
}

TEST(QorReader, ContinuedLinesAreJoined) {
    Loaded l;
    // In the C++ literal, "\\\n" is a backslash followed by a line end. Joining the three lines
    // gives "(A D XYZ (1 2 3))".
    Load(Model("  (2 Atom\n    (A C ACL \"6 C\")\n    (A D XYZ (1 \\\n      2 \\\n 3))\n  )\n"), l);
    ASSERT_EQ(l.hr, S_OK) << Cfx::GetLastError().description;
    EXPECT_EQ(Atoms(l.root)[0]->GetXYZ(), (xxPoint3d{1, 2, 3}));
}

// A lone CR inside a line of a text whose lines end in LF or CR LF separates tokens like a blank
// (a text whose lines end in lone CRs, above, reads them as line ends).
TEST(QorReader, AStrayCRSeparatesLikeABlank) {
    // The coordinates are separated only by lone CRs inside a text whose lines end in LF.
    const std::string atom = "(1 Model\n  (2 Atom\n    (A C ACL \"6 C\")\n    (A D XYZ (1\r2\r3))\n  )\n)\n";
    std::string crlf = kHeader + atom;
    // Puts a CR before every LF. After each insert, at points at the new CR, and adding 2 steps
    // past the CR and its LF so the same LF is not found again. For "a\nb": the LF is found at 1,
    // the text becomes "a\r\nb", and the search goes on from 3.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF", kHeader + atom},
        {"CR LF", crlf},
        {"in a record's opening line", kHeader + "(1\rModel\n  (2\rAtom\r\n    (A\rD XYZ (1 2 3))\n  )\n)\n"},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(c.text, l);
        ASSERT_EQ(l.hr, S_OK) << c.what << ": " << Cfx::GetLastError().description;
        ASSERT_EQ(Atoms(l.root).size(), 1u) << c.what;
        EXPECT_EQ(Atoms(l.root)[0]->GetXYZ(), (xxPoint3d{1, 2, 3})) << c.what;
    }
}

// Continued lines are joined only up to the line reader's limit: an endless continuation fails
// the load instead of growing the line without bound.
TEST(QorReader, AJoinedLineLongerThanTheLimitFails) {
    // Model ends the text with ")\n". Cutting two characters leaves the text ending in the open
    // continuation "(A D XYZ (1 \\\n", still inside the atom.
    std::string text = Model("  (2 Atom\n    (A D XYZ (1 \\\n");
    text.resize(text.size() - 2);  // inside the atom: without the model's closing line
    // Each piece is 4096 digits, a blank and a further continuation, so the joined line never
    // ends.
    const std::string piece = std::string(4096, '7') + " \\\n";
    // Grows the text to 72 MiB. The test expects the reader's limit to be reached before that.
    // Reserving first avoids repeated reallocation while the text is built.
    text.reserve(text.size() + 72 * 1024 * 1024);
    while (text.size() < 72u * 1024 * 1024) text += piece;
    Loaded l;
    // This failure is thrown as a CfxResult carrying E_FAIL instead of being returned in l.hr.
    // FAIL catches a load that returns normally.
    try {
        Load(text, l);
        FAIL() << "the load went on";
    } catch (const Cfx::CfxResult& e) {
        EXPECT_EQ(e.Hr(), E_FAIL);
    }
}

// Each body stops inside open records. The message id names the kind of the innermost open record,
// and any kind the reader does not know gives UNKEOF. Every such error is reported under the QOR
// import/export class id.
TEST(QorReader, EndOfTextInsideEachKind) {
    struct Case {
        const char* body;
        std::int32_t id;
    } cases[] = {
        {"(1 Model\n", msg::QORLOAD_MODELAT},
        {"(1 Model\n  (2 Atom\n", msg::QORLOAD_ATOMAT},
        {"(1 Model\n  (2 Bond\n", msg::QORLOAD_BONDAT},
        {"(1 Model\n  (2 Subunit\n    (3 Linkage\n", msg::QORLOAD_LINKAT},
        {"(1 Model\n  (2 Subunit\n", msg::QORLOAD_SUBUAT},
        {"(1 Model\n  (2 Symmetry\n", msg::QORLOAD_SYMMAT},
        {"(1 Model\n  (2 Symmetry\n    (3 SymOp\n", msg::QORLOAD_SYMOPAT},
        {"(1 Model\n  (2 Thing\n", msg::QORLOAD_UNKEOF},
        // The innermost record's identifier ends the load.
        {"(1 Model\n  (2 Subunit\n    (3 Atom\n", msg::QORLOAD_ATOMAT},
        {"(1 Model\n  (2 Thing\n    (3 Bond\n", msg::QORLOAD_BONDAT},
        {"(1 Thing\n", msg::QORLOAD_UNKEOF},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(kHeader + c.body, l);
        EXPECT_EQ(l.hr, E_UNEXPECTED) << c.body;
        EXPECT_EQ(l.messageId, c.id) << c.body;
        EXPECT_EQ(Cfx::GetLastError().clsid, CLSID_QORImportExport);
    }
}

// Attributes directly under the top Model set the root's name and id. A Subunit's Label keeps only
// its first word ("ALA two" becomes "ALA"), and SubId sets its id as Id does. The children of an
// unknown record are attached to that record's parent.
TEST(QorReader, KindsAndNesting) {
    Loaded l;
    Load(Model("  (A C Label \"box\")\n  (A I Id 7 )\n"
               "  (2 Atomic\n    (A C ACL \"6 C\")\n  )\n"
               "  (3 Thing\n    (A C Colour \"red\")\n    (4 Atom\n      (A C ACL \"8 O\")\n    )\n  )\n"
               "  (5 Subunit\n    (A C Label \"ALA two\")\n    (A I Id 12)\n    (6 Atom\n      (A C ACL \"7 N\")\n    )\n  )\n"
               "  (7 Subunit\n    (A I SubId 13)\n    (8 Model\n      (9 Atom\n      )\n    )\n  )\n"),
         l);
    ASSERT_EQ(l.hr, S_OK) << Cfx::GetLastError().description;
    EXPECT_EQ(l.root.GetName(), "box");
    EXPECT_EQ(l.root.GetID(), 7);
    // The root's children are the Atomic atom, the oxygen lifted out of Thing, and the two
    // subunits.
    ASSERT_EQ(l.root.NumChildren(), 4u);
    EXPECT_EQ(l.root.GetChild(0).As<xxAtom3d>()->GetElementSymbol(), "C");  // "Atomic" is an atom
    EXPECT_EQ(l.root.GetChild(1).As<xxAtom3d>()->GetElementSymbol(), "O");  // under the unknown record's parent
    auto* sub = l.root.GetChild(2).As<xxMultiScaleSubUnit>();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetName(), "ALA");
    EXPECT_EQ(sub->GetID(), 12);
    ASSERT_EQ(sub->NumChildren(), 1u);
    EXPECT_EQ(sub->GetChild(0).As<xxAtom3d>()->GetElementSymbol(), "N");
    auto* other = l.root.GetChild(3).As<xxMultiScaleSubUnit>();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetID(), 13);
    // The inner Model is read as an unknown record, so its atom is attached to the subunit itself.
    ASSERT_EQ(other->NumChildren(), 1u);  // a Model below the top is an unknown kind
    EXPECT_NE(other->GetChild(0).As<xxAtom3d>(), nullptr);
}

TEST(QorReader, TextsAndEscapes) {
    struct Case {
        const char* label;  // as written in the file
        const char* name;
    } cases[] = {
        {"\"two words\"", "two"},
        {"\"a\\\"b\"", "a\"b"},
        {"\"a\\\\\"", "a\\"},
        {"\"ring(6)\"", "ring"},  // parentheses in an atom's text are lost with what follows
    };
    for (const Case& c : cases) {
        Loaded l;
        // Each label is spliced into an atom record that also has an ACL, so only the name varies
        // between cases.
        Load(Model(std::string("  (2 Atom\n    (A C ACL \"6 C\")\n    (A C Label ") + c.label + ")\n  )\n"), l);
        ASSERT_EQ(l.hr, S_OK) << c.label;
        EXPECT_EQ(Atoms(l.root)[0]->GetName(), c.name) << c.label;
    }
    Loaded l;
    // Escape handling and first-word cutting also apply to the Model's label. "a\"b c" keeps
    // "a\"b".
    Load(Model("  (A C Label \"a\\\"b c\")\n"), l);
    EXPECT_EQ(l.root.GetName(), "a\"b");
}

// An ACL value is a number and a symbol. Listed codes pick the class, the symbol or the isotope;
// for example, "1 H" is hydrogen with isotope 2. Some dummy codes also add one warning line each.
// Label, XYZ, Charge and FFType apply whatever class is made, and the id defaults to the record
// number, 2.
TEST(QorReader, AclCodes) {
    struct Case {
        const char* acl;
        // Compared with IsA, so a case matches the made class or one derived from it.
        unsigned type;       // the class of the object made
        // Checked only when the object is also an atom or a dummy, which is why the pi-system case
        // leaves it empty.
        const char* symbol;  // element or dummy symbol
        int isotope;
        const char* warning;
    } cases[] = {
        {"0 H", xxAtom3d::classType, "H", 0, ""},
        {"1 H", xxAtom3d::classType, "H", 2, ""},
        {"8 O", xxAtom3d::classType, "O", 0, ""},
        {"200 Fe", xxAtom3d::classType, "Fe", 0, ""},  // any code not listed: the symbol
        {"106 T", xxAtom3d::classType, "Si", 0, ""},  // mixed sites: the major component
        {"107 TT", xxAtom3d::classType, "Al", 0, ""},
        {"108 Cu", xxAtom3d::classType, "Cu", 0, ""},
        {"110 J1", xxDummy::classType, "J1", 0, "\nLinkage atom was treated as simple Dummy atom\n"},
        {"113 X", xxDummy::classType, "X", 0, ""},
        {"114 Tv", xxDummy::classType, "Tv", 0, "\nMOPAC translation vector was treated as simple Dummy atom\n"},
        {"115 XX", xxDummy::classType, "XX", 0, ""},
        {"116 **", xxDummy::classType, "**", 0, "\nWildcard FF type was treated as simple Dummy atom\n"},
        {"117 LP", xxDummy::classType, "LP", 0, "\nLone Pair was treated as simple Dummy atom\n"},
        {"118 VH", xxDummy::classType, "VH", 0, "\nVirtual Hydrogen was treated as simple Dummy atom\n"},
        {"119 Cp", xxPiSystem::classType, "", 0, ""},
        {"120 Qe", xxDummy::classType, "Qe", 0, ""},
        {"124 +", xxDummy::classType, "+", 0, "\nMOPAC sparkle was treated as simple Dummy atom\n"},
        {"127 Mx", xxDummy::classType, "Mx", 0, ""},
        {"128 Du", xxDummy::classType, "Du", 0, ""},
        {"131 XC", xxDummy::classType, "XC", 0, ""},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(Model(std::string("  (2 Atom\n    (A C ACL \"") + c.acl +
                   "\")\n    (A C Label \"n1\")\n    (A D XYZ (1 2 3))\n    (A F Charge 0.5)\n    (A C FFType \"t1\")\n  )\n"),
             l);
        ASSERT_EQ(l.hr, S_OK) << c.acl << ": " << Cfx::GetLastError().description;
        ASSERT_EQ(l.root.NumChildren(), 1u) << c.acl;
        auto* made = l.root.GetChild(0).As<xxBondable>();
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->IsA(c.type)) << c.acl;
        EXPECT_EQ(made->GetName(), "n1") << c.acl;
        EXPECT_EQ(made->GetXYZ(), (xxPoint3d{1, 2, 3})) << c.acl;
        EXPECT_EQ(made->GetCharge(), 0.5) << c.acl;
        EXPECT_EQ(made->GetForcefieldType(), "t1") << c.acl;
        EXPECT_EQ(made->GetID(), 2) << c.acl;
        if (auto* atom = made->As<xxAtom3d>()) {
            EXPECT_EQ(atom->GetElementSymbol(), c.symbol) << c.acl;
            EXPECT_EQ(atom->GetIsotope(), c.isotope) << c.acl;
        }
        if (auto* dummy = made->As<xxDummy>()) {
            EXPECT_EQ(dummy->GetDummySymbol(), c.symbol) << c.acl;
        }
        // The warnings must be exactly the one expected line, or empty for codes that add none.
        EXPECT_EQ(l.warnings, c.warning) << c.acl;
    }
    // A symbol that names no element fails the load with the data model's refusal and the line.
    Loaded l;
    // The inner try checks the thrown CfxResult and rethrows it, so EXPECT_THROW still sees the
    // exception. The line numbers run: header 1, "(1 Model" 2, "(2 Atom" 3, ACL 4.
    EXPECT_THROW(
        {
            try {
                Load(Model("  (2 Atom\n    (A C ACL \"50 Qq\")\n  )\n"), l);
            } catch (const Cfx::CfxResult& e) {
                EXPECT_EQ(e.Hr(), E_INVALIDARG);
                EXPECT_NE(e.Description().find("(QOR line 4)"), std::string::npos) << e.Description();
                throw;
            }
        },
        Cfx::CfxResult);
}

TEST(QorReader, AtomAttributes) {
    Loaded refused;  // an occupancy above 1
    // The data model refuses the value, and the load throws instead of returning an hr.
    EXPECT_THROW(Load(Model("  (6 Atom\n    (A C ACL \"6 C\")\n    (A F Occupancy 1.5)\n  )\n"), refused), Cfx::CfxResult);

    Loaded m;
    // Record 2 sets every attribute. Record 3 gives its Mass before its ACL. Record 4 gives carbon
    // a mass no isotope matches. Record 5 is an image of an unknown kind. Record 6 has values that
    // do not parse. Moveable 0 marks an atom fixed.
    Load(Model("  (2 Atom\n    (A C ACL \"6 C\")\n    (A I Id 0)\n    (A I FChg (-1 2))\n    (A I BackboneData 7)\n"
               "    (A F Occupancy 0.5)\n    (A I TempFactorType 1)\n    (A F IsoTempFactor 0.25)\n    (A I Moveable 0)\n  )\n"
               "  (3 Atom\n    (A F Mass 2.014)\n    (A C ACL \"0 H\")\n    (A I Id 30)\n    (A I Moveable 1)\n  )\n"
               "  (4 Atom\n    (A C ACL \"6 C\")\n    (A F Mass 20)\n    (A I Moveable 0)\n  )\n"
               "  (5 Atom\n    (A C ACL \"6 C\")\n    (A C SymType \"Bogus\")\n  )\n"
               "  (6 Atom\n    (A C ACL \"6 C\")\n    (A I FChg (1 x))\n    (A F Charge nope)\n  )\n"),
         m);
    ASSERT_EQ(m.hr, S_OK) << Cfx::GetLastError().description;
    // Record 5 is dropped, so atoms[3] is record 6.
    auto atoms = Atoms(m.root);
    ASSERT_EQ(atoms.size(), 4u);  // the bogus image is dropped
    EXPECT_EQ(atoms[0]->GetID(), 2);  // Id 0 keeps the record number
    // FChg (-1 2) is read as the rational numerator and denominator, -1/2.
    EXPECT_EQ(atoms[0]->GetFormalCharge(), (xxRational{-1, 2}));
    // Any nonzero BackboneData appears to mark the atom as backbone; 7 is used here.
    EXPECT_TRUE(atoms[0]->IsBackboneAtom());
    EXPECT_EQ(atoms[0]->GetOccupancy(), 0.5);
    EXPECT_EQ(atoms[0]->GetAppliedTF(), 1);
    EXPECT_EQ(atoms[0]->GetIsotropicTF(), 0.25);
    // A mass of 2.014 on hydrogen selects isotope 2 even though the element is set later.
    EXPECT_EQ(atoms[1]->GetIsotope(), 2);  // Mass before ACL selects the isotope all the same
    EXPECT_EQ(atoms[1]->GetID(), 30);
    EXPECT_EQ(atoms[2]->GetIsotope(), 0);  // C-20 is no isotope of the table
    EXPECT_EQ(atoms[3]->GetFormalCharge(), xxRational{});  // values that do not parse do nothing
    EXPECT_EQ(atoms[3]->GetCharge(), 0.0);
    // All fixed atoms share one restriction on the root. It lists their XYZ restrictables in file
    // order: records 2 and 4, but not record 3, which has Moveable 1.
    auto fixed = m.root.ChildrenOf<xxCompleteRestriction>();
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0]->GetRestrictables(),
              (std::vector<xxRestrictable*>{&atoms[0]->GetXYZRestrictable(), &atoms[2]->GetXYZRestrictable()}));
}

// Reals are read as the doubles the file gives, whatever their type letter: the data model keeps
// them as doubles, and a mass equal to the element's weight names no isotope.
TEST(QorReader, RealsAreReadAsDoubles) {
    // The exact double comparisons hold only if each value is parsed straight to a double, with no
    // narrowing on the way.
    Loaded l;
    Load(Model("  (2 Atom\n    (A C ACL \"6 C\")\n    (A F Charge -0.82)\n    (A F Occupancy 0.3)\n"
               "    (A F IsoTempFactor 0.07)\n    (A F AnisoTempFactor (0.1 0.2 0.3 \\\n 0.01 0.02 0.03))\n  )\n"
               "  (3 Atom\n    (A C ACL \"0 H\")\n    (A F Mass 1.008)\n  )\n"),
         l);
    ASSERT_EQ(l.hr, S_OK) << Cfx::GetLastError().description;
    const auto atoms = Atoms(l.root);
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[0]->GetCharge(), -0.82);
    EXPECT_EQ(atoms[0]->GetOccupancy(), 0.3);
    EXPECT_EQ(atoms[0]->GetIsotropicTF(), 0.07);
    // The six anisotropic values are three diagonal terms followed by three off-diagonal terms.
    // The fourth value, 0.01, lands in u(0, 1).
    const xxMatrix3x3 u = atoms[0]->GetAnisotropicTF();
    EXPECT_EQ(u(0, 0), 0.1);
    EXPECT_EQ(u(0, 1), 0.01);
    // Hydrogen with mass 1.008 gets isotope 0, not a named isotope.
    EXPECT_EQ(atoms[1]->GetIsotope(), 0);
}

// Records nest at most 1000 levels deep; a deeper one fails the load with a message that names
// the depth before any reader recurses again, so no file can run the stack out.
TEST(QorReader, NestingDeeperThanTheLimitFails) {
    // One level is the open lines; close is the line that ends it. An empty close leaves every
    // inner level open.
    struct Case {
        const char* what;
        std::string open, close;  // one level: its opening lines, its closing line ("" unclosed)
    } cases[] = {
        {"Subunit", "(2 Subunit\n", ")\n"},
        {"unknown kind", "(2 Thing\n", ")\n"},
        {"Atom", "(2 Atom\n(A C ACL \"6 C\")\n", ")\n"},
        {"unclosed", "(2 Subunit\n", ""},
    };
    for (const Case& c : cases) {
        // The model is the first level.
        for (const std::size_t levels : {std::size_t{1000}, std::size_t{1001}, std::size_t{100000}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(levels) + " levels");
            std::string text = kHeader + "(1 Model\n";
            for (std::size_t i = 1; i < levels; ++i) text += c.open;
            for (std::size_t i = 1; i < levels; ++i) text += c.close;
            text += ")\n";
            Loaded l;
            if (levels <= 1000) {
                Load(text, l);
                // At exactly 1000 levels the load runs. With no closing lines, the final ")\n"
                // closes only the innermost record, so the text ends inside open records and the
                // load returns E_UNEXPECTED.
                EXPECT_EQ(l.hr, c.close.empty() ? E_UNEXPECTED : S_OK) << Cfx::GetLastError().description;
                continue;
            }
            // Thrown runs the lambda and hands back the CfxResult it throws. At 1001 and at 100000
            // levels the same message must come from the same line.
            const Cfx::CfxResult e = cvtest::Thrown([&] { Load(text, l); });
            EXPECT_EQ(e.Hr(), E_UNEXPECTED);
            // The header, the model, then 999 levels of records: the 1001st level opens on the next line.
            const auto line = 3 + 999 * static_cast<std::size_t>(std::count(c.open.begin(), c.open.end(), '\n'));
            EXPECT_EQ(e.Description(), "QOR File Loader Error: Records are nested more than 1000 levels deep (QOR line " +
                                           std::to_string(line) + ")");
        }
    }
}

// Atoms with the same Switch value form one charge group, and that value is the record number of
// the group's centre. A value that names no record leaves the group with no centre. Groups come
// out ordered by switch value, not by the order they were read.
TEST(QorReader, ChargeGroups) {
    struct Case {
        const char* what;
        std::string body;
        std::size_t groups;
        std::vector<int> members;  // IDs of the first group's members
        // 0 works as "none" only because no record here is numbered 0.
        int centre;                // its centre's ID, 0 for none
    } cases[] = {
        {"two atoms, the centre a member",
         "  (2 Atom\n    (A I Switch 3)\n  )\n  (3 Atom\n    (A I Switch 3)\n  )\n  (4 Atom\n  )\n", 1, {2, 3}, 3},
        {"the centre outside the group", "  (2 Atom\n    (A I Switch 4)\n  )\n  (3 Atom\n    (A I Switch 4)\n  )\n  (4 Atom\n  )\n",
         1, {2, 3}, 4},
        {"a switch naming no record", "  (2 Atom\n    (A I Switch 9)\n  )\n", 1, {2}, 0},
        {"a huge switch at once", "  (2 Atom\n    (A I Switch 2000000000)\n  )\n  (3 Atom\n    (A I Switch 2147483647)\n  )\n", 2,
         {2}, 0},
        {"groups in increasing order", "  (2 Atom\n    (A I Switch 7)\n  )\n  (3 Atom\n    (A I Switch 3)\n  )\n", 2, {3}, 3},
        {"a dummy is a member and the centre",
         "  (2 Atom\n    (A C ACL \"113 X\")\n    (A I Switch 2)\n  )\n  (3 Atom\n    (A I Switch 2)\n  )\n", 1, {2, 3}, 2},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(Model(c.body), l);
        ASSERT_EQ(l.hr, S_OK) << c.what;
        auto groups = l.root.DescendentsOf<xxChargeGroup>();
        ASSERT_EQ(groups.size(), c.groups) << c.what;
        std::vector<int> ids;
        // Members are expected in file order.
        for (xxBondable* a : groups[0]->GetMembers()) ids.push_back(a->GetID());
        EXPECT_EQ(ids, c.members) << c.what;
        xxBondable* centre = groups[0]->GetSwitchingCenter();
        EXPECT_EQ(centre ? centre->GetID() : 0, c.centre) << c.what;
    }
}

// Atom1 and Atom2 name records by number. Type 2, 4 and 8 give double, triple and aromatic bonds;
// any other type gives a single bond. An end on the pi centre (record 4) makes a pi-system bond
// instead, and then the Type is ignored.
TEST(QorReader, Bonds) {
    const std::string atoms =
        "  (2 Atom\n    (A C ACL \"6 C\")\n  )\n  (3 Atom\n    (A C ACL \"6 C\")\n  )\n"
        "  (4 Atom\n    (A C ACL \"119 Cp\")\n  )\n";
    struct Case {
        const char* what;
        std::string bond;
        std::size_t bonds;
        xxBondType type;
        std::size_t piBonds;
    } cases[] = {
        {"single", "(A O Atom1 2)\n(A O Atom2 3)\n", 1, xxBondType::Single, 0},
        {"double", "(A O Atom1 2)\n(A O Atom2 3)\n(A I Type 2)\n", 1, xxBondType::Double, 0},
        {"triple", "(A O Atom1 2)\n(A O Atom2 3)\n(A I Type 4)\n", 1, xxBondType::Triple, 0},
        {"aromatic", "(A O Atom1 2)\n(A O Atom2 3)\n(A I Type 8)\n", 1, xxBondType::Aromatic, 0},
        {"other kinds are single", "(A O Atom1 2)\n(A O Atom2 3)\n(A I Type 3)\n", 1, xxBondType::Single, 0},
        {"an unknown end", "(A O Atom1 2)\n(A O Atom2 99)\n", 0, xxBondType::Single, 0},
        {"both ends one atom", "(A O Atom1 2)\n(A O Atom2 2)\n", 0, xxBondType::Single, 0},
        {"a periodic image without children", "(A O Atom1 2)\n(A O Atom2 3)\n(A C SymType \"Periodic\")\n", 0,
         xxBondType::Single, 0},
        {"a pi centre and a carbon", "(A O Atom1 4)\n(A O Atom2 3)\n(A I Type 2)\n", 0, xxBondType::Single, 1},
    };
    for (const Case& c : cases) {
        Loaded l;
        // The bond record comes after all three atoms, so both ends are already filed when it is
        // read.
        Load(Model(atoms + "  (5 Bond\n" + c.bond + "  )\n"), l);
        ASSERT_EQ(l.hr, S_OK) << c.what;
        auto bonds = l.root.DescendentsOf<xxBond>();
        ASSERT_EQ(bonds.size(), c.bonds) << c.what;
        if (!bonds.empty()) {
            EXPECT_EQ(bonds[0]->GetBondType(), c.type) << c.what;
        }
        EXPECT_EQ(l.root.DescendentsOf<xxPiSystemBond>().size(), c.piBonds) << c.what;
    }
    Loaded same;
    // A bond from an atom to itself is not made, and one warning line is added instead.
    Load(Model(atoms + "  (5 Bond\n(A O Atom1 2)\n(A O Atom2 2)\n  )\n"), same);
    EXPECT_EQ(same.warnings, "\nA bond that joins an atom to itself was not made\n");

    // The scratch record is reset for every bond; the label and identifier are kept.
    Loaded l;
    // Bond 6 names only Atom1, so no second bond is made from it. The Label keeps its first word,
    // "b1", and Id 40 replaces the record number.
    Load(Model(atoms + "  (5 Bond\n(A O Atom1 2)\n(A O Atom2 3)\n(A C Label \"b1 x\")\n(A I Id 40)\n  )\n"
                       "  (6 Bond\n(A O Atom1 3)\n  )\n"),
         l);
    ASSERT_EQ(l.hr, S_OK);
    auto bonds = l.root.DescendentsOf<xxBond>();
    ASSERT_EQ(bonds.size(), 1u);
    EXPECT_EQ(bonds[0]->GetName(), "b1");
    EXPECT_EQ(bonds[0]->GetID(), 40);
}

// A record number that does not fit an int is treated as absent. Its atom is still made but can't
// be named. The bond end 99999999999 finds nothing, so no bond is made. Two records numbered 2 are
// both read.
TEST(QorReader, RecordNumbersThatDoNotFitAreAbsent) {
    Loaded l;
    Load(Model("  (99999999999 Atom\n    (A C ACL \"6 C\")\n  )\n  (2 Atom\n  )\n  (2 Atom\n  )\n"
               "  (5 Bond\n    (A O Atom1 2)\n    (A O Atom2 99999999999)\n  )\n"),
         l);
    ASSERT_EQ(l.hr, S_OK);
    EXPECT_EQ(Atoms(l.root).size(), 3u);
    EXPECT_TRUE(l.root.DescendentsOf<xxBond>().empty());
}

// Record numbers far apart file their atoms as well as close ones, and the first
// atom filed under a number keeps it.
TEST(QorReader, BondsFindAtomsByAnyRecordNumber) {
    // Atom1 and Atom2 name the ends in order, so joined lists the Atom1 atom first. With both
    // atoms numbered 4, the first one keeps the number, the bond joins it to itself, and no bond
    // is made.
    struct Case {
        const char* what;
        std::string first, second;  // the atoms' record numbers
        std::string end1, end2;     // the bond's ends
        const char* joined;         // the names of the atoms bonded; "" for no bond
    } cases[] = {
        {"close", "2", "3", "2", "3", "a b"},
        {"the largest number", "2147483647", "2", "2", "2147483647", "b a"},
        {"zero", "5", "0", "0", "5", "b a"},
        {"far beyond the records read", "1000000", "3", "1000000", "3", "a b"},
        {"one number twice", "4", "4", "4", "4", ""},
    };
    for (const Case& c : cases) {
        Loaded l;
        Load(Model("  (" + c.first + " Atom\n    (A C Label \"a\")\n  )\n  (" + c.second +
                   " Atom\n    (A C Label \"b\")\n  )\n  (8 Bond\n    (A O Atom1 " + c.end1 + ")\n    (A O Atom2 " +
                   c.end2 + ")\n  )\n"),
             l);
        ASSERT_EQ(l.hr, S_OK) << c.what;
        const auto bonds = l.root.DescendentsOf<xxBond>();
        std::string joined;
        if (!bonds.empty()) {
            const auto ends = bonds[0]->GetAtoms();
            // GetAtoms returns the two ends, Atom1 first.
            joined = ends[0]->GetName() + " " + ends[1]->GetName();
        }
        EXPECT_EQ(joined, c.joined) << c.what;
    }
}

}  // namespace
