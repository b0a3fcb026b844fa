/*
 * Writes a run's parameters as a line-based text file and a single step's frame as a little-endian
 * binary file. Both writers run every check before sending any byte to the stream, so a refused
 * input leaves the stream untouched. Each check goes through Refuse, which throws an E_INVALIDARG
 * CfxResult naming what cannot be held. The parameter text is gathered in a 64 KiB buffer and
 * written in blocks. The frame is written field by field after its total size has been checked
 * against the file-size limit.
 */
#include <set>

#include "base/byte_swap.h"
#include "base/text.h"
#include "granvex/granvex.h"
#include "granvex/granvex_layout.h"

namespace {

using namespace GranvexParserUtils;

[[noreturn]] void Refuse(const std::string& reason) {
    throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("A Granvex file cannot hold this: %1.", {reason}));
}

// GridProblem gives null for an acceptable grid and otherwise the reason text passed to Refuse.
void CheckGrid(const GranvexGrid& grid) {
    if (const char* problem = GridProblem(grid)) Refuse(problem);
}

// With unique set, a repeated id is refused; WriteFrame passes false, so a frame may repeat ids
// that a parameter file may not.
void CheckInclusions(std::span<const GranvexInclusion> inclusions, bool unique) {
    std::set<int> ids;
    for (const GranvexInclusion& inclusion : inclusions) {
        if (const char* problem = InclusionProblem(inclusion)) Refuse(problem);
        if (unique && !ids.insert(inclusion.id).second) Refuse("inclusion " + std::to_string(inclusion.id) + " twice");
    }
}

void Put(std::ostream& out, const void* bytes, std::size_t count) {
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

}  // namespace

void CGranvexWriter::WriteParameters(std::ostream& out, const Parameters& p) {
    namespace text = cartovane::text;
    // The name goes on one "name" line, so a line break inside it would start a line of its own.
    if (p.name.find_first_of("\r\n") != std::string::npos) Refuse("a run name with a line break");
    CheckGrid(p.grid);
    std::set<std::string_view> names;
    for (const std::string& field : p.fields) {
        if (const char* problem = FieldNameProblem(field)) Refuse(problem);
        // The set holds views into p.fields, which outlive the loop, so repeated names are caught
        // without copying them.
        if (!names.insert(field).second) Refuse("field \"" + field + "\" twice");
    }
    CheckInclusions(p.inclusions, true);

    // Lines gather in one buffer, written out a block at a time.
    std::string made;
    made.reserve(1 << 16);
    auto flush = [&](bool always) {
        // flush(false) writes only once 65536 bytes have gathered; flush(true) writes whatever is
        // left, even nothing.
        if (!always && made.size() < (1 << 16)) return;
        Put(out, made.data(), made.size());
        made.clear();
    };
    auto line = [&](std::string_view keyword, auto... values) {
        made += keyword;
        ((made += ' ', made += std::string_view(text::NumberChars(values))), ...);
        made += '\n';
        flush(false);
    };
    made += std::string(granvex::kParameterMagic) + " 1\n";
    // The trimmed name is written, and only when trimming leaves something.
    if (!text::TrimBlanks(p.name).empty()) made += "name " + std::string(text::TrimBlanks(p.name)) + "\n";
    line("grid", p.grid.nx, p.grid.ny, p.grid.nz, p.grid.spacing);
    for (const std::string& field : p.fields) {
        made += "field " + field + "\n";
        flush(false);
    }
    for (const GranvexInclusion& i : p.inclusions) line("inclusion", i.id, i.x, i.y, i.z, i.radius);
    flush(true);
}

void CGranvexWriter::WriteFrame(std::ostream& out, int step, const GranvexGrid& grid, std::span<const FrameField> fields,
                                std::span<const GranvexInclusion> inclusions) {
    CheckGrid(grid);
    CheckInclusions(inclusions, false);
    const std::uint64_t points = grid.Points();
    // The size in 64 bits with each term checked against the limit first, so that no sum wraps.
    std::uint64_t size = granvex::kHeaderSize;
    // Checks count against the room still left divided by each, so the product cannot wrap. With
    // 100 bytes left and each = 4, a count of 26 is refused because 26 > 25; each = 0 adds
    // nothing.
    auto grow = [&](std::uint64_t count, std::uint64_t each) {
        if (each && count > (granvex::kMaxFileSize - size) / each) Refuse("a file of more than 4294967295 bytes");
        size += count * each;
    };
    grow(inclusions.size(), granvex::kInclusionSize);
    for (const FrameField& field : fields) {
        // A frame's names are bytes: only their length is its layout's.
        if (field.name.empty() || field.name.size() > granvex::kMaxNameLength)
            Refuse("a field name of " + std::to_string(field.name.size()) + " bytes, not 1 to 255");
        // Each field costs a 4-byte length plus its name bytes, then 4 bytes per point.
        grow(1, 4 + field.name.size());
        grow(points, 4);
        if (field.values.size() != points)
            Refuse("field \"" + std::string(field.name) + "\" has " + std::to_string(field.values.size()) + " values for " +
                   std::to_string(points) + " points");
    }

    using cartovane::WriteLittleEndian;
    // Writing starts only here, after every check has passed.
    Put(out, granvex::kFrameMagic.data(), granvex::kFrameMagic.size());
    WriteLittleEndian(out, granvex::kVersion);
    for (std::int32_t value : {std::int32_t{step}, std::int32_t{grid.nx}, std::int32_t{grid.ny}, std::int32_t{grid.nz}})
        WriteLittleEndian(out, value);
    WriteLittleEndian(out, grid.spacing);
    WriteLittleEndian(out, static_cast<std::uint32_t>(fields.size()));
    WriteLittleEndian(out, static_cast<std::uint32_t>(inclusions.size()));
    for (const FrameField& field : fields) {
        WriteLittleEndian(out, static_cast<std::uint32_t>(field.name.size()));
        Put(out, field.name.data(), field.name.size());
        // The values follow right after the name, as one little-endian block.
        cartovane::WriteLittleEndianBlock(out, field.values);
    }
    for (const GranvexInclusion& i : inclusions) {
        WriteLittleEndian(out, std::int32_t{i.id});
        // Each inclusion is its 32-bit id and then x, y, z and radius as doubles.
        for (double value : {i.x, i.y, i.z, i.radius}) WriteLittleEndian(out, value);
    }
}
