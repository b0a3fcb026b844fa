#include "tools/cartovane/output.h"

#include <charconv>
#include <ranges>

namespace cartovane::tool {

bool DescriptionPrinter::Member(std::string_view key) {
    if (!json_) return false;
    json_->Key(key);
    return true;
}

template <class Range, class Item>
void DescriptionPrinter::Items(std::string_view key, const Shown& shown, const Range& items, Item item) {
    if (std::ranges::empty(items)) {  // its key alone
        if (shown.key != Shown::kNone) Begin(key, shown);
        return;
    }
    out_.Put(' ');
    if (shown.key == Shown::kBefore) {
        out_.Put(key);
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
        out_.Put(key);
    }
}

void DescriptionPrinter::Text(std::string_view key, const Shown& shown, std::string_view value) {
    if (Member(key)) return json_->String(value);
    Items(key, shown, std::span(&value, 1), [&](std::string_view text) { out_.Put(text); });
}

void DescriptionPrinter::Number(std::string_view key, const Shown& shown, double value) {
    if (Member(key)) return json_->Number(value);
    Items(key, shown, std::span(&value, 1), [&](double number) {
        if (!shown.general) return out_.Fixed4(number);
        // As a stream prints a double: "%g", six significant digits.
        char text[32];
        const char* end = std::to_chars(text, text + sizeof text, number, std::chars_format::general, 6).ptr;
        out_.Put({text, static_cast<std::size_t>(end - text)});
    });
}

void DescriptionPrinter::Integer(std::string_view key, const Shown& shown, std::int64_t value) {
    if (Member(key)) return json_->Integer(value);
    Items(key, shown, std::span(&value, 1), [&](std::int64_t number) { out_.Put(text::NumberChars(number)); });
}

void DescriptionPrinter::Integers(std::string_view key, const Shown& shown, std::span<const int> values) {
    if (Member(key)) return json_->Integers(values);
    Items(key, shown, values, [&](int number) { out_.Integer(number); });
}

void DescriptionPrinter::Point(std::string_view key, const Shown& shown, const xxPoint3d& value) {
    if (Member(key)) return json_->Point(value);
    Points(key, shown, std::span(&value, 1));
}

void DescriptionPrinter::Points(std::string_view key, const Shown& shown, std::span<const xxPoint3d> values) {
    if (Member(key)) {
        json_->BeginArray();
        for (const xxPoint3d& p : values) json_->Point(p);
        return json_->EndArray();
    }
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
    if (Member(key)) return id ? json_->Integer(*id) : json_->Null();
    if (id) return Ids(key, shown, std::span(&*id, 1));
    Text(key, shown, "-");
}

void DescriptionPrinter::Ids(std::string_view key, const Shown& shown, std::span<const int> ids) {
    if (Member(key)) return json_->Integers(ids);
    Items(key, shown, ids, [&](int id) {
        out_.Put('#');
        out_.Integer(id);
    });
}

void DescriptionPrinter::Begin(std::string_view key, const Shown& shown) {
    if (Member(key)) return json_->BeginObject();
    if (shown.key == Shown::kNone) return;
    out_.Put(' ');
    out_.Put(key);
}

void DescriptionPrinter::End() {
    if (json_) json_->EndObject();
}

}  // namespace cartovane::tool
