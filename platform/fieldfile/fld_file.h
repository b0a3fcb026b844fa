// The FLD field file, version 1: a header, then equally sized frames of one scalar field on a
// regular grid, each frame one field section. Little-endian throughout (docs/formats/fld.md):
//
//     header   "CFLD"; u32 version 1; u32 header size H (>= 32); u32 frame size F;
//              u32 frame count N; i32 nA, nB, nC (>= 1); bytes 32 ... H - 1 reserved
//     frame n  at H + n F: "FSEC"; f64 origin x, y, z; f64 A, B, C (three each);
//              i32 nA, nB, nC (the header's); u32 V = nA nB nC; V f32 values, third index fastest
//
// so F = 116 + 4 V. A file ends by 4294967295 bytes, as the host streams' positions are 32-bit;
// H, F and N are at most 2147483647.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "datamodel/geometry.h"

namespace xbf {
class FieldSection;
}

namespace fld {

inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kMinHeaderSize = 32;
inline constexpr std::uint64_t kSectionFixedSize = 116;  // a field section without its values
inline constexpr std::uint64_t kMaxFileSize = 4294967295;
inline constexpr std::uint64_t kMaxSize = 2147483647;  // of H, F and N

using Counts = std::array<int, 3>;

namespace detail {
// Leaves a value made by resize uninitialised: a frame's values are read over at once.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
}  // namespace detail
using FrameValues = std::vector<float, detail::Uninitialised<float>>;

// 116 + 4 nA nB nC, or nothing when a count is below 1 or the value count does not fit 32 bits.
std::optional<std::uint64_t> SectionSize(const Counts& counts);

// One frame: the field's box (origin and the three edge vectors) and its values.
class Frame {
public:
    Frame() = default;
    // A frame of a file whose grid has these counts: a section of other counts is refused.
    explicit Frame(const Counts& expected) : expected_(expected) {}

    const xxPoint3d& GetOrigin() const { return origin_; }
    const xxPoint3d& GetVectorA() const { return vectors_[0]; }
    const xxPoint3d& GetVectorB() const { return vectors_[1]; }
    const xxPoint3d& GetVectorC() const { return vectors_[2]; }
    const Counts& GetCounts() const { return counts_; }
    const float* begin() const { return values_.data(); }
    const float* end() const { return values_.data() + values_.size(); }
    std::span<const float> Values() const { return values_; }

    // What a writer gives a frame; values must number nA nB nC.
    void Set(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c, const Counts& counts,
             std::vector<float> values);

private:
    friend class xbf::FieldSection;
    std::optional<Counts> expected_;
    xxPoint3d origin_;
    std::array<xxPoint3d, 3> vectors_{};
    Counts counts_{0, 0, 0};
    FrameValues values_;
};

// The header of a file read from a std::istream, whose position at construction is the file's
// start.
class File {
public:
    explicit File(std::istream& in);

    // Reads and checks the header. Throws Cfx::CfxResult E_UNEXPECTED naming the check that
    // failed: fewer than 32 bytes, another magic or version, H below 32, a count below 1, a grid
    // whose values do not fit 32 bits or an F other than 116 + 4 V, H, F or N above 2147483647,
    // H + N F above 4294967295, or a file shorter than H + N F (when the stream can tell its size).
    void ReadHeaderSection();
    int GetHeaderSize() const { return headerSize_; }
    int GetFrameSize() const { return frameSize_; }
    int GetFrameCount() const { return frameCount_; }
    const Counts& GetCounts() const { return counts_; }

    // Frame n (0 ... count - 1) into frame, after ReadHeaderSection: E_INVALIDARG for another n,
    // else what xbf::FieldSection::Read throws.
    void ReadFrame(int n, Frame& frame);

private:
    std::istream& in_;
    std::streamoff start_ = 0;
    int headerSize_ = 0, frameSize_ = 0, frameCount_ = 0;
    Counts counts_{0, 0, 0};
};

// Writes a file: the header at construction (count 0), then frames one at a time, and the count
// patched into the header by Finish. The stream must be seekable. Each call throws
// Cfx::CfxResult: E_INVALIDARG for counts below 1, a header size below 32 or above 2147483647,
// a grid whose frames would be larger than 2147483647 bytes, or a frame of other counts;
// E_UNEXPECTED for a frame that would take the file past 4294967295 bytes (nothing of it
// written) and for a stream that fails. Without Finish the header says 0 frames.
class Writer {
public:
    Writer(std::ostream& out, const Counts& counts, std::uint32_t headerSize = kMinHeaderSize);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void WriteFrame(const Frame& frame);
    // The same, from its parts.
    void WriteFrame(const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b, const xxPoint3d& c,
                    std::span<const float> values);
    void Finish();
    int FramesWritten() const { return static_cast<int>(frames_); }

private:
    std::ostream& out_;
    std::streamoff start_ = 0;
    Counts counts_;
    std::uint64_t headerSize_, frameSize_;
    std::uint64_t frames_ = 0;
};

}  // namespace fld

namespace xbf {

// A field section: one frame of a field file.
class FieldSection {
public:
    static constexpr char kTag[4] = {'F', 'S', 'E', 'C'};

    // bytesLeft: how many bytes the stream holds from its position on, when the caller knows;
    // otherwise Read asks the stream by seeking to its end and back.
    explicit FieldSection(fld::Frame& frame, std::optional<std::uint64_t> bytesLeft = std::nullopt)
        : frame_(frame), bytesLeft_(bytesLeft) {}

    // Fills the frame from the section at the stream's position. Throws Cfx::CfxResult
    // E_UNEXPECTED, the frame unchanged, for another tag, counts below 1 or other than the
    // frame's file's, a value count other than nA nB nC, an origin or vector component that is not
    // finite, or data that end early. Nothing is allocated for values the stream does not hold.
    void Read(std::istream& in);
    // The section of frame; false once the stream has failed.
    static bool Write(std::ostream& out, const xxPoint3d& origin, const xxPoint3d& a, const xxPoint3d& b,
                      const xxPoint3d& c, const fld::Counts& counts, std::span<const float> values);

private:
    fld::Frame& frame_;
    std::optional<std::uint64_t> bytesLeft_;
};

}  // namespace xbf
