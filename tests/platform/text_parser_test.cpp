/*
 * Tests the line reader over a std::istream. It checks the split at LF, CR LF and lone CR at every
 * block size, and how the three reads cut and flag long lines. ReadStringAlloc returns the
 * parser's own buffer, ReadString copies into the caller's, and ReadLine returns a view. It also
 * checks that scanning stops on sources that never end a line, and that Rewind and line positions
 * seek back correctly. The global operator new is replaced to count allocations, and custom stream
 * buffers model endless, unseekable, failing and far-seeking sources.
 */
#include "sdk/text_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cfx/cfx.h"
#include "support/thrown_result.h"

// Counts heap allocations, for the check that reading lines allocates nothing per line.
namespace {
// Every allocation in the test binary passes through the replaced operator new and bumps this
// count, gtest's included. Tests therefore compare the count before and after a region.
std::atomic<long> gAllocations{0};
}  // namespace
// Replaces the global allocation function for the whole binary. A zero size is raised to 1 because
// malloc(0) may return null, which would be taken for running out of memory.
void* operator new(std::size_t size) {
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form also goes to free, as all memory here came from malloc.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::string_literals;
using cvtest::Thrown;

// Block sizes small enough to put every line end, CR LF pair included, across a boundary.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, CTextParser::kDefaultBlockSize};

// Copies each line with GetLineLength, so embedded NULs survive. The line number must match the
// count read so far, no line may be flagged as cut, and a read after the end must still give null
// without moving the count.
std::vector<std::string> ReadAll(const std::string& text, std::size_t blockSize) {
    std::istringstream in(text);
    CTextIOStreamParser parser(in, blockSize);
    std::vector<std::string> lines;
    while (const char* line = parser.ReadStringAlloc()) {
        lines.emplace_back(line, parser.GetLineLength());
        EXPECT_EQ(parser.GetLineNumber(), lines.size());
        EXPECT_FALSE(parser.WasLineTruncated());
    }
    EXPECT_EQ(parser.ReadStringAlloc(), nullptr);  // the end stays the end
    EXPECT_EQ(parser.GetLineNumber(), lines.size());
    return lines;
}

// The first line end of a text decides what a lone CR is: a line end after a lone CR, a
// character of its line after an LF or a CR LF.
TEST(TextParser, SplitsLinesByTheTextsLineEndsAtEveryBlockSize) {
    const std::string longLine(100000, 'x');  // longer than a default block
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    };
    // In "a\nb\rc\r\n" the first end is an LF, so the later lone CR stays in its line and "b\rc"
    // is one line. A CR directly before an LF is still no character of the line.
    const Case cases[] = {
        {"empty", "", {}},
        {"one empty line", "\n", {""}},
        {"two empty lines", "\n\n", {"", ""}},
        {"LF", "ab\ncd\n", {"ab", "cd"}},
        {"no final line end", "ab\ncd", {"ab", "cd"}},
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"CR LF, empty line between", "ab\r\n\r\ncd", {"ab", "", "cd"}},
        {"CR before the end of the text", "ab\r", {"ab"}},
        {"lone CR", "ab\rcd\r", {"ab", "cd"}},
        {"lone CR, no final line end", "ab\rcd", {"ab", "cd"}},
        {"CR then CR LF", "a\r\r\n", {"a", ""}},
        {"CR text: empty lines of each end", "\r\r\n\n", {"", "", ""}},
        {"CR text: LF and CR LF end lines too", "a\rb\r\nc\nd", {"a", "b", "c", "d"}},
        {"LF text: a lone CR is a character", "a\nb\rc\r\n", {"a", "b\rc"}},
        {"CR LF text: a lone CR is a character", "x\r\ny\rz\r\n", {"x", "y\rz"}},
        {"LF text: a line of a lone CR", "a\n\rb", {"a", "\rb"}},
        {"LF text: CRs before a CR LF", "a\n\r\r\r\n", {"a", "\r\r"}},
        {"LF text: a CR ends the text and its line", "a\nb\r\r", {"a", "b\r"}},
        {"embedded NUL", "a\0b\nc\n"s, {"a\0b"s, "c"}},
        {"line longer than a block", longLine + "\r\ntail", {longLine, "tail"}},
    };
    // Every case runs at each block size. Sizes 1 and 2 put a CR and its LF in different blocks.
    for (const Case& c : cases)
        for (std::size_t blockSize : kBlockSizes) {
            SCOPED_TRACE(std::string(c.what) + ", block size " + std::to_string(blockSize));
            EXPECT_EQ(ReadAll(c.text, blockSize), c.lines);
        }
}

