// The tool's show of models built in code: values a trajectory frame leaves beside the objects,
// in both forms, and a model nested far deeper than a printer that recursed could print.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "datamodel/atomistic.h"
#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "datamodel/molecule_set.h"
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
#include "support/bead_model.h"
#include "tools/cartovane/show.h"

namespace {

using json = nlohmann::ordered_json;

std::string Text(const xxObject& root) {
    std::ostringstream out;
    cartovane::tool::PrintTree(out, root);
    return out.str();
}

std::string Json(const xxObject& root) {
    std::ostringstream out;
    cartovane::tool::PrintJson(out, {}, {}, &root);
    return out.str();
}

xxAtom3d& Carbon(xxTreeNode& parent, const char* name, int id) {
    auto& atom = parent.CreateChild<xxAtom3d>("C");
    atom.SetName(name);
    atom.SetID(id);
    atom.SetXYZ({1, 2, 3});
    return atom;
}

// A frame's rate of change of the cell vectors and each moving atom's velocity and force show on
// their objects' lines as in their JSON members; an atom the frame did not move shows neither.
TEST(Show, TrajectoryValuesShowInTextAndJson) {
    xxAtomisticTreeRoot root;
    auto& system = root.CreateChild<xxMultiScaleSymmetrySystem>();
    system.GetSymmetryDefinition().SetVector1Velocity({0.01, 0.02, 0.03});
    system.GetSymmetryDefinition().SetVector3Velocity({0, 0, -0.5});
    xxAtom3d& moving = Carbon(system, "moving", 1);
    xxMatter::m_pptRelativeVelocity.SetValue(moving, {-1, -1.25, -1.5});
    xxMatter::m_pptForce.SetValue(moving, {100, 100.5, 101});
    Carbon(system, "still", 2);

    EXPECT_EQ(Text(root), "AtomisticTreeRoot #0\n"
                          "  MultiScaleSymmetrySystem #0 vectorVelocities (0.0100, 0.0200, 0.0300) "
                          "(0.0000, 0.0000, 0.0000) (0.0000, 0.0000, -0.5000)\n"
                          "    Atom3d \"moving\" #1 C (1.0000, 2.0000, 3.0000) charge 0.0000 "
                          "relativeVelocity (-1.0000, -1.2500, -1.5000) force (100.0000, 100.5000, 101.0000)\n"
                          "    Atom3d \"still\" #2 C (1.0000, 2.0000, 3.0000) charge 0.0000\n");

    const json document = json::parse(Json(root))["document"]["children"][0];
    EXPECT_EQ(document["vectorVelocities"], json::parse("[[0.01, 0.02, 0.03], [0, 0, 0], [0, 0, -0.5]]"));
    const json& atoms = document["children"];
    EXPECT_EQ(atoms[0]["relativeVelocity"], json::parse("[-1, -1.25, -1.5]"));
    EXPECT_EQ(atoms[0]["force"], json::parse("[100, 100.5, 101]"));
    EXPECT_FALSE(atoms[1].contains("relativeVelocity"));
    EXPECT_FALSE(atoms[1].contains("force"));
}

// A bond that lost an end (a document may name an atom it does not hold) shows neither its ends
// nor its order, in either form.
TEST(Show, ABondWithoutBothEndsShowsNoValues) {
    xxAtomisticTreeRoot root;
    root.CreateChild<xxBond>().SetOrder(2);
    EXPECT_EQ(Text(root), "AtomisticTreeRoot #0\n  Bond #0\n");
    const json bond = json::parse(Json(root))["document"]["children"][0];
    EXPECT_FALSE(bond.contains("atoms"));
    EXPECT_FALSE(bond.contains("order"));
}

// A field shows its grid and what its values come to, a molecule set its box and make-up, never
// the values or positions; their key and loader show on the plain line (in JSON they are
// properties), a failed load in both forms.
TEST(Show, FieldsAndMoleculeSetsShowTheirShapeNotTheirContent) {
    xxMesoTreeRoot root;
    auto& field = root.CreateChild<xxFloatField>();
    field.SetName("A Density");
    field.SetLoadKey("%RootName%.%TimeStep%.A.Dpd_den");
    field.SetLoaderClass("DPD_DenLoader");
    field.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({1, 2, 3}, {4, 0, 0}, {0, 3, 0}, {0, 0, 0.5}, 3, 4, 2), 3);
    const float values[24] = {0.5f, 1.5f, 4.0f, 2.0f};  // the rest 0
    field.GetFieldAccessor(3, true, false, false)->WriteBlock(values);

