// One full audio block (6 frames in, 6 out, canceller, shifter, publication)
// as the audio thread runs it; the cost of the callback's flush-to-zero
// guard; and the distribution of single callbacks over a million blocks,
// warm and with the caches emptied before each block, since the deadline
// (125 us for 6 frames at 48 kHz) is about the worst block, not the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HOWL_BENCH_HAS_CLFLUSH 1
#endif
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "dsp/audio_callback.h"
#include "dsp/denormals.h"
#include "dsp/engine.h"
#include "dsp/nlms_canceller.h"
#include "dsp/pem_canceller.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, kFramesPerBlock>;

SignalPathConfig adaptingWith(const CancellerAlgorithm& algorithm) {
  SignalPathConfig config;
  config.canceller.algorithm = &algorithm;
  return config;
}

struct Bench {
  std::unique_ptr<Engine> engine;
  TapPublication* publication;
  Block out{};

  explicit Bench(const SignalPathConfig& config = {})
      : engine(std::make_unique<Engine>(config)), publication(&engine->publication()) {
    publication->analysisActive = 0;  // released and not asked for: the usual case
    process(Block{});                 // reset call
  }
  void process(const Block& in) { engine->processBlock(in.data(), out.data()); }
};

std::vector<Block> noiseBlocks(std::size_t count) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<Block> blocks(count);
  for (auto& b : blocks) {
    for (auto& f : b) f = {dist(gen), dist(gen)};
  }
  return blocks;
}

// Blocks of noise through `bench`, timed once 8000 blocks have settled it.
void timeNoiseBlocks(benchmark::State& state, Bench& bench) {
  const auto blocks = noiseBlocks(4096);
  for (int i = 0; i < 8000; ++i) bench.process(blocks[i % blocks.size()]);
  std::size_t i = 0;
  for (auto _ : state) {
    bench.process(blocks[i++ % blocks.size()]);
    benchmark::DoNotOptimize(bench.out);
  }
}

void BM_BlockNoise(benchmark::State& state) {
  ScopedFlushDenormals flush;
  Bench bench;
  timeNoiseBlocks(state, bench);
}

// The same blocks with the prediction-error canceller: a pass over the taps
// more per block, and a new source model every 80 blocks.
void BM_BlockNoisePem(benchmark::State& state) {
  ScopedFlushDenormals flush;
  Bench bench(adaptingWith(kPemCanceller));
  timeNoiseBlocks(state, bench);
}

// A block that also copies the taps for a waiting reader (about one block
// a second in the live program).
void BM_BlockNoiseServingAReader(benchmark::State& state) {
  ScopedFlushDenormals flush;
  Bench bench;
  requestSnapshot(*bench.publication);  // standing: a copy after every block
  const auto blocks = noiseBlocks(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    bench.process(blocks[i++ % blocks.size()]);
    benchmark::DoNotOptimize(bench.out);
  }
}

// Digital silence after 10 s of decay that follows a second of noise: the
// recursive filters' states approach the subnormal range here.
void silenceAfterDecay(benchmark::State& state) {
  Bench bench;
  const auto blocks = noiseBlocks(8000);
  for (const auto& b : blocks) bench.process(b);
  const Block silence{};
  for (int i = 0; i < 80000; ++i) bench.process(silence);
  for (auto _ : state) {
    bench.process(silence);
    benchmark::DoNotOptimize(bench.out);
  }
}

void BM_BlockSilenceAfterDecay(benchmark::State& state) {
  ScopedFlushDenormals flush;  // as the audio callback and the runner set it
  silenceAfterDecay(state);
}

// For comparison only: the same without flush-to-zero.
void BM_BlockSilenceAfterDecayNoFtz(benchmark::State& state) {
  silenceAfterDecay(state);
}

// The guard alone: read, set and restore the floating-point control.
void BM_FlushGuard(benchmark::State& state) {
  for (auto _ : state) {
    const ScopedFlushDenormals flush;
    benchmark::ClobberMemory();
  }
}

