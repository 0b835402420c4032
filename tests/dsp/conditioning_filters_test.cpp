/*
 * Checks four conditioning filters against double-precision references written from their
 * difference equations, bit for bit on an impulse and on 5000 uniform random samples. It then
 * checks their settled gains for a constant and an alternating-sign input, and that the
 * de-emphasis undoes the emphasis. cases() pairs each filter's maker with its reference and its
 * leading coefficient.
 */
#include "dsp/conditioning_filters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace howl {
namespace {

using Filter = std::function<float(float)>;

// Reference evaluations written from the difference equations, term by term
// left to right; xs/ys are the float histories, newest first.
struct History {
  std::vector<float> x = std::vector<float>(4, 0.0f);
  std::vector<float> y = std::vector<float>(4, 0.0f);
  // The double accumulator is rounded to float once, and then input and output go to the front, so
  // index 0 is always the previous sample. The vectors grow by one per call, but only the first
  // four entries are ever read.
  float push(float in, double acc) {
    const auto out = static_cast<float>(acc);
    x.insert(x.begin(), in);
    y.insert(y.begin(), out);
    return out;
  }
};

Filter referenceBiquad(double b0, double b1, double b2, double a1,
                       double a2) {
  return [=, h = History{}](float in) mutable {
    const double x = in, x1 = h.x[0], x2 = h.x[1], y1 = h.y[0], y2 = h.y[1];
    // The terms are summed left to right with fixed signs (b1 and a2 subtracted), because
    // reordering double additions can change the rounded float and break the bit-exact comparison.
    double acc = b0 * x;
    acc -= b1 * x1;
    acc += b2 * x2;
    acc += a1 * y1;
    acc -= a2 * y2;
    return h.push(in, acc);
  };
}

Filter referenceHighPass() {
  return [h = History{}](float in) mutable {
    double t = static_cast<double>(in) - 4.0 * h.x[0];
    t += 6.0 * h.x[1];
    t -= 4.0 * h.x[2];
    t += h.x[3];
    t *= 0.7733467891606215;
    t += 3.4873077415499 * h.y[0];
    t -= 4.589291232078407 * h.y[1];
    t += 2.698884391340755 * h.y[2];
    t -= 0.5980652616008872 * h.y[3];
    return h.push(in, t);
  };
}

Filter referenceLowPass() {
  return [h = History{}](float in) mutable {
    double t = static_cast<double>(in) +
               (static_cast<double>(h.x[0]) + static_cast<double>(h.x[0]));
    t += h.x[1];
    t *= 0.9780304792065596;
    t -= 1.9555782403150355 * h.y[0];
    t -= 0.9565436765112032 * h.y[1];
    return h.push(in, t);
  };
}

struct FilterCase {
  const char* name;
  std::function<Filter()> make;
  std::function<Filter()> reference;
  // The first output for a unit impulse, which is the coefficient on the current input while all
  // histories are still zero.
  double leading;
};

// Turns a free step function into a factory, where each Filter it makes owns its own
// value-initialised State.
template <typename State, float (*Step)(State&, float)>
std::function<Filter()> maker() {
  return [] {
    return [s = State{}](float x) mutable { return Step(s, x); };
  };
}

std::vector<FilterCase> cases() {
  return {
      {"micEmphasis", maker<MicEmphasisState, micEmphasis>(),
       [] {
         return referenceBiquad(0.7203117687651966, 0.9441371605897356,
                                0.3555551868285784, 0.7477891782585034,
                                0.2722149379250072);
       },
       0.7203117687651966},
      {"speakerDeemphasis", maker<SpeakerDeemphasisState, speakerDeemphasis>(),
       [] {
         return referenceBiquad(1.3882877433951446, 1.0381465508198071,
                                0.3779126618903576, 1.3107340481306233,
                                0.4936129079746861);
       },
       1.3882877433951446},
      {"micHighPass", maker<MicHighPassState, micHighPass>(),
       referenceHighPass, 0.7733467891606215},
      {"micLowPass", maker<MicLowPassState, micLowPass>(), referenceLowPass,
       0.9780304792065596},
  };
}

// Comparing bit patterns also tells +0 from -0, which float == would treat as equal.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(ConditioningFilters, ImpulseAndRandomInputMatchReferenceToTheBit) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto impulse = c.make();
    auto impulseRef = c.reference();
    // With zero history, the impulse's first output is the leading coefficient rounded to float.
    // The reference consumes the same impulse so both start in step.
    EXPECT_EQ(impulse(1.0f), static_cast<float>(c.leading));
    impulseRef(1.0f);
    for (int n = 1; n < 200; ++n) {
      ASSERT_EQ(bits(impulse(0.0f)), bits(impulseRef(0.0f))) << n;
    }
    auto filter = c.make();
    auto reference = c.reference();
    for (int n = 0; n < 5000; ++n) {
      const float x = dist(gen);
      ASSERT_EQ(bits(filter(x)), bits(reference(x))) << n;
    }
  }
}

// Only the last output is returned, after `steps` inputs. The filter is taken by value, so the
// caller's copy is not advanced.
float settle(Filter f, float (*input)(int), int steps = 20000) {
  float y = 0.0f;
  for (int n = 0; n < steps; ++n) y = f(input(n));
  return y;
}

float one(int) { return 1.0f; }
float alternating(int n) { return n % 2 == 0 ? 1.0f : -1.0f; }

TEST(ConditioningFilters, SettleAtTheirDcAndNyquistGains) {
  const auto all = cases();
  const float emphasisDc = settle(all[0].make(), one);
  EXPECT_NEAR(emphasisDc, 0.251f, 5e-4f);
  // The de-emphasis's DC gain must be the reciprocal of the emphasis's.
  EXPECT_NEAR(settle(all[1].make(), one), 1.0f / emphasisDc, 1e-5f);
  EXPECT_LT(std::abs(settle(all[2].make(), one)), 1e-30f);
  EXPECT_NEAR(settle(all[3].make(), one), 1.0f, 1e-4f);
  // 4 kHz: removed by the low-pass, passed with gain 1 by the shelf.
  EXPECT_LT(std::abs(settle(all[3].make(), alternating)), 1e-30f);
  auto emphasis = all[0].make();
  float peak = 0.0f;
  for (int n = 0; n < 4000; ++n) {
    const float y = emphasis(alternating(n));
    // Only samples 3001 to 3999 count, so the start-up transient is excluded from the peak.
    if (n > 3000) peak = std::max(peak, std::abs(y));
  }
  EXPECT_NEAR(peak, 1.0f, 1e-5f);
}

TEST(ConditioningFilters, DeemphasisUndoesEmphasis) {
  MicEmphasisState emphasis;
  SpeakerDeemphasisState deemphasis;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int n = 0; n < 20000; ++n) {
    const float x = dist(gen);
    const float y = speakerDeemphasis(deemphasis, micEmphasis(emphasis, x));
    // The cascade is in float, so the round trip is held to a small absolute tolerance rather than
    // exact equality.
    ASSERT_NEAR(y, x, 4e-7f) << n;
  }
}

}  // namespace
}  // namespace howl
