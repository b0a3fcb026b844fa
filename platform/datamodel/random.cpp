/*
 * Keeps the process-wide seed behind a mutex and turns each sequence's 64-bit draws into doubles
 * in [min, max).
 */
#include "datamodel/random.h"

#include <mutex>

#include "datamodel/geometry.h"

namespace {

std::mutex seedLock;
std::optional<std::uint64_t> processSeed;

std::uint64_t StartingSeed() {
    if (auto seed = xxUniformRandomSequence::ProcessSeed()) return *seed;
    std::random_device device;
    // device() gives an unsigned int, so two draws are combined to fill the 64-bit seed.
    return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()};
}

}  // namespace

xxUniformRandomSequence::xxUniformRandomSequence(double min, double max)
    : engine_(StartingSeed()), min_(min), width_(max - min) {}

double xxUniformRandomSequence::Next() {
    // Shifting by 11 keeps the top 53 bits, and multiplying by 2^-53 lands in [0, 1): the largest
    // draw maps to 1 - 2^-53, never 1.
    const double unit = double(engine_() >> 11) * 0x1.0p-53;
    return min_ + width_ * unit;
}

void xxUniformRandomSequence::SetProcessSeed(std::optional<std::uint64_t> seed) {
    std::lock_guard lock(seedLock);
    processSeed = seed;
}

std::optional<std::uint64_t> xxUniformRandomSequence::ProcessSeed() {
    std::lock_guard lock(seedLock);
    return processSeed;
}

xxPoint3d xxPoint3d::Random(xxUniformRandomSequence& sequence) {
    xxPoint3d p;
    p.x = sequence.Next();
    p.y = sequence.Next();
    p.z = sequence.Next();
    return p;
}
