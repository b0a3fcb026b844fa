// The host's file listing: "*" in the last component only, every other character literal,
// regular files only, names in byte order that line up with their pattern, and the
// enumerator's hand-out of one task-allocated name at a time.
#include "utilities/file_listing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "com/oleauto.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one ListFiles call: its HRESULT and, on success, every name in the order the
// enumerator gave them; names stays empty when the call fails.
struct Listing {
    HRESULT hr = E_FAIL;
    std::vector<std::string> names;
};

// Every name ListFiles gives for pattern, taken one call at a time as the frame loaders take
// them.
Listing List(ISBFileListing& service, const std::string& pattern) {
    Listing out;
    // Takes the names one per Next call, checks each result against the enumerator rules, and
    // converts each name to UTF-8.
    CfxComPtr<ISBEnumFileNames> names;
    CfxBSTR text(pattern);
    out.hr = service.ListFiles(text.Get(), names.Out());
    // A failed call must leave the out-pointer null, so a caller never holds an enumerator from a
    // failed listing.
    if (FAILED(out.hr)) {
        EXPECT_EQ(names.Get(), nullptr);
        return out;
    }
    for (;;) {
        LPOLESTR name = nullptr;
        // Starts at 7 rather than 0, so the checks below prove that Next wrote the count itself.
        ULONG fetched = 7;
        const HRESULT hr = names->Next(1, &name, &fetched);
        // With one name asked for, S_FALSE marks the end: nothing fetched and no name handed out.
        if (hr == S_FALSE) {
            EXPECT_EQ(fetched, 0u);
            EXPECT_EQ(name, nullptr);
            break;
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(fetched, 1u);
        // Stops on any unexpected result so a misbehaving enumerator cannot loop forever or push a
        // null name.
        if (hr != S_OK || !name) break;
        out.names.push_back(com::BstrToUtf8(name));
        // The caller owns each returned name and frees it with CoTaskMemFree once it has been
        // converted.
        CoTaskMemFree(name);
    }
    return out;
}

// Runs the working directory elsewhere for a scope.
class WorkingDirectory {
public:
    // before_ is initialised from the current path before the body changes it, so the destructor
    // can restore it; the working directory is process-wide, so it is changed for everything that
    // runs inside the scope.
    explicit WorkingDirectory(const fs::path& path) : before_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(before_); }

private:
    fs::path before_;
};

class FileListing : public ::testing::Test {
protected:
    void SetUp() override {
        // Each name probes one rule: step numbers that sort differently as bytes, another letter,
        // another case, a leading dot, literal pattern characters, and names that are or are not
        // UTF-8.
        for (const char* name : {"run.00000100.A.Dpd_den", "run.00000020.A.Dpd_den", "run.00000100.B.Dpd_den",
                                 "run.X.A.Dpd_den", "run.Dpd_par", "Run.00000005.A.Dpd_den", ".run.00000001.A.Dpd_den",
                                 "run?[A]\\b.00000007.A.Dpd_den", "runX[A]\\b.00000008.A.Dpd_den",
                                 "run?A\\b.00000009.A.Dpd_den", "caf\xC3\xA9.00000002.A.Dpd_den",
                                 "bad\xFF.00000003.A.Dpd_den"})
            dir.Put(name, "x");
        // Entries that are no regular files, under names the patterns match.
        fs::create_directory(dir.File("run.00000300.A.Dpd_den"));
        // ASSERT, because the pipe case below depends on the pipe existing.
        ASSERT_EQ(::mkfifo(dir.File("run.00000400.A.Dpd_den").c_str(), 0600), 0);
        fs::create_symlink(dir.File("run.Dpd_par"), dir.File("run.00000500.A.Dpd_den"));  // listed: a file
        // "gone" is never created, so this link leads nowhere and must not be listed.
        fs::create_symlink(dir.File("gone"), dir.File("run.00000600.A.Dpd_den"));         // dangling
        // A dotted directory whose name holds the characters glob would read as patterns.
        fs::create_directory(dir.File("v1.2[x]?\\*"));
        // Put takes a path relative to the temporary directory, so these files land inside the
        // dotted directory.
        dir.Put("v1.2[x]?\\*/run.00000010.A.Dpd_den", "x");
        dir.Put("v1.2[x]?\\*/run.Dpd_par", "x");
    }

    // Ends in "/" so that it prefixes every pattern and every expected name directly.
    std::string D() const { return dir.Path().string() + "/"; }

    cvtest::TempDir dir;
    CfxComPtr<ISBFileListing> service = cartovane::CreateFileListing();
};

