// The shared text layer: scans against what the C conversions give, whole-text numbers, number
// texts, rounding, short copies, and the ASCII, trimming and splitting helpers.
#include "base/text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace tx = cartovane::text;

namespace {

// Each case runs the same text through ScanReal and then ScanDouble. The expected end position is
// the offset just past the characters a strtod-style read consumes. So "1e" ends at 1, because an
// exponent mark with no digits is not taken, and "0xg" ends at 1 after the lone "0".
TEST(TextScan, RealsAsStrtodReadsThem) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        tx::Conversion conversion;
        double value;  // NaN: any NaN
        // The offset pos must hold after the scan, counted from the start of the text. Zero means
        // nothing was consumed.
        std::size_t end;
    };
    // NaN never compares equal to itself, so the NaN rows are checked with std::isnan instead of
    // EXPECT_EQ.
    const double nan = std::nan("");
    const Case cases[] = {
        {"  1.5", tx::Conversion::Finite, 1.5, 5},
        {"+2", tx::Conversion::Finite, 2, 2},
        {"-.5e1x", tx::Conversion::Finite, -5, 5},
        {"1e", tx::Conversion::Finite, 1, 1},                // an exponent mark without digits stays
        {"0x1p3", tx::Conversion::Finite, 8, 5},             // hexadecimal floats
        {"-0X1.8p1", tx::Conversion::Finite, -3, 8},
        {"0x10", tx::Conversion::Finite, 16, 4},
        {"0xg", tx::Conversion::Finite, 0, 1},               // "0" and no hexadecimal digits
        {"1e-999", tx::Conversion::Finite, 0, 6},            // too small: zero
        {"0x1p-99999", tx::Conversion::Finite, 0, 10},
        {"1e999", tx::Conversion::NotFinite, inf, 5},        // too large: infinity
        {"-1e999", tx::Conversion::NotFinite, -inf, 6},
        {"0.0000001e999", tx::Conversion::NotFinite, inf, 13},
        {"100000e-999", tx::Conversion::Finite, 0, 11},
        {"inf", tx::Conversion::NotFinite, inf, 3},
        {"-Infinity", tx::Conversion::NotFinite, -inf, 9},
        {"nan", tx::Conversion::NotFinite, nan, 3},
        {"NaN(1)", tx::Conversion::NotFinite, nan, 6},
        {"+-1", tx::Conversion::None, 0, 0},
        {"--1", tx::Conversion::None, 0, 0},
        {"abc", tx::Conversion::None, 0, 0},
        {"", tx::Conversion::None, 0, 0},
        {" \t\r\n", tx::Conversion::None, 0, 0},
        {"-", tx::Conversion::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t pos = 0;
        // The value -7 matches no row, so a scan that writes its output when it should not shows
        // up as a mismatch.
        double v = -7;
        EXPECT_EQ(tx::ScanReal(c.text, pos, v), c.conversion);
        EXPECT_EQ(pos, c.end);
        // A Conversion::None result must leave the output untouched. The finite and infinite
        // results are compared exactly.
        if (c.conversion == tx::Conversion::None) EXPECT_EQ(v, -7);
        else if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v));
        else EXPECT_EQ(v, c.value);

        // The finite-only scans take exactly the finite ones and leave pos otherwise.
        std::size_t finitePos = 0;
        double d = -7;
        // ScanDouble accepts only the Finite rows. For "1e999", ScanReal reaches offset 5 with
        // infinity, but ScanDouble returns false and finitePos stays 0.
        EXPECT_EQ(tx::ScanDouble(c.text, finitePos, d), c.conversion == tx::Conversion::Finite);
        EXPECT_EQ(finitePos, c.conversion == tx::Conversion::Finite ? c.end : 0u);
    }
    // "%f" overflows at float's range, not double's.
    std::size_t pos = 0;
    float f = 0;
    // The float overload judges overflow against float's range. 1e39 fits a double but not a
    // float, so it reports NotFinite.
    EXPECT_EQ(tx::ScanReal(std::string_view("1e39"), pos, f), tx::Conversion::NotFinite);
    pos = 0;
    // The next call scans a different text from the same pos, so it only reads " -0.82" from its
    // start because the failed ScanFloat left pos at 0.
    EXPECT_FALSE(tx::ScanFloat("1e39", pos, f));
    EXPECT_TRUE(tx::ScanFloat(" -0.82", pos, f));
    // The text is converted at float precision, so it equals the float literal exactly.
    EXPECT_EQ(f, -0.82f);
}

