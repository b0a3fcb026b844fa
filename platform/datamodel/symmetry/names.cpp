/*
 * Turns names into comparable keys and keeps a sorted alias list that maps each key to the
 * descriptions answering to it.
 */
#include "datamodel/symmetry/names.h"

#include <algorithm>

#include "base/text.h"

namespace xxSymmetryNames {

std::string Normalize(std::string_view name, std::string_view dropped) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (dropped.find(c) == std::string_view::npos) out += cartovane::text::ToLower(c);
    return out;
}

void AliasIndex::Add(std::string_view name, std::size_t index, int rank) {
    aliases_.push_back({Normalize(name), rank, index});
}

// A stable sort keeps aliases of one name in the order they were added, which is the order Find
// promises.
void AliasIndex::Sort() {
    std::stable_sort(aliases_.begin(), aliases_.end(), [](const Alias& a, const Alias& b) { return a.name < b.name; });
}

std::span<const AliasIndex::Alias> AliasIndex::Find(std::string_view name) const {
    const std::string key = Normalize(name);
    if (key.empty()) return {};
    struct ByName {
        bool operator()(const Alias& a, std::string_view b) const { return a.name < b; }
        bool operator()(std::string_view a, const Alias& b) const { return a < b.name; }
    };
    // ByName compares in both directions so equal_range can search the sorted aliases with a plain
    // string key; the span is only right after Sort has run.
    const auto [first, last] = std::equal_range(aliases_.begin(), aliases_.end(), std::string_view(key), ByName{});
    return {first, last};
}

}  // namespace xxSymmetryNames
