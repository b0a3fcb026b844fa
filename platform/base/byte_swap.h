// Byte-order reversal of values read from binary files written on a machine of the other byte
// order (trajectories, coordinate files). The typed forms reverse one value in place; the raw
// form reverses each element of an unaligned run of elements on its own. Below them, reads of
// big-endian values, texts and blocks from a std::istream, and little-endian reads and writes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

namespace cartovane {

namespace detail {
inline std::uint16_t Reversed(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t Reversed(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t Reversed(std::uint64_t v) { return __builtin_bswap64(v); }

// The value's bytes reversed through an unsigned integer of its size (any trivially copyable T:
// an int, a float, a double).
template <class U>
inline void ReverseAt(void* at) {
    U bits;
    std::memcpy(&bits, at, sizeof bits);
    bits = Reversed(bits);
    std::memcpy(at, &bits, sizeof bits);
}
template <class U, class T>
inline void ReverseValue(T& value) {
    static_assert(sizeof(T) == sizeof(U) && std::is_trivially_copyable_v<T>);
    ReverseAt<U>(&value);
}
}  // namespace detail

// Byte 0 with 7, 1 with 6, 2 with 5, 3 with 4.
template <class T>
    requires(sizeof(T) == 8)
inline void ByteSwap8(T& value) {
    detail::ReverseValue<std::uint64_t>(value);
}
// Byte 0 with 3, 1 with 2.
template <class T>
    requires(sizeof(T) == 4)
inline void ByteSwap4(T& value) {
    detail::ReverseValue<std::uint32_t>(value);
}
// The two bytes exchanged.
template <class T>
    requires(sizeof(T) == 2)
inline void ByteSwap2(T& value) {
    detail::ReverseValue<std::uint16_t>(value);
}

// Reverses count elements of width bytes (2, 4 or 8) lying end to end at data, which need not
// be aligned. Width 1 has nothing to reverse; any other width leaves the bytes as they are and
// answers false.
inline bool ByteSwapEach(void* data, std::size_t width, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(data);
    auto each = [&](auto unit) {
        using U = decltype(unit);
        for (std::size_t i = 0; i < count; ++i) detail::ReverseAt<U>(bytes + i * sizeof(U));
        return true;
    };
    switch (width) {
    case 1: return true;
    case 2: return each(std::uint16_t{});
    case 4: return each(std::uint32_t{});
    case 8: return each(std::uint64_t{});
    default: return false;
    }
}

// ---- little-endian values in memory ----------------------------------------------------------
// A value stored least significant byte first (the layouts of this project's own binary files)
// at any alignment, as a reader finds it in a block it read; reversed on a big-endian machine.
template <class T>
    requires((sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8) && std::is_trivially_copyable_v<T>)
inline T LoadLittleEndian(const void* bytes) noexcept {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) ByteSwapEach(&value, sizeof value, 1);
    return value;
}
// ---- big-endian values from a stream -----------------------------------------------------------
// Stored most significant byte first, whatever the machine that wrote them. Each read takes the
// bytes with istream::read, so a short stream sets its failbit and eofbit as well as answering
// false.

// length bytes as they stand into text, which grows with what arrives, so a length beyond the
// stream costs no more memory than the stream holds. False, with text holding what was read,
// when the stream ended first.
inline bool ReadBytes(std::istream& in, std::string& text, std::size_t length) {
    constexpr std::size_t kChunk = std::size_t{64} << 10;
    text.clear();
    while (text.size() < length) {
        const std::size_t at = text.size();
        const std::size_t step = std::min(kChunk, length - at);
        text.resize(at + step);
        in.read(text.data() + at, static_cast<std::streamsize>(step));
        text.resize(at + static_cast<std::size_t>(in.gcount()));
        if (!in) return false;
    }
    return !in.fail();
}

namespace detail {
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// A value stored in the given byte order, reversed when the machine's differs.
template <std::endian Stored, class T>
inline bool ReadOrdered(std::istream& in, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char bytes[sizeof(T)];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    if constexpr (std::endian::native != Stored) ByteSwapEach(bytes, sizeof bytes, 1);
    std::memcpy(&value, bytes, sizeof bytes);
    return true;
}
// values.size() values of 4 bytes each in one read, each reversed when the orders differ.
template <std::endian Stored, class T>
inline bool ReadOrderedBlock(std::istream& in, std::span<T> values) {
    if (values.size() > static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max()) / sizeof(T)) {
        in.setstate(std::ios::failbit);
        return false;
    }
    auto* raw = reinterpret_cast<char*>(values.data());
    in.read(raw, static_cast<std::streamsize>(values.size_bytes()));
    if constexpr (std::endian::native != Stored)
        ByteSwapEach(raw, sizeof(T), static_cast<std::size_t>(in.gcount()) / sizeof(T));
    return !in.fail();
}
template <class T>
inline bool ReadBigEndian(std::istream& in, T& value) {
    return ReadOrdered<std::endian::big>(in, value);
}
}  // namespace detail

// A signed 32-bit integer; false, the value left alone, when the stream ended first.
inline bool ReadBigEndianInt32(std::istream& in, std::int32_t& value) { return detail::ReadBigEndian(in, value); }
// An IEEE double (the bytes 40 08 00 00 00 00 00 00 are 3.0); false, the value left alone, when
// the stream ended first.
inline bool ReadBigEndianDouble(std::istream& in, double& value) { return detail::ReadBigEndian(in, value); }

// values.size() values of 4 bytes each (floats, 32-bit integers) in one read, reversed in place.
// False when the stream ended first: the whole values it gave are read, the rest unspecified.
template <class T>
    requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
inline bool ReadBigEndianBlock(std::istream& in, std::span<T> values) {
    return detail::ReadOrderedBlock<std::endian::big>(in, values);
}

// ---- little-endian values from a stream ----------------------------------------------------------
// Stored least significant byte first (our own binary layouts), read as the big-endian ones are.

// One integer or IEEE value of 1, 2, 4 or 8 bytes; false, the value left alone, when the stream
// ended first.
template <class T>
    requires(std::is_arithmetic_v<T>)
inline bool ReadLittleEndian(std::istream& in, T& value) {
    return detail::ReadOrdered<std::endian::little>(in, value);
}

// values.size() values of 4 bytes each in one read, reversed in place on a big-endian machine.
// False when the stream ended first: the whole values it gave are read, the rest unspecified.
template <class T>
    requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
inline bool ReadLittleEndianBlock(std::istream& in, std::span<T> values) {
    return detail::ReadOrderedBlock<std::endian::little>(in, values);
}

// ---- little-endian values to a stream ------------------------------------------------------------
// The writing side of the reads above; false once the stream has failed.
template <class T>
    requires(std::is_arithmetic_v<T>)
inline bool WriteLittleEndian(std::ostream& out, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof bytes);
    if constexpr (!detail::kLittleEndian) ByteSwapEach(bytes, sizeof bytes, 1);
    return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes), sizeof bytes));
}
// Values of 4 bytes each; on a little-endian machine in one write, as they lie.
template <class T>
    requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
