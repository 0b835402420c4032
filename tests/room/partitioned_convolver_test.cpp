// The partitioned convolver against plain direct convolution in double.

#include "room/partitioned_convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace howl {
namespace {

struct Case {
  const char* name;
  std::size_t length;        // response taps
  std::size_t leadingZeros;  // of them, zero at the start
  std::size_t partition;
  std::size_t chunk;  // samples per process() call
  bool twoLevels = false;  // whether the case is meant to cover the late level
  std::size_t trailingZeros = 0;  // of them, zero at the end
};

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = gauss(random);
  return v;
}

class ConvolverCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConvolverCases, EqualsDirectConvolutionWithinFloatRounding) {
  const Case c = GetParam();
  std::vector<float> response = noise(c.length, 1);
  std::fill_n(response.begin(), c.leadingZeros, 0.0f);
  std::fill_n(response.end() - static_cast<std::ptrdiff_t>(c.trailingZeros), c.trailingZeros,
              0.0f);
  // A decaying response, as a room's.
  for (std::size_t k = 0; k < response.size(); ++k) {
    response[k] *= static_cast<float>(std::exp(-3.0 * static_cast<double>(k) / c.length));
  }
  const ConvolverKernel kernel(response, c.partition);
  ASSERT_EQ(kernel.latePartition() != 0, c.twoLevels)
      << "the case no longer covers the level layout it is named for";
  EXPECT_EQ(kernel.length(), c.length);
  const std::size_t partition = std::max(c.partition, kernel.latePartition());
  // Input well past the response's length, so that every partition has
  // met signal and the spectrum rings have wrapped several times.
  const std::size_t samples = std::min(3 * c.length, c.length + 4096) + 5 * partition + 7;
  const std::vector<float> input = noise(samples, 2);

  Convolver convolver(kernel);
  std::vector<float> output(samples);
  for (std::size_t at = 0; at < samples; at += c.chunk) {
    const std::size_t n = std::min(c.chunk, samples - at);
    convolver.process(input.data() + at, output.data() + at, n);
  }

