// Mesoscale and coarse-grained objects in documents: a mesoscale document's root is a mesoscale
// one; the XSD text, the binary stream and the document copy keep a field's grid, colour,
// quantisation, key and loader name, its colour map, a molecule set's box and a bead type's
// colour, never the values, nor the beads or positions of a set with a load key (frame content);
// a set without one keeps its beads and positions, and beads, their connectors and symmetry
// system come back whole.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "documents/binary_serializer.h"
#include "documents/xsd_file.h"
#include "host/document_copy.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/bead_model.h"

namespace {

// A mesoscale root with a bead type, a density field with values and a molecule set with beads.
std::unique_ptr<xxMesoTreeRoot> MesoRun() {
    auto root = std::make_unique<xxMesoTreeRoot>();
    auto& bead = root->CreateChild<xxMesoBeadType>();
    bead.SetName("A");
    bead.SetColor({200, 100, 50});

    auto& field = root->CreateChild<xxFloatField>();
    field.SetName("A Density");
    // A field with a load key gets its values from a loaded frame. After a trip only the key comes
    // back, placeholders and all, and the values do not.
    field.SetLoadKey("%RootName%.%TimeStep%.A.Dpd_den");
    field.SetLoaderClass("DPD_DenLoader");
    field.SetColor({200, 100, 50});
    field.SetQuantizationValue(0.1);
    // Origin {1, 2, 3}, three edge vectors and counts 20, 9 and 5. The test reads these back as
    // Count(1) == 20 and Edge(3) == {0, 0.5, 2}. The negative-count test finds the 9 in the XSD
    // text as GridCountB.
    field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({1, 2, 3}, {9.5, 0, 0}, {0, 4, 0}, {0, 0.5, 2}, 20, 9, 5), 3);
    // Writes 1.5 into each cell until WriteAndAdvance returns false, so the saved field has
    // values. After the trip HasValues is false and the mean is 0.0, not 1.5.
    auto accessor = field.GetFieldAccessor(3, true, false, false);
    while (accessor->WriteAndAdvance(1.5)) {
    }
    // GetColorMap is dereferenced without a check because the field already holds its map. The
    // trip must bring back that one map and no second.
    xxColorMap& map = *field.GetColorMap();
    map.SetMinValue(0);
    map.SetMaxValue(3);
    map.SetCropLow(true);
    // Excludes indices 0 to 6. The test checks that 6 comes back excluded and that 7, the first
    // index not set, does not.
    for (int i = 0; i < 7; ++i) map.SetExclusion(i, true);

    auto& set = root->CreateChild<xxMesoMoleculeSet>();
    set.SetName("M1");
    set.SetLoadKey("%RootName%.%TimeStep%.M1.Dpd_xyz");
    set.SetLoaderClass("DPD_XYZLoader");
    // A box of 20 by 20 by 10. It comes back from GetDimensions even though the set has a load
    // key.
    set.DefineDimensions(20, 20, 10);
    // Two beads per molecule and one molecule, matching the two points added below. In KeylessSet,
    // DefineSize(3, 2) reads back as three beads per molecule and two molecules.
    set.DefineSize(2, 1);
    set.DefineBeadTypeName(0, "A");
    // Beads 0 and 1 are joined. With a load key, this connection, the beads and the points are
    // frame content and come back empty.
    set.AddConnections(0, 1);
    // Points go in between StartPointAddition and EndPointAddition, one per bead.
    set.StartPointAddition();
    set.AddPoint({1, 1, 1});
    set.AddPoint({2, 2, 2});
    set.EndPointAddition(true);
    return root;
}

// EXPECT_TRUE records a failed save but still returns whatever text was written. The caller goes
// on and fails on its own checks.
std::string Xsd(xxObject& root) {
    std::ostringstream out;
    EXPECT_TRUE(xxSaveXSD().SaveObjectToStream(out, &root, "run"));
    return out.str();
}

void ThroughXsd(xxTreeRoot& from, xxTreeRoot& to) {
    std::istringstream in(Xsd(from));
    // ASSERT_EQ in a void helper returns only from this helper, so the calling test keeps running
    // and its later checks fail on the empty target. The streamed last-error description shows why
    // the load failed.
    ASSERT_EQ(xxLoadXSD().LoadObjectFromStreamHR(in, &to, "run"), S_OK) << Cfx::GetLastError().description;
}

