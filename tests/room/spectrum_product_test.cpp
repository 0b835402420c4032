// The four-bin complex multiply-add against its scalar twin: the same bits
// for every length, with the bins past the end left alone.

#include "room/spectrum_product.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace howl {
namespace {

constexpr float kSentinel = 12345.0f;

// Spectra of `bins` values and one sentinel each, of mixed magnitudes, with
// a subnormal, an infinity and a NaN among them where there is room.
struct Spectra {
  explicit Spectra(std::size_t bins, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (std::vector<float>* part : {&sumRe, &sumIm, &xRe, &xIm, &hRe, &hIm}) {
      part->resize(bins + 1);
      for (float& v : *part) v = std::ldexp(mantissa(random), exponent(random));
      part->back() = kSentinel;
    }
    if (bins >= 7) {
      xRe[2] = std::numeric_limits<float>::denorm_min();
      hIm[5] = std::numeric_limits<float>::infinity();
      xIm[6] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  std::vector<float> sumRe, sumIm, xRe, xIm, hRe, hIm;
};

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

class SpectrumProductLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SpectrumProductLengths, SameBitsAsTheScalarTwin) {
  const std::size_t bins = GetParam();
  Spectra wide(bins, 7), scalar(bins, 7);
  accumulateProduct({wide.sumRe.data(), wide.sumIm.data()}, {wide.xRe.data(), wide.xIm.data()},
                    {wide.hRe.data(), wide.hIm.data()}, bins);
  accumulateProductScalar({scalar.sumRe.data(), scalar.sumIm.data()},
                          {scalar.xRe.data(), scalar.xIm.data()},
                          {scalar.hRe.data(), scalar.hIm.data()}, bins);
  EXPECT_EQ(bits(wide.sumRe), bits(scalar.sumRe));
  EXPECT_EQ(bits(wide.sumIm), bits(scalar.sumIm));
  EXPECT_EQ(wide.sumRe.back(), kSentinel);
  EXPECT_EQ(wide.sumIm.back(), kSentinel);
  // The scalar twin is the definition.
  if (bins > 0) {
    const Spectra before(bins, 7);
    EXPECT_EQ(scalar.sumRe[0], before.sumRe[0] + (before.xRe[0] * before.hRe[0] -
                                                  before.xIm[0] * before.hIm[0]));
    EXPECT_EQ(scalar.sumIm[0], before.sumIm[0] + (before.xRe[0] * before.hIm[0] +
                                                  before.xIm[0] * before.hRe[0]));
  }
}

// Empty, shorter than a step, whole steps, a step and a rest, and the bins
// of the room's 256-sample partitions.
INSTANTIATE_TEST_SUITE_P(Bins, SpectrumProductLengths,
                         ::testing::Values(0u, 1u, 3u, 4u, 5u, 8u, 11u, 257u));

}  // namespace
}  // namespace howl
