// The forward path's levels, the reference the held criterion judges the
// loudspeaker against.

#include "room/forward_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "room/closed_loop.h"
#include "room/partitioned_convolver.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "tests/support/tone.h"

namespace howl {
namespace {

constexpr std::size_t kFramesPerSecond = 48000;

double db(double meanSquare) { return 10.0 * std::log10(meanSquare); }

// One level per 100 ms from the run's start, the last for what is left;
// the whole run's level weighs each by its length; a 500 Hz tone leaves
// the forward path at its own level, shifted or not.
TEST(ForwardLevels, OneLevelPerIntervalAndTheRunsMean) {
  const RoomResponse response = delayResponse(4.0);
  const ConvolverKernel room(response);
  const std::vector<float> source = testing::tone(kFramesPerSecond * 21 / 20, 0.1);  // 1.05 s
  for (const SignalPathConfig& path : {shiftOnlyPath(), neitherPath()}) {
    const ForwardLevels levels =
        forwardLevels(room, kDefaultLatencyFrames, source, source.size() / 6, path);
    ASSERT_EQ(levels.intervals.size(), 11u);
    double weighted = 0.0;
    for (std::size_t i = 0; i < levels.intervals.size(); ++i) {
      weighted += levels.intervals[i] * (i < 10 ? 4800.0 : 2400.0);
    }
    EXPECT_NEAR(levels.whole, weighted / 50400.0, 1e-12 * levels.whole);
    for (std::size_t i = 2; i < levels.intervals.size(); ++i) {
      EXPECT_NEAR(db(levels.intervals[i]), db(0.1 * 0.1 / 2.0), 1.0) << "interval " << i;
    }
    // Fewer blocks than the source holds: only those count.
    EXPECT_EQ(forwardLevels(room, kDefaultLatencyFrames, source, 1600, path).intervals.size(), 2u);
  }
}

}  // namespace
}  // namespace howl
