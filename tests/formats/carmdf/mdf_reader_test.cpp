// The MDF part of xxLoadCAR: topology records and bonds, the failures of each section and what
// survives them, the symmetry section, and bonds to symmetry images.
#include <gtest/gtest.h>

#include <functional>

#include "car_load_support.h"
#include "datamodel/symmetry/system.h"
#include "frame/messages.h"

namespace msg = cartovane::msg;
using namespace cvtest::carmdf;

namespace {

// Water (atoms 1-3) and an ethanol fragment in two residues (atoms 4-6).
std::string Car(std::string_view periodicity = "PBC=OFF", std::string_view cell = {}) {
    // Atoms are numbered in CAR order from 1: O1, H1, H2 of WAT_1 end the first molecule, then C1
    // and C2 of ETH_2 and O1 of ALC_3 form the second, which spans two residues. The cell text
    // goes straight after the header, so the empty default gives a non-periodic file, and the two
    // O1 atoms are told apart only by their residues.
    return CarHeader(periodicity) + std::string(cell) + AtomLine("O1", 0, 0, 0, "WAT", "1", "o*", "O", -0.82) + "\n" +
           AtomLine("H1", 0.96, 0, 0, "WAT", "1", "h*", "H", 0.41) + "\n" +
           AtomLine("H2", -0.24, 0.93, 0, "WAT", "1", "h*", "H", 0.41) + "\nend\n" +
           AtomLine("C1", 5, 0, 0, "ETH", "2", "c3", "C", -0.1) + "\n" +
           AtomLine("C2", 6.5, 0, 0, "ETH", "2", "c3", "C", -0.1) + "\n" +
           AtomLine("O1", 7, 1.2, 0, "ALC", "3", "oh", "O", -0.6) + "\nend\nend\n";
}

// A cubic 20-unit P1 cell, used whenever a case loads the CAR with PBC=ON.
constexpr std::string_view kCell3d = "PBC   20.0000   20.0000   20.0000   90.0000   90.0000   90.0000 (P1)\n";

// The water records carry the edge values that RecordsBondsAndFields checks: isotope "0", a
// fractional formal charge "1/3-", out-of-plane flag 2, occupancy 1.5 and a zero TF on H2. H1 and
// H2 list only O1, so no H1–H2 bond should appear.
std::string Records1() {
    return MdfRecord("WAT_1:O1", {.chargeGroup = "B", .charge = -0.8, .switching = 1}, "H1 H2") + "\n" +
           MdfRecord("WAT_1:H1", {.element = "H", .type = "h*", .chargeGroup = "A", .isotope = "2", .formal = "1+",
                                  .charge = 0.4, .switching = 1, .oop = 1, .occupancy = 0.5, .tf = 0.05},
                     "O1") +
           "\n" +
           MdfRecord("WAT_1:H2", {.element = "H", .type = "h*", .chargeGroup = "A", .isotope = "0", .formal = "1/3-",
                                  .charge = 0.4, .oop = 2, .occupancy = 1.5, .tf = 0},
                     "O1") +
           "\n";
}
// C1–C2 is stated with order 2.0 in both records. C2–O1 crosses into residue ALC_3, so it is
// written with the sub-unit prefix and order 1.5. No record sets a switching flag, so groups "2"
// and "3" yield no charge groups.
std::string Records2() {
    return MdfRecord("ETH_2:C1", {.element = "C", .type = "c3", .chargeGroup = "2"}, "C2/2.0") + "\n" +
           MdfRecord("ETH_2:C2", {.element = "C", .type = "c3", .chargeGroup = "2"}, "C1/2.0 ALC_3:O1/1.5") + "\n" +
           MdfRecord("ALC_3:O1", {.type = "oh", .chargeGroup = "3"}, "ETH_2:C2/1.5") + "\n";
}
// Each @molecule line is followed by a blank line; the no_blank_after_molecule case removes
// exactly that one. The molecule names become the names of the loaded molecules.
std::string Topology() {
    return "#topology\n\n" + ColumnDeclarations() + "\n@molecule WATER\n\n" + Records1() + "\n@molecule ETHANOL\n\n" +
           Records2() + "\n";
}
// Symmetry and atom-set text go after the topology's "!" and before "#end", so the symmetry and
// atom-set cases change nothing in the topology.
std::string Mdf(std::string_view symmetry = {}, std::string_view atomsets = {}) {
    return MdfHeader() + Topology() + "!\n" + std::string(symmetry) + std::string(atomsets) + "#end\n";
}

// Replaces the first occurrence of what in text.
std::string Replace(std::string text, std::string_view what, std::string_view with) {
    const std::size_t at = text.find(what);
    // Flags an input that no longer contains the text, so a case cannot quietly load the unchanged
    // MDF and pass for the wrong reason.
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Null when the two atoms share no bond; the numbers are the CAR order used by Car().
const xxBond* BondOf(const Loaded& l, int a, int b) { return l.Atom(a)->FindBond(*l.Atom(b)); }

TEST(MdfTopology, RecordsBondsAndFields) {
    cvtest::TempDir dir;
    const Loaded l = Load(dir, Car(), Mdf());
    EXPECT_TRUE(l.posted.empty());
    EXPECT_FALSE(l.Reported(msg::CARLOAD_MDF_ATOM_NOLINE));
    const auto molecules = l.Molecules();
    EXPECT_EQ(molecules[0]->GetName(), "WATER");
    EXPECT_EQ(molecules[1]->GetName(), "ETHANOL");

    // Each bond stands in both records and is made once; the order suffix gives its type.
    ASSERT_NE(BondOf(l, 1, 2), nullptr);
    EXPECT_EQ(BondOf(l, 1, 2)->GetBondType(), xxBondType::Single);
    // O1 lists both hydrogens and each hydrogen lists O1, yet O1 ends up with two bonds, not four.
    EXPECT_EQ(l.Atom(1)->GetBonds().size(), 2u);
    EXPECT_EQ(BondOf(l, 4, 5)->GetOrder(), 2.0);
    ASSERT_NE(BondOf(l, 5, 6), nullptr);
    // An order of 1.5 gives a Partial bond rather than a rounded single or double.
    EXPECT_EQ(BondOf(l, 5, 6)->GetBondType(), xxBondType::Partial);
    EXPECT_EQ(BondOf(l, 2, 3), nullptr);  // the "00" the connection column cuts from 0.0000 names no atom
    // Four bonds in all (O1–H1, O1–H2, C1–C2, C2–O1), so no bond is duplicated and nothing beyond
    // the records is perceived.
    EXPECT_EQ(l.root->DescendentsOf<xxBond>().size(), 4u);

    const xxAtom3d* o1 = l.Atom3d(1);
    const xxAtom3d* h1 = l.Atom3d(2);
    const xxAtom3d* h2 = l.Atom3d(3);
    // The expected value is -0.8 narrowed to float and widened again, so the charge must pass
    // through single precision.
    EXPECT_EQ(o1->GetCharge(), static_cast<double>(-0.8f));  // the MDF's charge wins
    EXPECT_EQ(h1->GetIsotope(), 2);
    EXPECT_EQ(h2->GetIsotope(), 0);  // "0" leaves it
    EXPECT_EQ(h1->GetFormalCharge(), (xxRational{1, 1}));
    EXPECT_EQ(h2->GetFormalCharge(), (xxRational{-1, 3}));
    EXPECT_TRUE(h1->IsOutOfPlane());
    // An out-of-plane flag of 2 counts as out of plane, the same as 1.
    EXPECT_TRUE(h2->IsOutOfPlane());
    EXPECT_FALSE(o1->IsOutOfPlane());
    EXPECT_EQ(h1->GetOccupancy(), 0.5);
    EXPECT_EQ(h2->GetOccupancy(), 1.0);  // 1.5 is no occupancy
    // A nonzero tf switches on the isotropic TF, and 0.05 reads back unchanged in U format.
    EXPECT_EQ(h1->GetAppliedTF(), xxAtom3d::kIsotropicTF);
    EXPECT_DOUBLE_EQ(h1->GetIsotropicTF(xxAtom3d::kTFFormatU), 0.05);
    // A tf of 0 leaves the atom with no TF, the same as an atom whose record gives none.
    EXPECT_EQ(h2->GetAppliedTF(), xxAtom3d::kNoTF);
    EXPECT_EQ(o1->GetAppliedTF(), xxAtom3d::kNoTF);
}

TEST(MdfTopology, ChargeGroupsWithSwitchingCentres) {
    cvtest::TempDir dir;
    const Loaded l = Load(dir, Car(), Mdf());
    // Takes the charge groups of WATER's first sub-unit, WAT_1.
    const auto water = l.Molecules()[0]->ChildrenOf<xxSubUnit>()[0]->ChildrenOf<xxChargeGroup>();
    ASSERT_EQ(water.size(), 2u);  // in name order
    EXPECT_EQ(water[0]->GetName(), "A");
    // H1 carries switching 1 and H2 none, so group A is centred on H1.
    EXPECT_EQ(water[0]->GetSwitchingCenter(), l.Atom(2));
    EXPECT_EQ(water[0]->GetAtoms(), (std::vector<xxAtom*>{l.Atom(2)->As<xxAtom>(), l.Atom(3)->As<xxAtom>()}));
    EXPECT_EQ(water[1]->GetName(), "B");
    EXPECT_EQ(water[1]->GetSwitchingCenter(), l.Atom(1));
    // No atom of "2" or "3" switches: no groups there.
    EXPECT_TRUE(l.Molecules()[1]->DescendentsOf<xxChargeGroup>().empty());
}

TEST(MdfTopology, ConnectionColumnOfTheFormat) {
    // The fields end before column 67; "H2" starts at 67 and "C9" (no atom) at 71.
    std::string record = "WAT_1:O1 O o* 1 0 0 -0.8 0 0 8 1 0";
    // Padding to 67 places the connections at a fixed column: "H2" at 67, "C9" at 71 and "H1" at
    // 74.
    record.resize(67, ' ');
    record += "H2  C9 H1";
    // The same record is read as format 3 and format 4 to compare where each format's connection
    // column lies.
    for (char format : {'3', '4'}) {
        SCOPED_TRACE(format);
        cvtest::TempDir dir;
        const std::string mdf = MdfHeader(format) + "#topology\n\n" + ColumnDeclarations() + "\n@molecule W\n\n" +
                                record + "\n" + MdfRecord("WAT_1:H1", {.element = "H"}) + "\n" +
                                MdfRecord("WAT_1:H2", {.element = "H"}) + "\n\n@molecule E\n\n" + Records2() + "#end\n";
        const Loaded l = Load(dir, Car(), mdf);
        // Both formats report C9 as naming no atom.
        EXPECT_EQ(l.posted, (std::vector<std::string>{"Problems were encountered reading the Mdf file " +
                                                      dir.File("model.mdf") +
                                                      ".  Line 22: the connection to \"C9\" names no atom of its "
                                                      "molecule in the Car file."}));
        EXPECT_NE(BondOf(l, 1, 2), nullptr);
        // Both formats bond O1 to H2, but only format 3 also reads the trailing H1 and bonds O1 to
        // it.
        EXPECT_EQ(BondOf(l, 1, 3) != nullptr, format == '3');
    }
}

// A connection to an atom the CAR file does not have (in another molecule, or in none) is left
// out and said so, with the import's other problems; the first few are named, the rest counted.
// A number there (the tail of a field the connection column cuts into) names no connection.
TEST(MdfTopology, ConnectionsToAtomsTheCarFileLacksAreNamed) {
    std::string lost;
    // Twelve connections to absent atoms X1..X12, each carrying offsets, an operator and an order,
    // so the suffixes do not stop the name from being reported.
    for (int n = 1; n <= 12; ++n) lost += " X" + std::to_string(n) + "%100#2/2.0";
    cvtest::TempDir dir;
    // Fourteen bad connections in all: ETH_2:C1 (another molecule), NOPE_9:O1 (no such residue)
    // and X1..X12. The bare "1.5" is not reported.
    const Loaded l = Load(dir, Car(), Replace(Mdf(), "H1 H2", "H1 H2 ETH_2:C1 NOPE_9:O1 1.5" + lost));
    EXPECT_NE(BondOf(l, 1, 2), nullptr);
    std::string expected = "Problems were encountered reading the Mdf file " + dir.File("model.mdf") + ".";
    // The first ten are named: ETH_2:C1, NOPE_9:O1 and X1..X8. X9..X12 are only counted, giving
    // the "4 more".
    for (const char* name : {"ETH_2:C1", "NOPE_9:O1", "X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8"})
        expected += "  Line 22: the connection to \"" + std::string(name) + "\" names no atom of its molecule in the Car file.";
    expected += "  4 more connections name no atom of the Car file.";
    EXPECT_EQ(l.posted, std::vector<std::string>{expected});
}

// One MDF that fails or recovers, with the messages the load should give and the ethanol C1–C2
// order that shows whether the ethanol records were read.
struct FailureCase {
    const char* label;
    std::function<std::string()> mdf;
    std::int32_t sectionMessage;  // what the load reports last; 0: the MDF reads
    std::int32_t cause;           // reported on the way; 0: none beyond the section's
    std::string_view sentence;    // of the posted text
    // Passed negated to MdfProblem, so the posted text differs when the failure came after the
    // topology was read.
    bool topologyRead;
    double c1c2Order;  // 2 from the MDF; 1 from perception when the topology stopped before it
};

class MdfFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(MdfFailure, ReportsAndKeepsWhatWasRead) {
    const FailureCase& c = GetParam();
    cvtest::TempDir dir;
    // The symmetry cases get a periodic CAR with the P1 cell, so their #symmetry sections are read
    // against a real cell.
    const std::string periodic = std::string_view(c.label).starts_with("sym_") ? "PBC=ON" : "PBC=OFF";
    const Loaded l = Load(dir, Car(periodic, periodic == "PBC=ON" ? kCell3d : ""), c.mdf());
    // The load succeeds in every case; MDF problems are reported, not returned.
    EXPECT_EQ(l.hr, S_OK);
    if (c.cause) {
        EXPECT_TRUE(l.Reported(c.cause)) << testing::PrintToString(l.reports);
    }
    // A case that recovers posts nothing at all.
    if (c.sectionMessage == 0) {
        EXPECT_TRUE(l.posted.empty());
    } else {
        EXPECT_EQ(l.lastMessage, c.sectionMessage) << testing::PrintToString(l.reports);
        // However many causes were reported, exactly one message is posted.
        ASSERT_EQ(l.posted.size(), 1u);
        EXPECT_EQ(l.posted[0], MdfProblem(dir.File("model.mdf"), c.sentence, !c.topologyRead));
    }
    // Bonds read before a failure stay; perception adds the others.
    ASSERT_NE(BondOf(l, 4, 5), nullptr);
    // 2.0 shows the ethanol records were read before the failure. 1.0 is what perception gives
    // when they were not: column_zero stops earlier than column_81.
    EXPECT_EQ(BondOf(l, 4, 5)->GetOrder(), c.c1c2Order);
    EXPECT_NE(BondOf(l, 1, 2), nullptr);
    // All six CAR atoms survive every MDF failure.
    EXPECT_EQ(l.Atoms().size(), 6u);
}

const std::string_view kTopology = "An error was encountered while reading the #topology section of the file.";
const std::string_view kSymmetry = "An error was encountered while reading the #symmetry section of the file.";

// Each instance is named after its label. formal_charge cases swap "1/3-" for four characters, so
// the record keeps its length. sym_unknown_axes_then_known shows that a later valid @periodicity
// clears an earlier bad one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MdfFailure,
    testing::Values(
        FailureCase{"no_blank_after_molecule", [] { return Replace(Mdf(), "@molecule WATER\n\n", "@molecule WATER\n"); },
                    0, msg::CARLOAD_MDF_ATOM_NOLINE, {}, true, 2.0},
        FailureCase{"unknown_column_name",
                    [] { return Replace(Mdf(), "@column 5 formal_charge", "@column 5 formal_chrg"); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_COLUMN, kTopology, false, 2.0},
        FailureCase{"column_zero", [] { return Replace(Mdf(), "@column 1 element", "@column 0 element"); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_COLUMN, kTopology, false, 1.0},
        FailureCase{"column_81", [] { return Replace(Mdf(), "@column 12 connections", "@column 81 connections"); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_COLUMN, kTopology, false, 2.0},
        FailureCase{"more_molecules_than_the_car",
                    [] { return Replace(Mdf(), "!\n#end", "@molecule THIRD\n\nX_1:X1 O o 1 0 0 0 0 0 8 1 0\n!\n#end"); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_ATOMREC, kTopology, false, 2.0},
        FailureCase{"blank_line_inside_records",
                    [] { return Replace(Mdf(), "\nWAT_1:H1", "\n\nWAT_1:H1"); }, msg::CARLOAD_MDF_TOPLG,
                    msg::CARLOAD_MDF_ATOM_ECLINE, kTopology, false, 1.0},
        FailureCase{"too_few_fields",
                    [] { return Replace(Mdf(), MdfRecord("ETH_2:C1", {.element = "C", .type = "c3", .chargeGroup = "2"},
                                                         "C2/2.0"),
                                        "ETH_2:C1 C c3 2 0 0"); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_ATOM_ENTRY, kTopology, false, 2.0},
        FailureCase{"formal_charge_0_over_0", [] { return Replace(Mdf(), "1/3-", "0/0 "); }, msg::CARLOAD_MDF_TOPLG,
                    msg::CARLOAD_MDF_ATOM_ENTRY, kTopology, false, 1.0},
        FailureCase{"formal_charge_n_over_0", [] { return Replace(Mdf(), "1/3-", "2/0+"); }, msg::CARLOAD_MDF_TOPLG,
                    msg::CARLOAD_MDF_ATOM_ENTRY, kTopology, false, 1.0},
        FailureCase{"record_missing",
                    [] { return Replace(Mdf(), MdfRecord("ALC_3:O1", {.type = "oh", .chargeGroup = "3"}, "ETH_2:C2/1.5") + "\n",
                                        ""); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_NUMBER_ATOMS, kTopology, false, 2.0},
        FailureCase{"unknown_sub_unit", [] { return Replace(Mdf(), "ALC_3:O1 ", "ALC_9:O1 "); },
                    msg::CARLOAD_MDF_TOPLG, msg::CARLOAD_MDF_SUBUNIT_NAMES, kTopology, false, 2.0},
        FailureCase{"unknown_atom", [] { return Replace(Mdf(), "WAT_1:H2 ", "WAT_1:H9 "); }, msg::CARLOAD_MDF_TOPLG,
                    msg::CARLOAD_MDF_SUBUNIT_NAMES, kTopology, false, 1.0},
        FailureCase{"unknown_statement", [] { return Replace(Mdf(), "@molecule ETHANOL", "@bogus\n@molecule ETHANOL"); },
                    msg::CARLOAD_MDF_TOPLG, 0, kTopology, false, 1.0},
        FailureCase{"columns_end_the_file", [] { return MdfHeader() + "#topology\n\n" + ColumnDeclarations(); },
                    msg::CARLOAD_MDF_TOPLG, 0, kTopology, false, 1.0},
        FailureCase{"assembly_ends_the_file",
                    [] { return MdfHeader() + "#topology\n\n" + ColumnDeclarations() + "@assembly\n\n"; },
                    msg::CARLOAD_MDF_TOPLG, 0, kTopology, false, 1.0},
        FailureCase{"header_only", [] { return std::string("#topology\n"); }, msg::CARLOAD_MDF_FORMAT, 0,
                    "File does not have format type 3 or 4.", false, 1.0},
        FailureCase{"empty_file", [] { return std::string(); }, msg::CARLOAD_MDF_FORMAT, 0,
                    "File does not have format type 3 or 4.", false, 1.0},
        FailureCase{"sym_periodicity_4", [] { return Mdf("#symmetry\n@periodicity 4 xyz\n@group (P1)\n"); },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0},
        FailureCase{"sym_periodicity_missing", [] { return Mdf("#symmetry\n@periodicity\n"); }, msg::CARLOAD_MDF_SYM, 0,
                    kSymmetry, true, 2.0},
        FailureCase{"sym_unknown_axes", [] { return Mdf("#symmetry\n@periodicity 3 abc\n@group (P1)\n"); },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0},
        FailureCase{"sym_unknown_axes_then_known",
                    [] { return Mdf("#symmetry\n@periodicity 3 abc\n@periodicity 3 XYZ\n@group (P1)\n"); }, 0, 0, {},
                    true, 2.0},
        FailureCase{"sym_matrix_missing",
                    [] {
                        // The group promises two matrices but only one follows before the file
                        // ends.
                        return Mdf("#symmetry\n@periodicity 3 xyz\n@group matrix 2\n@matrix 1 X,Y,Z\n"
                                   " 1.000  0.000  0.000  0.000\n 0.000  1.000  0.000  0.000\n"
                                   " 0.000  0.000  1.000  0.000\n 0.000  0.000  0.000  1.000\n");
                    },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0},
        FailureCase{"sym_matrix_huge_translation",
                    [] {
                        // The inversion matrix carries a translation of -2.2e57, which must be
                        // rejected rather than used.
                        return Mdf("#symmetry\n@periodicity 3 xyz\n@group matrix 2\n@matrix 1 X,Y,Z\n"
                                   " 1.000  0.000  0.000  0.000\n 0.000  1.000  0.000  0.000\n"
                                   " 0.000  0.000  1.000  0.000\n 0.000  0.000  0.000  1.000\n@matrix 2 -X,-Y,-Z\n"
                                   "-1.000  0.000  0.000 -2.2e57\n 0.000 -1.000  0.000  0.000\n"
                                   " 0.000  0.000 -1.000  0.000\n 0.000  0.000  0.000  1.000\n");
                    },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0},
        FailureCase{"sym_matrix_not_finite",
                    [] {
                        // One translation entry is nan.
                        return Mdf("#symmetry\n@periodicity 3 xyz\n@group matrix 1\n@matrix 1 X,Y,Z\n"
                                   " 1.000  0.000  0.000  nan\n 0.000  1.000  0.000  0.000\n"
                                   " 0.000  0.000  1.000  0.000\n 0.000  0.000  0.000  1.000\n");
                    },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0},
        FailureCase{"sym_matrix_short_row",
                    [] {
                        // This case has no @periodicity line, and its first matrix row has three
                        // numbers instead of four.
                        return Mdf("#symmetry\n@group matrix 1\n@matrix 1 X,Y,Z\n 1.000  0.000  0.000\n");
                    },
                    msg::CARLOAD_MDF_SYM, 0, kSymmetry, true, 2.0}),
    [](const auto& param) { return std::string(param.param.label); });

// Sections come in any order; the topology's records survive a later failure.
TEST(MdfSections, OrderAndAtomSetFailure) {
    cvtest::TempDir dir;
    // Symmetry comes before the topology with axes "zyx", and an atom set with an empty list
    // follows.
    const std::string mdf = MdfHeader() + "#symmetry\n@periodicity 3 zyx\n@group (P1)\n" + Topology() +
                            "#atomset\n\n@list subset\n\n#end\n";
    const Loaded l = Load(dir, Car("PBC=ON", kCell3d), mdf);
    ASSERT_NE(l.System(), nullptr);
    // The expected convention for "zyx" is 0.
    EXPECT_EQ(l.System()->GetSymmetryDefinition().GetOrientationConvention(), 0);
    // The topology's records remain after the later atom-set failure.
    EXPECT_EQ(BondOf(l, 4, 5)->GetOrder(), 2.0);
    EXPECT_EQ(l.Reported(msg::CARLOAD_MDF_ATOMSET), true);
    ASSERT_EQ(l.posted.size(), 1u);
    // false here means the topology was read, so the text names only the atom-set section.
    EXPECT_EQ(l.posted[0], MdfProblem(dir.File("model.mdf"),
                                      "An error was encountered while reading the #atomset section of the file.", false));
}

// One MDF @group line against a CAR cell group, with the group that should result.
struct GroupCase {
    const char* label;
    std::string_view cellGroup;  // of the CAR's cell line
    std::string symmetry;
    int itNumber;
    int operators;
    std::string_view qualifierWord;
};

TEST(MdfSymmetry, GroupLines) {
    const std::string inversion =
        "@group matrix 2\n@matrix 1 X,Y,Z\n 1.000  0.000  0.000  0.000\n 0.000  1.000  0.000  0.000\n"
        " 0.000  0.000  1.000  0.000\n 0.000  0.000  0.000  1.000\n@matrix 2 -X,-Y,-Z\n"
        "-1.000  0.000  0.000  0.000\n 0.000 -1.000  0.000  0.000\n 0.000  0.000 -1.000  0.000\n"
        " 0.000  0.000  0.000  1.000\n";
    // qualifier: P 1 21/c 1 with [B_UNIQUE] gives IT 14 with 4 operators. no_parentheses and
    // "matrix 0" both end at IT 1 with one operator although the CAR says P-1. With a CAR group of
    // "(unknown)", the identity-plus-inversion list or a named P-1 gives IT 2 with 2 operators.
    const GroupCase cases[] = {
        {"qualifier", "(P1)", "@group (P 1 21/c 1) [B_UNIQUE]\n", 14, 4, "B-Unique"},
        {"no_parentheses", "(P-1)", "@group P21/c\n", 1, 1, ""},
        {"matrix_0_keeps_identity", "(P-1)", "@group matrix 0\n", 1, 1, ""},
        {"matrix_list", "(unknown)", inversion, 2, 2, ""},
        {"named_after_unknown", "(unknown)", "@group (P-1)\n", 2, 2, ""},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.label);
        cvtest::TempDir dir;
        // A monoclinic-shaped cell (10, 11, 12, beta 100) whose group text comes from the case.
        const std::string cell =
            "PBC   10.0000   11.0000   12.0000   90.0000  100.0000   90.0000 " + std::string(c.cellGroup) + "\n";
        const Loaded l = Load(dir, Car("PBC=ON", cell), Mdf("#symmetry\n@periodicity 3 xyz\n" + c.symmetry));
        // None of these group lines is a problem for the load.
        EXPECT_TRUE(l.posted.empty()) << testing::PrintToString(l.posted);
        ASSERT_NE(l.System(), nullptr);
        const xxSymmetryDefinition& d = l.System()->GetSymmetryDefinition();
        EXPECT_EQ(d.GetDimension(), 3);
        EXPECT_EQ(d.GetITNumber(), c.itNumber);
        EXPECT_EQ(d.GetNumOperators(), c.operators);
        if (!c.qualifierWord.empty()) {
            EXPECT_NE(d.GetQualifier().find(c.qualifierWord), std::string::npos) << d.GetQualifier();
        }
    }
}

TEST(MdfSymmetry, TwoDimensionalAxes) {
    cvtest::TempDir dir;
    // A 2D cell line has two lengths and one angle, with the lower-case plane group directly after
    // it.
    const Loaded l = Load(dir, Car("PBC=2D", "PBC    20.0000   21.0000   90.0000(p1)\n"),
                          Mdf("#symmetry\n@periodicity 2 yx\n@group (p1)\n"));
    EXPECT_TRUE(l.posted.empty());
    ASSERT_NE(l.System(), nullptr);
    // Periodicity 2 with axes "yx" is expected to give orientation convention 20.
    EXPECT_EQ(l.System()->GetSymmetryDefinition().GetOrientationConvention(), 20);
}

// One residue X_1 with two atoms near opposite faces of a 10-unit cube.
struct ImageCase {
    // X1 stands at (0.5, 5, 5) near the low-x face and X2 at (9.6, 5, 3) near the high one, so
    // only an image of X1 is a plausible partner.
    const char* label;
    std::string_view cell;   // group in parentheses
    // A comment line before the topology; only the dravik4 case sets it.
    std::string_view dravik; // a comment line before the topology
    std::string_view tokenOfX2;
    xxPoint3d partnerOfX2;  // where X2's bonded image of X1 stands
};

TEST(MdfSymmetry, BondsToImages) {
    // next_cell: "%100" adds one cell along a, giving (10.5, 5, 5). "#2" under P-1 inverts X1 to
    // (-0.5, -5, -5). "%0+10" then adds one cell along b, giving (-0.5, 5, -5). With the comment
    // line and a 2D cell, "%100" moves along b instead, giving (0.5, 15, 5).
    const ImageCase cases[] = {
        {"next_cell", "(P1)", "", "X1%100", {10.5, 5, 5}},
        {"operator_and_offsets", "(P-1)", "", "X1%0+10#2", {-0.5, 5, -5}},
        {"operator_without_offsets", "(P-1)", "", "X1#2", {-0.5, -5, -5}},
        {"dravik4_2d_swaps_offsets", "", "! written by Dravik4\n", "X1%100", {0.5, 15, 5}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.label);
        cvtest::TempDir dir;
        // The case is 2D only when its label contains "2d"; its cell then comes from here and the
        // case's cell field is unused.
        const bool twoD = std::string_view(c.label).find("2d") != std::string_view::npos;
        const std::string cell = twoD ? "PBC    10.0000   10.0000   90.0000(p1)\n"
                                      : "PBC   10.0000   10.0000   10.0000   90.0000   90.0000   90.0000 " +
                                            std::string(c.cell) + "\n";
        const std::string car = CarHeader(twoD ? "PBC=2D" : "PBC=ON") + cell +
                                AtomLine("X1", 0.5, 5, 5, "X", "1", "c", "C", 0) + "\n" +
                                AtomLine("X2", 9.6, 5, 3, "X", "1", "c", "C", 0) + "\nend\nend\n";
        const std::string mdf = MdfHeader() + std::string(c.dravik) + "#topology\n\n" + ColumnDeclarations() +
                                "\n@molecule X\n\n" + MdfRecord("X_1:X1", {.element = "C"}) + "\n" +
                                MdfRecord("X_1:X2", {.element = "C"}, c.tokenOfX2) + "\n\n#end\n";
        const Loaded l = Load(dir, car, mdf);
        EXPECT_TRUE(l.posted.empty()) << testing::PrintToString(l.posted);
        const xxBondable* x2 = l.Atom(2);
        // X1's record lists no connections, so X2's single attachment is the image named in its
        // token.
        ASSERT_EQ(x2->GetAttached().size(), 1u);
        const xxPoint3d p = x2->GetAttached()[0]->GetXYZ();
        EXPECT_NEAR(p.x, c.partnerOfX2.x, 1e-6);
        EXPECT_NEAR(p.y, c.partnerOfX2.y, 1e-6);
        EXPECT_NEAR(p.z, c.partnerOfX2.z, 1e-6);
    }
}

std::string Fixture(std::string_view name) {
    // Reads a hand-written file from the test data directory as it stands.
    return cvtest::TempDir::Slurp(std::string(CARTOVANE_TEST_DATA) + "/carmdf/" + std::string(name));
}

// A hand-written periodic model: a chain bonded across the cell boundary and a water. Read with
// LF and with CR LF line ends, it gives the same tree.
TEST(MdfFixture, ChainAcrossTheCellInBothLineEnds) {
    // Puts a CR before every LF, turning an LF file into CR LF without touching any other byte.
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char ch : text) {
            if (ch == '\n') out += '\r';
            out += ch;
        }
        return out;
    };
    // Class, name, ID and coordinates of every descendant, plus the order of each bond, so two
    // loads compare as one string.
    auto digest = [](const Loaded& l) {
        std::string d;
        l.root->ForEachDescendent([&](xxObject& o) {
            const xxPoint3d p = o.GetXYZ();
            d += o.GetClass().GetName() + " " + o.GetName() + " " + std::to_string(o.GetID()) + " " +
                 std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + "\n";
            if (const xxBond* b = o.As<xxBond>()) d += " order " + std::to_string(b->GetOrder()) + "\n";
            return true;
        });
        return d;
    };
    std::string digests[2];
    for (bool crLf : {false, true}) {
        SCOPED_TRACE(crLf ? "CR LF" : "LF");
        cvtest::TempDir dir;
        const std::string car = Fixture("chain.car"), mdf = Fixture("chain.mdf");
        const Loaded l =
            Load(dir, crLf ? crlf(car) : car, crLf ? crlf(mdf) : mdf, {.carName = "chain.car", .mdfName = "chain.mdf"});
        EXPECT_TRUE(l.posted.empty()) << testing::PrintToString(l.posted);
        ASSERT_NE(l.System(), nullptr);
        EXPECT_EQ(l.System()->GetPeriodicDimension(), 3);
        const auto molecules = l.Molecules();
        ASSERT_EQ(molecules.size(), 2u);
        EXPECT_EQ(molecules[1]->GetName(), "water");

        // C1 and C2 bond in the cell and to each other's images in the next cells.
        xxBondable* c1 = l.Atom(1);
        xxBondable* c2 = l.Atom(2);
        ASSERT_NE(BondOf(l, 1, 2), nullptr);
        EXPECT_EQ(BondOf(l, 1, 2)->GetOrder(), 2.0);
        std::vector<xxPoint3d> partnersOfC1, partnersOfC2;
        for (xxBondable* b : c1->GetAttached()) partnersOfC1.push_back(b->GetXYZ());
        for (xxBondable* b : c2->GetAttached()) partnersOfC2.push_back(b->GetXYZ());
        // The in-cell partner comes first, then an image one cell away: C1 at 1.25 and C2 at 3.75,
        // with images at 3.75 - 5 = -1.25 and 1.25 + 5 = 6.25, so the cell is 5 long along x.
        EXPECT_EQ(partnersOfC1, (std::vector<xxPoint3d>{{3.75, 5, 5}, {-1.25, 5, 5}}));
        EXPECT_EQ(partnersOfC2, (std::vector<xxPoint3d>{{1.25, 5, 5}, {6.25, 5, 5}}));
        // The image bonds take the record's order 2.0 just as the in-cell bond does.
        for (xxBondable* b : c1->GetAttached()) EXPECT_EQ(c1->FindBond(*b)->GetOrder(), 2.0);
        for (xxBondable* b : c2->GetAttached()) EXPECT_EQ(c2->FindBond(*b)->GetOrder(), 2.0);

        const xxAtom3d* o1 = l.Atom3d(3);
        EXPECT_EQ(o1->GetFormalCharge(), (xxRational{-1, 1}));
        EXPECT_EQ(l.Atom3d(4)->GetOccupancy(), 0.5);
        EXPECT_EQ(l.Atom3d(5)->GetIsotope(), 2);
        // The water's one charge group holds all three of its atoms and switches on O1.
        const auto groups = molecules[1]->DescendentsOf<xxChargeGroup>();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0]->GetSwitchingCenter(), o1);
        EXPECT_EQ(groups[0]->GetAtoms().size(), 3u);

        // The atom-set section gives two sets: CHAIN with the two carbons and OH holding one
        // distance stretcher.
        const auto sets = l.root->DescendentsOf<xxSet>();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0]->GetName(), "CHAIN");
        EXPECT_EQ(sets[0]->GetSize(), 2u);
        EXPECT_EQ(sets[1]->GetName(), "OH");
        EXPECT_EQ(sets[1]->GetMembersOf<xxDistanceStretcher>().size(), 1u);
        digests[crLf ? 1 : 0] = digest(l);
    }
    // CR LF must change nothing, IDs and coordinates included.
    EXPECT_EQ(digests[1], digests[0]);
}

}  // namespace
