/*
 * Reads and writes FLD files: a header, then a run of equally sized frames, each an "FSEC" section
 * holding an origin, three grid vectors, three point counts and one little-endian float per grid
 * point. File checks the header once in ReadHeaderSection; ReadFrame relies on the sizes kept
 * there, seeks straight to a frame, and hands the parsing to FieldSection::Read. Writer writes the
 * header with a frame count of 0 when it is constructed and appends frames of the one fixed size.
 * Finish then patches the real count into the header. Every failure is thrown as a Cfx::CfxResult.
 */
#include "fieldfile/fld_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "base/byte_swap.h"
#include "base/checked.h"
#include "cfx/cfx.h"

namespace fld {
namespace {

using cartovane::CheckedAdd;
using cartovane::CheckedMultiply;
using cartovane::ReadLittleEndian;
using cartovane::WriteLittleEndian;

constexpr char kMagic[4] = {'C', 'F', 'L', 'D'};
// Caps the values of one grid so their number fits the 32-bit value count that a section stores.
constexpr std::uint64_t kMaxValues = 0xFFFFFFFFu;

[[noreturn]] void Bad(std::string_view format, std::initializer_list<std::string_view> args) {
    throw Cfx::CfxResult(E_UNEXPECTED, Cfx::CfxFormat(format, args));
}
std::string Text(std::uint64_t n) { return std::to_string(n); }

// The bytes from the stream's position to its end, the position kept; nothing when the stream
// cannot tell.
std::optional<std::uint64_t> BytesLeft(std::istream& in) {
    // Measures by seeking to the end and back; clear() comes first so that a failed seek to the
    // end does not also block the return to the old position.
    const std::streampos at = in.tellg();
    if (at == std::streampos(-1)) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear();
    in.seekg(at);
    if (end == std::streampos(-1) || end < at || !in) return std::nullopt;
    return static_cast<std::uint64_t>(end - at);
}

// Any count below 1 gives no count at all. A product above kMaxValues also gives none, so a grid
// of 65536 x 65536 x 1 (2^32 values) is rejected.
std::optional<std::uint64_t> ValueCount(const Counts& c) {
    if (c[0] < 1 || c[1] < 1 || c[2] < 1) return std::nullopt;
    const std::optional<std::uint64_t> v =
        CheckedMultiply(CheckedMultiply(static_cast<std::uint64_t>(c[0]), static_cast<std::uint64_t>(c[1])),
                        static_cast<std::uint64_t>(c[2]));
    if (!v || *v > kMaxValues) return std::nullopt;
    return v;
}

bool ReadPoint(std::istream& in, xxPoint3d& p) {
    return ReadLittleEndian(in, p.x) && ReadLittleEndian(in, p.y) && ReadLittleEndian(in, p.z);
}
bool WritePoint(std::ostream& out, const xxPoint3d& p) {
    return WriteLittleEndian(out, p.x) && WriteLittleEndian(out, p.y) && WriteLittleEndian(out, p.z);
}
bool Finite(const xxPoint3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// Each value takes 4 bytes after the fixed part, so a 2 x 3 x 4 grid gives kSectionFixedSize + 96.
std::optional<std::uint64_t> SectionSize(const Counts& counts) {
    const std::optional<std::uint64_t> v = ValueCount(counts);
    return v ? std::optional<std::uint64_t>(kSectionFixedSize + 4 * *v) : std::nullopt;
}

void Frame::Set(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c,
                const Counts& counts, std::vector<float> values) {
    origin_ = origin;
    vectors_ = {a, b, c};
    counts_ = counts;
    values_.assign(values.begin(), values.end());
}

// ---- File ----

File::File(std::istream& in) : in_(in) {
    // Frame offsets are taken from this start, so a file embedded later in a stream still reads; a
    // stream that cannot tell its position counts from 0.
    const std::streampos at = in.tellg();
    start_ = at == std::streampos(-1) ? 0 : static_cast<std::streamoff>(at);
}

void File::ReadHeaderSection() {
    // Taken before anything is read, so it counts the bytes from the header's first byte; it is
    // empty for a stream that cannot tell its size, and the size checks below are then skipped.
    const std::optional<std::uint64_t> size = BytesLeft(in_);
    char magic[4];
    std::uint32_t version = 0, header = 0, frameSize = 0, count = 0;
    Counts counts{0, 0, 0};
    in_.read(magic, 4);
    const bool whole = in_ && ReadLittleEndian(in_, version) && ReadLittleEndian(in_, header) &&
                       ReadLittleEndian(in_, frameSize) && ReadLittleEndian(in_, count) &&
                       ReadLittleEndian(in_, counts[0]) && ReadLittleEndian(in_, counts[1]) &&
                       ReadLittleEndian(in_, counts[2]);
    // A short read anywhere in the fixed 32-byte header ends up here, as does a known size below
    // kMinHeaderSize.
    if (!whole || (size && *size < kMinHeaderSize))
        Bad("FLD header: the file has fewer than %1 bytes.", {Text(kMinHeaderSize)});
    if (std::memcmp(magic, kMagic, 4) != 0) Bad("FLD header: the file does not begin with \"CFLD\".", {});
    if (version != kVersion) Bad("FLD header: version %1 is not %2.", {Text(version), Text(kVersion)});
    if (header < kMinHeaderSize) Bad("FLD header: header size %1 is below %2.", {Text(header), Text(kMinHeaderSize)});
    // The axes are checked one by one before SectionSize, which would only report that no size
    // exists.
    constexpr const char* kAxes[3] = {"nA", "nB", "nC"};
    for (std::size_t i = 0; i < 3; ++i)
        if (counts[i] < 1) Bad("FLD header: %1 = %2 is below 1.", {kAxes[i], std::to_string(counts[i])});
    const std::optional<std::uint64_t> section = SectionSize(counts);
    if (!section)
        Bad("FLD header: a grid of %1 x %2 x %3 points has more than 4294967295 values.",
            {std::to_string(counts[0]), std::to_string(counts[1]), std::to_string(counts[2])});
    // The stored frame size must equal the size computed from the counts exactly, since frames are
    // found by multiplying it.
    if (frameSize != *section)
        Bad("FLD header: frame size %1 is not 116 + 4 x %2 x %3 x %4 = %5.",
            {Text(frameSize), std::to_string(counts[0]), std::to_string(counts[1]), std::to_string(counts[2]),
             Text(*section)});
    const std::pair<const char*, std::uint32_t> sizes[3] = {
        {"header size", header}, {"frame size", frameSize}, {"frame count", count}};
    for (const auto& [name, value] : sizes)
        if (value > kMaxSize) Bad("FLD header: %1 %2 is above %3.", {name, Text(value), Text(kMaxSize)});
    // Each factor is below 2^31: the total fits 64 bits.
    const std::uint64_t total = std::uint64_t{header} + std::uint64_t{count} * frameSize;
    if (total > kMaxFileSize)
        Bad("FLD header: %1 frames of %2 bytes after a header of %3 bytes end past byte %4.",
            {Text(count), Text(frameSize), Text(header), Text(kMaxFileSize)});
    if (size && *size < total)
        Bad("FLD header: %1 frames of %2 bytes after a header of %3 bytes need %4 bytes; the file has %5.",
            {Text(count), Text(frameSize), Text(header), Text(total), Text(*size)});
    // These casts keep the value because each one passed the kMaxSize check above.
    headerSize_ = static_cast<int>(header);
    frameSize_ = static_cast<int>(frameSize);
    frameCount_ = static_cast<int>(count);
    counts_ = counts;
}

void File::ReadFrame(int n, Frame& frame) {
    if (n < 0 || n >= frameCount_)
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("FLD file: no frame %1 among %2.",
                                                          {std::to_string(n), std::to_string(frameCount_)}));
    // Clears an earlier end-of-file or failure state, which would otherwise make the seek do
    // nothing. With a header of 32 bytes and frames of 216 bytes, frame 2 starts at start + 32 +
    // 432.
    in_.clear();
    in_.seekg(start_ + static_cast<std::streamoff>(headerSize_) +
              static_cast<std::streamoff>(n) * static_cast<std::streamoff>(frameSize_));
    if (!in_) Bad("FLD file: frame %1 cannot be reached.", {std::to_string(n)});
    // The frame is built with the file's counts, so a section whose grid differs is rejected. The
    // caller's frame is replaced only after the whole section has parsed, and stays untouched when
    // Read throws.
    Frame read(counts_);
    xbf::FieldSection(read).Read(in_);
    frame = std::move(read);
}

// ---- Writer ----

Writer::Writer(std::ostream& out, const Counts& counts, std::uint32_t headerSize)
    : out_(out), counts_(counts), headerSize_(headerSize), frameSize_(0) {
    const std::optional<std::uint64_t> section = SectionSize(counts);
    // Both sizes are checked before anything is written, so a rejected writer leaves the stream
    // unchanged.
    if (!section || *section > kMaxSize)
        throw Cfx::CfxResult(E_INVALIDARG, "FLD writer: the grid's counts give no frame of at most 2147483647 bytes.");
    if (headerSize < kMinHeaderSize || headerSize > kMaxSize)
        throw Cfx::CfxResult(E_INVALIDARG, "FLD writer: the header size is below 32 or above 2147483647.");
    frameSize_ = *section;
    const std::streampos at = out_.tellp();
    start_ = at == std::streampos(-1) ? 0 : static_cast<std::streamoff>(at);
    out_.write(kMagic, 4);
    WriteLittleEndian(out_, kVersion);
    WriteLittleEndian(out_, headerSize);
    WriteLittleEndian(out_, static_cast<std::uint32_t>(frameSize_));
    // The frame count at byte 16 is written as 0 for now; Finish overwrites it.
    WriteLittleEndian(out_, std::uint32_t{0});
    for (int n : counts_) WriteLittleEndian(out_, static_cast<std::int32_t>(n));
    static constexpr char kZeros[4096] = {};
    // Pads the header out to headerSize with zeros, 4096 bytes at a time, and stops early once the
    // stream fails.
    for (std::uint64_t left = headerSize - kMinHeaderSize; left > 0 && out_;) {
        const std::uint64_t step = std::min<std::uint64_t>(left, sizeof kZeros);
        out_.write(kZeros, static_cast<std::streamsize>(step));
        left -= step;
    }
    if (!out_) throw Cfx::CfxResult(E_UNEXPECTED, "FLD writer: the header cannot be written.");
}

void Writer::WriteFrame(const Frame& frame) {
    WriteFrame(frame.GetOrigin(), frame.GetVectorA(), frame.GetVectorB(), frame.GetVectorC(), frame.Values());
}

void Writer::WriteFrame(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c,
                        std::span<const float> values) {
    // The values must number nA x nB x nC, which is the frame's byte size less its fixed part,
    // divided by 4.
    if (values.size() != (frameSize_ - kSectionFixedSize) / 4)
        throw Cfx::CfxResult(E_INVALIDARG, "FLD writer: a frame's values do not number nA x nB x nC.");
    // Checked before writing, so a frame that would pass kMaxFileSize, or a count that would pass
    // kMaxSize, leaves the file as it is.
    const std::optional<std::uint64_t> end = CheckedAdd(CheckedMultiply(frames_ + 1, frameSize_), headerSize_);
    if (!end || *end > kMaxFileSize || frames_ + 1 > kMaxSize)
        throw Cfx::CfxResult(E_UNEXPECTED, "FLD writer: another frame would take the file past 4294967295 bytes.");
    if (!xbf::FieldSection::Write(out_, origin, a, b, c, counts_, values))
        throw Cfx::CfxResult(E_UNEXPECTED, "FLD writer: a frame cannot be written.");
    // Counted only after a successful write, so Finish records only the frames that were written
    // whole.
    ++frames_;
}

// Seeks back to byte 16 of this file's header, writes the count there, and returns to the end so
// that later output still appends; this needs a stream that can seek.
void Writer::Finish() {
    const std::streampos end = out_.tellp();
    out_.seekp(start_ + 16);
    WriteLittleEndian(out_, static_cast<std::uint32_t>(frames_));
    out_.seekp(end);
    out_.flush();
    if (!out_) throw Cfx::CfxResult(E_UNEXPECTED, "FLD writer: the frame count cannot be written.");
}

}  // namespace fld

namespace xbf {

// The checks run in order: the tag, the fixed fields, the grid against the file's grid, the value
// count against the grid, the finiteness of the points, and only then the room the values need.
void FieldSection::Read(std::istream& in) {
    using cartovane::ReadLittleEndian;
    using fld::ReadPoint;
    auto bad = [](std::string_view format, std::initializer_list<std::string_view> args = {}) {
        throw Cfx::CfxResult(E_UNEXPECTED, "FLD frame: " + Cfx::CfxFormat(format, args) + ".");
    };
    char tag[4];
    xxPoint3d origin;
    std::array<xxPoint3d, 3> vectors{};
    fld::Counts counts{0, 0, 0};
    std::uint32_t stored = 0;
    if (!in.read(tag, 4)) bad("the section is cut short");
    if (std::memcmp(tag, kTag, 4) != 0) bad("the section does not begin with \"FSEC\"");
    if (!ReadPoint(in, origin) || !ReadPoint(in, vectors[0]) || !ReadPoint(in, vectors[1]) ||
        !ReadPoint(in, vectors[2]) || !ReadLittleEndian(in, counts[0]) || !ReadLittleEndian(in, counts[1]) ||
        !ReadLittleEndian(in, counts[2]) || !ReadLittleEndian(in, stored))
        bad("the section is cut short");
    auto countsText = [](const fld::Counts& c) {
        return std::to_string(c[0]) + " x " + std::to_string(c[1]) + " x " + std::to_string(c[2]);
    };
    if (frame_.expected_ && counts != *frame_.expected_)
        bad("the grid of %1 points differs from the file's %2", {countsText(counts), countsText(*frame_.expected_)});
    const std::optional<std::uint64_t> points = fld::ValueCount(counts);
    if (!points || *points != stored)
        bad("%1 values do not fit a grid of %2 points", {std::to_string(stored), countsText(counts)});
    if (!fld::Finite(origin)) bad("the origin is not finite");
    constexpr const char* kNames[3] = {"A", "B", "C"};
    for (std::size_t i = 0; i < 3; ++i)
        if (!fld::Finite(vectors[i])) bad("vector %1 is not finite", {kNames[i]});
    // Room for the values only once the stream is known to hold them; a stream that cannot tell
    // its size gets them a block at a time.
    std::optional<std::uint64_t> left;
    // A given bytesLeft_ is measured from the start of the section, so the fixed part is taken
    // off; the min keeps a size smaller than that part from wrapping around.
    if (bytesLeft_)
        left = *bytesLeft_ - std::min(*bytesLeft_, fld::kSectionFixedSize);  // after the section's fixed part
    else
        left = fld::BytesLeft(in);
    // Fails before anything is allocated: with 400 bytes left and 200 values claimed, 100 < 200
    // gives "the data end after 100 of 200 values".
    if (left && *left / 4 < stored)
        bad("the data end after %1 of %2 values", {std::to_string(*left / 4), std::to_string(stored)});
    fld::FrameValues values;
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    // With the size known, all the values are reserved at once. Otherwise at most one block of
    // 2^20 is reserved, so a short stream claiming a huge count fails before it allocates it all.
    values.reserve(left ? stored : std::min<std::size_t>(stored, kBlock));
    while (values.size() < stored) {
        const std::size_t at = values.size();
        const std::size_t step = std::min<std::size_t>(stored - at, kBlock);
        values.resize(at + step);
        // When a read comes up short, gcount gives the bytes read into this block; dividing by 4
        // counts only its whole values.
        if (!cartovane::ReadLittleEndianBlock(in, std::span<float>(values.data() + at, step)))
            bad("the data end after %1 of %2 values",
                {std::to_string(at + static_cast<std::size_t>(in.gcount()) / 4), std::to_string(stored)});
    }
    // The frame is changed only here, after every check has passed.
    frame_.origin_ = origin;
    frame_.vectors_ = vectors;
    frame_.counts_ = counts;
    frame_.values_ = std::move(values);
}

// Writes the fields in the order Read expects them: the tag, four points, the counts as 32-bit
// signed values, the value count as 32 bits unsigned, then the values.
bool FieldSection::Write(std::ostream& out, const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b,
                         const xxPoint3d& c, const fld::Counts& counts, std::span<const float> values) {
    using cartovane::WriteLittleEndian;
    using fld::WritePoint;
    out.write(kTag, 4);
    for (const xxPoint3d* p : {&origin, &a, &b, &c}) WritePoint(out, *p);
    for (int n : counts) WriteLittleEndian(out, static_cast<std::int32_t>(n));
    WriteLittleEndian(out, static_cast<std::uint32_t>(values.size()));
    return cartovane::WriteLittleEndianBlock(out, values);
}

}  // namespace xbf
