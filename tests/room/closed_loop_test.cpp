// The closed loop: that it runs the live path, that its feedback path is
// the one the canceller sees, and that experiment and analysis agree on
// the maximum stable gain without cancellation.

#include "room/closed_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/engine.h"
#include "room/feedback_path.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"
#include "tests/support/test_rooms.h"

namespace howl {
namespace {

constexpr std::size_t kBlockFrames = kFramesPerBlock;

using testing::reverberantRoom;
using testing::smallRoom;

// The simulation's loudspeaker is the live block processor's output: its
// microphone signal, replayed through a fresh signal path with the live
// defaults, gives the same loudspeaker samples to the bit.
TEST(ClosedLoop, LoudspeakerIsTheLiveSignalPathsOutput) {
  const RoomResponse response = delayResponse(4.0);
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const std::vector<float> source = makeSource({"white", -24.0, 7}, 8000 * 6 * 3);
  const Scenario scenario{room, path, source, kDefaultLatencyFrames, {}};
  RunRequest request;
  request.gainDb = 3.0;
  struct {
    std::vector<float> microphone, speaker;
  } run;
  request.record = [&](std::span<const float> microphone, std::span<const float> speaker) {
    run.microphone.insert(run.microphone.end(), microphone.begin(), microphone.end());
    run.speaker.insert(run.speaker.end(), speaker.begin(), speaker.end());
  };
  runClosedLoop(scenario, request);
  ASSERT_EQ(run.microphone.size(), source.size());

  auto live = std::make_unique<Engine>();
  const ScopedFlushDenormals flush;
  std::array<StereoFrame, kBlockFrames> in{}, out{};
  live->processBlock(in.data(), out.data());  // reset call
  for (std::size_t n = 0; n < source.size() / kBlockFrames; ++n) {
    for (std::size_t i = 0; i < kBlockFrames; ++i) in[i] = {run.microphone[n * kBlockFrames + i], 0.0f};
    live->processBlock(in.data(), out.data());
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].left),
                std::bit_cast<std::uint32_t>(run.speaker[n * kBlockFrames + i]))
          << "block " << n;
    }
  }
}

// With white noise the canceller's taps approach the feedback path as
// measured by impulse: had the measurement the wrong delay, sign or scale,
// the misalignment would stay near 0 dB or above.
TEST(ClosedLoop, CancellerConvergesToTheMeasuredFeedbackPath) {
  const RoomResponse response = delayResponse(4.0);
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const std::vector<float> source = makeSource({"white", -24.0, 3}, 8000 * 6 * 10);
  const Scenario scenario{room, path, source, kDefaultLatencyFrames, {}};
  RunRequest request;
  request.gainDb = 6.0;
  request.measure = true;
  const RunResult run = runClosedLoop(scenario, request);
  ASSERT_FALSE(run.series.empty());
  // Measured: -15.7 dB after 10 s; a path off by one sample gives about +3 dB.
  EXPECT_LT(run.series.back().misalignmentDb, -12.0);
  EXPECT_GT(run.series.back().marginDb, run.series.back().marginWithoutDb + 5.0);
  EXPECT_FALSE(run.howling);
}

struct MsgCase {
  const char* name;
  RoomResponse (*response)();
  std::size_t latency;
};

class MaximumStableGain : public ::testing::TestWithParam<MsgCase> {};

// Without canceller and shifter the loop is linear until the limiter: it
// must start to howl where analysis of the same path says, within 1 dB.
TEST_P(MaximumStableGain, ExperimentAgreesWithAnalysisWithoutCancellation) {
  const MsgCase c = GetParam();
  const RoomResponse response = c.response();
  const ConvolverKernel room(response);
  const FeedbackPath path(room, c.latency);
  const std::vector<float> source = makeSource({"white", -24.0, 5}, 8000 * 6 * 5);
  HowlCriterion criterion;
  criterion.windowSeconds = 1.25;
  const Scenario scenario{room, path, source, c.latency, criterion};
  const std::vector<Configuration> neither = {{"neither", neitherPath(), -4.0, 4.0}};
  const std::vector<StableGain> found = findStableGains(scenario, neither, {0.5, 0.0, 1, std::nullopt, std::nullopt});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].lowerBound || found[0].upperBound);
  EXPECT_LE(std::abs(found[0].msgDb), 1.0) << "experimental MSG " << found[0].msgDb
                                            << " dB from the analytic one";
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, MaximumStableGain,
    ::testing::Values(MsgCase{"delay_5ms", [] { return delayResponse(5.0); }, 54},
                      MsgCase{"delay_shortest_round_trip", [] { return delayResponse(0.0); }, 6},
                      MsgCase{"image_source_room", smallRoom, 54},
                      MsgCase{"reverberant_image_source_room", reverberantRoom, 54}),
    [](const ::testing::TestParamInfo<MsgCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace howl
