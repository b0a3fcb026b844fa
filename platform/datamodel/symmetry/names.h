// Lookups shared by the group factories (internal): names made comparable, an index of the names
// each description answers to, and the searches by number and by operators.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/symmetry/group.h"

namespace xxSymmetryNames {

// What a name drops before comparison: blanks, tabs and underscores; a qualifier word drops '-'
// as well ("B_UNIQUE" and "B-Unique" -> "bunique").
inline constexpr std::string_view kNameSpacing = " \t_";
inline constexpr std::string_view kQualifierSpacing = " \t_-";

// Lower case without the characters of dropped: "P 1 2_1/c 1" -> "p121/c1". Group symbols stay
// unambiguous without case because only their first letter is a capital.
std::string Normalize(std::string_view name, std::string_view dropped = kNameSpacing);

// The normalised names of a factory's descriptions, each with the description's index and a
// rank the factory gives it (lower wins).
class AliasIndex {
public:
    struct Alias {
        std::string name;  // normalised
        int rank = 0;
        std::size_t index = 0;
    };

    void Add(std::string_view name, std::size_t index, int rank = 0);
    // Once, after the last Add.
    void Sort();
    // The aliases of the name once normalised, in the order added; none for a name that
    // normalises to nothing.
    std::span<const Alias> Find(std::string_view name) const;

private:
    std::vector<Alias> aliases_;  // sorted by name once Sort is called
};

// The description numbered number, counting from 1; null outside the list.
template <class Description>
const Description* FindByNumber(std::span<const Description> descriptions, int number) {
    if (number < 1 || static_cast<std::size_t>(number) > descriptions.size()) return nullptr;
    return &descriptions[static_cast<std::size_t>(number - 1)];
}

// The first description whose group has exactly these operators (in any order, modulo
// whole-cell translations); null when there is none or the operators form no group.
template <class Description>
const Description* FindByOperators(std::span<const Description> descriptions,
                                   const std::vector<xxSymmetryOperator>& operators) {
    if (xxSymmetryGroup::CheckOperators(operators)) return nullptr;
    const xxSymmetryGroup group = xxSymmetryGroup::FromOperators(operators);
    for (const Description& d : descriptions)
        if (d.GetGroup().IsSameGroup(group)) return &d;
    return nullptr;
}

}  // namespace xxSymmetryNames
