// What the mesoscale benchmarks share: grid values as text, the rates and heap peak of a
// measured load, imports by ProgID, and files written for runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/component_host.h"
#include "host/documents.h"
#include "utilities/trajectory.h"

namespace cvbench {

// points values "d.ddd..." with decimals digits after the point, from a fixed sequence that
// starts at state, a line ending every perLine points and a blank between the others.
inline void AppendGridValues(std::string& t, std::size_t points, std::size_t perLine, int decimals, std::uint32_t state) {
    char value[16] = "0.000000000";
    const int last = decimals + 1;  // the place of the last digit
    t.reserve(t.size() + points * static_cast<std::size_t>(decimals + 3));
    for (std::size_t i = 0; i < points; ++i) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t v = state >> 8;
        for (int d = last; d >= 0; --d) {
            if (d == 1) continue;  // the point
            value[d] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        t.append(value, static_cast<std::size_t>(last + 1));
        t += (i + 1) % perLine == 0 ? '\n' : ' ';
    }
}

// The rates of each iteration's bytes of text or file and its values.
inline void Rates(benchmark::State& state, double bytes, double values) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(bytes * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["values_per_s"] = benchmark::Counter(values * iterations, benchmark::Counter::kIsRate);
}

// A counted pass of once(), for the heap's peak per unit (grid point or bead), then once() per
// timed iteration and drop() after it, outside the timed part; the rates of the file's bytes and
// of its values. once() answers whether it succeeded.
template <class Once, class Drop>
void Measure(benchmark::State& state, const std::string& path, double units, double valuesPerUnit,
             const char* peakName, Once&& once, Drop&& drop) {
    if (path.empty()) return state.SkipWithError("the file could not be written");
    bool ok = true;
    const cvbench::CountedPass pass = cvbench::Counted([&] { ok = once(); });
    drop();
    if (!ok) return state.SkipWithError("the file did not load");
    for (auto _ : state) {
        ok = once();
        state.PauseTiming();
        drop();
        if (!ok) return state.SkipWithError("the file did not load");
        state.ResumeTiming();
    }
    Rates(state, static_cast<double>(std::filesystem::file_size(path)), units * valuesPerUnit);
    state.counters[peakName] = static_cast<double>(pass.peak) / units;
}

// Imports through the component by ProgID from a host file stream into a new mesoscale document,
// which is dropped between iterations.
inline void MeasureImports(benchmark::State& state, const char* progId, const std::string& path, double units,
                           double valuesPerUnit, const char* peakName) {
    const cvbench::ComponentHost& components = cvbench::TheHost();
    CfxComPtr<host::Model3dDocument> document;
    Measure(
        state, path, units, valuesPerUnit, peakName,
        [&] {
            document = components.NewDocument(path, kMeso3dDocumentProgID);
            return components.Import(progId, path, *document.Get());
        },
        [&] { document.Reset(); });
}

inline bool Write(const std::filesystem::path& path, const std::string& bytes, double& total) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += static_cast<double>(bytes.size());
    return static_cast<bool>(out.flush());
}

// Frame k after another (paused), so that each timed load reads its files.
inline int Neighbour(int frame) { return frame == 1 ? 2 : frame - 1; }

// The first trajectory of the run whose parameter file is path, imported through progId into a
// document held for the rest of the process; null when it did not import or has not frames frames.
inline xxTrajectory* ImportedRun(const char* progId, const std::string& path, int frames) {
    static std::vector<CfxComPtr<host::Model3dDocument>> held;
    if (path.empty()) return nullptr;
    const ComponentHost& components = TheHost();
    CfxComPtr<host::Model3dDocument> imported = components.NewDocument(path, kMeso3dDocumentProgID);
    if (!components.Import(progId, path, *imported.Get())) return nullptr;
    held.push_back(imported);
    const std::vector<xxTrajectory*> trajectories = imported->Tree().ChildrenOf<xxTrajectory>();
    return trajectories.empty() || trajectories.front()->GetNumFrames() != frames ? nullptr : trajectories.front();
}

// Times SetCurrentFrame(frame), each after its neighbour was loaded (not timed); false, with the
// benchmark skipped, when a frame did not load.
inline bool TimeFrameLoads(benchmark::State& state, xxTrajectory& trajectory, int frame) {
    for (auto _ : state) {
        state.PauseTiming();
        const bool before = trajectory.SetCurrentFrame(Neighbour(frame));
        state.ResumeTiming();
        if (!before || !trajectory.SetCurrentFrame(frame)) {
            state.SkipWithError("the frame did not load");
            return false;
        }
    }
    return true;
}

}  // namespace cvbench
