// Linear prediction: the Levinson-Durbin recursion and the source model
// built on it recover known autoregressive processes, and their inverse
// filter whitens them.
#include "dsp/levinson_durbin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace howl {
namespace {

// The prediction-error filter 1 + a1 z^-1 + ... with these poles (each
// complex pole taken with its conjugate).
std::vector<double> filterWithPoles(const std::vector<std::complex<double>>& poles) {
  std::vector<std::complex<double>> a{1.0};
  auto multiply = [&](std::complex<double> root) {
    std::vector<std::complex<double>> next(a.size() + 1, 0.0);
    for (std::size_t k = 0; k < a.size(); ++k) {
      next[k] += a[k];
      next[k + 1] -= root * a[k];
    }
    a = next;
  };
  for (const auto& pole : poles) {
    multiply(pole);
    multiply(std::conj(pole));
  }
  std::vector<double> real;
  for (const auto& c : a) real.push_back(c.real());
  return real;
}

// n samples of the AR process driven by unit white Gaussian noise.
std::vector<float> arProcess(const std::vector<double>& a, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n + 2000, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = noise(rng);
    for (std::size_t k = 1; k < a.size() && k <= i; ++k) v -= a[k] * x[i - k];
    x[i] = v;
  }
  return std::vector<float>(x.end() - static_cast<std::ptrdiff_t>(n), x.end());  // settled
}

std::vector<double> autocorrelation(const std::vector<float>& x, std::size_t order) {
  std::vector<double> r(order + 1, 0.0);
  for (std::size_t lag = 0; lag <= order; ++lag) {
    for (std::size_t i = lag; i < x.size(); ++i) r[lag] += double(x[i]) * double(x[i - lag]);
    r[lag] /= static_cast<double>(x.size());
  }
  return r;
}

struct ArCase {
  const char* name;
  std::vector<double> a;
  double longRunTolerance;  // from 400 000 samples
  double frameTolerance;    // from one analysis window of 1024 samples
};

std::vector<ArCase> arCases() {
  using std::polar;
  const double pi = std::numbers::pi;
  return {
      {"AR(2), resonance at 0.1 fs", filterWithPoles({polar(0.9, 0.2 * pi)}), 0.01, 0.08},
      {"AR(10), five resonances",
       filterWithPoles({polar(0.95, 0.08 * pi), polar(0.9, 0.25 * pi), polar(0.85, 0.45 * pi),
                        polar(0.9, 0.65 * pi), polar(0.8, 0.85 * pi)}),
       0.03, 0.35},
  };
}

TEST(LevinsonDurbin, RecoversKnownAutoregressiveProcesses) {
  for (const ArCase& c : arCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t p = c.a.size() - 1;
    const std::vector<float> x = arProcess(c.a, 400000, 5);

    std::vector<double> a(p + 1);
    const std::vector<double> r = autocorrelation(x, p);
    const double error = levinsonDurbin(r, a);
    for (std::size_t k = 0; k <= p; ++k) EXPECT_NEAR(a[k], c.a[k], c.longRunTolerance) << k;
    EXPECT_NEAR(error, 1.0, 0.02);  // the driving noise's power

    LinearPredictor predictor;
    predictor.prepare({.order = p, .window = 1024, .whiteNoiseCorrection = 1e-6});
    ASSERT_TRUE(predictor.estimate(std::span<const float>(x.data(), 1024)));
    for (std::size_t k = 0; k <= p; ++k) {
      EXPECT_NEAR(predictor.filter()[k], c.a[k], c.frameTolerance) << k;
    }
  }
}

