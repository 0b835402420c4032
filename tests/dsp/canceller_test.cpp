#include "dsp/canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define HOWL_TEST_HAS_MXCSR 1
#endif

#include "dsp/fbblas.h"
#include "tests/dsp/kernel_variant_scope.h"

namespace howl {
namespace {

using test::KernelVariantScope;

std::unique_ptr<CancellerState> freshState() { return std::make_unique<CancellerState>(); }

TEST(CancellerState, DescriptorsDescribeTheArrays) {
  auto state = freshState();
  struct Row {
    const char* name;
    const ArrayDescriptor& descriptor;
    const void* start;
    std::int64_t totalBytes, elements, upperBound;
  };
  const Row rows[] = {
      {"line", state->referenceDescriptor, state->referenceLine.data(), 16388, 4097, 4096},
      {"taps", state->tapsDescriptor, state->cancellerTaps.data(), 8196, 2049, 2048},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.descriptor.data, row.start);
    EXPECT_EQ(row.descriptor.base, row.start);
    EXPECT_EQ(row.descriptor.totalBytes, row.totalBytes);
    EXPECT_EQ(row.descriptor.elementBytes, 4);
    EXPECT_EQ(row.descriptor.dimensions, 1);
    EXPECT_EQ(row.descriptor.elements, row.elements);
    EXPECT_EQ(row.descriptor.lowerBound, 0);
    EXPECT_EQ(row.descriptor.upperBound, row.upperBound);
  }
  EXPECT_EQ(state->referencePos, 0);
  EXPECT_EQ(state->referencePower, 100.0f);
  EXPECT_FALSE(state->estimatePrepared);
}

TEST(CancellerState, ClearZeroesTapsAndLineButKeepsPositionAndPower) {
  auto state = freshState();
  state->cancellerTaps.fill(0.5f);
  state->referenceLine.fill(-0.25f);
  state->referencePos = 123;
  state->referencePower = 5.0f;
  state->preparedEstimate = 3.0f;
  state->estimatePrepared = true;
  clearCanceller(*state);
  EXPECT_FALSE(state->estimatePrepared);
  EXPECT_EQ(state->preparedEstimate, 0.0f);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) ASSERT_EQ(state->cancellerTaps[k], 0.0f) << k;
  for (std::int64_t k = 0; k < 2 * kCancellerTaps; ++k) ASSERT_EQ(state->referenceLine[k], 0.0f) << k;
  EXPECT_EQ(state->cancellerTaps[2048], 0.5f);
  EXPECT_EQ(state->referenceLine[4096], -0.25f);
  EXPECT_EQ(state->referencePos, 123);
  EXPECT_EQ(state->referencePower, 5.0f);
}

TEST(CancellerState, RestartReturnsEverythingButTheDescriptorsToTheStart) {
  auto state = freshState();
  const ArrayDescriptor line = state->referenceDescriptor;
  const ArrayDescriptor taps = state->tapsDescriptor;
  state->cancellerTaps.fill(std::numeric_limits<float>::quiet_NaN());
  state->referenceLine.fill(std::numeric_limits<float>::infinity());
  state->referencePos = 123;
  state->referencePower = 5.0f;
  state->preparedEstimate = 3.0f;
  state->estimatePrepared = true;
  restartCanceller(*state);
  EXPECT_FALSE(state->estimatePrepared);
  EXPECT_EQ(state->preparedEstimate, 0.0f);
  for (float tap : state->cancellerTaps) ASSERT_EQ(tap, 0.0f);
  for (float sample : state->referenceLine) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(state->referencePos, 0);
  EXPECT_EQ(state->referencePower, 100.0f);
  EXPECT_EQ(state->referenceDescriptor.data, line.data);
  EXPECT_EQ(state->tapsDescriptor.data, taps.data);
  EXPECT_EQ(state->tapsDescriptor.totalBytes, taps.totalBytes);
}

TEST(CancellerStep, ZeroTapsPassTheMicrophoneSampleThrough) {
  const std::array<std::array<float, 2>, 4> cases{{{1.0f, 0.5f}, {-3.0f, -0.125f}, {0.0f, 1e-20f}, {1e6f, -7.0f}}};
  for (const auto& [r, d] : cases) {
    auto state = freshState();
    EXPECT_EQ(cancellerStep(*state, r, d), d) << r << " " << d;
  }
}

TEST(CancellerStep, PowerAfterOneFullScaleSampleIsNearest99_901) {
  auto state = freshState();
  cancellerStep(*state, 1.0f, 0.0f);
  EXPECT_EQ(state->referencePower, 99.901f);
}

