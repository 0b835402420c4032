/*
 * Checks the filter step against a plain difference equation to the bit, and checks the
 * coefficient tables in the frequency domain. Each table holds 2*order+1 weights: b0..bN at
 * indices 0..order, then c1..cN. The feedback terms are added, so the DC gain is sum b / (1 - sum
 * c). referenceResponse fixes the summation order that the kernel must reproduce. response and
 * gainDb evaluate the transfer function on the unit circle, and crossing bisects it to find corner
 * frequencies. The stereo step is checked against two independent scalar runs, on both the outputs
 * and the final state.
 */
#include "dsp/filter_kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/filter_tables.h"
#include "dsp/stereo_filter.h"

namespace howl {
namespace {

// The difference equation written out with explicit histories, summing
// b0 x[n], b1 x[n-1], .., bN x[n-N], c1 y[n-1], .., cN y[n-N] in that order.
// y keeps full double precision; only the returned sample is rounded.
std::vector<float> referenceResponse(std::span<const double> coefs,
                                     std::size_t order,
                                     const std::vector<float>& input) {
  std::vector<double> x(input.size()), y(input.size());
  std::vector<float> out;
  for (std::size_t n = 0; n < input.size(); ++n) {
    x[n] = input[n];
    double acc = 0.0;
    for (std::size_t k = 0; k <= order; ++k) {
      // Terms are added to the running sum one at a time, b0 first. Any other order would round
      // differently and break the bit-exact comparison. Samples before the start read as zero
      // history.
      acc = coefs[k] * (n >= k ? x[n - k] : 0.0) + acc;
    }
    for (std::size_t k = 1; k <= order; ++k) {
      // Feedback weights sit after the order+1 feedforward weights, so c_k is coefs[order + k]. It
      // is added, not subtracted.
      acc = coefs[order + k] * (n >= k ? y[n - k] : 0.0) + acc;
    }
    y[n] = acc;
    out.push_back(static_cast<float>(acc));
  }
  return out;
}

std::vector<float> randomSamples(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& s : v) s = dist(gen);
  return v;
}

struct TableCase {
  const char* name;
  std::span<const double> coefs;
  std::size_t order;
};

const TableCase kTables[] = {
    {"lowpass48k", lowpass48kCoefs, 10},
    {"lowpass16k", lowpass16kCoefs, 15},
    {"phaseSplitA", phaseSplitCoefsA, 8},
    {"phaseSplitB", phaseSplitCoefsB, 8},
};

TEST(FilterStep, MatchesDifferenceEquationToTheBit) {
  for (const auto& table : kTables) {
    SCOPED_TRACE(table.name);
    std::vector<float> impulse(300, 0.0f);
    impulse[0] = 1.0f;
    for (const auto& input : {impulse, randomSamples(300, 7)}) {
      // Fresh zeroed state of 2*order+1 doubles for each input, so every run starts from silence.
      std::vector<double> state(2 * table.order + 1, 0.0);
      const auto expected = referenceResponse(table.coefs, table.order, input);
      for (std::size_t n = 0; n < input.size(); ++n) {
        const float y = filterStep(input[n], state, table.coefs,
                                   static_cast<std::int64_t>(table.order));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y),
                  std::bit_cast<std::uint32_t>(expected[n]))
            << "step " << n;
      }
    }
  }
}

TEST(FilterStep, ImpulseResponseBeginsWithB0AndStateHoldsHistory) {
  std::array<double, 21> state{};
  EXPECT_EQ(filterStep(1.0f, state, lowpass48kCoefs, 10),
            static_cast<float>(lowpass48kCoefs[0]));
  // After one step: x[n] in entries 0 and 1, y[n] (unrounded) in entry 11.
  EXPECT_EQ(state[0], 1.0);
  EXPECT_EQ(state[1], 1.0);
  EXPECT_EQ(state[2], 0.0);
  EXPECT_EQ(state[11], lowpass48kCoefs[0]);
  // Entry order+1 holds the newest unrounded output, which is entry 11 for order 10. After one
  // more step the history shifts by one entry: the first input moves to entry 2 and the first
  // output to entry 12.
  filterStep(0.0f, state, lowpass48kCoefs, 10);
  EXPECT_EQ(state[2], 1.0);
  EXPECT_EQ(state[12], lowpass48kCoefs[0]);
}

