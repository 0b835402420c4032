// The block processor through the disturbances a live input or a recording
// can deliver: long digital silence, very quiet rooms, clicks, glitches far
// beyond full scale, a loud start after a quiet one. Each run is compared
// with an undisturbed run of the same noise: the canceller must never be
// left stuck (non-finite, pinned at the limiter, or silenced) by any of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/engine.h"
#include "dsp/canceller.h"
#include "dsp/denormals.h"
#include "dsp/nlms_canceller.h"
#include "dsp/pem_canceller.h"

namespace howl {
namespace {

constexpr std::int64_t kRate = 48000;
constexpr std::int64_t kLevelFrames = kRate / 10;  // one level per 100 ms

// Input sample n given the undisturbed noise sample v.
using Shape = std::function<float(std::int64_t n, float v)>;

struct RunResult {
  std::vector<double> levels;  // mean square of the left output per 100 ms
  bool outputFinite = true;
  bool tapsFinite = true;
  std::int64_t restarts = 0;
  float lowestPower = std::numeric_limits<float>::max();
};

// Gaussian noise of RMS 0.1 (-20 dBFS), the same sequence for every run,
// shaped and sent through the block processor as the left input, with the
// given adaptation algorithm.
RunResult runThroughBlocks(const Shape& shape, double seconds,
                           const CancellerAlgorithm& algorithm = kNlmsCanceller) {
  const ScopedFlushDenormals flushDenormals;  // as on the audio thread
  SignalPathConfig config;
  config.canceller.algorithm = &algorithm;
  auto engine = std::make_unique<Engine>(config);
  // The running power is the normalised LMS canceller's own.
  const NlmsCanceller* nlms = engine->cancellerAs<NlmsCanceller>();
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::array<StereoFrame, kFramesPerBlock> in{};
  std::array<StereoFrame, kFramesPerBlock> out{};
  engine->processBlock(in.data(), out.data());  // reset call

  const auto frames = static_cast<std::int64_t>(seconds * kRate);
  RunResult result;
  result.levels.assign(static_cast<std::size_t>(frames / kLevelFrames), 0.0);
  for (std::int64_t start = 0; start + 6 <= frames; start += 6) {
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      in[i] = {shape(start + static_cast<std::int64_t>(i), noise(rng)), 0.0f};
    }
    engine->processBlock(in.data(), out.data());
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      const double v = out[i].left;
      if (!std::isfinite(v)) result.outputFinite = false;
      const auto bin = static_cast<std::size_t>((start + static_cast<std::int64_t>(i)) / kLevelFrames);
      if (bin < result.levels.size()) result.levels[bin] += v * v / kLevelFrames;
    }
    if (nlms != nullptr) {
      result.lowestPower = std::min(result.lowestPower, nlms->state().referencePower);
    }
  }
  for (const float tap : engine->taps()) {
    if (!std::isfinite(tap)) result.tapsFinite = false;
  }
  result.restarts = engine->path().restartCount;
  return result;
}

double decibels(double meanSquare) { return 10.0 * std::log10(meanSquare + 1e-30); }

// Level of the last `seconds` of a run, in dB.
double lateLevel(const RunResult& run, double seconds) {
  const auto bins = static_cast<std::size_t>(seconds * 10);
  double sum = 0.0;
  for (std::size_t b = run.levels.size() - bins; b < run.levels.size(); ++b) sum += run.levels[b];
  return decibels(sum / static_cast<double>(bins));
}

float clampedToFullScale(float v) { return std::clamp(v * 10.0f, -1.0f, 1.0f); }

struct Disturbance {
  const char* name;
  double seconds;
  Shape shape;
  Shape undisturbed;  // the same noise without the disturbance
  // Restarts of the path the disturbance may cause: none where the step's
  // floor keeps the canceller convergent or the input sample is absurd
  // enough to enter as silence, one for a glitch far beyond full scale and
  // for a 70 dB jump to full scale, where the plain step itself runs away.
  std::int64_t restarts = 0;
};

void PrintTo(const Disturbance& d, std::ostream* out) { *out << d.name; }

float plain(std::int64_t, float v) { return v; }
float fullScale(std::int64_t, float v) { return clampedToFullScale(v); }

// Digital silence, or noise scaled down to a quiet floor, up to `untilSecond`.
Shape quietThenNoise(float scale, double untilSecond) {
  const auto until = static_cast<std::int64_t>(untilSecond * kRate);
  return [=](std::int64_t n, float v) { return n < until ? v * scale : v; };
}

// One full-scale click in digital silence, then noise from 10 s.
Shape clickInSilence(double atSecond) {
  const auto at = static_cast<std::int64_t>(atSecond * kRate);
  return [=](std::int64_t n, float v) {
    if (n == at) return 1.0f;
    return n < 10 * kRate ? 0.0f : v;
  };
}