void ThroughBinary(xxTreeRoot& from, xxTreeRoot& to) {
    // The writer puts a header placeholder before the object and a trailer after it, and saves the
    // object with its ids.
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream({});
    stream->SetBinaryMode(VARIANT_TRUE);
    cartovane::CBinaryDMExporter writer(*stream.Get());
    writer.WriteHeaderPlaceholder();
    writer.SaveObject(from, xxSaveKind::WithId);
    writer.WriteTrailer();
    // The reader gets a second stream built from the written bytes, so it starts at their
    // beginning. It reads the header and trailer, then the contained object, then checks that
    // nothing is left unread before telling the objects they are all loaded.
    CfxComPtr<ISBStream> back = host::CreateMemoryStream(host::MemoryStreamBytes(stream.Get()));
    back->SetBinaryMode(VARIANT_TRUE);
    cartovane::CBinaryDMImporter reader(*back.Get());
    reader.ReadHeaderAndTrailer(to);
    reader.ReadContainedObject(to, nullptr, xxSaveKind::WithId);
    reader.CheckEverythingRead();
    reader.NotifyAllObjectsLoaded();
}

// One way of carrying a tree from a saved root into an empty one. The name labels any failures
// through SCOPED_TRACE.
struct Trip {
    const char* name;
    std::function<void(xxTreeRoot&, xxTreeRoot&)> trip;
};
// Each test that loops over kTrips makes the same checks after XSD text, after a binary stream and
// after a document copy.
const Trip kTrips[] = {{"XSD", ThroughXsd},
                       {"binary stream", ThroughBinary},
                       {"document copy", [](xxTreeRoot& from, xxTreeRoot& to) { host::CopyTree(from, to); }}};

TEST(MesoDocuments, PropertiesComeBackAndFrameContentDoesNot) {
    for (const Trip& c : kTrips) {
        SCOPED_TRACE(c.name);
        // A fresh saved run and target per trip, so nothing one trip leaves behind reaches the
        // next.
        auto saved = MesoRun();
        xxMesoTreeRoot back;
        c.trip(*saved, back);

        const xxMesoBeadType bead = back.FindBeadType("A");
        EXPECT_EQ(bead.GetColor(), (xxColor{200, 100, 50}));
        EXPECT_EQ(back.ChildrenOf<xxMesoBeadType>().size(), 1u);

        const auto fields = back.ChildrenOf<xxFloatField>();
        ASSERT_EQ(fields.size(), 1u);
        const xxFloatField& field = *fields[0];
        EXPECT_EQ(field.GetName(), "A Density");
        EXPECT_EQ(field.GetLoadKey(), "%RootName%.%TimeStep%.A.Dpd_den");
        EXPECT_EQ(field.GetLoaderClass(), "DPD_DenLoader");
        EXPECT_EQ(field.GetColor(), (xxColor{200, 100, 50}));
        EXPECT_EQ(field.GetQuantizationValue(), 0.1);
        // The grid is compared whole with the saved field's grid before its parts are checked one
        // by one.
        EXPECT_TRUE(field.GetStorageGrid() == saved->ChildrenOf<xxFloatField>()[0]->GetStorageGrid());
        EXPECT_EQ(field.GetStorageGrid().Count(1), 20);
        EXPECT_EQ(field.GetStorageGrid().Region().Edge(3), (xxPoint3d{0, 0.5, 2}));
        // The 1.5 values written in MesoRun are gone. No load was attempted, so no load failure is
        // recorded either.
        EXPECT_FALSE(field.HasValues());
        EXPECT_EQ(field.GetFieldValuesMean(), 0.0);
        EXPECT_FALSE(field.GetLoadFailure().has_value());
        // One colour map: the document's, not a second one made with the field.
        EXPECT_EQ(field.NumChildren(), 1u);
        const xxColorMap* map = field.GetColorMap();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetMaxValue(), 3);
        EXPECT_TRUE(map->GetCropLow());
        // CropHigh was never set in MesoRun and must come back false.
        EXPECT_FALSE(map->GetCropHigh());
        EXPECT_TRUE(map->IsExcluded(6));
        EXPECT_FALSE(map->IsExcluded(7));

        const auto sets = back.ChildrenOf<xxMesoMoleculeSet>();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0]->GetDimensions(), (xxPoint3d{20, 20, 10}));
        EXPECT_EQ(sets[0]->GetLoadKey(), "%RootName%.%TimeStep%.M1.Dpd_xyz");
        EXPECT_EQ(sets[0]->GetLoaderClass(), "DPD_XYZLoader");
        // Beads, positions and connections of a set with a load key are frame content, so all
        // three come back empty.
        EXPECT_EQ(sets[0]->GetNumBeads(), 0u);
        EXPECT_TRUE(sets[0]->GetPositions().empty());
        EXPECT_TRUE(sets[0]->GetConnections().empty());
    }
}

