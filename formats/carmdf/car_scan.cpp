/*
 * Text helpers for the CAR/MDF reader: they recognize the CAR and MDF header lines and periodicity
 * keywords, split fixed-column CAR atom lines into fields, derive a model's base name and its MDF
 * path, and decode MDF tokens such as column names, fractions, connection tokens, axis orders and
 * group qualifiers. None of them keeps state between calls. Many return string views into their
 * input or into static tables, so the caller's text must outlive the results. ReportFailure is the
 * one helper that touches the shared error state.
 */
#include "formats/carmdf/car_scan.h"

#include <algorithm>

#include "base/file_names.h"
#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "frame/clsids.h"

namespace cartovane::carscan {

// Bond types are kept as plain ints while parsing; these checks let them be cast straight to
// xxBondType later.
static_assert(kBondSingle == static_cast<int>(xxBondType::Single) &&
              kBondPartial == static_cast<int>(xxBondType::Partial) &&
              kBondDouble == static_cast<int>(xxBondType::Double) &&
              kBondTriple == static_cast<int>(xxBondType::Triple));

using text::EqualsNoCase;
using text::IsDigit;
using text::ScanDouble;
using text::ScanFloat;
using text::ScanInt;
using text::ScanString;
using text::StartsWithNoCase;

// ---- CAR ----

CarArchive ArchiveOf(std::string_view headerLine) noexcept {
    // A prefix match, so anything after the archive number on the header line is ignored.
    if (headerLine.starts_with("!KORVEN archive 3")) return CarArchive::Archive3;
    if (headerLine.starts_with("!KORVEN archive 2")) return CarArchive::Archive2;
    return CarArchive::None;
}

CarPeriodicity PeriodicityOf(std::string_view line) noexcept {
    // Case-insensitive prefix; "PBC=OFF" gives None here just as an unknown keyword would.
    if (StartsWithNoCase(line, "PBC=ON")) return CarPeriodicity::ThreeD;
    if (StartsWithNoCase(line, "PBC=2D")) return CarPeriodicity::TwoD;
    return CarPeriodicity::None;
}

bool IsKnownPeriodicity(std::string_view line) noexcept {
    // Telling "PBC=OFF" apart from an unknown line needs this extra test, since PeriodicityOf maps
    // both to None.
    return PeriodicityOf(line) != CarPeriodicity::None || StartsWithNoCase(line, "PBC=OFF");
}

// Skips the line's first token, then reads up to count numbers and stops at the first that does
// not read. "PBC 10 10 10 90 90 90 (P1)" with count 6 gives 6. A line with no token gives 0.
std::size_t ScanCellNumbers(std::string_view line, double* values, std::size_t count) noexcept {
    std::size_t pos = 0;
    if (!ScanString(line, pos)) return 0;
    std::size_t n = 0;
    while (n < count && ScanDouble(line, pos, values[n])) ++n;
    return n;
}

// Uses the last "(" and the last ")", so "PBC 5 5 5 90 90 90 (P21/c)" gives "P21/c". A "(" in the
// first column, or a ")" before the "(", gives nullopt.
std::optional<std::string_view> ParenthesisedName(std::string_view line) noexcept {
    const std::size_t open = line.rfind('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open < 1 || close < 1 || close < open)
        return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

const CarColumns& ColumnsOf(CarArchive archive) noexcept {
    static constexpr CarColumns archive3{6, 21, 36, 51, 56, 63, 71, 74, 63};
    static constexpr CarColumns archive2{5, 20, 35, 51, 55, 61, 64, 66, 61};
    // Any archive other than 2 gets the archive 3 layout.
    return archive == CarArchive::Archive2 ? archive2 : archive3;
}

void ParseAtomLine(std::string_view line, const CarColumns& columns, CarAtomFields& f) noexcept {
    // The fields are reset first, so nothing from the previous line survives in a field this line
    // lacks.
    f = CarAtomFields{};
    // Each field is scanned from its own column; one the line does not reach is absent.
    auto stringAt = [&](std::size_t column, std::size_t width) -> std::string_view {
        if (column >= line.size()) return {};
        std::size_t pos = column;
        return ScanString(line, pos, width).value_or(std::string_view{});
    };
    // A blank column reads as 0 with no complaint. Only the first axis whose text fails to convert
    // is recorded, with that text.
    auto coordinateAt = [&](std::size_t column, int axis, double& v) {
        std::size_t pos = column;
        if (column < line.size() && text::ScanReal(line, pos, v) == text::Conversion::Finite) return;
        v = 0;
        const std::string_view token = stringAt(column, std::string_view::npos);
        if (f.badAxis < 0 && !token.empty()) {
            f.badAxis = axis;
            f.badText = token;
        }
    };
    f.name = stringAt(0, 5);
    coordinateAt(columns.x, 0, f.x);
    coordinateAt(columns.y, 1, f.y);
    coordinateAt(columns.z, 2, f.z);
    f.residueName = stringAt(columns.residueName, 4);
    f.residueNumber = stringAt(columns.residueNumber, 7);
    // A line that ends at or before the short-line column has no type, element or charge: the type
    // is "?" and the charge stays 0.
    if (line.size() <= columns.shortLine) {
        f.type = "?";
        f.elementUnknown = true;
        return;
    }
    f.type = stringAt(columns.type, 7);
    const std::string_view element = stringAt(columns.element, 2);
    f.elementLength = element.size();
    for (std::size_t i = 0; i < element.size(); ++i) f.elementBuffer[i] = element[i];
    // The second letter of a two-letter element is lowered, so "CL" becomes "Cl".
    if (f.elementLength == 2) f.elementBuffer[1] = text::ToLower(f.elementBuffer[1]);
    std::size_t pos = columns.charge;
    // A missing or unreadable charge becomes 0.
    if (columns.charge >= line.size() || !ScanFloat(line, pos, f.charge)) f.charge = 0;
}

CarAtomKind AtomKindOf(std::string_view elementText) noexcept {
    // Any element text starting with "Du" is a dummy; only an exact "D" is deuterium.
    if (elementText.starts_with("Du")) return CarAtomKind::Dummy;
    if (elementText == "D") return CarAtomKind::Deuterium;
    return CarAtomKind::Element;
}

// ---- paths ----

std::string_view BaseName(std::string_view path) noexcept {
    // Only the lowercase ".car" and ".arc" suffixes are stripped: "dir/ab.car" gives "ab", but
    // "ab.CAR" keeps its extension.
    std::string_view name = path.substr(LastComponentStart(path));
    if (name.ends_with(".car"))
        name.remove_suffix(4);
    else if (name.ends_with(".arc"))
        name.remove_suffix(4);
    return name;
}

CompanionName CompanionPath(std::string_view path, std::string_view extension) {
    const std::string_view stem = PathWithoutExtension(path);
    // The flag records whether an extension was removed, that is, whether the stem is shorter than
    // the path.
    CompanionName out{std::string(stem), stem.size() < path.size()};
    out.path += extension;
    return out;
}

std::string CompanionMdfPath(std::string_view path) {
    // A path with an empty last component, such as one ending in a separator, gives an empty
    // string, so no MDF is looked for.
    if (LastComponentStart(path) == path.size()) return {};
    return CompanionPath(path, ".mdf").path;
}

// ---- MDF ----

int MdfFormatOf(std::string_view headerLine) noexcept {
    // Unknown headers give 0.
    if (headerLine.starts_with("!KORVEN molecular_data 4")) return 4;
    if (headerLine.starts_with("!KORVEN molecular_data 3")) return 3;
    return 0;
}

char ColumnCodeOf(std::string_view name) noexcept {
    static constexpr std::pair<std::string_view, char> codes[] = {
        {"element", 'e'},   {"atom_type", 'a'},      {"charge_group", 'g'}, {"isotope", 'i'},
        {"formal_charge", 'f'}, {"charge", 'c'},     {"switching_atom", 's'}, {"oop_flag", 'p'},
        {"chirality_flag", 'y'}, {"occupancy", 'o'}, {"xray_temp_factor", 't'}, {"connections", 'x'},
    };
    for (const auto& [n, code] : codes)
        if (n == name) return code;
    // 'U' stands for any column name not in the table.
    return 'U';
}

namespace {
// Digits from pos as a non-negative int; nullopt when there are none or they overflow.
std::optional<int> LeadingInt(std::string_view text, std::size_t pos) noexcept {
    int v = 0;
    // The digit check means a sign or any other character at pos gives nullopt rather than
    // whatever ScanInt would make of it.
    if (pos >= text.size() || !IsDigit(text[pos]) || !ScanInt(text, pos, v)) return std::nullopt;
    return v;
}
// Euclid's algorithm. Gcd(0, d) is d, so "0/4" reduces to 0/1.
int Gcd(int a, int b) noexcept {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}
}  // namespace

std::optional<Fraction> ParseFraction(std::string_view text) noexcept {
    // An empty text is zero, and a one-character text must be a single digit.
    if (text.empty()) return Fraction{0, 1};
    if (text.size() == 1) {
        if (!IsDigit(text[0])) return std::nullopt;
        return Fraction{text[0] - '0', 1};
    }
    // A minus at either end negates the value. "-3/6": the numerator is 3, the denominator 6, the
    // gcd 3, giving -1/2. "1/2-" gives -1/2 as well.
    const bool negative = text.front() == '-' || text.back() == '-';
    std::size_t pos = text.front() == '+' || text.front() == '-' ? 1 : 0;
    const std::optional<int> numerator = LeadingInt(text, pos);
    if (!numerator) return std::nullopt;
    int denominator = 1;
    // Without a slash the denominator is 1, so "12" gives 12/1. A zero or non-numeric denominator
    // fails.
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::optional<int> d = LeadingInt(text, slash + 1);
        if (!d || *d == 0) return std::nullopt;
        denominator = *d;
    }
    const int g = Gcd(*numerator, denominator);  // both non-negative, denominator positive
    const int n = *numerator / g;
    return Fraction{negative ? -n : n, denominator / g};
}

// The token is an optional "subunit:" prefix, then the partner name up to the first of "#%/,",
// then parts each led by one of those characters. "R1:C2%+1-10#3/2.0" gives sub-unit R1, partner
// C2, offsets {1,-1,0}, operator 3 and a double bond.
ConnectionToken ParseConnectionToken(std::string_view token) noexcept {
    ConnectionToken t;
    std::string_view rest = token;
    if (const std::size_t colon = token.find(':'); colon != std::string_view::npos) {
        t.subUnit = token.substr(0, colon);
        rest = token.substr(colon + 1);
    }
    auto nextDelimiter = [&](std::size_t from) {
        while (from < rest.size() && rest[from] != '#' && rest[from] != '%' && rest[from] != '/' && rest[from] != ',')
            ++from;
        return from;
    };
    std::size_t at = nextDelimiter(0);
    t.partner = rest.substr(0, at);
    while (at < rest.size()) {
        const char kind = rest[at];
        const std::size_t next = nextDelimiter(at + 1);
        const std::string_view part = rest.substr(at + 1, next - at - 1);
        switch (kind) {
            case '%': {
                t.hasOffsets = true;
                std::size_t p = 0;
                // Each offset is a single digit with an optional sign. At the first position that
                // is not a digit, the remaining offsets keep their defaults.
                for (int& offset : t.offsets) {
                    int sign = 1;
                    if (p < part.size() && (part[p] == '+' || part[p] == '-')) sign = part[p++] == '-' ? -1 : 1;
                    if (p >= part.size() || !IsDigit(part[p])) break;
                    offset = sign * (part[p++] - '0');
                }
                break;
            }
            case '#': {
                t.hasOperator = true;
                std::size_t p = 0;
                int number = 0;
                // An empty operator part keeps the default number. Text that does not read marks
                // the operator invalid.
                if (!part.empty()) {
                    if (ScanInt(part, p, number))
                        t.operatorNumber = number;
                    else
                        t.operatorValid = false;
                }
                break;
            }
            case '/': {
                // Only the first three characters are compared. Any other order, or none, means a
                // single bond.
                const std::string_view order = part.substr(0, 3);
                t.bondType = order == "2.0" ? kBondDouble : order == "1.5" ? kBondPartial : order == "3.0" ? kBondTriple
                                                                                                         : kBondSingle;
                break;
            }
            default:  // "," parts carry nothing the reader uses
                break;
        }
        at = next;
    }
    return t;
}

std::optional<int> OrientationFromAxisOrder(std::string_view axes) noexcept {
    static constexpr std::pair<std::string_view, int> table[] = {
        {"xyz", 3}, {"yzx", 15}, {"zxy", 9},  {"yxz", 6},  {"zyx", 0},  {"xzy", 12},
        {"xy", 19}, {"yx", 20},  {"xz", 22},  {"zx", 24},  {"yz", 26},  {"zy", 28},
    };
    // An exact, case-sensitive match against the table; any other axis text gives nullopt.
    for (const auto& [text, value] : table)
        if (text == axes) return value;
    return std::nullopt;
}

std::string_view QualifierFromMdf(std::string_view text) noexcept {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"A_UNIQUE", "A-Unique"}, {"B_UNIQUE", "B-Unique"},   {"C_UNIQUE", "C-Unique"},
        {"ORIGIN_1", "Origin-1"}, {"ORIGIN_2", "Origin-2"},   {"HEXAGONAL", "Hexagonal"},
        {"RHOMBOHEDRAL", "Rhombohedral"},
    };
    // A case-insensitive lookup; an unknown qualifier gives an empty view.
    for (const auto& [mdf, name] : table)
        if (EqualsNoCase(mdf, text)) return name;
    return {};
}

NamedGroup ParseNamedGroupLine(std::string_view line) noexcept {
    // With no parenthesised name the group is P1. A qualifier is looked for only in brackets after
    // the last ")": "(P2/m) [B_UNIQUE]" gives P2/m and B-Unique.
    NamedGroup g{"P1", {}};
    const std::optional<std::string_view> name = ParenthesisedName(line);
    if (!name) return g;
    g.name = *name;
    const std::size_t close = line.rfind(')');
    const std::size_t open = line.find('[', close);
    if (open == std::string_view::npos) return g;
    const std::size_t shut = line.find(']', open);
    if (shut == std::string_view::npos) return g;
    g.qualifier = QualifierFromMdf(line.substr(open + 1, shut - open - 1));
    return g;
}

HRESULT ReportFailure(std::int32_t messageId, std::string description) {
    // The error is reported and also stored, with its description, as the last error. E_UNEXPECTED
    // is returned for the caller to pass on.
    CfxReportError(E_UNEXPECTED, CLSID_CARImportExport, messageId);
    Cfx::SetLastError(Cfx::CfxResult(E_UNEXPECTED, std::move(description), messageId));
    return E_UNEXPECTED;
}

}  // namespace cartovane::carscan
