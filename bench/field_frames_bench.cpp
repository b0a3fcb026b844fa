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

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "datamodel/fields.h"
#include "fieldfile/fld_file.h"
#include "formats/trj/trj_loader.h"
#include "host/documents.h"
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

BENCHMARK_MAIN();
