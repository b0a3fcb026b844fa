// The conversion exports as the tool runs them, by ProgID over a host file stream: a generated
// mesoscale document (molecule sets of chains of 10 beads) to a coarse-grained XSD document, and
// that document back to a mesoscale one. Beads per second and the peak of heap bytes per bead.
// Beside them, the transformer's conversion to beads against host::CopyTree of the bead document
// in the same run, its peak heap against the source's and the target's heap, and the whole
// export against its parts (the conversion, the target's export, the target's release). And the
// trajectory export of a generated DPD run of 10^6 beads over 5 and 20 frames: its peak heap,
// which must not grow with the frames, and the bytes per second of the TRJ file it writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "bench/meso_support.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/molecule_set.h"
#include "host/document_copy.h"
#include "host/streams.h"
#include "meso_transformer/meso_transformer.h"
#include "tests/support/dpd_xyz_file.h"

namespace {

constexpr int kChain = 10;

CfxComPtr<host::Model3dDocument> MesoDocument(std::int64_t beads) {
    CfxComPtr<host::Model3dDocument> document = cvbench::TheHost().NewDocument("", kMeso3dStructureDocumentProgID);
    auto& set = document->Tree().CreateChild<xxMesoMoleculeSet>();
    set.SetName("Chain");
    set.DefineSize(kChain, static_cast<int>(beads / kChain));
    for (int b = 0; b < kChain; ++b) set.DefineBeadTypeName(b, b % 2 ? "A" : "B");
    for (int b = 1; b < kChain; ++b) {
        set.AddConnections(b - 1, b);
        set.AddConnections(b, b - 1);
    }
    set.StartPointAddition();
    for (std::uint64_t k = 0; k < set.GetNumBeads(); ++k) {
        const double v = double(k % 997) / 997.0;
        set.AddPoint({v * 40, double(k % 89) / 89.0 * 40, double(k % 31) / 31.0 * 40});
    }
    set.EndPointAddition(true);
    set.DefineDimensions(40, 40, 40);
    return document;
}

void Run(benchmark::State& state, host::Model3dDocument& document, const char* exporter, const std::string& output) {
    auto convert = [&] {
        if (!cvbench::TheHost().Export(exporter, document, output))
            state.SkipWithError(Cfx::GetLastError().description.c_str());
    };
    const cvbench::CountedPass counted = cvbench::Counted(convert);
    for (auto _ : state) convert();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_bytes_per_bead"] = static_cast<double>(counted.peak) / static_cast<double>(state.range(0));
}

void BM_MesoToBeads(benchmark::State& state) {
    CfxComPtr<host::Model3dDocument> document = MesoDocument(state.range(0));
    Run(state, *document.Get(), "SDCartovane.MSDToXSDExport", cvbench::ScratchFile("beads.xsd"));
}

void BM_BeadsToMeso(benchmark::State& state) {
    CfxComPtr<host::Model3dDocument> meso = MesoDocument(state.range(0));
    const std::string beads = cvbench::ScratchFile("source.xsd");
    if (!cvbench::TheHost().Export("SDCartovane.MSDToXSDExport", *meso.Get(), beads))
        state.SkipWithError(Cfx::GetLastError().description.c_str());
    CfxComPtr<host::Model3dDocument> document = cvbench::TheHost().NewDocument(beads, kAtomistic3dStructureDocumentProgID);
    if (!cvbench::TheHost().Import("SDCartovane.XSDImportExport", beads, *document.Get()))
        state.SkipWithError(Cfx::GetLastError().description.c_str());
    Run(state, *document.Get(), "SDCartovane.XSDToMSDExport", cvbench::ScratchFile("back.msd"));
}

template <class F>
double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each figure the least of the iterations, as other work on the machine only adds to a time.
void BM_TransformerAgainstCopy(benchmark::State& state) {
    (void)cvbench::TheHost();  // registers the transformer
    CfxComPtr<IMesoDocTransformer> transformer;
    if (Cfx::CfxCreateImpl(kMesoDocTransformerProgID, nullptr, CLSCTX_INPROC_SERVER, IID_IMesoDocTransformer,
                           transformer.OutVoid(), false) != S_OK)
        return state.SkipWithError("no transformer");
    CfxComPtr<host::Model3dDocument> meso;
    const cvbench::CountedPass source = cvbench::Counted([&] { meso = MesoDocument(state.range(0)); });
    auto toBeads = [&](host::Model3dDocument& beads) {
        if (FAILED(transformer->ConvertMesoToBead(meso.Get(), &beads, 8, 100, 1)))
            state.SkipWithError(Cfx::GetLastError().description.c_str());
    };
    // The conversion's peak heap and what its target holds after it.
    CfxComPtr<host::Model3dDocument> counted = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
    const cvbench::CountedPass pass = cvbench::Counted([&] { toBeads(*counted.Get()); });
    counted = nullptr;

    const std::string xsd = cvbench::ScratchFile("parts.xsd");
    constexpr double kLong = 1e30;
    double convert = kLong, copy = kLong, exportTarget = kLong, release = kLong, whole = kLong;
    auto least = [](double& figure, double seconds) { figure = std::min(figure, seconds); };
    for (auto _ : state) {
        CfxComPtr<host::Model3dDocument> beads = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
        least(convert, Seconds([&] { toBeads(*beads.Get()); }));
        CfxComPtr<host::Model3dDocument> copied = host::Model3dDocument::Create(kAtomistic3dStructureDocumentProgID);
        least(copy, Seconds([&] { host::CopyTree(beads->Tree(), copied->Tree()); }));
        copied = nullptr;
        least(exportTarget, Seconds([&] {
                  if (!cvbench::TheHost().Export("SDCartovane.XSDImportExport", *beads.Get(), xsd))
                      state.SkipWithError(Cfx::GetLastError().description.c_str());
              }));
        least(release, Seconds([&] { beads = nullptr; }));
        least(whole, Seconds([&] {
                  if (!cvbench::TheHost().Export("SDCartovane.MSDToXSDExport", *meso.Get(), cvbench::ScratchFile("whole.xsd")))
                      state.SkipWithError(Cfx::GetLastError().description.c_str());
              }));
    }
    state.counters["convert_over_copy"] = convert / copy;
    state.counters["peak_over_source_and_target"] = double(pass.peak) / double(source.held + pass.held);
    state.counters["whole_over_parts"] = whole / (convert + exportTarget + release);
    state.counters["convert_ms"] = convert * 1e3;
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["export_ms"] = exportTarget * 1e3;
    state.counters["release_ms"] = release * 1e3;
    state.counters["whole_ms"] = whole * 1e3;
}

// A DPD run of chains of 10 beads (A and B in turn) whose frames all carry the same coordinate
// file and a 2 x 2 x 2 density grid per bead type; the parameter file's path, empty when it could
// not be written.
std::string DpdRun(int frames, std::int32_t molecules) {
    const std::filesystem::path directory = cvbench::ScratchDirectory() / ("dpd_run_" + std::to_string(frames));
    std::filesystem::create_directories(directory);
    double bytes = 0;
    bool ok = cvbench::Write(directory / "run.Dpd_par",
                             "quantities\nbeads 2\nmolecules 1\n\nbead\nname A\nbead\nname B\nmolecule\nname M\n\n"
                             "simulation\ntime_steps " + std::to_string(frames * 10) +
                                 "\ndensity_frame 10\nxyz_frame_multiple 1\n\nsystem\ndensity 3.0\ngrid 2 2 2 1.0\n\n",
                             bytes);
    cvtest::DpdXyzContent chains;
    chains.box = {40, 40, 40};
    for (std::int32_t b = 0; b < kChain; ++b) chains.beads.push_back({b - 1, b + 1 < kChain ? b + 1 : -1, -1, b % 2 ? "A" : "B"});
    chains.molecules = molecules;
    const std::string coordinates = cvtest::MakeDpdXyz(chains).Bytes();
    for (int frame = 1; ok && frame <= frames; ++frame) {
        char step[16];
        std::snprintf(step, sizeof step, "%08d", 10 * frame);
        for (const char* bead : {"A", "B"}) {
            std::string grid = "2 2 2 1.0\n";
            cvbench::AppendGridValues(grid, 8, 2, 4, static_cast<std::uint32_t>(frame));
            ok = ok && cvbench::Write(directory / (std::string("run.") + step + "." + bead + ".Dpd_den"), grid, bytes);
        }
        ok = ok && cvbench::Write(directory / (std::string("run.") + step + ".M.Dpd_xyz"), coordinates, bytes);
    }
    return ok ? (directory / "run.Dpd_par").string() : std::string();
}

void BM_RunToBeadTrajectory(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const std::string run = DpdRun(frames, 100'000);
    if (run.empty()) return state.SkipWithError("the run could not be written");
    CfxComPtr<host::Model3dDocument> document = cvbench::TheHost().NewDocument(run, kMeso3dDocumentProgID);
    if (!cvbench::TheHost().Import("SDCartovane.DPDParImpExp", run, *document.Get()))
        return state.SkipWithError(Cfx::GetLastError().description.c_str());
    const std::filesystem::path out = std::filesystem::path(run).parent_path() / "out";
    std::filesystem::create_directories(out);
    const std::string xtd = (out / "beads.xtd").string();
    auto convert = [&] {
        if (!cvbench::TheHost().Export("SDCartovane.MTDToXTDExport", *document.Get(), xtd))
            state.SkipWithError(Cfx::GetLastError().description.c_str());
    };
    const cvbench::CountedPass counted = cvbench::Counted(convert);
    double seconds = 0;
    for (auto _ : state) seconds = Seconds(convert);
    double trj = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        if (entry.path().extension() == ".trj") trj += static_cast<double>(entry.file_size());
    state.counters["peak_MB"] = static_cast<double>(counted.peak) / 1e6;
    state.counters["trj_MB"] = trj / 1e6;
    // The whole conversion's time: a lower bound on the writer's own rate.
    state.counters["trj_MB_per_s"] = trj / 1e6 / seconds;
}

}  // namespace

BENCHMARK(BM_RunToBeadTrajectory)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformerAgainstCopy)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MesoToBeads)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeadsToMeso)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
