// The LV2 plugin's cost per period of a host: run() over 48 frames (8 of
// the engine's blocks, re-blocked), as the built plugin binary does it,
// loaded with dlopen and driven through its descriptor. Without a worker,
// so the margin meter's transforms (four 2048-point FFTs every 0.25 s, one
// per call) fall into run() too: the worst case a host sees. Also 6 and
// 1024 frames a call, to show the cost per frame does not depend on the
// host's period.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct LoadedPlugin {
  void* library = dlopen(HOWL_PLUGIN_BINARY, RTLD_NOW | RTLD_LOCAL);
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle handle = nullptr;
  std::array<float, 10> controls{0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  std::array<float, 16> outputs{};

  LoadedPlugin() {
    if (library == nullptr) return;
    auto* entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    descriptor = entry(0);
    const LV2_Feature* none[] = {nullptr};
    handle = descriptor->instantiate(descriptor, 48000.0, "", none);
    for (std::uint32_t port = 2; port < 11; ++port) {
      descriptor->connect_port(handle, port, port < 7 ? &controls[port] : &outputs[port]);
    }
    descriptor->activate(handle);
  }
  ~LoadedPlugin() {
    if (handle != nullptr) descriptor->cleanup(handle);
    if (library != nullptr) dlclose(library);
  }
};

void BM_PluginRun(benchmark::State& state) {
  LoadedPlugin plugin;
  if (plugin.handle == nullptr) {
    state.SkipWithError("the plugin binary did not load");
    return;
  }
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  // A second of noise, so that the canceller adapts to a signal.
  std::vector<float> input(48000);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (auto& x : input) x = noise(random);
  std::vector<float> output(frames);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + frames > input.size()) at = 0;
    plugin.descriptor->connect_port(plugin.handle, 0, input.data() + at);
    plugin.descriptor->connect_port(plugin.handle, 1, output.data());
    plugin.descriptor->run(plugin.handle, frames);
    benchmark::DoNotOptimize(output.data());
    at += frames;
  }
  // CPU seconds per 48 frames ("3.3u": 3.3 us of the 1 ms period).
  state.counters["per_48_frames"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames / 48.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_PluginRun)->Arg(48)->Arg(6)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
