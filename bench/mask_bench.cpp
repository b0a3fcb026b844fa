// Plurion masks of 512 x 512 x 512 points through "SDCartovane.PlurionMaskImpExp" over host file
// streams: the import of a mask file (about 134 MB) and its export, a slab mask and a sphere
// mask of close to 10000 spheres generated through the component, and the carving of a million
// given spheres of radius 2.1 into such a field.
//
// Counters: MB_per_s (file bytes per second), peak_bytes_per_voxel (heap held at most during
// one pass, above what was held before it, per grid point).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "datamodel/fields.h"
#include "datamodel/random.h"
#include "formats/meso/mask_generation.h"
#include "host/documents.h"

namespace {

constexpr int kSide = 512;
constexpr double kVoxels = double(kSide) * kSide * kSide;
constexpr char kProgId[] = "SDCartovane.PlurionMaskImpExp";

// A mask file of 512 slabs of 512 lines, open and closed points from a fixed sequence.
const std::string& MaskFile() {
    static const std::string path = [] {
        const std::string p = cvbench::ScratchFile("bench.mask.Plurion_ascii");
        std::ofstream out(p, std::ios::binary);
        std::string line(kSide + 1, '\n');
        std::uint32_t state = 12345;
        for (int i = 0; i < kSide; ++i) {
            for (int j = 0; j < kSide; ++j) {
                for (int k = 0; k < kSide; ++k) {
                    state = state * 1664525u + 1013904223u;
                    line[std::size_t(k)] = (state >> 28) < 13 ? '1' : '0';
                }
                out << line;
            }
            out << '\n';
        }
        return out.flush() ? p : std::string();
    }();
    return path;
}

void Rate(benchmark::State& state, double bytes) {
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// A counted pass of once() for the peak, then the timed passes (cvbench::TimeWarmLoads).
template <class Once, class Drop>
void Measure(benchmark::State& state, Once&& once, Drop&& drop) {
    bool ok = true;
    const cvbench::CountedPass pass = cvbench::Counted([&] { ok = once(); });
    drop();
    if (!ok) return state.SkipWithError("the mask was not made");
    if (cvbench::TimeWarmLoads(state, once, drop))
        state.counters["peak_bytes_per_voxel"] = static_cast<double>(pass.peak) / kVoxels;
}

CfxComPtr<host::Model3dDocument> NewMesoDocument(const std::string& path) {
    return cvbench::TheHost().NewDocument(path, kMeso3dDocumentProgID);
}

void BM_MaskImport(benchmark::State& state) {
    const std::string& path = MaskFile();
    if (path.empty()) return state.SkipWithError("the file could not be written");
    CfxComPtr<host::Model3dDocument> document;
    Measure(
        state,
        [&] {
            document = NewMesoDocument(path);
            return cvbench::TheHost().Import(kProgId, path, *document.Get());
        },
        [&] { document.Reset(); });
    Rate(state, static_cast<double>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_MaskImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaskExport(benchmark::State& state) {
    const std::string& path = MaskFile();
    CfxComPtr<host::Model3dDocument> document = NewMesoDocument(path);
    if (path.empty() || !cvbench::TheHost().Import(kProgId, path, *document.Get()))
        return state.SkipWithError("the mask did not load");
    const std::string out = cvbench::ScratchFile("exported.mask.Plurion_ascii");
    for (auto _ : state)
        if (!cvbench::TheHost().Export(kProgId, *document.Get(), out)) return state.SkipWithError("the export failed");
    Rate(state, static_cast<double>(std::filesystem::file_size(out)));
}
BENCHMARK(BM_MaskExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Generation through the component: its import with no stream and the arguments.
void MeasureGeneration(benchmark::State& state, int type, double r, double f) {
    xxUniformRandomSequence::SetProcessSeed(1);
    CfxComPtr<host::Arguments> args = host::Arguments::Create();
    args->SetValue("MaskType", CfxVariant(std::int32_t{type}));
    for (const char* name : {"MaskDim1", "MaskDim2", "MaskDim3"}) args->SetValue(name, CfxVariant(std::int32_t{kSide}));
    args->SetValue("MaskSpacing", CfxVariant(1.0));
    args->SetValue("Radii", CfxVariant(r));
    args->SetValue("VolumeFraction", CfxVariant(f));
    const CfxVariant asImport = args->AsImportArgument();
    CfxComPtr<host::Model3dDocument> document;
    Measure(
        state,
        [&] {
            document = NewMesoDocument({});
            CfxComPtr<ISBStream> none;
            return cvbench::TheHost().Import(kProgId, none.Get(), *document.Get(), asImport);
        },
        [&] { document.Reset(); });
}

void BM_SlabMaskGeneration(benchmark::State& state) { MeasureGeneration(state, 1, 1.0, 0.1); }
BENCHMARK(BM_SlabMaskGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();

// 511^3 * 0.0392 / (4/3 pi 5^3) gives 9990 spheres.
void BM_SphereMaskGeneration(benchmark::State& state) { MeasureGeneration(state, 2, 5.0, 0.0392); }
BENCHMARK(BM_SphereMaskGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CarveMillionSpheres(benchmark::State& state) {
    auto field = std::make_unique<xxBoolField>();
    const double edge = kSide - 1;
    field->SetStorageRegion(xxDiscretizedBoundedSimpleImpl(xxPoint3d::origin, edge * xxPoint3d::iVector,
                                                           edge * xxPoint3d::jVector, edge * xxPoint3d::kVector, kSide,
                                                           kSide, kSide),
                            3);
    const auto accessor = field->GetFieldAccessor(0, true, false, false);
    cartovane::FillMask(*accessor, 1.0);
    xxUniformRandomSequence::SetProcessSeed(2);
    xxUniformRandomSequence sequence(0.0, 1.0);
    std::vector<xxPoint3d> centres(1000000);
    for (xxPoint3d& c : centres) c = xxPoint3d::Random(sequence);
    for (auto _ : state) cartovane::CarveMaskSpheres(*accessor, 2.1, centres);
    state.counters["spheres_per_s"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CarveMillionSpheres)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
