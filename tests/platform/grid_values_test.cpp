// The grid-value scanner against `std::istringstream >> float`: the texts it takes, where each
// value ends, the values (bit for bit), and why it stopped, whatever the blocks the stream hands
// out and however long a value's text is.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/grid_values_reference.h"

namespace tx = cartovane::text;

namespace {

using cvtest::GridRead;

std::string Describe(const GridRead& r) {
    std::ostringstream out;
    out.precision(9);
    for (std::uint32_t b : r.bits) out << std::bit_cast<float>(b) << " (0x" << std::hex << b << std::dec << ") ";
    out << (r.atEnd ? "at the end" : "stopped at a non-number");
    return out.str();
}

GridRead ByScanner(const std::string& text, std::size_t blockSize, std::size_t perRead, std::size_t batch = 7) {
    bool stillStopped = false;
    GridRead r = cvtest::ReadByScanner(text, blockSize, perRead, batch, stillStopped);
    EXPECT_TRUE(stillStopped) << "a stopped scanner reads nothing more";
    return r;
}

// Block and read sizes from one that holds everything down to blocks of one byte, where every
// value of more than one character goes the long way.
struct Blocks {
    std::size_t blockSize, perRead;
};
constexpr Blocks kBlocks[] = {{tx::GridValueScanner::kBlockSize, 1 << 20}, {tx::GridValueScanner::kBlockSize, 3},
                              {17, 1000}, {9, 2}, {5, 1}, {3, 3}, {2, 1}, {1, 1}};

void ExpectAsStreamReads(const std::string& text) {
    const GridRead expected = cvtest::ReadByStream(text);
    for (const Blocks& b : kBlocks) {
        const GridRead got = ByScanner(text, b.blockSize, b.perRead);
        EXPECT_EQ(got, expected) << "blocks of " << b.blockSize << " bytes, " << b.perRead << " per read\n  got      "
                                 << Describe(got) << "\n  expected " << Describe(expected);
    }
}

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(GridValues, TextsReadAsStreamExtractionReadsThem) {
    constexpr bool kEnd = true, kNonNumber = false;
    struct Case {
        std::string text;
        std::vector<float> values;
        bool atEnd;
    };
    const float max = std::numeric_limits<float>::max();
    const float least = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {"", {}, kEnd},
        {" \t\n\v\f\r", {}, kEnd},
        {"2.987654 1.5\n-3\r\n4e2\t+.5", {2.987654f, 1.5f, -3, 400, 0.5f}, kEnd},
        {"-0 +0 0.000", {-0.0f, 0, 0}, kEnd},
        {"1.5.5", {1.5f, 0.5f}, kEnd},  // a second point starts the next value
        {"1-2+3", {1, -2, 3}, kEnd},    // so does a sign
        {"1e5.5 1E+2 1.e1 .5e-1", {1e5f, 0.5f, 100, 10, 0.05f}, kEnd},
        {"1e5x", {1e5f}, kNonNumber},
        {"1e 2", {}, kNonNumber},        // an exponent mark needs digits
        {"3 1e+", {3}, kNonNumber},
        {"1e+-5", {}, kNonNumber},
        {"4 .", {4}, kNonNumber},        // a point alone, or a sign alone, is no number
        {"-", {}, kNonNumber},
        {"+.", {}, kNonNumber},
        {"--1", {}, kNonNumber},
        {"e5", {}, kNonNumber},          // nor an exponent without digits before it
        {".e5", {}, kNonNumber},
        {"inf", {}, kNonNumber},
        {"1 nan", {1}, kNonNumber},
        {"0x1p3", {0}, kNonNumber},      // 0, then "x1p3"
        {"1,5", {1}, kNonNumber},
        {std::string("1\0 2", 4), {1}, kNonNumber},
        {"7 \x85 8", {7}, kNonNumber},   // no white space beyond ASCII's
        {"000123.4500 -00.0001", {123.45f, -0.0001f}, kEnd},
        {"3.4028235e38 -3.4028235e38", {max, -max}, kEnd},
        {"1 3.40282357e38", {1}, kNonNumber},  // half-way to the next power of two: beyond float
        {"1e39", {}, kNonNumber},
        {"-1e99999999999999999999", {}, kNonNumber},
        {"1e-38 1e-45 7.1e-46", {std::bit_cast<float>(0x006ce3eeu), least, least}, kEnd},  // subnormals
        {"7e-46 -1e-46 1e-99999999999999999999", {0, -0.0f, 0}, kEnd},  // below the least subnormal
        {"0e999999999999 0.0e-5", {0, 0}, kEnd},
        {"16777217 16777219", {16777216, 16777220}, kEnd},  // exact ties go to the even float
        {"131072.0078125 131072.0234375 -131072.0078125", {131072, 131072.03125f, -131072}, kEnd},
        // Doubles exactly half-way between two floats whose texts are not: the text decides.
        {"0.0625000037252903 0.06250003352761269", {std::bit_cast<float>(0x3d800001u), std::bit_cast<float>(0x3d800005u)},
         kEnd},
        {"123456789012345678901234567890", {1.2345679e29f}, kEnd},
        {"0.000000000000000000000000000000000000000000001401298464324817", {least}, kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        GridRead expected;
        for (float v : c.values) expected.bits.push_back(Bits(v));
        expected.atEnd = c.atEnd;
        EXPECT_EQ(cvtest::ReadByStream(c.text), expected)
            << "the table disagrees with the stream: " << Describe(cvtest::ReadByStream(c.text));
        ExpectAsStreamReads(c.text);
    }
}

TEST(GridValues, LongTextsReadAsTheStreamReadsThem) {
    const std::string zeros(70000, '0'), nines(200, '9'), digits(5000, '3');
    const std::string texts[] = {
        "0." + std::string(300, '0') + "1e300",                  // 1e-1
        "1" + zeros + "e-70000 5",                               // 1, beyond any block
        "0." + zeros + "1e70001 6",
        nines,                                                   // beyond float
        "0." + nines + " " + nines + "e-200",                    // rounds up to 1
        "1." + digits + "e-38",                                  // subnormal, its digits long
        "-" + zeros + "." + zeros,                               // -0
        "1" + zeros + "x",
        "1e" + zeros + "1",                                      // the exponent's digits long
        "1e-" + zeros,
        "1." + zeros + "e",
        // Half-way between 1 and the next float, then a hair above and below it.
        "1.000000059604644775390625 1.000000059604644775390625" + zeros + "1 1.000000059604644775390624" + nines,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40) + "... (" + std::to_string(text.size()) + " characters)");
        ExpectAsStreamReads(text);
    }
}

TEST(GridValues, ValuesAcrossBlocksAndBatches) {
    // Values of every shape, so that each kind of character lies at a block's edge somewhere.
    std::string text;
    const char* const shapes[] = {"2.987654", "-1.5e-3", "+.25", "17", "0.0001", "1e10", "-0", "3.", "12345678901234567890",
                                  "6.02214076e23"};
    for (int i = 0; i < 200; ++i) text += std::string(shapes[i % 10]) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? " " : "\t \r\n");
    const GridRead expected = cvtest::ReadByStream(text);
    ASSERT_EQ(expected.bits.size(), 200u);
    for (std::size_t blockSize = 1; blockSize <= 40; ++blockSize)
        for (std::size_t perRead : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}})
            for (std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{256}})
                ASSERT_EQ(ByScanner(text, blockSize, perRead, batch), expected)
                    << "blocks of " << blockSize << ", " << perRead << " per read, batches of " << batch;
}

}  // namespace
