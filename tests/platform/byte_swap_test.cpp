// Byte reversal of file values, and the test-side writer of length-framed binary records that
// the binary trajectory tests build their files with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "base/byte_swap.h"
#include "support/binary_records.h"
#include "support/his_file.h"

namespace {

// Copies the object's bytes in memory order, so byte patterns can be compared whatever the
// platform's byte order.
template <class T>
std::string Raw(const T& v) {
    std::string bytes(sizeof v, '\0');
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

TEST(ByteSwap, EachFormReversesTheBytesOfOneValue) {
    std::uint64_t u8 = 0x0102030405060708u;
    // The swap works in place, so the same variable is checked afterwards.
    cartovane::ByteSwap8(u8);
    EXPECT_EQ(u8, 0x0807060504030201u);
    std::uint32_t u4 = 0x01020304u;
    cartovane::ByteSwap4(u4);
    EXPECT_EQ(u4, 0x04030201u);
    std::uint16_t u2 = 0x0102u;
    cartovane::ByteSwap2(u2);
    EXPECT_EQ(u2, 0x0201u);

    // Reals go by their bytes, not their value; twice gives the value back.
    const double d = 2.9;
    // Only the byte pattern is compared with the reversed copy, because the swapped bytes need not
    // form a meaningful double.
    double swapped = d;
    cartovane::ByteSwap8(swapped);
    std::string expected = Raw(d);
    EXPECT_EQ(Raw(swapped), std::string(expected.rbegin(), expected.rend()));
    // A second swap gives back the exact value, bit for bit.
    cartovane::ByteSwap8(swapped);
    EXPECT_EQ(swapped, d);
    float f = -1.5f;
    cartovane::ByteSwap4(f);
    cartovane::ByteSwap4(f);
    EXPECT_EQ(f, -1.5f);
    // -2 as a 16-bit two's-complement value is 0xFFFE, so swapping its two bytes gives 0xFEFF.
    std::int16_t s = -2;
    cartovane::ByteSwap2(s);
    EXPECT_EQ(static_cast<std::uint16_t>(s), 0xFEFFu);
}

TEST(ByteSwap, RunsOfElementsAreReversedElementByElementAtAnyAddress) {
    // accepted is what ByteSwapEach returns. Widths 3 and 0 are refused and leave every byte in
    // place.
    struct Case {
        std::size_t width;
        bool accepted;
        const char* after;  // "0123456789abcdef" after the reversal, each character a byte
    } cases[] = {
        {1, true, "0123456789abcdef"}, {2, true, "1032547698badcfe"}, {4, true, "32107654ba98fedc"},
        {8, true, "76543210fedcba98"}, {3, false, "0123456789abcdef"}, {0, false, "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        std::string bytes = "x0123456789abcdef";  // one byte in, so the run is unaligned
        // Sixteen bytes split into elements of the given width; width 4, for example, gives count
        // 4. Width 0 would divide by zero, so 16 is used for the count instead.
        const std::size_t count = c.width ? 16 / c.width : 16;
        // With width 2 each pair is reversed, so "01" becomes "10", as in the expected strings.
        EXPECT_EQ(cartovane::ByteSwapEach(bytes.data() + 1, c.width, count), c.accepted);
        EXPECT_EQ(bytes.substr(1), c.after);
    }
}

// ---- big-endian reads ------------------------------------------------------------------

// Bytes written out by hand, most significant first, so that neither the reader nor a writer
// helper decides what they mean.
std::istringstream BigEndian(std::string_view bytes) { return std::istringstream(std::string(bytes)); }

TEST(BigEndianRead, ValuesAreTheirBytesMostSignificantFirstAndAShortStreamLeavesThemAlone) {
    using namespace std::string_view_literals;
    // The first word is 0x00000102, which is 1 × 256 + 2 = 258. The second, 0xfffffffe, is -2 in
    // two's complement.
    const std::string_view bytes = "\x00\x00\x01\x02" "\xff\xff\xff\xfe" "\x40\x08\x00\x00\x00\x00\x00\x00" "\xc0\x00\x00\x00\x00\x00\x00\x00"sv;
    std::istringstream in = BigEndian(bytes);
    std::int32_t i = 0;
    double d = 0;
    ASSERT_TRUE(cartovane::ReadBigEndianInt32(in, i));
    EXPECT_EQ(i, 258);
    ASSERT_TRUE(cartovane::ReadBigEndianInt32(in, i));
    EXPECT_EQ(i, -2);
    ASSERT_TRUE(cartovane::ReadBigEndianDouble(in, d));
    EXPECT_EQ(d, 3.0);
    ASSERT_TRUE(cartovane::ReadBigEndianDouble(in, d));
    EXPECT_EQ(d, -2.0);

    // Cut anywhere inside a value, the read fails and leaves the value as it was.
    for (std::size_t cut = 0; cut < 8; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The int slice is capped at 3 bytes and the double slice holds cut bytes, at most 7.
        // Every slice is therefore short of a whole value, including the empty one.
        std::istringstream shortInt = BigEndian(bytes.substr(4, std::min<std::size_t>(cut, 3)));
        i = 7;
        EXPECT_FALSE(cartovane::ReadBigEndianInt32(shortInt, i));
        EXPECT_EQ(i, 7);
        // A short read leaves the stream's fail bit set.
        EXPECT_TRUE(shortInt.fail());
        std::istringstream shortDouble = BigEndian(bytes.substr(8, cut));
        d = 7;
        EXPECT_FALSE(cartovane::ReadBigEndianDouble(shortDouble, d));
        EXPECT_EQ(d, 7);
    }
}

TEST(BigEndianRead, TextsAreCountedAndEndAtANul) {
    using namespace std::string_view_literals;
    using cartovane::TextRead;
    // limit is the largest length accepted. A length above it, or a negative one, gives kBadLength
    // and consumes only the four length bytes.
    struct Case {
        const char* name;
        std::string_view bytes;
        std::uint64_t limit;
        TextRead result;
        std::string_view text;
        std::string_view rest;  // what the stream holds after the read
    } cases[] = {
        {"three bytes", "\x00\x00\x00\x03" "abcX"sv, 100, TextRead::kRead, "abc", "X"},
        {"empty", "\x00\x00\x00\x00" "X"sv, 100, TextRead::kRead, "", "X"},
        {"a NUL ends the text, its bytes are still read", "\x00\x00\x00\x05" "ab\0cdX"sv, 100, TextRead::kRead, "ab",
         "X"},
        {"at the limit", "\x00\x00\x00\x03" "abc"sv, 3, TextRead::kRead, "abc", ""},
        {"beyond the limit", "\x00\x00\x00\x04" "abcd"sv, 3, TextRead::kBadLength, "", "abcd"},
        {"negative", "\xff\xff\xff\xff" "abc"sv, 100, TextRead::kBadLength, "", "abc"},
        {"most negative", "\x80\x00\x00\x00" "abc"sv, 100, TextRead::kBadLength, "", "abc"},
        {"longer than the stream", "\x00\x00\x00\x05" "abc"sv, 100, TextRead::kShort, "", ""},
        // Nothing is set aside for the two gigabytes the length claims: the text grows with
        // what arrives.
        {"largest length, unlimited", "\x7f\xff\xff\xff" "abc"sv, UINT32_MAX, TextRead::kShort, "", ""},
        {"cut inside the length", "\x00\x00"sv, 100, TextRead::kShort, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in = BigEndian(c.bytes);
        // Starts non-empty, so every case also shows that the text is replaced, even on failure.
        std::string text = "old";
        EXPECT_EQ(cartovane::ReadBigEndianString(in, text, c.limit), c.result);
        EXPECT_EQ(text, c.text);
        // Clears the failure bits left by a short read, so what remains can still be read.
        in.clear();
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
    }
}

TEST(BigEndianRead, BlocksOfFourByteValuesAreReversedInOneRead) {
    using namespace std::string_view_literals;
    const std::string_view floats = "\x3f\x80\x00\x00" "\xc0\x00\x00\x00" "\x41\x20\x00\x00"sv;  // 1, -2, 10
    {
        std::istringstream in = BigEndian(floats);
        std::array<float, 3> values{};
        // The span covers the whole array, and each four-byte value is turned from big-endian into
        // the native float.
        ASSERT_TRUE(cartovane::ReadBigEndianBlock(in, std::span<float>(values)));
        EXPECT_EQ(values, (std::array<float, 3>{1.0f, -2.0f, 10.0f}));
    }
    {
        std::istringstream in = BigEndian("\x00\x00\x00\x01" "\xff\xff\xff\xff"sv);
        std::array<std::int32_t, 2> values{};
        ASSERT_TRUE(cartovane::ReadBigEndianBlock(in, std::span<std::int32_t>(values)));
        EXPECT_EQ(values, (std::array<std::int32_t, 2>{1, -1}));
    }
    // Cut inside the third value: the read fails, and the two before it are read.
    std::istringstream in = BigEndian(floats.substr(0, 10));
    std::array<float, 3> values{};
    // Ten bytes hold two whole floats and half of the third. Only the first two are checked
    // afterwards.
    EXPECT_FALSE(cartovane::ReadBigEndianBlock(in, std::span<float>(values)));
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], -2.0f);
}

// ---- the record writer ----------------------------------------------------------------

std::int32_t WordAt(const std::string& bytes, std::size_t at, bool reversed) {
    // memcpy reads the word at any alignment, and it is swapped back when the writer used the
    // other byte order.
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    if (reversed) cartovane::ByteSwap4(v);
    return v;
}

TEST(BinaryRecordWriter, RecordsAreFramedByTheirLengthInEitherByteOrder) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "native");
        // With reversed set, the writer emits every number in the opposite byte order to the
        // machine's.
        cvtest::BinaryRecordWriter w(reversed);
        // Record 0 is one 4-byte int between two length words, 12 bytes in all.
        w.Begin().Int(0).End();
        // Record 1 starts at 12 and holds 8 text bytes plus a double: 16 data bytes, 24 with its
        // framing.
        w.Begin().Text("title", 8).Double(2.9).End();
        w.Begin().End();  // an empty record is two length words
        // Record 3 holds two floats and two ints: 16 data bytes, 24 in all, starting at 12 + 24 +
        // 8 = 44.
        w.Begin().Floats({1.0f, 2.0f}).Ints({7, -1}).End();
        const std::string& bytes = w.Bytes();

