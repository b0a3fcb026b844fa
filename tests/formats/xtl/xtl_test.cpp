// The XTL crystal import: the reader's rules, the symmetry that completes the crystal, the
// component's errors and the insertion component, through the host stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/symmetry/builder.h"
#include "formats/xtl/xtl_reader.h"
#include "frame/clsids.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/recording_stream.h"

namespace {

using namespace cartovane;
using Fraction = std::array<double, 3>;

// Used only to turn the stored gamma from radians into degrees, and to check a 60 degree gamma
// against pi/3.
constexpr double kPi = 3.14159265358979323846;

// One import through the component into a fresh document named "crystal".
struct Imported {
    // Starts as a failure code, so a result the import never reached still reads as failed.
    HRESULT hr = E_FAIL;
    // Copied from the last error right after the import, before a later call can overwrite it.
    std::string description;
    // Kept parallel to severities: entry i of each comes from the same diagnostic message, in the
    // order it was posted.
    std::vector<std::string> warnings;
    std::vector<LONG> severities;
    // Kept alive so the tree the import built can be inspected after the call returns.
    CfxComPtr<host::Model3dDocument> document;

    // Definition and Fractions need a symmetry system in the tree, so call them only after a
    // successful import. Atoms alone returns an empty list when there is no system.
    xxMatterSymmetrySystem* System() const { return xxMatterSymmetrySystem::FirstOf(document->Tree()); }
    const xxSymmetryDefinition& Definition() const { return System()->GetSymmetryDefinition(); }
    std::vector<xxAtom3d*> Atoms() const { return System() ? System()->ChildrenOf<xxAtom3d>() : std::vector<xxAtom3d*>{}; }
    // Every atom's fractional position, each component in [0, 1), sorted.
    std::vector<Fraction> Fractions() const {
        // Positions are compared in fractional form, so the expected values do not depend on the
        // cell lengths.
        const xxTransformMatrix toFractional = Definition().GetCartesianToFractionalTransform();
        std::vector<Fraction> out;
        for (const xxAtom3d* atom : Atoms()) {
            const xxPoint3d f = toFractional.Apply(atom->GetXYZ());
            Fraction p{f.x, f.y, f.z};
            for (double& v : p) {
                // Folds each component into [0, 1): -0.1 becomes 0.9 and 1.25 becomes 0.25.
                v -= std::floor(v);
                // Rounding to six decimals makes positions made by different symmetry operators
                // compare equal despite floating noise. It can lift 0.9999999 to exactly 1.
                v = std::round(v * 1e6) / 1e6;
                // Folds a value that rounding lifted to 1 back to 0, so the range stays [0, 1).
                if (v >= 1) v -= 1;
            }
            out.push_back(p);
        }
        // std::array compares lexicographically, so the sorted list can be matched against an
        // expected list whatever order the atoms were created in.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Each test registers the library components and gets a new container root. That root's
// diagnostics collect every warning the importer posts.
class Xtl : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration must come before CreateConnected, which creates the importer by its prog
        // ID.
        cvtest::RegisterLibraryComponents();
        root = host::ContainerRoot::Create();
    }

    // The document name matters because every warning quotes it. The default "crystal" matches the
    // Warning helper, and an empty name triggers the importer's name failure.
    Imported Import(std::string_view text, const char* name = "crystal") {
        Imported result;
        result.document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        result.document->SetName(name);
        result.hr = ImportInto(static_cast<ISBDocumentRoot*>(result.document.Get()), text);
        result.description = Cfx::GetLastError().description;
        // ImportInto cleared the diagnostics first, so only this import's messages are copied, in
        // posting order.
        for (const host::DiagnosticMessage& m : root->Diagnostics().Messages()) {
            result.warnings.push_back(m.text);
            result.severities.push_back(m.severity);
        }
        return result;
    }

    // Both the diagnostics and the last error are reset first, so a warning or error left by an
    // earlier import in the same test cannot leak into the checks. The prog ID chooses between the
    // import component and the insertion component.
    HRESULT ImportInto(ISBDocumentRoot* document, std::string_view text, const char* progId = "SDCartovane.XTLImportExport") {
        root->Diagnostics().Clear();
        Cfx::SetLastError(S_OK);
        // The stream holds the text bytes exactly as given; no terminator is added.
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(text.begin(), text.end()));
        // Connecting the component to the root is what gives it a diagnostics sink; an empty
        // variant is passed as the options.
        return cvtest::CreateConnected<ISBImporter>(progId, *root.Get())->Import(stream.Get(), document, CfxVariant().Get());
    }

    CfxComPtr<host::ContainerRoot> root;
};

// Puts the document name "crystal" between the fixed parts of a message, the way the importer
// quotes it. A test that uses another name must build its text by hand.
std::string Warning(std::string_view before, std::string_view after) {
    return std::string(before) + "crystal" + std::string(after);
}
// Expected whenever the cell values cannot be used and the default cell is taken.
const std::string kCellWarning =
    Warning("Unable to parse the cell information in the XTL file ", ".  Default cell parameters will be used.");
const std::string kP1Warning = Warning("Unable to parse the symmetry information in the XTL file ", ".  Setting to P1.");
// A test below shows this is posted only once per import, even when OPERATORS appears several
// times.
const std::string kOperatorsWarning =
    Warning("The secondary SYMMETRY keyword OPERATORS is present in the XTL file ",
            ".  Use of this keyword is not currently supported.  You are advised to use the MATRIX secondary "
            "keyword instead.");
// Posted before kP1Warning when the listed matrices are not closed under composition.
const std::string kClosedWarning =
    Warning("The symmetry matrices in the XTL file ", " do not appear to form a closed group.");
const std::string kNoCoordinatesWarning = Warning("The XTL file ", " appears to have no coordinate information.");
// The singular text, used only for exactly one unknown atom; UnknownWarning gives the plural form.
const std::string kOneUnknownWarning =
    Warning("1 unknown atom was detected in the XTL file ",
            ".  It has been classified as element type Lr.  You are advised to change this atom to a more "
            "appropriate type before proceeding.");
// Plural form: a count of 3 gives "3 unknown atoms were detected in the XTL file crystal...".
std::string UnknownWarning(int count) {
    return std::to_string(count) +
           Warning(" unknown atoms were detected in the XTL file ",
                   ".  They have been classified as element type Lr.  You are advised to change these atoms to a "
                   "more appropriate type before proceeding.");
}

