/*
 * Reads either Granvex layout from an ISBStream into a GranvexParseInfo, and holds the validity
 * checks and the stream helpers the loaders share. Parse reads the first bytes to pick the layout.
 * A parameter file is fed line by line through StreamLines, with the magic bytes already read
 * replayed first, and each item is checked as it is met. A frame file has its counts bounded
 * against the stream's size before anything is allocated, then is walked field by field,
 * optionally keeping each name and value offset. A failed stream call throws the host's result,
 * and every layout fault throws E_UNEXPECTED with its reason.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/byte_swap.h"
#include "base/text.h"
#include "granvex/granvex.h"
#include "granvex/granvex_layout.h"
#include "sdk/text_parser.h"

namespace GranvexParserUtils {

// Returns the first failed rule as a static message, or null; both the parameter reader and the
// frame reader apply it.
const char* GridProblem(const GranvexGrid& grid) {
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1) return "grid counts must be at least 1";
    if (!std::isfinite(grid.spacing) || !(grid.spacing > 0.0)) return "grid spacing must be finite and above 0";
    return nullptr;
}

// Blanks inside a name are allowed; only blanks at either end are refused, detected by whether
// trimming shortens the name.
const char* FieldNameProblem(std::string_view name) {
    if (name.empty()) return "field name is empty";
    if (name.size() > granvex::kMaxNameLength) return "field name is longer than 255 bytes";
    if (cartovane::text::TrimBlanks(name).size() != name.size()) return "field name begins or ends with a blank";
    if (name.find_first_of("\r\n") != std::string_view::npos) return "field name holds a line break";
    return nullptr;
}

// An id of 0 is allowed, but the radius must be strictly positive, so a zero radius fails.
const char* InclusionProblem(const GranvexInclusion& inclusion) {
    if (inclusion.id < 0) return "inclusion id must be at least 0";
    if (!std::isfinite(inclusion.x) || !std::isfinite(inclusion.y) || !std::isfinite(inclusion.z))
        return "inclusion centre must be finite";
    if (!std::isfinite(inclusion.radius) || !(inclusion.radius > 0.0)) return "inclusion radius must be finite and above 0";
    return nullptr;
}

}  // namespace GranvexParserUtils

namespace granvex {

using namespace GranvexParserUtils;

void CheckStream(HRESULT hr) {
    if (FAILED(hr)) throw Cfx::MakeResultFromHresult(hr);
}

// Each call asks for at most 2^30 bytes so the request fits a ULONG; a read of 0 bytes is taken as
// the end and the short total is returned, while a failed call throws instead.
std::uint64_t ReadFully(ISBStream& stream, void* to, std::uint64_t count) {
    auto* bytes = static_cast<unsigned char*>(to);
    std::uint64_t got = 0;
    while (got < count) {
        const auto ask = static_cast<ULONG>(std::min<std::uint64_t>(count - got, 1u << 30));
        ULONG read = 0;
        CheckStream(stream.Read(bytes + got, ask, &read));
        if (read == 0) break;
        got += read;
    }
    return got;
}

// With offset 3000000000, the first seek sets 2147483647 and one relative seek adds 852516353; an
// offset below 2^31 needs only the single absolute seek.
void SeekTo(ISBStream& stream, std::uint64_t offset) {
    // Seek takes a signed 32-bit offset: positions from 2^31 on are reached in steps.
    constexpr std::uint64_t kStep = std::numeric_limits<LONG>::max();
    CheckStream(stream.Seek(static_cast<LONG>(std::min(offset, kStep)), SB_SEEK_SET, nullptr));
    for (std::uint64_t at = std::min(offset, kStep); at < offset;) {
        const std::uint64_t step = std::min(offset - at, kStep);
        CheckStream(stream.Seek(static_cast<LONG>(step), SB_SEEK_CUR, nullptr));
        at += step;
    }
}

}  // namespace granvex

namespace {

using namespace GranvexParserUtils;
namespace text = cartovane::text;

[[noreturn]] void FrameFault(const std::string& reason) {
    throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat("Granvex frame file: %1.", {reason}));
}

// ---- the parameter layout ----

// Lines from the stream, the bytes already taken to tell the layout first.
class StreamLines final : public CTextParser {
public:
    // taken must stay alive while lines are read; Parse's magic buffer does, since ParseParameters
    // returns before Parse does.
    StreamLines(ISBStream& stream, std::string_view taken) : stream_(stream), taken_(taken) {}

protected:
    // The replayed bytes are served before the stream is touched, so the first line arrives whole.
    std::size_t ReadBlock(char* destination, std::size_t size) override {
        if (!taken_.empty()) {
            const std::size_t n = std::min(size, taken_.size());
            std::memcpy(destination, taken_.data(), n);
            taken_.remove_prefix(n);
            return n;
        }
        return static_cast<std::size_t>(granvex::ReadFully(stream_, destination, size));
    }
    // Seeking the source is refused.
    bool SeekSource(std::uint64_t) override { return false; }

private:
    ISBStream& stream_;
    std::string_view taken_;
};

[[noreturn]] void LineFault(std::size_t line, const std::string& reason) {
    throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat("Granvex file, line %1: %2.", {std::to_string(line), reason}));
}

// The values of an item: exactly count tokens after the keyword.
std::vector<std::string_view> ItemValues(text::Tokens& tokens, std::size_t count, std::size_t line,
                                         std::string_view keyword) {
    // All remaining tokens are taken, so extra values fault as well as missing ones: "grid 4 4 4"
    // gives "grid takes 4 values".
    std::vector<std::string_view> values;
    while (std::optional<std::string_view> token = tokens.Next()) values.push_back(*token);
    if (values.size() != count)
        LineFault(line, Cfx::CfxFormat("%1 takes %2 values", {std::string(keyword), std::to_string(count)}));
    return values;
}

template <class N>
N NumberItem(std::string_view token, std::size_t line, const char* what) {
    N value{};
    // A failed parse names the item in the fault, as in "NX is not a number".
    if (text::ParseExact(token, value) != std::errc{}) LineFault(line, std::string(what) + " is not a number");
    return value;
}

constexpr std::size_t kMaxLine = 4096;

GranvexParseInfo ParseParameters(ISBStream& stream, std::string_view taken) {
    GranvexParseInfo info;
    info.layout = GranvexLayout::Parameters;
    StreamLines lines(stream, taken);
    lines.SetMaxLineLength(kMaxLine);
    bool named = false, gridded = false;
    std::set<std::string, std::less<>> names;
    std::set<int> ids;
    std::size_t line = 0;
    for (;;) {
        const char* read = nullptr;
        // Counted before the read, so a fault names the line being read.
        ++line;
        try {
            read = lines.ReadStringAlloc();
        } catch (const Cfx::CfxResult& failure) {
            // E_FAIL is reported as the over-long line; any other failure, a stream error among
            // them, passes through unchanged.
            if (failure.Hr() != E_FAIL) throw;
            LineFault(line, "line longer than 4096 bytes");
        }
        // A null line is the end of the file.
        if (!read) break;
        const std::string_view whole(read, lines.GetLineLength());
        text::Tokens tokens(whole, " \t");
        const std::optional<std::string_view> keyword = tokens.Next();
        if (line == 1) {
            const std::optional<std::string_view> version = tokens.Next();
            if (keyword != "granvex_par" || !version || tokens.Next()) LineFault(1, "expected \"granvex_par 1\"");
            if (*version != "1") LineFault(1, "unsupported version " + std::string(*version));
            continue;
        }
        if (!keyword || keyword->front() == '#') continue;
        if (*keyword == "name") {
            if (named) LineFault(line, "name given twice");
            named = true;
            // The name is the rest of the line with blanks trimmed, and it may be empty or hold
            // inner spaces.
            info.name = std::string(text::TrimBlanks(tokens.Rest()));
            if (info.name.find('\r') != std::string::npos) LineFault(line, "name holds a line break");
        } else if (*keyword == "grid") {
            if (gridded) LineFault(line, "grid given twice");
            gridded = true;
            const std::vector<std::string_view> v = ItemValues(tokens, 4, line, "grid");
            info.grid = {NumberItem<int>(v[0], line, "NX"), NumberItem<int>(v[1], line, "NY"),
                         NumberItem<int>(v[2], line, "NZ"), NumberItem<double>(v[3], line, "S")};
            if (const char* problem = GridProblem(info.grid)) LineFault(line, problem);
        } else if (*keyword == "field") {
            const std::string_view name = text::TrimBlanks(tokens.Rest());
            if (const char* problem = FieldNameProblem(name)) LineFault(line, problem);
            // Field names must be unique byte for byte.
            if (!names.emplace(name).second) LineFault(line, "field \"" + std::string(name) + "\" given twice");
            info.fields.push_back({std::string(name), 0});
        } else if (*keyword == "inclusion") {
            const std::vector<std::string_view> v = ItemValues(tokens, 5, line, "inclusion");
            const GranvexInclusion inclusion{NumberItem<int>(v[0], line, "ID"), NumberItem<double>(v[1], line, "X"),
                                             NumberItem<double>(v[2], line, "Y"), NumberItem<double>(v[3], line, "Z"),
                                             NumberItem<double>(v[4], line, "R")};
            if (const char* problem = InclusionProblem(inclusion)) LineFault(line, problem);
            // Validity is checked before uniqueness, and ids must be unique within the file.
            if (!ids.insert(inclusion.id).second) LineFault(line, "inclusion " + std::to_string(inclusion.id) + " given twice");
            info.inclusions.push_back(inclusion);
        } else {
            LineFault(line, "unknown item \"" + std::string(*keyword) + "\"");
        }
    }
    if (!gridded) LineFault(line - 1, "no grid item");
    return info;
}

// ---- the frame layout ----

GranvexParseInfo ParseFrame(ISBStream& stream, bool withDirectory, std::uint64_t size) {
    using granvex::kHeaderSize;
    // Parse has already consumed the 4 magic bytes, so they are put back here to keep the header
    // offsets matching the file.
    unsigned char header[kHeaderSize];
    std::memcpy(header, granvex::kFrameMagic.data(), 4);
    // Checking size against kHeaderSize also keeps size - at below from wrapping.
    if (granvex::ReadFully(stream, header + 4, kHeaderSize - 4) != kHeaderSize - 4 || size < kHeaderSize)
        FrameFault("the header is cut short");
    auto u32 = [&](std::size_t at) { return cartovane::LoadLittleEndian<std::uint32_t>(header + at); };
    auto i32 = [&](std::size_t at) { return cartovane::LoadLittleEndian<std::int32_t>(header + at); };
    if (u32(4) != granvex::kVersion) FrameFault("unsupported version " + std::to_string(u32(4)));
    GranvexParseInfo info;
    info.layout = GranvexLayout::Frame;
    info.step = i32(8);
    info.grid = {i32(12), i32(16), i32(20), cartovane::LoadLittleEndian<double>(header + 24)};
    if (const char* problem = GridProblem(info.grid)) FrameFault(problem);
    // Offsets in the header: version at 4, step at 8, counts at 12, 16 and 20, spacing at 24, then
    // the field count at 32 and the inclusion count at 36.
    const std::uint64_t fieldCount = u32(32), inclusionCount = u32(36);

    // Every count against the bytes left before anything is read or allocated.
    std::uint64_t at = kHeaderSize;
    const std::uint64_t left = size - at;
    const std::uint64_t xy = std::uint64_t(info.grid.nx) * std::uint64_t(info.grid.ny);
    std::uint64_t valueBytes = 0;
    if (fieldCount > 0) {
        // The check uses divisions so that 4 nx ny nz cannot overflow: with 1000 x 1000 x 1000 and
        // 1000000000 bytes left, xy is 1000000 and nz may be at most 250, so this faults.
        if (xy > left / 4 || std::uint64_t(info.grid.nz) > left / 4 / xy)
            FrameFault("a field of " + std::to_string(info.grid.nx) + " x " + std::to_string(info.grid.ny) + " x " +
                       std::to_string(info.grid.nz) + " values does not fit in the file");
        valueBytes = 4 * xy * std::uint64_t(info.grid.nz);
        // Each field takes at least a length word, a one-byte name and its values, which bounds
        // the count and the reserve below.
        const std::uint64_t smallest = 4 + 1 + valueBytes;
        if (fieldCount > left / smallest)
            FrameFault(std::to_string(fieldCount) + " fields do not fit in the file");
    }
    // This also bounds the record buffer allocated after the fields.
    if (inclusionCount > left / granvex::kInclusionSize)
        FrameFault(std::to_string(inclusionCount) + " inclusions do not fit in the file");
    if (withDirectory) info.fields.reserve(static_cast<std::size_t>(fieldCount));

    for (std::uint64_t f = 0; f < fieldCount; ++f) {
        unsigned char lengthBytes[4];
        if (granvex::ReadFully(stream, lengthBytes, 4) != 4) FrameFault("field " + std::to_string(f + 1) + " is cut short");
        at += 4;
        const std::uint32_t length = cartovane::LoadLittleEndian<std::uint32_t>(lengthBytes);
        if (length < 1 || length > granvex::kMaxNameLength)
            FrameFault("field " + std::to_string(f + 1) + " has a name of " + std::to_string(length) +
                       " bytes, not 1 to 255");
        // Everything still to come must fit at its smallest: this name and its values, each later
        // field with a one-byte name, and every inclusion record; the earlier bounds keep the sum
        // far below 2^64.
        if (size - at < length + valueBytes + (fieldCount - f - 1) * (5 + valueBytes) +
                            inclusionCount * granvex::kInclusionSize)
            FrameFault("field " + std::to_string(f + 1) + " does not fit in the file");
        if (withDirectory) {
            std::string name(length, '\0');
            if (granvex::ReadFully(stream, name.data(), length) != length)
                FrameFault("field " + std::to_string(f + 1) + " is cut short");
            // A field's values start right after its name, and at counts from the stream's start,
            // as SeekTo expects.
            info.fields.push_back({std::move(name), at + length});
        }
        at += length + valueBytes;
        // The seek skips the values, and the name as well when no directory is kept.
        granvex::SeekTo(stream, at);
    }

    // The records are read in one piece, 36 bytes each: an i32 id at 0 and doubles x, y, z and
    // radius at 4, 12, 20 and 28.
    std::vector<unsigned char> records(static_cast<std::size_t>(inclusionCount * granvex::kInclusionSize));
    if (granvex::ReadFully(stream, records.data(), records.size()) != records.size())
        FrameFault("the inclusions are cut short");
    info.inclusions.reserve(static_cast<std::size_t>(inclusionCount));
    for (std::size_t i = 0; i < inclusionCount; ++i) {
        const unsigned char* r = records.data() + i * granvex::kInclusionSize;
        const GranvexInclusion inclusion{cartovane::LoadLittleEndian<std::int32_t>(r),
                                         cartovane::LoadLittleEndian<double>(r + 4),
                                         cartovane::LoadLittleEndian<double>(r + 12),
                                         cartovane::LoadLittleEndian<double>(r + 20),
                                         cartovane::LoadLittleEndian<double>(r + 28)};
        if (const char* problem = InclusionProblem(inclusion))
            FrameFault("inclusion record " + std::to_string(i + 1) + ": " + problem);
        info.inclusions.push_back(inclusion);
    }
    // The stream is kept only with a directory, and CGranvexFieldLoader::Update needs it to read
    // values later.
    if (withDirectory) info.stream = CfxComPtr<ISBStream>(&stream);
    return info;
}

}  // namespace

GranvexParseInfo CGranvexParser::Parse(ISBStream* stream, bool withDirectory) {
    if (!stream) throw Cfx::CfxResult(E_POINTER, "A Granvex file needs a stream.");
    // Binary mode is set before any byte is read.
    granvex::CheckStream(stream->SetBinaryMode(VARIANT_TRUE));
    ULONG size = 0;
    // The size is reported in 32 bits, which bounds every offset ParseFrame computes.
    granvex::CheckStream(stream->GetSize(&size));
    // Sized for the longer magic, though only 4 bytes are read first.
    char first[granvex::kParameterMagic.size()];
    const std::uint64_t got = granvex::ReadFully(*stream, first, 4);
    // A stream shorter than 4 bytes gives a shorter view that matches neither magic.
    const std::string_view start(first, static_cast<std::size_t>(got));
    if (start == granvex::kFrameMagic) return ParseFrame(*stream, withDirectory, size);
    // When the first 4 bytes match the parameter magic, the rest is read, and all 11 bytes taken
    // are replayed to the line reader.
    if (start == granvex::kParameterMagic.substr(0, 4)) {
        const std::uint64_t more = granvex::ReadFully(*stream, first + 4, granvex::kParameterMagic.size() - 4);
        const std::string_view taken(first, static_cast<std::size_t>(4 + more));
        if (taken == granvex::kParameterMagic) return ParseParameters(*stream, taken);
    }
    throw Cfx::CfxResult(E_UNEXPECTED, "Not a Granvex file.");
}
