/*
 * Checks the frequency shifter and the soft limiter. The shifter mixes the two phase-split
 * branches with the sine and cosine of an oscillator phase counted modulo 1600. For phase p the
 * angle is p * 2π / 1600, so at 8 kHz the oscillator turns at 5 Hz. The first call uses phase 1,
 * each call advances the phase, and after 1600 calls it is back at 0. The spectral test reads
 * single DFT bins of the output. The soft-limit tests check an arctangent curve scaled by 0.99 and
 * its exact rounding steps.
 */
#include "dsp/frequency_shifter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/filter_tables.h"
#include "dsp/soft_limit.h"

namespace howl {
namespace {

TEST(FrequencyShifter, FirstOutputUsesPhaseOne) {
  FrequencyShifterState state;
  // First call, phase 1. With zero splitter state both branches equal the leading coefficient
  // times the input, so the output is u*lead + w*lead.
  const double theta = static_cast<double>(1.0f) * 6.283185307179586 / 1600.0;
  const auto u = static_cast<float>(std::sin(theta));
  const auto w = static_cast<float>(std::cos(theta));
  const double lead = phaseSplitCoefsA[0];  // equal to phaseSplitCoefsB[0]
  const auto expected = static_cast<float>(static_cast<double>(u) * lead +
                                           static_cast<double>(w) * lead);
  EXPECT_EQ(frequencyShifter(state, 1.0f), expected);
  EXPECT_EQ(state.shiftPhase, 1);
}

// The oscillator's factors come from a table; over two full periods of the
// phase, with noise in, the output must be what the defining expressions
// give: sine and cosine of the angle in double, each rounded to float, the
// mix in double. Also with subnormals flushed, as on the audio thread.
TEST(FrequencyShifter, MatchesTheDefiningExpressionsOverFullPeriods) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "subnormals flushed" : "plain arithmetic");
    std::optional<ScopedFlushDenormals> flush;
    if (flushed) flush.emplace();
    FrequencyShifterState state;
    PhaseSplitterState splitter;
    std::mt19937 rng(21);
    std::normal_distribution<float> gauss(0.0f, 0.5f);
    for (int n = 1; n <= 2 * 1600 + 1; ++n) {
      const float e = gauss(rng);
      // A separate splitter fed the same samples yields the branches the shifter should mix, with
      // identical history.
      const PhaseSplitOutput branches = phaseSplitStep(splitter, static_cast<double>(e));
      // Sample n, counted from 1, uses phase n mod 1600. Running 2*1600+1 samples crosses the wrap
      // twice.
      const double theta =
          static_cast<double>(static_cast<float>(n % 1600)) * 6.283185307179586 / 1600.0;
      const auto u = static_cast<float>(std::sin(theta));
      const auto w = static_cast<float>(std::cos(theta));
      const auto expected = static_cast<float>(static_cast<double>(u) * branches.a +
                                               static_cast<double>(w) * branches.b);
      const float y = frequencyShifter(state, e);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(expected))
          << "sample " << n;
    }
  }
}

TEST(FrequencyShifter, PhaseCounterWrapsAfter1600Blocks) {
  FrequencyShifterState state;
  for (int n = 1; n <= 3200; ++n) {
    frequencyShifter(state, 0.0f);
    // The counter equals the call count until call 1600 wraps it to 0.
    if (n == 1599) {
      EXPECT_EQ(state.shiftPhase, 1599);
    }
    if (n == 1600) {
      EXPECT_EQ(state.shiftPhase, 0);
    }
  }
  EXPECT_EQ(state.shiftPhase, 0);
}

TEST(FrequencyShifter, SilenceStaysExactlySilent) {
  FrequencyShifterState state;
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(frequencyShifter(state, 0.0f), 0.0f);
}