// Builds a complete three-dimensional file: a title, DIMENSION 3, cell values on their own
// indented line, one SYMMETRY line, a header and rows, ended by EOF. Each row must carry its own
// trailing newline.
std::string Crystal(std::string_view cell, std::string_view symmetry, std::string_view rows,
                    std::string_view header = "NAME X Y Z") {
    return "TITLE test\nDIMENSION 3\nCELL\n " + std::string(cell) + "\nSYMMETRY " + std::string(symmetry) +
           "\nATOMS\n" + std::string(header) + "\n" + std::string(rows) + "EOF\n";
}

// ---- the rules of the text -------------------------------------------------------------------

TEST(XtlRules, HeaderTokensNameColumnsByPrefixInTheirOrder) {
    // A header word picks its column by a case-insensitive prefix: "nam" reaches Name, and "XYZ"
    // and "Zeta" reach X and Z. Words that match no column become Skip, among them "CARTX",
    // "WEIGHT", and the two-letter "NA" and "CH", which reach neither Name nor Charge.
    struct Case {
        const char* token;
        xtl::Column column;
    };
    const Case cases[] = {
        {"NAME", xtl::Column::Name},     {"nam", xtl::Column::Name},        {"X", xtl::Column::X},
        {"XYZ", xtl::Column::X},         {"y", xtl::Column::Y},             {"Zeta", xtl::Column::Z},
        {"SCAT", xtl::Column::Scattering}, {"OCCUP", xtl::Column::Occupancy}, {"POTENTIAL", xtl::Column::Potential},
        {"CHARGE", xtl::Column::Charge}, {"TEMP", xtl::Column::Temperature}, {"SKIP", xtl::Column::Skip},
        {"CARX", xtl::Column::CartesianX}, {"cary", xtl::Column::CartesianY}, {"CARZ", xtl::Column::CartesianZ},
        {"BISO", xtl::Column::BIso},     {"UISO", xtl::Column::UIso},       {"&", xtl::Column::Continued},
        {"CARTX", xtl::Column::Skip},    {"NA", xtl::Column::Skip},         {"WEIGHT", xtl::Column::Skip},
        {"CH", xtl::Column::Skip},
    };
    for (const Case& c : cases) EXPECT_EQ(xtl::ColumnOf(c.token), c.column) << c.token;
}

