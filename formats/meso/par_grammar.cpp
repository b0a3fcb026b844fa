/*
 * Line reading and dispatch for parameter files. ParLines reads each line into a fixed buffer and
 * splits it into tokens on demand. ParseParFile matches each line's keyword against the top rules
 * and, depending on what the rule opens, reads the lines after it. The Read helpers scan one value
 * from a token into an existing variable.
 */
#include "formats/meso/par_grammar.h"

#include "base/text.h"

namespace cartovane {

// line_ views buffer_, so each call invalidates every view taken from the line before it.
bool ParLines::Next() {
    if (!parser_.ReadString(buffer_, kLineBuffer)) return false;
    line_ = std::string_view(buffer_);
    return true;
}

// Example: for "grid 4 5 6", Token(2) is "5" and Token(7) is empty. An empty run means the end of
// the line was reached.
std::string_view ParLines::Token(std::size_t i) const {
    std::size_t pos = 0;
    for (;;) {
        while (pos < line_.size() && text::IsBlank(line_[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < line_.size() && !text::IsBlank(line_[pos])) ++pos;
        if (i-- == 0 || start == pos) return line_.substr(start, pos - start);
    }
}

// The offset is the end of the keyword within line_. What is returned keeps the blanks that follow
// the keyword.
std::string_view ParLines::Rest() const {
    const std::string_view key = Keyword();
    return line_.substr(static_cast<std::size_t>(key.data() + key.size() - line_.data()));
}

namespace {

const ParLineRule* FindRule(std::span<const ParLineRule> rules, std::string_view keyword) {
    for (const ParLineRule& rule : rules)
        if (rule.keyword.Matches(keyword)) return &rule;
    return nullptr;
}

}  // namespace

void ParseParFile(std::istream& in, std::span<const ParTopRule> rules) {
    ParLines lines(in);
    while (lines.Next()) {
        const std::string_view keyword = lines.Keyword();
        const ParTopRule* top = nullptr;
        for (const ParTopRule& rule : rules)
            if (rule.keyword.Matches(keyword)) {
                top = &rule;
                break;
            }
        if (!top) continue;
        switch (top->opens) {
            case ParTopRule::Opens::Counts:
                // The first line whose keyword is not listed is read by Next here but never
                // dispatched.
                while (lines.Next() && FindRule(top->lines, lines.Keyword())) {
                }
                break;
            case ParTopRule::Opens::Name:
                // The line after a Name keyword is used up even when it is not "name NAME". A
                // prefix of length 4 also accepts tokens such as "names".
                if (lines.Next() && ParKeyword{"name", 4}.Matches(lines.Keyword()) && !lines.Token(1).empty())
                    top->names->emplace_back(lines.Token(1));
                break;
            case ParTopRule::Opens::Section:
                while (lines.Next() && !lines.IsBlank())
                    if (const ParLineRule* rule = FindRule(top->lines, lines.Keyword()); rule && rule->read)
                        rule->read(lines);
                break;
        }
    }
}

// The position is thrown away, so any text after the number is ignored.
void ReadParInt(std::string_view token, int& value) {
    std::size_t pos = 0;
    text::ScanIntAuto(token, pos, value);
}

void ReadParFloat(std::string_view token, float& value) {
    std::size_t pos = 0;
    text::ScanReal(token, pos, value);
}

void ReadParGrid(std::string_view text, int& nx, int& ny, int& nz, float& spacing) {
    std::size_t pos = 0;
    // The chain stops at the first count that fails to scan, and the spacing is read only when all
    // three counts have been read.
    if (text::ScanIntAuto(text, pos, nx) && text::ScanIntAuto(text, pos, ny) && text::ScanIntAuto(text, pos, nz))
        text::ScanReal(text, pos, spacing);
}

}  // namespace cartovane
