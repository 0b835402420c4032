/*
 * Checks analyseResponse, which transforms 2048 taps with the given Fft. It puts the level
 * 10·log10(power + 1e-19) of each of the first 1024 bins into fftRe, with the power computed in
 * float. fftIm keeps the imaginary parts of those bins, fftRe[1024..2047] keeps the raw real
 * parts, and element 2048 stays zero.
 */
#include "display/response_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>

#include "display/fft.h"

namespace howl {
namespace {

constexpr double kTwoPi = 6.283185307179586;

class ResponseAnalysisTest : public ::testing::Test {
 protected:
  // Every test reuses the fixture's taps and output arrays, so the output of earlier calls remains
  // in place.
  void analyse() { analyseResponse(fft, taps, fftRe, fftIm); }

  const Fft fft;
  std::array<float, 2048> taps{};
  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
};

TEST_F(ResponseAnalysisTest, AllZeroTapsGiveFloorLevel) {
  // These values must be overwritten, not added to.
  fftRe.fill(5.0f);  // stale content of a previous run must not matter
  fftRe[2048] = 0.0f;
  analyse();
  // The 1e-19 floor rounds to exactly -190 in float, which is the level of an empty spectrum.
  const float floorLevel = static_cast<float>(10.0 * std::log10(1e-19));
  EXPECT_EQ(floorLevel, -190.0f);
  for (std::size_t k = 0; k < 1024; ++k) ASSERT_EQ(fftRe[k], floorLevel) << k;
}

TEST_F(ResponseAnalysisTest, SingleTapGivesFlatLevelAtAnyDelay) {
  struct Case {
    std::size_t index;
    float value;
  };
  // One tap of value a gives |X| = |a| in every bin at any delay. That is 0 dB for a = 1 and about
  // -6.02 dB for a = 0.5.
  for (const Case c : {Case{0, 1.0f}, Case{1, 1.0f}, Case{777, 1.0f}, Case{2047, 1.0f},
                       Case{0, 0.5f}, Case{1000, 0.5f}}) {
    taps.fill(0.0f);
    taps[c.index] = c.value;
    analyse();
    const double expected = 10.0 * std::log10(static_cast<double>(c.value) * c.value);
    for (std::size_t k = 0; k < 1024; ++k) {
      ASSERT_NEAR(fftRe[k], expected, 1e-5)
          << "tap " << c.index << " = " << c.value << ", bin " << k;
    }
  }
}

// |1 + e^(-iθ)|² = 2 + 2cos θ. Bin 0 gives power 4, which is 6.0206 dB, and bin 1023 lies next to
// the null at half the rate, about -50.3 dB.
TEST_F(ResponseAnalysisTest, TwoUnitTapsFollowCosineLaw) {
  taps[0] = 1.0f;
  taps[1] = 1.0f;
  analyse();
  EXPECT_NEAR(fftRe[0], 6.0206, 1e-4);
  EXPECT_NEAR(fftRe[1023], -50.3, 0.05);
  for (std::size_t k = 0; k < 1024; ++k) {
    const double expected =
        10.0 * std::log10(2.0 + 2.0 * std::cos(kTwoPi * static_cast<double>(k) / 2048.0));
    ASSERT_NEAR(fftRe[k], expected, 2e-3 + 1e-4 * std::fabs(expected)) << k;
  }
}

// Repeats the transform here on the same taps so the levels can be compared exactly.
TEST_F(ResponseAnalysisTest, LevelIsRoundedFromSinglePrecisionPower) {
  // Bit-exact against the stated order: power in float, log in double.
  taps[0] = 0.3f;
  taps[3] = -1.7f;
  taps[40] = 0.25f;
  std::array<float, 2049> re{}, im{};
  for (std::size_t n = 0; n < 2048; ++n) re[n] = taps[n];
  fft.transform(re, im, -1);
  analyse();
  for (std::size_t k = 0; k < 1024; ++k) {
    const float power = re[k] * re[k] + im[k] * im[k];
    const auto level = static_cast<float>(10.0 * std::log10(static_cast<double>(power) + 1e-19));
    ASSERT_EQ(fftRe[k], level) << k;
    ASSERT_EQ(fftIm[k], im[k]) << k;
  }
  // The upper half of fftRe is left as raw transform output.
  for (std::size_t k = 1024; k < 2048; ++k) ASSERT_EQ(fftRe[k], re[k]) << k;
}

// A gain of 100 gives power 10^4, which is 40 dB, with no upper clamp.
TEST_F(ResponseAnalysisTest, LargeGainIsNotLimited) {
  taps[0] = 100.0f;
  analyse();
  EXPECT_NEAR(fftRe[10], 40.0f, 1e-4);
}

// The spare element must stay zero over repeated runs with different taps.
TEST_F(ResponseAnalysisTest, SpareElementStaysZero) {
  for (int pass = 0; pass < 3; ++pass) {
    taps[static_cast<std::size_t>(pass)] = 1.0f + static_cast<float>(pass);
    analyse();
    ASSERT_EQ(fftRe[2048], 0.0f);
    ASSERT_EQ(fftIm[2048], 0.0f);
  }
}

}  // namespace
}  // namespace howl