// ReadLine(limit - 1) views what ReadString(buffer, limit) stores, up to a NUL as strlen would
// read the buffer; both at every block size, so CR LF pairs fall across boundaries.
TEST(TextParser, ReadStringAndReadLineKeepLimitMinusOneCharactersAndSkipTheRest) {
    struct Expected {
        std::string line;
        bool truncated;
    };
    struct Case {
        std::string text;
        std::size_t limit;
        std::vector<Expected> lines;
    };
    // With limit 4, three characters fit and the fourth byte holds the NUL: abcdef keeps abc and
    // is flagged, while abc fits exactly and is not. "ab\0cd" reads as ab through strlen. The long
    // cases show the rest of a line is skipped: at exactly ScanBound(511) characters the read
    // still succeeds.
    const Case cases[] = {
        {"abcdef\nxy\n", 4, {{"abc", true}, {"xy", false}}},
        {"abc\n", 4, {{"abc", false}}},
        {"abc\r\n", 4, {{"abc", false}}},        // the CR is no character of the line
        {"abcd\r\nz", 4, {{"abc", true}, {"z", false}}},
        {"abc\r\r\n", 4, {{"abc", false}, {"", false}}},
        {"abcd\rxy", 4, {{"abc", true}, {"xy", false}}},
        {"ab\ncd\n", 1, {{"", true}, {"", true}}},
        {"!KORVEN archive 3\rPBC=OFF\rtitle\r", 512, {{"!KORVEN archive 3", false}, {"PBC=OFF", false}, {"title", false}}},
        {"ab\r\ncd\ref\r\n", 4, {{"ab", false}, {"cd\r", true}}},  // the kept part ends in a CR of the line
        {"ab\0cd\nef\n"s, 512, {{"ab", false}, {"ef", false}}},
        {std::string(CTextParser::ScanBound(511), 'y') + "\nok", 512, {{std::string(511, 'y'), true}, {"ok", false}}},
        {std::string(600, 'z') + "\rtail", 512, {{std::string(511, 'z'), true}, {"tail", false}}},
    };
    for (const Case& c : cases)
        for (std::size_t blockSize : kBlockSizes) {
            SCOPED_TRACE(c.text.substr(0, 12) + " limit " + std::to_string(c.limit) + " block " +
                         std::to_string(blockSize));
            std::istringstream in(c.text), again(c.text);
            CTextIOStreamParser parser(in, blockSize), viewer(again, blockSize);
            // Filled with # so stale bytes cannot pass for the expected text.
            std::vector<char> buffer(c.limit, '#');
            for (std::size_t i = 0; i < c.lines.size(); ++i) {
                ASSERT_EQ(parser.ReadString(buffer.data(), c.limit), buffer.data());
                EXPECT_EQ(std::string(buffer.data()), c.lines[i].line);
                EXPECT_EQ(parser.WasLineTruncated(), c.lines[i].truncated);
                EXPECT_EQ(parser.GetLineNumber(), i + 1);
                // The view, limited to one less than the buffer size, must give the same text,
                // flag and line number as the copy.
                EXPECT_EQ(viewer.ReadLine(c.limit - 1), std::optional<std::string_view>(c.lines[i].line));
                EXPECT_EQ(viewer.WasLineTruncated(), c.lines[i].truncated);
                EXPECT_EQ(viewer.GetLineNumber(), i + 1);
            }
            // At the end of the text both forms report end: null from ReadString, nullopt from
            // ReadLine.
            EXPECT_EQ(parser.ReadString(buffer.data(), c.limit), nullptr);
            EXPECT_EQ(viewer.ReadLine(c.limit - 1), std::nullopt);
        }
}

TEST(TextParser, BothReadsTakeTurnsOnOneText) {
    // All three reads share one position, so each call takes the next line whatever its form.
    // Block size 2 splits every CR LF, and the last line ends in a CR at the very end of the text.
    std::istringstream in("one\r\ntwo\r\nthree\r\nfour\r");
    CTextIOStreamParser parser(in, 2);
    char buffer[16];
    EXPECT_STREQ(parser.ReadString(buffer, sizeof buffer), "one");
    EXPECT_STREQ(parser.ReadStringAlloc(), "two");
    EXPECT_STREQ(parser.ReadString(buffer, sizeof buffer), "three");
    EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("four"));
    EXPECT_EQ(parser.GetLineNumber(), 4u);
}