TEST(CancellerStep, SilentReferenceLeavesTapsAndOnlyDecaysPower) {
  auto state = freshState();
  std::mt19937 rng(1);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) state->cancellerTaps[k] = gauss(rng);
  const auto tapsBefore = state->cancellerTaps;
  float power = state->referencePower;
  for (int call = 0; call < 5000; ++call) {
    cancellerStep(*state, 0.0f, gauss(rng));
    power = static_cast<float>(0.999 * static_cast<double>(power));
    ASSERT_EQ(state->referencePower, power) << call;
  }
  EXPECT_EQ(state->cancellerTaps, tapsBefore);
}

// Runs each case with the canceller's kernels routed through one variant;
// a variant the processor lacks is reported as skipped.
class CancellerVariantTest : public test::KernelVariantTest {};

INSTANTIATE_TEST_SUITE_P(Variants, CancellerVariantTest, ::testing::ValuesIn(test::kAllVariants),
                         [](const auto& info) { return std::string(fbblasVariantName(info.param)); });

// After a unit impulse the output of call k is tap k, and only tap k moves,
// by exactly the step of that call; this pins both the window the filter
// reads and the position the update receives from it.
TEST_P(CancellerVariantTest, UnitImpulseWalksOneTapPerCall) {
  auto state = freshState();
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) {
    state->cancellerTaps[k] = 0.001f * static_cast<float>(k % 97 + 1);
  }
  const float d = 0.75f;
  for (std::int64_t k = 0; k <= kCancellerTaps + 2; ++k) {
    const auto before = state->cancellerTaps;
    const float r = k == 0 ? 1.0f : 0.0f;
    const float e = cancellerStep(*state, r, d);
    const bool inWindow = k < kCancellerTaps;
    const float expectedE = inWindow ? d - before[k] : d;
    ASSERT_EQ(e, expectedE) << "call " << k;
    for (std::int64_t j = 0; j < kCancellerTaps; ++j) {
      if (inWindow && j == k) {
        ASSERT_EQ(state->cancellerTaps[j],
                  before[j] + adaptationStep(e, state->referencePower) * 1.0f)
            << k;
      } else {
        ASSERT_EQ(state->cancellerTaps[j], before[j]) << "call " << k << " tap " << j;
      }
    }
  }
}

// The straightforward evaluation: ring buffer, sequential sum, the plain
// power formula and the step formula with its divisor floored at 3e-7. With
// the sequential-sum kernels the canceller must match it bit for bit.
struct PlainCanceller {
  std::vector<float> taps = std::vector<float>(2048, 0.0f);
  std::vector<float> history = std::vector<float>(2048, 0.0f);  // history[k]: k calls ago
  float power = 100.0f;

  float step(float r, float d) {
    history.insert(history.begin(), r);
    history.pop_back();
    float y = 0.0f;
    for (std::size_t k = 0; k < 2048; ++k) y += taps[k] * history[k];
    const float e = d - y;
    power = static_cast<float>(0.999 * double(power) +
                               0.0010000000000000009 * (double(r) * double(r)));
    const float mu = static_cast<float>((double(e) * 6e-5) / std::max(double(power), 3e-7));
    for (std::size_t k = 0; k < 2048; ++k) {
      const float product = mu * history[k];
      taps[k] = taps[k] + product;
    }
    return e;
  }
};

// The reference, microphone and level pattern of the long bit-for-bit runs.
struct LongRun {
  static constexpr int kCalls = 30000;
  std::mt19937 rng{9};
  std::normal_distribution<float> gauss{0.0f, 0.3f};

  // Loud, quiet and silent stretches, so the power moves over a wide range,
  // down below the step's floor and back.
  std::array<float, 2> next(int call) {
    const float level = call < 4000 ? 1.0f : call < 8000 ? 1e-4f : (call < 25000 ? 0.0f : 0.5f);
    const float r = level * gauss(rng);
    return {r, 0.8f * r + gauss(rng) * 0.1f};
  }
};

TEST(CancellerStep, MatchesPlainEvaluationBitForBit) {
  KernelVariantScope scope(FbblasVariant::scalar);
  ASSERT_TRUE(scope.active());
  auto state = freshState();
  PlainCanceller plain;
  LongRun run;
  float lowestPower = plain.power;
  for (int call = 0; call < LongRun::kCalls; ++call) {
    const auto [r, d] = run.next(call);
    ASSERT_EQ(cancellerStep(*state, r, d), plain.step(r, d)) << call;
    ASSERT_EQ(state->referencePower, plain.power) << call;
    lowestPower = std::min(lowestPower, plain.power);
  }
  EXPECT_LT(lowestPower, kStepPowerFloor);
  for (std::size_t k = 0; k < 2048; ++k) ASSERT_EQ(state->cancellerTaps[k], plain.taps[k]) << k;
}

