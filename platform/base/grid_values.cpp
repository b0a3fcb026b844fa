// GridValueScanner: the grid values of a text, read as `std::istream >> float` reads them.
#include <algorithm>
#include <streambuf>

#include "base/text.h"

namespace cartovane::text {

namespace {

constexpr bool IsExponentMark(char c) noexcept { return (c | 0x20) == 'e'; }

// The number text first..last, which has the form the scanner takes (sign, digits and point, an
// exponent with digits), correctly rounded to float. False when it lies beyond float's range;
// a value below the range reads as a subnormal or a zero of its sign, as strtof gives it.
bool Convert(const char* first, const char* last, float& value) noexcept {
    const bool negative = *first == '-';
    if (*first == '+') ++first;  // from_chars takes a "-" but no "+"
    float v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (end != last) return false;
    if (ec == std::errc::result_out_of_range) {
        const char* const digits = first + negative;
        v = detail::OutOfRange<float>({digits, static_cast<std::size_t>(last - digits)}, false, negative);
        if (std::isinf(v)) return false;
    } else if (ec != std::errc{}) {
        return false;
    }
    value = v;
    return true;
}

// A value whose text does not fit the buffer, taken piece by piece into a short text of the same
// value: its first kKept significant digits, a "1" after them when any digit dropped is not 0
// (which rounds as the dropped digits do: float's half-way points have fewer digits), and the
// exponent. The parts follow the scanner's reading of a value.
class LongValue {
public:
    // Takes what continues the value from [p, end); where it stopped (end when all of it did).
    const char* Feed(const char* p, const char* end) noexcept {
        for (; p != end; ++p) {
            const char c = *p;
            switch (part_) {
            case Part::Sign:
                part_ = Part::Whole;
                if (c == '-' || c == '+') {
                    negative_ = c == '-';
                    continue;
                }
                [[fallthrough]];
            case Part::Whole:
                if (IsDigit(c)) {
                    Digit(c, true);
                } else if (c == '.') {
                    part_ = Part::Fraction;
                } else if (!StartsExponent(c)) {
                    return p;
                }
                continue;
            case Part::Fraction:
                if (IsDigit(c)) {
                    Digit(c, false);
                } else if (!StartsExponent(c)) {
                    return p;
                }
                continue;
            case Part::ExponentSign:
                part_ = Part::ExponentDigits;
                if (c == '-' || c == '+') {
                    exponentNegative_ = c == '-';
                    continue;
                }
                [[fallthrough]];
            case Part::ExponentDigits:
                if (!IsDigit(c)) return p;
                exponentDigits_ = true;
                if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + (c - '0');
                continue;
            }
        }
        return end;
    }

    // Whether what was taken is a number in float's range, and its value.
    bool Value(float& value) const noexcept {
        if (!mantissaDigits_ || (part_ >= Part::ExponentSign && !exponentDigits_)) return false;
        if (kept_ == 0) {
            value = negative_ ? -0.0f : 0.0f;
            return true;
        }
        char text[kKept + 32];
        char* out = text;
        if (negative_) *out++ = '-';
        std::memcpy(out, digits_, kept_);
        out += kept_;
        std::int64_t count = static_cast<std::int64_t>(kept_);
        if (sticky_) {
            *out++ = '1';
            ++count;
        }
        // Far beyond float's range either way, whatever the digits; from_chars sees a short exponent.
        const std::int64_t exponent =
            std::clamp<std::int64_t>(point_ + (exponentNegative_ ? -exponent_ : exponent_) - count, -kExponentClamp,
                                     kExponentClamp);
        *out++ = 'e';
        out = std::to_chars(out, text + sizeof text, exponent).ptr;
        return Convert(text, out, value);
    }

private:
    enum class Part { Sign, Whole, Fraction, ExponentSign, ExponentDigits };
    static constexpr std::size_t kKept = 120;
    static constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;
    static constexpr std::int64_t kExponentClamp = 100'000;

    bool StartsExponent(char c) noexcept {
        if (!IsExponentMark(c) || !mantissaDigits_) return false;
        part_ = Part::ExponentSign;
        return true;
    }
    void Digit(char c, bool whole) noexcept {
        mantissaDigits_ = true;
        if (kept_ == 0 && c == '0') {  // before the first significant digit
            if (!whole) --point_;
            return;
        }
        if (kept_ < kKept)
            digits_[kept_++] = c;
        else if (c != '0')
            sticky_ = true;
        if (whole) ++point_;
    }

