// The plugin's meters on exact cases: the margin of known paths, howling
// by level and duration.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "plugin/feedback_margin.h"
#include "plugin/howl_watch.h"

namespace howl {
namespace {

// One row of the margin table: the taps set by index (every other tap stays zero) and the margin
// in dB the meter must report for them.
struct MarginCase {
  const char* name;
  std::map<std::size_t, float> taps;  // index -> value, the rest zero
  float marginDb;
};

class FeedbackMarginTest : public ::testing::TestWithParam<MarginCase> {};

TEST_P(FeedbackMarginTest, IsMinusTwentyLogOfThePeakGain) {
  // Value-initialised, so unlisted taps are zero; lastTap's index 2047 must lie inside this array.
  std::array<float, kCancellerTaps> taps{};
  for (const auto& [index, value] : GetParam().taps) taps[index] = value;
  FeedbackMargin margin;
  EXPECT_NEAR(margin.compute(taps), GetParam().marginDb, 1e-4);
}

// notFinite expects the floor margin, not a NaN, when a tap is not finite.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The sign of a tap does not change its peak (lastTap). An empty set of taps meets the ceiling,
// and 1e-30 would be 600 dB, so it is held at the ceiling too.
INSTANTIATE_TEST_SUITE_P(
    Paths, FeedbackMarginTest,
    ::testing::Values(
        MarginCase{"nothingLearned", {}, kMarginCeilingDb},
        MarginCase{"halfGainDelay", {{100, 0.5f}}, 6.0206f},
        MarginCase{"lastTap", {{2047, -0.5f}}, 6.0206f},
        MarginCase{"gainTwo", {{3, 2.0f}}, -6.0206f},
        // Peaks at 0 Hz and at 4 kHz: both ends of the spectrum count.
        MarginCase{"peakAtZeroHertz", {{0, 0.25f}, {1, 0.25f}}, 6.0206f},
        MarginCase{"peakAtNyquist", {{0, 0.25f}, {1, -0.25f}}, 6.0206f},
        MarginCase{"tinyBeyondCeiling", {{5, 1e-30f}}, kMarginCeilingDb},
        MarginCase{"notFinite", {{5, kNan}}, kMarginFloorDb}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds `seconds` of a tone to the watch, block by block.
void feedTone(HowlWatch& watch, double hertz, float amplitude, double seconds, double& phase) {
  // Counts 8000 blocks per second while the phase steps at 48 kHz, which agree only for 6-frame
  // blocks; 0.6 s gives 4800 blocks.
  const auto blocks = static_cast<std::int64_t>(seconds * 8000.0);
  for (std::int64_t b = 0; b < blocks; ++b) {
    StereoFrame block[kFramesPerBlock];
    for (auto& frame : block) {
      frame.left = amplitude * static_cast<float>(std::sin(phase));
      // The phase is carried through the reference, so a second call continues the same sine
      // without a jump.
      phase += 2.0 * M_PI * hertz / 48000.0;
    }
    watch.observe(block);
  }
}

struct WatchCase {
  const char* name;
  double hertz;
  float amplitude;
  double seconds;
  bool howling;
};

class HowlWatchTest : public ::testing::TestWithParam<WatchCase> {};

// The cases bracket both thresholds: at 0.7 amplitude, 0.6 s howls and 0.4 s does not; at 0.3,
// even 5 s does not.
TEST_P(HowlWatchTest, FlagsALoudToneHeldLongerThanHalfASecond) {
  HowlWatch watch;
  double phase = 0.0;
  feedTone(watch, GetParam().hertz, GetParam().amplitude, GetParam().seconds, phase);
  EXPECT_EQ(watch.howling(), GetParam().howling);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, HowlWatchTest,
    ::testing::Values(WatchCase{"ring2k", 2000.0, 0.7f, 0.6, true},
                      WatchCase{"ring50Hz", 50.0, 0.7f, 0.6, true},
                      WatchCase{"tooShort", 2000.0, 0.7f, 0.4, false},
                      WatchCase{"tooQuiet", 2000.0, 0.3f, 5.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both feeds share one phase; 0.5 s at 0.01 amplitude must be enough to clear a howl built over a
// full second.
TEST(HowlWatchTest, ClearsOnceTheLevelHasDropped) {
  HowlWatch watch;
  double phase = 0.0;
  feedTone(watch, 1000.0, 0.9f, 1.0, phase);
  ASSERT_TRUE(watch.howling());
  feedTone(watch, 1000.0, 0.01f, 0.5, phase);
  EXPECT_FALSE(watch.howling());
}

}  // namespace
}  // namespace howl