// The two halves with the fused pass against cancellerStep with its two
// kernel calls, in every variant: the same errors, power and taps to the bit
// over a long run; for the scalar variant this is also the plain
// evaluation's result (see above).
TEST(CancellerHalves, MatchTheSeparateStepBitForBit) {
  for (FbblasVariant variant : test::kAllVariants) {
    KernelVariantScope scope(variant);
    if (!scope.active()) continue;
    SCOPED_TRACE(fbblasVariantName(variant));
    auto separate = freshState();
    auto fused = freshState();
    PlainCanceller plain;
    LongRun run;
    auto [r, d] = run.next(0);
    for (int call = 0; call < LongRun::kCalls; ++call) {
      const auto [nextR, nextD] = run.next(call + 1);
      const float expected = cancellerStep(*separate, r, d);
      const float e = cancellerError(*fused, r, d);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(e), std::bit_cast<std::uint32_t>(expected)) << call;
      if (variant == FbblasVariant::scalar) {
        ASSERT_EQ(e, plain.step(r, d)) << call;
      }
      cancellerAdvance(*fused, e, nextR);
      ASSERT_EQ(fused->referencePower, separate->referencePower) << call;
      if (call % 1000 == 0) {
        ASSERT_EQ(fused->cancellerTaps, separate->cancellerTaps) << call;
      }
      r = nextR;
      d = nextD;
    }
    EXPECT_EQ(fused->cancellerTaps, separate->cancellerTaps);
    if (variant == FbblasVariant::scalar) {
      for (std::size_t k = 0; k < 2048; ++k) ASSERT_EQ(fused->cancellerTaps[k], plain.taps[k]) << k;
    }
  }
}

// The estimate prepared by cancellerAdvance serves only the next
// cancellerError, and only for the reference it was prepared with; after
// anything else the step filters afresh. Taps 1, 10, 100 make each window's
// output tell its samples apart; the microphone samples keep e at 0.0, so
// the taps never move.
TEST(CancellerHalves, APreparedEstimateServesOnlyTheStepItWasPreparedFor) {
  struct Case {
    const char* what;
    void (*between)(CancellerState&);
    float r;
    float expectedE;  // -(estimate)
  };
  const Case cases[] = {
      {"prepared reference", [](CancellerState&) {}, 0.5f, -(0.5f + 10.0f)},
      {"other reference", [](CancellerState&) {}, 0.25f, -(0.25f + 5.0f + 100.0f)},
      // The plain step files 0.5 once more: window 0.5, 0.5, 0.5, 1.
      {"plain step between",
       [](CancellerState& s) { EXPECT_EQ(cancellerStep(s, 0.5f, 105.5f), 0.0f); }, 0.5f,
       -(0.5f + 5.0f + 50.0f)},
      // Zeroed lines hold 0.0 where 0.5 was, so r = 0.0 would pass the
      // check on the newest sample: only the dropped estimate stops it.
      {"clear between", [](CancellerState& s) { clearCanceller(s); }, 0.0f, 0.0f},
      {"restart between", [](CancellerState& s) { restartCanceller(s); }, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = freshState();
    state->cancellerTaps[0] = 1.0f;
    state->cancellerTaps[1] = 10.0f;
    state->cancellerTaps[2] = 100.0f;
    ASSERT_EQ(cancellerError(*state, 1.0f, 1.0f), 0.0f);  // window 1
    cancellerAdvance(*state, 0.0f, 0.5f);                 // window 0.5, 1
    c.between(*state);
    EXPECT_EQ(cancellerError(*state, c.r, 0.0f), c.expectedE);
  }
}

// A known short path driven by white noise: every variant must find it.
TEST_P(CancellerVariantTest, IdentifiesAShortFeedbackPath) {
  constexpr std::array<float, 4> path{0.5f, -0.25f, 0.0f, 0.125f};
  constexpr std::int64_t delay = 300;
  auto state = freshState();
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> past(delay + path.size(), 0.0f);
  float e = 0.0f;
  for (int call = 0; call < 100000; ++call) {
    past.insert(past.begin(), noise(rng));
    past.pop_back();
    float d = 0.0f;
    for (std::size_t k = 0; k < path.size(); ++k) d += path[k] * past[delay + k];
    e = cancellerStep(*state, past[0], d);
  }
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) {
    const bool onPath = k >= delay && k < delay + static_cast<std::int64_t>(path.size());
    const float expected = onPath ? path[static_cast<std::size_t>(k - delay)] : 0.0f;
    ASSERT_NEAR(state->cancellerTaps[k], expected, 0.01f) << k;
  }
  EXPECT_LT(std::fabs(e), 0.05f);
}