    auto& set = root.CreateChild<xxMesoMoleculeSet>();
    set.SetName("AB");
    set.DefineDimensions(8, 8, 4);
    set.DefineSize(2, 3);
    set.DefineBeadTypeName(0, "A");
    set.DefineBeadTypeName(1, "B");
    set.AddConnections(0, 1);
    set.SetLoaderClass("NoSuchLoader");
    set.RequestSelfLoad(nullptr, 0);

    EXPECT_EQ(Text(root), "MesoTreeRoot #0\n"
                          "  FloatField \"A Density\" #0 grid 3x4x2 spacing 2.0000 1.0000 0.5000 "
                          "origin (1.0000, 2.0000, 3.0000) vectors (1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) "
                          "(0.0000, 0.0000, 1.0000) values min 0.0000 max 4.0000 mean 0.3333 "
                          "key %RootName%.%TimeStep%.A.Dpd_den loader DPD_DenLoader\n"
                          "    ColorMap #0\n"
                          "  MesoMoleculeSet \"AB\" #0 box (8.0000, 8.0000, 4.0000) molecules 3 beadsPerMolecule 2 "
                          "beadTypes [A B] connections 1 loader NoSuchLoader loadFailure 0x80070057 "
                          "\"No object loader is registered as \"NoSuchLoader\"\"\n");

    const json children = json::parse(Json(root))["document"]["children"];
    const json& shown = children[0];
    EXPECT_EQ(shown["grid"], json::parse(R"({"counts": [3, 4, 2], "spacing": [2.0, 1.0, 0.5], "origin": [1.0, 2.0, 3.0],
                                             "vectors": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]})"));
    EXPECT_EQ(shown["values"]["min"], 0.0);
    EXPECT_EQ(shown["values"]["max"], 4.0);
    EXPECT_DOUBLE_EQ(shown["values"]["mean"].get<double>(), 8.0 / 24);
    EXPECT_TRUE(shown["loadFailure"].is_null());
    EXPECT_EQ(shown["properties"]["LoadKey"], "%RootName%.%TimeStep%.A.Dpd_den");
    EXPECT_EQ(shown["properties"]["LoaderClass"], "DPD_DenLoader");
    for (const char* notAMember : {"key", "loader"}) EXPECT_FALSE(shown.contains(notAMember)) << notAMember;

    // No loader to clear it: the set keeps what it had.
    const json& molecules = children[1];
    EXPECT_EQ(molecules["box"], json::parse("[8.0, 8.0, 4.0]"));
    EXPECT_EQ(molecules["molecules"], 3);
    EXPECT_EQ(molecules["beadsPerMolecule"], 2);
    EXPECT_EQ(molecules["beadTypes"], json::parse(R"(["A", "B"])"));
    EXPECT_EQ(molecules["connections"], 1);
    EXPECT_EQ(molecules["loadFailure"],
              (json{{"result", "0x80070057"}, {"error", "No object loader is registered as \"NoSuchLoader\""}}));
    EXPECT_FALSE(molecules.contains("positions"));
}

// A solid inclusion shows its id, centre and radius in one group in either form.
TEST(Show, SolidInclusionsShowIdCentreAndRadius) {
    xxMesoTreeRoot root;
    auto& inclusion = root.CreateChild<xxMesoSolidInclusion>();
    inclusion.SetName("Inclusion 7");
    inclusion.SetInclusionId(7);
    inclusion.SetCentre({1.5, 2, -0.25});
    inclusion.SetRadius(0.75);

    EXPECT_EQ(Text(root), "MesoTreeRoot #0\n"
                          "  MesoSolidInclusion \"Inclusion 7\" #0 inclusion id 7 centre (1.5000, 2.0000, -0.2500) "
                          "radius 0.7500\n");
    const json shown = json::parse(Json(root))["document"]["children"][0];
    EXPECT_EQ(shown["inclusion"], json::parse(R"({"id": 7, "centre": [1.5, 2.0, -0.25], "radius": 0.75})"));
    EXPECT_EQ(shown["properties"]["InclusionId"], 7);
}