// A set without a load key: two molecules of three beads.
xxMesoMoleculeSet& KeylessSet(xxTreeNode& parent) {
    auto& set = parent.CreateChild<xxMesoMoleculeSet>();
    set.SetName("Chain");
    set.DefineDimensions(8, 9, 10);
    // Three beads per molecule and two molecules make six beads, so six points below and eighteen
    // position values.
    set.DefineSize(3, 2);
    for (int b = 0; b < 3; ++b) set.DefineBeadTypeName(b, b == 1 ? "B" : "A");
    // Each bond is listed from both ends, four entries in all: 0 to 1, 1 to 0, 1 to 2 and 2 to 1.
    for (auto [bead, partner] : {std::pair{0, 1}, {1, 0}, {1, 2}, {2, 1}}) set.AddConnections(bead, partner);
    set.AssignMoleculeString("A-B-A", "DPD");
    set.StartPointAddition();
    // x steps by 0.125, which is exact in binary; y steps by 1e-300, near the bottom of the double
    // range; z runs from -3 to 2. Positions are compared with EXPECT_EQ, so every trip must keep
    // each value exactly.
    for (int i = 0; i < 6; ++i) set.AddPoint({0.125 * i, 1e-300 * i, -3.0 + i});
    set.EndPointAddition(true);
    return set;
}

