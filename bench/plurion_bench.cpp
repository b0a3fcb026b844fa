// Plurion files through the components, by ProgID over host file streams:
// - a 256 x 256 x 256 ".Plurion_coll" of values "2.987654" (151 MB of text), imported into a
//   mesoscale document (compare BM_DpdDenImport of meso_bench, the same values as ".Dpd_den");
// - a run of 100 saved steps, two bead types, a density and a potential collection of 32 x 32 x
//   32 per bead and step (400 files): time-step discovery over its files, and SetCurrentFrame(k)
//   for k = 1, 50 and 100 (frame k costs its own files only).
//
// Counters: MB_per_s (file bytes), values_per_s, peak_bytes_per_point (the import's heap peak),
// files_per_s (discovery).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/meso_support.h"
#include "datamodel/self_loading.h"
#include "formats/meso/plurion_par_loader.h"
#include "utilities/trajectory.h"

namespace {

using cvbench::AppendGridValues;
using cvbench::Rates;
using cvbench::Write;

constexpr std::size_t kSide = 256;
constexpr std::size_t kPoints = kSide * kSide * kSide;

const std::string& CollFile() {
    static const std::string path = [] {
        std::string text = "#GRID 256 256 256 0.5\n";
        AppendGridValues(text, kPoints, 256, 6, 12345);
        double bytes = 0;
        const std::string p = cvbench::ScratchFile("grid_256.Plurion_coll");
        return Write(p, text, bytes) ? p : std::string();
    }();
    return path;
}

void BM_PlurionCollImport(benchmark::State& state) {
    cvbench::MeasureImports(state, "SDCartovane.PlurionCollImpExp", CollFile(), static_cast<double>(kPoints), 1,
                            "peak_bytes_per_point");
}
BENCHMARK(BM_PlurionCollImport)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A run of 100 saved steps ----

constexpr int kRunFrames = 100;
constexpr int kRunSide = 32;
int RunStep(int frame) { return 100 * frame; }  // frame from 1

std::string RunFileName(int frame, const char* kind, const char* bead) {
    return std::string("run.") + kind + "." + bead + "." + std::to_string(RunStep(frame)) + ".Plurion_coll";
}

struct RunFiles {
    std::filesystem::path directory;
    std::string parameters;  // empty when the run could not be written
};

const RunFiles& Run() {
    static const RunFiles run = [] {
        RunFiles r;
        r.directory = cvbench::ScratchDirectory() / "plurion_run_100";
        std::filesystem::create_directories(r.directory);
        double bytes = 0;
        bool ok = Write(r.directory / "run.Plurion_par",
                        "bead\nname A\nbead\nname B\n\nsimulation_control\ntime_steps 10000\ndensity_frame 100\n\n"
                        "system\nname run\ngrid 32 32 32 0.5\n\n",
                        bytes);
        const std::size_t points = std::size_t(kRunSide) * kRunSide * kRunSide;
        for (int frame = 1; ok && frame <= kRunFrames; ++frame)
            for (const char* kind : {"dens", "pot"})
                for (const char* bead : {"A", "B"}) {
                    std::string text = "#GRID 32 32 32 0.5\n";
                    AppendGridValues(text, points, kRunSide, 6,
                                     static_cast<std::uint32_t>(frame * 4 + (*kind == 'p') * 2 + (*bead == 'B')));
                    ok = ok && Write(r.directory / RunFileName(frame, kind, bead), text, bytes);
                }
        if (ok) r.parameters = (r.directory / "run.Plurion_par").string();
        return r;
    }();
    return run;
}

xxTrajectory* RunTrajectory() {
    static xxTrajectory* const trajectory =
        cvbench::ImportedRun("SDCartovane.PlurionParImpExp", Run().parameters, kRunFrames);
    return trajectory;
}

void BM_PlurionRunStepDiscovery(benchmark::State& state) {
    xxTrajectory* trajectory = RunTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    const std::vector<unsigned> classTypes{xxSelfLoadingObject::classType};
    for (auto _ : state) {
        cartovane::PlurionParLoader loader;
        if (!loader.Init(trajectory, classTypes) || loader.GetNumFrames() != kRunFrames)
            return state.SkipWithError("the steps were not found");
    }
    state.counters["files_per_s"] =
        benchmark::Counter(4.0 * kRunFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlurionRunStepDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlurionRunSetCurrentFrame(benchmark::State& state) {
    xxTrajectory* trajectory = RunTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    const int frame = static_cast<int>(state.range(0));
    if (!cvbench::TimeFrameLoads(state, *trajectory, frame)) return;
    double bytes = 0;
    for (const char* kind : {"dens", "pot"})
        for (const char* bead : {"A", "B"})
            bytes += static_cast<double>(std::filesystem::file_size(Run().directory / RunFileName(frame, kind, bead)));
    Rates(state, bytes, 4.0 * kRunSide * kRunSide * kRunSide);
}
BENCHMARK(BM_PlurionRunSetCurrentFrame)->Arg(1)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
