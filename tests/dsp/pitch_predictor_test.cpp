// The long-term predictor finds the period of a residual and the gain that
// predicts it, and leaves what is not periodic alone.
#include "dsp/pitch_predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace howl {
namespace {

// x(n) = w(n) + b x(n - period), w white; newest first.
std::vector<float> longTermProcess(std::size_t period, double b, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> x(count + 2000, 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = noise(rng) + (n >= period ? b * x[n - period] : 0.0);
  }
  return std::vector<float>(x.rbegin(), x.rbegin() + static_cast<std::ptrdiff_t>(count));
}

TEST(PitchPredictor, FindsThePeriodAndItsGain) {
  struct Case {
    const char* name;
    std::size_t period;
    double b;
    std::size_t expectedLag;
    double expectedGain;
    double tolerance;
  };
  const Case cases[] = {
      {"moderate gain", 57, 0.5, 57, 0.5, 0.12},
      {"strong gain", 100, 0.9, 100, 0.9, 0.1},
      {"longest lag", 160, 0.7, 160, 0.7, 0.15},
      {"shortest lag", 20, 0.7, 20, 0.7, 0.15},
      // A period below the shortest lag is found at its first multiple
      // within the range.
      {"short period", 12, 0.95, 24, 0.9, 0.1},
      // Nearly periodic: the gain is clipped below 1.
      {"clipped gain", 80, 0.999, 80, 0.95, 1e-6},
  };
  PitchPredictor pitch;
  pitch.prepare(
      {.shortestLag = 20, .longestLag = 160, .span = 480, .largestGain = 0.95, .threshold = 0.1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = longTermProcess(c.period, c.b, pitch.history(), 7);
    pitch.estimate(x);
    EXPECT_EQ(pitch.lag(), c.expectedLag);
    EXPECT_NEAR(pitch.gain(), c.expectedGain, c.tolerance);
    EXPECT_LE(pitch.gain(), 0.95f);
  }
}

TEST(PitchPredictor, NoPredictionWithoutAPeriodOrSignal) {
  PitchPredictor pitch;
  pitch.prepare(
      {.shortestLag = 20, .longestLag = 160, .span = 240, .largestGain = 0.95, .threshold = 0.1});
  const std::vector<float> white = longTermProcess(50, 0.0, pitch.history(), 3);
  std::vector<float> nonFinite = longTermProcess(50, 0.9, pitch.history(), 3);
  nonFinite[100] = std::numeric_limits<float>::quiet_NaN();
  // Anti-periodic at 50: negative correlation there is no pitch either.
  std::vector<float> negative = longTermProcess(50, -0.9, pitch.history(), 3);
  struct Case {
    const char* name;
    std::vector<float> x;
  };
  const Case cases[] = {
      {"white", white},
      {"silence", std::vector<float>(pitch.history(), 0.0f)},
      {"non-finite", nonFinite},
      {"too short", std::vector<float>(longTermProcess(50, 0.9, pitch.history() - 1, 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pitch.estimate(c.x);
    EXPECT_EQ(pitch.gain(), 0.0f);
    EXPECT_EQ(pitch.lag(), 0u);
  }
  // A negative correlation at the period leaves the positive one at twice it.
  pitch.estimate(negative);
  EXPECT_EQ(pitch.lag(), 100u);
}

}  // namespace
}  // namespace howl
