/*
 * Checks the sample-rate converters against impulse responses rebuilt with filterStep, the gain
 * each one applies, and the independence of left and right, then runs the four converters as one
 * chain of 48 kHz blocks. Each converter keeps its filter history in a state object that must
 * persist from call to call. The decimators scale their kept output by the factor and the
 * interpolators do not, so a constant settles at a different level at each stage. All converter
 * comparisons except the settled chain and interpolator outputs are exact float equality, so any
 * change in the order of arithmetic fails them.
 */
#include "dsp/rate_converters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/filter_kernel.h"

namespace howl {
namespace {

// Impulse response of a table, as filterStep produces it from the zero state.
template <std::size_t N>
std::vector<float> impulseResponse(const std::array<double, N>& coefs,
                                   std::size_t length) {
  // A zero state and one unit sample followed by zeros make `out` the first `length` samples of
  // the table's response.
  std::array<double, N> state{};
  std::vector<float> out;
  for (std::size_t n = 0; n < length; ++n) {
    out.push_back(filterStep(n == 0 ? 1.0f : 0.0f, state, coefs, N / 2));
  }
  return out;
}

// The third input frame is the newest sample, so an impulse there reaches the kept output through
// h[0], while one in frame 0 is two samples older and arrives through h[2].
TEST(Decimate3to1, KeepsOutputOfLastFrameTimesThree) {
  const auto h = impulseResponse(lowpass48kCoefs, 3);
  struct Case {
    std::size_t impulseFrame;
    float expected;
  };
  for (const Case c : {Case{2, h[0] * 3.0f}, Case{1, h[1] * 3.0f},
                       Case{0, h[2] * 3.0f}}) {
    DecimateBy3State state;
    std::array<StereoFrame, 3> in{};
    in[c.impulseFrame].left = 1.0f;
    // Starting from -1 shows the call really wrote both channels.
    StereoFrame out{-1.0f, -1.0f};
    decimate3to1(state, in[0], in[1], in[2], out);
    EXPECT_EQ(out.left, c.expected) << "impulse in frame " << c.impulseFrame;
    EXPECT_EQ(out.right, 0.0f);
  }
}

// Frame 1 is the newest, so an impulse there gives h[0] * 2 and one in frame 0 gives h[1] * 2.
TEST(DecimateBy2, KeepsOutputOfSecondFrameTimesTwo) {
  const auto h = impulseResponse(lowpass16kCoefs, 2);
  for (std::size_t frame : {0u, 1u}) {
    DecimateBy2State state;
    std::array<StereoFrame, 2> in{};
    in[frame].left = 1.0f;
    StereoFrame out;
    decimateBy2(state, in[0], in[1], out);
    EXPECT_EQ(out.left, h[1 - frame] * 2.0f) << frame;
  }
}

TEST(Interpolators, OutputUnscaledImpulseResponse) {
  const auto h16 = impulseResponse(lowpass16kCoefs, 2);
  const auto h48 = impulseResponse(lowpass48kCoefs, 3);
  InterpolateBy2State s2;
  StereoFrame a, b;
  interpolateBy2(s2, {1.0f, 0.0f}, a, b);
  EXPECT_EQ(a.left, h16[0]);
  EXPECT_EQ(b.left, h16[1]);
  // The first sample of the response is the first coefficient itself, rounded to float.
  EXPECT_EQ(a.left, static_cast<float>(lowpass16kCoefs[0]));

  InterpolateBy3State s3;
  std::array<StereoFrame, 3> out;
  // An impulse on the right only, so the left outputs must stay exactly zero.
  interpolate1to3(s3, {0.0f, 1.0f}, out[0], out[1], out[2]);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].right, h48[i]) << i;
    EXPECT_EQ(out[i].left, 0.0f) << i;
  }
}

