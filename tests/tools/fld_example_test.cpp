// The FLD example: its generator writes the bundled files again byte for byte, and the tool plays
// the field with the atoms.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/library_components.h"
#include "support/temp_dir.h"
#include "tools/cartovane/commands.h"
#include "tools/fld_example.h"

namespace {

// The bundled example lies two directories above the test data directory; both tests read the
// files from there.
const std::filesystem::path kExample = std::filesystem::path(CARTOVANE_TEST_DATA) / "../../examples/fld_run";

TEST(FldExample, TheGeneratorWritesTheBundledFiles) {
    cvtest::RegisterLibraryComponents();
    cvtest::TempDir dir;
    const cartovane::tool::Outcome outcome = cvtest::WriteFldExample(dir.Path());
    ASSERT_EQ(outcome.hr, S_OK) << outcome.error;
    // Each generated file must be non-empty, so an empty result cannot pass by matching an empty
    // bundled file.
    for (const char* name : {"run.xtd", "run.trj", "run.fld"}) {
        SCOPED_TRACE(name);
        const std::string made = cvtest::TempDir::Slurp(dir.File(name));
        ASSERT_FALSE(made.empty());
        // EXPECT_TRUE on == reports only the file's name on a mismatch, not both byte strings.
        EXPECT_TRUE(made == cvtest::TempDir::Slurp((kExample / name).string()))
            << "examples/fld_run/" << name << " differs from what make_fld_example writes";
    }
}

// The document read back plays its field from the FLD file with the atoms from the TRJ file.
TEST(FldExample, ShowAtAFramePlaysTheField) {
    cvtest::RegisterLibraryComponents();
    const cvtest::FldParameters field = cvtest::FldExampleField();
    // Frames are shown out of order, each in a fresh session, so no result can come from stepping
    // on from the previous frame.
    for (int frame : {2, 3, 1}) {
        SCOPED_TRACE(frame);
        cartovane::tool::Session session;
        std::ostringstream out;
        const int status = cartovane::tool::Show(
            session,
            cartovane::tool::ParseOptions({"show", (kExample / "run.xtd").string(), "--frame", std::to_string(frame), "--json"}),
            out);
        ASSERT_EQ(status, 0) << out.str();
        const nlohmann::json shown = nlohmann::json::parse(out.str());
        EXPECT_EQ(shown["trajectory"]["frame"], frame);
        // Child 0 holds the atoms, which are checked below, and child 1 is the field the generator
        // added.
        const nlohmann::json& density = shown["document"]["children"][1];
        ASSERT_EQ(density["name"], "density") << out.str();
        double sum = 0;
        // The expected mean is the sum of the 64 (4 x 4 x 4) values the same parameters give for
        // this frame, divided by 64; frame K is index K - 1.
        for (float v : field.Values(frame - 1)) sum += v;
        EXPECT_DOUBLE_EQ(density["values"]["mean"].get<double>(), sum / 64) << density.dump();
        EXPECT_EQ(density["values"]["min"], frame - 1) << density.dump();
        EXPECT_EQ(density["grid"]["origin"][0], cvtest::FldParameters::Origin(frame - 1).x) << density.dump();
        EXPECT_EQ(density["grid"]["spacing"][2], field.spacing) << density.dump();
        // A null loadFailure means the FLD file named by the field's key was found and read.
        EXPECT_EQ(density["loadFailure"], nullptr) << density.dump();
        // The atoms moved to the frame too.
        const nlohmann::json& atom = shown["document"]["children"][0]["children"][0]["children"][0];
        // The first atom's x must equal the TRJ position for index frame - 1, so the atoms were
        // played to the same frame as the field.
        EXPECT_DOUBLE_EQ(atom["xyz"][0].get<double>(), cvtest::TrjParameters::Position(frame - 1, 0, 0)) << atom.dump();
    }
}

}  // namespace