TEST(FilterStepWide, KeepsDoubleInputAndOutput) {
  std::array<double, 17> state{};
  const double x = 1.0 + 1e-12;  // not representable as float
  EXPECT_EQ(filterStepWide(x, state, phaseSplitCoefsA, 8),
            phaseSplitCoefsA[0] * x + 0.0);
  EXPECT_EQ(state[1], x);
}

double dcGain(std::span<const double> coefs, std::size_t order) {
  double num = 0.0, den = 1.0;
  for (std::size_t k = 0; k <= order; ++k) num += coefs[k];
  // Feedback terms are added in the recurrence, so at z = 1 the denominator is 1 minus their sum.
  for (std::size_t k = 1; k <= order; ++k) den -= coefs[order + k];
  return num / den;
}

TEST(FilterTables, LowPassesHaveUnitDcGain) {
  EXPECT_NEAR(dcGain(lowpass48kCoefs, 10), 1.0, 1e-6);
  EXPECT_NEAR(dcGain(lowpass16kCoefs, 15), 1.0, 1e-6);
}

TEST(FilterTables, Lowpass48kNumeratorIsBinomial) {
  // Row 10 of Pascal's triangle, compared relative to b0 with a tolerance scaled to each entry.
  const double binomial[] = {1, 10, 45, 120, 210, 252, 210, 120, 45, 10, 1};
  for (std::size_t k = 0; k <= 10; ++k) {
    EXPECT_NEAR(lowpass48kCoefs[k] / lowpass48kCoefs[0], binomial[k],
                binomial[k] * 1e-12)
        << k;
  }
}

TEST(FilterTables, PhaseSplitBranchesAreAllPassAndMirrored) {
  for (const auto* table : {&phaseSplitCoefsA, &phaseSplitCoefsB}) {
    // b_k = -c_(8-k): the numerator is the reversed denominator.
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_EQ((*table)[k], -(*table)[8 + (8 - k)]) << k;
    }
    EXPECT_EQ((*table)[8], 1.0);
  }
  // B(z) = A(-z): odd-indexed weights b1,b3,b5,b7 and c1,c3,c5,c7 negated.
  for (std::size_t i = 0; i < 17; ++i) {
    // Indices 0..8 are b0..b8 and 9..16 are c1..c8. For the c part the parity therefore comes from
    // i - 8; index 8, which is b8, keeps its sign.
    const bool odd = (i <= 8) ? (i % 2 == 1) : ((i - 8) % 2 == 1);
    EXPECT_EQ(phaseSplitCoefsB[i],
              odd ? -phaseSplitCoefsA[i] : phaseSplitCoefsA[i])
        << i;
  }
}

// Frequency response of a table at f Hz for sample rate fs.
std::complex<double> response(std::span<const double> coefs, std::size_t order,
                              double f, double fs) {
  // z^-1 on the unit circle. num accumulates b_k z^-k and den subtracts c_k z^-k, the same sign
  // convention as the recurrence.
  const std::complex<double> zInv =
      std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  std::complex<double> num = 0.0, den = 1.0, power = 1.0;
  for (std::size_t k = 0; k <= order; ++k) {
    num += coefs[k] * power;
    if (k > 0) den -= coefs[order + k] * power;
    power *= zInv;
  }
  return num / den;
}

double gainDb(std::span<const double> coefs, std::size_t order, double f,
              double fs) {
  return 20.0 * std::log10(std::abs(response(coefs, order, f, fs)));
}