  // FFT rounding spreads over a whole partition, so the bound is relative to
  // what Cauchy-Schwarz allows there: |h| times |x| over the response's
  // reach plus one partition, at about eight units in the last place.
  double responseNorm = 0.0;
  for (float h : response) responseNorm += static_cast<double>(h) * h;
  responseNorm = std::sqrt(responseNorm);
  const std::size_t reach = c.length + c.partition;
  double inputEnergy = 0.0;  // over the last `reach` samples
  for (std::size_t t = 0; t < samples; ++t) {
    double exact = 0.0;
    for (std::size_t k = 0; k < response.size() && k <= t; ++k) {
      exact += static_cast<double>(response[k]) * input[t - k];
    }
    inputEnergy += static_cast<double>(input[t]) * input[t];
    if (t >= reach) inputEnergy -= static_cast<double>(input[t - reach]) * input[t - reach];
    const double scale = responseNorm * std::sqrt(std::max(inputEnergy, 1e-30));
    const double error = std::abs(output[t] - exact) / scale;
    ASSERT_LT(error, 1e-6) << "sample " << t << ": " << output[t] << " vs " << exact;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ConvolverCases,
    ::testing::Values(Case{"single_tap", 1, 0, 64, 6},
                      Case{"head_only", 63, 5, 64, 6},
                      Case{"exactly_one_partition", 64, 0, 64, 1},
                      Case{"one_tap_into_the_tail", 65, 0, 64, 6},
                      Case{"several_partitions_odd_chunks", 3 * 64 + 17, 0, 64, 7},
                      Case{"leading_zeros_beyond_the_head", 1000, 300, 64, 6},
                      Case{"whole_partitions_of_zeros", 2000, 700, 128, 48},
                      Case{"long_room", 8000, 280, 256, 6, true},
                      Case{"chunk_longer_than_partition", 1500, 0, 64, 1000},
                      // Two levels: from where the late level starts to pay
                      // (partition 16: 497 taps, late partition 64).
                      Case{"just_short_of_two_levels", 496, 0, 16, 6, false},
                      Case{"shortest_with_two_levels", 497, 0, 16, 6, true},
                      Case{"late_level_of_whole_partitions", 2048, 0, 16, 6, true},
                      Case{"one_tap_into_a_late_partition", 2049, 0, 16, 7, true},
                      Case{"early_level_all_zero", 2000, 300, 16, 6, true},
                      Case{"trailing_zeros_not_convolved", 2500, 40, 16, 6, true, 700},
                      Case{"late_level_single_samples", 2049, 0, 16, 1, true},
                      Case{"late_level_calls_longer_than_its_partition", 3000, 0, 16, 1000, true},
                      Case{"long_late_level", 9000, 100, 16, 48, true},
                      Case{"room_at_the_default_partition", 12000, 280, 256, 6, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two streams on one kernel keep separate state, on one level and on two.
TEST(Convolver, StreamsSharingAKernelAreIndependent) {
  for (const auto& [length, partition] : {std::pair<std::size_t, std::size_t>{700, 64}, {2500, 16}}) {
    SCOPED_TRACE(length);
    const std::vector<float> response = noise(length, 3);
    const ConvolverKernel kernel(response, partition);
    Convolver a(kernel), b(kernel);
    const std::size_t samples = 2 * length + 600;
    const std::vector<float> x = noise(samples, 4);
    const std::vector<float> silence(samples, 0.0f);
    std::vector<float> ya(samples), yb(samples), yalone(samples);
    for (std::size_t at = 0; at < samples; at += 6) {
      const std::size_t n = std::min<std::size_t>(6, samples - at);
      a.process(x.data() + at, ya.data() + at, n);
      b.process(silence.data() + at, yb.data() + at, n);
    }
    Convolver alone(kernel);
    alone.process(x.data(), yalone.data(), samples);
    EXPECT_EQ(ya, yalone);
    EXPECT_TRUE(std::all_of(yb.begin(), yb.end(), [](float v) { return v == 0.0f; }));
  }
}

// In place, the output overwrites the input it was computed from: the same
// bits as into a separate buffer, for both layouts.
TEST(Convolver, InPlaceEqualsSeparateBuffers) {
  for (const auto& [length, partition] : {std::pair<std::size_t, std::size_t>{700, 64}, {2500, 16}}) {
    SCOPED_TRACE(length);
    const std::vector<float> response = noise(length, 5);
    const ConvolverKernel kernel(response, partition);
    const std::size_t samples = 2 * length + 600;
    const std::vector<float> x = noise(samples, 6);
    std::vector<float> separate(samples), inPlace = x;
    Convolver a(kernel), b(kernel);
    for (std::size_t at = 0; at < samples; at += 7) {
      const std::size_t n = std::min<std::size_t>(7, samples - at);
      a.process(x.data() + at, separate.data() + at, n);
      b.process(inPlace.data() + at, inPlace.data() + at, n);
    }
    EXPECT_EQ(inPlace, separate);
  }
}

// A response of zeros, as an unreachable microphone's, convolves to zeros.
TEST(Convolver, AllZeroResponseGivesSilence) {
  const std::vector<float> response(3000, 0.0f);
  const ConvolverKernel kernel(response, 16);
  EXPECT_EQ(kernel.length(), 3000u);
  Convolver convolver(kernel);
  std::vector<float> y = noise(5000, 7);
  convolver.process(y.data(), y.data(), y.size());
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
}

// A non-finite input sample spoils the output only while it is within the
// response's reach (plus a partition of each level), then the stream is
// exact again: no spectrum or sum keeps it.
TEST(Convolver, RecoversFromANonFiniteInput) {
  for (const auto& [length, partition] : {std::pair<std::size_t, std::size_t>{700, 64}, {2500, 16}}) {
    SCOPED_TRACE(length);
    const std::vector<float> response = noise(length, 8);
    const ConvolverKernel kernel(response, partition);
    const std::size_t late = kernel.latePartition();
    const std::size_t reach = length + 2 * std::max(partition, late);
    const std::size_t samples = 1000 + reach + 3000;
    std::vector<float> x = noise(samples, 9);
    std::vector<float> clean(samples), spoilt(samples);
    Convolver reference(kernel), convolver(kernel);
    reference.process(x.data(), clean.data(), samples);
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t at = 0; at < samples; at += 6) {
      const std::size_t n = std::min<std::size_t>(6, samples - at);
      convolver.process(x.data() + at, spoilt.data() + at, n);
    }
    EXPECT_TRUE(std::isnan(spoilt[1000]));
    for (std::size_t t = 1000 + reach; t < samples; ++t) {
      ASSERT_EQ(spoilt[t], clean[t]) << "sample " << t;
    }
  }
}

}  // namespace
}  // namespace howl