        EXPECT_EQ(bytes.size(), 12u + 24u + 8u + 24u);
        EXPECT_EQ(w.RecordStart(1), 12u);
        EXPECT_EQ(w.DataStart(1), 16u);
        EXPECT_EQ(w.DataSize(1), 16u);
        // Record 1's leading word at 12 and its trailing word at 16 + 16 = 32 both hold its data
        // size.
        EXPECT_EQ(WordAt(bytes, 12, reversed), 16);
        EXPECT_EQ(WordAt(bytes, 32, reversed), 16);
        EXPECT_EQ(bytes.substr(16, 8), "title   ") << "texts are blank-padded and never reversed";
        double v;
        std::memcpy(&v, bytes.data() + 24, 8);
        if (reversed) cartovane::ByteSwap8(v);
        EXPECT_EQ(v, 2.9);

        // The validator walks the length words and gives each record's start and data size. A
        // mismatch is reported as a problem text.
        cvtest::RecordLayout layout = cvtest::ValidateRecords(bytes, reversed);
        EXPECT_FALSE(layout.problem) << *layout.problem;
        EXPECT_EQ(layout.starts, (std::vector<std::size_t>{0, 12, 36, 44}));
        EXPECT_EQ(layout.sizes, (std::vector<std::size_t>{4, 16, 0, 16}));
        // Read in the wrong order the lengths are nonsense.
        EXPECT_TRUE(cvtest::ValidateRecords(bytes, !reversed).problem);
    }
}

