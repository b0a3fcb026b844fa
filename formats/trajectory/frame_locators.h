// Where a trajectory's frames are, in the three ways the formats lay them out: at a fixed stride
// in one file, at offsets learned as the frames are first reached, or one file per frame named
// by a time step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cartovane {

// Frames of one size: frame 0 at an offset of its own (it may be stored with the header and
// differ in size), frame i >= 1 at later + (i - 1) * stride.
class FixedStrideFrames {
public:
    FixedStrideFrames() = default;
    FixedStrideFrames(std::uint64_t first, std::uint64_t later, std::uint64_t stride)
        : first_(first), later_(later), stride_(stride) {}

    // nullopt for a negative frame, or one whose offset is beyond 64 bits.
    std::optional<std::uint64_t> Start(int frame) const;
    // The frames that end by end: frame 0 and each whole stride from later on (at most INT_MAX).
    int CountWithin(std::uint64_t end) const;
    std::uint64_t Stride() const { return stride_; }

private:
    std::uint64_t first_ = 0, later_ = 0, stride_ = 0;
};

// Frame starts learned as the frames are first reached: frame 0's is known from the start, each
// later one once the frame before it has been read or skimmed. The list only grows.
class LearnedFrameOffsets {
public:
    LearnedFrameOffsets() = default;
    explicit LearnedFrameOffsets(std::uint64_t first) : starts_{first} {}

    std::size_t Known() const { return starts_.size(); }
    // A known start; nullopt for a frame not reached yet (or a negative one).
    std::optional<std::uint64_t> Start(int frame) const;
    // Where the frame after frame starts, once frame has been read: learned when frame is the
    // last one known.
    void Learn(int frame, std::uint64_t next);
    // The start of frame, reaching it from the last known start: skim(start) passes over the
    // frame at start and gives where the next one starts, or nullopt when it cannot. nullopt
    // when a frame before it cannot be passed.
    template <class Skim>
    std::optional<std::uint64_t> Reach(int frame, Skim&& skim);
    // What the list holds, in bytes.
    std::size_t Bytes() const { return starts_.capacity() * sizeof(std::uint64_t); }
    void ShrinkToFit() { starts_.shrink_to_fit(); }

private:
    std::vector<std::uint64_t> starts_;
};

// The time steps of a run that writes one file per step and per object: frame i is the i-th
// step found, in ascending order. A file is named by a key holding "%RootName%" (the document's
// path without its extension, directory included) and "%TimeStep%" (the step, written with at
// least stepDigits digits, zeros in front).
class StepListFrames {
public:
    static constexpr std::string_view kRootName = "%RootName%";
    static constexpr std::string_view kTimeStep = "%TimeStep%";

    // What a listing of a key's files asks for: the key with the root name in place and "*" for
    // the step, and where a step's text starts in a name that matches. A key without
    // "%RootName%" keeps its text and has no step position, nor has one without "%TimeStep%":
    // such keys find no steps.
    struct Pattern {
        std::string glob;
        std::optional<std::size_t> stepAt;
    };
    static Pattern PatternOf(std::string_view key, std::string_view rootName);

    StepListFrames() = default;
    explicit StepListFrames(int stepDigits) : stepDigits_(stepDigits) {}

    // Adds the step each name carries: the decimal number that begins at the pattern's step
    // position and ends before the next "." (or the name's end). A name with no number there,
    // one beyond int, or a "." right at the position, adds none. A step text of digits only
    // that differs from StepText ("000100" where the steps are written "00000100") is kept
    // for the step, as the run wrote its files so.
    void AddSteps(const Pattern& pattern, std::span<const std::string> names);
    // Drops the first step when it is 0: a run whose step 0 is its starting state, no frame.
    void DropFirstStepIfZero() {
        if (!steps_.empty() && steps_.front().step == 0) steps_.erase(steps_.begin());
    }
    int Count() const { return static_cast<int>(steps_.size()); }
    // The step of frame (0 ... Count() - 1).
    int Step(int frame) const { return steps_[static_cast<std::size_t>(frame)].step; }
    std::string StepText(int frame) const { return TextOf(Step(frame)); }
    // A step as the run's files write it: at least stepDigits digits, zeros in front.
    std::string TextOf(int step) const;
    // The other texts the names gave frame's step (see AddSteps), in the order they were met.
    std::span<const std::string> TextsFound(int frame) const { return steps_[static_cast<std::size_t>(frame)].texts; }
    // The file of frame for key: the step text in place of "%TimeStep%", then the root name in
    // place of "%RootName%". nullopt for a key without "%TimeStep%": its object loads no frame.
    // Whether the file is there is the caller's to find out: a frame may have no file.
    std::optional<std::string> FileName(std::string_view key, std::string_view rootName, int frame) const {
        return FileName(key, rootName, StepText(frame));
    }
    static std::optional<std::string> FileName(std::string_view key, std::string_view rootName,
                                               std::string_view stepText);
    // The key with its first "%RootName%" replaced by rootName (as it is, without one).
    static std::string WithRootName(std::string_view key, std::string_view rootName);

private:
    struct Found {
        int step;
        std::vector<std::string> texts;  // TextsFound
    };
    int stepDigits_ = 0;
    std::vector<Found> steps_;  // ascending, no repeats
};

template <class Skim>
std::optional<std::uint64_t> LearnedFrameOffsets::Reach(int frame, Skim&& skim) {
    if (frame < 0 || starts_.empty()) return std::nullopt;
    while (starts_.size() <= static_cast<std::size_t>(frame)) {
        const std::optional<std::uint64_t> next = skim(starts_.back());
        if (!next) return std::nullopt;
        starts_.push_back(*next);
    }
    return starts_[static_cast<std::size_t>(frame)];
}

}  // namespace cartovane