TEST(AdaptationStep, PowersFromTheFloorUpGiveThePlainQuotient) {
  const float floor = static_cast<float>(kStepPowerFloor);
  const std::array<std::array<float, 2>, 8> cases{{{0.5f, 99.901f},
                                                   {-1.25f, 0.0331f},
                                                   {1e-3f, 1e-6f},
                                                   {3.0f, std::nextafter(floor, 1.0f)},
                                                   {-3.0f, 3e-7f * 1.0000001f},
                                                   {0.0f, 1.0f},
                                                   {-0.0f, 2.0f},
                                                   {1e-30f, 1e30f}}};
  for (const auto& [e, power] : cases) {
    ASSERT_GE(double(power), kStepPowerFloor);
    const float plain = static_cast<float>((double(e) * 6e-5) / double(power));
    EXPECT_EQ(adaptationStep(e, power), plain) << e << " / " << power;
  }
}

TEST(AdaptationStep, PowersBelowTheFloorAreDividedByTheFloor) {
  const float powers[] = {std::nextafter(static_cast<float>(kStepPowerFloor), 0.0f), 1e-10f,
                          std::numeric_limits<float>::min(), 0.0f, -0.0f};
  const float errors[] = {1.0f, -0.25f, 1e-3f};
  for (float power : powers) {
    for (float e : errors) {
      const float floored = static_cast<float>((double(e) * 6e-5) / kStepPowerFloor);
      EXPECT_EQ(adaptationStep(e, power), floored) << e << " / " << power;
    }
  }
}

TEST(AdaptationStep, VanishingPowerNeverGivesAnInfiniteOrUndefinedStep) {
  const float powers[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min() / 2};
  const float errors[] = {0.0f, 1e-6f, 1.0f, -1.0f, 3e38f, -3e38f};
  for (float power : powers) {
    for (float e : errors) {
      const float step = adaptationStep(e, power);
      EXPECT_TRUE(std::isfinite(step)) << e << " / " << power;
      EXPECT_EQ(step == 0.0f, e == 0.0f) << e << " / " << power;
    }
  }
  EXPECT_TRUE(std::isfinite(adaptationStep(3e38f, 1e-10f)));
}

// Runs 200000 calls of exact digital silence (25 s), then a loud microphone
// sample, and checks that the taps stay finite. Unguarded, the step of that
// sample is infinite (power 0.0, or a subnormal power with |e| = 1000) and
// step * 0.0 turns every tap into NaN.
void expectFiniteAfterLongSilence(bool subnormalsFlushed) {
  auto state = freshState();
  for (int call = 0; call < 200000; ++call) cancellerStep(*state, 0.0f, 0.0f);
  if (subnormalsFlushed) {
    EXPECT_EQ(state->referencePower, 0.0f);
  } else {
    EXPECT_GT(state->referencePower, 0.0f);
    EXPECT_LT(state->referencePower, std::numeric_limits<float>::min());
  }
  EXPECT_EQ(cancellerStep(*state, 0.0f, 1000.0f), 1000.0f);
  EXPECT_EQ(cancellerStep(*state, 0.0f, 0.0f), 0.0f);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) ASSERT_EQ(state->cancellerTaps[k], 0.0f) << k;
  // The reference comes back: the taps learn again from a finite state.
  for (int call = 0; call < 100; ++call) cancellerStep(*state, 0.5f, 0.25f);
  for (std::int64_t k = 0; k < kCancellerTaps; ++k) {
    ASSERT_TRUE(std::isfinite(state->cancellerTaps[k])) << k;
  }
  EXPECT_NE(state->cancellerTaps[0], 0.0f);
}

TEST(CancellerStep, LongSilenceLeavesTheTapsFinite) {
  // Without flushing, the power decays into the subnormal range and stalls
  // there once 0.999 * power rounds back to power.
  expectFiniteAfterLongSilence(false);
}

#if defined(HOWL_TEST_HAS_MXCSR)
TEST(CancellerStep, LongSilenceLeavesTheTapsFiniteWhenSubnormalsFlushToZero) {
  constexpr unsigned kFlushAndDenormalsAreZero = 0x8040;
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushAndDenormalsAreZero);
  expectFiniteAfterLongSilence(true);
  _mm_setcsr(saved);
}
#endif

}  // namespace
}  // namespace howl