TEST(Converters, ChannelsAreIndependentRecursions) {
  // The right channel is filtered like the left with its own state: feeding
  // a signal on the right only leaves the left channel exactly silent, and
  // the right output equals the left output for the mirrored input.
  DecimateBy3State mirroredA, mirroredB;
  for (int n = 0; n < 50; ++n) {
    const float v = std::sin(0.3f * static_cast<float>(n));
    StereoFrame outA, outB;
    decimate3to1(mirroredA, {v, 0.0f}, {v, 0.0f}, {v, 0.0f}, outA);
    decimate3to1(mirroredB, {0.0f, v}, {0.0f, v}, {0.0f, v}, outB);
    ASSERT_EQ(outA.left, outB.right);
    ASSERT_EQ(outA.right, 0.0f);
    ASSERT_EQ(outB.left, 0.0f);
  }
}

// The states live across calls to run, so one Chain must be kept for a whole signal; the
// intermediate frames are kept to check each stage.
struct Chain {
  DecimateBy3State d3;
  DecimateBy2State d2;
  InterpolateBy2State i2;
  InterpolateBy3State i3;
  std::array<StereoFrame, 2> f16{};
  StereoFrame f8{};
  std::array<StereoFrame, 2> g16{};
  std::array<StereoFrame, 6> out{};

  void run(const std::array<StereoFrame, 6>& in) {
    decimateBy3(d3, in[0], in[1], in[2], in[3], in[4], in[5], f16[0], f16[1]);
    decimateBy2(d2, f16[0], f16[1], f8);
    interpolateBy2(i2, f8, g16[0], g16[1]);
    interpolateBy3(i3, g16[0], g16[1], out[0], out[1], out[2], out[3], out[4],
                   out[5]);
  }
};

// signbit separates +0 from -0, so a stage that produced a negative zero would fail even though -0
// == 0.
TEST(Converters, SilenceGivesExactZerosFromTheFirstBlock) {
  Chain chain;
  for (int block = 0; block < 100; ++block) {
    chain.run({});
    for (const auto& f : chain.out) {
      ASSERT_EQ(std::signbit(f.left), false);
      ASSERT_EQ(f.left, 0.0f);
      ASSERT_EQ(f.right, 0.0f);
    }
    ASSERT_EQ(chain.f8.left, 0.0f);
  }
}

// 2000 blocks let every filter settle; a constant 1 becomes 3 after the 3:1 stage and 6 after the
// 2:1 stage.
TEST(Converters, ConstantSettlesAtGainOfEachStage) {
  Chain chain;
  std::array<StereoFrame, 6> ones;
  ones.fill({1.0f, 1.0f});
  for (int block = 0; block < 2000; ++block) chain.run(ones);
  EXPECT_EQ(chain.f16[0].left, 3.0f);
  EXPECT_EQ(chain.f16[1].left, 3.0f);
  EXPECT_EQ(chain.f8.left, 6.0f);
  EXPECT_EQ(chain.f8.right, 6.0f);
  // Each stage gets a constant 6 at 8 kHz: 2x down / 2 then 3x down / 3.
  for (const auto& f : chain.out) {
    EXPECT_NEAR(f.left, 1.0f, 3e-7f);
    EXPECT_NEAR(f.right, 1.0f, 3e-7f);
  }
  for (const auto& f : chain.g16) EXPECT_NEAR(f.left, 3.0f, 3e-6f);

  // A lone interpolator settles at half its constant input: 1 gives 0.5 on both outputs.
  InterpolateBy2State half;
  StereoFrame a, b;
  for (int n = 0; n < 2000; ++n) interpolateBy2(half, {1.0f, 1.0f}, a, b);
  EXPECT_EQ(a.left, 0.5f);
  EXPECT_EQ(b.left, 0.5f);

  InterpolateBy3State third;
  std::array<StereoFrame, 3> o;
  // Likewise a third: 0.9 gives 0.3 within 1e-7.
  for (int n = 0; n < 2000; ++n) interpolate1to3(third, {0.9f, 0.9f}, o[0], o[1], o[2]);
  for (const auto& f : o) EXPECT_NEAR(f.left, 0.3f, 1e-7f);
}

}  // namespace
}  // namespace howl