// Noise scaled to a quiet floor for 10 s, then full-scale noise.
Shape fullScaleAfter(float floorScale) {
  return [=](std::int64_t n, float v) {
    return n < 10 * kRate ? v * floorScale : clampedToFullScale(v);
  };
}

// One sample of `value` in the noise at 5 s.
Shape spikeInNoise(float value) {
  return [=](std::int64_t n, float v) { return n == 5 * kRate ? value : v; };
}

class DisturbanceRecoveryTest
    : public ::testing::TestWithParam<std::tuple<Disturbance, const CancellerAlgorithm*>> {};

TEST_P(DisturbanceRecoveryTest, StaysFiniteAndReturnsToTheUndisturbedLevel) {
  const auto& [d, algorithm] = GetParam();
  const RunResult disturbed = runThroughBlocks(d.shape, d.seconds, *algorithm);
  const RunResult undisturbed = runThroughBlocks(d.undisturbed, d.seconds, *algorithm);
  EXPECT_TRUE(disturbed.outputFinite);
  EXPECT_TRUE(disturbed.tapsFinite);
  EXPECT_LE(disturbed.restarts, d.restarts);
  // Measured at most 1.4 s to come back within 3 dB; the last 2 s of at
  // least 5 s after the disturbance must be there.
  EXPECT_NEAR(lateLevel(disturbed, 2.0), lateLevel(undisturbed, 2.0), 3.0)
      << disturbed.restarts << " restarts";
}

INSTANTIATE_TEST_SUITE_P(
    Disturbances, DisturbanceRecoveryTest,
    ::testing::Combine(::testing::Values(
        Disturbance{"SilenceForTenSeconds", 15.0, quietThenNoise(0.0f, 10.0), plain},
        Disturbance{"Minus100dBFSForTwentySeconds", 25.0, quietThenNoise(1e-4f, 20.0), plain},
        Disturbance{"Minus110dBFSForTwentySeconds", 25.0, quietThenNoise(3.16e-5f, 20.0), plain},
        Disturbance{"ClickAfterOneSecondOfSilence", 15.0, clickInSilence(1.0), plain},
        Disturbance{"ClickAfterFourPointThreeSeconds", 15.0, clickInSilence(4.3), plain},
        Disturbance{"ClickAfterNineSeconds", 15.0, clickInSilence(9.0), plain},
        Disturbance{"SpikeOf1e4", 10.0, spikeInNoise(1e4f), plain, 1},
        Disturbance{"SpikeOf1e5", 10.0, spikeInNoise(1e5f), plain, 1},
        Disturbance{"SpikeOf1e30", 10.0, spikeInNoise(1e30f), plain, 1},
        Disturbance{"SpikeOfTheLargestFloat", 10.0,
                    spikeInNoise(std::numeric_limits<float>::max()), plain},
        Disturbance{"FullScaleAfterSilence", 15.0, fullScaleAfter(0.0f), fullScale},
        Disturbance{"FullScaleAfterMinus100dBFS", 15.0, fullScaleAfter(1e-4f),
                    fullScale},
        Disturbance{"FullScaleAfterMinus80dBFS", 15.0, fullScaleAfter(1e-3f),
                    fullScale},
        Disturbance{"FullScaleAfterMinus70dBFS", 15.0, fullScaleAfter(3.16e-3f),
                    fullScale, 1}),
                       ::testing::Values(&kNlmsCanceller, &kPemCanceller)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::string(std::get<1>(info.param)->name);
    });

// References of ordinary loudness keep their running power above the step's
// floor, so for them the floor never changes a step: the path is the plain
// one, bit for bit. Coloured noise too, whose power sits in a narrow band.
TEST(StepFloor, NeverReachedByOrdinaryReferences) {
  struct Case {
    const char* name;
    float scale;
    bool lowPassed;
  };
  const Case cases[] = {{"white -60 dBFS", 0.01f, false},
                        {"white -20 dBFS", 1.0f, false},
                        {"low-passed -60 dBFS", 0.01f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float previous = 0.0f;
    const RunResult run = runThroughBlocks(
        [&](std::int64_t, float v) {
          // One-pole low-pass at about 400 Hz, gain-corrected at DC.
          previous = c.lowPassed ? 0.95f * previous + 0.05f * v * 4.0f : v;
          return c.scale * previous;
        },
        10.0);
    EXPECT_GT(run.lowestPower, kStepPowerFloor);
    EXPECT_EQ(run.restarts, 0);
  }
}

}  // namespace
}  // namespace howl
