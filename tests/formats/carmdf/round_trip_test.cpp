// Files written by the writer read back by the reader: the same model, and written again the
// same bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>

#include "datamodel/symmetry/system.h"
#include "formats/carmdf/car_reader.h"
#include "writer_support.h"

namespace {

using cvtest::TempDir;
using cvtest::carmdf::FixedTime;

const std::string kGolden = std::string(CARTOVANE_TEST_DATA) + "/carmdf/";

std::unique_ptr<xxAtomisticTreeRoot> Read(const std::string& carPath) {
    auto root = std::make_unique<xxAtomisticTreeRoot>();
    CfxComPtr<ISBStream> stream;
    // ASSERT_ macros cannot be used in a function that returns a value, so open and load failures
    // are recorded with EXPECT_ and the test goes on with whatever the root holds.
    EXPECT_EQ(host::CreateFileStream(carPath, host::FileMode::Read, stream.Out()), S_OK);
    cartovane::CSBStreamBuf buffer(stream.Get());
    std::istream in(&buffer);
    xxLoadCAR reader;
    auto manager = host::DiagnosticsManager::Create();
    CfxComPtr<ISBDiagnosticsConnection> connection;
    // Every diagnostic the importer raises goes through this connection into the manager, whose
    // messages are checked after the load.
    CfxBSTR source(std::string_view("CAR/MDF importer"));
    manager->GetConnection(source.Get(), connection.Out());
    EXPECT_EQ(reader.LoadCarMdfFile(in, *root, carPath, connection.Get(), false), S_OK);
    // Any message, warning or error alike, fails the test, so a file that loads with complaints
    // does not pass quietly.
    for (const auto& m : manager->Messages()) ADD_FAILURE() << "reading " << carPath << ": " << m.text;
    return root;
}

// Writes as the component does by default: CR LF through the host's text-mode file stream.
void Write(xxObject& model, const std::string& carPath, bool unixFormat = false) {
    CfxComPtr<ISBStream> stream;
    ASSERT_EQ(host::CreateFileStream(carPath, host::FileMode::Write, stream.Out()), S_OK);
    // Binary mode keeps the stream from turning each LF into CR LF, so unixFormat output ends its
    // lines with LF alone.
    if (unixFormat) stream->SetBinaryMode(VARIANT_TRUE);
    cartovane::CSBStreamBuf buffer(stream.Get());
    std::ostream car(&buffer);
    xxSaveCAR writer;
    // A fixed clock makes any time the writer stamps into the files the same on every run; the
    // byte comparisons against the golden files depend on it.
    writer.SetClock(FixedTime);
    xxBool allSets = false;
    ASSERT_TRUE(writer.WriteCarAndMdf(car, model, carPath, nullptr, allSets, unixFormat));
    EXPECT_TRUE(allSets);
    // The buffer may still hold bytes not yet handed to the stream; committing before the flush
    // would leave the tail out of the file.
    car.flush();
    ASSERT_EQ(host::CommitFileStream(stream.Get()), S_OK);
}

// Formats with a fixed number of decimals and drops the sign of a value that rounds to zero:
// -0.00001 with 4 decimals prints "-0.0000", which text + 1 turns into "0.0000", so two models
// that differ only in such a sign compare equal.
std::string Number(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text == std::string("-0.") + std::string(static_cast<std::size_t>(decimals), '0')
               ? text + 1
               : std::string(text);
}

// What a CAR/MDF pair carries of a model, as text: every object below the root in tree order
// with the values the files hold (positions to the CAR's nine decimals, charges to the MDF's
// four), the bonds with their orders, the images by parent and element, the members of sets,
// monitors, restrictions and pseudo-atoms, and the cell and group.
std::string Fingerprint(const xxTreeRoot& root) {
    // Takes the first symmetry system in tree order, or null for a model without one; the cell
    // line and image names appear only when one is found.
    const xxSymmetrySystem* system = nullptr;
    root.ForEachDescendent([&](xxObject& o) {
        if (!system) system = o.As<xxSymmetrySystem>();
        return true;
    });
    std::map<const xxObject*, std::string> names;
    std::string out;
    // Non-image bondables get their path from the map; an image gets its parent's path, its
    // operator number and its translation, as in "M1:R_1:A@2(0,1,1)"; anything else gets "?" and
    // its own name.
    auto nameOf = [&](const xxObject* o) -> std::string {
        if (!o) return "null";
        auto it = names.find(o);
        if (it != names.end()) return it->second;
        if (system && system->IsSymmetryImage(*o)) {
            const xxSymmetryElement& e = system->GetSymmetryElement(*o);
            const auto& t = e.GetPeriodicTranslation();
            return names[system->GetSymmetryParent(*o)] + "@" + std::to_string(e.GetOperatorNumber()) + "(" +
                   std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) + ")";
        }
        return "?" + o->GetName();
    };
    // The names are filled in a pass of their own, before any line is written, so a bond or set
    // can name an atom that comes later in tree order.
    root.ForEachDescendent([&](xxObject& o) {
        if (o.IsA(xxBondable::classType) && !(system && system->IsSymmetryImage(o))) {
            std::string path = o.GetName();
            // The path stops below the root and below the symmetry system, so an atom reads as
            // molecule, subunit and atom joined by colons, e.g. "M1:R_1:A".
            for (const xxObject* p = o.GetParent(); p && p != &root && !p->IsA(xxSymmetrySystem::classType); p = p->GetParent())
                path = p->GetName() + ":" + path;
            names[&o] = path;
        }
        return true;
    });
    if (system) {
        const auto& d = system->GetSymmetryDefinition();
        // Cell lengths are compared to four decimals, angles to six.
        out += "cell " + Number(d.GetA(), 4) + " " + Number(d.GetB(), 4) + " " + Number(d.GetC(), 4) + " " +
               Number(d.GetAlpha(), 6) + " " + Number(d.GetBeta(), 6) + " " + Number(d.GetGamma(), 6) + " group " +
               d.GetGroupName() + " ops " + std::to_string(d.GetNumOperators()) + "\n";
    }
    root.ForEachDescendent([&](xxObject& o) {
        const bool image = system && system->IsSymmetryImage(o);
        std::string line = (image ? "image " : "") + o.GetClass().GetName() + " " + nameOf(&o);
        // Pi systems are matter too, but their position is left out here and only whether it is
        // dynamic is reported.
        if (const auto* m = o.As<xxMatter>(); m && !o.IsA(xxPiSystem::classType)) {
            const xxPoint3d p = m->GetXYZ();
            line += " xyz " + Number(p.x, 9) + " " + Number(p.y, 9) + " " + Number(p.z, 9) + " q " +
                    Number(m->GetCharge(), 4) + " type " + m->GetForcefieldType();
        }
        if (const auto* a = o.As<xxAtom3d>()) {
            line += " el " + std::string(a->GetElementSymbol()) + " iso " + std::to_string(a->GetIsotope()) +
                    " fc " + std::to_string(a->GetFormalCharge().numerator) + "/" +
                    std::to_string(a->GetFormalCharge().denominator) + " occ " + Number(a->GetOccupancy(), 4) +
                    " tf " + std::to_string(a->GetAppliedTF()) + " " + Number(a->GetIsotropicTF(), 4) + " oop " +
                    std::to_string(a->IsOutOfPlane()) + " bb " + std::to_string(a->IsBackboneAtom());
        }
        if (const auto* b = o.As<xxBond>()) {
            auto ends = b->GetAtoms();
            std::string first = nameOf(ends[0]), second = nameOf(ends[1]);
            // The two ends are sorted by name, so a bond stored from either end gives the same
            // line.
            if (second < first) std::swap(first, second);
            // A bond's line replaces the class and name prefix, so the bond's own name does not
            // affect the fingerprint.
            line = "bond " + first + " " + second + " " + Number(b->GetOrder(), 2);
        }
        if (const auto* g = o.As<xxChargeGroup>()) {
            line = "chargegroup " + g->GetName() + " centre " + nameOf(g->GetSwitchingCenter());
            for (const xxAtom* a : g->GetAtoms()) line += " " + nameOf(a);
        }
        if (const auto* s = o.As<xxOrdCollection>()) {
            for (const xxObject* member : s->GetMembers()) {
                line += " [";
                // A monitor is listed by the objects it watches, all inside one pair of brackets;
                // any other member is listed by its name.
                if (const auto* monitor = member->As<xxGeometryMonitor>())
                    for (const xxObject* x : monitor->GetMonitoredObjects()) line += nameOf(x) + " ";
                else
                    line += nameOf(member);
                line += "]";
            }
        }
        if (const auto* r = o.As<xxRestriction>())
            for (const xxRestrictable* x : r->GetRestrictables()) line += " " + nameOf(x->GetAssociatedObject());
        if (const auto* pi = o.As<xxPiSystem>()) {
            line += " dynamic " + std::to_string(pi->HasDynamicPosition());
            for (const xxBondable* member : pi->GetPiSystemAtoms()) line += " " + nameOf(member);
        }
        out += line + "\n";
        return true;
    });
    return out;
}

class CarMdfRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CarMdfRoundTrip, ReadWriteReadKeepsTheModelAndTheBytes) {
    const std::string name = GetParam();
    // One file name in three folders: the reader names the model after its file.
    TempDir dir;
    // Folder 1 holds the golden copy, folder 2 the default CR LF rewrite of it, and folder 3 the
    // LF rewrite.
    for (const char* sub : {"1", "2", "3"}) std::filesystem::create_directory(dir.Path() / sub);
    const std::string first = dir.File("1/" + name), second = dir.File("2/" + name), third = dir.File("3/" + name);
    std::filesystem::copy_file(kGolden + name + ".car", first + ".car");
    std::filesystem::copy_file(kGolden + name + ".mdf", first + ".mdf");
    auto model = Read(first + ".car");
    Write(*model, second + ".car");
    // The rewrite must match the golden files byte for byte, which also means the golden files
    // must be in CR LF form.
    EXPECT_EQ(TempDir::Slurp(second + ".car"), TempDir::Slurp(first + ".car"));
    EXPECT_EQ(TempDir::Slurp(second + ".mdf"), TempDir::Slurp(first + ".mdf"));
    auto again = Read(second + ".car");
    // The model read back is compared by fingerprint, since the objects themselves are new.
    EXPECT_EQ(Fingerprint(*again), Fingerprint(*model));

