/*
 * Lays out each described value either as part of a plain text line or as a JSON member, depending
 * on whether the printer holds a JSON writer. Every value method offers the value to Member first.
 * With a JSON writer that settles it; without one, the value goes to Items, which places the key
 * or label, brackets and separators as Shown asks. Begin and End open and close a nested JSON
 * object and must be called in pairs.
 */
#include "tools/cartovane/output.h"

#include <charconv>
#include <ranges>

namespace cartovane::tool {

template <class Write>
bool DescriptionPrinter::Member(std::string_view key, const Shown& shown, Write write) {
    // Without a JSON writer the caller prints the plain line instead. With one, true comes back
    // even when plainOnly leaves the member out, so such a value appears in neither form.
    if (!json_) return false;
    if (!shown.plainOnly) {
        json_->Key(key);
        write(*json_);
    }
    return true;
}

template <class Range, class Item>
void DescriptionPrinter::Items(std::string_view key, const Shown& shown, const Range& items, Item item) {
    // With nothing to list there are no brackets or separators: only a space and the key (not the
    // label) through Begin, or nothing at all when the key is hidden.
    if (std::ranges::empty(items)) {  // its key alone
        if (shown.key != Shown::kNone) Begin(key, shown);
        return;
    }
    // Every value starts with a space so that it follows on the same line. Items 1 and 2 with
    // kBefore, label "n" and brackets "[]" give " n [1", then the separator, then "2]".
    out_.Put(' ');
    const std::string_view shownKey = shown.label.empty() ? key : shown.label;
    if (shown.key == Shown::kBefore) {
        out_.Put(shownKey);
        out_.Put(' ');
    }
    if (!shown.brackets.empty()) out_.Put(shown.brackets.front());
    bool first = true;
    for (const auto& value : items) {
        if (!first) out_.Put(shown.separator);
        first = false;
        item(value);
    }
    if (!shown.brackets.empty()) out_.Put(shown.brackets.back());
    if (shown.key == Shown::kAfter) {
        out_.Put(' ');
        out_.Put(shownKey);
    }
}

void DescriptionPrinter::Text(std::string_view key, const Shown& shown, std::string_view value) {
    if (Member(key, shown, [&](JsonWriter& json) { json.String(value); })) return;
    Items(key, shown, std::span(&value, 1), [&](std::string_view text) { out_.Put(text); });
}

void DescriptionPrinter::Texts(std::string_view key, const Shown& shown, std::span<const std::string> values) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Strings(values); })) return;
    Items(key, shown, values, [&](std::string_view text) { out_.Put(text); });
}

void DescriptionPrinter::PlainNumber(const Shown& shown, double value) {
    // Without general, four decimals: 2.5 gives "2.5000". With it, 0.1 gives "0.1" and 1234567
    // gives "1.23457e+06".
    if (!shown.general) return out_.Fixed4(value);
    // As a stream prints a double: "%g", six significant digits.
    char text[32];
    const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
    out_.Put({text, static_cast<std::size_t>(end - text)});
}

void DescriptionPrinter::Number(std::string_view key, const Shown& shown, double value) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Number(value); })) return;
    Items(key, shown, std::span(&value, 1), [&](double number) { PlainNumber(shown, number); });
}

void DescriptionPrinter::Numbers(std::string_view key, const Shown& shown, std::span<const double> values) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Numbers(values); })) return;
    Items(key, shown, values, [&](double number) { PlainNumber(shown, number); });
}

void DescriptionPrinter::Integer(std::string_view key, const Shown& shown, std::int64_t value) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Integer(value); })) return;
    Items(key, shown, std::span(&value, 1), [&](std::int64_t number) { out_.Put(text::NumberChars(number)); });
}

void DescriptionPrinter::Integers(std::string_view key, const Shown& shown, std::span<const int> values) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Integers(values); })) return;
    Items(key, shown, values, [&](int number) { out_.Integer(number); });
}

void DescriptionPrinter::Flag(std::string_view key, const Shown& shown, bool value) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Bool(value); })) return;
    const std::string_view text = value ? "true" : "false";
    Items(key, shown, std::span(&text, 1), [&](std::string_view t) { out_.Put(t); });
}

void DescriptionPrinter::Point(std::string_view key, const Shown& shown, const xxPoint3d& value) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Point(value); })) return;
    // Plain text goes through Points, whose own Member call answers false again, so one point
    // shows as "(x, y, z)" with four decimals for each coordinate.
    Points(key, shown, std::span(&value, 1));
}

void DescriptionPrinter::Points(std::string_view key, const Shown& shown, std::span<const xxPoint3d> values) {
    if (Member(key, shown, [&](JsonWriter& json) {
            json.BeginArray();
            for (const xxPoint3d& p : values) json.Point(p);
            json.EndArray();
        }))
        return;
    Items(key, shown, values, [&](const xxPoint3d& p) {
        out_.Put('(');
        out_.Fixed4(p.x);
        out_.Put(", ");
        out_.Fixed4(p.y);
        out_.Put(", ");
        out_.Fixed4(p.z);
        out_.Put(')');
    });
}

void DescriptionPrinter::Id(std::string_view key, const Shown& shown, std::optional<int> id) {
    // An absent ID is null in JSON and "-" in plain text. A present one shows through Ids as "#"
    // and its number, e.g. "#12".
    if (Member(key, shown, [&](JsonWriter& json) { id ? json.Integer(*id) : json.Null(); })) return;
    if (id) return Ids(key, shown, std::span(&*id, 1));
    Text(key, shown, "-");
}

void DescriptionPrinter::Ids(std::string_view key, const Shown& shown, std::span<const int> ids) {
    if (Member(key, shown, [&](JsonWriter& json) { json.Integers(ids); })) return;
    Items(key, shown, ids, [&](int id) {
        out_.Put('#');
        out_.Integer(id);
    });
}

void DescriptionPrinter::Absent(std::string_view key) {
    // The plain line shows nothing for an absence, because Member's answer is not looked at here.
    Member(key, {}, [](JsonWriter& json) { json.Null(); });
}

void DescriptionPrinter::Begin(std::string_view key, const Shown& shown) {
    // In JSON a nested object opens under key, and the matching End closes it. In plain text a
    // space and the key head the values that follow, unless the key is hidden.
    if (Member(key, {}, [](JsonWriter& json) { json.BeginObject(); })) return;
    if (shown.key == Shown::kNone) return;
    out_.Put(' ');
    out_.Put(key);
}

void DescriptionPrinter::End() {
    if (json_) json_->EndObject();
}

}  // namespace cartovane::tool