// The expected names are in byte order, for example "run.00000020" < "run.00000100" <
// "run.00000500" < "run.X" because '0' sorts before 'X'; the directory, the pipe and the dangling
// link (300, 400, 600) are left out.
TEST_F(FileListing, StarsMatchAnyRunInTheLastComponentAndEveryOtherCharacterIsLiteral) {
    const std::string d = D();
    struct Case {
        const char* name;
        std::string pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"steps of one bead, in byte order, links to files included",
         d + "run.*.A.Dpd_den",
         {d + "run.00000020.A.Dpd_den", d + "run.00000100.A.Dpd_den", d + "run.00000500.A.Dpd_den",
          d + "run.X.A.Dpd_den"}},
        {"a star may match nothing", d + "run.00000100.A.Dpd_den*", {d + "run.00000100.A.Dpd_den"}},
        {"several stars", d + "*0*.B.*", {d + "run.00000100.B.Dpd_den"}},
        {"case counts", d + "Run.*", {d + "Run.00000005.A.Dpd_den"}},
        {"a leading dot is matched like any character", d + "*.00000001.*", {d + ".run.00000001.A.Dpd_den"}},
        {"\"?\", \"[\" and \"\\\" stand for themselves", d + "run?[A]\\b.*.A.Dpd_den",
         {d + "run?[A]\\b.00000007.A.Dpd_den"}},
        {"a dotted directory with pattern characters", d + "v1.2[x]?\\*/run.*.A.Dpd_den",
         {d + "v1.2[x]?\\*/run.00000010.A.Dpd_den"}},
        {"the pattern's own directory text starts each name", d + "./v1.2[x]?\\*//run.*",
         {d + "./v1.2[x]?\\*//run.00000010.A.Dpd_den", d + "./v1.2[x]?\\*//run.Dpd_par"}},
        {"a star before the last slash is a character", d + "v1.2*/run.*", {}},
        {"UTF-8 names", d + "caf*", {d + "caf\xC3\xA9.00000002.A.Dpd_den"}},
        {"a name that is not UTF-8 would not name its file as wide text", d + "bad*", {}},
        {"a directory that does not exist", d + "missing/run.*", {}},
        {"a file where the directory should be", d + "run.Dpd_par/run.*", {}},
        {"nothing matches", d + "run.*.C.Dpd_den", {}},
        {"no star: the file itself", d + "run.00000020.A.Dpd_den", {d + "run.00000020.A.Dpd_den"}},
        {"no star: a directory is no file", d + "run.00000300.A.Dpd_den", {}},
        {"no star: a pipe is no file", d + "run.00000400.A.Dpd_den", {}},
        {"no star: nothing of that name", d + "run.00000999.A.Dpd_den", {}},
        {"the empty pattern", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listing listing = List(*service.Get(), c.pattern);
        // Every case succeeds, even a missing directory, a file in the directory's place or the
        // empty pattern; these give an empty list rather than an error.
        EXPECT_EQ(listing.hr, S_OK);
        EXPECT_EQ(listing.names, c.names);
    }
}

TEST_F(FileListing, APatternWithoutADirectoryListsTheWorkingDirectoryAsBareNames) {
    // Declared first, so the original directory is restored only after both listings are done.
    const WorkingDirectory here(dir.Path());
    const Listing listing = List(*service.Get(), "run.*.B.Dpd_den");
    EXPECT_EQ(listing.hr, S_OK);
    EXPECT_EQ(listing.names, std::vector<std::string>{"run.00000100.B.Dpd_den"});
    EXPECT_EQ(List(*service.Get(), "run.Dpd_par").names, std::vector<std::string>{"run.Dpd_par"});
}

TEST_F(FileListing, AnUnreadableDirectoryFailsTheCall) {
    // A process running as root reads the directory despite its mode, so the failure cannot be
    // produced.
    if (::geteuid() == 0) GTEST_SKIP() << "modes do not stop root";
    fs::create_directory(dir.File("closed"));
    dir.Put("closed/run.1.A.Dpd_den", "x");
    fs::permissions(dir.File("closed"), fs::perms::none);
    const Listing listing = List(*service.Get(), D() + "closed/run.*");
    // Modes are restored right after the call and before any expectation, so the temporary
    // directory can still be removed.
    fs::permissions(dir.File("closed"), fs::perms::owner_all);
    EXPECT_EQ(listing.hr, E_ACCESSDENIED);
    // The error description names the directory that could not be read.
    EXPECT_NE(Cfx::GetLastError().description.find("closed"), std::string::npos);
}

TEST_F(FileListing, TheEnumeratorHandsOutWhatIsAskedAndSaysWhenItRanShort) {
    CfxComPtr<ISBEnumFileNames> names;
    CfxBSTR pattern(D() + "run.*.A.Dpd_den");
    // A null out-pointer is refused with E_POINTER.
    EXPECT_EQ(service->ListFiles(pattern.Get(), nullptr), E_POINTER);
    ASSERT_EQ(service->ListFiles(pattern.Get(), names.Out()), S_OK);

    LPOLESTR got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(names->Next(1, nullptr, &fetched), E_POINTER);
    // A null count is refused when more than one name is asked for.
    EXPECT_EQ(names->Next(3, got, nullptr), E_POINTER) << "more than one name needs a count back";
    EXPECT_EQ(names->Next(0, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    // Four names match (20, 100, 500, X), so the first three come back and got[2] is the link to a
    // file.
    ASSERT_EQ(names->Next(3, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(com::BstrToUtf8(got[2]), D() + "run.00000500.A.Dpd_den");
    // exchange also nulls each slot, so the next Next call starts from a clean array.
    for (LPOLESTR& name : got) CoTaskMemFree(std::exchange(name, nullptr));
    // Asking for three with one left gives S_FALSE, a count of 1, and the name in got[0].
    EXPECT_EQ(names->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(com::BstrToUtf8(got[0]), D() + "run.X.A.Dpd_den");
    CoTaskMemFree(got[0]);
    // Once the names are exhausted, Next gives S_FALSE with nothing fetched.
    EXPECT_EQ(names->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

}  // namespace
