// One picture's work: the response analysis, and the analysis plus a complete
// drawing (clear, grid, both traces, 21 labels) on an off-screen surface.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "display/drawing_surface.h"
#include "display/fft.h"
#include "display/graph_renderer.h"
#include "display/response_analysis.h"

namespace howl {
namespace {

// A decaying, delayed impulse response, like a room path seen at 8 kHz.
std::array<float, 2048> roomTaps() {
  std::array<float, 2048> taps{};
  for (std::size_t n = 40; n < taps.size(); ++n) {
    const double t = static_cast<double>(n - 40);
    taps[n] = static_cast<float>(0.6 * std::exp(-t / 150.0) * std::sin(0.44 * t + 0.3));
  }
  return taps;
}

struct Work {
  std::array<float, 2048> taps = roomTaps();
  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
  Fft fft;
};

void BM_ResponseAnalysis(benchmark::State& state) {
  Work work;
  for (auto _ : state) {
    analyseResponse(work.fft, work.taps, work.fftRe, work.fftIm);
    benchmark::DoNotOptimize(work.fftRe.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ResponseAnalysis)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_AnalysisAndPicture(benchmark::State& state) {
  Work work;
  DrawingSurface surface;
  if (surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0) != 0) {
    state.SkipWithError("cannot open the drawing surface");
    return;
  }
  for (auto _ : state) {
    analyseResponse(work.fft, work.taps, work.fftRe, work.fftIm);
    drawResponses(surface, work.fftRe, work.taps);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnalysisAndPicture)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace howl