TEST(TextParser, BadArgumentsAndOverlongLinesAreErrors) {
    std::istringstream in("12345\n12345\r\n123456\n");
    CTextIOStreamParser parser(in, 3);
    // A null buffer gives E_POINTER, and a size of 0, with no room for the NUL, gives
    // E_INVALIDARG.
    EXPECT_EQ(Thrown([&] { parser.ReadString(nullptr, 10); }).Hr(), E_POINTER);
    char buffer[4];
    EXPECT_EQ(Thrown([&] { parser.ReadString(buffer, 0); }).Hr(), E_INVALIDARG);

    // With a maximum of 5, the two five-character lines pass, with or without their CR. The
    // six-character third line fails with E_FAIL, and the message names its number.
    parser.SetMaxLineLength(5);
    EXPECT_STREQ(parser.ReadStringAlloc(), "12345");
    EXPECT_STREQ(parser.ReadStringAlloc(), "12345");
    const Cfx::CfxResult r = Thrown([&] { parser.ReadStringAlloc(); });
    EXPECT_EQ(r.Hr(), E_FAIL);
    EXPECT_EQ(r.Description(), "Line 3 is longer than 5 characters.");
}

// ReadString and ReadLine skip the rest of a line up to a few times their limit; a longer line
// fails there, so a source without line ends (a device that never ends) is not read for ever.
TEST(TextParser, LinesLongerThanTheScanBoundFail) {
    const std::size_t bound = CTextParser::ScanBound(511);
    // The bound for a limit of 511 is four times the limit, 2044; small limits are raised to
    // kMinScanBound.
    EXPECT_EQ(bound, 4 * 511u);
    EXPECT_EQ(CTextParser::ScanBound(3), CTextParser::kMinScanBound);
    for (std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        for (const char* end : {"\n", "\r\n"}) {  // a CR LF's CR may close a block
            // A line of exactly bound characters is skipped past, keeping its first 511. One
            // character more fails, with the line number and 2044 in the message.
            std::istringstream atBound("h\n" + std::string(bound, 'x') + end + "ok\n");
            CTextIOStreamParser parser(atBound, blockSize);
            EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("h"));
            EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>(std::string(511, 'x')));
            EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("ok"));

            std::istringstream over("h\n" + std::string(bound + 1, 'x') + end + "ok\n");
            CTextIOStreamParser overParser(over, blockSize);
            EXPECT_EQ(overParser.ReadLine(511), std::optional<std::string_view>("h"));
            const Cfx::CfxResult r = Thrown([&] { overParser.ReadLine(511); });
            EXPECT_EQ(r.Hr(), E_FAIL);
            EXPECT_EQ(r.Description(), "Line 2 is longer than 2044 characters.");
        }
    }
}

// A source that never ends: a start, then one text over and over; counts what it hands out.
class EndlessBuffer : public std::streambuf {
public:
    // Hands out start once from the get area. Each underflow then refills with copies of repeated,
    // 4096 bytes or more. given_ counts every byte put in the get area, so a test can bound how
    // much the parser pulled.
    EndlessBuffer(std::string start, std::string repeated) : start_(std::move(start)), repeated_(std::move(repeated)) {
        setg(start_.data(), start_.data(), start_.data() + start_.size());
        given_ = start_.size();
    }
    std::size_t Given() const { return given_; }

protected:
    // The get area points into chunk_, which lives as long as the buffer. underflow returns the
    // first byte without consuming it, as the streambuf contract requires.
    int_type underflow() override {
        chunk_.clear();
        while (chunk_.size() < 4096) chunk_ += repeated_;
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        given_ += chunk_.size();
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    std::string start_, repeated_, chunk_;
    std::size_t given_ = 0;
};

TEST(TextParser, ASourceWithoutLineEndsIsNotReadForEver) {
    enum class Read { Line, String, Alloc };
    struct Case {
        const char* what;
        std::string start, repeated;
        Read read;
    };
    // NUL bytes never end a line. After a first line ended by LF, lone CRs are characters too, so
    // every one of these sources runs without a line end.
    const Case cases[] = {
        {"NULs, ReadLine", "", "\0"s, Read::Line},
        {"NULs, ReadString", "", "\0"s, Read::String},
        {"NULs, ReadStringAlloc", "", "\0"s, Read::Alloc},
        {"lone CRs of an LF text, ReadLine", "first\n", "x\r", Read::Line},
    };
    constexpr std::size_t kMaxLine = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessBuffer source(c.start, c.repeated);
        std::istream in(&source);
        CTextIOStreamParser parser(in);
        parser.SetMaxLineLength(kMaxLine);
        char buffer[512];
        // Reading the start line first lets the parser see its LF, so the lone CRs that follow
        // count as characters.
        if (!c.start.empty()) {
            ASSERT_TRUE(parser.ReadLine(511));
        }
        const Cfx::CfxResult r = Thrown([&] {
            switch (c.read) {
                case Read::Line: parser.ReadLine(511); break;
                case Read::String: parser.ReadString(buffer, sizeof buffer); break;
                case Read::Alloc: parser.ReadStringAlloc(); break;
            }
        });
        EXPECT_EQ(r.Hr(), E_FAIL);
        // The test allows two default blocks of read-ahead past the bound. For ReadStringAlloc the
        // bound is the maximum line length, for the others ScanBound(511).
        const std::size_t bound = c.read == Read::Alloc ? kMaxLine : CTextParser::ScanBound(511);
        EXPECT_LE(source.Given(), bound + 2 * CTextParser::kDefaultBlockSize);
    }
}

