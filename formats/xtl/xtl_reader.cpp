/*
 * Parses XTL crystal text into an atom system with symmetry and adds it to a document tree.
 * ReadXtlFile drives the work: ReadSections walks the keyword lines (dimension, cell, symmetry) up
 * to the atom table, whose header ReadHeader maps to columns and whose rows ReadRows and TakeRow
 * store as Row records that share one names_ buffer. CheckCell then settles the cell values, a
 * plane or space group is resolved from operators, label or number with P1 as fallback, and atoms
 * are created with fractional coordinates turned Cartesian. Warnings are collected throughout and
 * posted only once the system is built. Everything accumulates in reader members that are never
 * reset, so one reader reads one file.
 */
#include "formats/xtl/xtl_reader.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/elements.h"
#include "sdk/text_parser.h"

namespace cartovane::xtl {

namespace tx = cartovane::text;

namespace {

// A crystallographic group has at most 192 operators in its conventional cell (Fm-3m); a longer
// list forms no group, and is not searched (the closure test is quadratic).
constexpr std::size_t kMaxOperators = 192;
// Cell lengths and angles at or below this value are rejected as faulty.
constexpr double kMinCellValue = 0.0001;
// Relative tolerance within which alpha, beta and gamma count as equal for a rhombohedral cell.
constexpr double kRhombohedralTolerance = 0.1;
constexpr float kUToB = 78.95683f;  // 8 pi^2
// The element number given to atoms whose name matches no known element.
constexpr int kLawrencium = 103;
constexpr std::size_t kCellValuesKept = 7;  // enough to tell "more than 6"

// Fails unless ParseExact succeeds and the result is finite, so NaN and infinity are rejected; on
// failure value is left unchanged.
bool Number(std::string_view token, double& value) {
    double v = 0;
    if (tx::ParseExact(token, v) != std::errc{} || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The float form, which also rejects a value that parses to infinity.
bool Number(std::string_view token, float& value) {
    float v = 0;
    if (tx::ParseExact(token, v) != std::errc{} || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Replaces the contents of tokens with the whitespace-separated fields of line, as views into
// line's characters.
void Tokenize(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    tx::Tokens split(line, tx::Tokens::kWhiteSpace);
    while (std::optional<std::string_view> token = split.Next()) tokens.push_back(*token);
}

// Returns nullopt at end of input; otherwise the line's length comes from GetLineLength.
std::optional<std::string_view> NextLine(CTextParser& parser) {
    const char* line = parser.ReadStringAlloc();
    if (!line) return std::nullopt;
    return std::string_view(line, parser.GetLineLength());
}

// A case-insensitive prefix test, so "CELL", "cell" and "Cellular" all match "CEL".
bool Keyword(std::string_view token, std::string_view prefix) { return tx::StartsWithNoCase(token, prefix); }

enum class Section { None, Title, Dimension, Cell, Symmetry, Atoms, Skip, End };

// Only the leading letters are compared. PBC is a synonym for CELL, and EOF or END both end the
// file.
Section SectionOf(std::string_view token) {
    if (Keyword(token, "TIT")) return Section::Title;
    if (Keyword(token, "DIM")) return Section::Dimension;
    if (Keyword(token, "CEL") || Keyword(token, "PBC")) return Section::Cell;
    if (Keyword(token, "SYM")) return Section::Symmetry;
    if (Keyword(token, "ATO")) return Section::Atoms;
    if (Keyword(token, "SKI")) return Section::Skip;
    if (Keyword(token, "EOF") || Keyword(token, "END")) return Section::End;
    return Section::None;
}

// Lines inside the atom table that are not rows: every section keyword but ATO.
bool IsNoRow(std::string_view token) {
    const Section section = SectionOf(token);
    return section != Section::None && section != Section::Atoms;
}

// Converts each operator to a transform matrix in the same order.
std::vector<xxTransformMatrix> Transforms(const std::vector<xxSymmetryOperator>& operators) {
    std::vector<xxTransformMatrix> transforms;
    transforms.reserve(operators.size());
    for (const xxSymmetryOperator& op : operators) transforms.push_back(xxSymmetryConvert::ToTransform(op));
    return transforms;
}

// Throws E_ABORT out through ReadXtlFile, so the tree is left untouched.
[[noreturn]] void Abort(std::string text) { throw Cfx::CfxResult(E_ABORT, std::move(text)); }

}  // namespace

// The first matching prefix wins. An unrecognized header token maps to Skip, so the column count
// still matches the row tokens. Example: "XFRAC" gives X, "CARZ" gives CartesianZ, and "LABEL"
// gives Skip.
Column ColumnOf(std::string_view token) {
    struct Code {
        std::string_view prefix;
        Column column;
    };
    // In this order, so that a token starting with X, Y or Z is always a coordinate.
    static constexpr Code kCodes[] = {
        {"NAM", Column::Name},         {"X", Column::X},
        {"Y", Column::Y},              {"Z", Column::Z},
        {"SCA", Column::Scattering},   {"OCC", Column::Occupancy},
        {"POT", Column::Potential},    {"CHA", Column::Charge},
        {"TEM", Column::Temperature},  {"SKI", Column::Skip},
        {"CARX", Column::CartesianX},  {"CARY", Column::CartesianY},
        {"CARZ", Column::CartesianZ},  {"BISO", Column::BIso},
        {"UISO", Column::UIso},        {"&", Column::Continued},
    };
    for (const Code& code : kCodes)
        if (Keyword(token, code.prefix)) return code.column;
    return Column::Skip;
}

// Maps a qualifier keyword by case-insensitive prefix to the qualifier text the group factories
// take; "origin_2" gives "Origin-2". An unrecognized word gives an empty view, meaning no
// qualifier.
std::string_view QualifierOf(std::string_view value) {
    struct Word {
        std::string_view prefix, qualifier;
    };
    static constexpr Word kWords[] = {
        {"A_UNIQUE", "A-Unique"}, {"B_UNIQUE", "B-Unique"},   {"C_UNIQUE", "C-Unique"},
        {"ORIGIN_1", "Origin-1"}, {"ORIGIN_2", "Origin-2"},   {"HEXAGONAL", "Hexagonal"},
        {"RHOMBOHEDRAL", "Rhombohedral"},
    };
    for (const Word& word : kWords)
        if (Keyword(value, word.prefix)) return word.qualifier;
    return {};
}

namespace {

// The part of an atom row's name that tells its element.
std::string_view ElementPart(std::string_view name) {
    // Cuts at the first digit or parenthesis: "Fe12" gives "Fe" and "O(1)" gives "O". A name that
    // starts with one of these, such as "12C", or that has none of them is kept whole.
    const std::size_t cut = name.find_first_of("0123456789()");
    return cut != 0 && cut != std::string_view::npos ? name.substr(0, cut) : name;
}

}  // namespace

// Sets the first letter upper case and the second lower case, so "CA1" looks up "Ca". A label that
// FindElement does not know is tried again as its first letter alone. An empty label gives null,
// and an element whose number is 0 counts as not found.
const xxElement* ElementOfName(std::string_view name) {
    name = ElementPart(name);
    std::string label(name);
    if (!label.empty()) label[0] = tx::ToUpper(label[0]);
    if (label.size() > 1) label[1] = tx::ToLower(label[1]);
    auto known = [](const xxElement* element) { return element && element->number != 0 ? element : nullptr; };
    if (const xxElement* element = known(xxElementFactory::FindElement(label))) return element;
    if (label.empty()) return nullptr;
    return known(xxElementFactory::FindElement(std::string_view(label).substr(0, 1)));
}

// Turns only the first digit followed by 'b' into a minus sign before that digit: "Fm3bm" becomes
// "Fm-3m".
std::string BarNotation(std::string_view label) {
    std::string out(label);
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i] == 'b' && tx::IsDigit(out[i - 1])) {
            const char digit = out[i - 1];
            out[i - 1] = '-';
            out[i] = digit;
            break;
        }
    }
    return out;
}

// The difference must lie within tolerance relative to both values. With 0.1, 90 and 99 match (9 ≤
// 9 and 9 ≤ 9.9) but 90 and 100 do not (10 > 9); two zeros match.
bool CloseStrong(double a, double b, double tolerance) {
    const double difference = std::fabs(a - b);
    return difference <= tolerance * std::fabs(a) && difference <= tolerance * std::fabs(b);
}

XTLReader::XTLReader(std::string documentName) : documentName_(std::move(documentName)) {}

// Builds before + document name + after, so each message names the file.
std::string XTLReader::WithName(std::string_view before, std::string_view after) const {
    std::string text(before);
    text += documentName_;
    text += after;
    return text;
}

// Warnings are only collected here; ReadXtlFile posts them all at its end.
void XTLReader::Warn(std::string text) { warnings_.push_back(std::move(text)); }

// ---- reading ------------------------------------------------------------------------------

void XTLReader::ReadSections(CTextParser& parser) {
    std::vector<std::string_view> tokens;
    // A file with no line at all aborts at once.
    std::optional<std::string_view> line = NextLine(parser);
    if (!line) Abort("The file appears to contain no structural data.");
    bool pending = false;  // tokens hold a line already read
    for (;;) {
        if (!pending) {
            if (!line) return;
            Tokenize(*line, tokens);
        }
        // The dispatch below runs on tokens whether they were read just now or were handed back by
        // ReadCell.
        pending = false;
        if (!tokens.empty()) {
            switch (SectionOf(tokens[0])) {
                case Section::Dimension:
                    ReadDimension(tokens);
                    ++sections_;
                    break;
                case Section::Cell:
                    // Passing tokens as both arguments works because ReadCell reads the keyword
                    // line before it overwrites pending. A true result means tokens now hold the
                    // next line, a section keyword that the next pass dispatches without reading
                    // another line.
                    pending = ReadCell(parser, tokens, tokens);
                    ++sections_;
                    break;
                case Section::Symmetry:
                    ReadSymmetry(tokens);
                    ++sections_;
                    break;
                case Section::Atoms:
                    // The table runs to the end of the file.
                    if (ReadHeader(parser)) {
                        // The ATOMS section counts only when its column header line exists.
                        ++sections_;
                        ReadRows(parser);
                    }
                    // Nothing after the atom table is read as a section, whether or not the header
                    // was found.
                    return;
                case Section::End:
                    return;
                // These lines are passed over and not counted, so a file holding only a title
                // aborts later as having no structural data.
                case Section::Title:
                case Section::Skip:
                case Section::None:
                    break;
            }
        }
        if (!pending) line = NextLine(parser);
    }
}

// A missing value parses as an empty view and aborts like a bad one; only 2 or 3 are accepted, and
// a later DIM line overrides an earlier one.
void XTLReader::ReadDimension(const std::vector<std::string_view>& tokens) {
    const std::string_view value = tokens.size() > 1 ? tokens[1] : std::string_view();
    int dimension = 0;
    if (tx::ParseExact(value, dimension) != std::errc{} || (dimension != 2 && dimension != 3))
        Abort(Cfx::CfxFormat("Invalid dimension (%1).", {value}));
    dimension_ = dimension;
    dimensionGiven_ = true;
}

bool XTLReader::ReadCell(CTextParser& parser, const std::vector<std::string_view>& keywordLine,
                         std::vector<std::string_view>& pending) {
    // Set even when no value follows, so CheckCell can warn about a CELL keyword with no values.
    cellGiven_ = true;
    // Resets cellFaulty_ on each call, so only the last line read decides it. Non-numbers and
    // values ≤ 0.0001 are skipped but mark the line faulty: "5 x 7" keeps 5 and 7 and is faulty.
    // At most seven values are kept across all CELL sections.
    auto take = [&](const std::vector<std::string_view>& tokens, std::size_t first) {
        std::size_t taken = 0;
        cellFaulty_ = false;
        for (std::size_t i = first; i < tokens.size(); ++i) {
            double value = 0;
            if (!Number(tokens[i], value) || value <= kMinCellValue) {
                cellFaulty_ = true;
                continue;
            }
            if (cell_.size() < kCellValuesKept) cell_.push_back(value);
            ++taken;
        }
        return taken;
    };
    // Values found on the keyword line itself end the section without reading on. A keyword line
    // holding only faulty tokens, such as "CELL abc", still reads the next line.
    if (take(keywordLine, 1) > 0) return false;
    // The values may stand on the next line, unless that line opens a section of its own.
    const std::optional<std::string_view> next = NextLine(parser);
    // At end of input the section ends with whatever was kept.
    if (!next) return false;
    std::vector<std::string_view> tokens;
    Tokenize(*next, tokens);
    // For example, a CELL line followed directly by SYMMETRY: that line goes back to ReadSections
    // instead of being read as values.
    if (!tokens.empty() && SectionOf(tokens[0]) != Section::None) {
        pending = std::move(tokens);
        return true;
    }
    // A blank next line leaves the cell empty and clears the fault flag.
    take(tokens, 0);
    return false;
}

// Reads the secondary keywords of a SYMMETRY line in any order; NUM, LAB and QU take the token
// that follows them.
void XTLReader::ReadSymmetry(const std::vector<std::string_view>& tokens) {
    const std::size_t n = tokens.size();
    for (std::size_t i = 1; i < n; ++i) {
        const std::string_view token = tokens[i];
        if (Keyword(token, "MA")) {
            // The rest of the line: nine rotation values row by row, then the translation.
            std::array<double, 12> values{};
            // A missing or unreadable value repeats the one before it, starting from 0; a short
            // line leaves the trailing slots at zero. For example, "MA 1 0 0 0 1 0 0 0 1 0.5 0.5"
            // gives the translation (0.5, 0.5, 0).
            double previous = 0;
            for (std::size_t j = i + 1, k = 0; j < n && k < values.size(); ++j, ++k) {
                double value = 0;
                if (Number(tokens[j], value)) previous = value;
                values[k] = previous;
            }
            std::array<double, 9> rotation{};
            std::array<double, 3> translation{};
            std::copy_n(values.begin(), 9, rotation.begin());
            std::copy_n(values.begin() + 9, 3, translation.begin());
            operators_.emplace_back(rotation, translation);
        } else if (Keyword(token, "OP")) {
            // Only flagged so ReadXtlFile can warn; the operators that follow are not read.
            operatorsKeyword_ = true;
        } else if (i + 1 < n) {
            if (Keyword(token, "NUM")) {
                const std::string_view value = tokens[++i];
                int number = 0;
                // 0 through 230 are accepted; 0 later counts as no number, since lookups need
                // number_ > 0.
                if (tx::ParseExact(value, number) != std::errc{} || number < 0 || number > 230)
                    Abort(Cfx::CfxFormat("Invalid symmetry number (%1).", {value}));
                number_ = number;
            } else if (Keyword(token, "LAB")) {
                const std::string_view value = tokens[++i];
                // A label starting with "(unknown)", in any case, leaves no label.
                label_ = Keyword(value, "(unknown)") ? std::string() : std::string(value);
            } else if (Keyword(token, "QU")) {
                // An unrecognized qualifier is stored as empty, meaning none.
                qualifier_ = std::string(QualifierOf(tokens[++i]));
            }
        }
    }
}

// Reads the line after ATOMS as the column header; returns false at end of input, and then no rows
// are read.
bool XTLReader::ReadHeader(CTextParser& parser) {
    std::vector<std::string_view> tokens;
    std::optional<std::string_view> line = NextLine(parser);
    if (!line) return false;
    // Appends one column per token and sets the flag for each kind of data present; for scattering
    // and continuation only the first column's index is kept.
    auto add = [&](std::string_view text) {
        Tokenize(text, tokens);
        for (std::string_view token : tokens) {
            const Column column = ColumnOf(token);
            const std::size_t index = columns_.size();
            switch (column) {
                case Column::X:
                case Column::Y:
                case Column::Z:
                    fractional_ = true;
                    break;
                case Column::CartesianX:
                case Column::CartesianY:
                case Column::CartesianZ:
                    cartesian_ = true;
                    break;
                case Column::Occupancy:
                    occupancy_ = true;
                    break;
                case Column::Charge:
                    charge_ = true;
                    break;
                case Column::Temperature:
                case Column::BIso:
                case Column::UIso:
                    temperature_ = true;
                    break;
                case Column::Scattering:
                    if (!scattering_) scatteringColumn_ = index;
                    scattering_ = true;
                    break;
                case Column::Continued:
                    if (!continued_) continuedColumn_ = index;
                    continued_ = true;
                    break;
                case Column::Name:
                case Column::Potential:
                case Column::Skip:
                    break;
            }
            columns_.push_back(column);
        }
    };
    add(*line);
    // A header with a "&" column continues on exactly one more line, and its columns are appended.
    if (continued_) {
        line = NextLine(parser);
        if (line) add(*line);
    }
    return true;
}

void XTLReader::ReadRows(CTextParser& parser) {
    std::vector<std::string_view> tokens;
    std::string joined;
    // A row holds a token of at least one character and a separator per column; beyond a
    // million rows the table grows as it fills.
    constexpr std::size_t kMostRowsReserved = std::size_t{1} << 20;
    // Skipped when there are no columns, which also avoids dividing by zero. For example,
    // 1,000,000 bytes over 5 columns reserves 100,000 rows.
    if (!columns_.empty()) rows_.reserve(std::min(expectedBytes_ / (2 * columns_.size()), kMostRowsReserved));
    for (std::optional<std::string_view> line = NextLine(parser); line; line = NextLine(parser)) {
        Tokenize(*line, tokens);
        // Blank lines and any section keyword line, END and EOF included, are passed over, so the
        // table runs to the end of the file.
        if (tokens.empty() || IsNoRow(tokens[0])) continue;
        if (continued_) {
            // The first line up to its "&", then the next line.
            if (tokens.size() < continuedColumn_ + 1) continue;
            // Copied into joined because the first line's characters need not outlive the next
            // read; the tokens then view joined until its next assign.
            joined.assign(*line);
            const std::optional<std::string_view> next = NextLine(parser);
            // A continued row cut off by the end of input is dropped.
            if (!next) return;
            joined += ' ';
            joined += *next;
            Tokenize(joined, tokens);
        }
        TakeRow(tokens);
    }
}

// Turns one row's tokens into a Row by the header's columns. A row with fewer tokens than columns
// is dropped silently and is not counted as skipped.
void XTLReader::TakeRow(std::vector<std::string_view>& tokens) {
    const std::size_t n = columns_.size();
    if (tokens.size() < n) return;
    // Merges the scattering token with the one after it and appends an empty token, so the later
    // columns line up again with the same token count. For example, with columns NAME X Y Z SCAT,
    // "Na1 0 0 0 Na 1+" stores "Na 1+". joined_ is a member so the merged view stays valid.
    if (scattering_ && tokens.size() > n && scatteringColumn_ + 1 < tokens.size()) {
        // A scattering factor written as two tokens ("Na 1+").
        const std::string_view first = tokens[scatteringColumn_];
        const std::string_view second = tokens[scatteringColumn_ + 1];
        joined_.assign(first);
        joined_ += ' ';
        joined_ += second;
        tokens[scatteringColumn_] = joined_;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(scatteringColumn_ + 1));
        tokens.emplace_back();
    }
    Row row;
    // Names share one buffer; a row keeps its name's offset and size in it, and this mark lets an
    // unreadable row roll its name back.
    const std::size_t namesBefore = names_.size();
    bool readable = true;
    for (std::size_t j = 0; j < n && readable; ++j) {
        const std::string_view token = tokens[j];
        switch (columns_[j]) {
            case Column::Name:
                names_.resize(namesBefore);  // a later name column wins
                names_.append(token);
                row.nameOffset = namesBefore;
                row.nameSize = token.size();
                break;
            case Column::X:
            case Column::Y:
            case Column::Z:
                // Indexes by the enumerator minus one, so X, Y and Z must stay consecutive,
                // starting at 1.
                readable = Number(token, row.fractional[static_cast<std::size_t>(columns_[j]) - 1]);
                break;
            case Column::CartesianX:
            case Column::CartesianY:
            case Column::CartesianZ:
                // Indexes from CartesianX, so the three Cartesian enumerators must stay
                // consecutive.
                readable = Number(token, row.cartesian[static_cast<std::size_t>(columns_[j]) -
                                                      static_cast<std::size_t>(Column::CartesianX)]);
                break;
            case Column::Occupancy:
                // An occupancy outside 0 to 1 inclusive makes the row unreadable.
                readable = Number(token, row.occupancy) && row.occupancy >= 0 && row.occupancy <= 1;
                break;
            case Column::Charge:
                readable = Number(token, row.charge);
                break;
            case Column::Temperature:
            case Column::BIso:
                readable = Number(token, row.temperature);
                break;
            // Converts U to B by 8π²: U = 0.01 gives B ≈ 0.79. A large finite U can overflow the
            // float, which the next check catches.
            case Column::UIso: {
                float u = 0;
                readable = Number(token, u);
                row.temperature = u * kUToB;
                readable = readable && std::isfinite(row.temperature);
                break;
            }
            case Column::Scattering:
            case Column::Potential:
            case Column::Skip:
            case Column::Continued:
                break;
        }
    }
    // One bad field drops the whole row, and its name is rolled back so the buffer holds only the
    // names of stored rows.
    if (readable) {
        rows_.push_back(row);
    } else {
        names_.resize(namesBefore);
        ++skippedRows_;
    }
}

// Settles cell_ to six values (3D) or three (2D), or leaves it for SetCell to ignore. Without a
// CELL keyword nothing changes, and the group's own cell stays.
void XTLReader::CheckCell() {
    if (!cellGiven_) return;
    const std::size_t n = cell_.size();
    const std::string warning =
        WithName("Unable to parse the cell information in the XTL file ", ".  Default cell parameters will be used.");
    // A declared 2D cell needs exactly a, b and gamma; any other count warns and is cleared.
    if (dimensionGiven_ && dimension_ == 2) {
        if (n != 3) {
            Warn(warning);
            cellWarned_ = true;
            cell_.clear();
        }
        return;
    }
    // Three clean values without a DIM line make the structure 2D.
    if (!dimensionGiven_ && n == 3 && !cellFaulty_) {
        dimension_ = 2;
        return;
    }
    // A seventh value is dropped without a warning.
    if (n > 6) {
        cell_.resize(6);
        return;
    }
    // Three values with no DIM line reach here only when a token was faulty; they return silently
    // with the dimension unchanged.
    if (n == 6 || (n == 3 && !dimensionGiven_)) return;
    // From here, a declared 3D cell with three values, or any cell with four, five, or fewer than
    // three values, warns.
    Warn(warning);
    cellWarned_ = true;
    // Pads only the new slots, so "CELL 5 6 7 90" becomes 5 6 7 90 90 90. Fewer than three values
    // stay as they are, and SetCell ignores them.
    if (n >= 3) cell_.resize(6, 90.0);  // the missing angles
}

// ---- symmetry -----------------------------------------------------------------------------

const xxSpaceGroupDescription* XTLReader::FindByName(std::string_view label, std::string_view qualifier) const {
    const xxSpaceGroupFactory& factory = xxSpaceGroupFactory::Instantiate();
    const xxSpaceGroupDescription* found = factory.FindSpaceGroupByName(label, qualifier);
    // A qualifier the group cannot carry (an origin choice of a group that has none) is ignored.
    if (!found && !qualifier.empty()) found = factory.FindSpaceGroupByName(label);
    return found;
}

// Works like FindByName: an unusable qualifier is dropped and the search repeated.
const xxSpaceGroupDescription* XTLReader::FindByNumber(int number, std::string_view qualifier) const {
    const xxSpaceGroupFactory& factory = xxSpaceGroupFactory::Instantiate();
    const xxSpaceGroupDescription* found = factory.FindSpaceGroupByNumber(number, qualifier);
    if (!found && !qualifier.empty()) found = factory.FindSpaceGroupByNumber(number);
    return found;
}

// Applies only to a group found in a setting whose qualifier starts with "Hexagonal". Angles 60,
// 60, 60 match, so rhombohedral axes are meant; 90, 90, 120 fail because 30 > 9.
bool XTLReader::IsRhombohedralCell(const xxSpaceGroupDescription& found) const {
    if (!found.GetQualifier().starts_with("Hexagonal") || cell_.size() < 6) return false;
    const double alpha = cell_[3], beta = cell_[4], gamma = cell_[5];
    return CloseStrong(alpha, beta, kRhombohedralTolerance) && CloseStrong(alpha, gamma, kRhombohedralTolerance);
}

// Checks the size limit and closure first, then point-group classification; each failure posts its
// own warning.
bool XTLReader::OperatorsFormACrystallographicGroup() {
    if (operators_.size() > kMaxOperators || !xxSymmetryUtility::IsGroupComplete(operators_)) {
        Warn(WithName("The symmetry matrices in the XTL file ", " do not appear to form a closed group."));
        return false;
    }
    if (!xxPointGroupFactory::Instantiate().FindPointGroupByOperatorClassification(operators_)) {
        Warn(WithName("The symmetry matrices in the XTL file ", " do not appear to form a crystallographic group."));
        return false;
    }
    return true;
}

// Tries the file's operators, then the label (with a bar-notation retry), then the number. A name
// or number match without a qualifier switches to the rhombohedral setting when the cell has
// rhombohedral angles. As a last resort it builds a group straight from operators that pass the
// group checks. A null result sends the caller to P1.
std::unique_ptr<xxSymmetryDefinition> XTLReader::ResolveSpaceGroup(xxSymmetrySystem& system) {
    const xxSpaceGroupFactory& factory = xxSpaceGroupFactory::Instantiate();
    const xxSpaceGroupDescription* found = nullptr;
    if (!operators_.empty() && operators_.size() <= kMaxOperators) found = factory.FindSpaceGroupByOperators(operators_);
    if (!found && !label_.empty()) {
        std::string label = label_;
        found = FindByName(label, qualifier_);
        // The bar-notation retry runs only when the label contains a 'b'.
        if (!found && label.find('b') != std::string::npos) {
            label = BarNotation(label);
            found = FindByName(label, qualifier_);
        }
        // The re-search takes the label that matched; when it finds nothing, the group stands.
        if (found && qualifier_.empty() && IsRhombohedralCell(*found))
            if (const xxSpaceGroupDescription* rhombohedral = factory.FindSpaceGroupByName(label, "Rhombohedral"))
                found = rhombohedral;
    }
    // A number of 0 means the file gave none.
    if (!found && number_ > 0) {
        found = FindByNumber(number_, qualifier_);
        if (found && qualifier_.empty() && IsRhombohedralCell(*found))
            if (const xxSpaceGroupDescription* rhombohedral = factory.FindSpaceGroupByNumber(number_, "Rhombohedral"))
                found = rhombohedral;
    }
    if (found) return xxSymmetryCreator::CreateSymmetryDefinition(*found, system);
    if (!operators_.empty() && OperatorsFormACrystallographicGroup())
        return std::make_unique<xxSpaceGroup>(system, Transforms(operators_), 0);
    return nullptr;
}

// Follows the same order as ResolveSpaceGroup, but without qualifiers, the bar-notation retry or
// the rhombohedral switch.
std::unique_ptr<xxSymmetryDefinition> XTLReader::ResolvePlaneGroup(xxSymmetrySystem& system) {
    const xxPlaneGroupFactory& factory = xxPlaneGroupFactory::Instantiate();
    const xxPlaneGroupDescription* found = nullptr;
    if (!operators_.empty() && operators_.size() <= kMaxOperators) found = factory.FindPlaneGroupByOperators(operators_);
    if (!found && !label_.empty()) found = factory.FindPlaneGroupByName(label_);
    if (!found && number_ > 0) found = factory.FindPlaneGroupByNumber(number_);
    if (found) return xxSymmetryCreator::CreateSymmetryDefinition(*found, system);
    if (!operators_.empty() && OperatorsFormACrystallographicGroup()) {
        try {
            return std::make_unique<xxPlaneGroup>(system, Transforms(operators_), 8);
        } catch (const Cfx::CfxResult&) {
            // Operators that move z make no plane group.
            Warn(WithName("The symmetry matrices in the XTL file ", " do not appear to form a crystallographic group."));
        }
    }
    return nullptr;
}

// Converts the angles from degrees and applies the cell only when its size matches: six values for
// a space group, three for a plane group. Otherwise the group's cell stays.
void XTLReader::SetCell(xxSymmetryDefinition& definition) {
    constexpr double kRadiansPerDegree = 0.017453292519943295;  // atan(1) / 45
    try {
        if (auto* space = dynamic_cast<xxSpaceGroup*>(&definition); space && cell_.size() == 6) {
            space->SetCellParameters(cell_[0], cell_[1], cell_[2], cell_[3] * kRadiansPerDegree,
                                     cell_[4] * kRadiansPerDegree, cell_[5] * kRadiansPerDegree, true);
        } else if (auto* plane = dynamic_cast<xxPlaneGroup*>(&definition); plane && cell_.size() == 3) {
            plane->SetCellParameters(cell_[0], cell_[1], cell_[2] * kRadiansPerDegree, true);
        }
    } catch (const Cfx::CfxResult&) {
        // Angles that close no cell: the group's own cell stays.
        if (!cellWarned_)
            Warn(WithName("Unable to parse the cell information in the XTL file ",
                          ".  Default cell parameters will be used."));
        // Shared with CheckCell, so at most one cell warning is given.
        cellWarned_ = true;
    }
}

bool XTLReader::ReadXtlFile(std::istream& in, xxTreeRoot* root, ISBDiagnosticsConnection* connection) {
    // A null root returns false before anything is read.
    if (!root) return false;
    CTextIOStreamParser parser(in);
    ReadSections(parser);
    // Counts only DIM, CELL, SYMMETRY and an ATOMS header, so a title-only file aborts here.
    if (sections_ == 0) Abort("The file appears to contain no structural data.");
    CheckCell();
    if (operatorsKeyword_)
        Warn(WithName("The secondary SYMMETRY keyword OPERATORS is present in the XTL file ",
                      ".  Use of this keyword is not currently supported.  You are advised to use the MATRIX "
                      "secondary keyword instead."));

    // Built apart and put into the tree whole, so a failure leaves the tree as it was.
    auto system = std::make_unique<xxMultiScaleSymmetrySystem>();
    // One text serves every fallback to P1.
    const std::string p1Warning = WithName("Unable to parse the symmetry information in the XTL file ", ".  Setting to P1.");
    // Builds P1, or the plane group "p 1" for 2D, on the same system.
    auto p1 = [&]() -> std::unique_ptr<xxSymmetryDefinition> {
        if (dimension_ == 2)
            return xxSymmetryCreator::CreateSymmetryDefinition(xxPlaneGroupFactory::Instantiate().GetPlaneGroupByName("p 1"),
                                                               *system);
        return xxSymmetryCreator::CreateSymmetryDefinition(xxSpaceGroupFactory::Instantiate().GetSpaceGroupByName("P1"),
                                                           *system);
    };
    // Applied to every definition used, fallbacks included, so P1 also gets the file's cell and
    // orientation.
    auto finish = [&](xxSymmetryDefinition& definition) {
        if (cartesian_)
            definition.SetOrientationConvention(dimension_ == 2 ? xxLatticeOrientation::kXY : xxLatticeOrientation::kXYZ);
        SetCell(definition);
    };
    std::unique_ptr<xxSymmetryDefinition> definition =
        dimension_ == 2 ? ResolvePlaneGroup(*system) : ResolveSpaceGroup(*system);
    // Nothing resolved: the fallback is P1 with a warning.
    if (!definition) {
        definition = p1();
        Warn(p1Warning);
    }
    finish(*definition);
    // A cell that the group's operators do not keep falls back to P1 with the same cell. That
    // replacement is not checked again.
    try {
        definition->CheckCellFitsGroup();
    } catch (const Cfx::CfxResult&) {
        // A cell the group's operators do not keep.
        definition = p1();
        Warn(p1Warning);
        finish(*definition);
    }

    // The count covers rows with an unreadable field, not rows dropped for having too few tokens.
    if (skippedRows_ > 0) {
        const std::string count = std::to_string(skippedRows_);
        Warn(skippedRows_ == 1 ? WithName("1 atom row of the XTL file ", " could not be read and was skipped.")
                               : count + WithName(" atom rows of the XTL file ", " could not be read and were skipped."));
    }

    // Taken from the final definition, so fractional coordinates use the cell actually set.
    const xxTransformMatrix toCartesian = definition->GetFractionalToCartesianTransform();
    std::size_t unknown = 0;
    // Rows of one element mostly come together: the last name's element is looked up once.
    std::optional<std::string_view> lastPart;
    const xxElement* lastElement = nullptr;
    for (const Row& row : rows_) {
        const std::string_view name = std::string_view(names_).substr(row.nameOffset, row.nameSize);
        const std::string_view part = ElementPart(name);
        // The lookup runs again only when the element part changes between rows.
        if (!lastPart || part != *lastPart) {
            lastElement = ElementOfName(part);
            lastPart = part;
        }
        const xxElement* element = lastElement;
        // A name with no known element becomes Lr and is counted for the warning below.
        if (!element) {
            ++unknown;
            element = xxElementFactory::FindElementByType(kLawrencium);
        }
        xxAtom3d& atom = system->CreateChild<xxAtom3d>();
        atom.SetElementNumber(element->number);
        // Fractional columns win when both kinds exist; with neither, the atom keeps its default
        // position and a warning follows.
        if (fractional_)
            atom.SetXYZ(toCartesian.Apply({row.fractional[0], row.fractional[1], row.fractional[2]}));
        else if (cartesian_)
            atom.SetXYZ({row.cartesian[0], row.cartesian[1], row.cartesian[2]});
        atom.SetName(std::string(name));
        if (occupancy_) atom.SetOccupancy(row.occupancy);
        if (charge_) atom.SetCharge(static_cast<double>(row.charge));
        if (temperature_) {
            atom.SetIsotropicTF(static_cast<double>(row.temperature), xxAtom3d::kTFFormatB);
            atom.SetAppliedTF(xxAtom3d::kIsotropicTF);
        }
    }

    constexpr double kTolerance = 0.05;
    try {
        // Build takes the definition, so later code must not use it.
        xxSymmetryChanger::Build(*system, std::move(definition), true, kTolerance, true);
    } catch (const Cfx::CfxResult&) {
        // The group cannot be built over these atoms (a cell too thin for the tolerance): P1, or
        // the build's own failure when even that cannot stand.
        std::unique_ptr<xxSymmetryDefinition> fallback = p1();
        Warn(p1Warning);
        finish(*fallback);
        // A failure here propagates, and the tree stays unchanged.
        xxSymmetryChanger::Build(*system, std::move(fallback), true, kTolerance, true);
    }
    try {
        system->GetSymmetryDisplay().GenerateDisplay();
    } catch (const Cfx::CfxResult&) {
        // What a view shows is not part of the model; a display too large to list stays empty.
    }

    if (unknown == 1)
        Warn(WithName("1 unknown atom was detected in the XTL file ",
                      ".  It has been classified as element type Lr.  You are advised to change this atom to a "
                      "more appropriate type before proceeding."));
    else if (unknown > 1)
        Warn(std::to_string(unknown) +
             WithName(" unknown atoms were detected in the XTL file ",
                      ".  They have been classified as element type Lr.  You are advised to change these atoms to "
                      "a more appropriate type before proceeding."));
    if (!fractional_ && !cartesian_)
        Warn(WithName("The XTL file ", " appears to have no coordinate information."));

    // The connection is checked only when there is something to post.
    if (!warnings_.empty()) Cfx::CheckNullDereference(connection);
    for (const std::string& warning : warnings_) {
        CfxBSTR text(warning);
        // A failed post aborts before adoption, leaving the tree as it was.
        if (FAILED(connection->PostMessage(SB_DIAG_WARNING, text.Get()))) Abort("Unable to log error message.");
    }
    // The system joins the tree only after every step above has succeeded.
    root->AdoptChild(std::move(system));
    return true;
}

}  // namespace cartovane::xtl
