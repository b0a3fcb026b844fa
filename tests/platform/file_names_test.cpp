#include "base/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace {

using cartovane::FileStem;
using cartovane::FindFileIgnoringCase;

TEST(FileNames, StemLosesDirectoryAndLastExtension) {
    struct Case {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/data/run.qor", "run"},          {"/data/v1.2/run", "run"},  // a "." in a directory is no extension
        {"/data/run.two.qor", "run.two"},  {"relative.xsd", "relative"},
        {"/data/.hidden", ".hidden"},      {"/data/dir/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileStem(c.path), c.stem) << c.path;
}

// Paths from either kind of system: "/" and "\" both end a directory, and only the last
// component has an extension.
TEST(FileNames, ObjectNamesAndPathsWithoutExtensionTakeBothSeparators) {
    struct Case {
        std::string_view path;
        std::size_t lastComponent;
        std::string_view withoutExtension;
        std::string_view objectName;
    } cases[] = {
        {"C:\\runs\\a.b.Dpd_den", 8, "C:\\runs\\a.b", "a.b"},
        {"dir/a.Dpd_den", 4, "dir/a", "a"},
        {"/x/v1.2/run.Dpd_den", 8, "/x/v1.2/run", "run"},
        {"/x/v1.2/run", 8, "/x/v1.2/run", "run"},  // a dot in a directory is no extension
        {"mixed\\dir/and\\run.00000100.A.Dpd_den", 14, "mixed\\dir/and\\run.00000100.A", "run.00000100.A"},
        {"noextension", 0, "noextension", "noextension"},
        {"run.", 0, "run", "run"},
        {"/d/.hidden", 3, "/d/.hidden", ".hidden"},  // a leading dot starts no extension
        {"/d/.A.Dpd_den", 3, "/d/.A", ".A"},
        {"/d/dir/", 7, "/d/dir/", ""},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(cartovane::LastComponentStart(c.path), c.lastComponent);
        EXPECT_EQ(cartovane::PathWithoutExtension(c.path), c.withoutExtension);
        EXPECT_EQ(cartovane::ObjectNameOfPath(c.path), c.objectName);
    }
}

TEST(FileNames, FoundWithoutRegardToCase) {
    cvtest::TempDir dir;
    EXPECT_EQ(FindFileIgnoringCase(dir.File("a.mdf")), std::nullopt);
    const std::string upper = dir.Put("A.MDF", "x");
    EXPECT_EQ(FindFileIgnoringCase(dir.File("a.mdf")), upper);
    const std::string exact = dir.Put("a.mdf", "x");
    EXPECT_EQ(FindFileIgnoringCase(exact), exact);
    // Two candidates and no exact name: either would be a guess.
    dir.Put("b.MDF", "x");
    dir.Put("B.mdf", "x");
    EXPECT_EQ(FindFileIgnoringCase(dir.File("b.mdf")), std::nullopt);
    EXPECT_EQ(FindFileIgnoringCase(""), std::nullopt);
    EXPECT_EQ(FindFileIgnoringCase(dir.File("")), std::nullopt);
}

}  // namespace

namespace {

TEST(FileNames, ReplaceExtensionChangesOnlyTheLastComponent) {
    struct Case {
        std::string_view path;
        std::string_view replaced;
    } cases[] = {
        {"/tmp/w/Document1.xtd", "/tmp/w/Document1.trj"},
        {"/tmp/w/run", "/tmp/w/run.trj"},              // none: added
        {"/x/v1.2/run", "/x/v1.2/run.trj"},            // a dot in a directory is no extension
        {"C:\\runs\\a.b.xtd", "C:\\runs\\a.b.trj"},    // only the last extension goes
        {"/d/.hidden", "/d/.hidden.trj"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cartovane::ReplaceExtension(c.path, ".trj"), c.replaced) << c.path;
}

}  // namespace
