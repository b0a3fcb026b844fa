// The FLD field file: the header's checks, the field section's, and the writer's files read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fieldfile/fld_file.h"
#include "support/fld_file.h"
#include "support/thrown_result.h"

namespace {

// Writes the value in host byte order, which matches the file's little-endian layout only on a
// little-endian host.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
void PutF64(std::string& bytes, std::size_t at, double value) { std::memcpy(&bytes[at], &value, 8); }

// A stream buffer over bytes that cannot seek, as a pipe would be.
class Unseekable : public std::streambuf {
public:
    // The whole string is the get area, and with no seek overrides the base class's seekoff and
    // seekpos report failure, so readers must work by reading alone.
    explicit Unseekable(std::string bytes) : bytes_(std::move(bytes)) { setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size()); }

private:
    std::string bytes_;
};

constexpr std::size_t kHeaderSize = 32;
// 116 bytes of fixed section fields plus one 4-byte float per point: 2 x 3 x 4 = 24 values, so 212
// bytes, and the default three-frame file is 32 + 3 x 212 = 668 bytes.
constexpr std::size_t kSection = 116 + 4 * 24;  // of the default 2 x 3 x 4 grid

// Header fields sit at: magic 0, version 4, header size 8, frame size 12, frame count 16, counts
// 20, 24 and 28. Each case spoils one field of a good file and expects its own message.
TEST(FldHeader, EachCheckNamesItself) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"31 bytes", [](std::string& b) { b.resize(31); }, "FLD header: the file has fewer than 32 bytes."},
        {"magic", [](std::string& b) { b[3] = 'X'; }, "FLD header: the file does not begin with \"CFLD\"."},
        {"version", [](std::string& b) { PutU32(b, 4, 2); }, "FLD header: version 2 is not 1."},
        {"header below 32", [](std::string& b) { PutU32(b, 8, 31); }, "FLD header: header size 31 is below 32."},
        {"nB of 0", [](std::string& b) { PutU32(b, 24, 0); }, "FLD header: nB = 0 is below 1."},
        {"nA below 0", [](std::string& b) { PutU32(b, 20, static_cast<std::uint32_t>(-5)); },
         "FLD header: nA = -5 is below 1."},
        {"counts of 2147483647",
         [](std::string& b) {
             // The product, about 9.9e27, overflows the 4294967295-value limit long before any
             // frame size is compared.
             for (std::size_t at : {20, 24, 28}) PutU32(b, at, 2147483647);
         },
         "FLD header: a grid of 2147483647 x 2147483647 x 2147483647 points has more than 4294967295 values."},
        {"frame size off", [](std::string& b) { PutU32(b, 12, kSection + 4); },
         "FLD header: frame size 216 is not 116 + 4 x 2 x 3 x 4 = 212."},
        {"header size above 2^31 - 1", [](std::string& b) { PutU32(b, 8, 2147483648u); },
         "FLD header: header size 2147483648 is above 2147483647."},
        {"frame size above 2^31 - 1",
         [](std::string& b) {
             // The counts make 116 + 4 x 1000 x 1000 x 600 = 2400000116 agree with the stated
             // frame size, so only the 2^31 - 1 limit can refuse it.
             PutU32(b, 20, 1000), PutU32(b, 24, 1000), PutU32(b, 28, 600), PutU32(b, 12, 2400000116u);
         },
         "FLD header: frame size 2400000116 is above 2147483647."},
        {"count above 2^31 - 1", [](std::string& b) { PutU32(b, 16, 2147483648u); },
         "FLD header: frame count 2147483648 is above 2147483647."},
        {"count of 2147483647", [](std::string& b) { PutU32(b, 16, 2147483647); },
         "FLD header: 2147483647 frames of 212 bytes after a header of 32 bytes end past byte 4294967295."},
        {"a frame more than the file holds", [](std::string& b) { PutU32(b, 16, 4); },
         "FLD header: 4 frames of 212 bytes after a header of 32 bytes need 880 bytes; the file has 668."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = cvtest::MakeFld();
        c.change(bytes);
        std::istringstream in(bytes);
        fld::File file(in);
        // The read is expected to throw, and the test checks the result it raised.
        const Cfx::CfxResult r = cvtest::Thrown([&] { file.ReadHeaderSection(); });
        EXPECT_EQ(r.Hr(), E_UNEXPECTED);
        EXPECT_EQ(r.Description(), c.message);
    }
}

