/*
 * Works out where a trajectory's frames start and which file holds each one, for the three frame
 * layouts the header declares. Fixed-stride offsets are computed with overflow-checked arithmetic.
 * Learned offsets grow one frame at a time. A step list is filled from directory names that match
 * the pattern PatternOf builds. FileName and WithRootName then rebuild a frame's file name from
 * the same key.
 */
#include "formats/trajectory/frame_locators.h"

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace cartovane {

std::optional<std::uint64_t> FixedStrideFrames::Start(int frame) const {
    if (frame < 0) return std::nullopt;
    if (frame == 0) return first_;
    std::uint64_t offset = 0;
    // Frame i >= 1 starts at later + (i - 1) * stride: with later 100 and stride 40, frame 3
    // starts at 100 + 2 * 40 = 180. If either step would pass 64 bits, the result is nullopt.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(frame - 1), stride_, &offset) ||
        __builtin_add_overflow(offset, later_, &offset))
        return std::nullopt;
    return offset;
}

int FixedStrideFrames::CountWithin(std::uint64_t end) const {
    // With no stride, or an end before frame 1's start, only frame 0 is counted.
    if (stride_ == 0 || end < later_) return 1;
    const std::uint64_t later = (end - later_) / stride_;
    // Counts the whole strides past later, plus frame 0, capped so the sum stays within int. With
    // later 100, stride 40 and end 250, (250 - 100) / 40 = 3, giving 4 frames.
    return static_cast<int>(std::min<std::uint64_t>(later, INT_MAX - 1) + 1);
}

std::optional<std::uint64_t> LearnedFrameOffsets::Start(int frame) const {
    if (frame < 0 || static_cast<std::size_t>(frame) >= starts_.size()) return std::nullopt;
    return starts_[static_cast<std::size_t>(frame)];
}

void LearnedFrameOffsets::Learn(int frame, std::uint64_t next) {
    // Appends only when frame is the last known one. A repeated or out-of-order call leaves the
    // list as it was, so each index still matches its frame number.
    if (frame >= 0 && static_cast<std::size_t>(frame) + 1 == starts_.size()) starts_.push_back(next);
}

StepListFrames::Pattern StepListFrames::PatternOf(std::string_view key, std::string_view rootName) {
    Pattern out{std::string(key), std::nullopt};
    const std::size_t root = out.glob.find(kRootName);
    if (root == std::string::npos) return out;
    out.glob.replace(root, kRootName.size(), rootName);
    // The step position is found after the root name is put in, so it indexes names as a listing
    // of the glob returns them.
    const std::size_t step = out.glob.find(kTimeStep);
    if (step == std::string::npos) return out;
    out.glob.replace(step, kTimeStep.size(), "*");
    out.stepAt = step;
    return out;
}

void StepListFrames::AddSteps(const Pattern& pattern, std::span<const std::string> names) {
    if (!pattern.stepAt) return;
    const std::size_t at = *pattern.stepAt;
    for (const std::string& name : names) {
        // A name too short to reach the step position, or with a dot right at it, carries no step.
        if (at >= name.size()) continue;
        const std::size_t dot = name.find('.', at);
        if (dot == at) continue;
        // The text runs from the step position to the next dot; when there is no dot, npos as the
        // length takes the rest of the name.
        const std::string_view text = std::string_view(name).substr(at, dot == std::string::npos ? dot : dot - at);
        std::size_t pos = 0;
        int step = 0;
        if (!text::ScanInt(text, pos, step)) continue;
        // A binary search keeps steps_ ascending with no repeats; a step not seen before is
        // inserted in place with no extra texts.
        auto place = std::lower_bound(steps_.begin(), steps_.end(), step,
                                      [](const Found& found, int s) { return found.step < s; });
        if (place == steps_.end() || place->step != step) place = steps_.insert(place, Found{step, {}});
        // Keeps a digits-only text that differs from the TextOf form, once per step: with
        // stepDigits 8, "000100" is kept beside "00000100". A text with a sign is never kept.
        if (std::all_of(text.begin(), text.end(), text::IsDigit) && text != TextOf(step) &&
            std::find(place->texts.begin(), place->texts.end(), text) == place->texts.end())
            place->texts.emplace_back(text);
    }
}

std::string StepListFrames::TextOf(int step) const {
    // Negates in long long so that INT_MIN has a positive magnitude. The zeros pad the magnitude,
    // and the sign goes in front afterwards: with stepDigits 4, step -7 gives "-0007".
    std::string digits = text::NumberText(step < 0 ? -static_cast<long long>(step) : static_cast<long long>(step));
    if (digits.size() < static_cast<std::size_t>(stepDigits_))
        digits.insert(0, static_cast<std::size_t>(stepDigits_) - digits.size(), '0');
    return step < 0 ? "-" + digits : digits;
}

std::optional<std::string> StepListFrames::FileName(std::string_view key, std::string_view rootName,
                                                    std::string_view stepText) {
    std::string name(key);
    // Only the first "%TimeStep%" is replaced. Because the step goes in before the root name, a
    // root name that itself contains "%TimeStep%" is left as it is.
    const std::size_t step = name.find(kTimeStep);
    if (step == std::string::npos) return std::nullopt;
    name.replace(step, kTimeStep.size(), stepText);
    return WithRootName(name, rootName);
}

std::string StepListFrames::WithRootName(std::string_view key, std::string_view rootName) {
    std::string name(key);
    const std::size_t root = name.find(kRootName);
    if (root != std::string::npos) name.replace(root, kRootName.size(), rootName);
    return name;
}

}  // namespace cartovane
