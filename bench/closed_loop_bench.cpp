// The closed-loop simulation on the built-in room, and the room's
// convolver over response lengths. Linked into the block benchmark so
// that one run reports the block time and the simulation's speed together.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dsp/denormals.h"
#include "room/closed_loop.h"
#include "room/evaluation.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"

namespace howl {
namespace {

// One iteration: one second of audio (8000 blocks) through the loop of the
// live path and the built-in room at +6 dB, speech-shaped noise. The
// counter realtime_factor is seconds of audio per second of CPU.
void BM_ClosedLoopBuiltInRoom(benchmark::State& state) {
  const ScopedFlushDenormals flush;
  const RoomResponse response = shoeboxResponse(ShoeboxRoom{});
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const std::vector<float> source = makeSource({"speech-noise", -24.0, 1}, 48000);
  const Scenario scenario{room, path, source, kDefaultLatencyFrames, {}};
  ClosedLoop loop(room, kDefaultLatencyFrames, static_cast<float>(roomGain(scenario, 6.0)));
  std::array<float, kFramesPerBlock> mic{}, speaker{};
  for (auto _ : state) {
    for (std::size_t n = 0; n < 8000; ++n) {
      loop.step(source.data() + n * kFramesPerBlock, mic.data(), speaker.data());
    }
    benchmark::DoNotOptimize(speaker);
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// One 6-frame chunk through the convolver, for a response of range(0)
// frames with taps from the second frame on, so that the first partition's
// direct convolution (255 taps) is always in it: lengths of the small dry
// room, the built-in one, the reverberant one (RT60 1 s), and longer.
// items_per_second is samples per second.
void convolveChunks(benchmark::State& state, std::span<const float> response) {
  const ConvolverKernel kernel(response);
  Convolver convolver(kernel);
  std::array<float, kFramesPerBlock> in{0.1f, -0.2f, 0.3f, 0.0f, 0.5f, -0.1f}, out{};
  for (auto _ : state) {
    convolver.process(in.data(), out.data(), in.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_ConvolverChunk(benchmark::State& state) {
  std::vector<float> response(static_cast<std::size_t>(state.range(0)));
  for (std::size_t k = 0; k < response.size(); ++k) {
    response[k] = static_cast<float>((k * 7919 % 1000) * 1e-6);
  }
  convolveChunks(state, response);
}

// The same for the evaluation's rooms, whose responses start with the
// direct path's delay: 0 small-dry (9 800 frames, 41 taps direct in time),
// 1 built-in (19 500, none), 2 reverberant (48 400, none).
void BM_ConvolverRoom(benchmark::State& state) {
  static const char* const kRooms[] = {"small-dry", "built-in", "reverberant"};
  const char* name = kRooms[state.range(0)];
  const RoomResponse response = shoeboxResponse(evaluationRoom(name));
  convolveChunks(state, response);
  state.SetLabel(std::string(name) + ", " + std::to_string(response.size()) + " frames");
}

BENCHMARK(BM_ClosedLoopBuiltInRoom)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_ConvolverChunk)
    ->Arg(1500)
    ->Arg(4800)
    ->Arg(9700)
    ->Arg(19500)
    ->Arg(48400)
    ->Arg(96000)
    ->Arg(480000);
BENCHMARK(BM_ConvolverRoom)->DenseRange(0, 2);

}  // namespace
}  // namespace howl