    // Unix line ends read the same.
    Write(*again, third + ".car", true);
    // Only the MDF is checked for a missing CR; the CAR's line ends are checked only through the
    // fingerprint of the model read back.
    EXPECT_EQ(TempDir::Slurp(third + ".mdf").find('\r'), std::string::npos);
    EXPECT_EQ(Fingerprint(*Read(third + ".car")), Fingerprint(*model));
}

// Each name needs a .car and a .mdf with that base name in the golden folder.
INSTANTIATE_TEST_SUITE_P(Golden, CarMdfRoundTrip, ::testing::Values("ethanol_water", "chain_crystal", "rock_salt"));

// A molecule and its image under the inversion, as a file lists a whole cell: the image's
// record names its partners within its own molecule, one in the next cell through an image there.
TEST(CarMdfRoundTripModel, AMoleculeOfImagesNamesItsPartnersWithinIt) {
    TempDir dir;
    cvtest::carmdf::Model m;
    using Model = cvtest::carmdf::Model;
    // The inversion of P-1 maps (x, y, z) to (-x, -y, -z), so in this 10-unit cell A at (1,1,1)
    // maps to (9,9,9) and B at (2,1,1) to (8,9,9), which are where M2's atoms are placed.
    m.SpaceGroup("P-1", 10, 10, 10, 90, 90, 90);
    auto& first = Model::SubUnit(m.Molecule("M1"), "R_1");
    auto& a1 = Model::Atom(first, "A", "C", {1, 1, 1}, 0, "c");
    xxBondable::MakeBond(a1, Model::Atom(first, "B", "C", {2, 1, 1}, 0, "c"));
    auto& second = Model::SubUnit(m.Molecule("M2"), "R_1");
    auto& a2 = Model::Atom(second, "A", "C", {9, 9, 9}, 0, "c");
    auto& b2 = Model::Atom(second, "B", "C", {8, 9, 9}, 0, "c");
    xxBondable::MakeBond(a2, b2);
    m.Build();
    // Build must have recognised M2's atoms as images of M1's under the inversion; without this
    // the rest of the test would only check plain molecules.
    ASSERT_TRUE(m.system->IsSymmetryImage(b2));
    // a2 is A under operator 2 with translation (1,1,1); shifting it by (-1,0,0) gives the image
    // the fingerprint at the end expects as A@2(0,1,1), bonded to B@2(1,1,1).
    xxObject* next = m.system->FindSymmetryImage(a2, xxPeriodicTranslation{{-1, 0, 0}});
    xxBondable::MakeBond(b2, *next->As<xxBondable>());

    std::filesystem::create_directory(dir.Path() / "again");
    Write(*m.root, dir.File("model.car"));
    const std::string mdf = TempDir::Slurp(dir.File("model.mdf"));
    // The default write ends the record in CR LF, so the expected text carries it too.
    EXPECT_NE(mdf.find("R_1:B               C  c       ?     0  0     0.0000 0 0 8 1.0000  0.0000 A A%-100#1 \r\n"),
              std::string::npos)
        << mdf;
    auto read = Read(dir.File("model.car"));
    Write(*read, dir.File("again/model.car"));
    // Writing the model that was read back must give the same MDF, partner names included.
    EXPECT_EQ(TempDir::Slurp(dir.File("again/model.mdf")), mdf);
    const std::string fingerprint = Fingerprint(*read);
    EXPECT_EQ(Fingerprint(*Read(dir.File("again/model.car"))), fingerprint);
    EXPECT_NE(fingerprint.find("bond M1:R_1:A@2(0,1,1) M1:R_1:B@2(1,1,1) 1.00"), std::string::npos) << fingerprint;
}