// Amplitude of the component at frequency f (Hz at 8 kHz) over the samples.
double amplitudeAt(const std::vector<float>& y, double f) {
  // Correlates the samples with a cosine and a sine at f. Over a whole number of cycles, 2*|sum|/N
  // is the sinusoid's amplitude, for example 0.5 for the test tone.
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double phi = 2.0 * std::numbers::pi * f * static_cast<double>(n) / 8000.0;
    re += y[n] * std::cos(phi);
    im += y[n] * std::sin(phi);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(y.size());
}

TEST(FrequencyShifter, Shifts1000HzTo1005HzAtTheSameAmplitude) {
  FrequencyShifterState state;
  std::vector<float> out;
  // The first 2000 outputs, produced while the splitter starts from zero state, are left out of
  // the measurement.
  const int settle = 2000, length = 16000;  // 2 s: 5 Hz bins resolve exactly
  for (int n = 0; n < settle + length; ++n) {
    const float x = 0.5f * static_cast<float>(std::sin(
                               2.0 * std::numbers::pi * 1000.0 * n / 8000.0));
    const float y = frequencyShifter(state, x);
    if (n >= settle) out.push_back(y);
  }
  // The 5 Hz oscillator moves the tone up to 1005 Hz. The mirror image at 995 Hz and the original
  // 1000 Hz must both be 55 dB down: 0.5 * 10^(-55/20), about 0.00089.
  EXPECT_NEAR(amplitudeAt(out, 1005.0), 0.5, 0.005);
  EXPECT_LT(amplitudeAt(out, 995.0), 0.5 * std::pow(10.0, -55.0 / 20.0));
  EXPECT_LT(amplitudeAt(out, 1000.0), 0.5 * std::pow(10.0, -55.0 / 20.0));
}

TEST(SoftLimit, FollowsArctangentCurve) {
  struct Case {
    float in;
    float expected;
    float tolerance;
  };
  // Input 0.99 makes the quotient exactly 1, so the output is 0.99 * atan(1) = 0.99π/4. That is
  // why this case gets the tightest tolerance.
  const float quarter = static_cast<float>(0.99f * std::numbers::pi / 4.0);
  for (const Case c : {Case{0.0f, 0.0f, 0.0f}, Case{0.99f, quarter, 1e-7f},
                       Case{0.5f, 0.463f, 5e-4f}, Case{1.0f, 0.783f, 5e-4f},
                       Case{2.0f, 1.100f, 5e-4f}, Case{10.0f, 1.457f, 5e-4f},
                       Case{1e6f, 1.555f, 5e-4f}}) {
    EXPECT_NEAR(softLimit(c.in, kOutputLimit), c.expected, c.tolerance) << c.in;
    // The curve must be odd: negating the input negates the output exactly.
    EXPECT_EQ(softLimit(-c.in, kOutputLimit), -softLimit(c.in, kOutputLimit))
        << c.in;
  }
}

TEST(SoftLimit, RoundsAsFloatDivisionThenDoubleArctangent) {
  for (const float v : {0.3f, 1.7f, -42.0f, 3e-5f}) {
    // The division is done in float, then the arctangent and scaling in double, rounded to float
    // once at the end.
    const float q = v / 0.99f;
    const auto expected = static_cast<float>(
        static_cast<double>(0.99f) * std::atan(static_cast<double>(q)));
    EXPECT_EQ(softLimit(v, kOutputLimit), expected) << v;
  }
}

TEST(SoftLimit, StaysBelowCeilingForHugeInputs) {
  // 0.99 * π/2, about 1.555, is the curve's limit. 3.4e38 is close to the largest float.
  const float ceiling = static_cast<float>(0.99f * std::numbers::pi / 2.0);
  for (const float v : {1e6f, 1e30f, 3.4e38f}) {
    EXPECT_LE(softLimit(v, kOutputLimit), ceiling);
    EXPECT_GT(softLimit(v, kOutputLimit), 1.55f);
  }
}

}  // namespace
}  // namespace howl