TEST(TextScan, StringsAndIntegers) {
    std::size_t pos = 0;
    const std::string_view line = "  O1     WATER\tx";
    // Leading blanks are skipped and the word stops at the next blank. "O1" is shorter than the
    // width of 5, so the width does not cut it.
    EXPECT_EQ(tx::ScanString(line, pos, 5), std::optional<std::string_view>("O1"));
    EXPECT_EQ(tx::ScanString(line, pos, 3), std::optional<std::string_view>("WAT"));  // "%3s" stops at 3
    // Without a width, the scan takes the rest of the word that "%3s" left behind.
    EXPECT_EQ(tx::ScanString(line, pos), std::optional<std::string_view>("ER"));
    // The tab before "x" is skipped the same way as spaces.
    EXPECT_EQ(tx::ScanString(line, pos), std::optional<std::string_view>("x"));
    // Only trailing nothing remains, so the scan yields nullopt and pos ends at the text's size.
    EXPECT_EQ(tx::ScanString(line, pos), std::nullopt);
    EXPECT_EQ(pos, line.size());

    struct IntCase {
        std::string_view text;
        bool converts;
        int value;
    };
    // "1.0" converts to 1 and "-3x" to -3, with the scan stopping at the first non-digit.
    // "99999999999" exceeds int, so it fails like text with no digits.
    for (const IntCase& c : {IntCase{"1.0", true, 1}, IntCase{" +12", true, 12}, IntCase{"-3x", true, -3},
                             IntCase{"+-1", false, 0}, IntCase{"+", false, 0}, IntCase{"99999999999", false, 0},
                             IntCase{"", false, 0}}) {
        std::size_t p = 0;
        int i = -7;
        EXPECT_EQ(tx::ScanInt(c.text, p, i), c.converts) << c.text;
        EXPECT_EQ(i, c.converts ? c.value : -7) << c.text;
    }
    // The failures told apart: out of range moves past the digits, no digits moves nothing.
    struct IntegerCase {
        std::string_view text;
        std::errc ec;
        int value;
        std::size_t end;
    };
    // ScanInteger reports why it failed through std::errc. In " 99999999999x", pos moves to 12,
    // past the blank and the eleven digits, and the value stays -7. In " +-1", nothing moves.
    for (const IntegerCase& c : {IntegerCase{" -12x", std::errc{}, -12, 4}, IntegerCase{"+7", std::errc{}, 7, 2},
                                 IntegerCase{" 99999999999x", std::errc::result_out_of_range, -7, 12},
                                 IntegerCase{"-", std::errc::invalid_argument, -7, 0},
                                 IntegerCase{" +-1", std::errc::invalid_argument, -7, 0},
                                 IntegerCase{"  ", std::errc::invalid_argument, -7, 0}}) {
        std::size_t p = 0;
        int i = -7;
        EXPECT_EQ(tx::ScanInteger(c.text, p, i), c.ec) << c.text;
        EXPECT_EQ(i, c.value) << c.text;
        EXPECT_EQ(p, c.end) << c.text;
    }
    struct UnsignedCase {
        std::string_view text;
        std::size_t width;
        bool converts;
        unsigned value;
        std::size_t end;
    };
    // The width counts the sign but not the skipped leading blanks. So "+12" with width 2 yields 1
    // and ends at 2, while " +7" yields 7 and ends at 3. "-1" is refused for an unsigned result.
    for (const UnsignedCase& c : {UnsignedCase{"123", 2, true, 12, 2}, UnsignedCase{" +7", 2, true, 7, 3},
                                  UnsignedCase{"+12", 2, true, 1, 2}, UnsignedCase{"-1", 2, false, 0, 0},
                                  UnsignedCase{"99999999999", 20, false, 0, 0}, UnsignedCase{"x", 2, false, 0, 0}}) {
        std::size_t p = 0;
        unsigned u = 77;
        EXPECT_EQ(tx::ScanUnsigned(c.text, p, c.width, u), c.converts) << c.text;
        EXPECT_EQ(u, c.converts ? c.value : 77u) << c.text;
        EXPECT_EQ(p, c.end) << c.text;
    }
}

