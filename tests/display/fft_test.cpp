/*
 * Checks an in-place 2048-point complex transform against a radix-2 reference written here. It
 * covers the twiddle and bit-reversal swap tables, exact agreement in both directions, and the
 * usual spectrum properties. The fixture holds one Fft and two zeroed 2049-element buffers per
 * test. Only the first 2048 elements are transformed, and the spare last element must come through
 * untouched. Sign -1 gives the unscaled forward transform, exactly +1 gives the inverse divided by
 * 2048, and any other sign is treated as unscaled.
 */
#include "display/fft.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>

namespace howl {
namespace {

// 2π in double; divided by 2048 it is the angle step of one table index.
constexpr double kTwoPi = 6.283185307179586;
// 2048 = 2^11, which is why the bit reversal below works on exactly 11 bits.
constexpr std::size_t kN = 2048;
using Buffer = std::array<float, kN + 1>;  // the system's arrays carry one spare element

class FftTest : public ::testing::Test {
 protected:
  // Const, so tables() and transform must both be callable on a const Fft.
  const Fft fft;
  Buffer re{};
  Buffer im{};
};

// Twiddles evaluated directly from the first quarter wave, independent of the
// module's table layout.
float quarterCos(std::size_t i) {
  // Computed in double and rounded to float once, so the table checks can use exact equality.
  return static_cast<float>(std::cos(static_cast<double>(i) * (kTwoPi / 2048.0)));
}
// Folds k in 0..1023 onto the first quarter with cos(θ) = -cos(π - θ), for example k = 700 gives
// -quarterCos(324). Indices 0 and 512 return exact 1 and 0, because the double cosine of a quarter
// turn is not exactly zero.
float referenceCos(std::size_t k) {
  if (k == 0) return 1.0f;
  if (k == 512) return 0.0f;
  return k < 512 ? quarterCos(k) : -quarterCos(1024 - k);
}
// Uses sin(θ) = cos(π/2 - θ) below 512 and cos(θ - π/2) above it. At k = 256 both functions read
// quarterCos(256), which the table test relies on.
float referenceSin(std::size_t k) {
  if (k == 0) return 0.0f;
  if (k == 512) return 1.0f;
  return k < 512 ? quarterCos(512 - k) : quarterCos(k - 512);
}

// Mirrors bit b into bit 10 - b. For example 1 becomes 1024, and 1983 (11110111111) becomes 2031
// (11111101111), the last swap pair checked below.
std::size_t reverse11(std::size_t i) {
  std::size_t r = 0;
  for (int bit = 0; bit < 11; ++bit) r |= ((i >> bit) & 1u) << (10 - bit);
  return r;
}

// Straightforward radix-2 DIT with the group loop outside; butterflies of one
// stage touch disjoint elements, so the result must match bit for bit.
void referenceFft(Buffer& re, Buffer& im, float sign) {
  // The i < r test swaps each pair once and leaves palindromic indices in place.
  for (std::size_t i = 0; i < kN; ++i) {
    const std::size_t r = reverse11(i);
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  // Eleven stages, half = 1, 2, ..., 1024. The stride keeps j * stride within 0..1023: the first
  // stage uses only index 0, and the last stage uses every index.
  for (std::size_t half = 1; half < kN; half *= 2) {
    const std::size_t stride = kN / (2 * half);
    for (std::size_t group = 0; group < kN; group += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        const float wr = referenceCos(j * stride);
        // With sign -1 this multiplies by e^(-iθ), which is the forward direction.
        const float wi = sign * referenceSin(j * stride);
        const std::size_t a = group + j, b = a + half;
        const float tr = wr * re[b] - wi * im[b];
        const float ti = wr * im[b] + wi * re[b];
        // Element b is written first because it needs the old value at a. Updating a first would
        // corrupt b.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = re[a] + tr;
        im[a] = im[a] + ti;
      }
    }
  }
  // Only exactly +1 scales, which matches the behaviour expected in OnlySignPlusOneScales.
  if (sign == 1.0f) {
    for (std::size_t k = 0; k < kN; ++k) {
      re[k] = re[k] / 2048.0f;
      im[k] = im[k] / 2048.0f;
    }
  }
}

// Fixed seeds make the data repeatable. Only the first kN elements are filled, so the spare
// element keeps whatever it held.
void fillRandom(Buffer& re, Buffer& im, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (std::size_t n = 0; n < kN; ++n) {
    re[n] = dist(rng);
    im[n] = dist(rng);
  }
}

TEST_F(FftTest, TablesHoldTwiddlesAndSwapPairs) {
  const FftTables& t = fft.tables();
  for (std::size_t k = 0; k < 1024; ++k) {
    ASSERT_EQ(t.fftCos[k], referenceCos(k)) << "k=" << k;
    ASSERT_EQ(t.fftSin[k], referenceSin(k)) << "k=" << k;
    // Besides matching the reference exactly, each sine entry must be within 1e-7 of the true
    // value.
    ASSERT_NEAR(t.fftSin[k], std::sin(kTwoPi * static_cast<double>(k) / 2048.0), 1e-7);
  }
  // The entry after the half period is zero in both tables.
  EXPECT_EQ(t.fftCos[1024], 0.0f);
  EXPECT_EQ(t.fftSin[1024], 0.0f);
  const float cosQuarterPi = static_cast<float>(std::cos(3.141592653589793 / 4.0));
  EXPECT_EQ(t.fftCos[256], cosQuarterPi);
  EXPECT_EQ(t.fftSin[256], cosQuarterPi);

  // An 11-bit palindrome is fixed by its top 6 bits, so 64 indices map to themselves and (2048 -
  // 64) / 2 = 992 pairs remain.
  ASSERT_EQ(t.fftSwapCount, 992);
  EXPECT_EQ(t.fftSwapLow[0], 1);
  EXPECT_EQ(t.fftSwapHigh[0], 1024);
  EXPECT_EQ(t.fftSwapLow[991], 1983);
  EXPECT_EQ(t.fftSwapHigh[991], 2031);
  // The pairs must be sorted by low index, and each high index must be the reversal of its low one
  // and larger than it.
  for (std::size_t k = 0; k < 992; ++k) {
    const auto low = static_cast<std::size_t>(t.fftSwapLow[k]);
    ASSERT_EQ(static_cast<std::size_t>(t.fftSwapHigh[k]), reverse11(low));
    ASSERT_LT(t.fftSwapLow[k], t.fftSwapHigh[k]);
    if (k > 0) {
      ASSERT_LT(t.fftSwapLow[k - 1], t.fftSwapLow[k]);
    }
  }
}

// Each FFT builds its own tables, and every one the same.
TEST_F(FftTest, AnotherFftBuildsTheSameTables) {
  const FftTables& before = fft.tables();
  // Built on the heap so the comparison is against a separately constructed object.
  const auto other = std::make_unique<Fft>();
  const FftTables& after = other->tables();
  EXPECT_EQ(after.fftCos, before.fftCos);
  EXPECT_EQ(after.fftSin, before.fftSin);
  EXPECT_EQ(after.fftSwapLow, before.fftSwapLow);
  EXPECT_EQ(after.fftSwapHigh, before.fftSwapHigh);
  EXPECT_EQ(after.fftSwapCount, before.fftSwapCount);
}

// The same seed-11 data is used for both signs, and exact float equality means the module must
// perform the same operations in the same order as the reference.
TEST_F(FftTest, MatchesReferenceBitForBitInBothDirections) {
  for (const std::int64_t sign : {-1, 1}) {
    fillRandom(re, im, 11);
    Buffer refRe = re, refIm = im;
    fft.transform(re, im, sign);
    referenceFft(refRe, refIm, static_cast<float>(sign));
    for (std::size_t k = 0; k < kN; ++k) {
      ASSERT_EQ(re[k], refRe[k]) << "sign=" << sign << " k=" << k;
      ASSERT_EQ(im[k], refIm[k]) << "sign=" << sign << " k=" << k;
    }
  }
}

// Every butterfly adds w * 0 = 0 to the lone 1, so each bin comes out as exactly 1 and 0.
TEST_F(FftTest, ImpulseGivesFlatSpectrum) {
  re[0] = 1.0f;
  fft.transform(re, im, -1);
  for (std::size_t k = 0; k < kN; ++k) {
    ASSERT_EQ(re[k], 1.0f) << k;
    ASSERT_EQ(im[k], 0.0f) << k;
  }
}

// Bin 0 sums 2048 ones exactly, because the partial sums are powers of two. The other bins keep
// only rounding residue below 1e-3.
TEST_F(FftTest, ConstantGoesToBinZero) {
  for (std::size_t n = 0; n < kN; ++n) re[n] = 1.0f;
  fft.transform(re, im, -1);
  EXPECT_EQ(re[0], 2048.0f);
  EXPECT_EQ(im[0], 0.0f);
  for (std::size_t k = 1; k < kN; ++k) {
    ASSERT_NEAR(re[k], 0.0f, 1e-3) << k;
    ASSERT_NEAR(im[k], 0.0f, 1e-3) << k;
  }
}

// A real cosine splits its energy into bins 5 and 2048 - 5 = 2043, each with magnitude N/2 = 1024.
TEST_F(FftTest, CosineAtBinFiveHasTwoPeaks) {
  for (std::size_t n = 0; n < kN; ++n) {
    re[n] = static_cast<float>(std::cos(kTwoPi * 5.0 * static_cast<double>(n) / 2048.0));
  }
  fft.transform(re, im, -1);
  for (std::size_t k = 0; k < kN; ++k) {
    const double magnitude = std::hypot(re[k], im[k]);
    const double expected = (k == 5 || k == 2043) ? 1024.0 : 0.0;
    ASSERT_NEAR(magnitude, expected, 2e-3) << k;
  }
}

// Real input gives X[N-k] = conj(X[k]). Bins 0 and 1024 are their own mirrors, so their imaginary
// parts must be exactly zero.
TEST_F(FftTest, RealInputGivesConjugateSymmetry) {
  fillRandom(re, im, 3);
  im.fill(0.0f);
  fft.transform(re, im, -1);
  EXPECT_EQ(im[0], 0.0f);
  EXPECT_EQ(im[1024], 0.0f);
  for (std::size_t k = 1; k < kN; ++k) {
    ASSERT_NEAR(re[kN - k], re[k], 1e-4) << k;
    ASSERT_NEAR(im[kN - k], -im[k], 1e-4) << k;
  }
}

// A forward and then an inverse transform restores the input within 1e-5, and index kN must
// survive both passes.
TEST_F(FftTest, InverseRestoresInputAndSpareElementIsUntouched) {
  fillRandom(re, im, 5);
  re[kN] = 42.0f;
  im[kN] = -7.0f;
  const Buffer re0 = re, im0 = im;
  fft.transform(re, im, -1);
  EXPECT_EQ(re[kN], 42.0f);
  EXPECT_EQ(im[kN], -7.0f);
  fft.transform(re, im, 1);
  for (std::size_t n = 0; n < kN; ++n) {
    ASSERT_NEAR(re[n], re0[n], 1e-5) << n;
    ASSERT_NEAR(im[n], im0[n], 1e-5) << n;
  }
  EXPECT_EQ(re[kN], 42.0f);
  EXPECT_EQ(im[kN], -7.0f);
}

TEST_F(FftTest, OnlySignPlusOneScales) {
  // Any sign other than +1 leaves the output unscaled.
  for (std::size_t n = 0; n < kN; ++n) re[n] = 1.0f;
  // im is still all zero from the fixture, so bin 0 holds 2048 unscaled, whereas +1 below gives
  // 2048 / 2048 = 1.
  fft.transform(re, im, 2);
  EXPECT_EQ(re[0], 2048.0f);
  re.fill(1.0f);
  im.fill(0.0f);
  fft.transform(re, im, 1);
  EXPECT_EQ(re[0], 1.0f);
}

}  // namespace
}  // namespace howl