TEST(TextParser, RewindGoesBackToWhereTheParserStarted) {
    std::istringstream in("skip\nfirst\nsecond\n");
    // The stream starts at 5, past "skip". Rewind must return there, not to the start of the
    // stream, and reset the line count to 0.
    in.seekg(5);
    CTextIOStreamParser parser(in);
    EXPECT_STREQ(parser.ReadStringAlloc(), "first");
    EXPECT_STREQ(parser.ReadStringAlloc(), "second");
    EXPECT_EQ(parser.ReadStringAlloc(), nullptr);
    ASSERT_TRUE(parser.Rewind());
    EXPECT_EQ(parser.GetLineNumber(), 0u);
    EXPECT_STREQ(parser.ReadStringAlloc(), "first");
    EXPECT_EQ(parser.GetLineNumber(), 1u);
}

// Every line's start, as GetLinePosition gives it before the line is read, counts every byte
// of the text; SetLinePosition goes back to any of them, and reading from there gives the same
// lines again, at every block size (so CR LF pairs split by a block boundary count whole).
TEST(TextParser, LinePositionsCountEveryByteAndLeadBackToTheirLines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::uint64_t> starts;  // of each line, then the size of the text
    };
    // Starts are byte offsets that count line ends too. In "ab\r\ncd\r\n" the second line starts
    // at 4, after the two-byte CR LF, and the last entry is the text's size. ReadLine(8) cuts the
    // 20-character line, yet the next start is 22, past its CR LF.
    const Case cases[] = {
        {"LF", "ab\ncd\n", {0, 3, 6}},
        {"CR LF", "ab\r\ncd\r\n", {0, 4, 8}},
        {"lone CR", "ab\rcd\r", {0, 3, 6}},
        {"mixed, no final line end", "a\r\n\nbc\rd", {0, 3, 4, 8}},
        {"CR text with every end", "a\rb\r\nc\nd", {0, 2, 5, 7, 8}},
        {"CR then CR LF", "a\r\r\n", {0, 2, 4}},
        {"empty lines", "\r\n\r\n\n", {0, 2, 4, 5}},
        {"a line cut by the limit", std::string(20, 'x') + "\r\nyz\n", {0, 22, 25}},
    };
    for (const Case& c : cases)
        for (std::size_t blockSize : kBlockSizes) {
            SCOPED_TRACE(std::string(c.what) + ", block size " + std::to_string(blockSize));
            std::istringstream in(c.text);
            CTextIOStreamParser parser(in, blockSize);
            std::vector<std::uint64_t> starts;
            std::vector<std::string> lines;
            while (true) {
                starts.push_back(parser.GetLinePosition());
                const std::optional<std::string_view> line = parser.ReadLine(8);
                if (!line) break;
                lines.emplace_back(*line);
            }
            EXPECT_EQ(parser.GetLinePosition(), c.text.size()) << "the end stays the end";
            EXPECT_EQ(starts, c.starts);
            for (std::size_t i = lines.size(); i-- > 0;) {  // backwards, so every step seeks
                ASSERT_TRUE(parser.SetLinePosition(starts[i]));
                // After SetLinePosition the line count starts again from 0. Reading then gives the
                // same line and ends at the next line's start.
                EXPECT_EQ(parser.GetLineNumber(), 0u);
                EXPECT_EQ(parser.ReadLine(8), std::optional<std::string_view>(lines[i]));
                EXPECT_EQ(parser.GetLinePosition(), starts[i + 1]);
            }
        }
}

