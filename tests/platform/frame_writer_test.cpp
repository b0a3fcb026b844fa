// The frame-writer base with a writer of the test's own, "LINESWriter" (type "lines"), that
// writes a line at the start, one per frame and one at the end: the writer made by its
// registered name, the file appearing only when finished, and a failure at the end leaving none.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "frame/loader_registration.h"
#include "support/temp_dir.h"
#include "support/thrown_result.h"
#include "utilities/frame_writer.h"

namespace {

// RegisteredLoader with the registration below makes this writer reachable from
// xxFrameWriter::Create; the cases show that "lines" and "Lines" both reach it.
class LinesWriter : public cartovane::RegisteredLoader<LinesWriter, xxFrameWriter> {
public:
    static const cartovane::LoaderRegistration<LinesWriter> registration;
    // Static and shared by every test here, so each test sets it before use and the failing test
    // clears it again.
    static inline bool failAtEnd = false;

private:
    // Every line goes through the base's WriteBytes, which decides when the file appears.
    void Line(const std::string& text) { WriteBytes(text.data(), text.size()); }
    void WriteHeader(std::span<const xxMatter* const> moving, bool hasCell) override {
        Line("begin " + std::to_string(moving.size()) + (hasCell ? " cell\n" : "\n"));
    }
    // std::to_string prints a double with six decimals, so a time of 1.5 becomes "frame 1.500000
    // 1".
    void WriteFrameRecords(const Frame& frame) override {
        Line("frame " + std::to_string(frame.time) + " " + std::to_string(frame.positions.size()) + "\n");
    }
    void WriteEnd() override {
        // Thrown from inside WriteEnd to check what Finish does when the last step fails.
        if (failAtEnd) throw Cfx::CfxResult(E_FAIL, "no end");
        Line("end\n");
    }
};
const cartovane::LoaderRegistration<LinesWriter> LinesWriter::registration{"LINESWriter"};

// A class of a writer's name that is no frame writer.
class OddInstance : public xxClassInstance {
public:
    static const xxClass Class;
    const xxClass& GetClass() const override { return Class; }
};
xxClassInstance* CreateOddInstance() { return new OddInstance; }
// Registered under a writer-style name but not derived from xxFrameWriter, so Create("odd") must
// give null.
const xxClass OddInstance::Class{"ODDWriter", nullptr, &CreateOddInstance, nullptr, 0};

TEST(FrameWriter, IsMadeByTheRegisteredNameOfItsType) {
    struct Case {
        const char* type;
        bool made;
    };
    const Case cases[] = {{"lines", true}, {"Lines", true}, {"odd", false}, {"missing", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create(c.type);
        EXPECT_EQ(writer != nullptr, c.made);
        if (writer) {
            EXPECT_NE(dynamic_cast<LinesWriter*>(writer.get()), nullptr);
        }
    }
}

TEST(FrameWriter, FileAppearsWholeWhenFinished) {
    LinesWriter::failAtEnd = false;
    cvtest::TempDir dir;
    const std::string path = dir.File("run.lines");
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("lines");
    ASSERT_NE(writer, nullptr);
    xxAtom3d atom("C");
    atom.SetID(1);
    const std::vector<const xxMatter*> moving{&atom};
    writer->Begin(path, moving, false);
    EXPECT_EQ(writer->Path(), path);
    const std::vector<xxPoint3d> positions{{1, 2, 3}};
    writer->WriteFrame({positions, {}, 1.5});
    writer->WriteFrame({positions, {}, 2.5});
    // Until Finish, nothing exists at the target path.
    EXPECT_FALSE(std::filesystem::exists(path));
    writer->Finish();
    EXPECT_EQ(cvtest::TempDir::Slurp(path), "begin 1\nframe 1.500000 1\nframe 2.500000 1\nend\n");
    // Only the finished file remains, with no leftover next to it.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"run.lines"});
}

TEST(FrameWriter, FailureAtTheEndLeavesNoFile) {
    LinesWriter::failAtEnd = true;
    cvtest::TempDir dir;
    std::unique_ptr<xxFrameWriter> writer = xxFrameWriter::Create("lines");
    ASSERT_NE(writer, nullptr);
    // No moving matter with a cell, giving a "begin 0 cell" header.
    writer->Begin(dir.File("run.lines"), std::vector<const xxMatter*>{}, true);
    // Finish passes on the CfxResult thrown by WriteEnd, with its description intact.
    EXPECT_EQ(cvtest::Thrown([&] { writer->Finish(); }).Description(), "no end");
    EXPECT_FALSE(writer->IsBegun());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    // Reset so that later tests using the shared flag get a normal end.
    LinesWriter::failAtEnd = false;
}

}  // namespace