// Cases with exact answers, and the degenerate inputs.
TEST(LevinsonDurbin, ExactAndDegenerateCases) {
  struct Case {
    const char* name;
    std::vector<double> r;
    std::vector<double> a;
    double error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // AR(1) with coefficient 0.5 at order 3: the higher ones are zero.
      {"AR(1)", {1.0, 0.5, 0.25, 0.125}, {1.0, -0.5, 0.0, 0.0}, 0.75},
      {"white", {2.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 2.0},
      {"silent", {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0},
      {"NaN", {nan, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0},
      // A constant is predicted exactly at order 1; order 2 would leave the
      // stable region and is not taken.
      {"singular", {1.0, 1.0, 1.0}, {1.0, 0.0, 0.0}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a(c.a.size(), 7.0);
    const double error = levinsonDurbin(c.r, a);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.a[k], 1e-12) << k;
    EXPECT_NEAR(error, c.error, 1e-12);
  }
}

// Mean power in `bands` equal bands of 0..fs/2, from 256-point periodograms
// with a Hann window, averaged over the signal.
std::vector<double> bandPowers(const std::vector<float>& x, std::size_t bands) {
  constexpr std::size_t kSize = 256;
  std::vector<double> bins(kSize / 2, 0.0);
  for (std::size_t start = 0; start + kSize <= x.size(); start += kSize / 2) {
    for (std::size_t b = 0; b < kSize / 2; ++b) {
      std::complex<double> sum = 0.0;
      for (std::size_t n = 0; n < kSize; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / kSize);
        sum += w * double(x[start + n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * double(b * n) / kSize);
      }
      bins[b] += std::norm(sum);
    }
  }
  std::vector<double> power(bands, 0.0);
  const std::size_t per = bins.size() / bands;
  for (std::size_t b = 0; b < bins.size(); ++b) power[std::min(b / per, bands - 1)] += bins[b];
  return power;
}

double spreadDecibels(const std::vector<double>& power) {
  const auto [low, high] = std::minmax_element(power.begin(), power.end());
  return 10.0 * std::log10(*high / *low);
}

// The model of a 30 ms frame whitens the process it came from: over 16
// bands its spectrum, spread by tens of dB, comes out flat within a few.
TEST(LinearPredictor, PrewhiteningAnArProcessFlattensItsSpectrum) {
  for (const ArCase& c : arCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = arProcess(c.a, 32768, 9);
    LinearPredictor predictor;
    predictor.prepare({.order = 16, .window = 240});
    // A model every 80 samples from the 240 before, as the canceller runs
    // it; each sample whitened by the current one.
    std::vector<float> white;
    for (std::size_t n = 240; n < x.size(); ++n) {
      if (n % 80 == 0) predictor.estimate(std::span<const float>(x.data() + n - 240, 240));
      std::array<float, 17> newestFirst{};
      for (std::size_t k = 0; k < newestFirst.size(); ++k) newestFirst[k] = x[n - k];
      white.push_back(predictor.whiten(newestFirst.data()));
    }
    EXPECT_GT(spreadDecibels(bandPowers(x, 16)), 25.0);
    EXPECT_LT(spreadDecibels(bandPowers(white, 16)), 4.0);
  }
}

TEST(LinearPredictor, SilenceShortFramesAndNonFiniteSamplesGiveTheIdentity) {
  LinearPredictor predictor;
  predictor.prepare({.order = 4, .window = 64});
  const std::vector<float> tone = [] {
    std::vector<float> v(64);
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = float(std::sin(0.3 * double(n)));
    return v;
  }();
  struct Case {
    const char* name;
    std::vector<float> frame;
  };
  std::vector<float> withNaN = tone;
  withNaN[10] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> withInfinity = tone;
  withInfinity[3] = std::numeric_limits<float>::infinity();
  const Case cases[] = {{"silence", std::vector<float>(64, 0.0f)},
                        {"below the floor", std::vector<float>(64, 1e-9f)},
                        {"too short", std::vector<float>(tone.begin(), tone.begin() + 32)},
                        {"NaN", withNaN},
                        {"infinity", withInfinity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(predictor.estimate(tone));  // a model to lose
    EXPECT_NE(predictor.filter()[1], 0.0f);
    EXPECT_FALSE(predictor.estimate(c.frame));
    EXPECT_EQ(predictor.filter()[0], 1.0f);
    for (std::size_t k = 1; k <= 4; ++k) EXPECT_EQ(predictor.filter()[k], 0.0f);
  }
}

}  // namespace
}  // namespace howl