// "%i": the base from the prefix, and the digits up to the first that is not the base's, as
// strtol with base 0 reads them; a value beyond int does not convert and moves nothing.
TEST(TextScan, IntegersInTheBaseTheirPrefixGives) {
    struct Case {
        std::string_view text;
        bool converts;
        int value;
        // The expected end offset. Zero for every row that does not convert.
        std::size_t end;
    } cases[] = {
        {"12", true, 12, 2},
        {" \t+12 ", true, 12, 5},
        {"010", true, 8, 3},
        {"0x10", true, 16, 4},
        {"0X1f", true, 31, 4},
        {"-0x10", true, -16, 5},
        {"-010", true, -8, 4},
        {"08", true, 0, 1},    // "8" is no octal digit: the 0 is the number
        {"0x", true, 0, 1},    // no hexadecimal digit after the prefix: the 0 again
        {"0xg", true, 0, 1},
        {"0x-1", true, 0, 1},
        {"0", true, 0, 1},
        {"-0", true, 0, 2},
        {"7e3", true, 7, 1},
        {"2147483647", true, INT_MAX, 10},
        {"-2147483648", true, INT_MIN, 11},
        {"-0x80000000", true, INT_MIN, 11},
        {"0x7fffffff", true, INT_MAX, 10},
        {"2147483648", false, 0, 0},
        {"-2147483649", false, 0, 0},
        {"0x80000000", false, 0, 0},
        {"017777777777", true, INT_MAX, 12},
        {"020000000000", false, 0, 0},
        {"123456789012", false, 0, 0},  // twelve digits
        {"99999999999999999999999", false, 0, 0},
        {"", false, 0, 0},
        {"  ", false, 0, 0},
        {"-", false, 0, 0},
        {"+-1", false, 0, 0},
        {"- 1", false, 0, 0},
        {"x10", false, 0, 0},
        {".5", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        std::size_t pos = 0;
        int value = -7;
        // ScanIntAuto picks the base from the prefix: "0x" or "0X" means hexadecimal, a leading
        // "0" means octal, and anything else is decimal.
        EXPECT_EQ(tx::ScanIntAuto(c.text, pos, value), c.converts);
        EXPECT_EQ(value, c.converts ? c.value : -7);
        EXPECT_EQ(pos, c.end);
        // What strtol gives for the same text, where it fits int.
        const std::string text(c.text);
        char* end = nullptr;
        // strtol sets errno only on a range error, so errno is cleared first to keep a stale value
        // from a prior call out of the comparison.
        errno = 0;
        const long expected = std::strtol(text.c_str(), &end, 0);
        // long can be wider than int, so "2147483648" may parse without error yet still not fit.
        // The explicit INT_MIN/INT_MAX bounds make that row non-fitting, matching its false
        // expectation.
        const bool fits = errno == 0 && end != text.c_str() && expected >= INT_MIN && expected <= INT_MAX;
        // The table and strtol must agree on which texts convert. This cross-checks the
        // hand-written expectations.
        EXPECT_EQ(fits, c.converts);
        if (fits && c.converts) {
            EXPECT_EQ(value, expected);
            // The end offset must equal how far strtol advanced its end pointer.
            EXPECT_EQ(pos, static_cast<std::size_t>(end - text.c_str()));
        }
    }
    // A scan goes on from where the last ended.
    const std::string_view line = "grid 010 0x10 -3";
    // The scan starts at 4, the blank after "grid", which it skips like any leading blank.
    std::size_t pos = 4;
    int a = 0, b = 0, c = 0;
    // The && chain stops at the first failure, and ASSERT ends the test there so the checks below
    // never see stale zeros.
    ASSERT_TRUE(tx::ScanIntAuto(line, pos, a) && tx::ScanIntAuto(line, pos, b) && tx::ScanIntAuto(line, pos, c));
    // "010" is octal, giving 8, and "0x10" is hexadecimal, giving 16.
    EXPECT_EQ(a, 8);
    EXPECT_EQ(b, 16);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(pos, line.size());
}

TEST(TextNumbers, WholeTextsAndAtoiTexts) {
    struct Case {
        std::string_view text;
        std::errc ec;
        double value;
    };
    for (const Case& c : {Case{"1.25", std::errc{}, 1.25}, Case{"-3", std::errc{}, -3}, Case{"1e3", std::errc{}, 1000},
                          Case{"+1", std::errc::invalid_argument, 0}, Case{" 1", std::errc::invalid_argument, 0},
                          Case{"1 ", std::errc::invalid_argument, 0}, Case{"", std::errc::invalid_argument, 0},
                          Case{"1e999", std::errc::result_out_of_range, 0}}) {
        double v = -7;
        // ParseExact must consume the whole text. A leading "+" or a blank on either side is
        // invalid_argument. "1e999" overflows and reports result_out_of_range, leaving v at -7.
        EXPECT_EQ(tx::ParseExact(c.text, v), c.ec) << c.text;
        EXPECT_EQ(v, c.ec == std::errc{} ? c.value : -7) << c.text;
    }
    int i = 0;
    // The int overload rejects 2147483648 as out of range. It rejects "1.5" as invalid because the
    // ".5" would be left unread.
    EXPECT_EQ(tx::ParseExact("2147483648", i), std::errc::result_out_of_range);
    EXPECT_EQ(tx::ParseExact("1.5", i), std::errc::invalid_argument);

    struct AtoiCase {
        const char* text;
        // nullopt stands for a value outside int's range, even though std::int64_t could hold it.
        std::optional<std::int64_t> value;
    };
    // Like atoi, leading blanks including \v, \f and \r are skipped, trailing junk is ignored, and
    // text with no digits gives 0 rather than nullopt.
    const AtoiCase atoi[] = {
        {"7", 7},           {"  +12x", 12},        {"-3", -3},       {"7abc", 7},
        {"abc", 0},         {"", 0},               {"\v\f\r-4", -4}, {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},          {"2147483648", std::nullopt},
        {"4294967297", std::nullopt},              {"99999999999999999999999", std::nullopt},
    };
    for (const AtoiCase& c : atoi) EXPECT_EQ(tx::LeadingInteger(c.text), c.value) << c.text;
}

TEST(TextNumbers, GeneralNotationAsPercentG) {
    struct Case {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {0.1f, 13, "0.1000000014901"},  // a float widened
        {-0.82f, 13, "-0.8199999928474"},
        {1.0 / 3, 13, "0.3333333333333"},
        {10, 13, "10"},
        {0.05, 13, "0.05"},
        {1e-20, 13, "1e-20"},
        {123456789012345.0, 13, "1.234567890123e+14"},
        {1e12, 13, "1000000000000"},
        {1e13, 13, "1e+13"},
        {-0.0, 13, "-0"},
        {0.0001, 13, "0.0001"},
        {0.00001, 13, "1e-05"},
        {2.5, 1, "2"},
    };
    for (const Case& c : cases) {
        // kNumberTextSize bytes must hold every text the table asks for.
        char buffer[tx::kNumberTextSize];
        char* end = tx::WriteGeneral(buffer, buffer + sizeof buffer, c.value, c.precision);
        // A null result means the text did not fit between buffer and its end.
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(std::string(buffer, end), c.text);
    }
    // Three bytes cannot hold "0.3333333333333", so WriteGeneral returns null instead of a cut-off
    // text.
    char small[3];
    EXPECT_EQ(tx::WriteGeneral(small, small + sizeof small, 1.0 / 3, 13), nullptr);
}

// Values whose shortest digits are few are laid out from them: the text must stay what %g
// makes of every value, at every precision, in both notations and at the edges of the normal
// range.
TEST(TextNumbers, GeneralNotationMatchesPrintf) {
    // 9.99999999999995e-5 and 99999999999995.0 round up to the next power of ten at some
    // precisions, which moves them across the %g notation switch. 2.2250738585072014e-308 is the
    // smallest normal double, and 4.9e-324 and 1e-310 are subnormal.
    std::vector<double> values = {1e-5, 1e-4, 9.99999999999995e-5, 1e12, 9999999999999.0, 99999999999995.0,
                                  0.5, 1.5e15, 1e16, 1e100, -1e-100, 1e308, 2.2250738585072014e-308,
                                  4.9e-324, 1e-310, 123.456, -7.25e-3, 0.1 + 0.2};
    // The fixed seed makes every run test the same values. The shift keeps the top 53 bits of each
    // 64-bit state.
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    };
    for (int i = 0; i < 20000; ++i) {
        // scale is 10 to a power from -20 to 19.
        const double scale = std::pow(10.0, static_cast<int>(next() % 40) - 20);
        values.push_back(static_cast<double>(next() % 100000) / 1000.0 * scale);                         // short digits
        values.push_back(static_cast<double>(static_cast<float>(static_cast<double>(next() % 100000) * scale)));  // widened floats
        // The binary exponent ranges from -250 to 149, so these values have arbitrary digit
        // strings.
        values.push_back(std::ldexp(static_cast<double>(next()), static_cast<int>(next() % 400) - 250));       // any digits
    }
    for (double v : values)
        for (int precision : {1, 6, 13, 15, 16, 17}) {
            char expected[64];
            // snprintf with "%.*g" gives the reference text for this precision.
            std::snprintf(expected, sizeof expected, "%.*g", precision, v);
            char buffer[tx::kNumberTextSize];
            char* end = tx::WriteGeneral(buffer, buffer + sizeof buffer, v, precision);
            ASSERT_NE(end, nullptr) << expected;
            // ASSERT stops at the first mismatch instead of flooding the log across some 60,000
            // values.
            ASSERT_EQ(std::string(buffer, end), expected) << "precision " << precision;
        }
}