TEST(MesoDocuments, SetsWithoutALoadKeyKeepTheirBeadsAndPositions) {
    for (const Trip& c : kTrips) {
        SCOPED_TRACE(c.name);
        xxMesoTreeRoot saved;
        // saved outlives the checks in the loop body, so this reference stays valid while original
        // is compared with the copy.
        const xxMesoMoleculeSet& original = KeylessSet(saved);
        xxMesoTreeRoot back;
        c.trip(saved, back);
        const auto sets = back.ChildrenOf<xxMesoMoleculeSet>();
        ASSERT_EQ(sets.size(), 1u);
        const xxMesoMoleculeSet& set = *sets[0];
        EXPECT_EQ(set.GetName(), "Chain");
        EXPECT_EQ(set.GetDimensions(), (xxPoint3d{8, 9, 10}));
        EXPECT_EQ(set.GetBeadsPerMolecule(), 3);
        EXPECT_EQ(set.GetNumMolecules(), 2);
        EXPECT_EQ(set.GetBeadTypeNames(), original.GetBeadTypeNames());
        EXPECT_EQ(set.GetConnections(), original.GetConnections());
        EXPECT_EQ(set.GetMoleculeString(), "A-B-A");
        EXPECT_EQ(set.GetMoleculeStringFormatter(), "DPD");
        ASSERT_EQ(set.GetPositions().size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(set.GetPositions()[i], original.GetPositions()[i]) << i;
    }
}

// Positions other than three per bead, or a list of another length, fail the load by name.
TEST(MesoDocuments, ASetWhoseCountsDisagreeFailsTheLoad) {
    // Each case rewrites one attribute in otherwise valid XSD text and expects the load to fail
    // with a message naming the set and both counts. Positions 0,0,0 gives 3 values where 6 beads
    // need three each. BeadTypeNames A,B gives 2 names for a molecule's 3 beads. NumMolecules
    // 2000000000 makes 6000000000 beads, past the 32-bit int range, and the message shows that
    // whole number against the 18 values.
    struct Case {
        const char* attribute;
        const char* replacement;
        const char* text;
    } cases[] = {
        {"Positions", "0,0,0", "The molecule set Chain holds 3 values for 6 beads"},
        {"BeadTypeNames", "A,B", "The molecule set Chain holds 2 values for 3 beads"},
        {"ConnectionPartners", "1", "The molecule set Chain holds 1 values for 4 beads"},
        {"NumMolecules", "2000000000", "The molecule set Chain holds 18 values for 6000000000 beads"},
    };
    xxMesoTreeRoot saved;
    KeylessSet(saved);
    const std::string text = Xsd(saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        const std::string key = std::string(c.attribute) + "=\"";
        // Only the first occurrence of the attribute is changed. end is the next quote, so the
        // whole old value between the quotes is replaced.
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        const std::size_t end = text.find('"', at + key.size());
        std::string damaged = text;
        damaged.replace(at + key.size(), end - at - key.size(), c.replacement);
        xxMesoTreeRoot back;
        std::istringstream in(damaged);
        EXPECT_TRUE(FAILED(xxLoadXSD().LoadObjectFromStreamHR(in, &back, "run")));
        EXPECT_NE(Cfx::GetLastError().description.find(c.text), std::string::npos) << Cfx::GetLastError().description;
    }
}

TEST(MesoDocuments, BeadsConnectorsAndTheirSystemComeBackWhole) {
    for (const Trip& c : kTrips) {
        SCOPED_TRACE(c.name);
        xxAtomisticTreeRoot saved;
        // The support model, whose values the checks below repeat: one bead type, and one
        // coarse-grain system holding one molecule of two beads and one connector.
        cvtest::AddBeadModel(saved);
        xxAtomisticTreeRoot back;
        c.trip(saved, back);
        const auto types = back.ChildrenOf<xxBeadType>();
        ASSERT_EQ(types.size(), 1u);
        EXPECT_EQ(types[0]->GetMass(), 100);
        EXPECT_EQ(types[0]->GetColor(), (xxColor{10, 20, 30, 255}));
        const auto systems = back.ChildrenOf<xxCoarseGrainSymmetrySystem>();
        ASSERT_EQ(systems.size(), 1u);
        const auto molecules = systems[0]->ChildrenOf<xxMolecule>();
        ASSERT_EQ(molecules.size(), 1u);
        const auto beads = molecules[0]->ChildrenOf<xxBead>();
        ASSERT_EQ(beads.size(), 2u);
        // Both beads point at the type object in the target tree, not at the saved one.
        EXPECT_EQ(beads[0]->GetBeadType(), types[0]);
        EXPECT_EQ(beads[1]->GetBeadType(), types[0]);
        EXPECT_EQ(beads[1]->GetXYZ(), (xxPoint3d{-1, 0.5, 1e-9}));
        const auto connectors = molecules[0]->ChildrenOf<xxBeadConnector>();
        ASSERT_EQ(connectors.size(), 1u);
        EXPECT_TRUE(connectors[0]->Joins(*beads[0], *beads[1]));
        // Joining the same two beads in the other order returns the existing connector. Its
        // address matches, so no second connector was made.
        EXPECT_EQ(&xxBeadConnector::Join(*beads[1], *beads[0]), connectors[0]);  // no second connector
    }
}

TEST(MesoDocuments, MesoscaleDocumentsHaveAMesoscaleRoot) {
    struct Case {
        const char* progId;
        bool meso;
    } cases[] = {{kMeso3dDocumentProgID, true}, {kAtomistic3dDocumentProgID, false}};
    for (const Case& c : cases) {
        CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(c.progId);
        // As gives null when the tree is not of that class, so only the mesoscale ProgID yields a
        // mesoscale root here.
        EXPECT_EQ(document->Tree().As<xxMesoTreeRoot>() != nullptr, c.meso) << c.progId;
    }
}

// Grid counts a document gives are checked as they are read.
TEST(MesoDocuments, NegativeGridCountsAreRefused) {
    auto saved = MesoRun();
    std::string text = Xsd(*saved);
    // MesoRun's grid counts are 20, 9 and 5, so this attribute holds the 9.
    const std::string count = "GridCountB=\"9\"";
    const std::size_t at = text.find(count);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, count.size(), "GridCountB=\"-9\"");
    xxMesoTreeRoot back;
    std::istringstream in(text);
    // The load must fail with exactly E_FAIL, and the error must name the attribute that held the
    // negative count.
    EXPECT_EQ(xxLoadXSD().LoadObjectFromStreamHR(in, &back, "run"), E_FAIL);
    EXPECT_NE(Cfx::GetLastError().description.find("GridCountB"), std::string::npos) << Cfx::GetLastError().description;
}

}  // namespace
