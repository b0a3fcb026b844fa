// Uniform random numbers of the data model. A sequence is std::mt19937_64 mapped to [0, 1) by
// the top 53 bits of each draw (the standard distributions differ between libraries), so one
// seed gives the same numbers on every machine. Each new sequence starts from the process-wide
// seed when the host set one (tests, `cartovane --seed`), else from std::random_device.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

class xxUniformRandomSequence {
public:
    // Numbers in [min, max).
    xxUniformRandomSequence(double min, double max);

    double Next();

    // The seed every sequence made from now on starts from; nothing gives each its own from
    // std::random_device again.
    static void SetProcessSeed(std::optional<std::uint64_t> seed);
    static std::optional<std::uint64_t> ProcessSeed();

private:
    std::mt19937_64 engine_;
    double min_, width_;
};