// Values of few digits are written without to_chars: the text must be the one it writes, for
// every number of digits at every decade, at the edges of the range that way covers, next to
// powers of ten (where the decade is easily misjudged), and for widened floats and any bits.
TEST(TextNumbers, ShortestTextsMatchToChars) {
    std::vector<double> values = {0.0, -0.0, 1e-8, 1e15, 999999999999999.0, 999999999999999.9, 0.001, 0.0001,
                                  1e5, 1e4, 123456789012345.0, 12345678901234.5, 1e-7, 9.5367431640625e-7};
    std::uint64_t state = 987654321;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    };
    for (int e = -12; e <= 17; ++e) {
        const double power = std::pow(10.0, e);
        // Each power of ten from 1e-12 to 1e17 is added together with its nearest doubles below
        // and above.
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)}) values.push_back(v);
    }
    for (int i = 0; i < 100000; ++i) {
        const int digits = 1 + static_cast<int>(next() % 17);
        // mantissa is below 10 to the power digits, where digits ranges from 1 to 17.
        const double mantissa = static_cast<double>(next() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
        const int decade = static_cast<int>(next() % 32) - 14;
        char text[64];
        // The exponent decade-digits+1 puts the top digit at 10 to the power decade. For example,
        // digits 3, mantissa 123 and decade 2 give "123e0", which is 123.
        std::snprintf(text, sizeof text, "%.0fe%d", mantissa, decade - digits + 1);  // short digits
        values.push_back((next() & 1 ? -1 : 1) * std::strtod(text, nullptr));
        values.push_back(static_cast<double>(static_cast<float>(values.back() * 1.37)));  // widened floats
        // Two draws fill all 64 bits, so any exponent field and any significand can occur.
        values.push_back(std::bit_cast<double>(next() << 11 ^ next()));                  // any bits
    }
    for (double v : values) {
        char expected[64];
        // to_chars with no format or precision writes the shortest text that reads back to the
        // same double, which is the reference here.
        const auto [expectedEnd, ec] = std::to_chars(expected, expected + sizeof expected, v);
        ASSERT_EQ(ec, std::errc{});
        char buffer[tx::kNumberTextSize];
        // WriteNumber must produce the same shortest text, character for character.
        char* end = tx::WriteNumber(buffer, buffer + sizeof buffer, v);
        ASSERT_NE(end, nullptr) << std::string(expected, expectedEnd);
        ASSERT_EQ(std::string(buffer, end), std::string(expected, expectedEnd));
    }
}

