// The tool's show --frame and frames commands, run in the test process as the tool runs them, on
// a trajectory document whose trajectory the test's "PLAYLoader" plays (any fault on request).
#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "datamodel/atomistic.h"
#include "datamodel/iterator.h"
#include "formats/his/his_support.h"
#include "support/his_file.h"
#include "support/library_components.h"
#include "support/play_loader.h"
#include "support/temp_dir.h"
#include "tools/cartovane/commands.h"
#include "utilities/import_utilities.h"

namespace {

using cvtest::PlayLoader;
using nlohmann::ordered_json;

std::string ExamplePath() { return std::string(CARTOVANE_TEST_DATA) + "/../../examples/water_ethanol.car"; }

struct Printed {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Fixture: each test gets a fresh temporary directory holding run.xtd and run.play, a count of the
// objects the trajectory moves, and loader controls reset to no faults.
class ToolCommands : public ::testing::Test {
protected:
    // The loader controls are static, so they are cleared first; otherwise a fault set by an
    // earlier test would carry into this one.
    void SetUp() override {
        PlayLoader::Controls() = {};
        // Components are registered before MakeDocument, because its import, trajectory creation
        // and export go through them.
        cvtest::RegisterLibraryComponents();
        xtd = MakeDocument();
    }

    // "run.xtd": the example model (periodic) with TotalEnergy on its root and a "play"
    // trajectory; "run.play" beside it with three frames: frame 2 gives no result, frame 3
    // only its energy; frame k puts object i at (k + i / 10, 0, 0).
    std::string MakeDocument() {
        cartovane::tool::Session session;
        CfxComPtr<host::Model3dDocument> document;
        CfxComPtr<host::Arguments> none = host::Arguments::Create();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(session.Import(ExamplePath(), *none.Get(), document).hr, S_OK);
        xxTreeRoot& tree = document->Tree();
        // Set before the export so that the saved root carries it; every frame then reports
        // TotalEnergy -12.5 beside whatever the loader gives.
        xxClassicalEnergyHolder::m_pptTotalEnergy.SetValue(tree, -12.5);
        // The trajectory is of type "play" over the xxBondable objects, the same class counted
        // below, so each frame line holds one position per counted object.
        ImportUtilities::CreateDefaultedTrajectory(&session.Root(), tree, "play", xxBondable::classType);
        const std::string path = dir.File("run.xtd");
        // Exported only after the trajectory exists, so that run.xtd refers to it.
        EXPECT_EQ(session.Export(*document.Get(), path, *none.Get()).hr, S_OK);

        // Counts the objects in tree order; MakeDocument runs in SetUp, so the count starts from 0
        // for each test.
        xxModelIterator objects(tree, {xxBondable::classType});
        while (objects.GetNext()) ++objectCount;
        // The first four fields of each frame line; per the tests they are energy, time, third and
        // timeStep, with "-" for no value. Frame 1 gives -1.5, 0.1, 7 and 0.05.
        const char* results[] = {"-1.5 0.1 7 0.05", "- - - -", "-3.5 - - -"};
        std::string frames;
        for (int k = 1; k <= 3; ++k) {
            frames += results[k - 1];
            // std::to_string prints six decimals: for frame 2, object 0 this appends " 2.000000 0
            // 0", and object 12 gets 3.2.
            for (int i = 0; i < objectCount; ++i) frames += " " + std::to_string(k + i / 10.0) + " 0 0";
            frames += "\n";
        }
        dir.Put("run.play", frames);
        return path;
    }

    // Runs a tool command as the tool does: a fresh Session, options parsed from args (args[0] is
    // the command name), standard output into a string stream and standard error captured, plus
    // the returned status.
    static Printed Command(int (*command)(cartovane::tool::Session&, const cartovane::tool::Options&, std::ostream&),
                       std::vector<std::string> args) {
        cartovane::tool::Session session;
        std::ostringstream out;
        Printed run;
        ::testing::internal::CaptureStderr();
        run.status = command(session, cartovane::tool::ParseOptions(args), out);
        run.err = ::testing::internal::GetCapturedStderr();
        run.out = out.str();
        return run;
    }
    // Frames and Show put the command name in front of the arguments the tests give.
    static Printed Frames(std::vector<std::string> args) {
        args.insert(args.begin(), "frames");
        return Command(&cartovane::tool::Frames, std::move(args));
    }
    static Printed Show(std::vector<std::string> args) {
        args.insert(args.begin(), "show");
        return Command(&cartovane::tool::Show, std::move(args));
    }
    static ordered_json Parsed(const Printed& run) {
        // A parse failure throws out of the test, and gtest reports that as a failure.
        ordered_json parsed = ordered_json::parse(run.out);  // throws when not JSON
        // Re-dumping with an indent of 2 must reproduce the output byte for byte, so spacing, key
        // order and number layout are checked as well as content.
        EXPECT_EQ(parsed.dump(2) + "\n", run.out) << "not laid out as the JSON library lays it out";
        return parsed;
    }

