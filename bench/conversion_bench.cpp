// The conversion exports as the tool runs them, by ProgID over a host file stream: a generated
// mesoscale document (molecule sets of chains of 10 beads) to a coarse-grained XSD document, and
// that document back to a mesoscale one. Beads per second and the peak of heap bytes per bead.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "datamodel/coarse_grain.h"
#include "datamodel/molecule_set.h"
#include "host/streams.h"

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

}  // namespace

BENCHMARK(BM_MesoToBeads)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeadsToMeso)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
