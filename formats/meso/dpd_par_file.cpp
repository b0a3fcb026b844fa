#include "formats/meso/dpd_par_file.h"

#include <cstddef>
#include <string_view>

#include "base/text.h"
#include "sdk/text_parser.h"

namespace cartovane {
namespace {

constexpr std::size_t kLineBuffer = 120;  // 119 characters and the NUL

// The lines of the file and the blank- or tab-separated tokens of the line last read.
class ParLines {
public:
    explicit ParLines(std::istream& in) : parser_(in) {}

    bool Next() {
        if (!parser_.ReadString(buffer_, kLineBuffer)) return false;
        line_ = std::string_view(buffer_);
        return true;
    }
    // Token i of the line (0 is its keyword); empty when the line has fewer.
    std::string_view Token(std::size_t i) const {
        std::size_t pos = 0;
        for (;;) {
            while (pos < line_.size() && text::IsBlank(line_[pos])) ++pos;
            const std::size_t start = pos;
            while (pos < line_.size() && !text::IsBlank(line_[pos])) ++pos;
            if (i-- == 0 || start == pos) return line_.substr(start, pos - start);
        }
    }
    std::string_view Keyword() const { return Token(0); }
    bool IsBlank() const { return Keyword().empty(); }
    // What follows the keyword.
    std::string_view Rest() const {
        const std::string_view key = Keyword();
        return line_.substr(static_cast<std::size_t>(key.data() + key.size() - line_.data()));
    }

private:
    CTextIOStreamParser parser_;
    char buffer_[kLineBuffer] = {};
    std::string_view line_;
};

// Whether keyword begins as literal's first n characters do (the token may go on beyond them).
constexpr bool Matches(std::string_view keyword, std::string_view literal, std::size_t n) {
    return keyword.substr(0, n) == literal.substr(0, n);
}

// "%i" and "%f" of a value's token: a token that does not begin with a number leaves value.
void ReadInt(std::string_view token, int& value) {
    std::size_t pos = 0;
    text::ScanIntAuto(token, pos, value);
}
void ReadFloat(std::string_view token, float& value) {
    std::size_t pos = 0;
    text::ScanReal(token, pos, value);
}

// "name NAME" on the line after a "bead" or "molecule" line.
void ReadName(ParLines& lines, std::vector<std::string>& names) {
    if (!lines.Next() || !Matches(lines.Keyword(), "name", 4)) return;
    const std::string_view name = lines.Token(1);
    if (!name.empty()) names.emplace_back(name);
}

// "%i %i %i %f" over what follows "grid": the values up to the first that does not read.
void ReadGrid(std::string_view rest, DpdParInfo& info) {
    std::size_t pos = 0;
    if (text::ScanIntAuto(rest, pos, info.nx) && text::ScanIntAuto(rest, pos, info.ny) &&
        text::ScanIntAuto(rest, pos, info.nz))
        text::ScanReal(rest, pos, info.spacing);
}

}  // namespace

void ParseDpdParFile(std::istream& in, DpdParInfo& info) {
    ParLines lines(in);
    while (lines.Next()) {
        const std::string_view keyword = lines.Keyword();
        if (Matches(keyword, "quantities", 10)) {
            // The counts are not needed: the names tell them. The line that ends the section is
            // used up with it.
            while (lines.Next() && (Matches(lines.Keyword(), "beads", 5) || Matches(lines.Keyword(), "molecules", 1))) {
            }
        } else if (Matches(keyword, "bead", 4)) {
            ReadName(lines, info.beadNames);
        } else if (Matches(keyword, "molecule", 8)) {
            ReadName(lines, info.moleculeNames);
        } else if (Matches(keyword, "simulation", 10)) {
            while (lines.Next() && !lines.IsBlank()) {
                const std::string_view key = lines.Keyword();
                if (Matches(key, "density_frame", 13))
                    ReadInt(lines.Token(1), info.densityFrame);
                else if (Matches(key, "xyz_frame_multiple", 18))
                    ReadInt(lines.Token(1), info.xyzFrameMultiple);
            }
        } else if (Matches(keyword, "system", 6)) {
            while (lines.Next() && !lines.IsBlank()) {
                const std::string_view key = lines.Keyword();
                if (key == "density")
                    ReadFloat(lines.Token(1), info.density);
                else if (Matches(key, "grid", 4))
                    ReadGrid(lines.Rest(), info);
            }
        }
    }
}

}  // namespace cartovane