TEST(TextParser, LinePositionsCountFromWhereTheParserStartedAndMayFallInsideALine) {
    for (std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        std::istringstream in("skip\nfirst\r\nsecond\n");
        // Positions count from the stream's position at construction, 5 here. Position 2 falls
        // after "fi", so the next read gives rst. "first\r\nsecond\n" is 7 + 7 = 14 bytes, so 14
        // is the end.
        in.seekg(5);
        CTextIOStreamParser parser(in, blockSize);
        EXPECT_EQ(parser.GetLinePosition(), 0u);
        EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("first"));
        EXPECT_EQ(parser.GetLinePosition(), 7u);
        ASSERT_TRUE(parser.SetLinePosition(2));
        EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("rst"));
        ASSERT_TRUE(parser.SetLinePosition(14));  // the end of the text
        EXPECT_EQ(parser.ReadLine(511), std::nullopt);
        ASSERT_TRUE(parser.Rewind());
        EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("first"));
    }
}

// Positions beyond 4 GiB are not cut to 32 bits on their way to the stream.
TEST(TextParser, LinePositionsAreSixtyFourBit) {
    // Seeking sets at_, and each underflow yields one line naming the current offset, then
    // advances at_ by that line's length. So the text read shows the offset the parser sought.
    // Seeks relative to anything but the beginning just report at_.
    class Offsets : public std::streambuf {
    protected:
        pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
            if (dir == std::ios::beg) at_ = off;
            return at_;
        }
        pos_type seekpos(pos_type pos, std::ios::openmode) override { return at_ = pos; }
        int_type underflow() override {
            text_ = "line " + std::to_string(static_cast<long long>(at_)) + "\n";
            setg(text_.data(), text_.data(), text_.data() + text_.size());
            at_ += static_cast<off_type>(text_.size());
            return traits_type::to_int_type(text_[0]);
        }

    private:
        off_type at_ = 0;
        std::string text_;
    } source;
    std::istream in(&source);
    CTextIOStreamParser parser(in, 64);
    const std::uint64_t far = (std::uint64_t{1} << 32) + 7;
    ASSERT_TRUE(parser.SetLinePosition(far));
    EXPECT_EQ(parser.ReadLine(511), std::optional<std::string_view>("line 4294967303"));
    EXPECT_EQ(parser.GetLinePosition(), far + 16);
}

// A source that cannot seek, and one that fails after some text.
class ForwardOnlyBuffer : public std::streambuf {
public:
    // The whole text sits in the get area from the start. At its end underflow reports end of file
    // or throws, depending on failAtEnd. Seeking is left to the std::streambuf default, which
    // fails.
    explicit ForwardOnlyBuffer(std::string text, bool failAtEnd) : text_(std::move(text)), failAtEnd_(failAtEnd) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override {
        if (failAtEnd_) throw std::runtime_error("device error");
        return traits_type::eof();
    }

private:
    std::string text_;
    bool failAtEnd_;
};

// On a stream that cannot seek, Rewind and SetLinePosition answer false. An exception from the
// buffer during a read must come out as STG_E_READFAULT.
TEST(TextParser, SourcesThatCannotRewindOrRead) {
    ForwardOnlyBuffer forward("a\nb\n", false);
    std::istream forwardStream(&forward);
    CTextIOStreamParser forwardParser(forwardStream);
    EXPECT_STREQ(forwardParser.ReadStringAlloc(), "a");
    EXPECT_FALSE(forwardParser.Rewind());
    EXPECT_FALSE(forwardParser.SetLinePosition(0));

    ForwardOnlyBuffer failing("a\nb\n", true);
    std::istream failingStream(&failing);
    CTextIOStreamParser failingParser(failingStream);
    EXPECT_EQ(Thrown([&] { failingParser.ReadStringAlloc(); }).Hr(), STG_E_READFAULT);
}

TEST(TextParser, AllocatesNothingPerLine) {
    std::string text;
    // 2000 lines of 40 to 99 characters plus CR LF; the longest fits the 512-byte buffer uncut.
    // 256-byte blocks make many lines straddle a boundary.
    for (int i = 0; i < 2000; ++i) text += std::string(static_cast<std::size_t>(40 + i % 60), static_cast<char>('a' + i % 26)) + "\r\n";
    std::istringstream in(text);
    CTextIOStreamParser parser(in, 256);  // most lines cross a block boundary at some point
    char buffer[512];
    const long before = gAllocations;
    std::size_t lines = 0;
    while (parser.ReadStringAlloc() && parser.ReadString(buffer, sizeof buffer) && parser.ReadLine(511)) lines += 3;
    const long allocations = gAllocations - before;
    EXPECT_EQ(lines, 1998u);
    EXPECT_LT(allocations, 16) << "the line buffer should grow a few times, not per line";
}

}  // namespace
