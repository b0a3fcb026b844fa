// Frames of field runs through the components by ProgID over host file streams: a Granvex run of
// three frames, each file with two 256^3 fields, imported once and played with SetCurrentFrame(k)
// (frame k reads its own file's sections, so every k costs the same), and both Granvex writers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "bench/meso_support.h"
#include "datamodel/fields.h"
#include "granvex/granvex.h"
#include "utilities/trajectory.h"

namespace {

constexpr int kSide = 256;
constexpr int kFrames = 3;
constexpr std::uint64_t kPoints = std::uint64_t(kSide) * kSide * kSide;
const GranvexParserUtils::GranvexGrid kGrid{kSide, kSide, kSide, 0.5};

std::vector<float> FieldValues(float offset) {
    std::vector<float> values(kPoints);
    for (std::uint64_t i = 0; i < kPoints; ++i) values[i] = offset + static_cast<float>(i % 977) * 0.25f;
    return values;
}

struct GranvexRunFiles {
    std::string parameters;  // empty when the run could not be written
    double frameBytes = 0;   // the field values of one frame file
};

// Written once, in a directory of its own.
const GranvexRunFiles& GranvexRun() {
    static const GranvexRunFiles run = [] {
        GranvexRunFiles r;
        const std::filesystem::path dir = cvbench::ScratchDirectory() / "granvex_run";
        std::filesystem::create_directories(dir);
        std::ofstream parameters(dir / "run.Granvex_par", std::ios::binary);
        CGranvexWriter::WriteParameters(parameters, {"run", kGrid, {"A Density", "// w_A"}, {{1, 1, 1, 1, 2}}});
        if (!parameters.flush()) return r;
        for (int frame = 1; frame <= kFrames; ++frame) {
            const std::vector<float> a = FieldValues(static_cast<float>(frame)), w = FieldValues(-static_cast<float>(frame));
            char name[32];
            std::snprintf(name, sizeof name, "run.%06d.Granvex_bin", 100 * frame);
            std::ofstream out(dir / name, std::ios::binary);
            CGranvexWriter::WriteFrame(out, 100 * frame, kGrid, {{{"A Density", a}, {"// w_A", w}}},
                                       {{{1, 1.0 + frame, 1, 1, 2}}});
            if (!out.flush()) return r;
        }
        r.frameBytes = 2.0 * 4.0 * static_cast<double>(kPoints);
        r.parameters = (dir / "run.Granvex_par").string();
        return r;
    }();
    return run;
}

xxTrajectory* GranvexTrajectory() {
    static xxTrajectory* const trajectory = cvbench::ImportedRun("SDCartovane.GranvexImpExp", GranvexRun().parameters, kFrames);
    return trajectory;
}

// Frame k after another (paused), so that each timed load reads its file.
void BM_GranvexRunSetCurrentFrame(benchmark::State& state) {
    xxTrajectory* trajectory = GranvexTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    if (!cvbench::TimeFrameLoads(state, *trajectory, static_cast<int>(state.range(0)))) return;
    state.counters["GB_per_s"] = benchmark::Counter(GranvexRun().frameBytes * static_cast<double>(state.iterations()) / 1e9,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GranvexRunSetCurrentFrame)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame file of two 256^3 fields, written to the scratch directory.
void BM_GranvexFrameWriter(benchmark::State& state) {
    const std::vector<float> a = FieldValues(1), w = FieldValues(-1);
    const std::filesystem::path path = cvbench::ScratchDirectory() / "written.Granvex_bin";
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        CGranvexWriter::WriteFrame(out, 100, kGrid, {{{"A Density", a}, {"// w_A", w}}}, {{{1, 1, 1, 1, 2}}});
        if (!out.flush()) return state.SkipWithError("the frame was not written");
    }
    state.counters["GB_per_s"] = benchmark::Counter(8.0 * static_cast<double>(kPoints) * static_cast<double>(state.iterations()) / 1e9,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GranvexFrameWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// A parameter file of a million inclusions (about 40 MB of text).
void BM_GranvexParameterWriter(benchmark::State& state) {
    CGranvexWriter::Parameters parameters{"run", kGrid, {"A Density", "// w_A"}, {}};
    for (int i = 0; i < 1000000; ++i) parameters.inclusions.push_back({i, i * 0.001, 2.5, -1.25, 0.75});
    const std::filesystem::path path = cvbench::ScratchDirectory() / "written.Granvex_par";
    double bytes = 0;
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        CGranvexWriter::WriteParameters(out, parameters);
        if (!out.flush()) return state.SkipWithError("the parameters were not written");
        bytes = static_cast<double>(out.tellp());
    }
    state.counters["GB_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GranvexParameterWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
