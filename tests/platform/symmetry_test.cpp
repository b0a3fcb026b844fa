/*
 * Tests the crystallographic symmetry model through its public calls. It covers cells built from
 * parameters or vectors, operators parsed from and printed as x,y,z symbols, and operator lists
 * checked for being a group that fits the lattice. It also covers the space, plane and point group
 * catalogues, looked up by name, number and operators, and symmetry images of a position merged
 * within a Cartesian tolerance. Failures are caught with Thrown, which turns a thrown error into a
 * result whose code and description the tests compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/symmetry/cell.h"
#include "datamodel/symmetry/group.h"
#include "datamodel/symmetry/operator.h"
#include "datamodel/symmetry/plane_groups.h"
#include "datamodel/symmetry/point_groups.h"
#include "datamodel/symmetry/space_groups.h"
#include "support/thrown_result.h"

namespace {

using cvtest::Thrown;

// Quiet NaN passed to cell constructors and image generation, so the tests can check that
// non-finite input is rejected with E_INVALIDARG.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares component by component so a failure names the component. The default 1e-9 suits values
// of order ten; the round-trip checks pass the tighter 1e-12.
void ExpectNear(const xxVector3& actual, const xxVector3& expected, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// Parses each symbol in order with FromSymbol. A malformed symbol throws out of this helper, so
// case tables built with it may hold only valid symbols.
std::vector<xxSymmetryOperator> Operators(std::initializer_list<std::string_view> symbols) {
    std::vector<xxSymmetryOperator> ops;
    for (auto s : symbols) ops.push_back(xxSymmetryOperator::FromSymbol(s));
    return ops;
}

// The tests compare description pointers obtained from separate calls, which relies on each call
// handing back the same factory by reference.
const xxSpaceGroupFactory& SpaceGroups() { return xxSpaceGroupFactory::Instantiate(); }

// ---------------------------------------------------------------------------------------- cells

TEST(Cell, ParametersGiveTheUsualOrientation) {
    // With a on x, b in the xy plane and c on z, a = 3 and gamma = 120 give b = 3(cos 120, sin
    // 120, 0) = (-1.5, 1.5*sqrt3, 0). The volume is |a||b| sin 120 * c = 9 * (sqrt3/2) * 5.
    const xxCell hex = xxCell::FromParametersDegrees(3, 3, 5, 90, 90, 120);
    ExpectNear(hex.GetVectorA(), {3, 0, 0});
    ExpectNear(hex.GetVectorB(), {-1.5, 1.5 * std::sqrt(3.0), 0});
    ExpectNear(hex.GetVectorC(), {0, 0, 5});
    EXPECT_NEAR(hex.GetVolume(), 9 * 5 * std::sqrt(3.0) / 2, 1e-9);
    // The 2b site of a hexagonal cell sits at (0, a/sqrt(3)*... ) = (0, sqrt(3)) for a = 3.
    ExpectNear(hex.ToCartesian({1.0 / 3, 2.0 / 3, 0}), {0, std::sqrt(3.0), 0});

    // A rhombohedron of 60 degree angles is the primitive cell of fcc: volume a^3 / sqrt(2).
    EXPECT_NEAR(xxCell::FromParametersDegrees(1, 1, 1, 60, 60, 60).GetVolume(), 1 / std::sqrt(2.0), 1e-12);
}

TEST(Cell, TriclinicParametersSurviveTheTripThroughVectors) {
    const xxCell cell = xxCell::FromParametersDegrees(5, 6, 7, 80, 95, 105);
    // The usual orientation puts a on the x axis and b in the xy plane, so these three components
    // are zero for any parameters, triclinic included.
    EXPECT_NEAR(cell.GetVectorA()[1], 0, 1e-12);
    EXPECT_NEAR(cell.GetVectorA()[2], 0, 1e-12);
    EXPECT_NEAR(cell.GetVectorB()[2], 0, 1e-12);
    // Rebuilding from the three vectors must give back the same lengths. The angle getters answer
    // in radians, hence the rad factor.
    const xxCell back = xxCell::FromVectors(cell.GetVectorA(), cell.GetVectorB(), cell.GetVectorC());
    const double rad = std::numbers::pi / 180;
    EXPECT_NEAR(back.GetA(), 5, 1e-12);
    EXPECT_NEAR(back.GetB(), 6, 1e-12);
    EXPECT_NEAR(back.GetC(), 7, 1e-12);
    EXPECT_NEAR(back.GetAlpha(), 80 * rad, 1e-12);
    EXPECT_NEAR(back.GetBeta(), 95 * rad, 1e-12);
    EXPECT_NEAR(back.GetGamma(), 105 * rad, 1e-12);
    EXPECT_NEAR(back.GetVolume(), cell.GetVolume(), 1e-9);

    // The point lies outside the cell, with one negative and one over-one coordinate, so the two
    // conversions are checked as inverses beyond [0, 1) too.
    const xxVector3 f{0.1, -0.7, 1.3};
    ExpectNear(cell.ToFractional(cell.ToCartesian(f)), f, 1e-12);
}

TEST(Cell, DegenerateCellsAreRejected) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // Each case has a non-positive or NaN length, or angles no real cell can take. For 120/120/120
    // the angles sum to 360, so the three vectors lie in one plane. For 30/30/90, 30 + 30 < 90,
    // which breaks the rule that no angle exceeds the sum of the other two. A c of (0, 0, -1)
    // makes the triple product negative.
    const Case cases[] = {
        {"zero length", [] { xxCell::FromParametersDegrees(0, 1, 1, 90, 90, 90); }},
        {"negative length", [] { xxCell::FromParametersDegrees(1, -1, 1, 90, 90, 90); }},
        {"NaN length", [] { xxCell::FromParametersDegrees(1, 1, kNaN, 90, 90, 90); }},
        {"zero angle", [] { xxCell::FromParametersDegrees(1, 1, 1, 0, 90, 90); }},
        {"straight angle", [] { xxCell::FromParametersDegrees(1, 1, 1, 90, 180, 90); }},
        {"coplanar 120/120/120", [] { xxCell::FromParametersDegrees(1, 1, 1, 120, 120, 120); }},
        {"impossible 30/30/90", [] { xxCell::FromParametersDegrees(1, 1, 1, 30, 30, 90); }},
        {"plane cell, gamma 0", [] { xxCell::FromPlaneParameters(1, 1, 0); }},
        {"coplanar vectors", [] { xxCell::FromVectors({1, 0, 0}, {0, 1, 0}, {1, 1, 0}); }},
        {"left-handed vectors", [] { xxCell::FromVectors({1, 0, 0}, {0, 1, 0}, {0, 0, -1}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // rfind from position 0 can only match at the start, so this is a prefix check on the
        // description.
        const Cfx::CfxResult r = Thrown(c.make);
        EXPECT_EQ(r.Hr(), E_INVALIDARG);
        EXPECT_EQ(r.Description().rfind("Degenerate cell", 0), 0u) << r.Description();
    }
}

// ------------------------------------------------------------------------------------ operators

TEST(SymmetryOperator, ParsesTheWaysFilesWriteOperators) {
    // Each symbol is compared with an operator built from an explicit rotation and translation.
    // The cases cover upper case, spaces, a translation written before the variable, decimal
    // translations, combinations such as x-y, negative translations, and coefficients with or
    // without a *.
    struct Case {
        std::string_view text;
        xxMatrix3 rotation;
        xxVector3 translation;
    };
    // Fills the matrix row by row, entry i going to row i/3 and column i%3. So {-1,0,0, 0,1,0,
    // 0,0,-1} is the rotation of -x,y,-z.
    auto m = [](std::array<double, 9> v) {
        xxMatrix3 r;
        for (int i = 0; i < 9; ++i) r(i / 3, i % 3) = v[static_cast<std::size_t>(i)];
        return r;
    };
    const Case cases[] = {
        {"x,y,z", xxMatrix3::Identity(), {0, 0, 0}},
        {"-x+1/2,y,-z", m({-1, 0, 0, 0, 1, 0, 0, 0, -1}), {0.5, 0, 0}},
        {" 1/2+X , -Y ,z ", m({1, 0, 0, 0, -1, 0, 0, 0, 1}), {0.5, 0, 0}},
        {"-x+0.5,y,-z", m({-1, 0, 0, 0, 1, 0, 0, 0, -1}), {0.5, 0, 0}},
        {"x-y,x,z+1/3", m({1, -1, 0, 1, 0, 0, 0, 0, 1}), {0, 0, 1.0 / 3}},
        {"-y+3/4,x+1/4,z-1/4", m({0, -1, 0, 1, 0, 0, 0, 0, 1}), {0.75, 0.25, -0.25}},
        {"2*x,0.5y,-z+1", m({2, 0, 0, 0, 0.5, 0, 0, 0, -1}), {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const xxSymmetryOperator op = xxSymmetryOperator::FromSymbol(c.text);
        // The 1e-12 tolerance absorbs the rounding of 1/3. On failure the parsed operator is
        // printed back as a symbol.
        EXPECT_TRUE(op.Equals(xxSymmetryOperator(c.rotation, c.translation), 1e-12)) << op.ToSymbol();
    }
}

TEST(SymmetryOperator, SymbolsRoundTrip) {
    // Each symbol is already in printed form: small-denominator fractions down to 1/24, a decimal
    // for 0.1, a whole translation of 1 kept rather than reduced, and a bare 0 for an all-zero
    // row. So parsing then printing must give the same text.
    for (std::string_view s : {"x,y,z", "-x+1/2,y,-z", "x-y,x,z+1/6", "-y+3/4,x+1/4,z+3/4", "-x,-y,-z+1",
                               "y+1/8,-x+7/8,z+1/24", "2x+0.1,y,z", "0,y,z"})
        EXPECT_EQ(xxSymmetryOperator::FromSymbol(s).ToSymbol(), s);
    // Constants no fraction can hold (a file's operator named in a message) print as numbers.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The sign comes from the value: -2.2e57 prints as x-2.2e+57, while inf and nan are joined
    // with a plus sign.
    EXPECT_EQ(xxSymmetryOperator(xxMatrix3::Identity(), {-2.2e57, inf, nan}).ToSymbol(), "x-2.2e+57,y+inf,z+nan");
}

TEST(SymmetryOperator, MalformedSymbolsNameTheText) {
    // The inputs cover an empty symbol, two or four components, a dangling sign or slash, two
    // letters in a row, an unknown letter, division by zero, and values that are not finite (1e999
    // overflows to infinity). Each must throw E_INVALIDARG with the input quoted in double quotes
    // in the description.
    for (std::string_view s : {"", "x,y", "x,y,z,x", "x+,y,z", "xy,y,z", "x,y,q", "x,1/0,z", "x,y,z+1/", "x,*y,z",
                               "x,y,,", "x,y,1e999", "x,y,inf"}) {
        SCOPED_TRACE(std::string(s));
        const Cfx::CfxResult r = Thrown([&] { xxSymmetryOperator::FromSymbol(s); });
        EXPECT_EQ(r.Hr(), E_INVALIDARG);
        EXPECT_NE(r.Description().find("\"" + std::string(s) + "\""), std::string::npos) << r.Description();
    }
}

TEST(SymmetryOperator, CompositionAppliesTheRightOperandFirst) {
    const auto a = xxSymmetryOperator::FromSymbol("-y,x-y,z+1/3");  // 3_1
    const auto b = xxSymmetryOperator::FromSymbol("-x+1/2,y,-z");
    const xxVector3 p{0.1, 0.2, 0.3};
    // The product applies b first, so its image of p must equal a applied to b's image of p.
    // Swapping the operands gives a different operator.
    ExpectNear((a * b).Apply(p), a.Apply(b.Apply(p)));
    EXPECT_FALSE((a * b).Equals(b * a));
    // a is a threefold screw along c: three turns bring the rotation back to the identity but add
    // a whole translation of 1 along z. The result is the identity only modulo the lattice, and
    // equals x,y,z+1 exactly.
    EXPECT_TRUE((a * a * a).EqualsModuloLattice(xxSymmetryOperator()));
    EXPECT_TRUE((a * a * a).Equals(xxSymmetryOperator::FromSymbol("x,y,z+1")));
    EXPECT_TRUE((a.Inverse() * a).IsIdentity());
    // x,x,z has two equal rows, so its rotation is singular and Inverse throws E_INVALIDARG.
    EXPECT_EQ(Thrown([] { xxSymmetryOperator::FromSymbol("x,x,z").Inverse(); }).Hr(), E_INVALIDARG);
    // ReducedToCell drops the whole-cell parts of the translation: (1, -2, 1/2) becomes (0, 0,
    // 1/2).
    EXPECT_TRUE(xxSymmetryOperator::FromSymbol("x+1,y-2,z+1/2").ReducedToCell().Equals(
        xxSymmetryOperator::FromSymbol("x,y,z+1/2")));
}

// --------------------------------------------------------------------------------------- groups

// -x,-y,-z shifted by t, which with the identity is a group whatever t is.
xxSymmetryOperator Inverted(const xxVector3& t) {
    xxMatrix3 r;
    r(0, 0) = r(1, 1) = r(2, 2) = -1;
    return {r, t};
}
// x+k*y,-y,z: its own inverse whatever k is.
xxSymmetryOperator Sheared(double k) {
    // Squaring gives x + k*y + k*(-y) = x in the first row and y in the second. So this operator
    // and the identity form a group of two for any k, and a huge k tests the size limit alone.
    xxMatrix3 r = xxMatrix3::Identity();
    r(0, 1) = k;
    r(1, 1) = -1;
    return {r, {}};
}

TEST(SymmetryGroup, OperatorListsThatAreNoGroupAreRejected) {
    struct Case {
        const char* what;
        std::vector<xxSymmetryOperator> ops;
        std::string_view needle;
    };
    // Each list breaks a different rule. -y,x,z squared gives -x,-y,z, which is not listed, so
    // that set is not closed. x+y,x-y,z has integer entries but determinant 1*(-1) - 1*1 = -2, so
    // it does not map the lattice onto itself. The default-constructed operator serves as the
    // identity throughout.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"no identity", Operators({"-x,-y,-z"}), "identity"},
        {"not closed", Operators({"x,y,z", "-y,x,z"}), "product of operators"},
        {"same modulo a cell", Operators({"x,y,z", "x+1,y,z"}), "are the same"},
        {"rotation not integral", Operators({"x,y,z", "0.5x,y,z"}), "does not map the lattice"},
        {"determinant 2", Operators({"x,y,z", "x+y,x-y,z"}), "does not map the lattice"},
        // Groups but for their size: the images of any position would leave int.
        {"translation beyond any cell", {xxSymmetryOperator(), Inverted({-2.2e57, 0, 0})}, "beyond what a cell"},
        {"translation not finite",
         {xxSymmetryOperator(), Inverted({std::numeric_limits<double>::quiet_NaN(), 0, 0})}, "not finite"},
        {"rotation entry beyond any cell", {xxSymmetryOperator(), Sheared(2e300)}, "beyond what a cell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both entry points must reject the list. FromOperators does so with E_INVALIDARG and a
        // description containing the needle.
        EXPECT_FALSE(xxSymmetryUtility::IsGroupComplete(c.ops));
        const Cfx::CfxResult r = Thrown([&] { xxSymmetryGroup::FromOperators(c.ops); });
        EXPECT_EQ(r.Hr(), E_INVALIDARG);
        EXPECT_NE(r.Description().find(c.needle), std::string::npos) << r.Description();
    }
    // 193 default operators, all identities, would also fail the duplicate rule. The message must
    // still name the size limit of 192. CheckOperators reports its finding as an optional message
    // instead of throwing.
    std::vector<xxSymmetryOperator> tooMany(193);
    EXPECT_NE(xxSymmetryGroup::CheckOperators(tooMany)->find("at most 192"), std::string::npos);
}

TEST(SymmetryGroup, OperatorsPrintedWithThreeDecimalsStillFormTheirGroup) {
    // P3_1 as a model file lists it.
    const auto group = xxSymmetryGroup::FromOperators(Operators({"x,y,z", "-y,x-y,z+0.333", "-x+y,-x,z+0.667"}));
    // The translations 0.333 and 0.667 are near 1/3 and 2/3, and the group must still match P31
    // from the catalogue. Operator 2 prints with z+1/3, not z+0.333.
    EXPECT_TRUE(group.IsSameGroup(SpaceGroups().GetSpaceGroupByName("P31").GetGroup()));
    EXPECT_EQ(group.GetOperator(2).ToSymbol(), "-y,x-y,z+1/3");
    // Operators are numbered from 1, so with three operators both 0 and 4 are out of range and
    // throw DISP_E_BADINDEX.
    EXPECT_EQ(Thrown([&] { group.GetOperator(4); }).Hr(), DISP_E_BADINDEX);
    EXPECT_EQ(Thrown([&] { group.GetOperator(0); }).Hr(), DISP_E_BADINDEX);
}

// --------------------------------------------------------------------------------- space groups

TEST(SpaceGroups, OperatorCounts) {
    struct Case {
        std::string_view name, qualifier;
        std::size_t count;
    };
    // Counts include centring translations. R3 has 9 operators on hexagonal axes (3 rotations
    // times 3 lattice points) but 3 on rhombohedral axes, where the cell is primitive. Fm-3m has
    // 48 * 4 = 192.
    const Case cases[] = {
        {"P1", "", 1},        {"P-1", "", 2},         {"P21/c", "", 4},  {"C2/c", "", 8},
        {"Pnma", "", 8},      {"I41/amd", "", 32},    {"R3", "Hexagonal", 9}, {"R3", "Rhombohedral", 3},
        {"R-3", "Hexagonal", 18}, {"R-3", "Rhombohedral", 6}, {"P6/mmm", "", 24}, {"Ia-3d", "", 96},
        {"Fm-3m", "", 192},   {"Fd-3m", "Origin-2", 192},
    };
    for (const Case& c : cases) {
        const auto* d = SpaceGroups().FindSpaceGroupByName(c.name, c.qualifier);
        ASSERT_NE(d, nullptr) << c.name << " [" << c.qualifier << "]";
        EXPECT_EQ(d->GetNumOperators(), c.count) << c.name << " [" << c.qualifier << "]";
    }
}

// General positions as International Tables lists them.
TEST(SpaceGroups, GeneralPositions) {
    struct Case {
        std::string_view name, qualifier;
        std::vector<xxSymmetryOperator> positions;
    };
    const Case cases[] = {
        {"P21/c", "", Operators({"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y+1/2,z+1/2"})},
        {"P21/n", "", Operators({"x,y,z", "-x+1/2,y+1/2,-z+1/2", "-x,-y,-z", "x+1/2,-y+1/2,z+1/2"})},
        {"Pnma", "",
         Operators({"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z", "x+1/2,-y+1/2,-z+1/2", "-x,-y,-z",
                    "x+1/2,y,-z+1/2", "x,-y+1/2,z", "-x+1/2,y+1/2,z+1/2"})},
        {"R-3", "Rhombohedral", Operators({"x,y,z", "z,x,y", "y,z,x", "-x,-y,-z", "-z,-x,-y", "-y,-z,-x"})},
        {"R3", "Hexagonal",
         Operators({"x,y,z", "-y,x-y,z", "-x+y,-x,z", "x+2/3,y+1/3,z+1/3", "-y+2/3,x-y+1/3,z+1/3",
                    "-x+y+2/3,-x+1/3,z+1/3", "x+1/3,y+2/3,z+2/3", "-y+1/3,x-y+2/3,z+2/3", "-x+y+1/3,-x+2/3,z+2/3"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + std::string(c.qualifier) + "]");
        const auto& d = SpaceGroups().GetSpaceGroupByName(c.name, c.qualifier);
        // IsSameGroup ignores the order of the listed positions, but the catalogue must still put
        // the identity first as operator 1.
        EXPECT_TRUE(d.GetGroup().IsSameGroup(xxSymmetryGroup::FromOperators(c.positions)));
        EXPECT_TRUE(d.GetGroup().GetOperator(1).IsIdentity());
    }
    // The two origins of Fd-3m: the inversion centre at the origin only in choice 2.
    const auto& origin1 = SpaceGroups().GetSpaceGroupByName("Fd-3m", "Origin-1");
    const auto& origin2 = SpaceGroups().GetSpaceGroupByName("Fd-3m", "Origin-2");
    const auto inversion = xxSymmetryOperator::FromSymbol("-x,-y,-z");
    // In origin choice 1 the inversion centre sits at (1/8, 1/8, 1/8). Inversion through a point c
    // is -x + 2c, so its translation is 1/4 in each component.
    const auto shiftedInversion = xxSymmetryOperator::FromSymbol("-x+1/4,-y+1/4,-z+1/4");
    EXPECT_FALSE(origin1.GetGroup().FindOperator(inversion));
    EXPECT_TRUE(origin1.GetGroup().FindOperator(shiftedInversion));
    EXPECT_TRUE(origin2.GetGroup().FindOperator(inversion));
    // Face centring is in the list.
    EXPECT_TRUE(SpaceGroups().GetSpaceGroupByName("Fm-3m").GetGroup().FindOperator(
        xxSymmetryOperator::FromSymbol("-y,x+1/2,z+1/2")));
}

// For each IT number the first option is found. Its operator count must be the point group order
// times the lattice points of its centring: 1 for P, 4 for F, 3 for R, and 2 for every other
// centring type. R-3 on its default hexagonal axes gives 6 * 3 = 18.
TEST(SpaceGroups, All230NumbersAreFoundAndTheirCountsFitPointGroupAndCentring) {
    const auto& points = xxPointGroupFactory::Instantiate();
    for (int n = 1; n <= 230; ++n) {
        const auto* d = SpaceGroups().FindSpaceGroupByNumber(n);
        ASSERT_NE(d, nullptr) << n;
        EXPECT_EQ(d->GetITNumber(), n);
        EXPECT_EQ(d->GetOptionNumber(), 1) << n;
        std::size_t latticePoints = 1;
        switch (d->GetCenteringType()) {
            case xxCentering::Primitive: latticePoints = 1; break;
            case xxCentering::FaceCentered: latticePoints = 4; break;
            case xxCentering::Rhombohedral: latticePoints = 3; break;
            default: latticePoints = 2; break;
        }
        EXPECT_EQ(d->GetNumOperators(), latticePoints * points.GetPointGroupByName(d->GetPointGroupName()).GetOrder())
            << n << " " << d->GetName();
    }
    for (int n : {0, -1, 231}) EXPECT_EQ(SpaceGroups().FindSpaceGroupByNumber(n), nullptr) << n;
    // The catalogue holds 530 settings, more than one for some numbers. A qualifier picks among
    // the settings of one number, and the full qualifier of the match is returned: C-Unique gives
    // C-Unique,Cell-1.
    EXPECT_EQ(SpaceGroups().GetDescriptions().size(), 530u);
    EXPECT_EQ(SpaceGroups().FindSpaceGroupByNumber(14, "C-Unique")->GetQualifier(), "C-Unique,Cell-1");
    EXPECT_EQ(SpaceGroups().FindSpaceGroupByNumber(148, "Rhombohedral")->GetNumOperators(), 6u);
    // By option number: each setting of a group answers to its own, and finds itself.
    for (const xxSpaceGroupDescription& d : SpaceGroups().GetDescriptions())
        ASSERT_EQ(SpaceGroups().FindSpaceGroupByNumber(d.GetITNumber(), d.GetOptionNumber()), &d) << d.GetHallNumber();
    EXPECT_EQ(SpaceGroups().FindSpaceGroupByNumber(14, 2)->GetOptionNumber(), 2);
    // Number 2 has no second option. Options below 1, and numbers outside 1 to 230, find nothing.
    for (auto [n, option] : {std::pair{2, 2}, {14, 0}, {14, -1}, {0, 1}, {231, 1}})
        EXPECT_EQ(SpaceGroups().FindSpaceGroupByNumber(n, option), nullptr) << n << " " << option;
    // GetSpaceGroupByNumber throws where FindSpaceGroupByNumber returns null, naming the number in
    // the message.
    const Cfx::CfxResult r = Thrown([] { SpaceGroups().GetSpaceGroupByNumber(231); });
    EXPECT_EQ(r.Hr(), E_INVALIDARG);
    EXPECT_EQ(r.Description(), "Space group number 231 not recognised.");
}

TEST(SpaceGroups, NameVariantsResolveToOneSetting) {
    struct Case {
        std::string_view name, qualifier;
        int number;
        std::string_view expectName, expectQualifier;
    };
    // Lookup ignores case and spaces, and accepts 2_1 for 21, underscores in qualifiers, Fm3m
    // without the bar, full symbols, and a colon suffix (R, H, 2, b2). An empty qualifier picks
    // the first setting, such as B-Unique,Cell-1 for P21/c or Origin-1 for Fd-3m. A qualifier can
    // also override the symbol: P21/c with C-Unique gives the P21/a setting.
    const Case cases[] = {
        {"P21/c", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"P 21/c", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"p21/c", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"P2_1/c", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"P 1 21/c 1", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"p 1 2_1/C 1", "", 14, "P21/c", "B-Unique,Cell-1"},
        {"P 21/c", "B_UNIQUE", 14, "P21/c", "B-Unique,Cell-1"},
        {"P21/c", "C-Unique", 14, "P21/a", "C-Unique,Cell-1"},
        {"P21/c", "A-Unique", 14, "P21/c", "A-Unique,Cell-3"},
        {"P21/n", "", 14, "P21/n", "B-Unique,Cell-2"},
        {"P21/a", "", 14, "P21/a", "B-Unique,Cell-3"},
        {"P21/a", "c-unique", 14, "P21/a", "C-Unique,Cell-1"},
        {"C2/c", "", 15, "C2/c", "B-Unique,Cell-1"},
        {"P2", "C-Unique", 3, "P2", "C-Unique"},
        {"Fm-3m", "", 225, "Fm-3m", ""},
        {"FM-3M", "", 225, "Fm-3m", ""},
        {"F m -3 m", "", 225, "Fm-3m", ""},
        {"Fm3m", "", 225, "Fm-3m", ""},
        {"F 4/m -3 2/m", "", 225, "Fm-3m", ""},
        {"Pnma", "", 62, "Pnma", ""},
        {"P n m a", "", 62, "Pnma", ""},
        {"P 21/n 21/m 21/a", "", 62, "Pnma", ""},
        {"Pbnm", "", 62, "Pbnm", ""},
        {"R-3", "", 148, "R-3", "Hexagonal"},
        {"R-3", "RHOMBOHEDRAL", 148, "R-3", "Rhombohedral"},
        {"R-3:R", "", 148, "R-3", "Rhombohedral"},
        {"r -3 :h", "", 148, "R-3", "Hexagonal"},
        {"Fd-3m", "", 227, "Fd-3m", "Origin-1"},
        {"Fd-3m", "Origin-2", 227, "Fd-3m", "Origin-2"},
        {"Fd-3m:2", "", 227, "Fd-3m", "Origin-2"},
        {"P 1 21/n 1:b2", "", 14, "P21/n", "B-Unique,Cell-2"},
        {"P6/mmm", "Hexagonal", 191, "P6/mmm", ""},
        {"P-1", "", 2, "P-1", ""},
        {"P63/mmc", "", 194, "P63/mmc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + std::string(c.qualifier) + "]");
        const auto* d = SpaceGroups().FindSpaceGroupByName(c.name, c.qualifier);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetITNumber(), c.number);
        EXPECT_EQ(d->GetName(), c.expectName);
        EXPECT_EQ(d->GetQualifier(), c.expectQualifier);
    }
}

TEST(SpaceGroups, UnknownNamesAndQualifiersFindNothing) {
    // A qualifier that no setting of the group carries finds nothing, with no fallback to the
    // first setting. Examples are Rhombohedral for a cubic group, or Cell-4 where only three cells
    // exist. An empty or unknown colon suffix also finds nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"   ", ""},           {"X", ""},          {"P7", ""},
        {"unknown", ""},  {"Fm-3m", "Rhombohedral"}, {"P21/c", "Origin-2"}, {"P21/c", "D-Unique"},
        {"Fm-3m:", ""},   {"R-3:Q", ""},         {"Fd-3m:3", ""},    {"P21/c", "B-Unique,Cell-4"},
    };
    for (const auto& [name, qualifier] : cases)
        EXPECT_EQ(SpaceGroups().FindSpaceGroupByName(name, qualifier), nullptr) << name << " [" << qualifier << "]";
    // The Get form throws E_INVALIDARG and names the unrecognised text in the message.
    const Cfx::CfxResult r = Thrown([] { SpaceGroups().GetSpaceGroupByName("Q9"); });
    EXPECT_EQ(r.Hr(), E_INVALIDARG);
    EXPECT_EQ(r.Description(), "Space group name Q9 not recognised.");
}

// What a writer puts out as name and qualifier must bring the reader back to the same setting.
TEST(SpaceGroups, EverySettingIsFoundByItsOwnNamesAndQualifier) {
    // Each setting must come back from its short name or its full name, each with its qualifier,
    // as the same object.
    for (const auto& d : SpaceGroups().GetDescriptions()) {
        SCOPED_TRACE(std::to_string(d.GetHallNumber()) + " " + d.GetFullName() + " [" + d.GetQualifier() + "]");
        EXPECT_EQ(SpaceGroups().FindSpaceGroupByName(d.GetName(), d.GetQualifier()), &d);
        EXPECT_EQ(SpaceGroups().FindSpaceGroupByName(d.GetFullName(), d.GetQualifier()), &d);
        // The colon form only works for settings that have a setting choice. For the others the
        // suffix is empty, and the lookup must fail just as "Fm-3m:" does.
        EXPECT_EQ(SpaceGroups().FindSpaceGroupByName(d.GetFullName() + ":" + d.GetSettingChoice()),
                  d.GetSettingChoice().empty() ? nullptr : &d);
        // Model files keep only the qualifier's first word; the short symbol must do the rest,
        // except for the settings whose symbols repeat another's.
        const std::string firstWord = d.GetQualifier().substr(0, d.GetQualifier().find(','));
        // substr up to npos keeps a one-word qualifier whole, so only comma-separated qualifiers
        // are shortened here.
        if (d.GetQualifier().find("Axes") == std::string::npos) {
            EXPECT_EQ(SpaceGroups().FindSpaceGroupByName(d.GetName(), firstWord), &d);
        }
    }
}

// Matching ignores operator order and whole-cell translations: y+3/2, x+1 and -z-1 reduce to the
// listed P21/c operators. An inversion shifted by 0.1 matches no setting in the catalogue, and a
// lone fourfold rotation is no group, so both give null.
TEST(SpaceGroups, FoundByOperatorsInAnyOrderAndCell) {
    // P2_1/c with the identity last and some operators shifted by whole cells.
    const auto* d = SpaceGroups().FindSpaceGroupByOperators(
        Operators({"-x,y+3/2,-z+1/2", "x+1,-y+1/2,z+1/2", "-x,-y,-z-1", "x,y,z"}));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetHallNumber(), SpaceGroups().GetSpaceGroupByName("P21/c").GetHallNumber());
    EXPECT_EQ(SpaceGroups().FindSpaceGroupByOperators(Operators({"x,y,z", "-x+0.1,-y,-z"})), nullptr);
    EXPECT_EQ(SpaceGroups().FindSpaceGroupByOperators(Operators({"x,y,z", "-y,x,z"})), nullptr);
}

// --------------------------------------------------------------------------------- plane groups

TEST(PlaneGroups, EachMatchesTheSpaceGroupOfItsLayerAndHasTheTabulatedOrder) {
    struct Case {
        std::string_view plane;
        std::size_t order;
        std::string_view spaceGroup;  // the setting whose operators restricted to the plane agree
    };
    // Each plane group is matched with a three-dimensional setting whose operators leave z alone.
    // For example, p2's twofold is along c (P 1 1 2), and pm's mirror is normal to a (P m 1 1).
    // The table is in number order, so the running counter checks numbers 1 to 17.
    const Case cases[] = {
        {"p1", 1, "P 1"},       {"p2", 2, "P 1 1 2"},   {"pm", 2, "P m 1 1"}, {"pg", 2, "P b 1 1"},
        {"cm", 4, "C m 1 1"},   {"p2mm", 4, "P m m 2"}, {"p2mg", 4, "P m a 2"}, {"p2gg", 4, "P b a 2"},
        {"c2mm", 8, "C m m 2"}, {"p4", 4, "P 4"},       {"p4mm", 8, "P 4 m m"}, {"p4gm", 8, "P 4 b m"},
        {"p3", 3, "P 3"},       {"p3m1", 6, "P 3 m 1"}, {"p31m", 6, "P 3 1 m"}, {"p6", 6, "P 6"},
        {"p6mm", 12, "P 6 m m"},
    };
    const auto& planes = xxPlaneGroupFactory::Instantiate();
    ASSERT_EQ(planes.GetDescriptions().size(), 17u);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plane));
        const auto* d = planes.FindPlaneGroupByName(c.plane);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetNumber(), ++number);
        EXPECT_EQ(d->GetNumOperators(), c.order);
        // The catalogue's own operator lists must pass every group check with no message.
        EXPECT_FALSE(xxSymmetryGroup::CheckOperators(d->GetGroup().GetOperators()).has_value());
        EXPECT_TRUE(d->GetGroup().IsSameGroup(SpaceGroups().GetSpaceGroupByName(c.spaceGroup).GetGroup()));
        EXPECT_EQ(planes.FindPlaneGroupByNumber(number), d);
        EXPECT_EQ(planes.FindPlaneGroupByOperators(d->GetGroup().GetOperators()), d);
    }
}

TEST(PlaneGroups, NameVariants) {
    const std::pair<std::string_view, int> cases[] = {
        {"p2mm", 6}, {"P2MM", 6}, {"pmm", 6}, {"p 2 m m", 6}, {"cmm", 9}, {"p4g", 12}, {"p6m", 17},
        {"P 1", 1},  {"p1m1", 3}, {"c1m1", 5}, {"p3m1", 14}, {"p31m", 15}, {"p5", 0}, {"", 0}, {"P21/c", 0},
    };
    const auto& planes = xxPlaneGroupFactory::Instantiate();
    for (const auto& [name, number] : cases) {
        const auto* d = planes.FindPlaneGroupByName(name);
        EXPECT_EQ(d ? d->GetNumber() : 0, number) << name;
    }
    const Cfx::CfxResult r = Thrown([&] { planes.GetPlaneGroupByName("p5"); });
    EXPECT_EQ(r.Description(), "Symmetry group name p5 not recognised.");
}

// --------------------------------------------------------------------------------- point groups

TEST(PointGroups, TheThirtyTwoClassesWithTheirOrders) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"1", 1},     {"-1", 2},    {"2", 2},     {"m", 2},      {"2/m", 4},   {"222", 4},   {"mm2", 4},
        {"mmm", 8},   {"4", 4},     {"-4", 4},    {"4/m", 8},    {"422", 8},   {"4mm", 8},   {"-42m", 8},
        {"4/mmm", 16}, {"3", 3},    {"-3", 6},    {"32", 6},     {"3m", 6},    {"-3m", 12},  {"6", 6},
        {"-6", 6},    {"6/m", 12},  {"622", 12},  {"6mm", 12},   {"-6m2", 12}, {"6/mmm", 24}, {"23", 12},
        {"m-3", 24},  {"432", 24},  {"-43m", 24}, {"m-3m", 48},
    };
    const auto& points = xxPointGroupFactory::Instantiate();
    ASSERT_EQ(points.GetDescriptions().size(), 32u);
    // Adds 1 for each group whose IsCentrosymmetric is true, since the bool converts to 0 or 1.
    int centrosymmetric = 0;
    for (const auto& [name, order] : cases) {
        const auto* d = points.FindPointGroupByName(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->GetName(), name);
        EXPECT_EQ(d->GetOrder(), order) << name;
        centrosymmetric += d->IsCentrosymmetric();
    }
    EXPECT_EQ(centrosymmetric, 11);  // the Laue classes
}

TEST(PointGroups, SchoenfliesAndOtherSpellings) {
    // Schoenflies symbols in any case, alternative Hermann-Mauguin spellings (m3m, -3m1, -4m2,
    // -62m, 3m1), V for 222, and spaced symbols must all land on one canonical name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Oh", "m-3m"}, {"oh", "m-3m"}, {"m3m", "m-3m"}, {"D4h", "4/mmm"}, {"D4H", "4/mmm"}, {"C2h", "2/m"},
        {"Td", "-43m"}, {"S6", "-3"},   {"C3i", "-3"},   {"D3d", "-3m"},   {"-3m1", "-3m"},  {"V", "222"},
        {"-4m2", "-42m"}, {"-62m", "-6m2"}, {"3m1", "3m"}, {"4 / m m m", "4/mmm"},
    };
    const auto& points = xxPointGroupFactory::Instantiate();
    for (const auto& [name, expected] : cases) {
        const auto* d = points.FindPointGroupByName(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->GetName(), expected) << name;
    }
    EXPECT_EQ(points.FindPointGroupByName("7"), nullptr);
    EXPECT_EQ(points.FindPointGroupByName(""), nullptr);
    EXPECT_EQ(Thrown([&] { points.GetPointGroupByName("Q"); }).Hr(), E_INVALIDARG);
}

TEST(PointGroups, ClassifiedFromOperatorsWhateverTheirTranslationsAndAxes) {
    const auto& points = xxPointGroupFactory::Instantiate();
    // Screw axes, glide planes and centring translations (P21/c, Pnma, Ia-3d) must give the same
    // class as their rotation parts alone.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Fm-3m", "m-3m"}, {"P21/c", "2/m"}, {"Pnma", "mmm"}, {"P63/mmc", "6/mmm"}, {"Ia-3d", "m-3m"},
        {"P1", "1"},
    };
    for (const auto& [group, expected] : cases) {
        const auto* d = points.FindPointGroupByOperatorClassification(
            SpaceGroups().GetSpaceGroupByName(group).GetGroup().GetOperators());
        ASSERT_NE(d, nullptr) << group;
        EXPECT_EQ(d->GetName(), expected) << group;
    }
    // Rhombohedral axes: the same class as the hexagonal-axes description.
    const auto* rhombohedral = points.FindPointGroupByOperatorClassification(
        SpaceGroups().GetSpaceGroupByName("R-3m", "Rhombohedral").GetGroup().GetOperators());
    ASSERT_NE(rhombohedral, nullptr);
    EXPECT_EQ(rhombohedral->GetName(), "-3m");
    EXPECT_EQ(points.FindPointGroupByOperatorClassification(Operators({"x,y,z", "-y,x,z"})), nullptr);
}

// ------------------------------------------------------------------------------- symmetry images

TEST(SymmetryImages, MultiplicitiesOfWyckoffPositions) {
    struct Case {
        std::string_view group, qualifier;
        xxVector3 position;
        std::size_t multiplicity;
    };
    // Multiplicity is the number of distinct images in the cell. In Fm-3m a general position has
    // 192, and the origin 192 / 48 = 4, one per lattice point. In P21/c an inversion centre such
    // as 0,0,0 halves the general 4 to 2.
    const Case cases[] = {
        {"Fm-3m", "", {0, 0, 0}, 4},          {"Fm-3m", "", {0.5, 0.5, 0.5}, 4},
        {"Fm-3m", "", {0.25, 0.25, 0.25}, 8}, {"Fm-3m", "", {0, 0.25, 0.25}, 24},
        {"Fm-3m", "", {0.1, 0, 0}, 24},       {"Fm-3m", "", {0.1, 0.1, 0.1}, 32},
        {"Fm-3m", "", {0.11, 0.23, 0.37}, 192},  {"P21/c", "", {0.1, 0.2, 0.3}, 4},
        {"P21/c", "", {0, 0, 0}, 2},          {"P21/c", "", {0.5, 0, 0.5}, 2},
        {"R-3", "", {0, 0, 0}, 3},            {"R-3", "", {0, 0, 0.5}, 3},
        {"R-3", "", {0.1, 0.2, 0.3}, 18},     {"Ia-3d", "", {0.125, 0, 0.25}, 24},
    };
    const xxCell cubic = xxCell::FromParametersDegrees(10, 10, 10, 90, 90, 90);
    const xxCell hexagonal = xxCell::FromParametersDegrees(10, 10, 12, 90, 90, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group));
        const auto& d = SpaceGroups().GetSpaceGroupByName(c.group, c.qualifier);
        // Trigonal groups, such as R-3 on its default hexagonal axes, get the 120-degree cell; all
        // others get the cubic one. The tolerance of 0.05 is a Cartesian distance, small against
        // the 10-unit edges.
        const xxCell& cell = d.GetCrystalSystem() == xxCrystalSystem::Trigonal ? hexagonal : cubic;
        const auto images = d.GetGroup().GenerateImages(c.position, cell, 0.05);
        EXPECT_EQ(images.size(), c.multiplicity) << c.position[0] << " " << c.position[1] << " " << c.position[2];
        for (const auto& image : images) {
            // Each image records which operator and which whole-cell translation produced it. That
            // operator, shifted by that translation, must map the original position onto the
            // stored one, and every stored coordinate must lie in [0, 1).
            const xxSymmetryOperator& op = d.GetGroup().GetOperator(image.operatorNumber);
            ExpectNear(op.Translated(image.translation).Apply(c.position), image.position, 1e-12);
            for (int i = 0; i < 3; ++i) {
                EXPECT_GE(image.position[i], 0);
                EXPECT_LT(image.position[i], 1);
            }
        }
    }
}

TEST(SymmetryImages, ToleranceIsCartesianAndAcrossCellBoundaries) {
    const auto& pMinus1 = SpaceGroups().GetSpaceGroupByName("P-1").GetGroup();
    const xxCell cell = xxCell::FromParametersDegrees(10, 10, 10, 90, 90, 90);
    // Gamma 20 makes a and b nearly parallel, so a-b is short: |a-b| = 2 * 10 * sin 10 ≈ 3.47.
    const xxCell oblique = xxCell::FromParametersDegrees(10, 10, 10, 90, 90, 20);
    struct Case {
        const char* what;
        const xxCell& cell;
        xxVector3 position;
        double tolerance;
        std::size_t images;
    };
    // Across the boundary, 0.001 and its inverse differ by 0.002 of a 10-unit edge, so tolerance
    // 0.05 merges them while 0.01 keeps both. Zero tolerance keeps even copies 0.002 apart. A
    // tolerance of 6 merges 0.1 with 0.9, which are 2 apart across the boundary. In the oblique
    // cell the offset 0.001 along a-b is about 0.0035.
    const Case cases[] = {
        // The inverted copy of (0.001, 0, 0) is (0.999, 0, 0): 0.02 apart across the boundary.
        {"within tolerance across the boundary", cell, {0.001, 0, 0}, 0.05, 1},
        {"outside tolerance", cell, {0.001, 0, 0}, 0.01, 2},
        {"zero tolerance keeps near copies", cell, {0.0001, 0, 0}, 0, 2},
        {"a tolerance of half the cell", cell, {0.1, 0, 0}, 6, 1},
        {"oblique cell, copies along a-b", oblique, {0.0005, -0.0005, 0}, 0.05, 1},
        {"general position", cell, {0.3, 0.4, 0.5}, 0.05, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pMinus1.GenerateImages(c.position, c.cell, c.tolerance).size(), c.images) << c.what;

    const auto images = pMinus1.GenerateImages({0.3, 0.4, 0.5}, cell, 0.05);
    // Inversion of (0.3, 0.4, 0.5) gives (-0.3, -0.4, -0.5), and the translation (1, 1, 1) brings
    // it to (0.7, 0.6, 0.5). The second image stores exactly that position and translation.
    ExpectNear(images[1].position, {0.7, 0.6, 0.5}, 1e-12);
    EXPECT_EQ(images[1].translation, (xxPeriodicTranslation{{1, 1, 1}}));

    // A negative or NaN tolerance, a NaN coordinate and a coordinate too large to place in a cell
    // must each throw E_INVALIDARG.
    for (double bad : {-1.0, kNaN})
        EXPECT_EQ(Thrown([&] { pMinus1.GenerateImages({0, 0, 0}, cell, bad); }).Hr(), E_INVALIDARG);
    EXPECT_EQ(Thrown([&] { pMinus1.GenerateImages({kNaN, 0, 0}, cell, 0.05); }).Hr(), E_INVALIDARG);
    EXPECT_EQ(Thrown([&] { pMinus1.GenerateImages({1e300, 0, 0}, cell, 0.05); }).Hr(), E_INVALIDARG);
}

}  // namespace
