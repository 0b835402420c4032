// `howl room`'s audio thread work: one JACK period of the live room on the
// built-in room (about 19 500 frames of response). A period of 256 frames
// always includes one finished convolver partition (the FFT work), so it
// bounds the busiest 48-frame period; the 48-frame figure is the mean.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/denormals.h"
#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/live_room.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/sources.h"

namespace howl {
namespace {

void BM_LiveRoomPeriod(benchmark::State& state) {
  const ScopedFlushDenormals flush;
  const RoomResponse response = shoeboxResponse(ShoeboxRoom{});
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  LiveRoomSettings settings;
  settings.targetDb = 6.0;
  LiveRoom live(room, path, makeSource({"speech-noise", -24.0, 1}, 48000), settings);
  const auto period = static_cast<std::size_t>(state.range(0));
  const std::vector<float> speaker = makeSource({"white", -20.0, 2}, period);
  std::vector<float> microphone(period);
  LiveSecond second;
  for (auto _ : state) {
    live.process(speaker.data(), microphone.data(), period);
    while (live.nextSecond(second)) benchmark::DoNotOptimize(second);
    benchmark::DoNotOptimize(microphone.data());
  }
}

BENCHMARK(BM_LiveRoomPeriod)->Arg(48)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace howl