    // The first object with a position in tree order: the first the trajectory moves.
    static const ordered_json& FirstAtom(const ordered_json& object) {
        // A static null, so that the returned reference stays valid after the call.
        static const ordered_json none;
        if (object.contains("xyz")) return object;
        if (!object.contains("children")) return none;
        for (const ordered_json& child : object["children"])
            if (const ordered_json& atom = FirstAtom(child); !atom.is_null()) return atom;
        return none;
    }

    cvtest::TempDir dir;
    // Set in MakeDocument and used to write one position per object in each frame.
    int objectCount = 0;
    std::string xtd;
};

// Frame 2 gives nothing from the loader, so its line has only the document's TotalEnergy and the
// cell.
TEST_F(ToolCommands, FramesPrintsALinePerFrameWithWhatItGave) {
    Printed run = Frames({xtd});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string cell = " cell 12.0000 12.0000 12.0000 90.0000 90.0000 90.0000\n";
    // The cell is the periodic example model's: 12 by 12 by 12 with right angles, printed to four
    // decimals.
    EXPECT_EQ(run.out, xtd + " trajectory \"play\" frames 3\n"
                             "frame 1 time 0.1000 step 0.0500 energy -1.5000 TotalEnergy -12.5000" + cell +
                             "frame 2 TotalEnergy -12.5000" + cell + "frame 3 energy -3.5000 TotalEnergy -12.5000" + cell);
    // The loader counts frames from 0, so 0, 1 and 2 mean every one of the three frames was
    // played, once each.
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, (std::vector<int>{0, 1, 2}));
}

TEST_F(ToolCommands, FramesJsonHasEveryFrameWithNullsForWhatItDidNotGive) {
    Printed run = Frames({xtd, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ordered_json doc = Parsed(run);
    // On success the result field is the zero code, written as an eight-digit hex string.
    EXPECT_EQ(doc["result"], "0x00000000");
    EXPECT_TRUE(doc["error"].is_null());
    EXPECT_TRUE(doc["diagnostics"].is_array());
    EXPECT_EQ(doc["trajectory"], (ordered_json{{"type", "play"}, {"frames", 3}}));
    ASSERT_EQ(doc["frames"].size(), 3u);
    struct Expected {
        ordered_json energy, time, third, timeStep;
    } expected[] = {{-1.5, 0.1, 7.0, 0.05}, {nullptr, nullptr, nullptr, nullptr}, {-3.5, nullptr, nullptr, nullptr}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ordered_json& frame = doc["frames"][i];
        // JSON frames are numbered from 1, while the loop index starts at 0.
        EXPECT_EQ(frame["frame"], i + 1);
        EXPECT_EQ(frame["energy"], expected[i].energy);
        EXPECT_EQ(frame["time"], expected[i].time);
        EXPECT_EQ(frame["third"], expected[i].third);
        EXPECT_EQ(frame["timeStep"], expected[i].timeStep);
        EXPECT_EQ(frame["energies"], (ordered_json{{"TotalEnergy", -12.5}}));
        EXPECT_EQ(frame["cell"], (ordered_json{{"a", 12.0}, {"b", 12.0}, {"c", 12.0}, {"alpha", 90.0}, {"beta", 90.0},
                                               {"gamma", 90.0}}));
    }
    // failed stays null when every frame loaded.
    EXPECT_TRUE(doc["failed"].is_null());
}

// A frame whose time the loader knows without loading it is listed unloaded, with that time
// alone; the others play.
TEST_F(ToolCommands, FramesListsFramesWhoseTimeTheLoaderKnows) {
    // With knowsTimes set, frame 1 is not played; only loader frames 1 and 2, the tool's frames 2
    // and 3, are loaded.
    PlayLoader::Controls().knowsTimes = true;  // frame 1 has a time, frames 2 and 3 none
    Printed text = Frames({xtd});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string cell = " cell 12.0000 12.0000 12.0000 90.0000 90.0000 90.0000\n";
    EXPECT_EQ(text.out, xtd + " trajectory \"play\" frames 3\nframe 1 time 0.1000\nframe 2 TotalEnergy -12.5000" + cell +
                            "frame 3 energy -3.5000 TotalEnergy -12.5000" + cell);
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, (std::vector<int>{1, 2}));

    // Cleared so that what the JSON run loads is checked on its own; it again skips frame 1.
    PlayLoader::Controls().framesLoaded.clear();
    Printed json = Frames({xtd, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const ordered_json doc = Parsed(json);
    // An unlisted-but-known frame has an empty energies object and a null cell, not the document's
    // values.
    EXPECT_EQ(doc["frames"][0], (ordered_json{{"frame", 1},
                                              {"energy", nullptr},
                                              {"time", 0.1},
                                              {"third", nullptr},
                                              {"timeStep", nullptr},
                                              {"energies", ordered_json::object()},
                                              {"cell", nullptr}}));
    EXPECT_EQ(doc["frames"][1]["energies"], (ordered_json{{"TotalEnergy", -12.5}}));
    EXPECT_EQ(PlayLoader::Controls().framesLoaded, (std::vector<int>{1, 2}));
}

// A frame that cannot be loaded ends the play: the frames before it stay, the failure names it
// with the last error's text.
TEST_F(ToolCommands, AFrameThatCannotBeLoadedKeepsTheFramesBeforeIt) {
    // failFrame and throwAtFrame are loader indices from 0, and -1 means never, so index 1 fails
    // the tool's frame 2. why is appended to the text message, and JSON drops its leading ": ".
    struct Case {
        const char* what;
        int failFrame, throwAtFrame;  // the loader's frames, from 0
        std::string why;
    } cases[] = {
        {"the loader answers false", 1, -1, ""},
        {"the loader throws", -1, 1, ": Trajectory reader is operating on an unexpected kind of document."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool json : {false, true}) {
            SCOPED_TRACE(json);
            // Reset on every pass, since each case sets a different fault.
            PlayLoader::Controls() = {};
            PlayLoader::Controls().failFrame = c.failFrame;
            PlayLoader::Controls().throwAtFrame = c.throwAtFrame;
            Printed run = json ? Frames({xtd, "--json"}) : Frames({xtd});
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(xtd + ": frame 2 cannot be loaded" + c.why + "\n"), std::string::npos) << run.err;
            // Frame 2 was asked for and failed, and loader frame 2 (the tool's frame 3) was never
            // asked for.
            EXPECT_EQ(PlayLoader::Controls().framesLoaded, (std::vector<int>{0, 1})) << "played on after the failure";
            if (!json) {
                // The text output keeps frame 1's line and has no line for the failed frame.
                EXPECT_EQ(run.out.find("frame 2"), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("\nframe 1 time 0.1000"), std::string::npos) << run.out;
                continue;
            }
            ordered_json doc = Parsed(run);
            ASSERT_EQ(doc["frames"].size(), 1u);
            EXPECT_EQ(doc["frames"][0]["frame"], 1);
            EXPECT_EQ(doc["failed"]["frame"], 2);
            // For the false answer, why is empty and the JSON error is an empty string; for the
            // throw it is the message without ": ".
            EXPECT_EQ(doc["failed"]["error"], c.why.empty() ? "" : c.why.substr(2));
        }
    }
}

TEST_F(ToolCommands, ShowFrameShowsTheModelAfterThatFrame) {
    struct Case {
        const char* frame;
        // MakeDocument puts object 0 at x = k in frame k, so the expected x is just the frame
        // number.
        double x;  // the first object's x
        ordered_json energy, time;
    } cases[] = {{"1", 1.0, -1.5, 0.1}, {"2", 2.0, nullptr, nullptr}, {"3", 3.0, -3.5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Printed text = Show({xtd, "--frame", c.frame});
        ASSERT_EQ(text.status, 0) << text.err;
        // In text form the trajectory line is indented by two spaces; this finds it and takes it
        // up to its newline.
        const auto at = text.out.find("\n  Trajectory ");
        ASSERT_NE(at, std::string::npos) << text.out;
        // The length is the newline's position minus the line start, which is at + 1.
        const std::string line = text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(line.ends_with(" type \"play\" frame " + std::string(c.frame) + " of 3")) << line;

        Printed run = Show({xtd, "--frame", c.frame, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        ordered_json doc = Parsed(run);
        const ordered_json& t = doc["trajectory"];
        EXPECT_EQ(t["type"], "play");
        EXPECT_EQ(t["frames"], 3);
        EXPECT_EQ(t["frame"], std::stoi(c.frame));
        EXPECT_EQ(t["energy"], c.energy);
        EXPECT_EQ(t["time"], c.time);
        ASSERT_TRUE(doc["document"].is_object());
        EXPECT_EQ(FirstAtom(doc["document"])["xyz"][0], c.x);
    }
}

// A frame outside 1 ... the count is refused: nothing on standard output (in JSON the document
// is null), the loader not asked.
TEST_F(ToolCommands, ShowFrameOutsideTheFramesIsRefused) {
    // Beyond the count, zero, negative, not a number, empty and fractional values are each refused
    // with the same message.
    for (const char* frame : {"4", "0", "-1", "x", "", "1.5"}) {
        SCOPED_TRACE(frame);
        // Cleared for every value, so that "not asked" is checked per value.
        PlayLoader::Controls().framesLoaded.clear();
        const std::string message = xtd + " has 3 frames; frame " + frame + " does not exist";
        Printed text = Show({xtd, "--frame", frame});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find("cartovane: " + message + "\n"), std::string::npos) << text.err;
        EXPECT_TRUE(PlayLoader::Controls().framesLoaded.empty());

        // --json is given before --frame here, unlike the text run.
        Printed run = Show({xtd, "--json", "--frame", frame});
        EXPECT_EQ(run.status, 1);
        ordered_json doc = Parsed(run);
        // A refused frame gives this non-zero result code instead of the zero code of success.
        EXPECT_EQ(doc["result"], "0x80070057");
        EXPECT_EQ(doc["error"], message);
        EXPECT_EQ(doc["trajectory"]["frames"], 3);
        // The frame count is still reported; only the frame is null.
        EXPECT_TRUE(doc["trajectory"]["frame"].is_null());
        EXPECT_TRUE(doc["document"].is_null());
    }
}

// A plain model with no trajectory and a trajectory whose loader refuses it both give the same
// "has no trajectory" error.
TEST_F(ToolCommands, AFileWithoutATrajectoryThatPlaysSaysSo) {
    struct Case {
        const char* what;
        std::string file;
        bool refuse;  // the loader refuses the trajectory
    } cases[] = {{"no trajectory", ExamplePath(), false}, {"a trajectory no loader serves", xtd, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayLoader::Controls() = {};
        // Any non-empty refuseInit makes the loader refuse; the text "no" is only used to set
        // that.
        if (c.refuse) PlayLoader::Controls().refuseInit = "no";
        const std::string message = c.file + " has no trajectory";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"frames", c.file}, {"show", c.file, "--frame", "1"}}) {
            SCOPED_TRACE(args[0]);
            // Command is called directly, since these args already begin with the command name.
            Printed run = Command(args[0] == "frames" ? &cartovane::tool::Frames : &cartovane::tool::Show, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("cartovane: " + message + "\n"), std::string::npos) << run.err;
        }
        Printed json = Frames({c.file, "--json"});
        EXPECT_EQ(json.status, 1);
        ordered_json doc = Parsed(json);
        EXPECT_EQ(doc["error"], message);
        EXPECT_TRUE(doc["trajectory"].is_null());
        EXPECT_TRUE(doc["frames"].empty());
        EXPECT_TRUE(doc["failed"].is_null());
    }
}

// A HIS trajectory through its component: each frame's time, step, energies and cell.
TEST_F(ToolCommands, FramesPlaysAHisTrajectoryWithItsEnergies) {
    // Three HIS frames; the file is written beside a model file of the same stem, md.car.
    cvtest::HisParameters params;
    params.frames = 3;
    // Put returns the written file's path, which is the argument to frames.
    const std::string his = dir.Put("md.his", cvtest::MakeHis(params).writer.Bytes());
    dir.Put("md.car", cvtest::carmdf::HisModelCar(params));

    Printed run = Frames({his, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ordered_json doc = Parsed(run);
    EXPECT_EQ(doc["trajectory"], (ordered_json{{"type", "his"}, {"frames", 3}}));
    ASSERT_EQ(doc["frames"].size(), 3u);
    // The stored time step 1000 reads as 1; 10 steps between frames, from step 1.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ordered_json& frame = doc["frames"][static_cast<std::size_t>(i)];
        // Energies(i) is ordered total, potential, kinetic. ordered_json compares objects in key
        // order, so the JSON must list KineticEnergy before PotentialEnergy.
        const auto energies = cvtest::HisParameters::Energies(i);  // total, potential, kinetic
        EXPECT_EQ(frame["frame"], i + 1);
        EXPECT_EQ(frame["energy"], energies[0]);
        // The times of frames 1, 2 and 3 are 10, 20 and 30.
        EXPECT_EQ(frame["time"], 10.0 * (i + 1));
        EXPECT_EQ(frame["third"], 1.0);
        EXPECT_EQ(frame["timeStep"], 10.0);
        EXPECT_EQ(frame["energies"], (ordered_json{{"TotalEnergy", energies[0]},
                                                   {"KineticEnergy", energies[2]},
                                                   {"PotentialEnergy", energies[1]}}));
        EXPECT_DOUBLE_EQ(frame["cell"]["a"].get<double>(), params.Cell(i)[0]);
        // The stored angle is in radians and the tool reports degrees, so the expectation converts
        // with 180 / pi.
        EXPECT_DOUBLE_EQ(frame["cell"]["alpha"].get<double>(), params.Cell(i)[3] * 180 / std::numbers::pi);
    }
    EXPECT_TRUE(doc["failed"].is_null());

    Printed text = Frames({his});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text form of frame 2 (i = 1), checked up to the cell's three lengths, all with four
    // decimals.
    EXPECT_NE(text.out.find("\nframe 2 time 20.0000 step 10.0000 energy -101.0000 TotalEnergy -101.0000 "
                            "KineticEnergy -39.0000 PotentialEnergy -61.0000 cell 10.1000 11.1000 12.1000 "),
              std::string::npos)
        << text.out;
}

// A run's frames are listed from the steps its frame files were found under at the import:
// with every frame file gone after the import, frames still lists each frame and its time.
TEST(ToolCommandsOnRuns, FramesListsARunWhoseFrameFilesAreGoneAfterTheImport) {
    // A plain test with no fixture, so it registers the components and makes its own directory.
    cvtest::RegisterLibraryComponents();
    cvtest::TempDir dir;
    const std::filesystem::path example = std::filesystem::path(CARTOVANE_TEST_DATA) / "../../examples/dpd_run";
    // Only the example's run.* files are copied.
    for (const auto& entry : std::filesystem::directory_iterator(example))
        if (entry.path().filename().string().starts_with("run.")) std::filesystem::copy_file(entry.path(), dir.Path() / entry.path().filename());
    const std::string par = dir.File("run.Dpd_par");
    cartovane::tool::Session session;
    // The options are parsed as for "frames <par>", so the import uses the arguments the command
    // itself would use.
    const cartovane::tool::Options options = cartovane::tool::ParseOptions({"frames", par});
    CfxComPtr<host::Model3dDocument> document;
    const cartovane::tool::Outcome imported = session.Import(par, *options.arguments.Get(), document);
    ASSERT_EQ(imported.hr, S_OK) << imported.error;
    // After the import every copied file but the parameter file is removed, so nothing can be read
    // from the frame files later.
    for (const std::string& name : dir.Names())
        if (name != "run.Dpd_par") std::filesystem::remove(dir.Path() / name);

    std::ostringstream out;
    // FramesOf works from the document and outcome already imported, without importing again, and
    // returns 0 on success.
    EXPECT_EQ(cartovane::tool::FramesOf(session, options, imported, document.Get(), out), 0);
    // Each frame is listed only with its time (100, 200, 300) and no energies or cell, since no
    // frame file is left to load.
    EXPECT_EQ(out.str(), par + " trajectory \"Dpd_par\" frames 3\n"
                               "frame 1 time 100.0000\nframe 2 time 200.0000\nframe 3 time 300.0000\n");
}

}  // namespace
