// Text and numbers for every reader and writer: ASCII character rules that no locale changes,
// trimming and splitting, scans that read the way the C conversions of the file formats read
// ("%lf", "%5s", ...), whole-text numbers, number texts, rounding, and the scanner of grid values
// from a stream. Nothing here allocates except the functions that return a std::string or a
// vector, and the scanner's one buffer.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace cartovane::text {

// ---- characters: ASCII only, the same in every locale ---------------------------------------

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr char ToLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// White space as isspace in the "C" locale has it, which is what the C conversions skip.
constexpr bool IsScanSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');  // tab, line feed, vertical tab, form feed, CR
}
// A blank or a tab.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i])) return false;
    return true;
}
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
inline std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLower(c);
    return out;
}
inline std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpper(c);
    return out;
}

// Only blanks, tabs and line feeds (the empty line included).
constexpr bool IsBlankLine(std::string_view line) noexcept {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\n') return false;
    return true;
}

// ---- short copies ----------------------------------------------------------------------------

// memcpy for the few characters of a name or a field, in fixed-size pieces the compiler keeps
// inline: most texts a writer puts out are shorter than a call to memcpy costs.
inline void CopyShort(void* to, const void* from, std::size_t count) noexcept {
    auto* out = static_cast<char*>(to);
    const auto* in = static_cast<const char*>(from);
    if (count >= 8) {
        if (count > 32) {
            std::memcpy(out, in, count);
        } else if (count > 16) {
            std::memcpy(out, in, 16);
            std::memcpy(out + count - 16, in + count - 16, 16);
        } else {
            std::memcpy(out, in, 8);
            std::memcpy(out + count - 8, in + count - 8, 8);
        }
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else if (count > 0) {
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

// ---- trimming and splitting -------------------------------------------------------------------

// Without blanks and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view s) noexcept {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The tokens of a text between runs of separator characters; no token is empty.
class Tokens {
public:
    static constexpr std::string_view kBlanks = " ";
    static constexpr std::string_view kWhiteSpace = " \t\n";  // blanks, tabs and line feeds

    constexpr Tokens(std::string_view text, std::string_view separators) noexcept
        : text_(text), separators_(separators) {}
    constexpr std::optional<std::string_view> Next() noexcept {
        while (pos_ < text_.size() && IsSeparator(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !IsSeparator(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // What follows the last token taken, separators included.
    constexpr std::string_view Rest() const noexcept { return text_.substr(pos_); }

private:
    constexpr bool IsSeparator(char c) const noexcept {
        for (char s : separators_)
            if (c == s) return true;
        return false;
    }
    std::string_view text_;
    std::string_view separators_;
    std::size_t pos_ = 0;
};

// Whether a split trims each field of blanks and tabs or keeps it as it stands (lists whose
// separator is itself a blank, where a tab belongs to the field).
enum class FieldEdges { Trimmed, Kept };

// The fields between single separators; empty fields are kept, so a text of n separators has
// n + 1 fields (the empty text is one empty field).
inline std::vector<std::string_view> SplitFields(std::string_view text, char separator,
                                                 FieldEdges edges = FieldEdges::Trimmed) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        const std::string_view field = text.substr(start, end == std::string_view::npos ? end : end - start);
        fields.push_back(edges == FieldEdges::Trimmed ? TrimBlanks(field) : field);
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// ---- scanning as the C conversions read ---------------------------------------------------------
// Each scan skips white space (IsScanSpace) from pos, converts, and moves pos past what it took;
// when nothing converts it answers false (or nullopt) and leaves pos and the value alone.

// "%s", "%5s": up to width characters that are not white space.
constexpr std::optional<std::string_view> ScanString(std::string_view text, std::size_t& pos,
                                                     std::size_t width = std::string_view::npos) noexcept {
    std::size_t p = pos;
    while (p < text.size() && IsScanSpace(text[p])) ++p;
    std::size_t end = p;
    while (end < text.size() && end - p < width && !IsScanSpace(text[end])) ++end;
    if (end == p) return std::nullopt;
    pos = end;
    return text.substr(p, end - p);
}

// How a real number converted.
enum class Conversion { None, Finite, NotFinite };

namespace detail {
// The value a number too large or too small for Real stands for, as strtod gives it: infinity
// when its magnitude is large, zero when it is small. digits is the text from_chars matched
// (no sign, no "0x"); only a number far outside the range gets here, so the decimal (or, for
// hexadecimal, binary) exponent of its first significant digit tells which.
template <class Real>
[[gnu::noinline, gnu::cold]] Real OutOfRange(std::string_view digits, bool hex, bool negative) noexcept {
    const char exponentMark = hex ? 'p' : 'e';
    std::size_t mark = 0;
    while (mark < digits.size() && ToLower(digits[mark]) != exponentMark) ++mark;
    long long exponent = 0;
    if (mark < digits.size()) {
        std::size_t p = mark + 1;
        const bool down = p < digits.size() && digits[p] == '-';
        if (p < digits.size() && (digits[p] == '-' || digits[p] == '+')) ++p;
        for (; p < digits.size() && IsDigit(digits[p]); ++p)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits[p] - '0');
        if (down) exponent = -exponent;
    }
    // Places of the first significant digit left of the point (zero or less: right of it).
    const std::string_view mantissa = digits.substr(0, mark);
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    long long places = 0;
    if (const std::size_t i = whole.find_first_not_of('0'); i != std::string_view::npos)
        places = static_cast<long long>(whole.size() - i);
    else if (const std::size_t j = fraction.find_first_not_of('0'); j != std::string_view::npos)
        places = -static_cast<long long>(j);
    const long long scale = exponent + (hex ? 4 : 1) * places;
    const Real magnitude = scale > 0 ? std::numeric_limits<Real>::infinity() : Real{0};
    return negative ? -magnitude : magnitude;
}
}  // namespace detail

// "%lf" (double) and "%f" (float), as strtod and strtof read: an optional sign, then a decimal
// number, a hexadecimal one ("0x1p3" is 8), or "inf", "infinity", "nan", "nan(...)" in any case.
// A number beyond the type's range reads as infinity, one too small for it as zero. Finite or
// NotFinite when a number converted (value and pos set); None otherwise.
template <class Real>
Conversion ScanReal(std::string_view text, std::size_t& pos, Real& value) noexcept {
    static_assert(std::is_floating_point_v<Real>);
    std::size_t p = pos;
    while (p < text.size() && IsScanSpace(text[p])) ++p;
    if (p >= text.size()) return Conversion::None;
    const char* const last = text.data() + text.size();
    const char* first = text.data() + p;
    if (*first == '+') {  // from_chars takes a "-" itself, but no "+"
        ++first;
        if (first == last || *first == '+' || *first == '-') return Conversion::None;
    }
    Real v{};
    std::from_chars_result r{};
    bool hex = false, negative = false;
    const char* body = first;
    if (*first == '0' || *first == '-') {  // perhaps "0x...", whose prefix from_chars does not take
        negative = *first == '-';
        body = negative ? first + 1 : first;
        if (last - body > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X') && body[2] != '+' &&
            body[2] != '-') {
            r = std::from_chars(body + 2, last, v, std::chars_format::hex);
            hex = r.ec != std::errc::invalid_argument;
            if (hex && r.ec == std::errc{} && negative) v = -v;
        }
    }
    if (!hex) r = std::from_chars(first, last, v, std::chars_format::general);  // "0x" alone reads as 0
    if (r.ec != std::errc{}) [[unlikely]] {
        if (r.ec != std::errc::result_out_of_range) return Conversion::None;
        const char* const digits = hex ? body + 2 : body;
        v = detail::OutOfRange<Real>({digits, static_cast<std::size_t>(r.ptr - digits)}, hex, negative);
    }
    value = v;
    pos = static_cast<std::size_t>(r.ptr - text.data());
    return std::isfinite(v) ? Conversion::Finite : Conversion::NotFinite;
}

// "%lf" and "%f" for readers that take finite values only: a number that reads as infinity or
// NaN counts as not converting.
template <class Real>
bool ScanFinite(std::string_view text, std::size_t& pos, Real& value) noexcept {
    std::size_t p = pos;
    Real v{};
    if (ScanReal(text, p, v) != Conversion::Finite) return false;
    pos = p;
    value = v;
    return true;
}
inline bool ScanDouble(std::string_view text, std::size_t& pos, double& value) noexcept {
    return ScanFinite(text, pos, value);
}
inline bool ScanFloat(std::string_view text, std::size_t& pos, float& value) noexcept {
    return ScanFinite(text, pos, value);
}

// A signed integer as strtol reads it, with its failures told apart: white space (IsScanSpace),
// an optional sign, decimal digits. A value that fits N is set and pos moves past it; digits
// beyond N answer result_out_of_range and move pos past them, the value left alone; no digits
// answer invalid_argument and leave both alone.
template <class N>
std::errc ScanInteger(std::string_view text, std::size_t& pos, N& value) noexcept {
    static_assert(std::is_integral_v<N> && std::is_signed_v<N>);
    std::size_t p = pos;
    while (p < text.size() && IsScanSpace(text[p])) ++p;
    if (p < text.size() && text[p] == '+') {  // from_chars takes a "-" itself, but no "+"
        ++p;
        if (p >= text.size() || !IsDigit(text[p])) return std::errc::invalid_argument;
    }
    if (p >= text.size()) return std::errc::invalid_argument;
    N v{};
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), v);
    if (ec == std::errc::invalid_argument) return ec;
    if (ec == std::errc{}) value = v;
    pos = static_cast<std::size_t>(end - text.data());
    return ec;
}

// "%d": an optional sign and decimal digits; a value beyond int does not convert.
inline bool ScanInt(std::string_view text, std::size_t& pos, int& value) noexcept {
    std::size_t p = pos;
    if (ScanInteger(text, p, value) != std::errc{}) return false;
    pos = p;
    return true;
}

// "%i", as strtol reads with base 0: white space (IsScanSpace), an optional sign, then "0x" or
// "0X" and hexadecimal digits, else "0" and octal digits, else decimal digits. The digits run to
// the first character that is not one of the base's, as there: "08" reads 0 and stops at the
// "8", and "0x" without a hexadecimal digit after it reads the "0". A value beyond int does not
// convert.
inline bool ScanIntAuto(std::string_view text, std::size_t& pos, int& value) noexcept {
    std::size_t p = pos;
    while (p < text.size() && IsScanSpace(text[p])) ++p;
    const bool negative = p < text.size() && text[p] == '-';
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
    if (p >= text.size() || !IsDigit(text[p])) return false;
    const char* const end = text.data() + text.size();
    std::uint64_t magnitude = 0;
    std::from_chars_result read{};
    if (text[p] == '0' && p + 1 < text.size() && ToLower(text[p + 1]) == 'x')
        read = std::from_chars(text.data() + p + 2, end, magnitude, 16);
    if (read.ptr == nullptr || read.ec == std::errc::invalid_argument)
        read = std::from_chars(text.data() + p, end, magnitude, text[p] == '0' ? 8 : 10);
    if (read.ec != std::errc{}) return false;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude > limit) return false;
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
    pos = static_cast<std::size_t>(read.ptr - text.data());
    return true;
}

// "%2u": decimal digits (after an optional "+") within width characters. Unlike the C
// conversion, a minus sign does not convert, nor does a value beyond unsigned.
inline bool ScanUnsigned(std::string_view text, std::size_t& pos, std::size_t width, unsigned& value) noexcept {
    std::size_t p = pos;
    while (p < text.size() && IsScanSpace(text[p])) ++p;
    std::size_t used = 0;
    if (p < text.size() && text[p] == '+' && width > 0) {
        ++p;
        ++used;
    }
    unsigned v = 0;
    std::size_t digits = 0;
    for (; p < text.size() && used < width && IsDigit(text[p]); ++p, ++used, ++digits) {
        const unsigned d = static_cast<unsigned>(text[p] - '0');
        if (v > (UINT_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (digits == 0) return false;
    value = v;
    pos = p;
    return true;
}

// ---- whole texts as numbers -----------------------------------------------------------------

// The whole text as one number, as from_chars reads it: no white space, no "+", decimal
// integers, reals in fixed or scientific form (and "inf", "nan"). On failure the value stays
// and the answer is invalid_argument (no number, or text after it) or result_out_of_range.
template <class N>
std::errc ParseExact(std::string_view text, N& value) noexcept {
    if (text.empty()) return std::errc::invalid_argument;
    N v{};
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, v);
    if (result.ec != std::errc{}) return result.ec;
    if (result.ptr != end) return std::errc::invalid_argument;
    value = v;
    return {};
}

// A number as atoi reads it: white space (IsScanSpace), an optional sign, the decimal digits up
// to the first other character; no digits read as 0. nullopt when the value does not fit in a
// 32-bit int (where atoi's result is undefined).
constexpr std::optional<std::int64_t> LeadingInteger(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && IsScanSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kMax + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > kMax || value < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return value;
}

// ---- numbers as text ------------------------------------------------------------------------

// The longest number text below: a double's shortest form needs 24 characters, an integer 20.
inline constexpr std::size_t kNumberTextSize = 32;

// "00", "01", ... "99": the digits of a number two at a time.
inline constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

namespace detail {

// The significant digits of a finite non-zero value, the first non-zero, and the decimal exponent
// of the first: 0.0125 has "125" and -2.
struct Digits {
    char text[20];
    int count = 0;
    int exponent = 0;
};

// The 2 * count decimal digits of a value below 100^count.
inline void PutDigitPairs(char* out, std::uint32_t value, int count) noexcept {
    for (int i = count - 1; i >= 0; --i, value /= 100) std::memcpy(out + 2 * i, kDigitPairs.data() + 2 * (value % 100), 2);
}

inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest digits that read back to a magnitude from 1e-8 up to 1e15, when there are no more
// than 15 of them (most values read from files). One exact scaling to 15 digits finds them: no two
// 15-digit texts read back to one double there (their spacing exceeds its ulp), the scaled value
// lies within a quarter of the one that does, so rounding finds it, and the correctly rounded
// division, which is how a read rounds, proves it. False otherwise, for to_chars to find them.
inline bool FewestDigits(double magnitude, Digits& out) noexcept {
    if (!(magnitude >= 1e-8 && magnitude < 1e15)) return false;
    // The decade from the binary exponent, low by at most one, which the scaled value shows.
    const int binary = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) - 1023;
    int exponent = (binary * 78913) >> 18;  // floor(binary * log10(2))
    int p = 14 - exponent;
    if (p < 0 || p > 22) return false;
    double scaled = magnitude * kExactPowersOfTen[p];
    if (scaled >= 1e15) {
        if (--p < 0) return false;
        ++exponent;
        scaled = magnitude * kExactPowersOfTen[p];
    }
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);  // exact: scaled's ulp is at most 1/8
    if (m < 100000000000000u || m >= 1000000000000000u) return false;
    if (static_cast<double>(m) / kExactPowersOfTen[p] != magnitude) return false;
    // The first digit, then six and eight in pairs; the trailing zeros go.
    const auto rest = static_cast<std::uint32_t>(m % 100000000), high = static_cast<std::uint32_t>(m / 100000000);
    out.text[0] = static_cast<char>('0' + high / 1000000);
    PutDigitPairs(out.text + 1, high % 1000000, 3);
    PutDigitPairs(out.text + 7, rest, 4);
    out.count = rest ? 15 : 7;
    while (out.text[out.count - 1] == '0') --out.count;
    out.exponent = exponent;
    return true;
}

// The shortest digits of a finite non-zero magnitude, however many.
inline bool ShortestDigits(double magnitude, Digits& out) noexcept {
    if (FewestDigits(magnitude, out)) return true;
    char sci[kNumberTextSize];  // "d.ddde-XXX"
    const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    if (ec != std::errc{}) return false;
    const char* p = sci;
    out.count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') out.text[out.count++] = *p;
    if (p == end) return false;
    out.exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, out.exponent);
    return true;
}

// "ddd.ddd", "0.000ddd" or "ddd000": the digits at their places, no more decimals than they need.
inline char* LayOutFixed(char* out, const Digits& d) noexcept {
    if (d.exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > d.exponent; --i) *out++ = '0';
        std::memcpy(out, d.text, static_cast<std::size_t>(d.count));
        return out + d.count;
    }
    const int whole = d.exponent + 1;
    if (d.count <= whole) {
        std::memcpy(out, d.text, static_cast<std::size_t>(d.count));
        out += d.count;
        for (int i = d.count; i < whole; ++i) *out++ = '0';
        return out;
    }
    std::memcpy(out, d.text, static_cast<std::size_t>(whole));
    out[whole] = '.';
    std::memcpy(out + whole + 1, d.text + whole, static_cast<std::size_t>(d.count - whole));
    return out + d.count + 1;
}

// "d.ddde+XX": at least two digits of exponent, as printf writes them.
inline char* LayOutScientific(char* out, const Digits& d) noexcept {
    *out++ = d.text[0];
    if (d.count > 1) {
        *out++ = '.';
        std::memcpy(out, d.text + 1, static_cast<std::size_t>(d.count - 1));
        out += d.count - 1;
    }
    *out++ = 'e';
    *out++ = d.exponent < 0 ? '-' : '+';
    const int e = d.exponent < 0 ? -d.exponent : d.exponent;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

// A double's shortest text as to_chars writes it, for zeros and values of few digits: fixed or
// scientific, whichever is shorter, fixed on a tie. Null for the rest, which to_chars writes.
inline char* WriteFewDigits(char* first, char* last, double value) noexcept {
    if (last - first < 24) return nullptr;  // "-0.00000001" and 14 digits at the most
    char* out = first;
    if (std::signbit(value)) *out++ = '-';
    if (value == 0) {
        *out++ = '0';
        return out;
    }
    Digits d;
    if (!FewestDigits(std::fabs(value), d)) return nullptr;
    const int fixed = d.exponent < 0 ? d.count + 1 - d.exponent
                                     : d.exponent + 1 + (d.count > d.exponent + 1 ? d.count - d.exponent : 0);
    const int scientific = d.count + (d.count > 1) + 4;  // the exponent here has two digits
    return fixed <= scientific ? LayOutFixed(out, d) : LayOutScientific(out, d);
}

}  // namespace detail

// Integers in decimal; reals in the shortest form that reads back to the same value ("0.1",
// "1e+300", "inf", "nan"), in every locale alike. The end of the text written from first, or
// nullptr when it does not fit before last.
template <class N>
char* WriteNumber(char* first, char* last, N value) noexcept {
    if constexpr (std::is_same_v<N, double>)
        if (char* end = detail::WriteFewDigits(first, last, value)) return end;
    const auto [end, ec] = std::to_chars(first, last, value);
    return ec == std::errc{} ? end : nullptr;
}
// "%.*f" in the "C" locale: fixed-point with that many decimals, rounded to nearest.
inline char* WriteFixed(char* first, char* last, double value, int decimals) noexcept {
    const auto [end, ec] = std::to_chars(first, last, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? end : nullptr;
}

namespace detail {
// "%.*g" laid out from a value's shortest digits when they are no more than precision (at most
// 15): rounding a normal double to that many digits then gives those digits, as the shortest
// lie within half an ulp of the value, far less than half a unit of the 15th digit. Null when
// the value does not qualify or the text does not fit; the caller then converts the slow way.
inline char* WriteGeneralFromShortest(char* first, char* last, double value, int precision) noexcept {
    const double magnitude = std::fabs(value);
    if (precision > 15 || !(magnitude >= std::numeric_limits<double>::min()) || magnitude > std::numeric_limits<double>::max())
        return nullptr;
    Digits d;
    if (!ShortestDigits(magnitude, d) || d.count > precision) return nullptr;
    // At most 22 characters: "-0.0000" and 15 digits, or "-d." and 14 digits and "e-308".
    if (last - first < 22) return nullptr;
    char* out = first;
    if (std::signbit(value)) *out++ = '-';
    return d.exponent >= -4 && d.exponent < precision ? LayOutFixed(out, d) : LayOutScientific(out, d);
}
}  // namespace detail

// "%.*g" in the "C" locale: that many significant digits (1..17 fit kNumberTextSize), fixed or
// scientific by the exponent as %g chooses, trailing zeros dropped ("0.1000000014901", "1e-20").
inline char* WriteGeneral(char* first, char* last, double value, int precision) noexcept {
    if (value == 0 && last - first >= 2) {  // "0" or "-0", as %g writes a zero
        char* out = first;
        if (std::signbit(value)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    if (char* end = detail::WriteGeneralFromShortest(first, last, value, precision)) return end;
    const auto [end, ec] = std::to_chars(first, last, value, std::chars_format::general, precision);
    return ec == std::errc{} ? end : nullptr;
}

// A number's text (as WriteNumber writes it) on the stack, for writers that pass it on as a view.
class NumberChars {
public:
    template <class N>
    explicit NumberChars(N value) noexcept
        : size_(static_cast<std::size_t>(WriteNumber(text_, text_ + sizeof text_, value) - text_)) {}
    operator std::string_view() const noexcept { return {text_, size_}; }

private:
    char text_[kNumberTextSize];
    std::size_t size_;
};

template <class N>
std::string NumberText(N value) {
    return std::string(std::string_view(NumberChars(value)));
}
inline std::string FixedText(double value, int decimals) {
    // A large double has up to 309 digits before the point.
    std::string out(kNumberTextSize + 320 + static_cast<std::size_t>(decimals > 0 ? decimals : 0), '\0');
    out.resize(static_cast<std::size_t>(WriteFixed(out.data(), out.data() + out.size(), value, decimals) - out.data()));
    return out;
}

// ---- rounding -----------------------------------------------------------------------------

// Half away from zero, as (int)(x + 0.5) for x > 0 and (int)(x - 0.5) otherwise: 2.5 -> 3,
// -2.5 -> -3, -0.5 -> -1, 0.49999 -> 0. Where that cast is undefined the answer is defined:
// values beyond int saturate to INT_MAX or INT_MIN (infinities too), and NaN gives 0.
constexpr int RoundHalfAwayFromZero(double x) noexcept {
    if (x != x) return 0;
    const double shifted = x > 0 ? x + 0.5 : x - 0.5;
    if (shifted >= 2147483648.0) return INT_MAX;
    if (shifted <= -2147483649.0) return INT_MIN;
    return static_cast<int>(shifted);
}

// ---- grid values from a stream ------------------------------------------------------------

// Reads the floats of a text grid from a stream the way `std::istream >> float` reads them in the
// classic locale, value after value, many times faster. The texts it takes:
// - white space (IsScanSpace) is skipped before each value;
// - a value is an optional "+" or "-", digits with at most one ".", then, when at least one digit
//   came, an optional "e" or "E" with an optional sign and the exponent's digits; the value ends at
//   the first character that cannot continue it and the next value starts there, white space or
//   not: "1.5.5" is 1.5 then .5, "1-2" is 1 then -2, "1e5x" is 1e5 then the non-number "x";
// - what stops with no digit before the exponent, or with an exponent mark and no digit after it
//   ("", ".", "-", "+.", "e5", "1e", "1e+"), is not a number; nor are "inf", "nan" and
//   hexadecimal texts ("0x10" is 0 followed by the non-number "x10");
// - the digits convert correctly rounded to float; a value beyond float's range is not a number
//   (the stream fails on it), one below it reads as the nearest subnormal or a zero of its sign.
// Decimal texts of at most 19 digits and no exponent, which grids hold, convert exactly on a
// fast path: the digits as an integer divided by a power of ten, both exact, in float for up to 7
// digits and in double (then rounded to float) up to 2^53; the rest, and the rare doubles that lie
// half-way between two floats, through std::from_chars. The stream is read through sgetn in
// blocks into one buffer allocated here, so the scanner reads ahead of the last value it gave;
// what the stream throws passes through.
class GridValueScanner {
public:
    // The bytes one read may bring; with the end mark and the bytes that eight-at-a-time scans
    // may look at past it, the buffer is 64 KiB.
    static constexpr std::size_t kBlockSize = (std::size_t{64} << 10) - 16;

    // blockSize (at least 1) is for tests, which take small blocks to place values across them.
    explicit GridValueScanner(std::streambuf& source, std::size_t blockSize = kBlockSize);
    ~GridValueScanner();
    GridValueScanner(const GridValueScanner&) = delete;
    GridValueScanner& operator=(const GridValueScanner&) = delete;

    // Reads up to out.size() values into out; how many it read. Fewer means the input ended or
    // the next text is not a number (AtEnd tells which); later calls then read nothing.
    std::size_t Next(std::span<float> out);
    // Whether the last Next stopped because nothing but white space was left.
    bool AtEnd() const noexcept { return atEnd_; }

private:
    enum class Outcome { Value, Refilled, Stopped };
    // The digits before and after the point of a value of that form ("2.987654": 1 and 6).
    struct Shape {
        constexpr Shape(unsigned w, unsigned f) noexcept
            : whole(w), places(f), wholeBytes((std::uint64_t{1} << (8 * w)) - 1) {}
        unsigned whole, places;
        std::uint64_t wholeBytes;  // the low `whole` bytes of a word
    };

    [[gnu::noinline]] Outcome ReadOther(const char* p, float& value);
    bool Refill(const char* keep);
    bool ReadLongValue(const char* start, float& value);

    std::streambuf& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;         // the block size
    const char* pos_ = nullptr;    // the next byte to scan
    const char* end_ = nullptr;    // the end of the bytes read, where the end mark lies
    bool sourceDone_ = false;      // sgetn gave nothing
    bool atEnd_ = false;
    bool stopped_ = false;         // at the end or at a text that is not a number
    Shape shape_{1, 6};            // of the last value of that form, tried first
};

// Hashes a std::string key by its characters, so an unordered table keyed by strings can be
// searched with a string_view (with std::equal_to<>), no string made for the lookup.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace cartovane::text