TEST(BinaryRecordWriter, TheValidatorFindsEveryDamageTheFaultHooksMake) {
    // Each case gets a fresh file: a 4-byte int record, then a record of three doubles with 24
    // data bytes.
    auto make = [] {
        cvtest::BinaryRecordWriter w;
        w.Begin().Int(1).End();
        w.Begin().Doubles({1, 2, 3}).End();
        return w;
    };
    struct Case {
        const char* name;
        // Each damage function changes the writer and returns the bytes to validate.
        std::string (*damage)(cvtest::BinaryRecordWriter&);
        const char* problem;  // part of the validator's text; null: the layout stays sound
    } cases[] = {
        {"cut inside a record", [](cvtest::BinaryRecordWriter& w) { return w.Truncated(w.Size() - 1); }, "does not fit"},
        {"cut to a stub", [](cvtest::BinaryRecordWriter& w) { return w.Truncated(w.RecordStart(1) + 5); }, "too few"},
        {"leading length lies",
         [](cvtest::BinaryRecordWriter& w) {
             // Record 1's leading word now claims 16 while its trailing word still says 24.
             w.SetLengthWord(1, 16);
             return w.Bytes();
         },
         "closed by"},
        {"trailing length lies",
         [](cvtest::BinaryRecordWriter& w) {
             // The third argument picks record 0's trailing word, so a leading 4 is closed by 5.
             w.SetLengthWord(0, 5, true);
             return w.Bytes();
         },
         "closed by 5"},
        {"negative length",
         [](cvtest::BinaryRecordWriter& w) {
             w.SetLengthWord(0, -4);
             return w.Bytes();
         },
         "length -4"},
        {"wrong flag: data patched, framing sound",
         [](cvtest::BinaryRecordWriter& w) {
             // Only record 0's data changes, not its framing, so validation must still pass.
             w.PatchInt32(w.DataStart(0), 7);
             return w.Bytes();
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::BinaryRecordWriter w = make();
        const std::string bytes = c.damage(w);
        cvtest::RecordLayout layout = cvtest::ValidateRecords(bytes, false);
        if (!c.problem) {
            EXPECT_FALSE(layout.problem);
            // The patched 7 is read back where the writer says record 0's data starts.
            EXPECT_EQ(WordAt(bytes, w.DataStart(0), false), 7);
        } else {
            ASSERT_TRUE(layout.problem);
            EXPECT_NE(layout.problem->find(c.problem), std::string::npos) << *layout.problem;
        }
    }
}

// ---- HIS files built on the writer -----------------------------------------------------

// Worked out by hand from the record layout, so that the maker and a reader cannot share a
// misreading: V = 2.9, N = M = 2, every other count 0.
TEST(HisFileMaker, TheSmallestFileLiesWhereItWasWorkedOutByHand) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "native");
        cvtest::HisParameters params;
        params.reversed = reversed;
        params.frames = 3;
        // A complete file with three frames, built from the default parameters plus these two.
        const cvtest::HisFile his = cvtest::MakeHis(params);
        cvtest::RecordLayout layout = cvtest::ValidateRecords(his.writer.Bytes(), reversed);
        ASSERT_FALSE(layout.problem) << *layout.problem;
        const std::vector<std::size_t> header = {0, 12, 108, 196, 284, 296, 308, 338, 362, 374, 386, 398, 33710, 33738,
                                                 34218, 34250};
        ASSERT_GE(layout.starts.size(), header.size());
        // Only the first 16 starts are compared; the frame records follow them.
        EXPECT_EQ(std::vector<std::size_t>(layout.starts.begin(), layout.starts.begin() + 16), header);
        EXPECT_EQ(layout.sizes[11], 33304u) << "H13";
        EXPECT_EQ(layout.sizes[13], 472u) << "the energy record: 59 doubles";
        EXPECT_EQ(his.velocityEnd, 34278u) << "P";
        EXPECT_EQ(his.frameFlags, (std::vector<std::size_t>{4, 34286, 34286 + 684}));
        // With three frames, 34282 + 684 × 2 = 35650 bytes.
        EXPECT_EQ(his.writer.Size(), 34282u + 684u * 2) << "n frames make 34282 + 684 (n - 1) bytes";
        // V sits at byte 96.
        double v;
        std::memcpy(&v, his.writer.Bytes().data() + 96, 8);
        // The stored double is swapped back before it is compared when the file was written
        // reversed.
        if (reversed) cartovane::ByteSwap8(v);
        EXPECT_EQ(v, 2.9);
    }
}

