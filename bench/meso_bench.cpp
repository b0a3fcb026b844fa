// Mesoscale grids: the grid-value scanner over a 256 x 256 x 256 grid of texts like "2.987654"
// (9 bytes a value with its separator, 151 MB), from memory and from a file through the host's
// file stream and the stream adapter, and stream extraction (`>> float`) of the same text beside it.
//
// Counters: MB_per_s (text read per second) and values_per_s.
//
// Then the DPD components on such files, and a run of 1000 saved steps, below.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "bench/frames_command.h"
#include "bench/meso_support.h"
#include "datamodel/fields.h"
#include "frame/stream_buf.h"
#include "host/streams.h"
#include "datamodel/self_loading.h"
#include "formats/meso/dpd_par_loader.h"
#include "tests/support/dpd_xyz_file.h"
#include "utilities/trajectory.h"

namespace {

using cvbench::AppendGridValues;
using cvbench::Measure;
using cvbench::MeasureImports;
using cvbench::Neighbour;
using cvbench::Rates;
using cvbench::Write;

constexpr std::size_t kPoints = std::size_t{256} * 256 * 256;

// "d.dddddd" values, one per line ending every 256 points and a blank between the others.
const std::string& GridText() {
    static const std::string text = [] {
        std::string t;
        AppendGridValues(t, kPoints, 256, 6, 12345);
        return t;
    }();
    return text;
}

const std::string& GridFile() {
    static const std::string path = [] {
        const std::string p = cvbench::ScratchFile("grid_256.Dpd_den");
        std::ofstream(p, std::ios::binary).write(GridText().data(), static_cast<std::streamsize>(GridText().size()));
        return p;
    }();
    return path;
}

// Every value into its place of one array, as a field's values are stored.
bool ScanAll(std::streambuf& source, std::vector<float>& values) {
    cartovane::text::GridValueScanner scanner(source);
    return scanner.Next(values) == values.size();
}

void Rates(benchmark::State& state) {
    Rates(state, static_cast<double>(GridText().size()), static_cast<double>(kPoints));
}

// Times read(values), which reads the whole grid into values and says whether it did.
template <class Read>
void TimeReads(benchmark::State& state, Read&& read) {
    std::vector<float> values(kPoints);
    for (auto _ : state) {
        if (!read(values)) {
            state.SkipWithError("the grid did not read");
            return;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rates(state);
}

void BM_ScanGridFromMemory(benchmark::State& state) {
    TimeReads(state, [](std::vector<float>& values) {
        cvbench::StringSource source(GridText());
        return ScanAll(source, values);
    });
}

void BM_ScanGridFromFileStream(benchmark::State& state) {
    TimeReads(state, [](std::vector<float>& values) {
        CfxComPtr<ISBStream> stream;
        if (FAILED(host::CreateFileStream(GridFile(), host::FileMode::Read, stream.Out()))) return false;
        cartovane::CSBStreamBuf source(stream.Get());
        return ScanAll(source, values);
    });
}

// The same values by stream extraction, for comparison.
void BM_StreamExtractionFromMemory(benchmark::State& state) {
    TimeReads(state, [](std::vector<float>& values) {
        cvbench::StringSource source(GridText());
        std::istream in(&source);
        for (float& v : values) in >> v;
        return !in.fail();
    });
}

BENCHMARK(BM_ScanGridFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanGridFromFileStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamExtractionFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- DPD files through the components ----
//
// A 256 x 256 x 256 ".Dpd_den" grid of values of the form "2.987654" (9 bytes each with its
// separator: 151 MB of text) imported by ProgID from a host file stream into a mesoscale document,
// and loaded through the object loader into a field that holds the grid already; a ".Dpd_xyz"
// file of four million beads (48 MB of points) imported by ProgID. Counters: MB_per_s of file
// bytes, values_per_s (grid values or bead coordinates), and the heap peak of one counted pass
// per grid point or per bead.

constexpr int kGridSide = 256;  // kPoints is its cube
constexpr std::int32_t kBeadsPerMolecule = 40;
constexpr std::int32_t kMolecules = 100'000;  // four million beads

// The grid's text after its first line; written once, the path (empty when it could not be written).
const std::string& DenFile() {
    static const std::string path = [] {
        const std::string p = cvbench::ScratchFile("grid_256_component.Dpd_den");
        std::ofstream out(p, std::ios::binary);
        out << kGridSide << ' ' << kGridSide << ' ' << kGridSide << " 0.5 written by the benchmark\n";
        out.write(GridText().data(), static_cast<std::streamsize>(GridText().size()));
        return out.flush() ? p : std::string();
    }();
    return path;
}

// Chains of 40 beads, A and B in turn; written once.
const std::string& XyzFile() {
    static const std::string path = [] {
        cvtest::DpdXyzContent content;
        for (std::int32_t b = 0; b < kBeadsPerMolecule; ++b)
            content.beads.push_back({b - 1, b + 1 < kBeadsPerMolecule ? b + 1 : -1, -1, b % 2 ? "A" : "B"});
        content.molecules = kMolecules;
        const std::string p = cvbench::ScratchFile("beads_4m.Dpd_xyz");
        const cvtest::DpdXyzFile file = cvtest::MakeDpdXyz(content);
        const std::string& bytes = file.Bytes();
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out.flush() ? p : std::string();
    }();
    return path;
}

void BM_DpdDenImport(benchmark::State& state) {
    MeasureImports(state, "SDCartovane.DPDDenImpExp", DenFile(), static_cast<double>(kPoints), 1,
                   "peak_bytes_per_point");
}
BENCHMARK(BM_DpdDenImport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader into a field that holds the grid already, as a run's next frame is loaded.
void BM_DpdDenObjectLoader(benchmark::State& state) {
    const std::string& path = DenFile();
    auto field = std::make_unique<xxFloatField>();
    field->SetLoaderClass("DPD_DenLoader");
    auto load = [&] {
        CfxComPtr<ISBStream> stream;
        if (FAILED(host::CreateFileStream(path, host::FileMode::Read, stream.Out()))) return false;
        field->RequestSelfLoad(stream.Get(), 0);
        return !field->GetLoadFailure().has_value();
    };
    if (!path.empty() && !load()) return state.SkipWithError("the grid did not load");
    Measure(state, path, static_cast<double>(kPoints), 1, "peak_bytes_per_point", load, [] {});
}
BENCHMARK(BM_DpdDenObjectLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpdXyzImport(benchmark::State& state) {
    MeasureImports(state, "SDCartovane.DPDXyzImpExp", XyzFile(), double(kBeadsPerMolecule) * double(kMolecules), 3,
                   "peak_bytes_per_bead");
}
BENCHMARK(BM_DpdXyzImport)->Unit(benchmark::kMillisecond)->UseRealTime();


// ---- A run of 1000 saved steps ----
//
// A DPD run (two bead types, one molecule kind of 100 chains of 10 beads) whose 1000 saved steps
// each have a 16 x 16 x 16 density grid per bead and a coordinate file, except frames 1, 500 and
// 999, whose grids are 96 x 96 x 96 (values "d.dddd": about 106 MB on disk). Measured: the tool's
// frames command as main runs it (the import, which loads the last frame, a small one, included;
// the listing opens no frame file), time-step discovery over the 3000 frame files, and
// SetCurrentFrame(k) for k = 1, 500 and 999 beside loading the same files through the object
// loaders alone (frame k costs its own files only).

constexpr int kRunFrames = 1000;
constexpr std::int32_t kRunChain = 10, kRunChains = 100;
int RunStep(int frame) { return 10 * frame; }  // frame from 1
int RunSide(int frame) { return frame == 1 || frame == 500 || frame == 999 ? 96 : 16; }

std::string RunStepText(int frame) {
    char step[16];
    std::snprintf(step, sizeof step, "%08d", RunStep(frame));
    return step;
}

std::string RunFileName(int frame, const std::string& object, const char* extension) {
    return "run." + RunStepText(frame) + "." + object + "." + extension;
}

struct RunFiles {
    std::filesystem::path directory;
    std::string parameters;  // empty when the run could not be written
    double bytes = 0;        // on disk
};

// Written once, in a directory of its own, so that the listing holds the run's files alone.
const RunFiles& Run() {
    static const RunFiles run = [] {
        RunFiles r;
        r.directory = cvbench::ScratchDirectory() / "dpd_run_1000";
        std::filesystem::create_directories(r.directory);
        bool ok = Write(r.directory / "run.Dpd_par",
                        "quantities\nbeads 2\nmolecules 1\n\nbead\nname A\nbead\nname B\nmolecule\nname M\n\n"
                        "simulation\ntime_steps 10000\ndensity_frame 10\nxyz_frame_multiple 1\n\n"
                        "system\ndensity 3.0\ngrid 16 16 16 1.0\n\n",
                        r.bytes);
        cvtest::DpdXyzContent chains;
        chains.box = {16, 16, 16};
        for (std::int32_t b = 0; b < kRunChain; ++b)
            chains.beads.push_back({b - 1, b + 1 < kRunChain ? b + 1 : -1, -1, b % 2 ? "A" : "B"});
        chains.molecules = kRunChains;
        const std::string coordinates = cvtest::MakeDpdXyz(chains).Bytes();
        for (int frame = 1; ok && frame <= kRunFrames; ++frame) {
            const int side = RunSide(frame);
            for (const char* bead : {"A", "B"}) {
                std::string grid = std::to_string(side) + ' ' + std::to_string(side) + ' ' + std::to_string(side) + " 1.0\n";
                AppendGridValues(grid, std::size_t(side) * std::size_t(side) * std::size_t(side), std::size_t(side), 4,
                                 static_cast<std::uint32_t>(frame * 2 + (*bead == 'B')));
                ok = ok && Write(r.directory / RunFileName(frame, bead, "Dpd_den"), grid, r.bytes);
            }
            ok = ok && Write(r.directory / RunFileName(frame, "M", "Dpd_xyz"), coordinates, r.bytes);
        }
        if (ok) r.parameters = (r.directory / "run.Dpd_par").string();
        return r;
    }();
    return run;
}

// `cartovane frames run.Dpd_par` as main runs it after loading the library.
void BM_DpdRunFrames(benchmark::State& state) {
    const RunFiles& run = Run();
    if (run.parameters.empty()) return state.SkipWithError("the run could not be written");
    cvbench::CountingBuffer sink;
    std::ostream out(&sink);
    auto frames = [&] { return cvbench::FramesCommand(run.parameters, false, out); };
    if (frames() != 0) return state.SkipWithError("frames failed");
    for (auto _ : state)
        if (frames() != 0) return state.SkipWithError("frames failed");
    state.counters["frames_per_s"] =
        benchmark::Counter(kRunFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["disk_MB"] = run.bytes / 1e6;
}
BENCHMARK(BM_DpdRunFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The run imported once, for the benchmarks that play it; null when it did not import.
xxTrajectory* RunTrajectory() {
    static xxTrajectory* const trajectory = cvbench::ImportedRun("SDCartovane.DPDParImpExp", Run().parameters, kRunFrames);
    return trajectory;
}

// The run loader's Init on the imported run's trajectory: the listing of the run's directory and
// the steps of its 3000 frame files.
void BM_DpdRunStepDiscovery(benchmark::State& state) {
    xxTrajectory* trajectory = RunTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    const std::vector<unsigned> classTypes{xxSelfLoadingObject::classType};
    for (auto _ : state) {
        cartovane::DPDParLoader loader;
        if (!loader.Init(trajectory, classTypes) || loader.GetNumFrames() != kRunFrames)
            return state.SkipWithError("the steps were not found");
    }
    state.counters["files_per_s"] =
        benchmark::Counter(3.0 * kRunFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DpdRunStepDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rates of frame's files and values.
void FrameRates(benchmark::State& state, int frame) {
    const std::filesystem::path& dir = Run().directory;
    const double bytes = static_cast<double>(std::filesystem::file_size(dir / RunFileName(frame, "A", "Dpd_den")) +
                                             std::filesystem::file_size(dir / RunFileName(frame, "B", "Dpd_den")) +
                                             std::filesystem::file_size(dir / RunFileName(frame, "M", "Dpd_xyz")));
    const double side = RunSide(frame);
    Rates(state, bytes, 2 * side * side * side + 3.0 * kRunChain * kRunChains);
}

void BM_DpdRunSetCurrentFrame(benchmark::State& state) {
    xxTrajectory* trajectory = RunTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    const int frame = static_cast<int>(state.range(0));
    if (cvbench::TimeFrameLoads(state, *trajectory, frame)) FrameRates(state, frame);
}
BENCHMARK(BM_DpdRunSetCurrentFrame)->Arg(1)->Arg(500)->Arg(999)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames' files through the object loaders alone, into the run's own objects.
void BM_DpdRunFrameFilesThroughLoaders(benchmark::State& state) {
    xxTrajectory* trajectory = RunTrajectory();
    if (!trajectory) return state.SkipWithError("the run did not import");
    const int frame = static_cast<int>(state.range(0));
    std::vector<std::pair<xxSelfLoadingObject*, std::string>> loads;
    for (xxSelfLoadingObject* object : trajectory->GetParent()->GetTreeRoot()->DescendentsOf<xxSelfLoadingObject>()) {
        std::string path = object->GetLoadKey();  // the file its key names for the frame's step
        path.replace(path.find("%RootName%"), 10, (Run().directory / "run").string());
        path.replace(path.find("%TimeStep%"), 10, RunStepText(frame));
        loads.emplace_back(object, std::move(path));
    }
    if (loads.size() != 3) return state.SkipWithError("the run has not its three objects");
    auto load = [&] {
        for (const auto& [object, path] : loads) {
            CfxComPtr<ISBStream> stream;
            if (FAILED(host::CreateFileStream(path, host::FileMode::Read, stream.Out()))) return false;
            object->RequestSelfLoad(stream.Get(), RunStep(frame));
            if (object->GetLoadFailure()) return false;
        }
        return true;
    };
    for (auto _ : state) {
        state.PauseTiming();
        const bool before = trajectory->SetCurrentFrame(Neighbour(frame));
        state.ResumeTiming();
        if (!before || !load()) return state.SkipWithError("the files did not load");
    }
    FrameRates(state, frame);
}
BENCHMARK(BM_DpdRunFrameFilesThroughLoaders)->Arg(1)->Arg(500)->Arg(999)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