TEST(FldHeader, ReadsWhatTheWriterWrote) {
    cvtest::FldParameters p;
    // A 40-byte header leaves 8 bytes after the 32 fixed ones, so the first section starts at byte
    // 40, not 32.
    p.headerSize = 40;
    const std::string bytes = cvtest::MakeFld(p);
    ASSERT_EQ(bytes.size(), 40 + 3 * kSection);
    // "CFLD", then version 1 as a little-endian 32-bit integer.
    EXPECT_EQ(bytes.substr(0, 8), std::string("CFLD\x01\0\0\0", 8));  // little-endian
    EXPECT_EQ(bytes.substr(32, 8), std::string(8, '\0'));             // reserved
    EXPECT_EQ(bytes.substr(40, 4), "FSEC");

    std::istringstream in(bytes);
    fld::File file(in);
    file.ReadHeaderSection();
    EXPECT_EQ(file.GetHeaderSize(), 40);
    EXPECT_EQ(file.GetFrameSize(), static_cast<int>(kSection));
    EXPECT_EQ(file.GetFrameCount(), 3);
    EXPECT_EQ(file.GetCounts(), p.counts);
    // Reading frames out of order shows that ReadFrame finds each one by its index rather than by
    // where the stream last stopped.
    for (int n : {2, 0, 1}) {
        fld::Frame frame;
        file.ReadFrame(n, frame);
        EXPECT_EQ(frame.GetOrigin(), cvtest::FldParameters::Origin(n));
        EXPECT_EQ(frame.GetVectorA(), p.Vector(0));
        EXPECT_EQ(frame.GetVectorB(), p.Vector(1));
        EXPECT_EQ(frame.GetVectorC(), p.Vector(2));
        EXPECT_EQ(std::vector<float>(frame.begin(), frame.end()), p.Values(n));
    }
    fld::Frame frame;
    // Index 3 equals the frame count, so it is out of range and gives E_INVALIDARG, not the
    // E_UNEXPECTED of a malformed file.
    EXPECT_EQ(cvtest::Thrown([&] { file.ReadFrame(3, frame); }).Hr(), E_INVALIDARG);
}

TEST(FldSection, RefusesABadSectionAndKeepsTheFrame) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* message;
        bool unseekable = false;
    };
    // Offsets within the section: tag 0, origin 4, A 28, B 52, C 76, counts 100, V 112, values 116.
    const Case cases[] = {
        {"tag", [](std::string& s) { s[0] = 'X'; }, "FLD frame: the section does not begin with \"FSEC\"."},
        {"cut in the vectors", [](std::string& s) { s.resize(60); }, "FLD frame: the section is cut short."},
        {"counts not the file's", [](std::string& s) { PutU32(s, 108, 5); },
         "FLD frame: the grid of 2 x 3 x 5 points differs from the file's 2 x 3 x 4."},
        {"value count", [](std::string& s) { PutU32(s, 112, 23); },
         "FLD frame: 23 values do not fit a grid of 2 x 3 x 4 points."},
        {"origin not finite", [](std::string& s) { PutF64(s, 12, std::nan("")); }, "FLD frame: the origin is not finite."},
        {"vector not finite", [](std::string& s) { PutF64(s, 60, std::numeric_limits<double>::infinity()); },
         "FLD frame: vector B is not finite."},
        {"values cut", [](std::string& s) { s.resize(s.size() - 6); }, "FLD frame: the data end after 22 of 24 values."},
        {"values cut, a stream that cannot seek", [](std::string& s) { s.resize(s.size() - 6); },
         "FLD frame: the data end after 22 of 24 values.", true},
    };
    const std::string file = cvtest::MakeFld();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the second frame's section, which is why the good read below compares against
        // Values(1).
        std::string section = file.substr(kHeaderSize + kSection, kSection);
        c.change(section);
        fld::Frame frame({2, 3, 4});
        // The frame is filled with sentinel values first, so that the checks after a failed read
        // can show nothing was partly overwritten.
        frame.Set({7, 7, 7}, {}, {}, {}, {1, 1, 1}, {9.0f});
        Unseekable raw(section);
        std::istringstream seekable(section);
        std::istream unseekable(&raw);
        // Both streams are built for every case, but only the one the case asks for is read.
        std::istream& in = c.unseekable ? unseekable : seekable;
        const Cfx::CfxResult r = cvtest::Thrown([&] { xbf::FieldSection(frame).Read(in); });
        EXPECT_EQ(r.Hr(), E_UNEXPECTED);
        EXPECT_EQ(r.Description(), c.message);
        EXPECT_EQ(frame.GetOrigin(), (xxPoint3d{7, 7, 7}));
        EXPECT_EQ(std::vector<float>(frame.begin(), frame.end()), std::vector<float>{9.0f});
    }
}

