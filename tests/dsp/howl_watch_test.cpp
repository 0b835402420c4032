#include "dsp/howl_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/engine.h"

namespace howl {
namespace {

constexpr std::size_t kBlock = 6;
constexpr std::size_t kInterval = 4800;

// Feeds `frames` frames in 6-frame blocks: a silent input and an output at
// `amplitude` (a square wave, louder than any input: a howl when loud
// enough). Returns the blocks' outputs as the watch left them, and counts
// the blocks after which a mute began.
struct Fed {
  std::vector<float> output;
  std::vector<std::size_t> muteBegins;  // frame after the block that began it
};
Fed feed(HowlWatch& watch, std::size_t frames, float amplitude) {
  Fed fed;
  std::array<StereoFrame, kBlock> in{}, out{};
  for (std::size_t at = 0; at < frames; at += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float v = ((at + i) / 24) % 2 == 0 ? amplitude : -amplitude;
      out[i] = {v, 0.25f};
    }
    if (watch.afterBlock(in.data(), out.data(), kBlock)) fed.muteBegins.push_back(at + kBlock);
    for (const StereoFrame& f : out) fed.output.push_back(f.left);
  }
  return fed;
}

HowlWatchConfig killAfter(double seconds) {
  HowlWatchConfig config;
  config.muteAfterSeconds = seconds;
  return config;
}

TEST(HowlWatch, OffItOnlyWatches) {
  HowlWatch watch;
  const Fed fed = feed(watch, 30 * kInterval, 0.5f);
  EXPECT_TRUE(watch.howling());
  EXPECT_NEAR(watch.howlingSeconds(), 3.0, 1e-9);
  EXPECT_TRUE(fed.muteBegins.empty());
  EXPECT_EQ(watch.mutes(), 0u);
  for (std::size_t i = 0; i < fed.output.size(); ++i) {
    ASSERT_EQ(std::fabs(fed.output[i]), 0.5f) << i;
  }
}

// Restarted, the watch forgets the interval under way: a loud half
// interval before the restart does not make the next one howl. The verdict
// so far stands until that interval ends; intervals() counts verdicts.
TEST(HowlWatch, RestartedItJudgesOnlyTheBlocksAfter) {
  HowlWatch watch;
  feed(watch, kInterval, 0.5f);
  EXPECT_TRUE(watch.howling());
  EXPECT_EQ(watch.intervals(), 1u);
  feed(watch, kInterval / 2, 0.5f);
  watch.restartJudgement();
  feed(watch, kInterval - kBlock, 0.0f);
  EXPECT_TRUE(watch.howling());
  EXPECT_EQ(watch.intervals(), 1u);
  feed(watch, kBlock, 0.0f);
  EXPECT_FALSE(watch.howling());
  EXPECT_EQ(watch.intervals(), 2u);
}

TEST(HowlWatch, MutesAHowlThatLastsLongerThanAskedForOneSecond) {
  HowlWatch watch(killAfter(0.5));
  // 0.5 s of howling is not more than 0.5 s: the sixth interval mutes.
  const Fed fed = feed(watch, 30 * kInterval, 0.5f);
  ASSERT_FALSE(fed.muteBegins.empty());
  EXPECT_EQ(fed.muteBegins.front(), 6 * kInterval);
  const std::size_t muteEnd = 6 * kInterval + 48000;
  for (std::size_t i = 0; i < muteEnd + 6 * kInterval; ++i) {
    const bool muted = i >= 6 * kInterval && i < muteEnd;
    ASSERT_EQ(fed.output[i] == 0.0f, muted) << "frame " << i;
  }
  // The howl goes on after the mute: another 0.6 s, another mute.
  ASSERT_EQ(fed.muteBegins.size(), 2u);
  EXPECT_EQ(fed.muteBegins[1], muteEnd + 6 * kInterval);
  EXPECT_EQ(watch.mutes(), 2u);
  EXPECT_TRUE(watch.muted());
}

TEST(HowlWatch, AHowlBrokenByAQuietIntervalStartsCountingAgain) {
  HowlWatch watch(killAfter(0.5));
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(feed(watch, 5 * kInterval, 0.5f).muteBegins.empty());
    EXPECT_TRUE(feed(watch, kInterval, 0.0f).muteBegins.empty());
  }
  EXPECT_EQ(watch.mutes(), 0u);
  EXPECT_FALSE(watch.muted());
}

// In an engine the mute silences the output and takes the estimate back to
// its start: here the start taps, which the canceller, learning from an
// input that has nothing to do with them, has left by then.
TEST(HowlWatch, InAnEngineAMuteResetsTheEstimate) {
  SignalPathConfig config;
  config.howlWatch.muteAfterSeconds = 0.2;
  auto& start = config.canceller.startTaps.emplace();
  start.fill(0.0f);
  start[20] = 0.5f;
  Engine engine(config);
  std::array<StereoFrame, kBlock> in{}, out{};
  std::uint64_t frame = 0;
  bool differed = false;
  // Loud noise at the input: the output (the error, shifted) follows it
  // and is limited far more than 1 % of the time: a howl.
  std::uint32_t seed = 1;
  while (engine.howlWatch().mutes() == 0 && frame < 10 * 48000) {
    for (StereoFrame& f : in) {
      seed = seed * 1664525u + 1013904223u;
      f.left = 2.0f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    engine.run(in.data(), out.data(), kBlock);
    frame += kBlock;
    differed = differed || engine.taps()[20] != 0.5f;
  }
  ASSERT_EQ(engine.howlWatch().mutes(), 1u) << "no mute within 10 s";
  ASSERT_TRUE(differed);
  engine.run(in.data(), out.data(), kBlock);
  for (const StereoFrame& f : out) EXPECT_EQ(f.left, 0.0f);
  // Muted, the canceller learns nothing: it stays at the start taps.
  for (int block = 0; block < 100; ++block) engine.run(in.data(), out.data(), kBlock);
  EXPECT_EQ(engine.taps()[20], 0.5f);
  EXPECT_EQ(engine.taps()[21], 0.0f);
}

}  // namespace
}  // namespace howl
