// Where a trajectory import finds its model file (CompanionModelPath, for every import and naming
// rule at once), and what opening one that is no regular file gets: a refusal naming it, never a
// read that blocks or does not end.
#include "formats/trajectory/trajectory_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace {

using cartovane::CompanionModel;
using cartovane::CompanionModelPath;
using cartovane::LastThreeCharactersReplaced;

// The ARC import's rule in small: the last component's extension gives way, or the extension is
// appended to a name without one.
std::string ExtensionReplaced(std::string_view path, std::string_view extension) {
    const std::filesystem::path p(path);
    return std::filesystem::path(p).replace_extension(extension).string();
}

TEST(CompanionModelPath, FindsTheModelBesideTheTrajectoryByTheImportsRule) {
    struct Case {
        const char* what;
        const char* trajectory;             // relative to the directory
        std::vector<const char*> onDisk;    // regular files beside it
        const char* extension;
        cartovane::CompanionNaming naming;
        const char* path;                   // the answer, relative to the directory
        bool found;
    };
    const Case cases[] = {
        {"the name beside it", "run.his", {"run.car"}, "car", LastThreeCharactersReplaced, "run.car", true},
        {"the last three characters give way, whatever they are", "RUN.HIS", {"RUN.car"}, "car",
         LastThreeCharactersReplaced, "RUN.car", true},
        {"any letter case on disk", "run.trj", {"RUN.QOR"}, "qor", LastThreeCharactersReplaced, "RUN.QOR", true},
        {"a dot in a directory name", "v1.2/run.his", {"v1.2/run.car"}, "car", LastThreeCharactersReplaced,
         "v1.2/run.car", true},
        {"no model: the name the rule gives", "run.his", {}, "car", LastThreeCharactersReplaced, "run.car", false},
        {"two names that differ only in case: neither is guessed", "run.his", {"RUN.car", "run.CAR"}, "car",
         LastThreeCharactersReplaced, "run.car", false},
        {"no extension: three characters all the same", "runtrj", {"runqor"}, "qor", LastThreeCharactersReplaced,
         "runqor", true},
        {"a naming rule of the import's own", "v1.2/run", {"v1.2/run.car"}, "car", ExtensionReplaced,
         "v1.2/run.car", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::TempDir dir;
        std::filesystem::create_directories(dir.Path() / "v1.2");
        for (const char* name : c.onDisk) dir.Put(name, "model\n");
        const CompanionModel model = CompanionModelPath(dir.File(c.trajectory), c.extension, c.naming);
        EXPECT_EQ(model.path, dir.File(c.path));
        EXPECT_EQ(model.found, c.found);
    }
}

TEST(CompanionModelPath, APathTooShortForTheRuleIsRefused) {
    EXPECT_THROW(CompanionModelPath("ab", "car"), std::out_of_range);
    EXPECT_EQ(CompanionModelPath("abc", "car").path, "car");
}

// A model that is there but is no regular file is refused by name before it is opened: a pipe
// no one writes to would block the open, a device like /dev/zero would be read for ever.
TEST(OpenModelFile, RefusesWhatIsNoRegularFileWithoutReadingIt) {
    cvtest::TempDir dir;
    const std::string fifo = dir.File("fifo.car"), zero = dir.File("zero.car");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(dir.File("folder.car"));
    for (const std::string& path : {fifo, zero, dir.File("folder.car")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CompanionModelPath(path.substr(0, path.size() - 3) + "his", "car").found);
        cvtest::FinishesWithin(std::chrono::seconds(10), "opening a model that is no regular file", [&] {
            try {
                cartovane::OpenModelFile(path, "Cannot open %1");
                ADD_FAILURE() << "opened";
            } catch (const Cfx::CfxResult& r) {
                EXPECT_EQ(r.Hr(), cartovane::kModelOpenFailed);
                EXPECT_EQ(r.Description(), "The file " + path + " is not a regular file.");
            }
        });
    }
    try {
        cartovane::OpenModelFile(dir.File("none.car"), "Cannot open %1");
        ADD_FAILURE() << "opened";
    } catch (const Cfx::CfxResult& r) {
        EXPECT_EQ(r.Description(), "Cannot open " + dir.File("none.car"));
    }
}

}  // namespace
