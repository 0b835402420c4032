#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "display/drawing_surface.h"

namespace howl {
namespace {

// One picture as the graph renderer draws it: clear, 20 grid lines, 2049
// trace segments, 21 labels drawn ten times each (outline and text).
void BM_ResponsePicture(benchmark::State& state) {
  DrawingSurface surface;
  surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0);
  std::vector<float> trace(1026);
  for (std::size_t i = 0; i < trace.size(); ++i)
    trace[i] = 400.0f - std::round(150.0f * std::sin(0.05f * i));
  for (auto _ : state) {
    surface.fillBox(0, 560, 1025, -1, 0);
    for (int g = 0; g < 20; ++g)
      surface.drawLine(g * 50.0f, 0, g * 50.0f, 400, 8, g % 2 ? 0xFFFF : 0xAAAA);
    for (int n = 0; n < 1024; ++n) surface.drawLine(n, trace[n], n + 1, trace[n + 1], 10, 0xFFFF);
    for (int n = 0; n < 1025; ++n)
      surface.drawLine(n, 480 - trace[n] / 8, n + 1, 480 - trace[n + 1] / 8, 10, 0xFFFF);
    for (int label = 0; label < 21; ++label) {
      for (int copy = 0; copy < 10; ++copy)
        surface.drawText(4.0f + label * 40, 100, "-30dB", copy == 9 ? 15 : 0);
    }
  }
  benchmark::DoNotOptimize(surface.revision());
}
BENCHMARK(BM_ResponsePicture)->Unit(benchmark::kMicrosecond);

// A line from far outside the window to far outside on the other side.
void BM_FarOutsideLine(benchmark::State& state) {
  DrawingSurface surface;
  surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0);
  for (auto _ : state) surface.drawLine(-1e9f, -3e8f, 1e9f, 3e8f, 10, 0xFFFF);
}
BENCHMARK(BM_FarOutsideLine)->Unit(benchmark::kMicrosecond);

// What the window thread does per refresh before handing the frame to SDL.
void BM_CopyFrame(benchmark::State& state) {
  DrawingSurface surface;
  surface.open(kSurfaceWidth, kSurfaceHeight, 8, 1, 0, 0);
  std::vector<std::uint8_t> frame;
  for (auto _ : state) benchmark::DoNotOptimize(surface.copyFrame(frame));
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace howl
