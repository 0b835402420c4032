// One full audio block (6 frames in, 6 out, canceller, shifter, publication)
// as the audio thread runs it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dsp/block_processor.h"
#include "dsp/denormals.h"
#include "dsp/signal_path.h"

namespace howl {
namespace {

using Block = std::array<StereoFrame, kFramesPerBlock>;

struct Bench {
  std::unique_ptr<SignalPath> path = std::make_unique<SignalPath>();
  std::unique_ptr<TapPublication> publication =
      std::make_unique<TapPublication>();
  std::int64_t cell = 0;
  Block out{};

  Bench() {
    publication->analysisActive = 0;  // released and not asked for: the usual case
    process(Block{});                 // reset call
  }
  void process(const Block& in) {
    processBlock(*path, *publication, in.data(), out.data(), cell);
  }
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

void BM_BlockNoise(benchmark::State& state) {
  ScopedFlushDenormals flush;
  Bench bench;
  const auto blocks = noiseBlocks(4096);
  for (int i = 0; i < 8000; ++i) bench.process(blocks[i % blocks.size()]);
  std::size_t i = 0;
  for (auto _ : state) {
    bench.process(blocks[i++ % blocks.size()]);
    benchmark::DoNotOptimize(bench.out);
  }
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

BENCHMARK(BM_BlockNoise)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockNoiseServingAReader)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockSilenceAfterDecay)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK(BM_BlockSilenceAfterDecayNoFtz)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

}  // namespace
}  // namespace howl