TEST(CarMdfRoundTripModel, AtomLinesMatchThePrintfLayout) {
    // An independent layout of the same line: printf in the C locale, cut to the columns.
    struct Case {
        double x, y, z, charge;
    };
    // The values sit near rounding edges: halves at the ninth decimal, a charge of -0.0005 that
    // rounds to zero at three decimals, and tiny values of either sign.
    const Case cases[] = {{0, 0, 0, 0},       {-1.2345678905, 2.0000000005, 99.9999999995, -0.0005},
                          {1234.5, -999.999999999, 0.1, 9.9995}, {-0.0000000001, 1e-12, -5e-10, -1.25}};
    for (const auto& c : cases) {
        TempDir dir;
        cvtest::carmdf::Model m;
        cvtest::carmdf::Model::Atom(cvtest::carmdf::Model::SubUnit(m.Molecule("M"), "ABC_123"), "Xy1", "C",
                                    {c.x, c.y, c.z}, c.charge, "c3");
        auto out = cvtest::carmdf::WriteModel(*m.root, dir);
        char expected[128];
        // The subunit "ABC_123" is expected to be split at its underscore into residue name ABC
        // and number 123.
        std::snprintf(expected, sizeof expected, "%-5s %14.9f %14.9f %14.9f %-4s %-7s%-7s %-2s %6.3f", "Xy1", c.x, c.y,
                      c.z, "ABC", "123", "c3", "C", c.charge);
        // The single atom's record is expected at index 4 of the CAR's lines.
        EXPECT_EQ(cvtest::carmdf::Lines(out.car)[4], expected);
    }
}

TEST(CarMdfRoundTripModel, GeneratedNamesReadBackToTheSameObjects) {
    // Names that do not fit the columns are replaced on writing; the file then reads back to
    // a model that writes the same file again.
    TempDir dir;
    cvtest::carmdf::Model m;
    // The space in the molecule name, the overlong subunit name and the repeated atom name
    // "Carbon" are what force the writer to replace names.
    auto& mol = m.Molecule("two words");
    auto& s1 = cvtest::carmdf::Model::SubUnit(mol, "LONGRESIDUE_1");
    auto& s2 = cvtest::carmdf::Model::SubUnit(mol, "GLY_1");
    auto& a = cvtest::carmdf::Model::Atom(s1, "Carbon", "C", {0, 0, 0}, 0, "c3");
    auto& b = cvtest::carmdf::Model::Atom(s1, "Carbon", "C", {1.5, 0, 0}, 0, "c3");
    auto& c = cvtest::carmdf::Model::Atom(s2, "end", "O", {2.5, 0, 0}, 0, "o");
    xxBondable::MakeBond(a, b);
    xxBondable::MakeBond(b, c).SetOrder(2);
    std::filesystem::create_directory(dir.Path() / "again");
    Write(*m.root, dir.File("model.car"));
    auto read = Read(dir.File("model.car"));
    Write(*read, dir.File("again/model.car"));
    EXPECT_EQ(TempDir::Slurp(dir.File("again/model.car")), TempDir::Slurp(dir.File("model.car")));
    EXPECT_EQ(TempDir::Slurp(dir.File("again/model.mdf")), TempDir::Slurp(dir.File("model.mdf")));
    const std::string fingerprint = Fingerprint(*read);
    // As the expected text shows, "two words" reads back as MOL_1, LONGRESIDUE_1 as XXXX_1, and
    // the two atoms named Carbon as C1 and C2.
    EXPECT_NE(fingerprint.find("bond MOL_1:XXXX_1:C1 MOL_1:XXXX_1:C2 1.00"), std::string::npos) << fingerprint;
    // GLY_1 reads back renumbered as GLY_2, and "end" as O1; the order 2 set on the bond survives.
    EXPECT_NE(fingerprint.find("bond MOL_1:GLY_2:O1 MOL_1:XXXX_1:C2 2.00"), std::string::npos) << fingerprint;
}

}  // namespace