// A bead shows its type's name and position, a connector its beads, a bead type its mass and
// colour; a bead whose type is gone shows none (null in JSON).
TEST(Show, BeadsConnectorsAndBeadTypes) {
    xxAtomisticTreeRoot root;
    cvtest::AddBeadModel(root).second.SetBeadType(nullptr);

    EXPECT_EQ(Text(root), "AtomisticTreeRoot #0\n"
                          "  BeadType \"A\" #0 mass 100.0000 color (10 20 30 255)\n"
                          "  CoarseGrainSymmetrySystem #0\n"
                          "    Molecule \"Chain\" #0\n"
                          "      Bead \"A\" #1 type A (1.0000, 2.0000, 3.0000)\n"
                          "      Bead \"B\" #2 (-1.0000, 0.5000, 0.0000)\n"
                          "      BeadConnector #0 beads 1-2\n");
    const json shown = json::parse(Json(root))["document"];
    EXPECT_EQ(shown["children"][0]["mass"], 100.0);
    EXPECT_EQ(shown["children"][0]["color"], json::parse("[10, 20, 30, 255]"));
    const json& members = shown["children"][1]["children"][0]["children"];
    EXPECT_EQ(members[0]["beadType"], "A");
    EXPECT_EQ(members[0]["xyz"], json::parse("[1, 2, 3]"));
    EXPECT_TRUE(members[1]["beadType"].is_null());
    EXPECT_EQ(members[2]["beads"], json::parse("[1, 2]"));
}

// A set nothing was loaded into, and a field whose grid counts (from a document) no grid can
// have, which shows its counts alone.
TEST(Show, EmptySetsAndImpossibleGrids) {
    xxMesoTreeRoot root;
    root.CreateChild<xxMesoMoleculeSet>();
    auto& field = root.CreateChild<xxFloatField>();
    for (const auto* count : {&xxFieldShape::m_pptGridCountA, &xxFieldShape::m_pptGridCountB, &xxFieldShape::m_pptGridCountC})
        count->SetValue(field, 2147483647);

    EXPECT_EQ(Text(root), "MesoTreeRoot #0\n"
                          "  MesoMoleculeSet #0 box (0.0000, 0.0000, 0.0000) molecules 0 beadsPerMolecule 0 "
                          "beadTypes connections 0\n"
                          "  FloatField #0 grid 2147483647x2147483647x2147483647 values min 0.0000 max 0.0000 "
                          "mean 0.0000\n"
                          "    ColorMap #0\n");
    const json children = json::parse(Json(root))["document"]["children"];
    EXPECT_EQ(children[0]["beadTypes"], json::array());
    EXPECT_TRUE(children[0]["loadFailure"].is_null());
    EXPECT_EQ(children[1]["grid"], json::parse(R"({"counts": [2147483647, 2147483647, 2147483647]})"));
}

// Runs work on a thread with a stack of the given size.
void OnStackOf(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The output grows with the square of the depth (each line is indented by its level), so the test
// keeps the depth moderate and lets the small stack make it decisive.
TEST(Show, PrintsAModelOfAnyDepthWithoutRecursion) {
    constexpr int kDepth = 1000;
    auto root = std::make_unique<xxAtomisticTreeRoot>();
    xxTreeNode* node = root.get();
    for (int level = 0; level < kDepth; ++level) node = &node->CreateChild<xxMultiScaleSubUnit>();
    Carbon(*node, "deepest", 7);

    // A small stack, which a printer that recursed per level would overflow within a few hundred
    // levels.
    std::string text, document;
    OnStackOf(256 * 1024, [&] {
        text = Text(*root);
        document = Json(*root);
    });
    const std::string deepest =
        std::string(2 * (kDepth + 1), ' ') + "Atom3d \"deepest\" #7 C (1.0000, 2.0000, 3.0000) charge 0.0000\n";
    ASSERT_GE(text.size(), deepest.size());
    EXPECT_EQ(text.substr(text.size() - deepest.size()), deepest);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kDepth + 2);

    // The JSON library itself recurses per level: a large stack for it, as a sanitizer's frames are
    // large.
    OnStackOf(std::size_t{256} << 20, [&] {
        const json parsed = json::parse(document);  // throws when not one JSON document
        EXPECT_TRUE(parsed.dump(2) + "\n" == document) << "not laid out as the JSON library lays it out";
        const json* object = &parsed["document"];
        for (int level = 0; level <= kDepth; ++level) {
            ASSERT_EQ(object->at("children").size(), 1u) << level;
            object = &object->at("children")[0];
        }
        EXPECT_EQ(object->at("name"), "deepest");
        EXPECT_EQ(object->at("element"), "C");
    });
}

}  // namespace
