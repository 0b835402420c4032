#include "display/feedback_margin_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>

namespace howl {
namespace {

constexpr double kTwoPi = 6.283185307179586;
using Taps = std::array<float, 2048>;

// max |W(f)| and where, by the direct sum in double precision on a grid 64
// times finer than the taps', within four bins of `nearHz`.
struct Peak {
  double gainDb;
  double hz;
};
Peak directPeak(const Taps& taps, double nearHz) {
  Peak best{-1e300, 0.0};
  const double step = 8000.0 / 2048.0 / 64.0;
  for (double hz = std::max(0.0, nearHz - 4 * 64 * step); hz <= std::min(4000.0, nearHz + 4 * 64 * step);
       hz += step) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < taps.size(); ++n) {
      sum += static_cast<double>(taps[n]) *
             std::polar(1.0, -kTwoPi * hz / 8000.0 * static_cast<double>(n));
    }
    const double db = 20.0 * std::log10(std::abs(sum));
    if (db > best.gainDb) best = {db, hz};
  }
  return best;
}

// A decaying resonance at hz (a room mode) after a delay of 40 taps.
Taps mode(double hz, double decayPerTap, double amplitude) {
  Taps taps{};
  for (std::size_t n = 40; n < taps.size(); ++n) {
    const double t = static_cast<double>(n - 40);
    taps[n] = static_cast<float>(amplitude * std::pow(decayPerTap, t) *
                                 std::cos(kTwoPi * hz * t / 8000.0));
  }
  return taps;
}

TEST(FeedbackMarginMeter, SingleTapGivesItsGainAtEveryFrequency) {
  FeedbackMarginMeter meter;
  for (const auto& [index, value] : {std::pair{0, 1.0f}, {17, 0.5f}, {2047, -0.1f}}) {
    Taps taps{};
    taps[static_cast<std::size_t>(index)] = value;
    const FeedbackMargin m = meter.measure(taps);
    ASSERT_TRUE(m.valid);
    const double expected = 20.0 * std::log10(std::abs(value));
    EXPECT_NEAR(m.loopGainDb, expected, 1e-4) << index;
    EXPECT_EQ(m.marginDb, -m.loopGainDb);
  }
}

TEST(FeedbackMarginMeter, FindsSharpModesBetweenBinsAtTheirLevel) {
  struct Case {
    double hz;
    double decay;
  };
  const double bin = 8000.0 / 2048.0;
  // Modes half a bin off the plain grid, where it reads lowest; low, mid
  // and near the top of the band; a very sharp and a broader one.
  for (const Case c : {Case{100.5 * bin, 0.999}, Case{1000.5 * bin, 0.999},
                       Case{640.37 * bin, 0.995}, Case{3950.0, 0.998}}) {
    SCOPED_TRACE(c.hz);
    const Taps taps = mode(c.hz, c.decay, 0.02);
    const Peak truth = directPeak(taps, c.hz);
    FeedbackMarginMeter meter;
    const FeedbackMargin m = meter.measure(taps);
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.loopGainDb, truth.gainDb, 0.3);
    EXPECT_NEAR(m.ringFrequencyHz, truth.hz, bin / 4.0);
    // The plain grid alone misses a sharp mode's peak by far more.
    if (c.decay == 0.999) {
      FeedbackMarginMeter plain({8000.0, 1});
      EXPECT_LT(plain.measure(taps).loopGainDb, truth.gainDb - 1.0);
    }
  }
}

TEST(FeedbackMarginMeter, SteppedMeasurementEqualsWhole) {
  const Taps taps = mode(1234.0, 0.997, 0.05);
  FeedbackMarginMeter whole;
  const FeedbackMargin expected = whole.measure(taps);
  FeedbackMarginMeter stepped;
  stepped.start(taps);
  int steps = 1;
  while (!stepped.step()) ++steps;
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(stepped.result().loopGainDb, expected.loopGainDb);
  EXPECT_EQ(stepped.result().ringFrequencyHz, expected.ringFrequencyHz);
  EXPECT_TRUE(stepped.step()) << "a finished measurement stays finished";
}

TEST(FeedbackMarginMeter, NoEstimateFromZeroOrNonFiniteTapsAndRecovers) {
  FeedbackMarginMeter meter;
  Taps taps{};
  EXPECT_FALSE(meter.measure(taps).valid);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    taps = mode(500.0, 0.99, 0.1);
    taps[300] = bad;
    EXPECT_FALSE(meter.measure(taps).valid);
  }
  taps = Taps{};
  taps[5] = 0.25f;
  const FeedbackMargin m = meter.measure(taps);
  ASSERT_TRUE(m.valid);
  EXPECT_NEAR(m.marginDb, 12.0412, 1e-3);
}

}  // namespace
}  // namespace howl