// Only underscore spellings map, and trailing text is allowed: "C_UNIQUE_AXIS" gives C-Unique. A
// hyphen ("B-UNIQUE"), a short "HEX" and an unknown "ORIGIN_3" all give the empty qualifier.
TEST(XtlRules, QualifierValuesMapByPrefix) {
    struct Case {
        const char* value;
        const char* qualifier;
    };
    const Case cases[] = {
        {"A_UNIQUE", "A-Unique"},         {"b_unique", "B-Unique"},    {"C_UNIQUE_AXIS", "C-Unique"},
        {"ORIGIN_1", "Origin-1"},         {"Origin_2", "Origin-2"},    {"HEXAGONAL", "Hexagonal"},
        {"RHOMBOHEDRAL", "Rhombohedral"}, {"ORIGIN_3", ""},            {"HEX", ""},
        {"B-UNIQUE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xtl::QualifierOf(c.value), c.qualifier) << c.value;
}

// Case is ignored ("ca" gives calcium). "Cal" falls back to its first letter, carbon, and "NA+"
// gives nitrogen while "Na" gives sodium. A name that is empty, or starts with a digit or a
// parenthesis, gives no element. "Lr" is a real element, so it is never treated as unknown.
TEST(XtlRules, AtomNamesGiveElementsAfterTheCutAndTheFirstLetter) {
    struct Case {
        const char* name;
        // -1 stands for a null element pointer in the check below.
        int element;  // -1: unknown
    };
    const Case cases[] = {
        {"CA12", 20}, {"ca", 20},  {"Cl1", 17}, {"O(1)", 8},  {"O", 8},    {"Na", 11},  {"NA+", 7},
        {"Q1", -1},   {"1H", -1},  {"(1)", -1}, {"", -1},     {"Xx", -1},  {"C", 6},    {"Cu2+", 29},
        {"Cal", 6},   {"x1", -1},  {"Zz", -1},  {"Lr", 103},
    };
    for (const Case& c : cases) {
        const xxElement* element = xtl::ElementOfName(c.name);
        EXPECT_EQ(element ? element->number : -1, c.element) << c.name;
    }
}

// The first 'b' that follows a digit turns into a minus placed before that digit: "R3b" becomes
// "R-3". In "P6b2b" only the first b is rewritten. A b after a letter ("Pbca") or at the start
// ("b3") is left alone.
TEST(XtlRules, BarNotationRewritesTheFirstBAfterADigit) {
    struct Case {
        const char* label;
        const char* rewritten;
    };
    const Case cases[] = {
        {"R3b", "R-3"},   {"P4b2", "P-42"}, {"R3bm", "R-3m"}, {"Pbca", "Pbca"},
        {"b3", "b3"},     {"P6b2b", "P-62b"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xtl::BarNotation(c.label), c.rewritten) << c.label;
}

// With tolerance 0.1, the difference must lie within 10% of each value. For 60 and 66, the
// difference 6 fits within both 6 and 6.6. For 60 and 66.1, 6.1 exceeds 6. For 60 and 54, 6
// exceeds 5.4. Zero matches only zero exactly.
TEST(XtlRules, StrongClosenessHoldsRelativeToBothValues) {
    struct Case {
        double a, b;
        bool close;
    };
    const Case cases[] = {
        {60, 66, true},    {66, 60, true},    {60, 66.1, false}, {66.1, 60, false},
        {60, 54.6, true},  {60, 54, false},   {54, 60, false},   {90, 120, false},
        {60, 60, true},    {0, 0, true},      {0, 1e-9, false},
    };
    for (const Case& c : cases) EXPECT_EQ(xtl::CloseStrong(c.a, c.b, 0.1), c.close) << c.a << " " << c.b;
}

// ---- symmetry against crystallographic facts -----------------------------------------------

TEST_F(Xtl, GroupsCompleteTheCellAsTheTablesSay) {
    // atoms is the count after symmetry completes the cell; includes lists fractional positions
    // that must appear among the results.
    struct Case {
        const char* what;
        std::string text;
        std::size_t atoms;
        const char* group;  // the definition's group name; empty: not checked
        std::vector<Fraction> includes;
    };
    // e is the shift of an eighth between the two diamond origin choices; q and t are the quarter
    // and three-quarter coordinates.
    const double e = 1.0 / 8, q = 0.25, t = 0.75;
    // The eight silicon sites of the origin-1 setting, grown from one atom at 0, 0, 0.
    const std::vector<Fraction> diamond1 = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                                            {q, q, q}, {q, t, t},   {t, q, t},   {t, t, q}};
    std::vector<Fraction> diamond2;
    for (Fraction p : diamond1) {
        // Moves each site by -1/8 and wraps negatives: 0 becomes 0.875 and 0.25 becomes 0.125.
        // This gives the origin-2 sites grown from an atom at 1/8, 1/8, 1/8.
        for (double& v : p) v = v - e < 0 ? v - e + 1 : v - e;
        diamond2.push_back(p);
    }
    const std::string rockSalt = "Na 0 0 0\nCl 0.5 0.5 0.5\n";
    // A full cell listed row by row stays at 8 atoms, so generated copies that duplicate a listed
    // atom are not added. Si at the origin under origin 2 gives 16 atoms, which proves the
    // qualifier was applied. Rhombohedral axes give 1 atom where hexagonal axes give 3. For P21/c,
    // 0.1 0.2 0.3 maps to 0.9 0.7 0.2 with b unique and to 0.4 0.8 0.8 with c unique. Each MATRIX
    // lists nine entries row by row, then a translation.
    const Case cases[] = {
        {"rock salt by number", Crystal("5.6402 5.6402 5.6402 90 90 90", "NUMBER 225", rockSalt), 8, "Fm-3m", {{.5, .5, .5}}},
        {"rock salt listed whole",
         Crystal("5.6402 5.6402 5.6402 90 90 90", "NUMBER 225",
                 "Na 0 0 0\nNa 0 0.5 0.5\nNa 0.5 0 0.5\nNa 0.5 0.5 0\nCl 0.5 0.5 0.5\nCl 0.5 0 0\nCl 0 0.5 0\nCl 0 0 0.5\n"),
         8, "Fm-3m", {}},
        {"caesium chloride", Crystal("4.12 4.12 4.12 90 90 90", "LABEL Pm-3m", "Cs 0 0 0\nCl 0.5 0.5 0.5\n"), 2, "Pm-3m", {}},
        {"diamond, origin 1", Crystal("5.431 5.431 5.431 90 90 90", "LABEL Fd-3m QUALIFIER ORIGIN_1", "Si 0 0 0\n"), 8,
         "Fd-3m", diamond1},
        {"diamond, origin 2", Crystal("5.431 5.431 5.431 90 90 90", "LABEL Fd-3m QUALIFIER ORIGIN_2", "Si 0.125 0.125 0.125\n"),
         8, "Fd-3m", diamond2},
        {"origin 2 honoured", Crystal("5.431 5.431 5.431 90 90 90", "LABEL Fd-3m QUALIFIER ORIGIN_2", "Si 0 0 0\n"), 16,
         "Fd-3m", {}},
        {"a qualifier the group cannot carry",
         Crystal("5.6402 5.6402 5.6402 90 90 90", "LABEL Fm-3m QUALIFIER ORIGIN_2", rockSalt), 8, "Fm-3m", {}},
        {"rutile", Crystal("4.594 4.594 2.959 90 90 90", "LABEL P42/mnm", "Ti 0 0 0\nO 0.305 0.305 0\n"), 6, "P42/mnm",
         {{0.5, 0.5, 0.5}, {0.195, 0.805, 0.5}}},
        {"corundum", Crystal("4.759 4.759 12.991 90 90 120", "LABEL R-3c", "Al 0 0 0.352\nO 0.306 0 0.25\n"), 30, "R-3c", {}},
        {"rhombohedral axes chosen", Crystal("5 5 5 60 60 60", "LABEL R-3m", "C 0 0 0\n"), 1, "R-3m", {}},
        {"hexagonal axes kept", Crystal("4 4 10 90 90 120", "LABEL R-3m", "C 0 0 0\n"), 3, "R-3m", {}},
        {"bar notation, rhombohedral", Crystal("5 5 5 60 60 60", "LABEL R3b", "C 0 0 0\n"), 1, "R-3", {}},
        {"bar notation, hexagonal", Crystal("5 5 12 90 90 120", "LABEL R3b", "C 0 0 0\n"), 3, "R-3", {}},
        {"b unique", Crystal("5 6 7 90 90 90", "NUMBER 14 QUALIFIER B_UNIQUE", "C 0.1 0.2 0.3\n"), 4, "", {{0.9, 0.7, 0.2}}},
        {"c unique", Crystal("5 6 7 90 90 90", "NUMBER 14 QUALIFIER C_UNIQUE", "C 0.1 0.2 0.3\n"), 4, "", {{0.4, 0.8, 0.8}}},
        {"operators of P21/c",
         "CELL 5 6 7 90 90 90\n"
         "SYMMETRY MATRIX 1 0 0 0 1 0 0 0 1 0 0 0\n"
         "SYMMETRY MATRIX -1 0 0 0 1 0 0 0 -1 0 0.5 0.5\n"
         "SYMMETRY MATRIX -1 0 0 0 -1 0 0 0 -1 0 0 0\n"
         "SYMMETRY MATRIX 1 0 0 0 -1 0 0 0 1 0 0.5 0.5\n"
         "ATOMS\nNAME X Y Z\nC 0.1 0.2 0.3\n",
         4, "P21/c", {{0.9, 0.7, 0.2}}},
        {"plane group", "CELL 10 10 90\nSYMMETRY LABEL p4mm\nATOMS\nNAME X Y Z\nC 0.1 0.2 0\n", 8, "p4mm", {{0.8, 0.9, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported imported = Import(c.text);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        EXPECT_EQ(imported.Atoms().size(), c.atoms);
        // An empty group name skips the name check; the unique-axis cases use this.
        if (*c.group) {
            EXPECT_EQ(imported.Definition().GetGroupName(), c.group);
        }
        const std::vector<Fraction> fractions = imported.Fractions();
        for (const Fraction& p : c.includes) {
            // The tolerance of 1e-5 sits above the six-decimal rounding done in Fractions.
            const bool found = std::any_of(fractions.begin(), fractions.end(), [&](const Fraction& f) {
                return std::fabs(f[0] - p[0]) < 1e-5 && std::fabs(f[1] - p[1]) < 1e-5 && std::fabs(f[2] - p[2]) < 1e-5;
            });
            EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2];
        }
        // The diamond cases that yield 8 atoms are compared site by site against the whole sorted
        // list. "origin 2 honoured" has 16 atoms and is left out by its count.
        if (c.atoms == 8 && std::string(c.what).starts_with("diamond")) {
            std::vector<Fraction> expected = std::string(c.what) == "diamond, origin 1" ? diamond1 : diamond2;
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(fractions.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(fractions[i][k], expected[i][k], 1e-5) << i;
        }
        // Every case must import without a warning. The streamed message, and so front(), is
        // evaluated only when the check fails, that is when the list is not empty.
        EXPECT_TRUE(imported.warnings.empty()) << imported.warnings.front();
    }
}

TEST_F(Xtl, RhombohedralSettingsAndQualifiersShowInTheDefinition) {
    struct Case {
        const char* what;
        std::string text;
        const char* qualifier;
        int number;
    };
    // With no qualifier given, the cell decides: equal edges at 60 degrees give Rhombohedral, and
    // 90 90 120 gives Hexagonal. Fd-3m defaults to Origin-1. NUMBER 225 followed by LABEL Pm-3m
    // yields 221, so the label wins over the number.
    const Case cases[] = {
        {"rhombohedral by cell", Crystal("5 5 5 60 60 60", "LABEL R-3m", "C 0 0 0\n"), "Rhombohedral", 166},
        {"hexagonal by cell", Crystal("4 4 10 90 90 120", "LABEL R-3m", "C 0 0 0\n"), "Hexagonal", 166},
        {"by number", Crystal("5 5 5 60 60 60", "NUMBER 166", "C 0 0 0\n"), "Rhombohedral", 166},
        {"given hexagonal", Crystal("4 4 10 90 90 120", "NUMBER 166 QUALIFIER HEXAGONAL", "C 0 0 0\n"), "Hexagonal", 166},
        {"origin 2", Crystal("5.431 5.431 5.431 90 90 90", "LABEL Fd-3m QUALIFIER ORIGIN_2", "Si 0 0 0\n"), "Origin-2", 227},
        {"origin 1 by default", Crystal("5.431 5.431 5.431 90 90 90", "LABEL Fd-3m", "Si 0 0 0\n"), "Origin-1", 227},
        {"label before number", Crystal("5 5 5 90 90 90", "NUMBER 225 LABEL Pm-3m", "C 0 0 0\n"), "", 221},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported imported = Import(c.text);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        EXPECT_EQ(imported.Definition().GetQualifier(), c.qualifier);
        EXPECT_EQ(imported.Definition().GetITNumber(), c.number);
    }
}

TEST_F(Xtl, OperatorsThatFormNoGroupFallBackToP1) {
    struct Case {
        const char* what;
        std::string symmetry;
        std::vector<std::string> warnings;
        const char* group;
    };
    // The second case shows a word in a matrix repeating the value before it ("half" after 0.5
    // reads as 0.5), and that values past twelve are ignored. In the nine-value case the
    // translation is zero. A keyword with no value after it is ignored without a warning.
    const Case cases[] = {
        {"one operator short",
         "CELL 5 6 7 90 90 90\nSYMMETRY MATRIX 1 0 0 0 1 0 0 0 1 0 0 0\nSYMMETRY MATRIX -1 0 0 0 1 0 0 0 -1 0 0.5 0.5\n"
         "SYMMETRY MATRIX -1 0 0 0 -1 0 0 0 -1 0 0 0\n",
         {kClosedWarning, kP1Warning}, "P1"},
        {"a non-number repeats the value before it",
         "CELL 5 6 7 90 90 90\nSYMMETRY MATRIX 1 0 0 0 1 0 0 0 1 0 0 0\nSYMMETRY MATRIX -1 0 0 0 1 0 0 0 -1 0 0.5 half\n"
         "SYMMETRY MATRIX -1 0 0 0 -1 0 0 0 -1\nSYMMETRY MATRIX 1 0 0 0 -1 0 0 0 1 0 0.5 0.5 7 7 7\n",
         {}, "P21/c"},
        {"nine values and a custom group",
         // A group no setting of the database lists in this basis: a 3-fold axis along x only.
         "CELL 5 6 6 120 90 90\nSYMMETRY MATRIX 1 0 0 0 1 0 0 0 1\nSYMMETRY MATRIX 1 0 0 0 0 -1 0 1 -1\n"
         "SYMMETRY MATRIX 1 0 0 0 -1 1 0 -1 0\n",
         {}, ""},
        {"nothing given", "CELL 5 6 7 90 90 90\nSYMMETRY LABEL (unknown)\n", {kP1Warning}, "P1"},
        {"an unknown label", "CELL 5 6 7 90 90 90\nSYMMETRY LABEL Qq7 NUMBER 0\n", {kP1Warning}, "P1"},
        {"(UNKNOWN) in another case", "CELL 5 6 7 90 90 90\nSYMMETRY LABEL (UNKNOWN)Pm-3m\n", {kP1Warning}, "P1"},
        {"operators keyword warns once",
         "CELL 5 6 7 90 90 90\nSYMMETRY OPERATORS OPERATORS LABEL P1\nSYMMETRY OPERATORS\n", {kOperatorsWarning}, "P1"},
        {"a keyword without value", "CELL 5 6 7 90 90 90\nSYMMETRY LABEL P-1 NUMBER\n", {}, "P-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets the same single atom, so only the symmetry lines differ.
        const Imported imported = Import(c.symmetry + "ATOMS\nNAME X Y Z\nC 0.1 0.2 0.3\n");
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        EXPECT_EQ(imported.warnings, c.warnings);
        if (*c.group) {
            EXPECT_EQ(imported.Definition().GetGroupName(), c.group);
        }
        // All these cells have six values, so the dimension stays 3 even when the group falls
        // back.
        EXPECT_EQ(imported.Definition().GetDimension(), 3);
    }
}

// ---- cell --------------------------------------------------------------------------------------

TEST_F(Xtl, CellValuesFollowTheCountRules) {
    struct Case {
        const char* what;
        std::string text;
        int dimension;
        std::array<double, 3> lengths;  // a, b, c (c unused in 2-D)
        double gammaDegrees;
        bool warned;
    };
    // Wraps a cell line with P1 and one atom, so only the cell handling varies between cases.
    const auto file = [](std::string_view head) {
        return std::string(head) + "SYMMETRY LABEL P1\nATOMS\nNAME X Y Z\nC 0 0 0\n";
    };
    // The default cell is 10 10 10 with right angles. Exactly three values that all count give a
    // 2-D cell (a, b, gamma), but three values plus a zero stay 3-D on the defaults without a
    // warning. Four or five values keep the lengths, set right angles and warn. Zero, infinity,
    // 0.0001 and words are dropped before counting. Values on the next line are read only when the
    // keyword line has none. DIM 2 with six values falls back to the defaults and warns.
    const Case cases[] = {
        {"three clean values are 2-D", file("CELL 10 11 80\n"), 2, {10, 11, 0}, 80, false},
        {"three values with a fault stay 3-D", file("CELL 10 11 0 80\n"), 3, {10, 10, 10}, 90, false},
        {"four values get right angles", file("CELL 10 11 12 80\n"), 3, {10, 11, 12}, 90, true},
        {"five values", file("CELL 10 11 12 80 85\n"), 3, {10, 11, 12}, 90, true},
        {"six values", file("CELL 10 11 12 80 85 95\n"), 3, {10, 11, 12}, 95, false},
        {"seven values are cut", file("CELL 10 11 12 80 85 95 99\n"), 3, {10, 11, 12}, 95, false},
        {"two values", file("CELL 10 11\n"), 3, {10, 10, 10}, 90, true},
        {"no value", file("CELL\n"), 3, {10, 10, 10}, 90, true},
        {"small values and words do not count", file("CELL 10 0.0001 11 x 12 80 85 95\n"), 3, {10, 11, 12}, 95, false},
        {"values on the next line", file("CELL\n 10 11 12 80 85 95\n"), 3, {10, 11, 12}, 95, false},
        {"values beside the keyword win", file("CELL 10 11 12 80 85 95\n 1 2 3 4 5 6\n"), 3, {10, 11, 12}, 95, false},
        {"a section after an empty cell line", "CELL\nSYMMETRY LABEL Pm-3m\nATOMS\nNAME X Y Z\nC 0 0 0\n", 3,
         {10, 10, 10}, 90, true},
        {"DIM 3 with three values", file("DIMENSION 3\nCELL 10 11 12\n"), 3, {10, 11, 12}, 90, true},
        {"DIM 2 with six values", file("DIMENSION 2\nCELL 10 11 12 90 90 90\n"), 2, {10, 10, 0}, 90, true},
        {"DIM 2 after three values", file("CELL 10 11 80\nDIM 2\n"), 2, {10, 11, 0}, 80, false},
        {"angles that close no cell", file("CELL 10 11 12 170 170 170\n"), 3, {10, 10, 10}, 90, true},
        {"infinite values do not count", file("CELL 10 11 12 inf 80 85 95\n"), 3, {10, 11, 12}, 95, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported imported = Import(c.text);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        const xxSymmetryDefinition& definition = imported.Definition();
        EXPECT_EQ(definition.GetDimension(), c.dimension);
        EXPECT_NEAR(definition.GetA(), c.lengths[0], 1e-9);
        EXPECT_NEAR(definition.GetB(), c.lengths[1], 1e-9);
        // c is checked only in 3-D, where it is meaningful.
        if (c.dimension == 3) {
            EXPECT_NEAR(definition.GetC(), c.lengths[2], 1e-9);
        }
        EXPECT_NEAR(definition.GetGamma() * 180 / kPi, c.gammaDegrees, 1e-9);
        // Only the presence of the cell warning is checked; any other warnings are ignored here.
        const bool warned = std::find(imported.warnings.begin(), imported.warnings.end(), kCellWarning) !=
                            imported.warnings.end();
        EXPECT_EQ(warned, c.warned);
    }
}

// ---- errors --------------------------------------------------------------------------------------

TEST_F(Xtl, FilesItCannotTakeFailWithTheirTexts) {
    struct Case {
        const char* what;
        std::string text;
        HRESULT hr;
        const char* description;
    };
    // Every case is rejected with E_ABORT and an exact message. A number that is not an integer
    // ("14.0") or that lies outside the accepted range is quoted verbatim, and an empty dimension
    // gives "()".
    const Case cases[] = {
        {"empty", "", E_ABORT, "The file appears to be empty."},
        {"title only", "TITLE nothing here\n", E_ABORT, "The file appears to contain no structural data."},
        {"unknown lines only", "HELLO\nWORLD\n\n", E_ABORT, "The file appears to contain no structural data."},
        {"atoms without header", "TITLE x\nATOMS\n", E_ABORT, "The file appears to contain no structural data."},
        {"number 231", "SYMMETRY NUMBER 231\n", E_ABORT, "Invalid symmetry number (231)."},
        {"number -1", "SYMMETRY NUMBER -1\n", E_ABORT, "Invalid symmetry number (-1)."},
        {"number not a number", "SYMMETRY NUMBER 14.0\n", E_ABORT, "Invalid symmetry number (14.0)."},
        {"dimension 4", "DIMENSION 4\n", E_ABORT, "Invalid dimension (4)."},
        {"dimension missing", "DIMENSION\n", E_ABORT, "Invalid dimension ()."},
        // The value is quoted as it stands, never read as part of the text around it.
        {"dimension with a placeholder", "DIMENSION %1%%\n", E_ABORT, "Invalid dimension (%1%%)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported imported = Import(c.text);
        EXPECT_EQ(imported.hr, c.hr);
        EXPECT_EQ(imported.description, c.description);
        // A rejected file leaves the document tree empty.
        EXPECT_EQ(imported.document->Tree().NumChildren(), 0u);
        // The error is attributed to the importer's class id.
        EXPECT_EQ(Cfx::GetLastError().clsid, CLSID_XTLImportExport);
    }
    // 230 is the highest number accepted, and it names Ia-3d.
    const Imported accepted = Import("SYMMETRY NUMBER 230\nATOMS\nNAME X Y Z\nC 0.125 0.125 0.125\n");
    EXPECT_EQ(accepted.hr, S_OK) << accepted.description;
    EXPECT_EQ(accepted.Definition().GetGroupName(), "Ia-3d");
}

TEST_F(Xtl, TheComponentsOwnFailures) {
    // The unknown atom Q1 would warn, but each failure below stops the import before any atom is
    // added.
    const std::string file = Crystal("5 5 5 90 90 90", "LABEL Pm-3m", "Q1 0 0 0\n");
    // No document.
    EXPECT_EQ(ImportInto(nullptr, file), E_INVALIDARG);
    EXPECT_EQ(Cfx::GetLastError().description, "Cannot access document root.");

    // A document that gives no tree.
    CfxComPtr<cvtest::ForwardingDocument> noTree =
        cvtest::ForwardingDocument::Over(host::Model3dDocument::Create(kAtomistic3dDocumentProgID));
    // Makes the wrapping document report no tree, which the importer answers with E_UNEXPECTED.
    noTree->nullTree = true;
    EXPECT_EQ(ImportInto(static_cast<ISBDocumentRoot*>(noTree.Get()), file), E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "Cannot access underlying document.");

    // A document with neither a file nor a name.
    const Imported unnamed = Import(file, "");
    EXPECT_EQ(unnamed.hr, E_ABORT);
    EXPECT_EQ(unnamed.description, "Cannot extract name of document.");

    // A failing size query gives the stream's own failure.
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    document->SetName("crystal");
    cvtest::RecordingStream failing(file);
    // The first size query fails with STG_E_READFAULT, and the importer returns that code
    // unchanged.
    failing.FailNth(cvtest::RecordingStream::Op::GetSize, 1, STG_E_READFAULT);
    CfxComPtr<ISBImporter> importer = cvtest::CreateConnected<ISBImporter>("SDCartovane.XTLImportExport", *root.Get());
    EXPECT_EQ(importer->Import(&failing, static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()),
              STG_E_READFAULT);

    // Not connected to a container root.
    CfxComPtr<ISBImporter> unconnected;
    // Created without a container root, so there is nowhere to post diagnostics.
    ASSERT_EQ(Cfx::CfxCreateImpl("SDCartovane.XTLImportExport", nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter,
                                 unconnected.OutVoid(), false),
              S_OK);
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(file.begin(), file.end()));
    EXPECT_EQ(unconnected->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()),
              E_UNEXPECTED);
    EXPECT_EQ(Cfx::GetLastError().description, "No container root is connected");
    // None of the failures above added anything to the document.
    EXPECT_EQ(document->Tree().NumChildren(), 0u);
}

TEST_F(Xtl, AWarningThatCannotBePostedFailsTheImportAndLeavesTheDocument) {
    // Two warnings: the cell's and the unknown atom's.
    const std::string file = "CELL 10 11 12 80\nSYMMETRY LABEL P1\nATOMS\nNAME X Y Z\nQ1 0 0 0\n";
    // Posting fails from the first or from the second warning, so both the earliest and a later
    // failure are covered.
    for (int failFrom : {1, 2}) {
        SCOPED_TRACE(failFrom);
        CfxComPtr<cvtest::TestContainerRoot> failingRoot = cvtest::TestContainerRoot::Create();
        CfxComPtr<cvtest::FailingDiagnostics> diagnostics = cvtest::FailingDiagnostics::Create(failFrom);
        failingRoot->SetDiagnosticsManager(diagnostics.Get());
        CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
        document->SetName("crystal");
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(file.begin(), file.end()));
        CfxComPtr<ISBImporter> importer =
            cvtest::CreateConnected<ISBImporter>("SDCartovane.XTLImportExport", *failingRoot.Get());
        EXPECT_EQ(importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), CfxVariant().Get()),
                  E_ABORT);
        EXPECT_EQ(Cfx::GetLastError().description, "Unable to log error message.");
        // Posts made before the failing one went through: failFrom - 1 of them.
        EXPECT_EQ(diagnostics->posted.size(), static_cast<std::size_t>(failFrom - 1));
        // Even when one warning was already posted, no atoms remain in the document.
        EXPECT_EQ(document->Tree().NumChildren(), 0u);
    }
}

// ---- columns and rows ------------------------------------------------------------------------

TEST_F(Xtl, RowsAreReadByTheirColumns) {
    // The defaults describe a plain row: occupancy 1, charge 0, B 0 and no thermal factor applied.
    struct Expected {
        std::string name;
        xxPoint3d position;
        double occupancy = 1, charge = 0, bFactor = 0;
        int appliedTF = xxAtom3d::kNoTF;
    };
    struct Case {
        const char* what;
        std::string header, rows;
        std::vector<Expected> atoms;
        std::vector<std::string> warnings;
    };
    // A cube of 10 with P1: fractional 0.1 is 1 Angstrom.
    const Case cases[] = {
        {"all the columns", "NAME X Y Z OCCUP CHARGE TEMP", "Na1 0.1 0.2 0.3 0.5 -1.5 2.5\n",
         {{"Na1", {1, 2, 3}, 0.5, -1.5, 2.5, xxAtom3d::kIsotropicTF}}, {}},
        {"continued header and rows", "NAME X Y &\nZ OCC", "Na1 0.1 0.2 &\n0.3 0.25\nCl1 0.4 0.5 &\n0.6 1\n",
         {{"Na1", {1, 2, 3}, 0.25}, {"Cl1", {4, 5, 6}, 1}}, {}},
        {"a continued row too short at the first line", "NAME X Y &\nZ", "Na1 0.1\nCl1 0.4 0.5 &\n0.6\n",
         {{"Cl1", {4, 5, 6}}}, {}},
        {"a two-token scattering factor", "NAME X Y Z SCAT OCC", "Na1 0.1 0.2 0.3 Na 1+ 0.5\nCl1 0.4 0.5 0.6 Cl 0.75\n",
         {{"Na1", {1, 2, 3}, 0.5}, {"Cl1", {4, 5, 6}, 0.75}}, {}},
        {"short rows are dropped", "NAME X Y Z", "Na1 0.1 0.2\nCl1 0.4 0.5 0.6\n", {{"Cl1", {4, 5, 6}}}, {}},
        {"section keywords in the rows", "NAME X Y Z",
         "Na1 0.1 0.2 0.3\nEOF\nEND\nTITLE again\nCELL 3 3 3\nSYMMETRY NUMBER 999\nSKIP\nCl1 0.4 0.5 0.6\n",
         {{"Na1", {1, 2, 3}}, {"Cl1", {4, 5, 6}}}, {}},
        {"UISO in single precision", "NAME X Y Z UISO", "C1 0 0 0 0.01\n",
         {{"C1", {0, 0, 0}, 1, 0, static_cast<double>(0.01f * 78.95683f), xxAtom3d::kIsotropicTF}}, {}},
        {"BISO", "NAME X Y Z BISO", "C1 0 0 0 1.25\n", {{"C1", {0, 0, 0}, 1, 0, 1.25, xxAtom3d::kIsotropicTF}}, {}},
        {"fractional before Cartesian", "NAME CARX CARY CARZ X Y Z", "C1 7 8 9 0.1 0.2 0.3\n", {{"C1", {1, 2, 3}}}, {}},
        {"Cartesian alone", "NAME CARX CARY CARZ", "C1 7 8 9\n", {{"C1", {7, 8, 9}}}, {}},
        {"no coordinates", "NAME OCC", "C1 0.5\n", {{"C1", {0, 0, 0}, 0.5}}, {kNoCoordinatesWarning}},
        {"rows the model cannot take", "NAME X Y Z OCC",
         "C1 0.1 0.2 0.3 1\nC2 1/2 0 0 1\nC3 0 0 0 1.5\nC4 0 0 nan 1\nC5 0 0 0 -0.1\nC6 0.4 0.5 0.6 0\n",
         {{"C1", {1, 2, 3}, 1}, {"C6", {4, 5, 6}, 0}},
         {Warning("4 atom rows of the XTL file ", " could not be read and were skipped.")}},
        {"one row skipped", "NAME X Y Z CHARGE", "C1 0 0 0 1e999\n", {},
         {Warning("1 atom row of the XTL file ", " could not be read and was skipped.")}},
        {"tabs and CR LF", "NAME\tX\tY\tZ\r", "C1\t0.1\t0.2\t0.3\r\nO1 0.4 0.5 0.6\r\n",
         {{"C1", {1, 2, 3}}, {"O1", {4, 5, 6}}}, {}},
        {"a line over 255 characters", "NAME X Y Z", "C1 0.1 0.2" + std::string(300, ' ') + "0.3\n",
         {{"C1", {1, 2, 3}}}, {}},
    };
    // An '&' joins a line to the next; a short row without one ("Na1 0.1") is dropped. SCAT takes
    // "Na 1+" as well as "Cl" before the OCC value. Section keywords inside the rows, even
    // SYMMETRY NUMBER 999, are ignored. Fractional coordinates win over Cartesian ones. Occupancy
    // 1.5 or -0.1, NaN, "1/2" and an overflowing charge skip the row and are counted; occupancy 0
    // is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 10 Angstrom cube with P1 keeps each row as a single atom, at ten times its fractional
        // position.
        const Imported imported =
            Import("CELL 10 10 10 90 90 90\nSYMMETRY LABEL P1\nATOMS\n" + c.header + "\n" + c.rows);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        // Exact equality, so any extra warning fails the case.
        EXPECT_EQ(imported.warnings, c.warnings);
        const std::vector<xxAtom3d*> atoms = imported.Atoms();
        ASSERT_EQ(atoms.size(), c.atoms.size());
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            const Expected& e = c.atoms[i];
            const xxAtom3d& atom = *atoms[i];
            EXPECT_EQ(atom.GetName(), e.name);
            EXPECT_NEAR(atom.GetXYZ().x, e.position.x, 1e-9) << e.name;
            EXPECT_NEAR(atom.GetXYZ().y, e.position.y, 1e-9) << e.name;
            EXPECT_NEAR(atom.GetXYZ().z, e.position.z, 1e-9) << e.name;
            EXPECT_DOUBLE_EQ(atom.GetOccupancy(), e.occupancy) << e.name;
            EXPECT_DOUBLE_EQ(atom.GetCharge(), e.charge) << e.name;
            // 1e-6 absorbs the single-precision product used for UISO.
            EXPECT_NEAR(atom.GetIsotropicTF(xxAtom3d::kTFFormatB), e.bFactor, 1e-6) << e.name;
            EXPECT_EQ(atom.GetAppliedTF(), e.appliedTF) << e.name;
        }
    }
}

// B = 8 pi^2 U, and 78.95683 is 8 pi^2 in single precision: 0.01 * 78.95683 is about 0.7896.
TEST_F(Xtl, UisoOfAHundredthIsAboutPointSevenNineInB) {
    const Imported imported =
        Import("CELL 10 10 10 90 90 90\nSYMMETRY LABEL P1\nATOMS\nNAME X Y Z UISO\nC1 0 0 0 0.01\n");
    ASSERT_EQ(imported.Atoms().size(), 1u);
    EXPECT_NEAR(imported.Atoms()[0]->GetIsotropicTF(xxAtom3d::kTFFormatB), 0.7896, 1e-4);
}

TEST_F(Xtl, UnknownAtomsBecomeLawrenciumAndAreCounted) {
    struct Case {
        std::string rows;
        std::vector<int> elements;
        std::vector<std::string> warnings;
    };
    // Unknown names become element 103 and are counted, with the singular or plural text. A real
    // "Lr" is not counted as unknown.
    const Case cases[] = {
        {"CA12 0 0 0\nO(1) 0.5 0 0\n", {20, 8}, {}},
        {"Q1 0 0 0\nO(1) 0.5 0 0\n", {103, 8}, {kOneUnknownWarning}},
        {"Q1 0 0 0\n9Z 0.5 0 0\n(1) 0 0.5 0\n", {103, 103, 103}, {UnknownWarning(3)}},
        {"Lr 0 0 0\n", {103}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const Imported imported = Import("CELL 10 10 10 90 90 90\nSYMMETRY LABEL P1\nATOMS\nNAME X Y Z\n" + c.rows);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        std::vector<int> elements;
        for (const xxAtom3d* atom : imported.Atoms()) elements.push_back(atom->GetElementNumber());
        EXPECT_EQ(elements, c.elements);
        EXPECT_EQ(imported.warnings, c.warnings);
    }
}

TEST_F(Xtl, WarningsArePostedInTheOrderCollectedWithSeverityTwo) {
    // The cell has four values, OPERATORS is present, Qq7 is an unknown label, Na's occupancy 1.5
    // skips that row, Q1 is unknown, and there are no coordinates.
    const Imported imported = Import(
        "CELL 10 11 12 80\nSYMMETRY OPERATORS LABEL Qq7\nATOMS\nNAME OCC\nQ1 0.5\nNa 1.5\n");
    ASSERT_EQ(imported.hr, S_OK) << imported.description;
    // Warnings follow the order in which they are collected, from cell to symmetry to rows. The
    // skipped-row count comes before the unknown atom, and the missing coordinates come last.
    const std::vector<std::string> expected = {
        kCellWarning, kOperatorsWarning, kP1Warning,
        Warning("1 atom row of the XTL file ", " could not be read and was skipped."), kOneUnknownWarning,
        kNoCoordinatesWarning};
    EXPECT_EQ(imported.warnings, expected);
    for (LONG severity : imported.severities) EXPECT_EQ(severity, 2);
    for (const host::DiagnosticMessage& m : root->Diagnostics().Messages()) EXPECT_EQ(m.source, "XTL importer");
}

TEST_F(Xtl, ACellTheGroupDoesNotKeepGivesP1AndKeepsTheRows) {
    // Pm-3m needs a cubic cell, so 5 6 7 falls back to P1. The two rows are kept as two atoms,
    // unexpanded, and the cell keeps b = 6.
    const Imported imported = Import(Crystal("5 6 7 90 90 90", "LABEL Pm-3m", "Cs 0 0 0\nCl 0.5 0.5 0.5\n"));
    ASSERT_EQ(imported.hr, S_OK) << imported.description;
    EXPECT_EQ(imported.warnings, std::vector<std::string>{kP1Warning});
    EXPECT_EQ(imported.Definition().GetGroupName(), "P1");
    EXPECT_EQ(imported.Atoms().size(), 2u);
    EXPECT_NEAR(imported.Definition().GetB(), 6, 1e-12);
}

TEST_F(Xtl, TwoDimensionalFilesGetPlaneGroups) {
    struct Case {
        const char* what;
        std::string text;
        const char* group;
        std::size_t atoms;
        std::vector<std::string> warnings;
    };
    // Three cell values make the file 2-D. Plane group 11 is p4mm, which grows one general atom
    // into 8. The fallback names the lowercase p1 but posts the same P1 text. Nine-value matrices
    // define p2.
    const Case cases[] = {
        {"by name", "CELL 10 10 90\nSYMMETRY LABEL p4mm\nATOMS\nNAME X Y Z\nC 0.1 0.2 0\n", "p4mm", 8, {}},
        {"by number", "CELL 10 10 90\nSYMMETRY NUMBER 11\nATOMS\nNAME X Y Z\nC 0.1 0.2 0\n", "p4mm", 8, {}},
        {"fallback", "CELL 10 12 80\nATOMS\nNAME X Y Z\nC 0.1 0.2 0\n", "p1", 1, {kP1Warning}},
        {"operators of p2",
         "CELL 10 12 80\nSYMMETRY MATRIX 1 0 0 0 1 0 0 0 1\nSYMMETRY MATRIX -1 0 0 0 -1 0 0 0 1\n"
         "ATOMS\nNAME X Y Z\nC 0.1 0.2 0\n",
         "p2", 2, {}},
        {"Cartesian rows lie in the xy plane", "CELL 10 10 90\nSYMMETRY LABEL p1\nATOMS\nNAME CARX CARY CARZ\nC 1 2 0\n",
         "p1", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported imported = Import(c.text);
        ASSERT_EQ(imported.hr, S_OK) << imported.description;
        EXPECT_EQ(imported.Definition().GetDimension(), 2);
        EXPECT_EQ(imported.Definition().GetGroupName(), c.group);
        EXPECT_EQ(imported.Atoms().size(), c.atoms);
        EXPECT_EQ(imported.warnings, c.warnings);
    }
    const Imported cartesian = Import("CELL 10 10 90\nSYMMETRY LABEL p1\nATOMS\nNAME CARX CARY CARZ\nC 1 2 0\n");
    // Cartesian rows in 2-D place the lattice in the xy orientation.
    EXPECT_EQ(cartesian.Definition().GetOrientationConvention(), xxLatticeOrientation::kXY);
    const Imported fractional = Import("CELL 10 12 60\nSYMMETRY LABEL p1\nATOMS\nNAME X Y Z\nC 1 0 0\n");
    // The 2-D gamma is stored in radians: 60 degrees is pi/3.
    EXPECT_NEAR(fractional.Definition().GetGamma(), kPi / 3, 1e-12);
    EXPECT_NEAR(fractional.Definition().GetB(), 12, 1e-12);
}

// ---- insertion -----------------------------------------------------------------------------------

TEST_F(Xtl, InsertionAddsTheCrystalAfterWhatTheOpenDocumentHolds) {
    // The insertion component adds to a document that already holds a child.
    CfxComPtr<host::Model3dDocument> open = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    open->SetURL("/models/open model.xsd");
    // The existing child must keep first place after the insertion.
    open->Tree().CreateChild<xxMultiScaleMolecule>().SetName("already there");
    // Q1 makes exactly one warning, which shows the name used in messages.
    const std::string file = Crystal("5.6402 5.6402 5.6402 90 90 90", "NUMBER 225", "Na 0 0 0\nQ1 0.5 0.5 0.5\n");
    ASSERT_EQ(ImportInto(static_cast<ISBDocumentRoot*>(open.Get()), file, "SDCartovane.XTLToXODImport"), S_OK)
        << Cfx::GetLastError().description;
    const xxTreeRoot& tree = open->Tree();
    // The crystal is added after the existing child rather than replacing it.
    ASSERT_EQ(tree.NumChildren(), 2u);
    EXPECT_EQ(tree.GetChild(0).GetName(), "already there");
    const xxMatterSymmetrySystem* system = xxMatterSymmetrySystem::FirstOf(tree);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->ChildrenOf<xxAtom3d>().size(), 8u);
    ASSERT_EQ(root->Diagnostics().Messages().size(), 1u);
    // The name in the message is the URL's file name without its extension, space included.
    EXPECT_NE(root->Diagnostics().Messages()[0].text.find("in the XTL file open model."), std::string::npos);
}

}  // namespace