    Part part_ = Part::Sign;
    bool negative_ = false, mantissaDigits_ = false, sticky_ = false;
    bool exponentNegative_ = false, exponentDigits_ = false;
    char digits_[kKept];
    std::size_t kept_ = 0;
    std::int64_t point_ = 0;     // the value is 0.digits times ten to point_ + exponent
    std::int64_t exponent_ = 0;  // its magnitude, capped far beyond any that converts
};

}  // namespace

GridValueScanner::GridValueScanner(std::streambuf& source, std::size_t bufferSize)
    : source_(source),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(bufferSize, 2))),
      capacity_(std::max<std::size_t>(bufferSize, 2) - 1) {
    buffer_[0] = '\0';  // the end mark: no value continues over it
    pos_ = end_ = buffer_.get();
}

GridValueScanner::~GridValueScanner() = default;

// Keeps [keep, end_) at the front of the buffer and fills the rest, in as many reads as the source
// needs (so a value cut by a block is scanned again once per block at most); false when the
// source gave nothing (or had given nothing before).
bool GridValueScanner::Refill(const char* keep) {
    char* const buffer = buffer_.get();
    const auto kept = static_cast<std::size_t>(end_ - keep);
    if (kept != 0 && keep != buffer) std::memmove(buffer, keep, kept);
    std::size_t got = 0;
    while (!sourceDone_ && kept + got < capacity_) {
        const std::streamsize n =
            source_.sgetn(buffer + kept + got, static_cast<std::streamsize>(capacity_ - kept - got));
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else
            sourceDone_ = true;
    }
    buffer[kept + got] = '\0';
    pos_ = buffer;
    end_ = buffer + kept + got;
    return got != 0;
}

// A value that starts at the front of a full buffer and goes on past it.
bool GridValueScanner::ReadLongValue(const char* start, float& value) {
    LongValue number;
    const char* p = number.Feed(start, end_);
    while (p == end_) {
        if (!Refill(end_)) {
            p = pos_;
            break;
        }
        p = number.Feed(pos_, end_);
    }
    pos_ = p;
    return number.Value(value);
}

std::size_t GridValueScanner::Next(std::span<float> out) {
    if (stopped_) return 0;
    float* o = out.data();
    float* const oEnd = o + out.size();
    const char* p = pos_;
    while (o != oEnd) {
        while (IsScanSpace(*p)) ++p;
        if (p == end_) {
            if (!Refill(p)) {
                atEnd_ = stopped_ = true;
                break;
            }
            p = pos_;
            continue;
        }
        // Sign, digits, point, digits; the end mark stops each run.
        const char* const start = p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        const char* const whole = p;
        std::uint64_t mantissa = 0;  // wraps for more than 19 digits, which the fast path leaves
        while (IsDigit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        std::size_t count = static_cast<std::size_t>(p - whole), places = 0;
        if (*p == '.') {
            const char* const fraction = ++p;
            while (IsDigit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            places = static_cast<std::size_t>(p - fraction);
            count += places;
        }
        const char* last = p;
        bool exponent = false, exponentDigits = false;
        if (p != end_ && IsExponentMark(*p) && count != 0) {
            exponent = true;
            ++last;
            if (*last == '-' || *last == '+') ++last;
            const char* const digits = last;
            while (IsDigit(*last)) ++last;
            exponentDigits = last != digits;
        }
        if (last == end_ && !sourceDone_) {  // the value may go on in the next block
            if (start == buffer_.get() && last - start == static_cast<std::ptrdiff_t>(capacity_)) {
                float value;
                if (!ReadLongValue(start, value)) {
                    stopped_ = true;
                    break;
                }
                *o++ = value;
            } else {
                Refill(start);
            }
            p = pos_;
            continue;
        }
        if (count == 0 || (exponent && !exponentDigits)) {  // ".", "-", "e5", "1e", "1e+"
            pos_ = start;
            stopped_ = true;
            break;
        }
        // Up to 2^53 the digits are exact in double, as is ten to at most 19, so the division
        // rounds the value once; rounding that to float is exact too unless the double lies
        // half-way between two floats (the 29 bits float drops are 1 and 28 zeros).
        if (!exponent && count <= 19 && mantissa <= (std::uint64_t{1} << 53)) {
            const double v = static_cast<double>(mantissa) / detail::kExactPowersOfTen[places];
            if ((std::bit_cast<std::uint64_t>(v) & 0x1FFF'FFFF) != 0x1000'0000) {
                const auto f = static_cast<float>(v);
                *o++ = negative ? -f : f;
                p = last;
                continue;
            }
        }
        float value;
        if (!Convert(start, last, value)) {
            pos_ = start;
            stopped_ = true;
            break;
        }
        *o++ = value;
        p = last;
    }
    if (!stopped_) pos_ = p;
    return static_cast<std::size_t>(o - out.data());
}

}  // namespace cartovane::text
