// GridValueScanner: the grid values of a text, read as `std::istream >> float` reads them.
#include <algorithm>
#include <bit>
#include <streambuf>

#include "base/text.h"

namespace cartovane::text {

namespace {

constexpr bool IsExponentMark(char c) noexcept { return (c | 0x20) == 'e'; }

// The end mark and the bytes after it that Load8 reads when it starts at most 8 bytes past a
// value's first character.
constexpr std::size_t kAfterEnd = 16;

// Eight characters as one word, the first in the lowest byte.
inline std::uint64_t Load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

constexpr std::uint64_t kEachByte = 0x0101'0101'0101'0101;

// How many of a word's characters, from the first, are digits: a byte is one when its high half
// is 3 and adding 6 keeps it so. A carry out of a byte of 0xFA or more reaches only the bytes
// after it, which follow a non-digit.
inline unsigned LeadingDigits(std::uint64_t word) noexcept {
    const std::uint64_t high = 0xF0 * kEachByte;
    const std::uint64_t other = ((word & high) | (((word + 6 * kEachByte) & high) >> 4)) ^ (0x33 * kEachByte);
    return other ? static_cast<unsigned>(std::countr_zero(other)) >> 3 : 8;
}

// The value of a word's first n (at most 8) characters, all digits, as an integer: they move to
// the top of the word, behind zeros, and pairs, fours and eights of digits combine in three
// multiplications. A borrow from a byte after the digits stays after them and is shifted out.
inline std::uint64_t DigitsValue(std::uint64_t word, unsigned n) noexcept {
    const unsigned half = 4 * (8 - n);  // two shifts: one by 64 would be undefined
    std::uint64_t v = ((word - '0' * kEachByte) << half) << half;
    v = v * 10 + (v >> 8);
    const std::uint64_t mask = 0x0000'00FF'0000'00FF;
    return (((v & mask) * (100 + (1'000'000ull << 32))) + (((v >> 16) & mask) * (1 + (10'000ull << 32)))) >> 32;
}

constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000};
constexpr float kFloatPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// A decimal text of at most 19 digits and no exponent, its digits as the integer mantissa and
// places of them after the point: up to 2^53 the digits are exact in double, as is ten to at most
// 19, so the division rounds the value once; rounding that to float is exact too unless the
// double lies half-way between two floats (the 29 bits float drops are 1 and 28 zeros). False
// for the texts this does not convert exactly.
inline bool ShortDecimal(std::uint64_t mantissa, std::size_t places, float& value) noexcept {
    if (mantissa > (std::uint64_t{1} << 53)) return false;
    const double v = static_cast<double>(mantissa) / detail::kExactPowersOfTen[places];
    if ((std::bit_cast<std::uint64_t>(v) & 0x1FFF'FFFF) == 0x1000'0000) return false;
    value = static_cast<float>(v);
    return true;
}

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

GridValueScanner::GridValueScanner(std::streambuf& source, std::size_t blockSize)
    : source_(source),
      // Zeroed, so that what a scan of eight bytes sees past the end mark is defined.
      buffer_(std::make_unique<char[]>(std::max<std::size_t>(blockSize, 1) + kAfterEnd)),
      capacity_(std::max<std::size_t>(blockSize, 1)) {
    pos_ = end_ = buffer_.get();  // buffer_[0] is the end mark: no value continues over it
}

GridValueScanner::~GridValueScanner() = default;

// Keeps [keep, end_) at the front of the buffer and fills the rest, in as many reads as the source
// needs (so a value cut by a block is scanned again once per block at most); false when the
// source gave nothing (or had given nothing before).
bool GridValueScanner::Refill(const char* keep) {
    char* const buffer = buffer_.get();
    const auto kept = static_cast<std::size_t>(end_ - keep);
    if (kept != 0 && keep != buffer) std::memmove(buffer, keep, kept);
    std::size_t size = kept;
    pos_ = buffer;
    end_ = buffer + size;
    buffer[size] = '\0';  // the block is whole after every step, should a read throw
    while (!sourceDone_ && size < capacity_) {
        const std::streamsize n = source_.sgetn(buffer + size, static_cast<std::streamsize>(capacity_ - size));
        if (n > 0)
            size += static_cast<std::size_t>(n);
        else
            sourceDone_ = true;
        buffer[size] = '\0';
        end_ = buffer + size;
    }
    return size != kept;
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
    Shape shape = shape_;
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
        // A grid's values mostly share one shape, so the shape of the last value is tried first:
        // its digits before and after the point, eight characters at a time, and white space after
        // them. The value's end then follows from the shape, not from the characters, and the scan
        // of one value need not wait for the one before it. The end mark stops every run of digits
        // before it and is no white space, so a shape that fits lies within the block.
        const auto shaped = [&](const char* digits, float& value) __attribute__((always_inline)) -> const char* {
            const std::uint64_t head = Load8(digits), tail = Load8(digits + shape.whole + 1);
            const char* const after = digits + shape.whole + 1 + shape.places;
            if (LeadingDigits(head) != shape.whole || static_cast<char>(head >> (8 * shape.whole)) != '.' ||
                LeadingDigits(tail) != shape.places || !IsScanSpace(static_cast<char>(tail >> (8 * shape.places))))
                return nullptr;
            const unsigned count = shape.whole + shape.places;
            const std::uint64_t mantissa =
                count <= 8 ? DigitsValue((head & shape.wholeBytes) | (tail << (8 * shape.whole)), count)
                           : DigitsValue(head, shape.whole) * kIntegerPowersOfTen[shape.places] +
                                 DigitsValue(tail, shape.places);
            if (count <= 7) {
                // Both exact in float (below 2^24), so the one rounding is float's own.
                value = static_cast<float>(mantissa) / kFloatPowersOfTen[shape.places];
            } else if (!ShortDecimal(mantissa, shape.places, value)) {
                Convert(digits, after, value);  // never fails here
            }
            return after + 1;  // and the white space after it
        };
        // A sign is tested only when the shape does not fit at once, so that its test is a
        // branch, which the processor predicts, and not a step in finding the next value.
        float value;
        if (const char* after = shaped(p, value)) {
            *o++ = value;
            p = after;
            continue;
        }
        if (*p == '-') {
            if (const char* after = shaped(p + 1, value)) {
                *o++ = -value;
                p = after;
                continue;
            }
        }
        const Outcome outcome = ReadOther(p, value);
        p = pos_;
        if (outcome == Outcome::Stopped) break;
        if (outcome == Outcome::Value) *o++ = value;
        shape = shape_;
    }
    if (!stopped_) pos_ = p;
    return static_cast<std::size_t>(o - out.data());
}

// Any value of another shape, a character at a time: sign, digits, point, digits, exponent.
// Reads the value at p and leaves pos_ past it (Value); or refills the block and leaves pos_ at
// the value in it (Refilled); or stops, pos_ at the text that is no number (Stopped).
GridValueScanner::Outcome GridValueScanner::ReadOther(const char* p, float& value) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const whole = p;
    std::uint64_t mantissa = 0;  // wraps for more than 19 digits, which ShortDecimal leaves
    while (IsDigit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    const auto wholeDigits = static_cast<std::size_t>(p - whole);
    std::size_t places = 0;
    const bool point = *p == '.';
    if (point) {
        const char* const fraction = ++p;
        while (IsDigit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        places = static_cast<std::size_t>(p - fraction);
    }
    const std::size_t count = wholeDigits + places;
    bool exponent = false, exponentDigits = false;
    if (p != end_ && IsExponentMark(*p) && count != 0) {
        exponent = true;
        ++p;
        if (*p == '-' || *p == '+') ++p;
        const char* const digits = p;
        while (IsDigit(*p)) ++p;
        exponentDigits = p != digits;
    }
    if (p == end_ && !sourceDone_) {  // the value may go on in the next block
        if (start == buffer_.get() && p - start == static_cast<std::ptrdiff_t>(capacity_)) {
            stopped_ = !ReadLongValue(start, value);
            return stopped_ ? Outcome::Stopped : Outcome::Value;
        }
        Refill(start);
        return Outcome::Refilled;
    }
    if (count == 0 || (exponent && !exponentDigits)) {  // ".", "-", "e5", "1e", "1e+"
        pos_ = start;
        stopped_ = true;
        return Outcome::Stopped;
    }
    if (!exponent && count <= 19 && ShortDecimal(mantissa, places, value)) {
        if (negative) value = -value;
        if (point && wholeDigits < 8 && places < 8) shape_ = Shape(static_cast<unsigned>(wholeDigits), static_cast<unsigned>(places));
    } else if (!Convert(start, p, value)) {
        pos_ = start;
        stopped_ = true;
        return Outcome::Stopped;
    }
    pos_ = p;
    return Outcome::Value;
}

}  // namespace cartovane::text
