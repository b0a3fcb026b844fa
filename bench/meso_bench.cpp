// Mesoscale grids: the grid-value scanner over a 256 x 256 x 256 grid of texts like "2.987654"
// (9 bytes a value with its separator, 151 MB), from memory and from a file through the host's
// file stream and the stream adapter, and stream extraction (`>> float`) of the same text beside it.
//
// Counters: MB_per_s (text read per second) and values_per_s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "base/text.h"
#include "bench/bench_support.h"
#include "frame/stream_buf.h"
#include "host/streams.h"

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

}  // namespace

BENCHMARK_MAIN();