// The frame size F = 4 (6m + 2 (5G + E (1 + G) + 74)) + 44 for every mix of counts, and the
// header grows by what the counts add.
TEST(HisFileMaker, FramesHaveTheSizeOfTheFormula) {
    auto make = [](double version, int atoms, std::vector<int> movable) {
        cvtest::HisParameters s;
        s.version = version;
        s.atoms = atoms;
        s.movable = std::move(movable);
        return s;
    };
    cvtest::HisParameters counts = make(2.9, 3, {});
    // The comma operator chains the assignments, setting every count to a nonzero value.
    counts.k1 = 2, counts.k2 = 1, counts.g = 2, counts.k5 = 1, counts.k6 = 2, counts.e = 3;
    struct Case {
        const char* name;
        cvtest::HisParameters params;
    } cases[] = {
        {"2.9, all movable", make(2.9, 2, {})},
        {"2.6 within 1e-4, two of five movable", make(2.6 - 5e-5, 5, {2, 5})},
        {"2.55, every atom stored", make(2.55, 4, {1})},
        {"every count", counts},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.params.frames = 4;
        const cvtest::HisFile his = cvtest::MakeHis(c.params);
        ASSERT_FALSE(cvtest::ValidateRecords(his.writer.Bytes(), false).problem);
        // m is the number of atoms stored per frame for these parameters.
        const std::size_t m = static_cast<std::size_t>(c.params.StoredPerFrame());
        const auto g = static_cast<std::size_t>(c.params.g), e = static_cast<std::size_t>(c.params.e);
        // With g = e = 0 and m = 2 this is 4 × (12 + 148) + 44 = 684, the frame size of the
        // smallest file above.
        const std::size_t frame = 4 * (6 * m + 2 * (5 * g + e * (1 + g) + 74)) + 44;
        // Differences are taken from the second flag on, because the first flag lies in the header
        // and not in a frame.
        for (std::size_t i = 2; i < his.frameFlags.size(); ++i) EXPECT_EQ(his.frameFlags[i] - his.frameFlags[i - 1], frame);
        EXPECT_EQ(his.frameFlags[1], his.velocityEnd + 8);
        // Four frames give the header through P, 4 more bytes, then three whole frame sizes.
        EXPECT_EQ(his.writer.Size(), his.velocityEnd + 4 + 3 * frame);
    }
}

TEST(BinaryRecordWriter, MisuseIsRefused) {
    cvtest::BinaryRecordWriter w;
    // End with no record open is refused.
    EXPECT_THROW(w.End(), std::logic_error);
    w.Begin();
    // Calling Begin inside an open record, or Bytes while one is open, throws.
    EXPECT_THROW(w.Begin(), std::logic_error);
    EXPECT_THROW((void)w.Bytes(), std::logic_error);
    w.End();
    // A 32-bit word written two bytes before the end would run past it, so this is out of range.
    EXPECT_THROW(w.PatchInt32(w.Size() - 2, 1), std::out_of_range);
}

}  // namespace