TEST(FilterTables, PhaseSplitBranchesDifferBy90Degrees) {
  for (const double f : {30.0, 100.0, 1000.0, 2500.0, 3900.0, 3970.0}) {
    const auto a = response(phaseSplitCoefsA, 8, f, 8000.0);
    const auto b = response(phaseSplitCoefsB, 8, f, 8000.0);
    EXPECT_NEAR(std::abs(a), 1.0, 1e-9) << f;
    EXPECT_NEAR(std::abs(b), 1.0, 1e-9) << f;
    // Phase of branch a relative to branch b, in degrees. The frequencies run from near DC up to
    // 3970 Hz, close to the 4000 Hz Nyquist limit.
    const double lead = std::arg(a / b) * 180.0 / std::numbers::pi;
    EXPECT_NEAR(lead, 90.0, 0.25) << f;  // "about 0.2 degrees"
  }
}

// Frequency at which the gain, falling monotonically, crosses `level` dB.
double crossing(std::span<const double> coefs, std::size_t order, double level,
                double fs) {
  double lo = 0.0, hi = fs / 2.0;
  // Sixty halvings shrink [0, fs/2] far below a hertz; for fs 48000 the final width is 24000 *
  // 2^-60. The answer is meaningful only where the gain falls monotonically through the level.
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (gainDb(coefs, order, mid, fs) > level ? lo : hi) = mid;
  }
  return lo;
}

TEST(FilterTables, LowPassCornersAndStopBands) {
  EXPECT_NEAR(crossing(lowpass48kCoefs, 10, -3.0, 48000.0), 5000.0, 100.0);
  EXPECT_NEAR(crossing(lowpass16kCoefs, 15, -3.0, 16000.0), 4000.0, 20.0);
  EXPECT_NEAR(gainDb(lowpass48kCoefs, 10, 8000.0, 48000.0), -45.0, 1.5);
  EXPECT_NEAR(gainDb(lowpass48kCoefs, 10, 4200.0, 48000.0), -0.1, 0.05);
  EXPECT_NEAR(gainDb(lowpass16kCoefs, 15, 3830.0, 16000.0), -0.1, 0.05);
  // Stop band of the 16 kHz low-pass, checked every 10 Hz up to Nyquist.
  for (double f = 4320.0; f < 8000.0; f += 10.0) {
    EXPECT_LT(gainDb(lowpass16kCoefs, 15, f, 16000.0), -59.5) << f;
  }
}

template <std::size_t Order>
void expectStereoMatchesScalar(const std::array<double, 2 * Order + 1>& coefs,
                               unsigned seed) {
  StereoFilterState<Order> stereo;
  std::array<double, 2 * Order + 1> left{}, right{};
  const auto inL = randomSamples(20000, seed);
  const auto inR = randomSamples(20000, seed + 1);
  for (std::size_t n = 0; n < inL.size(); ++n) {
    // Every 1000 steps a run of exact zeros, as the interpolators feed.
    const bool zero = n % 1000 > 990;
    // n % 1000 > 990 gives nine zero samples (991..999) in every thousand steps.
    const float l = zero ? 0.0f : inL[n], r = zero ? 0.0f : inR[n];
    const StereoFrame y = stereoFilterStep<Order>(stereo, coefs, l, r);
    const float yl = filterStep(l, left, coefs, Order);
    const float yr = filterStep(r, right, coefs, Order);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(y.left),
              std::bit_cast<std::uint32_t>(yl))
        << n;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(y.right),
              std::bit_cast<std::uint32_t>(yr))
        << n;
  }
  // Besides the outputs, every state entry of each channel must equal the scalar state bit for
  // bit.
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(stereo.entry[i].left),
              std::bit_cast<std::uint64_t>(left[i]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(stereo.entry[i].right),
              std::bit_cast<std::uint64_t>(right[i]));
  }
}

TEST(StereoFilterStep, BitIdenticalToFilterStepOnEachChannel) {
  expectStereoMatchesScalar<10>(lowpass48kCoefs, 11);
  expectStereoMatchesScalar<15>(lowpass16kCoefs, 23);
  expectStereoMatchesScalar<8>(phaseSplitCoefsA, 37);
}

}  // namespace
}  // namespace howl
