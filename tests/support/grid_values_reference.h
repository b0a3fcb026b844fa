// What the grid-value scanner is held to: `std::istringstream >> float` in the classic locale, and
// a stream buffer that hands out its text a few bytes per read, so that values straddle the
// scanner's blocks. Shared by its tests and its fuzz target.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <locale>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace cvtest {

// Hands out a text at most perRead bytes per sgetn.
class TrickleBuf : public std::streambuf {
public:
    TrickleBuf(std::string_view text, std::size_t perRead) : text_(text), perRead_(std::max<std::size_t>(perRead, 1)) {}

protected:
    std::streamsize xsgetn(char* out, std::streamsize n) override {
        const std::size_t take = std::min({static_cast<std::size_t>(n), perRead_, text_.size() - at_});
        std::memcpy(out, text_.data() + at_, take);
        at_ += take;
        return static_cast<std::streamsize>(take);
    }
    int_type underflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof(); }
    int_type uflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof(); }

private:
    std::string_view text_;
    std::size_t perRead_;
    std::size_t at_ = 0;
};

// The values read, bit for bit (so that -0 and 0 differ), and whether reading stopped at the
// end of the text (only white space left) or at a text that is not a number.
struct GridRead {
    std::vector<std::uint32_t> bits;
    bool atEnd = false;
    bool operator==(const GridRead&) const = default;
};

inline GridRead ReadByStream(std::string_view text) {
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    GridRead r;
    for (;;) {
        in >> std::ws;
        if (in.eof()) {
            r.atEnd = true;
            return r;
        }
        float f = 0;
        if (!(in >> f)) return r;
        r.bits.push_back(std::bit_cast<std::uint32_t>(f));
    }
}

// All values, asked for `batch` at a time, from blocks of blockSize bytes filled perRead bytes per
// read. stillStopped is false when a call after the scanner stopped read anything.
inline GridRead ReadByScanner(std::string_view text, std::size_t blockSize, std::size_t perRead, std::size_t batch,
                              bool& stillStopped) {
    TrickleBuf source(text, perRead);
    cartovane::text::GridValueScanner scanner(source, blockSize);
    GridRead r;
    std::vector<float> out(std::max<std::size_t>(batch, 1));
    for (;;) {
        const std::size_t n = scanner.Next(out);
        for (std::size_t i = 0; i < n; ++i) r.bits.push_back(std::bit_cast<std::uint32_t>(out[i]));
        if (n < out.size()) break;
    }
    stillStopped = scanner.Next(out) == 0;
    r.atEnd = scanner.AtEnd();
    return r;
}

}  // namespace cvtest