TEST(TextNumbers, ShortestAndFixedTexts) {
    EXPECT_EQ(tx::NumberText(0.1), "0.1");
    EXPECT_EQ(tx::NumberText(1e300), "1e+300");
    EXPECT_EQ(tx::NumberText(-2.5), "-2.5");
    EXPECT_EQ(tx::NumberText(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(tx::NumberText(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(tx::NumberText(-1234567), "-1234567");
    // The minimum std::int64_t has no positive counterpart, so its text checks that the sign and
    // digits are written without negating the value.
    EXPECT_EQ(tx::NumberText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(tx::NumberText(4294967295u), "4294967295");
    // The shortest text must read back through ParseExact to the identical double, including the
    // subnormal -1e-310 and the largest finite value.
    for (double v : {0.1, 1.0 / 3.0, -1e-310, 6.02214076e23, std::numeric_limits<double>::max()}) {
        double back = 0;
        EXPECT_EQ(tx::ParseExact(tx::NumberText(v), back), std::errc{});
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(tx::FixedText(1.5, 4), "1.5000");
    // The value rounds to zero at three decimals but keeps its minus sign, as "%.3f" does.
    EXPECT_EQ(tx::FixedText(-0.0004, 3), "-0.000");
    EXPECT_EQ(tx::FixedText(2.5, 0), "2");  // as "%.0f": the nearest, ties to even
    EXPECT_EQ(tx::FixedText(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(tx::FixedText(-1.7976931348623157e308, 2).size(), 313u);  // a sign, 309 digits, ".00"

    char small[4];
    // On overflow WriteFixed returns null rather than a partial text.
    EXPECT_EQ(tx::WriteFixed(small, small + sizeof small, 12.5, 2), nullptr);  // "12.50" needs 5
    // The same four bytes are enough for "123", which needs three.
    char* end = tx::WriteNumber(small, small + sizeof small, 123);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(small, end), "123");
}

TEST(TextNumbers, RoundHalfAwayFromZero) {
    struct Case {
        double x;
        int rounded;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Ties go away from zero, so 2.5 gives 3 and -2.5 gives -3. 2147483646.6 rounds to INT_MAX and
    // -2147483647.6 to INT_MIN, both exactly in range.
    for (const Case& c : {Case{0.0, 0}, Case{-0.0, 0}, Case{2.5, 3}, Case{-2.5, -3}, Case{0.49999, 0},
                          Case{-0.5, -1}, Case{1.5, 2}, Case{-1.4, -1}, Case{2147483646.6, INT_MAX},
                          Case{-2147483647.6, INT_MIN},
                          // where the cast would be undefined: saturated
                          Case{2147483647.5, INT_MAX}, Case{3e9, INT_MAX}, Case{inf, INT_MAX},
                          Case{-2147483648.5, INT_MIN}, Case{-1e300, INT_MIN}, Case{-inf, INT_MIN}})
        EXPECT_EQ(tx::RoundHalfAwayFromZero(c.x), c.rounded) << c.x;
    // A NaN gives 0.
    EXPECT_EQ(tx::RoundHalfAwayFromZero(std::nan("")), 0);
    // The static_assert shows the function can be evaluated at compile time.
    static_assert(tx::RoundHalfAwayFromZero(-2.5) == -3);
}

TEST(TextAscii, CaseAndSpaceIgnoreTheLocale) {
    EXPECT_TRUE(tx::EqualsNoCase("PbC=oN", "pbc=ON"));
    EXPECT_FALSE(tx::EqualsNoCase("pbc", "pbc="));
    EXPECT_FALSE(tx::EqualsNoCase("\xc9", "\xe9"));  // no letters beyond ASCII
    EXPECT_TRUE(tx::StartsWithNoCase("PBC=2D extra", "pbc=2d"));
    EXPECT_FALSE(tx::StartsWithNoCase("PBC", "pbc=2d"));
    // Only ASCII letters change case, so the byte \xc9 passes through unchanged.
    EXPECT_EQ(tx::ToLower("AbC-\xc9z"), "abc-\xc9z");
    EXPECT_EQ(tx::ToUpper("xyz_1"), "XYZ_1");
    // The six characters C's isspace accepts in the "C" locale.
    for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(tx::IsScanSpace(c)) << int(c);
    // The bytes \xa0 and \x85 are not scan spaces, whatever a locale might say.
    for (char c : std::string_view("a\xa0\x85")) EXPECT_FALSE(tx::IsScanSpace(c)) << int(c);
    EXPECT_TRUE(tx::IsBlankLine(""));
    EXPECT_TRUE(tx::IsBlankLine(" \t\n"));
    // IsScanSpace accepts \r, but IsBlankLine does not count it as blank.
    EXPECT_FALSE(tx::IsBlankLine(" \r"));  // a CR is no blank
}

// Every length across the piece sizes' bounds: exactly count bytes land, none beside them.
TEST(TextCopy, CopyShortCopiesExactlyCount) {
    std::string from(48, '\0');
    // The bytes repeat a to z, so a byte copied from the wrong offset shows up in the comparison.
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('a' + i % 26);
    for (std::size_t count = 0; count <= 40; ++count) {
        // Two '#' guard bytes sit on each side of the destination span.
        std::string to(count + 4, '#');
        // The odd source and destination offsets keep the copy off any common alignment.
        tx::CopyShort(to.data() + 2, from.data() + 3, count);
        // The guards must survive, and exactly count bytes from offset 3 must land between them.
        EXPECT_EQ(to, "##" + from.substr(3, count) + "##") << count;
    }
}

TEST(TextSplit, TokensFieldsAndTrimming) {
    // The tokenizer is taken by value, so draining it with Next leaves the caller's copy
    // untouched. Next signals the end with an empty optional.
    auto all = [](tx::Tokens t) {
        std::vector<std::string_view> out;
        while (auto token = t.Next()) out.push_back(*token);
        return out;
    };
    using Views = std::vector<std::string_view>;
    // With kBlanks, the tab after "b" and the newline after "c" stay inside their tokens.
    // kWhiteSpace splits on them as well.
    EXPECT_EQ(all(tx::Tokens("  a b\t c\n", tx::Tokens::kBlanks)), (Views{"a", "b\t", "c\n"}));
    EXPECT_EQ(all(tx::Tokens("  a b\t c\n", tx::Tokens::kWhiteSpace)), (Views{"a", "b", "c"}));
    EXPECT_EQ(all(tx::Tokens("", tx::Tokens::kBlanks)), Views{});
    tx::Tokens rest("name  x y", tx::Tokens::kBlanks);
    rest.Next();
    // Rest returns the unread remainder, including the blanks before the next token.
    EXPECT_EQ(rest.Rest(), "  x y");

    // Fields are trimmed by default, and an empty field between two commas is kept.
    EXPECT_EQ(tx::SplitFields(" a , b,,c ", ','), (Views{"a", "b", "", "c"}));
    // An empty text still yields one empty field.
    EXPECT_EQ(tx::SplitFields("", ','), (Views{""}));
    // With FieldEdges::Kept, the tab stays in "a\t". The second space makes an empty field, and
    // the trailing space ends with another.
    EXPECT_EQ(tx::SplitFields("a\t  b ", ' ', tx::FieldEdges::Kept), (Views{"a\t", "", "b", ""}));
    EXPECT_EQ(tx::TrimBlanks("\t x y \t"), "x y");
    // A text made only of blanks trims to empty.
    EXPECT_EQ(tx::TrimBlanks(" \t "), "");
}

}  // namespace
