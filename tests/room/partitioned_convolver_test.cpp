// The partitioned convolver against plain direct convolution in double.

#include "room/partitioned_convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace howl {
namespace {

struct Case {
  const char* name;
  std::size_t length;        // response taps
  std::size_t leadingZeros;  // of them, zero at the start
  std::size_t partition;
  std::size_t chunk;  // samples per process() call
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
  // A decaying response, as a room's.
  for (std::size_t k = 0; k < response.size(); ++k) {
    response[k] *= static_cast<float>(std::exp(-3.0 * static_cast<double>(k) / c.length));
  }
  // Input well past the response's length, so that every partition has
  // met signal and the spectrum ring has wrapped several times.
  const std::size_t samples = std::min(3 * c.length, c.length + 4096) + 5 * c.partition + 7;
  const std::vector<float> input = noise(samples, 2);

  const ConvolverKernel kernel(response, c.partition);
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
                      Case{"long_room", 8000, 280, 256, 6},
                      Case{"chunk_longer_than_partition", 1500, 0, 64, 1000}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two streams on one kernel keep separate state.
TEST(Convolver, StreamsSharingAKernelAreIndependent) {
  const std::vector<float> response = noise(700, 3);
  const ConvolverKernel kernel(response, 64);
  Convolver a(kernel), b(kernel);
  const std::vector<float> x = noise(2000, 4);
  const std::vector<float> silence(2000, 0.0f);
  std::vector<float> ya(2000), yb(2000), yalone(2000);
  for (std::size_t at = 0; at < 2000; at += 6) {
    const std::size_t n = std::min<std::size_t>(6, 2000 - at);
    a.process(x.data() + at, ya.data() + at, n);
    b.process(silence.data() + at, yb.data() + at, n);
  }
  Convolver alone(kernel);
  alone.process(x.data(), yalone.data(), 2000);
  EXPECT_EQ(ya, yalone);
  EXPECT_TRUE(std::all_of(yb.begin(), yb.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
}  // namespace howl
