// Playing fields frame by frame. FLD: a TRJ trajectory of 10 atoms and 4 frames whose model also
// holds a 256^3 field with an FLD key, beside an FLD file of 4 frames (256 MiB), built in a host
// document whose file lies beside both; the trajectory moves the matter and the self-loading
// objects, so every frame loads the field's frame through the host file stream first.
//
// Each timed iteration shows frame k after another frame: the seek, the section read and checked,
// the field's region and values. Counters: GB_per_s (the frame's FLD bytes, 10^9 bytes, per
// second) and peak_heap_per_field (the most the heap held above the start during one frame, over
// the field's own bytes). The writer: fld::Writer writing the 4 frames into a file of the scratch
// directory, GB_per_s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "bench/meso_support.h"
#include "datamodel/fields.h"
#include "fieldfile/fld_file.h"
#include "granvex/granvex.h"
#include "formats/trj/trj_loader.h"
#include "host/documents.h"
#include "utilities/trajectory.h"
#include "tests/support/fld_file.h"
#include "tests/support/trj_file.h"
#include "tests/support/trj_model.h"

namespace {

constexpr int kFrames = 4;
constexpr int kAtoms = 10;
constexpr int kSide = 256;

cvtest::FldParameters Field() {
    cvtest::FldParameters p;
    p.counts = {kSide, kSide, kSide};
    p.frames = kFrames;
    p.spacing = 0.25;
    return p;
}

// The TRJ and FLD files of the run, written once; the TRJ file's path.
const std::string& RunFiles() {
    static const std::string path = [] {
        const std::string stem = cvbench::ScratchFile("fld-run");
        cvtest::TrjParameters trj;
        trj.totalAtoms = kAtoms;
        trj.movingIds = cvtest::TrjModel::Ids(kAtoms);
        trj.frames = kFrames;
        std::ofstream(stem + ".trj", std::ios::binary) << cvtest::MakeTrj(trj).Bytes();
        std::ofstream fld(stem + ".fld", std::ios::binary);
        cvtest::WriteFld(fld, Field());
        return fld.flush() ? stem + ".trj" : std::string();
    }();
    return path;
}

struct FldRun {
    cvtest::TrjModel model;
    xxFloatField& field;
    xxTrajectory* trajectory = nullptr;

    explicit FldRun(const std::string& path)
        : model(path, cvtest::TrjModel::Ids(kAtoms)), field(model.Tree().CreateChild<xxFloatField>()) {
        host::RegisterHostClasses();
        field.SetLoadKey("%RootName%.fld");
        field.SetLoaderClass("FieldLoader");
        trajectory = &model.Trajectory();
        trajectory->SetClassTypes({xxMatter::classType, xxSelfLoadingObject::classType});
    }
};

void PlayFrame(benchmark::State& state) {
    const int frame = static_cast<int>(state.range(0));
    const std::string& path = RunFiles();
    if (path.empty()) return state.SkipWithError("the run could not be written");
    FldRun run(path);
    const double fieldBytes = 4.0 * kSide * kSide * kSide;
    const double frameBytes = static_cast<double>(*fld::SectionSize(Field().counts));
    const int other = frame == 1 ? 2 : 1;
    if (!run.trajectory->SetCurrentFrame(other) || !run.field.HasValues() || run.field.GetLoadFailure())
        return state.SkipWithError("the field does not play");

    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!run.trajectory->SetCurrentFrame(other)) return state.SkipWithError("a frame did not load");
        cvbench::BeginCounting();
        state.ResumeTiming();
        if (!run.trajectory->SetCurrentFrame(frame)) return state.SkipWithError("a frame did not load");
        state.PauseTiming();
        peak = std::max(peak, cvbench::EndCounting().peak);
        state.ResumeTiming();
    }
    if (run.field.GetFieldValuesMinimum() != static_cast<double>(frame - 1))
        return state.SkipWithError("the field does not show the frame");
    state.counters["GB_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frameBytes / 1e9, benchmark::Counter::kIsRate);
    state.counters["peak_heap_per_field"] = static_cast<double>(peak) / fieldBytes;
}

void BM_FldWriter(benchmark::State& state) {
    const cvtest::FldParameters p = Field();
    std::vector<std::vector<float>> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(p.Values(n));
    const std::string path = cvbench::ScratchFile("fld-written.fld");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        fld::Writer writer(out, p.counts);
        for (int n = 0; n < kFrames; ++n)
            writer.WriteFrame(cvtest::FldParameters::Origin(n), p.Vector(0), p.Vector(1), p.Vector(2),
                              frames[static_cast<std::size_t>(n)]);
        writer.Finish();
        bytes += static_cast<std::int64_t>(out.tellp());
    }
    std::filesystem::remove(path);
    state.counters["GB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e9, benchmark::Counter::kIsRate);
}

BENCHMARK(PlayFrame)->Name("BM_FldFrame")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FldWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Granvex: a run of three frames, each file with two 256^3 fields, imported once and played with
// SetCurrentFrame(k) (frame k reads its own file's sections, so every k costs the same); and both
// Granvex writers.
namespace granvex_frames {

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

}  // namespace granvex_frames

BENCHMARK_MAIN();
