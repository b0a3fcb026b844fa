// What the tool shows of an object beside its class, name, ID and properties. A class with values
// of its own describes them once (describe.cpp), value by value to a Description; the one printer,
// output.h's DescriptionPrinter, renders them as the object's plain line and as its JSON members.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "datamodel/geometry.h"
#include "datamodel/object.h"
#include "datamodel/symmetry/system.h"

namespace cartovane::tool {

// How the plain line shows a value, after a space: its key, then the value ("charge -0.8200"), or
// the value then the key ("4 vertices"), or the value alone. A list's items are joined by
// separator; brackets, when given, enclose the value ("(0 0 255 128)", "[Origin-2]").
struct Shown {
    enum Key { kBefore, kAfter, kNone } key = kBefore;
    char separator = ' ';
    std::string_view brackets = {};
    bool general = false;  // a number as a stream prints it ("%g") instead of "%.4f"
    // A value that JSON has under "properties" already: only the plain line shows it (not
    // for a record's Begin).
    bool plainOnly = false;
    // The plain line's key when it differs from the JSON member's ("type" for "beadType").
    std::string_view label = {};
};

// Receives a description value by value, each under its key, the name of its JSON member.
class Description {
public:
    virtual void Text(std::string_view key, const Shown& shown, std::string_view value) = 0;
    virtual void Texts(std::string_view key, const Shown& shown, std::span<const std::string> values) = 0;
    virtual void Number(std::string_view key, const Shown& shown, double value) = 0;
    virtual void Numbers(std::string_view key, const Shown& shown, std::span<const double> values) = 0;
    virtual void Integer(std::string_view key, const Shown& shown, std::int64_t value) = 0;
    virtual void Integers(std::string_view key, const Shown& shown, std::span<const int> values) = 0;
    // "true" or "false"; a JSON boolean.
    virtual void Flag(std::string_view key, const Shown& shown, bool value) = 0;
    virtual void Point(std::string_view key, const Shown& shown, const xxPoint3d& value) = 0;  // "(x, y, z)"
    virtual void Points(std::string_view key, const Shown& shown, std::span<const xxPoint3d> values) = 0;
    // Objects by ID: "#ID", and "-" (null) for none.
    virtual void Id(std::string_view key, const Shown& shown, std::optional<int> id) = 0;
    virtual void Ids(std::string_view key, const Shown& shown, std::span<const int> ids) = 0;
    // A value the object does not have: null in JSON, nothing on the plain line.
    virtual void Absent(std::string_view key) = 0;
    // The values up to End make one record: a JSON object, shown on the line after its key.
    virtual void Begin(std::string_view key, const Shown& shown) = 0;
    virtual void End() = 0;

protected:
    ~Description() = default;
};

// Every value the object's classes describe, in the order the forms show them.
void DescribeObject(const xxObject& object, Description& to);
// The "cell" record of a system with a lattice of two or three dimensions (lengths in the model's
// unit, angles in degrees); false, with nothing described, without one.
bool DescribeCell(const xxSymmetrySystem& system, Description& to);

}  // namespace cartovane::tool
