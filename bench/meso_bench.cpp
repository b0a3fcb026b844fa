// Mesoscale grids: the grid-value scanner over a 256 x 256 x 256 grid of texts like "2.987654"
// (9 bytes a value with its separator, 151 MB), from memory and from a file through the host's
// file stream and the stream adapter, and stream extraction (`>> float`) of the same text beside it.
//
// Counters: MB_per_s (text read per second) and values_per_s.
//
// Then the DPD components on such files, below.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "base/text.h"
#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "datamodel/fields.h"
#include "frame/stream_buf.h"
#include "host/streams.h"
#include "tests/support/dpd_xyz_file.h"

namespace {

constexpr std::size_t kPoints = std::size_t{256} * 256 * 256;

// "d.dddddd" values, one per line ending every 256 points and a blank between the others.
const std::string& GridText() {
    static const std::string text = [] {
        std::string t;
        t.reserve(kPoints * 9);
        std::uint32_t state = 12345;
        char value[9] = "0.000000";
        for (std::size_t i = 0; i < kPoints; ++i) {
            state = state * 1664525u + 1013904223u;
            std::uint32_t v = state >> 8;  // up to 16.7 million: 7 digits
            for (int d = 7; d >= 0; --d) {
                if (d == 1) continue;  // the point
                value[d] = static_cast<char>('0' + v % 10);
                v /= 10;
            }
            t.append(value, 8);
            t += (i + 1) % 256 == 0 ? '\n' : ' ';
        }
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

// The text in memory as a stream buffer (nothing copied).
class MemoryBuf : public std::streambuf {
public:
    explicit MemoryBuf(const std::string& text) {
        char* first = const_cast<char*>(text.data());
        setg(first, first, first + text.size());
    }
};

void Rates(benchmark::State& state) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(GridText().size()) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["values_per_s"] =
        benchmark::Counter(static_cast<double>(kPoints) * iterations, benchmark::Counter::kIsRate);
}

// Every value into its place of one array, as a field's values are stored.
bool ScanAll(std::streambuf& source, std::vector<float>& values) {
    cartovane::text::GridValueScanner scanner(source);
    return scanner.Next(values) == values.size();
}

void BM_ScanGridFromMemory(benchmark::State& state) {
    std::vector<float> values(kPoints);
    const std::string& text = GridText();
    for (auto _ : state) {
        MemoryBuf source(text);
        if (!ScanAll(source, values)) {
            state.SkipWithError("the grid did not read");
            return;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rates(state);
}

void BM_ScanGridFromFileStream(benchmark::State& state) {
    std::vector<float> values(kPoints);
    const std::string& path = GridFile();
    for (auto _ : state) {
        CfxComPtr<ISBStream> stream;
        if (FAILED(host::CreateFileStream(path, host::FileMode::Read, stream.Out()))) {
            state.SkipWithError("the grid file did not open");
            return;
        }
        cartovane::CSBStreamBuf source(stream.Get());
        if (!ScanAll(source, values)) {
            state.SkipWithError("the grid did not read");
            return;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rates(state);
}

// The same values by stream extraction, for comparison.
void BM_StreamExtractionFromMemory(benchmark::State& state) {
    std::vector<float> values(kPoints);
    const std::string& text = GridText();
    for (auto _ : state) {
        MemoryBuf source(text);
        std::istream in(&source);
        for (float& v : values) in >> v;
        if (!in) {
            state.SkipWithError("the grid did not read");
            return;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rates(state);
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

double FileBytes(const std::string& path) { return static_cast<double>(std::filesystem::file_size(path)); }

void SetRates(benchmark::State& state, double bytes, double values) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(bytes * n / 1e6, benchmark::Counter::kIsRate);
    state.counters["values_per_s"] = benchmark::Counter(values * n, benchmark::Counter::kIsRate);
}

// The import into a new mesoscale document from a host file stream; null when it failed.
CfxComPtr<host::Model3dDocument> ImportInto(const char* progId, const std::string& path) {
    const cvbench::ComponentHost& components = cvbench::TheHost();
    CfxComPtr<host::Model3dDocument> document = components.NewDocument(path, kMeso3dDocumentProgID);
    if (!components.Import(progId, path, *document.Get())) return {};
    return document;
}

// Timed imports; each document is dropped outside the timed part.
void TimeImports(benchmark::State& state, const char* progId, const std::string& path) {
    for (auto _ : state) {
        CfxComPtr<host::Model3dDocument> document = ImportInto(progId, path);
        state.PauseTiming();
        if (!document) return state.SkipWithError("the import failed");
        document.Reset();
        state.ResumeTiming();
    }
}

void BM_DpdDenImport(benchmark::State& state) {
    const std::string& path = DenFile();
    if (path.empty()) return state.SkipWithError("the grid could not be written");
    const auto points = static_cast<double>(kPoints);
    bool ok = true;
    const cvbench::CountedPass pass =
        cvbench::Counted([&] { ok = static_cast<bool>(ImportInto("SDCartovane.DPDDenImpExp", path)); });
    if (!ok) return state.SkipWithError("the import failed");
    TimeImports(state, "SDCartovane.DPDDenImpExp", path);
    SetRates(state, FileBytes(path), points);
    state.counters["peak_bytes_per_point"] = static_cast<double>(pass.peak) / points;
}
BENCHMARK(BM_DpdDenImport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader into a field that holds the grid already, as a run's next frame is loaded.
void BM_DpdDenObjectLoader(benchmark::State& state) {
    const std::string& path = DenFile();
    if (path.empty()) return state.SkipWithError("the grid could not be written");
    const auto points = static_cast<double>(kPoints);
    auto field = std::make_unique<xxFloatField>();
    field->SetLoaderClass("DPD_DenLoader");
    auto load = [&] {
        CfxComPtr<ISBStream> stream;
        if (FAILED(host::CreateFileStream(path, host::FileMode::Read, stream.Out()))) return false;
        field->RequestSelfLoad(stream.Get(), 0);
        return !field->GetLoadFailure().has_value();
    };
    if (!load()) return state.SkipWithError("the load failed");
    bool ok = true;
    const cvbench::CountedPass pass = cvbench::Counted([&] { ok = load(); });
    if (!ok) return state.SkipWithError("the load failed");
    for (auto _ : state)
        if (!load()) return state.SkipWithError("the load failed");
    SetRates(state, FileBytes(path), points);
    state.counters["peak_bytes_per_point"] = static_cast<double>(pass.peak) / points;
}
BENCHMARK(BM_DpdDenObjectLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpdXyzImport(benchmark::State& state) {
    const std::string& path = XyzFile();
    if (path.empty()) return state.SkipWithError("the coordinates could not be written");
    const double beads = double(kBeadsPerMolecule) * double(kMolecules);
    bool ok = true;
    const cvbench::CountedPass pass =
        cvbench::Counted([&] { ok = static_cast<bool>(ImportInto("SDCartovane.DPDXyzImpExp", path)); });
    if (!ok) return state.SkipWithError("the import failed");
    TimeImports(state, "SDCartovane.DPDXyzImpExp", path);
    SetRates(state, FileBytes(path), 3 * beads);
    state.counters["peak_bytes_per_bead"] = static_cast<double>(pass.peak) / beads;
}
BENCHMARK(BM_DpdXyzImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
