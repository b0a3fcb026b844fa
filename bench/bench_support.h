// What the benchmarks share: a scratch directory for their files, and the heap accounting for
// their peak-memory figures.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <streambuf>
#include <string_view>

namespace cvbench {

// A stream buffer that reads a string in place, nothing copied.
class StringSource : public std::streambuf {
public:
    explicit StringSource(const std::string& text) {
        char* p = const_cast<char*>(text.data());
        setg(p, p, p + text.size());
    }
};

// The directory for a benchmark's files: $CARTOVANE_BENCH_DIR when set (the files stay, so that
// the tool can be timed on them), else a fresh temporary directory removed when the program ends.
const std::filesystem::path& ScratchDirectory();
std::string ScratchFile(std::string_view name);

// Counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
public:
    std::int64_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += n;
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

// Heap bytes held at most during a counted pass and at its end, above what was held when it began,
// and the time it took. Only a counted pass pays for the accounting.
struct CountedPass {
    std::int64_t peak = 0;
    std::int64_t held = 0;
    double seconds = 0;
};
void BeginCounting();
CountedPass EndCounting();
// Heap bytes held now above what was held when the counted pass began (during a pass).
std::int64_t CountedHeld();

// The process's resident bytes now, and the most it has had since ResetPeak (from /proc).
std::size_t Resident();
void ResetPeak();
std::size_t Peak();
// Gives the heap's free memory back to the kernel.
void TrimHeap();

// The first load of a model, after the heap gave its free memory back so that every page the
// model takes is a fresh one from the kernel: whether load() succeeded, how long it took, the
// most the process held during it and what it kept once the heap was trimmed again (the model
// still alive), per atom.
struct FirstLoad {
    bool loaded = false;
    double seconds = 0, peakPerAtom = 0, residentPerAtom = 0;
};
template <class Load>
FirstLoad MeasureFirstLoad(double atoms, Load&& load) {
    TrimHeap();
    const std::size_t before = Resident();
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    FirstLoad first;
    first.loaded = load();
    first.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    first.peakPerAtom = static_cast<double>(Peak() - before) / atoms;
    TrimHeap();  // what the reader freed is no part of the model
    first.residentPerAtom = static_cast<double>(Resident() - before) / atoms;
    return first;
}

// Times warm loads: each iteration runs load(), which says whether the model loaded; the model is
// dropped (drop()) outside the timed part. Returns false, with the benchmark skipped, when a load
// failed.
template <class Load, class Drop>
bool TimeWarmLoads(benchmark::State& state, Load&& load, Drop&& drop) {
    for (auto _ : state) {
        const bool loaded = load();
        state.PauseTiming();
        if (!loaded) {
            state.SkipWithError("the model did not load");
            return false;
        }
        drop();
        state.ResumeTiming();
    }
    return true;
}

template <class F>
CountedPass Counted(F&& pass) {
    BeginCounting();
    pass();
    return EndCounting();
}

}  // namespace cvbench
