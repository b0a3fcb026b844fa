/*
 * Tests the shared base classes behind trajectory frame loaders and object readers, driving them
 * through small subclasses that add no behaviour of their own. ProbeLoader exposes the protected
 * xxFrameLoader state, so a test can set the file name and byte-swap flag directly, call OpenFile,
 * and then inspect what Init or Clone filled in. The TempFiles fixture gives each test its own
 * directory. BytesOf builds binary file content in native or per-element reversed byte order.
 * Opens and closes must balance: OpenFile and OpenedFile raise an open depth, and each CloseFile
 * or guard destructor lowers it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/symmetry/system.h"
#include "host/documents.h"
#include "utilities/frame_loader.h"
#include "utilities/load.h"
#include "utilities/object_loader.h"
#include "utilities/trajectory.h"
#include "support/temp_dir.h"

namespace {

// A frame loader with nothing of its own, its base state in reach.
class ProbeLoader : public xxFrameLoader {
public:
    // The base checks the type; ConstructionAndCopy expects 0, 3 and -1 to throw E_INVALIDARG.
    explicit ProbeLoader(int type = kBinaryFile) : xxFrameLoader(type) {}
    // Clone below relies on this defaulted copy, so ConstructionAndCopy sees exactly what copying
    // the base carries over, including that no open file comes along.
    ProbeLoader(const ProbeLoader&) = default;

    // Returns a ProbeLoader as an xxFrameProvider; tests cast it back with dynamic_cast to reach
    // the exposed base fields.
    std::unique_ptr<xxFrameProvider> Clone() override { return std::make_unique<ProbeLoader>(*this); }
    std::string GetTrajectoryType() const override { return "probe"; }
    // No frames and no frame loading: these tests exercise only the base's file, read and Init
    // machinery.
    int GetNumFrames() const override { return 0; }
    xxBool LoadFrame(int, xxIterator&, double*, double*, double*, double*, const xxTransformMatrix*) override {
        return false;
    }
    xxBool IsCompatibleWith(xxIterator*) override { return false; }
    // Exact, case-sensitive match against "probe".
    xxBool IsFileExtension(std::string extension) const override { return extension == "probe"; }
    std::string GetFileExtension() const override { return "probe"; }
    std::string GetFileFilter() const override { return "Probe Files (*.probe) |*.probe|"; }

    using xxFrameLoader::classTypes_;
    using xxFrameLoader::fileName_;
    using xxFrameLoader::modelObject_;
    using xxFrameLoader::swapBytes_;
    using xxFrameLoader::symmetrySystem_;
    using xxFrameLoader::targetObject_;
    using xxFrameLoader::trajectory_;
    using xxFrameLoader::treeRoot_;
};

// A reader whose load reports what it was given and answers a chosen result.
class RecordingReader : public xxLoad {
public:
    // Accepts only the exact text "rec".
    xxBool IsFileExtension(std::string extension) const override { return extension == "rec"; }
    std::string GetFileExtension() const override { return "rec"; }
    std::string GetFileFilter() const override { return "Recorded Files (*.rec) |*.rec|"; }
    // Counts each call, drains the stream and keeps the name, then returns the chosen result, so a
    // test can see whether LoadObject reached the stream load and with what.
    HRESULT LoadObjectFromStreamHR(std::istream& in, xxObject*, std::string name) override {
        ++calls;
        // istreambuf_iterator copies raw characters with no formatted-input skipping, so "\0" and
        // "\r\n" arrive exactly as read and can be compared byte for byte.
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        loadedName = name;
        return result;
    }
    // Each ReaderTest case sets this to see which HRESULTs LoadObject counts as success.
    HRESULT result = S_OK;
    // Stays 0 when LoadObject gives up before opening the stream.
    int calls = 0;
    std::string content, loadedName;
};

// The shape of a reader that overrides only what every reader must.
class BareReader : public xxLoad {
public:
    // Overrides only the pure virtual members, so IsLoadable and the stream loads keep the base
    // behaviour the Reader test checks.
    xxBool IsFileExtension(std::string) const override { return false; }
    std::string GetFileExtension() const override { return ""; }
    std::string GetFileFilter() const override { return ""; }
};

// gtest builds a new fixture for each test, so each test writes into its own TempDir.
class TempFiles : public ::testing::Test {
public:
    // Returns the full path of the file written.
    std::string Put(const std::string& name, const std::string& bytes) { return dir_.Put(name, bytes); }
    // A path inside the test's directory that no test ever writes.
    std::string Missing() const { return dir_.File("missing.bin"); }
    // A new empty directory in the test's own; its path ends in "/".
    std::string Subdirectory(const std::string& name) const {
        // create_directory returns false rather than failing when the directory already exists.
        std::filesystem::create_directory(dir_.Path() / name);
        // The trailing "/" lets callers append a file name directly.
        return (dir_.Path() / name).string() + "/";
    }

private:
    cvtest::TempDir dir_{"cartovane-loader"};
};

template <class T>
std::string BytesOf(const std::vector<T>& values, bool reversed) {
    std::string bytes;
    for (T v : values) {
        // One buffer per element keeps the reversal inside each element rather than over the whole
        // run.
        std::string one(sizeof(T), '\0');
        // memcpy copies the bytes without type-punning the value.
        std::memcpy(one.data(), &v, sizeof(T));
        if (reversed) std::reverse(one.begin(), one.end());
        bytes += one;
    }
    return bytes;
}

using FrameLoaderTest = TempFiles;

// The flag reverses each element on its own; a file in the other order only reads right with it.
template <class T>
void CheckReadTranslate(FrameLoaderTest& test, const std::vector<T>& values) {
    // The four cases cover every pairing of file order and flag: two where the flag matches the
    // file and two where it does not.
    struct Case {
        bool fileReversed;
        bool swap;
    } cases[] = {{false, false}, {true, true}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(typeid(T).name()) + (c.fileReversed ? " reversed file" : " native file") +
                     (c.swap ? ", flag set" : ", flag clear"));
        // A fresh loader for each case starts at open depth zero and file position zero.
        ProbeLoader loader;
        // Setting fileName_ directly skips Init; OpenFile opens whatever name is set here.
        loader.fileName_ = test.Put("values.bin", BytesOf(values, c.fileReversed));
        loader.swapBytes_ = c.swap;
        ASSERT_TRUE(loader.OpenFile());
        std::vector<T> read(values.size());
        // The width passed must equal sizeof(T); ImpossibleReadRequestsAreClearErrors shows that a
        // mismatch throws.
        ASSERT_TRUE(loader.ReadTranslate(read.data(), sizeof(T), read.size(), false));
        // The bytes come out reversed exactly when the file order and the flag differ. A reversed
        // file with the flag set reads native, while a native file with the flag set reads
        // reversed. Comparing bytes rather than values avoids false failures when a reversed float
        // happens to form a NaN.
        EXPECT_EQ(BytesOf(read, false), BytesOf(values, c.fileReversed != c.swap));
        // Balances the OpenFile above so the next case starts from depth zero.
        loader.CloseFile();
    }
}

TEST_F(FrameLoaderTest, ReadTranslateReversesEachElementWhileTheFlagIsSet) {
    // INT_MIN, a near-maximum float and the smallest subnormal double give byte patterns that a
    // partial or misplaced swap would change.
    CheckReadTranslate<int>(*this, {1, -2, 0x01020304, std::numeric_limits<int>::min()});
    CheckReadTranslate<float>(*this, {1.5f, -0.25f, 3.0e38f});
    CheckReadTranslate<double>(*this, {3.25, -1e300, 5e-324});
}

TEST_F(FrameLoaderTest, SkippedReadsAdvanceLikeRealOnes) {
    ProbeLoader loader;
    // The layout is 8 bytes of ints, then 16 bytes of doubles, then 6 characters, 30 bytes in all.
    loader.fileName_ = Put("mixed.bin", BytesOf<int>({11, 22}, false) + BytesOf<double>({3.5, 4.5}, false) + "abcdef");
    loader.swapBytes_ = true;  // skipping must not depend on it
    ASSERT_TRUE(loader.OpenFile());

    // Starting at -1 shows whether a skipped read wrote its destination.
    int i = -1;
    ASSERT_TRUE(loader.ReadTranslate(&i, 4, 1, true));
    EXPECT_EQ(i, -1) << "a skipped read wrote its destination";
    double d = 0;
    // Two skipped ints put the position at 8, and the skipped double moves it to 16.
    ASSERT_TRUE(loader.ReadTranslate(&i, 4, 1, true));
    ASSERT_TRUE(loader.ReadTranslate(&d, 8, 1, true));
    std::string text = "kept";
    // A skip of zero characters succeeds and moves nothing.
    ASSERT_TRUE(loader.Read(text, 0, true));
    // The file is in native order, so the flag must be off for the second double to read as 4.5.
    loader.swapBytes_ = false;
    ASSERT_TRUE(loader.ReadTranslate(&d, 8, 1, false));
    EXPECT_EQ(d, 4.5);
    // Skips "ab", leaving text as it was and the position at "cdef".
    ASSERT_TRUE(loader.Read(text, 2, true));
    EXPECT_EQ(text, "kept");
    ASSERT_TRUE(loader.Read(text, 4, false));
    EXPECT_EQ(text, "cdef");
}

TEST_F(FrameLoaderTest, ReadingPastTheEndFailsWhetherOrNotSkipping) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping" : "reading");
        ProbeLoader loader;
        // 6 bytes in all: one int and two more bytes, too short for the two ints asked for below.
        loader.fileName_ = Put("short.bin", BytesOf<int>({7}, false) + "xy");
        ASSERT_TRUE(loader.OpenFile());
        int values[2] = {};
        EXPECT_FALSE(loader.ReadTranslate(values, 4, 2, skip));
        // A read after a failed one must fail too, even though a 4-byte read could otherwise look
        // satisfiable.
        EXPECT_FALSE(loader.ReadTranslate(values, 4, 1, false)) << "a failed stream reads on";
    }

    // A loader that was never opened returns false instead of reading.
    ProbeLoader closed;
    int value = 0;
    EXPECT_FALSE(closed.ReadTranslate(&value, 4, 1, false));
}

TEST_F(FrameLoaderTest, TextReadsKeepBytesAsTheyStandAndStopAtTheEnd) {
    // The length argument keeps the embedded NUL, which a C-string constructor would stop at.
    const std::string bytes("ab\0\r\ncd", 7);
    ProbeLoader loader;
    loader.fileName_ = Put("text.bin", bytes);
    loader.swapBytes_ = true;  // characters are never reversed
    ASSERT_TRUE(loader.OpenFile());
    std::string text;
    // Five bytes, including "\0\r\n", arrive untranslated and unswapped.
    ASSERT_TRUE(loader.Read(text, 5, false));
    EXPECT_EQ(text, bytes.substr(0, 5));

    // A length from a damaged file: what is there arrives, nothing near the length is allocated.
    EXPECT_FALSE(loader.Read(text, std::size_t{1} << 40, false));
    // Only "cd" remained after the first five bytes, so that is all the oversized read delivers
    // before it reports failure.
    EXPECT_EQ(text, "cd");
    // The capacity check shows the loader does not reserve the requested length up front.
    EXPECT_LT(text.capacity(), std::size_t{1} << 20);
}

TEST_F(FrameLoaderTest, ImpossibleReadRequestsAreClearErrors) {
    ProbeLoader loader;
    loader.fileName_ = Put("any.bin", std::string(16, 'x'));
    ASSERT_TRUE(loader.OpenFile());
    int i = 0;
    float f = 0;
    double d = 0;
    // Turns a thrown CfxResult into its HRESULT and returns S_OK when nothing is thrown.
    auto hr = [](auto body) {
        try {
            body();
        } catch (const Cfx::CfxResult& r) {
            return r.Hr();
        }
        return S_OK;
    };
    // The element type is deduced from the pointer, so a width of 4 for a double fails the check.
    EXPECT_EQ(hr([&] { loader.ReadTranslate(&d, 4, 1, false); }), E_INVALIDARG);  // width is not the element's
    EXPECT_EQ(hr([&] { loader.ReadTranslate(&i, 8, 1, false); }), E_INVALIDARG);
    // (max / 2) elements times 4 bytes exceeds size_t, so the byte count cannot be formed and the
    // call throws rather than wrapping.
    EXPECT_EQ(hr([&] { loader.ReadTranslate(&f, 4, std::numeric_limits<std::size_t>::max() / 2, false); }),
              E_INVALIDARG);
    EXPECT_EQ(hr([&] { loader.ReadTranslate(static_cast<int*>(nullptr), 4, 1, false); }), E_POINTER);
}

// The open depth counts nested opens. Only the close that brings it back to zero shuts the stream,
// and a nested open neither reopens the file nor moves its position.
TEST_F(FrameLoaderTest, NestedOpensKeepTheFileOpenUntilTheOutermostClose) {
    ProbeLoader loader;
    loader.fileName_ = Put("frames.bin", BytesOf<int>({1, 2, 3}, false));
    int value = 0;

    ASSERT_TRUE(loader.OpenFile());
    ASSERT_TRUE(loader.ReadTranslate(&value, 4, 1, false));
    {
        // The guard opens on construction and closes in its destructor at the end of this block.
        xxFrameLoader::OpenedFile inner(loader);  // an inner routine's open and close
        ASSERT_TRUE(inner);
        EXPECT_EQ(loader.OpenDepth(), 2);
        ASSERT_TRUE(loader.ReadTranslate(&value, 4, 1, false));
        EXPECT_EQ(value, 2) << "the inner open moved the position";
    }
    EXPECT_TRUE(loader.IsFileOpen());
    ASSERT_TRUE(loader.ReadTranslate(&value, 4, 1, false));
    EXPECT_EQ(value, 3);
    loader.CloseFile();
    EXPECT_FALSE(loader.IsFileOpen());
    // The underlying stream is really closed, not just marked as closed.
    EXPECT_FALSE(loader.GetIstream64().is_open());

    // An extra close leaves the depth at 0 rather than going negative.
    loader.CloseFile();  // one close too many
    EXPECT_EQ(loader.OpenDepth(), 0);
    ASSERT_TRUE(loader.OpenFile());
    ASSERT_TRUE(loader.ReadTranslate(&value, 4, 1, false));
    // After a real close and reopen, reading starts again at offset 0.
    EXPECT_EQ(value, 1) << "a reopened file starts at its beginning";
    loader.CloseFile();
}

TEST_F(FrameLoaderTest, FailedOpenLeavesNothingToClose) {
    ProbeLoader loader;
    loader.fileName_ = Missing();
    EXPECT_FALSE(loader.OpenFile());
    // A failed open does not count toward the depth.
    EXPECT_EQ(loader.OpenDepth(), 0);
    {
        xxFrameLoader::OpenedFile guard(loader);
        // The guard converts to false, and its destructor must not lower the depth below zero, as
        // the check after the block confirms.
        EXPECT_FALSE(guard);
    }
    EXPECT_EQ(loader.OpenDepth(), 0);

    loader.fileName_ = Put("present.bin", BytesOf<int>({5}, false));
    // The same loader then opens a real file, so the failed open must not leave the stream in a
    // failed state.
    ASSERT_TRUE(loader.OpenFile()) << "the failed open left the stream unusable";
    int value = 0;
    EXPECT_TRUE(loader.ReadTranslate(&value, 4, 1, false));
    EXPECT_EQ(value, 5);
    loader.CloseFile();
}

// A trajectory "RUN.ARC" beside "run.xtd": when no file has the exact name, the one file whose
// name differs only in case is opened, and its path becomes the file name.
TEST_F(FrameLoaderTest, OpenFileFallsBackToTheOneFileNamedAlikeWithoutRegardToCase) {
    // Each case fills a directory and asks for "run.play". An exact match wins, a unique
    // case-insensitive match is the fallback, and two such matches or none mean failure.
    struct Case {
        const char* name;
        std::vector<const char*> files;  // what lies in the directory
        const char* opened;              // the file opened; null: none
    } cases[] = {
        {"exact name", {"run.play", "RUN.PLAY"}, "run.play"},
        {"other case", {"RUN.PLAY"}, "RUN.PLAY"},
        {"mixed case", {"Run.Play", "other.play"}, "Run.Play"},
        {"two alike: no guess", {"RUN.PLAY", "Run.play"}, nullptr},
        {"none alike", {"run.play2", "run.pla", "xrun.play"}, nullptr},
        {"an empty directory", {}, nullptr},
    };
    // n gives every case its own subdirectory, so files from earlier cases cannot match.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Subdirectory("case" + std::to_string(n++));
        // Each file holds its own name, so the first line read tells which file was opened; the
        // temporary ofstream closes at the end of the statement.
        for (const char* file : c.files) std::ofstream(dir + file) << file;
        ProbeLoader loader;
        loader.fileName_ = dir + "run.play";
        if (!c.opened) {
            EXPECT_FALSE(loader.OpenFile());
            // On failure fileName_ keeps the requested name.
            EXPECT_EQ(loader.fileName_, dir + "run.play");
            continue;
        }
        ASSERT_TRUE(loader.OpenFile());
        std::string content;
        std::getline(loader.GetIstream(), content);
        EXPECT_EQ(content, c.opened);
        // On a fallback, fileName_ becomes the path of the file actually opened.
        EXPECT_EQ(loader.fileName_, dir + c.opened);
        loader.CloseFile();
    }

    // A directory of the name is no file to open.
    const std::string dir = Subdirectory("with a directory");
    // The only case-insensitive match is a directory, which must not count as a file.
    std::filesystem::create_directory(dir + "RUN.PLAY");
    ProbeLoader loader;
    loader.fileName_ = dir + "run.play";
    EXPECT_FALSE(loader.OpenFile());
}

TEST_F(FrameLoaderTest, TextAndBinaryLoadersReadTheSameFile) {
    const std::string path = Put("lines.txt", "line one\nline two\n");
    // Both loader types read the same text with getline, and each reports the type it was built
    // with.
    for (int type : {xxFrameLoader::kTextFile, xxFrameLoader::kBinaryFile}) {
        ProbeLoader loader(type);
        EXPECT_EQ(loader.FrameLoaderType(), type);
        loader.fileName_ = path;
        // Scoped to the iteration, so each loader's file closes before the next loader opens it.
        xxFrameLoader::OpenedFile file(loader);
        ASSERT_TRUE(file);
        std::string line;
        std::getline(loader.GetIstream(), line);
        EXPECT_EQ(line, "line one");
    }
}

// A model in a host document with a file, and a trajectory in its tree.
struct DocumentModel {
    // An empty url leaves the document unsaved. A periodic model adds a molecule and then two
    // symmetry systems, so the tests can check that Init picks the first system rather than the
    // first child or the last system.
    explicit DocumentModel(const std::string& url, bool periodic = false) {
        if (!url.empty()) document->SetURL(url);
        xxTreeRoot& tree = document->Tree();
        if (periodic) {
            tree.CreateChild<xxMolecule>();  // the system need not be the first child
            system = &tree.CreateChild<xxMatterSymmetrySystem>();
            tree.CreateChild<xxMatterSymmetrySystem>();
        }
        trajectory = &tree.CreateChild<xxTrajectory>();
    }
    xxTreeRoot& Tree() { return document->Tree(); }
    // Members initialise before the constructor body runs, so the document already exists when the
    // body uses it.
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    // Stays null unless the model is periodic, which is what Init's symmetrySystem_ is compared
    // against.
    xxMatterSymmetrySystem* system = nullptr;
    xxTrajectory* trajectory = nullptr;
};

// Init strips only the last extension from the file name of the document's URL and keeps the dot.
// A URL without an extension gets a dot added, and a dot in a directory name is left alone. Model,
// target and tree root all become the document's tree, and the class types are copied.
TEST(FrameLoader, InitTakesTheFileAndTheModelFromTheTrajectorysDocument) {
    struct Case {
        const char* url;
        const char* fileName;  // what a loader appends its type text to
    } cases[] = {
        {"/data/run.xtd", "/data/run."},
        {"/data/run.XTD", "/data/run."},
        {"/data/run", "/data/run."},
        {"/data/v1.2/run", "/data/v1.2/run."},        // a "." in a directory is no extension
        {"/data/v1.2/run.two.xtd", "/data/v1.2/run.two."},  // only the last extension goes
        {"relative.mtd", "relative."},
    };
    for (const Case& c : cases) {
        for (bool periodic : {false, true}) {
            SCOPED_TRACE(std::string(c.url) + (periodic ? ", periodic" : ""));
            DocumentModel m(c.url, periodic);
            ProbeLoader loader;
            // The error message is printed only if Init fails.
            ASSERT_TRUE(loader.Init(m.trajectory, {3, 4})) << loader.GetErrorMessage();
            EXPECT_EQ(loader.fileName_, c.fileName);
            EXPECT_EQ(loader.modelObject_, &m.Tree());
            EXPECT_EQ(loader.targetObject_, &m.Tree());
            EXPECT_EQ(loader.treeRoot_, &m.Tree());
            EXPECT_EQ(loader.symmetrySystem_, m.system) << "the root's first matter symmetry system, or none";
            EXPECT_EQ(loader.trajectory_, m.trajectory);
            EXPECT_EQ(loader.classTypes_, (std::vector<unsigned>{3, 4}));
        }
    }
}

// The name drops the directory and only the last extension, so "run.two.xsd" gives "run.two". A
// null out-pointer gives E_POINTER, and an unsaved document gives no info object at all.
TEST(DocumentInfo, NameIsTheFileNameWithoutDirectoryAndExtension) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {{"/data/run.qor", "run"}, {"/data/v1.2/run.two.xsd", "run.two"}, {"water", "water"}};
    for (const Case& c : cases) {
        DocumentModel model(c.url);
        CfxComPtr<ISBDocumentRoot> root;
        // GetDocumentInfo takes the document's ISBDocumentRoot, obtained here through
        // QueryInterface.
        ASSERT_EQ(model.document->QueryInterface(IID_ISBDocumentRoot, root.OutVoid()), S_OK);
        CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(root.Get());
        ASSERT_TRUE(info) << c.url;
        CfxBSTR name;
        ASSERT_EQ(info->GetName(name.Out()), S_OK);
        EXPECT_EQ(name.ToString(), c.name) << c.url;
        EXPECT_EQ(info->GetName(nullptr), E_POINTER);
    }
    // A document without a file gives no information at all.
    DocumentModel unsaved("");
    CfxComPtr<ISBDocumentRoot> root;
    ASSERT_EQ(unsaved.document->QueryInterface(IID_ISBDocumentRoot, root.OutVoid()), S_OK);
    EXPECT_FALSE(host::GetDocumentInfo(root.Get()));
}

TEST(FrameLoader, InitRefusesATrajectoryNoDocumentWithAFileHolds) {
    ProbeLoader loader;
    // The same loader is reused for every refusal below, so the final checks also show that no
    // earlier attempt left state behind.
    EXPECT_FALSE(loader.Init(nullptr, {3}));
    EXPECT_FALSE(loader.GetErrorMessage().empty());

    DocumentModel unsaved("");  // a document never read or saved
    EXPECT_FALSE(loader.Init(unsaved.trajectory, {3}));
    // An unsaved document and a tree no document holds produce the same message.
    EXPECT_EQ(loader.GetErrorMessage(), "The trajectory's document has no file.");

    xxTreeRoot loose;  // a tree no document holds
    EXPECT_FALSE(loader.Init(&loose.CreateChild<xxTrajectory>(), {3}));
    EXPECT_EQ(loader.GetErrorMessage(), "The trajectory's document has no file.");

    xxTrajectory alone;  // under no root at all
    EXPECT_FALSE(loader.Init(&alone, {3}));
    EXPECT_FALSE(loader.GetErrorMessage().empty());
    // A refused Init leaves the class types and tree root as they were at construction.
    EXPECT_TRUE(loader.classTypes_.empty()) << "a refused Init kept state";
    EXPECT_EQ(loader.treeRoot_, nullptr);
}

TEST(FrameLoader, ConstructionAndCopy) {
    ProbeLoader loader;
    // A new loader does not swap bytes, has no open file, has no current frame, and already holds
    // a file listing.
    EXPECT_FALSE(loader.SwapsBytes());
    EXPECT_FALSE(loader.IsFileOpen());
    EXPECT_EQ(loader.CurrentFrame(), xxFrameLoader::kNoFrame);
    EXPECT_NE(loader.FileListing(), nullptr) << "every loader starts with the host's listing";
    for (int bad : {0, 3, -1}) {
        try {
            ProbeLoader wrong(bad);
            ADD_FAILURE() << "type " << bad << " accepted";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), E_INVALIDARG);
        }
    }

    DocumentModel m("/data/run.xtd", true);
    ASSERT_TRUE(loader.Init(m.trajectory, {3, 4}));
    // A plain TEST has no fixture, so it makes its own temporary directory.
    cvtest::TempDir dir("cartovane-loader-copy");
    const std::string file = dir.Put("run.probe", "");
    loader.fileName_ = file;
    loader.swapBytes_ = true;
    loader.SetTrajectoryType("probe");
    // Opening before Clone lets the test show that the open state is not copied.
    ASSERT_TRUE(loader.OpenFile());
    // Every loader's Clone builds on the copy of the whole base state.
    std::unique_ptr<xxFrameProvider> copy = loader.Clone();
    // A dynamic_cast to a reference throws if Clone returned another type, which fails the test.
    auto& probe = dynamic_cast<ProbeLoader&>(*copy);
    EXPECT_FALSE(probe.IsFileOpen()) << "a copy shares no open file";
    EXPECT_EQ(probe.fileName_, file);
    EXPECT_TRUE(probe.SwapsBytes());
    EXPECT_EQ(probe.trajectory_, m.trajectory);
    EXPECT_EQ(probe.classTypes_, loader.classTypes_);
    EXPECT_EQ(probe.modelObject_, &m.Tree());
    EXPECT_EQ(probe.targetObject_, &m.Tree());
    EXPECT_EQ(probe.treeRoot_, &m.Tree());
    EXPECT_EQ(probe.symmetrySystem_, m.system);
    EXPECT_EQ(probe.TrajectoryTypeText(), "probe");
    EXPECT_EQ(probe.FrameLoaderType(), loader.FrameLoaderType());
    // Pointer equality: the copy shares the same listing object rather than making one of its own.
    EXPECT_EQ(probe.FileListing(), loader.FileListing());
    loader.CloseFile();
    // Taken away, the listing stays away in copies.
    loader.SetFileListing(nullptr);
    EXPECT_EQ(loader.FileListing(), nullptr);
    EXPECT_EQ(dynamic_cast<ProbeLoader&>(*loader.Clone()).FileListing(), nullptr);
}

TEST(FrameLoader, LoaderBaseClassesAreRegisteredAndAbstract) {
    // Looking a class up by its registered name returns the same object as the static Class
    // member.
    const xxClass& provider = xxClass::FindClass("FrameProvider");
    const xxClass& objectLoader = xxClass::FindClass("ObjectLoader");
    EXPECT_EQ(&provider, &xxFrameProvider::Class);
    EXPECT_EQ(&objectLoader, &xxObjectLoader::Class);
    EXPECT_TRUE(provider.IsAbstract());
    EXPECT_TRUE(objectLoader.IsAbstract());

    ProbeLoader loader;
    // ProbeLoader is a frame provider through xxFrameLoader but not an object loader.
    EXPECT_TRUE(loader.IsA(provider.TypeId()));
    EXPECT_FALSE(loader.IsA(objectLoader.TypeId()));
}

using ReaderTest = TempFiles;

TEST_F(ReaderTest, LoadObjectOpensTheFileAndSucceedsWithTheStreamLoad) {
    // The explicit length keeps the NUL, and "\r\n" shows that LoadObject opens the file without
    // newline translation.
    const std::string bytes("one\r\ntwo\0three", 14);  // binary: nothing translated
    const std::string path = Put("model.rec", bytes);
    struct Case {
        HRESULT hr;
        bool loaded;
    } cases[] = {{S_OK, true}, {S_FALSE, true}, {E_FAIL, false}, {E_UNEXPECTED, false}};
    for (const Case& c : cases) {
        RecordingReader reader;
        reader.result = c.hr;
        // std::hex prints the HRESULT in hex if the expectation fails.
        EXPECT_EQ(reader.LoadObject(nullptr, path), c.loaded) << std::hex << c.hr;
        EXPECT_EQ(reader.content, bytes);
        EXPECT_EQ(reader.loadedName, path);
    }
}

TEST_F(ReaderTest, MissingFileIsFalseWithAMessageAndNoLoad) {
    RecordingReader reader;
    // A missing file makes LoadObject return false before any stream load, and the message names
    // the path.
    EXPECT_FALSE(reader.LoadObject(nullptr, Missing()));
    EXPECT_EQ(reader.calls, 0);
    EXPECT_NE(reader.GetErrorMessage().find(Missing()), std::string::npos) << reader.GetErrorMessage();
}

TEST(Reader, BaseLoadsNothingAndAcceptsAnyContent) {
    BareReader reader;
    std::istringstream in("anything");
    // The base accepts any stream content as loadable, but its stream load reports E_NOTIMPL and
    // the bool form reports false.
    EXPECT_TRUE(reader.IsLoadable(in));
    EXPECT_EQ(reader.LoadObjectFromStreamHR(in, nullptr, "x"), E_NOTIMPL);
    EXPECT_FALSE(reader.LoadObjectFromStream(in, nullptr, "x"));
}

}  // namespace