inline bool WriteLittleEndianBlock(std::ostream& out, std::span<const T> values) {
    if constexpr (detail::kLittleEndian) {
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
    } else {
        for (const T& value : values) {
            unsigned char bytes[4];
            std::memcpy(bytes, &value, 4);
            ByteSwapEach(bytes, 4, 1);
            out.write(reinterpret_cast<const char*>(bytes), 4);
        }
    }
    return static_cast<bool>(out);
}

// How a text read went.
enum class TextRead {
    kRead,       // the whole text was read
    kShort,      // the stream ended inside the length or the text
    kBadLength,  // the length was negative or beyond the limit; nothing after it was read
};

// A text stored as a big-endian 32-bit length L followed by L bytes. A NUL among them ends the
// text (the bytes after it are read and dropped). maxLength is what the caller allows, such as
// the bytes left in the stream: a longer L is refused before anything is allocated for it.
// text is left empty unless the answer is kRead.
inline TextRead ReadBigEndianString(std::istream& in, std::string& text,
                                    std::uint64_t maxLength = std::numeric_limits<std::uint32_t>::max()) {
    text.clear();
    std::int32_t length = 0;
    if (!ReadBigEndianInt32(in, length)) return TextRead::kShort;
    if (length < 0 || static_cast<std::uint64_t>(length) > maxLength) return TextRead::kBadLength;
    if (!ReadBytes(in, text, static_cast<std::size_t>(length))) {
        text.clear();
        return TextRead::kShort;
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return TextRead::kRead;
}

}  // namespace cartovane
