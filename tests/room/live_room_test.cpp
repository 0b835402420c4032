// The live room: the echo it adds, its fader against the simulation's, the
// seconds it hands over, and bad loudspeaker samples. A delay room makes
// the expected microphone signal a matter of indices.

#include "room/live_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "room/room_response.h"
#include "room/simulation.h"

namespace howl {
namespace {

constexpr std::size_t kRoomDelay = 96;  // 2 ms

std::vector<float> noise(std::size_t count, unsigned seed, float amplitude) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> samples(count);
  for (float& s : samples) s = uniform(random);
  return samples;
}

// A 2 ms delay room with its feedback path at the default round trip.
struct DelayRoom {
  RoomResponse response = delayResponse(2.0);
  ConvolverKernel kernel{response};
  FeedbackPath path{kernel, 54};

  std::unique_ptr<LiveRoom> make(std::vector<float> source, LiveRoomSettings settings = {}) const {
    return std::make_unique<LiveRoom>(kernel, path, std::move(source), settings);
  }
};

// Feeds `speaker` through the room in chunks of the given sizes, in turn.
std::vector<float> run(LiveRoom& room, const std::vector<float>& speaker,
                       const std::vector<std::size_t>& chunks) {
  std::vector<float> microphone(speaker.size());
  for (std::size_t at = 0, c = 0; at < speaker.size(); c = (c + 1) % chunks.size()) {
    const std::size_t n = std::min(chunks[c], speaker.size() - at);
    room.process(speaker.data() + at, microphone.data() + at, n);
    at += n;
  }
  return microphone;
}

struct EchoCase {
  const char* name;
  std::size_t extraDelay;
  std::vector<std::size_t> chunks;  // how the server hands out frames
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class LiveRoomEcho : public ::testing::TestWithParam<EchoCase> {};

// microphone[i] = source[i mod length] + g * speaker[i - delay], g the room
// gain of the target, whatever the server's period.
TEST_P(LiveRoomEcho, IsTheSourcePlusTheDelayedLoudspeakerAtTheRoomGain) {
  const EchoCase& c = GetParam();
  const DelayRoom room;
  const std::vector<float> source = noise(1000, 1, 0.1f);
  LiveRoomSettings settings;
  settings.targetDb = 3.0;
  settings.extraDelayFrames = c.extraDelay;
  auto live = room.make(source, settings);
  const std::vector<float> speaker = noise(3 * LiveRoom::kSecondFrames / 2, 2, 0.5f);
  const std::vector<float> microphone = run(*live, speaker, c.chunks);

  const auto gain = static_cast<float>(roomGain(room.path, 3.0));
  const std::size_t delay = kRoomDelay + c.extraDelay;
  for (std::size_t i = 0; i < speaker.size(); ++i) {
    const float echo = i >= delay ? speaker[i - delay] * gain : 0.0f;
    ASSERT_EQ(microphone[i], echo + source[i % source.size()]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, LiveRoomEcho,
    ::testing::Values(EchoCase{"Period48", 0, {48}}, EchoCase{"OneFrameAtATime", 0, {1}},
                      EchoCase{"UnevenAcrossFaderSteps", 0, {7, 481, 1000, 3}},
                      EchoCase{"ExtraDelay", 30, {48}},
                      EchoCase{"ExtraDelayBeyondAStep", 2000, {256, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

class LiveRoomMove : public ::testing::TestWithParam<EchoCase> {};

// The microphone moves at 0.5 s from the 2 ms delay to a 3 ms one at half
// the gain: the old echo before, the new one 10 ms later, a linear
// crossfade between, whatever the server's period.
TEST_P(LiveRoomMove, CrossfadesToTheNewPositionsEchoOver10Milliseconds) {
  const EchoCase& c = GetParam();
  const DelayRoom room;
  RoomResponse farther = delayResponse(3.0);
  for (float& v : farther) v *= 0.5f;
  const ConvolverKernel moved(farther);
  const std::vector<float> source = noise(1000, 1, 0.1f);
  LiveRoomSettings settings;
  settings.targetDb = 3.0;
  settings.extraDelayFrames = c.extraDelay;
  settings.movedRoom = &moved;
  settings.moveSeconds = 0.5;
  auto live = room.make(source, settings);
  const std::vector<float> speaker = noise(LiveRoom::kSecondFrames, 2, 0.5f);
  const std::vector<float> microphone = run(*live, speaker, c.chunks);

  const auto gain = static_cast<float>(roomGain(room.path, 3.0));
  constexpr std::size_t kMoveAt = 24000, kFade = 480;
  const std::size_t before = kRoomDelay + c.extraDelay, after = 144 + c.extraDelay;
  for (std::size_t i = before; i < speaker.size(); ++i) {
    const float old = speaker[i - before] * gain;
    const float now = i >= after ? speaker[i - after] * 0.5f * gain : 0.0f;
    const float heard = microphone[i] - source[i % source.size()];
    if (i < kMoveAt) {
      ASSERT_EQ(microphone[i], old + source[i % source.size()]) << "frame " << i;
    } else if (i >= kMoveAt + kFade) {
      ASSERT_EQ(microphone[i], now + source[i % source.size()]) << "frame " << i;
    } else {
      const float a = static_cast<float>(i - kMoveAt) / kFade;
      ASSERT_NEAR(heard, (1.0f - a) * old + a * now, 1e-6f) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, LiveRoomMove,
    ::testing::Values(EchoCase{"Period48", 0, {48}},
                      EchoCase{"UnevenAcrossTheMove", 0, {7, 481, 1000, 3}},
                      EchoCase{"ExtraDelay", 30, {256, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fader: during the ramp, each 10 ms step plays at the gain the
// simulation's ramp has at the step's start, and the target after it.
TEST(LiveRoom, RaisesTheGainAlongTheSimulationsRamp) {
  const DelayRoom room;
  LiveRoomSettings settings;
  settings.targetDb = 6.0;
  settings.rampSeconds = 2.0;
  auto live = room.make({0.0f}, settings);
  const std::vector<float> speaker(3 * LiveRoom::kSecondFrames, 0.5f);  // a steady tone
  const std::vector<float> microphone = run(*live, speaker, {64});
  for (std::size_t step = 1; step < 300; step += 7) {
    const std::size_t start = step * LiveRoom::kStepFrames;
    const double expectedDb = rampedGainDb(6.0, 2.0, static_cast<double>(start) / 48000.0);
    const float expected = 0.5f * static_cast<float>(roomGain(room.path, expectedDb));
    EXPECT_EQ(microphone[start], expected) << "step " << step;
    EXPECT_EQ(microphone[start + LiveRoom::kStepFrames - 1], expected) << "step " << step;
  }
  EXPECT_EQ(microphone.back(), 0.5f * static_cast<float>(roomGain(room.path, 6.0)));
}

struct SecondCase {
  const char* name;
  float speaker;  // a steady loudspeaker level against a source of 0.1
  bool howling;
};

void PrintTo(const SecondCase& c, std::ostream* out) { *out << c.name; }

class LiveRoomSeconds : public ::testing::TestWithParam<SecondCase> {};

// Each second's levels and the howl criterion of the simulation: more than
// 10 dB above the source, or an output in the limiter's ceiling, howls.
TEST_P(LiveRoomSeconds, CarryTheLevelsAndTheHowlCriterion) {
  const SecondCase& c = GetParam();
  const DelayRoom room;
  auto live = room.make({0.1f, -0.1f});
  run(*live, std::vector<float>(2 * LiveRoom::kSecondFrames, c.speaker), {48});

  LiveSecond second;
  for (std::uint64_t expected = 1; expected <= 2; ++expected) {
    ASSERT_TRUE(live->nextSecond(second));
    EXPECT_EQ(second.second, expected);
    EXPECT_NEAR(second.sourceDbfs, -20.0, 1e-5);  // 0.1 in float
    EXPECT_NEAR(second.speakerDbfs, 20.0 * std::log10(c.speaker), 1e-5);
    EXPECT_EQ(second.howling, c.howling);
  }
  EXPECT_FALSE(live->nextSecond(second));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LiveRoomSeconds,
    ::testing::Values(SecondCase{"AsLoudAsTheSource", 0.1f, false},
                      SecondCase{"NineDecibelsAbove", 0.28f, false},
                      SecondCase{"ElevenDecibelsAbove", 0.355f, true},
                      SecondCase{"InTheLimitersCeiling", 0.98f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A second in which the source pauses is judged against the source's level
// over its whole length (here -23 dBFS): a quiet loudspeaker is no howl, a
// loud one still is.
TEST(LiveRoom, JudgesASecondOfPauseAgainstTheWholeSource) {
  const DelayRoom room;
  std::vector<float> source(2 * LiveRoom::kSecondFrames, 0.0f);
  std::fill_n(source.begin(), LiveRoom::kSecondFrames, 0.1f);
  for (const auto& [speaker, howling] : {std::pair{0.02f, false}, std::pair{0.355f, true}}) {
    SCOPED_TRACE(speaker);
    auto live = room.make(source);
    run(*live, std::vector<float>(2 * LiveRoom::kSecondFrames, speaker), {48});
    LiveSecond second;
    ASSERT_TRUE(live->nextSecond(second));
    ASSERT_TRUE(live->nextSecond(second));
    EXPECT_EQ(second.sourceDbfs, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(second.howling, howling);
  }
}

// The hand-over holds 64 seconds; an absent reader loses the newer ones,
// counted, never the order.
TEST(LiveRoom, HandsOverSecondsInOrderAndCountsThoseNotTaken) {
  const DelayRoom room;
  auto live = room.make({0.1f});
  const std::vector<float> speaker(LiveRoom::kSecondFrames, 0.1f);
  for (int s = 0; s < 70; ++s) run(*live, speaker, {1024});
  LiveSecond second;
  for (std::uint64_t expected = 1; expected <= 64; ++expected) {
    ASSERT_TRUE(live->nextSecond(second));
    EXPECT_EQ(second.second, expected);
  }
  EXPECT_FALSE(live->nextSecond(second));
  EXPECT_EQ(live->droppedSeconds(), 6u);
  run(*live, speaker, {1024});
  ASSERT_TRUE(live->nextSecond(second));
  EXPECT_EQ(second.second, 71u);
}

// A NaN, an infinity or an absurd value from another client would stay in
// the room's response for its whole length: it enters as silence.
TEST(LiveRoom, AbsurdLoudspeakerSamplesEnterAsSilence) {
  const DelayRoom room;
  std::vector<float> speaker = noise(4800, 3, 0.5f);
  std::vector<float> cleaned = speaker;
  for (std::size_t i : {10u, 500u, 501u, 4000u}) cleaned[i] = 0.0f;
  speaker[10] = std::numeric_limits<float>::quiet_NaN();
  speaker[500] = std::numeric_limits<float>::infinity();
  speaker[501] = -std::numeric_limits<float>::infinity();
  speaker[4000] = 1e35f;
  auto live = room.make({0.01f});
  auto reference = room.make({0.01f});
  EXPECT_EQ(run(*live, speaker, {48}), run(*reference, cleaned, {48}));
}

}  // namespace
}  // namespace howl
