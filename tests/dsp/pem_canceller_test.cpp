// The prediction-error canceller on its own: it learns a path, a restart
// and a clear leave nothing of the past behind, and a locked one holds its
// taps.
#include "dsp/pem_canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace howl {
namespace {

// A microphone d = 0.5 r(n - 3) - 0.25 r(n - 7) + source, the source an
// AR(2) resonance and r another process of the same colour, independent of
// it (as a loudspeaker signal is coloured as its source): open loop, so no
// canceller is biased and the test is of the mechanics. Voiced, the source
// is excited by a pulse every `period` samples and by a little noise.
class OpenLoop {
 public:
  explicit OpenLoop(unsigned seed, std::size_t period = 0) : rng_(seed), period_(period) {}
  std::pair<float, float> next() {
    const float r = 0.5f * noise_(rng_) + 1.6f * r1_ - 0.8f * r2_;
    r2_ = r1_;
    r1_ = r;
    history_[position_ % history_.size()] = r;
    const float delayed3 = history_[(position_ + history_.size() - 3) % history_.size()];
    const float delayed7 = history_[(position_ + history_.size() - 7) % history_.size()];
    const float pulse = period_ != 0 && position_ % period_ == 0 ? 0.3f : 0.0f;
    const float excitation = period_ == 0 ? 0.5f * noise_(rng_) : 0.02f * noise_(rng_) + pulse;
    ++position_;
    const float s = excitation + 1.6f * s1_ - 0.8f * s2_;
    s2_ = s1_;
    s1_ = s;
    return {r, 0.5f * delayed3 - 0.25f * delayed7 + s};
  }

 private:
  std::mt19937 rng_;
  std::size_t period_;
  std::normal_distribution<float> noise_{0.0f, 0.1f};
  std::array<float, 16> history_{};
  std::size_t position_ = 0;
  float s1_ = 0.0f, s2_ = 0.0f;
  float r1_ = 0.0f, r2_ = 0.0f;
};

// Runs `steps` steps as the block processor does; returns the errors.
std::vector<float> drive(PemCanceller& canceller, OpenLoop& loop, int steps, bool adapting = true) {
  std::vector<float> errors;
  auto [r, d] = loop.next();
  for (int n = 0; n < steps; ++n) {
    const float e = canceller.error(r, d);
    errors.push_back(e);
    const auto [nextR, nextD] = loop.next();
    canceller.advance(adapting ? e : 0.0f, nextR);
    r = nextR;
    d = nextD;
  }
  return errors;
}

// The path is learned whether the pair is whitened by the short-term model
// alone or by the pitch predictor too; the pitch predictor finds the pulses'
// period (or its double) in a voiced source, and nothing periodic in noise.
// A pitch filter applied to one signal of the pair at another lag than to
// the other would bias the taps.
TEST(PemCanceller, LearnsAnOpenLoopPath) {
  struct Case {
    const char* name;
    std::size_t period;
    bool pitchPredictor;
    bool expectPitch;
    float tolerance;  // of each tap
  };
  // The pitch predictor takes out of the reference what is periodic at the
  // source's pitch, and with it some of the excitation: a little more noise.
  const Case cases[] = {
      {"noise", 0, true, false, 0.02f},
      {"voiced", 50, true, true, 0.04f},
      {"voiced, no pitch predictor", 50, false, false, 0.02f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancellerConfig config;
    config.pem.pitchPredictor = c.pitchPredictor;
    auto canceller = std::make_unique<PemCanceller>(config);
    OpenLoop loop(1, c.period);
    drive(*canceller, loop, 250000);  // twelve time constants of 2048 / 0.1 steps
    const auto taps = canceller->taps();
    EXPECT_NEAR(taps[3], 0.5f, c.tolerance);
    EXPECT_NEAR(taps[7], -0.25f, c.tolerance);
    float largestOther = 0.0f;
    for (std::size_t k = 0; k < taps.size(); ++k) {
      if (k != 3 && k != 7) largestOther = std::max(largestOther, std::fabs(taps[k]));
    }
    EXPECT_LT(largestOther, c.tolerance);
    // The source model has found the resonance: a1 is -1.6 for the source
    // alone, pulled toward 0 by the white-noise correction's floor.
    EXPECT_LT(canceller->sourceFilter()[1], -1.0f);
    EXPECT_GT(canceller->sourceFilter()[1], -1.7f);
    const PitchPredictor& pitch = canceller->pitch();
    if (c.expectPitch) {
      EXPECT_GT(pitch.gain(), 0.5f);
      EXPECT_EQ(pitch.lag() % c.period, 0u) << pitch.lag();
    } else {
      EXPECT_LT(pitch.gain(), c.pitchPredictor ? 0.3f : 1e-30f);
    }
  }
}

// Built directly from constants the engine would refuse, the canceller
// clamps them and stays within its buffers (the sanitizer builds check).
TEST(PemCanceller, ClampsConstantsBeyondItsLimits) {
  CancellerConfig config;
  config.pem.modelOrder = 100;
  config.pem.modelWindow = 5000;
  config.pem.modelInterval = 5000;
  config.pem.pitchShortestLag = 500;
  config.pem.pitchLongestLag = 1000;
  auto canceller = std::make_unique<PemCanceller>(config);
  EXPECT_EQ(canceller->sourceFilter().size(), kMaxPredictorOrder + 1);
  OpenLoop loop(5, 50);
  const std::vector<float> errors = drive(*canceller, loop, 20000);
  EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](float e) { return std::isfinite(e); }));
  EXPECT_LE(canceller->pitch().lag(), kMaxPitchLag);
}

// After restart() the canceller runs as a new one, bit for bit; after
// clear() likewise from its start taps. Locked, its taps stay.
TEST(PemCanceller, RestartClearAndLock) {
  CancellerConfig config;
  auto& start = config.startTaps.emplace();
  start.fill(0.0f);
  start[5] = 0.125f;
  struct Case {
    const char* name;
    void (*reset)(PemCanceller&);
    bool fromStartTaps;
  };
  const Case cases[] = {{"restart", [](PemCanceller& c) { c.restart(); }, false},
                        {"clear", [](PemCanceller& c) { c.clear(); }, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto used = std::make_unique<PemCanceller>(config);
    OpenLoop past(2);
    drive(*used, past, 5000);
    c.reset(*used);
    CancellerConfig freshConfig = config;
    if (!c.fromStartTaps) freshConfig.startTaps.reset();
    auto fresh = std::make_unique<PemCanceller>(freshConfig);
    OpenLoop a(3), b(3);
    const std::vector<float> afterReset = drive(*used, a, 3000);
    const std::vector<float> fromNew = drive(*fresh, b, 3000);
    // A clear keeps the line's position, so the same values sit at other
    // places of the mirrored lines: the sums may round differently.
    if (c.fromStartTaps) {
      for (std::size_t n = 0; n < afterReset.size(); ++n) {
        ASSERT_NEAR(afterReset[n], fromNew[n], 1e-5f) << n;
      }
    } else {
      ASSERT_EQ(afterReset, fromNew);
    }
  }

  auto locked = std::make_unique<PemCanceller>(config);
  OpenLoop loop(4);
  drive(*locked, loop, 3000, false);
  EXPECT_TRUE(std::equal(start.begin(), start.end(), locked->taps().begin()));
}

}  // namespace
}  // namespace howl