TEST(FldSection, ReadsFromAStreamThatCannotSeek) {
    const std::string file = cvtest::MakeFld();
    Unseekable raw(file.substr(kHeaderSize + kSection, kSection));
    std::istream in(&raw);
    fld::Frame frame;
    xbf::FieldSection(frame).Read(in);
    // The unseekable buffer proves a good section is read straight through, with no seek.
    EXPECT_EQ(std::vector<float>(frame.begin(), frame.end()), cvtest::FldParameters{}.Values(1));
}

// Counts what is written and keeps none of it; seeks within what was written.
class Discard : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return Advance(n); }
    int_type overflow(int_type c) override { return Advance(1) ? c : traits_type::eof(); }
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) override {
        // An end-relative seek measures from the furthest byte written, so seeking back to patch
        // the header and then returning to the end still works.
        const off_type at = way == std::ios_base::beg ? off : way == std::ios_base::cur ? at_ + off : end_ + off;
        // A target before the start or past the furthest byte fails, as it would on a real stream.
        if (at < 0 || at > end_) return pos_type(off_type(-1));
        at_ = at;
        return pos_type(at_);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::streamsize Advance(std::streamsize n) {
        at_ += n;
        // end_ grows only, so rewriting earlier bytes after a seek back leaves the total
        // unchanged.
        end_ = std::max(end_, at_);
        return n;
    }
    off_type at_ = 0, end_ = 0;
};

TEST(FldWriter, PatchesTheCountAndRefusesWhatItCannotWrite) {
    {
        std::ostringstream out;
        fld::Writer writer(out, {1, 1, 2});
        writer.WriteFrame({}, {}, {}, {}, std::vector<float>{1, 2});
        // The count field stays zero while frames are being written.
        EXPECT_EQ(out.str().substr(16, 4), std::string(4, '\0'));  // no count before Finish
        // One value for a 1 x 1 x 2 grid is refused as an argument error.
        EXPECT_EQ(cvtest::Thrown([&] { writer.WriteFrame({}, {}, {}, {}, std::vector<float>{1}); }).Hr(),
                  E_INVALIDARG);
        writer.Finish();
        EXPECT_EQ(out.str().substr(16, 4), std::string("\x01\0\0\0", 4));
        // One frame of 116 + 2 x 4 bytes after the 32-byte header.
        EXPECT_EQ(out.str().size(), 32 + 116 + 8u);
    }
    // A count of 0 is below 1, and 1024 x 1024 x 512 values take 2^31 bytes plus 116, past 2^31 -
    // 1.
    for (fld::Counts counts : {fld::Counts{0, 1, 1}, fld::Counts{1024, 1024, 512}}) {
        std::ostringstream out;
        EXPECT_EQ(cvtest::Thrown([&] { fld::Writer(out, counts); }).Hr(), E_INVALIDARG);
    }
    // A header of 2^31 - 1 bytes and frames of 16 MiB: the 128th frame would end past 4 GiB - 1.
    Discard sink;
    std::ostream out(&sink);
    // Frames are 116 + 4 x 4194304 = 16777332 bytes. After 127 of them the file ends at
    // 4278204811; a 128th would end at 4294982143.
    fld::Writer writer(out, {256, 128, 128}, 2147483647u);
    const std::vector<float> values(256 * 128 * 128, 1.0f);
    for (int n = 0; n < 127; ++n) writer.WriteFrame({}, {}, {}, {}, values);
    const std::streampos end = out.tellp();
    const Cfx::CfxResult r = cvtest::Thrown([&] { writer.WriteFrame({}, {}, {}, {}, values); });
    EXPECT_EQ(r.Hr(), E_UNEXPECTED);
    EXPECT_EQ(r.Description(), "FLD writer: another frame would take the file past 4294967295 bytes.");
    // The refused frame writes nothing, so the position and the frame count stay where 127 frames
    // left them.
    EXPECT_EQ(out.tellp(), end);
    EXPECT_EQ(writer.FramesWritten(), 127);
}

}  // namespace
