// Frequency-weighted log-spectral distortion on signals with known answers.

#include "room/spectral_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace howl {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, 0.1f);
  std::vector<float> samples(n);
  for (float& s : samples) s = gauss(random);
  return samples;
}

std::vector<float> scaled(const std::vector<float>& v, double db) {
  std::vector<float> u(v);
  const double g = std::pow(10.0, db / 20.0);
  for (float& s : u) s = static_cast<float>(g * s);
  return u;
}

TEST(SpectralDistortion, IdenticalSignalsGiveZero) {
  SpectralDistortion sd;
  const std::vector<float> v = noise(48000, 1);
  const std::vector<double> frames = sd.frameDistortionsDb(v, v);
  // 1 s in 40 ms frames every 20 ms.
  EXPECT_EQ(frames.size(), 49u);
  for (double d : frames) EXPECT_EQ(d, 0.0);
  const std::vector<float> silence(48000, 0.0f);
  EXPECT_EQ(sd.meanDistortionDb(silence, silence), 0.0);
}

// Every bin off by the same x dB: the weights sum to 1, so SD is |x|.
TEST(SpectralDistortion, FlatGainOfXDecibelsGivesX) {
  SpectralDistortion sd;
  const std::vector<float> v = noise(48000, 2);
  for (const double x : {-12.0, -3.0, 0.5, 1.0, 6.0, 20.0}) {
    EXPECT_NEAR(sd.meanDistortionDb(scaled(v, x), v), std::abs(x), 1e-4) << x;
  }
}

// A gain of x dB below fc only: SD is x times the root of the share of
// critical bands below fc, sqrt((E(fc) - E(low)) / (E(high) - E(low))) with
// the ERB number E(f) = 21.4 log10(1 + 0.00437 f). Both signals are sums of
// sines on every bin (a whole number of periods per frame), so the frame
// spectra are exact but for the two bins at fc that the window mixes.
TEST(SpectralDistortion, WeighsEveryCriticalBandTheSame) {
  const DistortionSettings settings;
  SpectralDistortion sd(settings);
  const double binHz = settings.sampleRate / static_cast<double>(sd.frameLength());
  const double x = 6.0;
  const double gainBelow = std::pow(10.0, x / 20.0);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  std::vector<double> u(24000, 0.0), v(24000, 0.0);
  for (const double fc : {500.0, 1000.0, 2000.0}) {
    std::fill(u.begin(), u.end(), 0.0);
    std::fill(v.begin(), v.end(), 0.0);
    for (double f = binHz; f < 6000.0; f += binHz) {
      const double p = phase(random);
      const double gu = f < fc ? gainBelow : 1.0;
      for (std::size_t i = 0; i < u.size(); ++i) {
        const double s = 0.005 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) /
                                              settings.sampleRate + p);
        v[i] += s;
        u[i] += gu * s;
      }
    }
    const std::vector<float> uf(u.begin(), u.end()), vf(v.begin(), v.end());
    const auto erb = [](double f) { return 21.4 * std::log10(1.0 + 0.00437 * f); };
    const double share =
        (erb(fc) - erb(settings.lowHz)) / (erb(settings.highHz) - erb(settings.lowHz));
    EXPECT_NEAR(sd.meanDistortionDb(uf, vf), x * std::sqrt(share), 0.1) << fc;
  }
}

// Frames where the reference pauses stay out of the mean: a residue of
// -60 dBFS over silence would otherwise count as 20 dB.
TEST(SpectralDistortion, PausesOfTheReferenceAreLeftOut) {
  SpectralDistortion sd;
  std::vector<float> v = noise(96000, 4);
  std::fill(v.begin() + 48000, v.end(), 0.0f);  // the second half pauses
  std::vector<float> u = scaled(v, 3.0);
  const std::vector<float> residue = noise(96000, 5);
  for (std::size_t i = 48000; i < u.size(); ++i) u[i] = 1e-2f * residue[i];
  EXPECT_NEAR(sd.meanDistortionDb(u, v), 3.0, 0.05);
  // Counted frame by frame, the pause is far off.
  EXPECT_GT(sd.frameDistortionsDb(u, v).back(), 15.0);
}

TEST(SpectralDistortion, ShortOrMismatchedSignals) {
  SpectralDistortion sd;
  const std::vector<float> shortSignal(sd.frameLength() - 1, 0.1f);
  EXPECT_TRUE(sd.frameDistortionsDb(shortSignal, shortSignal).empty());
  EXPECT_TRUE(std::isnan(sd.meanDistortionDb(shortSignal, shortSignal)));
  const std::vector<float> longer(sd.frameLength(), 0.1f);
  EXPECT_THROW(sd.frameDistortionsDb(shortSignal, longer), std::invalid_argument);
  EXPECT_THROW(SpectralDistortion(DistortionSettings{48000.0, 0.04, 5010.0, 5020.0, 1e-12, 40.0}),
               std::invalid_argument);
}

}  // namespace
}  // namespace howl
