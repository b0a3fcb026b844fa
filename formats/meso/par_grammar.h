// The line grammar of the parameter files that runs leave beside their output (".Dpd_par",
// ".Plurion_par"): one engine, and a keyword table per format.
//
// Lines are read up to 119 characters (the rest of a longer one is skipped); a line's keyword
// is its first blank- or tab-separated token, matched case-sensitively on a prefix of the
// literal's own length (or as the whole token). At the top level the first rule whose keyword
// matches decides what the line opens:
//   a section    the lines up to a blank line (or the end), each dispatched on the section's
//                rules; keywords not listed are skipped
//   a name       the next line, used up whatever it holds, adds a name when it is "name NAME"
//   counts       lines go on while their keyword matches one of the listed ones; the first line
//                that does not ends them and is used up with them
// Keywords listed nowhere are ignored at the top level.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/text_parser.h"

namespace cartovane {

// A keyword literal and how many of its characters a token must begin with; kWhole: the token
// must be the literal exactly.
struct ParKeyword {
    static constexpr std::size_t kWhole = std::string_view::npos;
    std::string_view literal;
    std::size_t length = kWhole;

    bool Matches(std::string_view keyword) const {
        return length == kWhole ? keyword == literal : keyword.substr(0, length) == literal.substr(0, length);
    }
};

// The lines of a parameter file and the blank- or tab-separated tokens of the line last read.
class ParLines {
public:
    static constexpr std::size_t kLineBuffer = 120;  // 119 characters and the NUL

    explicit ParLines(std::istream& in) : parser_(in) {}

    bool Next();
    // Token i of the line (0 is its keyword); empty when the line has fewer.
    std::string_view Token(std::size_t i) const;
    std::string_view Keyword() const { return Token(0); }
    bool IsBlank() const { return Keyword().empty(); }
    // What follows the keyword.
    std::string_view Rest() const;

private:
    CTextIOStreamParser parser_;
    char buffer_[kLineBuffer] = {};
    std::string_view line_;
};

// A keyword inside a section, and what its line gives.
struct ParLineRule {
    ParKeyword keyword;
    std::function<void(const ParLines&)> read;
};

// A keyword at the top level and what it opens.
struct ParTopRule {
    enum class Opens { Section, Name, Counts };
    ParKeyword keyword;
    Opens opens;
    std::vector<ParLineRule> lines;             // Section: its rules; Counts: the keywords that go on
    std::vector<std::string>* names = nullptr;  // Name: where the name goes
};

void ParseParFile(std::istream& in, std::span<const ParTopRule> rules);

// The values of a line, as the files' "%i" and "%f" read them: a token that does not begin with
// a number leaves value. Integers read as "%i" does (010 is 8, 0x10 is 16); one beyond int is
// malformed.
void ReadParInt(std::string_view token, int& value);
void ReadParFloat(std::string_view token, float& value);
// "%i %i %i %f" over text: the values up to the first that does not read.
void ReadParGrid(std::string_view text, int& nx, int& ny, int& nz, float& spacing);

}  // namespace cartovane
