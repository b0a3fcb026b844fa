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
#include "datamodel/symmetry/definition.h"
#include "datamodel/symmetry/system.h"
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