// The whole callback for one 6-frame buffer (guard included) on the live
// engine, next to BM_BlockNoise.
void BM_CallbackNoise(benchmark::State& state) {
  const auto blocks = noiseBlocks(4096);
  const auto engine = std::make_unique<Engine>();
  Block out{};
  for (int i = 0; i < 8000; ++i) {
    audioBlockCallback(blocks[i % blocks.size()].data(), out.data(), kFramesPerBlock, nullptr, 0,
                       engine.get());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    audioBlockCallback(blocks[i++ % blocks.size()].data(), out.data(), kFramesPerBlock, nullptr,
                       0, engine.get());
    benchmark::DoNotOptimize(out);
  }
}

// Removes every line of [begin, begin + bytes) from all cache levels.
void evict(const void* begin, std::size_t bytes) {
#if defined(HOWL_BENCH_HAS_CLFLUSH)
  const auto* p = static_cast<const char*>(begin);
  for (std::size_t offset = 0; offset < bytes; offset += 64) _mm_clflush(p + offset);
  _mm_mfence();
#else
  (void)begin;
  (void)bytes;
#endif
}

// Context switches of the calling thread so far (Linux; 0 elsewhere).
long contextSwitches() {
#if defined(__linux__)
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
#else
  return 0;
#endif
}

// Times one million callbacks one by one and reports the median, the 99th
// and 99.9th percentiles and the largest, in microseconds. With `evicted`
// the engine, its canceller and the buffers are flushed from the
// caches before each callback (the code stays cached), as when other work
// ran on the core between two periods.
//
// A callback during which the system switched the thread out measures the
// machine's other work, not the block; those are counted ("switched") and
// the figures are also given without them ("own_").
void callbackTail(benchmark::State& state, bool evicted) {
  constexpr std::size_t kBlocks = 1'000'000;
  const auto blocks = noiseBlocks(4096);
  const auto engine = std::make_unique<Engine>();
  const CancellerState& canceller = engine->cancellerAs<NlmsCanceller>()->state();
  Block out{};
  std::vector<double> micros(kBlocks);
  std::vector<double> ownMicros;
  ownMicros.reserve(kBlocks);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const Block& in = blocks[i % blocks.size()];
      if (evicted) {
        evict(engine.get(), sizeof(Engine));
        evict(&canceller, sizeof(CancellerState));
        evict(in.data(), sizeof(Block));
        evict(out.data(), sizeof(Block));
      }
      const long switchesBefore = contextSwitches();
      const auto start = std::chrono::steady_clock::now();
      audioBlockCallback(in.data(), out.data(), kFramesPerBlock, nullptr, 0, engine.get());
      const auto end = std::chrono::steady_clock::now();
      micros[i] = std::chrono::duration<double, std::micro>(end - start).count();
      if (contextSwitches() == switchesBefore) ownMicros.push_back(micros[i]);
    }
    benchmark::DoNotOptimize(out);
  }
  const auto report = [&](std::vector<double>& values, const std::string& prefix) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
      return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
    };
    state.counters[prefix + "p50_us"] = at(0.5);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "p99.9_us"] = at(0.999);
    state.counters[prefix + "max_us"] = values.back();
  };
  state.counters["blocks"] = static_cast<double>(kBlocks);
  state.counters["switched"] = static_cast<double>(kBlocks - ownMicros.size());
  report(micros, "");
  report(ownMicros, "own_");
}

void BM_CallbackTailWarm(benchmark::State& state) { callbackTail(state, false); }
void BM_CallbackTailEvicted(benchmark::State& state) { callbackTail(state, true); }

BENCHMARK(BM_BlockNoise)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockNoisePem)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockNoiseServingAReader)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_FlushGuard)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_CallbackNoise)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_CallbackTailWarm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackTailEvicted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockSilenceAfterDecay)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockSilenceAfterDecayNoFtz)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

}  // namespace
}  // namespace howl
