// The loop with the canceller's taps frozen: its phase-aware margin, found
// by analysis of the true path and the taps, against the closed loop run
// with those taps held and adaptation off.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/denormals.h"
#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "dsp/howl_criterion.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/sources.h"

namespace howl {
namespace {

RoomResponse smallRoom() {
  ShoeboxRoom room;
  room.size = {4.0, 3.0, 2.5};
  room.rt60 = 0.3;
  room.speaker = {1.0, 1.1, 1.2};
  room.microphone = {2.6, 1.7, 1.4};
  return shoeboxResponse(room);
}

RoomResponse reverberantRoom() {
  ShoeboxRoom room;
  room.size = {10.0, 8.0, 4.0};
  room.rt60 = 1.0;
  room.speaker = {2.5, 3.1, 1.7};
  room.microphone = {5.0, 4.2, 1.5};
  return shoeboxResponse(room);
}

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// The canceller's taps after `seconds` of the source through the full
// system at a relative room gain.
std::vector<float> convergedTaps(const ConvolverKernel& room, const FeedbackPath& path,
                                 const std::string& source, double gainDb, double seconds) {
  const ScopedFlushDenormals flush;
  const std::vector<float> samples =
      makeSource({source, -24.0, 11}, static_cast<std::size_t>(seconds * kRoomRate));
  ClosedLoop loop(room, kDefaultLatencyFrames, static_cast<float>(roomGain(path, gainDb)));
  std::array<float, kFramesPerBlock> microphone, speaker;
  for (std::size_t n = 0; n + kFramesPerBlock <= samples.size(); n += kFramesPerBlock) {
    loop.step(samples.data() + n, microphone.data(), speaker.data());
  }
  return {loop.taps().begin(), loop.taps().end()};
}

// Runs the loop with the taps held, at room gain k g and taps k W (a
// broadband gain k added in the frozen loop), shifter off; judges the last
// 2 of 12 s of white noise. A loop 0.5 dB past its margin needs several
// seconds to build a howl from the noise (its residual response is long);
// 12 s let it, as measured on every case below.
bool frozenLoopHowls(const ConvolverKernel& room, double gain, const std::vector<float>& taps,
                     double k) {
  const ScopedFlushDenormals flush;
  const std::vector<float> samples = makeSource({"white", -24.0, 5}, 12 * kRoomRate);
  SignalPathConfig unshifted;
  unshifted.shift = false;
  ClosedLoop loop(room, kDefaultLatencyFrames, static_cast<float>(k * gain), unshifted);
  std::vector<float> scaled(taps);
  for (float& w : scaled) w = static_cast<float>(k * w);
  loop.holdTaps(scaled);
  LevelWindow window;
  std::array<float, kFramesPerBlock> microphone, speaker;
  for (std::size_t n = 0; n + kFramesPerBlock <= samples.size(); n += kFramesPerBlock) {
    loop.step(samples.data() + n, microphone.data(), speaker.data());
    if (n >= samples.size() - 2 * kRoomRate) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) window.add(samples[n + i], speaker[i]);
    }
  }
  return isHowling(window, HowlCriterion{}, 0.0);
}

// With no taps the frozen loop is the loop without cancellation; with a
// part c of the true path cancelled it is (1 - c) g H: the margins follow
// to rounding.
TEST(FrozenMargins, ScaledTrueResponsesGiveKnownMargins) {
  const RoomResponse response = smallRoom();
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  FeedbackPath::Spectrum work(path);
  const double gain = roomGain(path, 3.0);
  for (const double c : {0.0, 0.5, 0.9, -1.0}) {
    // The response is longer than the canceller (filter tails); the frozen
    // margins take taps of any length.
    std::vector<float> taps(path.response().size(), 0.0f);
    for (std::size_t k = 0; k < taps.size(); ++k) {
      taps[k] = static_cast<float>(c * gain * path.response()[k]);
    }
    const FeedbackPath::FrozenMargins m = path.frozenMargins(gain, taps, work);
    const double residual = std::abs(1.0 - c) * gain;
    // 1 - c < 0 turns the loop over: its crossings are then H's crossings
    // of the negative axis, which only the peak bounds.
    if (c < 1.0) {
      EXPECT_NEAR(m.phaseDb, -20.0 * std::log10(residual * path.criticalGain()), 0.01) << c;
      EXPECT_NEAR(m.phaseFrequency, path.criticalFrequency(), 1.0) << c;
    }
    EXPECT_NEAR(m.magnitudeDb, -20.0 * std::log10(residual * path.peakGain()), 0.01) << c;
    EXPECT_GE(m.phaseDb, m.magnitudeDb - 1e-9) << c;
  }
}

struct FrozenCase {
  const char* name;
  RoomResponse (*response)();
  const char* source;
  double gainDb;  // of the converging run, relative
};

class FrozenLoop : public ::testing::TestWithParam<FrozenCase> {};

// The analytic frozen margin is where the held loop starts to howl: 1 dB
// below it the loop is stable, 1 dB above it howls.
TEST_P(FrozenLoop, HowlsWhereAnalysisOfTheFrozenTapsSays) {
  const FrozenCase c = GetParam();
  const RoomResponse response = c.response();
  const ConvolverKernel room(response);
  const FeedbackPath path(room, kDefaultLatencyFrames);
  const double gain = roomGain(path, c.gainDb);
  const std::vector<float> taps = convergedTaps(room, path, c.source, c.gainDb, 8.0);
  FeedbackPath::Spectrum work(path);
  const FeedbackPath::FrozenMargins m = path.frozenMargins(gain, taps, work);
  ASSERT_TRUE(std::isfinite(m.phaseDb));
  RecordProperty("frozen_margin_db", std::to_string(m.phaseDb));
  std::printf("%s: frozen margin %.2f dB (magnitude %.2f dB) at %.0f Hz, delta MSG %.2f dB\n",
              c.name, m.phaseDb, m.magnitudeDb, m.phaseFrequency, c.gainDb + m.phaseDb);
  EXPECT_FALSE(frozenLoopHowls(room, gain, taps, dbToGain(m.phaseDb - 1.0)))
      << "1 dB below the frozen margin of " << m.phaseDb << " dB";
  EXPECT_TRUE(frozenLoopHowls(room, gain, taps, dbToGain(m.phaseDb + 1.0)))
      << "1 dB above the frozen margin of " << m.phaseDb << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    RoomsAndSources, FrozenLoop,
    ::testing::Values(FrozenCase{"small_room_white", smallRoom, "white", 0.0},
                      FrozenCase{"small_room_speech_noise", smallRoom, "speech-noise", 6.0},
                      FrozenCase{"small_room_music", smallRoom, "music", 0.0},
                      FrozenCase{"reverberant_room_music", reverberantRoom, "music", 6.0},
                      FrozenCase{"reverberant_room_speech_noise", reverberantRoom, "speech-noise", 0.0},
                      FrozenCase{"built_in_room_white", [] { return shoeboxResponse(ShoeboxRoom{}); },
                                 "white", 6.0}),
    [](const ::testing::TestParamInfo<FrozenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace howl
