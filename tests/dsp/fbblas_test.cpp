#include "dsp/fbblas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "dsp/array_descriptor.h"
#include "tests/dsp/kernel_variant_scope.h"

namespace howl {
namespace {

using test::KernelVariantScope;

constexpr float kSentinel = 12345.0f;

ArrayDescriptor describe(std::vector<float>& values) {
  ArrayDescriptor d;
  d.data = values.data();
  d.base = values.data();
  d.totalBytes = static_cast<std::int64_t>(values.size() * sizeof(float));
  d.elementBytes = sizeof(float);
  d.dimensions = 1;
  d.elements = static_cast<std::int64_t>(values.size());
  d.lowerBound = 0;
  d.upperBound = d.elements - 1;
  return d;
}

// A delay line of 2n entries and n taps, each followed by one sentinel entry
// that no kernel may touch, plus a history of the samples passed so far
// (newest first) to check the kernels against the plain definition.
struct KernelBench {
  explicit KernelBench(std::int64_t tapCount)
      : n(tapCount),
        line(static_cast<std::size_t>(2 * n + 1), 0.0f),
        taps(static_cast<std::size_t>(n + 1), 0.0f),
        history(static_cast<std::size_t>(n), 0.0f) {
    line.back() = kSentinel;
    taps.back() = kSentinel;
    lineDescriptor = describe(line);
    tapsDescriptor = describe(taps);
  }

  float fir(float x) {
    history.push_front(x);
    history.pop_back();
    return FBBLAS_FIR(x, &lineDescriptor, &tapsDescriptor, n, &pos);
  }
  void lms(float step) { FBBLAS_LMS(&tapsDescriptor, step, &lineDescriptor, n, pos); }

  std::int64_t n;
  std::vector<float> line;
  std::vector<float> taps;
  std::deque<float> history;
  ArrayDescriptor lineDescriptor;
  ArrayDescriptor tapsDescriptor;
  std::int64_t pos = 0;
};

class FbblasVariantTest : public test::KernelVariantTest {};

// Small integers: every product and partial sum of up to 2048 terms is exact
// in float, so every summation order must give the exact result.
float smallInteger(std::mt19937& rng) {
  return static_cast<float>(std::uniform_int_distribution<int>(-8, 8)(rng));
}

// Tap counts that leave remainders for every vector width next to the real one.
constexpr std::int64_t kTapCounts[] = {1, 7, 8, 15, 17, 33, 100, 2047, 2048};

TEST_P(FbblasVariantTest, FilterOutputIsExactSumOverNewestSamples) {
  std::mt19937 rng(7);
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    KernelBench bench(n);
    for (std::int64_t k = 0; k < n; ++k) bench.taps[static_cast<std::size_t>(k)] = smallInteger(rng);
    const std::vector<float> tapsBefore = bench.taps;
    // Enough calls to wrap the position twice.
    for (std::int64_t call = 0; call < 2 * n + 5; ++call) {
      const float y = bench.fir(smallInteger(rng));
      double expected = 0.0;
      for (std::int64_t k = 0; k < n; ++k) {
        expected += double(bench.taps[static_cast<std::size_t>(k)]) *
                    double(bench.history[static_cast<std::size_t>(k)]);
      }
      ASSERT_EQ(double(y), expected) << "call " << call;
      ASSERT_GE(bench.pos, 0);
      ASSERT_LT(bench.pos, n);
    }
    // Both halves of the line hold the newest samples, newest at pos.
    for (std::int64_t k = 0; k < n; ++k) {
      const auto at = static_cast<std::size_t>(bench.pos + k);
      const float sample = bench.history[static_cast<std::size_t>(k)];
      ASSERT_EQ(bench.line[at], sample) << k;
      ASSERT_EQ(bench.line[(at + static_cast<std::size_t>(n)) % static_cast<std::size_t>(2 * n)],
                sample)
          << k;
    }
    EXPECT_EQ(bench.taps, tapsBefore);
    EXPECT_EQ(bench.line.back(), kSentinel);
  }
}

TEST_P(FbblasVariantTest, FilterOutputWithZeroTapsIsExactlyZero) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> sample(-1e30f, 1e30f);
  KernelBench bench(2048);
  for (int call = 0; call < 3000; ++call) {
    const float y = bench.fir(sample(rng));
    ASSERT_EQ(y, 0.0f);
    ASSERT_FALSE(std::signbit(y)) << call;
  }
}

// In real data the variants sum in different orders, so they differ by
// rounding. Any order of summing n products stays within about
// n * 2^-24 * sum |tap * sample| of the exact value; that bound does not
// depend on the order, and an indexing fault misses it by far.
TEST_P(FbblasVariantTest, FilterOutputIsWithinRoundingOfExactOnRealData) {
  std::mt19937 rng(11);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    KernelBench bench(n);
    for (std::int64_t k = 0; k < n; ++k) bench.taps[static_cast<std::size_t>(k)] = gauss(rng);
    for (std::int64_t call = 0; call < n + 40; ++call) {
      const float y = bench.fir(gauss(rng));
      double exact = 0.0;
      double magnitude = 0.0;
      for (std::int64_t k = 0; k < n; ++k) {
        const double product = double(bench.taps[static_cast<std::size_t>(k)]) *
                               double(bench.history[static_cast<std::size_t>(k)]);
        exact += product;
        magnitude += std::fabs(product);
      }
      const double bound = double(n + 1) * std::ldexp(1.0, -24) * magnitude;
      ASSERT_NEAR(double(y), exact, bound) << "call " << call;
    }
  }
}

// Distance from |x| to the next float away from zero.
double ulp(float x) {
  const float magnitude = std::fabs(x);
  return double(std::nextafter(magnitude, std::numeric_limits<float>::infinity())) - magnitude;
}

// The scalar variant rounds step * sample and then the sum; the wide variants
// use a fused multiply-add, which rounds once. The two results then differ by
// at most half an ulp of the rounded product plus the final rounding, so each
// tap must lie within one ulp of the product plus one ulp of the tap of the
// two-rounding result, and the scalar variant must match it exactly. A tap
// updated from the wrong sample misses that by far.
TEST_P(FbblasVariantTest, TapUpdateAddsStepTimesNewestSamples) {
  std::mt19937 rng(5);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  const bool twoRoundings = GetParam() == FbblasVariant::scalar;
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    KernelBench bench(n);
    for (std::int64_t call = 0; call < 2 * n + 5; ++call) {
      bench.fir(gauss(rng));
      const float step = gauss(rng) * 1e-3f;
      const std::vector<float> tapsBefore = bench.taps;
      const std::vector<float> lineBefore = bench.line;
      const std::int64_t posBefore = bench.pos;
      bench.lms(step);
      for (std::int64_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const float product = step * bench.history[i];
        const float expected = tapsBefore[i] + product;
        if (twoRoundings) {
          ASSERT_EQ(bench.taps[i], expected) << "call " << call << " tap " << k;
        } else {
          ASSERT_NEAR(bench.taps[i], expected, ulp(product) + ulp(expected))
              << "call " << call << " tap " << k;
        }
      }
      ASSERT_EQ(bench.line, lineBefore);
      ASSERT_EQ(bench.pos, posBefore);
    }
    EXPECT_EQ(bench.taps.back(), kSentinel);
  }
}

// Small integers and a step of 1/2: every product and sum is exact, so every
// variant must leave exactly these taps.
TEST_P(FbblasVariantTest, TapUpdateIsExactOnExactlyRepresentableData) {
  std::mt19937 rng(8);
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    KernelBench bench(n);
    for (std::int64_t call = 0; call < 2 * n + 5; ++call) {
      bench.fir(smallInteger(rng));
      std::vector<float> expected = bench.taps;
      for (std::int64_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(k);
        expected[i] += 0.5f * bench.history[i];
      }
      bench.lms(0.5f);
      ASSERT_EQ(bench.taps, expected) << "call " << call;
    }
  }
}

// The fused pass against the update followed by the next filter output, on
// two copies of the same line and taps: taps, line, position and output
// must agree to the bit, across every wrap of the position (the window then
// comes from the line's other half) and on the sentinels.
TEST_P(FbblasVariantTest, FusedPassEqualsUpdateThenFilterToTheBit) {
  std::mt19937 rng(13);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    KernelBench separate(n);
    KernelBench fused(n);
    for (std::int64_t k = 0; k < n; ++k) {
      separate.taps[static_cast<std::size_t>(k)] = fused.taps[static_cast<std::size_t>(k)] =
          gauss(rng);
    }
    const float first = gauss(rng);
    separate.fir(first);
    fused.fir(first);
    for (std::int64_t call = 0; call < 2 * n + 5; ++call) {
      const float step = gauss(rng) * 1e-2f;
      const float x = gauss(rng);
      separate.lms(step);
      const float expected = separate.fir(x);
      const float y = fbblasUpdateAndFilter(&fused.tapsDescriptor, step, &fused.lineDescriptor,
                                            n, &fused.pos, x);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(expected))
          << "call " << call;
      ASSERT_EQ(fused.pos, separate.pos) << "call " << call;
      ASSERT_EQ(fused.taps, separate.taps) << "call " << call;
      ASSERT_EQ(fused.line, separate.line) << "call " << call;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FbblasVariantTest, ::testing::ValuesIn(test::kAllVariants),
                         [](const auto& info) { return fbblasVariantName(info.param); });

// Records that cannot hold n taps and 2n line entries of floats, or a
// missing position: the call must change nothing and the filter gives 0.0.
TEST(FbblasArguments, UnusableRecordsChangeNothing) {
  struct Case {
    const char* what;
    void (*spoil)(ArrayDescriptor& line, ArrayDescriptor& taps, std::int64_t& n);
  };
  const Case cases[] = {
      {"no taps", [](ArrayDescriptor&, ArrayDescriptor&, std::int64_t& n) { n = 0; }},
      {"negative count", [](ArrayDescriptor&, ArrayDescriptor&, std::int64_t& n) { n = -4; }},
      {"count beyond taps", [](ArrayDescriptor&, ArrayDescriptor&, std::int64_t& n) { n = 64; }},
      {"line too short",
       [](ArrayDescriptor& line, ArrayDescriptor&, std::int64_t&) { line.upperBound = 40; }},
      {"huge count",
       [](ArrayDescriptor&, ArrayDescriptor&, std::int64_t& n) {
         n = std::numeric_limits<std::int64_t>::max();
       }},
      {"double elements",
       [](ArrayDescriptor&, ArrayDescriptor& taps, std::int64_t&) { taps.elementBytes = 8; }},
      {"null line data",
       [](ArrayDescriptor& line, ArrayDescriptor&, std::int64_t&) { line.data = nullptr; }},
      {"taps start above 0",
       [](ArrayDescriptor&, ArrayDescriptor& taps, std::int64_t&) { taps.lowerBound = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelBench bench(32);
    std::fill(bench.taps.begin(), bench.taps.end(), 1.0f);
    bench.pos = 3;
    std::int64_t n = bench.n;
    c.spoil(bench.lineDescriptor, bench.tapsDescriptor, n);
    const std::vector<float> lineBefore = bench.line;
    const std::vector<float> tapsBefore = bench.taps;
    EXPECT_EQ(FBBLAS_FIR(2.0f, &bench.lineDescriptor, &bench.tapsDescriptor, n, &bench.pos), 0.0f);
    FBBLAS_LMS(&bench.tapsDescriptor, 0.5f, &bench.lineDescriptor, n, bench.pos);
    EXPECT_EQ(fbblasUpdateAndFilter(&bench.tapsDescriptor, 0.5f, &bench.lineDescriptor, n,
                                    &bench.pos, 2.0f),
              0.0f);
    EXPECT_EQ(bench.pos, 3);
    EXPECT_EQ(bench.line, lineBefore);
    EXPECT_EQ(bench.taps, tapsBefore);
  }
  KernelBench bench(32);
  EXPECT_EQ(FBBLAS_FIR(2.0f, &bench.lineDescriptor, &bench.tapsDescriptor, 32, nullptr), 0.0f);
  EXPECT_EQ(FBBLAS_FIR(2.0f, nullptr, &bench.tapsDescriptor, 32, &bench.pos), 0.0f);
  FBBLAS_LMS(nullptr, 0.5f, &bench.lineDescriptor, 32, 0);
  FBBLAS_LMS(&bench.tapsDescriptor, 0.5f, nullptr, 32, 0);
  EXPECT_EQ(fbblasUpdateAndFilter(&bench.tapsDescriptor, 0.5f, &bench.lineDescriptor, 32,
                                  nullptr, 2.0f),
            0.0f);
  EXPECT_EQ(fbblasUpdateAndFilter(nullptr, 0.5f, &bench.lineDescriptor, 32, &bench.pos, 2.0f),
            0.0f);
  EXPECT_EQ(bench.pos, 0);
  EXPECT_EQ(std::count(bench.line.begin(), bench.line.end(), 0.0f), 64);
  EXPECT_EQ(std::count(bench.taps.begin(), bench.taps.end(), 0.0f), 32);
}

// A position outside 0..n-1 is taken modulo n before it moves, so the
// kernels stay inside the line.
TEST(FbblasArguments, StrayPositionIsWrappedIntoTheLine) {
  struct Case {
    std::int64_t given;
    std::int64_t after;
  };
  const Case cases[] = {{32, 31}, {37, 4}, {-1, 30}, {-33, 30}, {std::numeric_limits<std::int64_t>::min(), 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    KernelBench bench(32);
    bench.pos = c.given;
    bench.taps[0] = 1.0f;
    EXPECT_EQ(bench.fir(3.0f), 3.0f);
    EXPECT_EQ(bench.pos, c.after);
    EXPECT_EQ(bench.line[static_cast<std::size_t>(c.after)], 3.0f);
    EXPECT_EQ(bench.line[static_cast<std::size_t>(c.after + 32)], 3.0f);
    FBBLAS_LMS(&bench.tapsDescriptor, 1.0f, &bench.lineDescriptor, 32, c.given);
    EXPECT_EQ(bench.line.back(), kSentinel);
    EXPECT_EQ(bench.taps.back(), kSentinel);

    KernelBench fused(32);
    fused.pos = c.given;
    fused.taps[1] = 1.0f;
    EXPECT_EQ(fbblasUpdateAndFilter(&fused.tapsDescriptor, 0.0f, &fused.lineDescriptor, 32,
                                    &fused.pos, 5.0f),
              0.0f);  // tap 1 meets the sample before 5.0, still 0.0
    EXPECT_EQ(fused.pos, c.after);
    EXPECT_EQ(fused.line[static_cast<std::size_t>(c.after)], 5.0f);
    EXPECT_EQ(fused.line[static_cast<std::size_t>(c.after + 32)], 5.0f);
    EXPECT_EQ(fused.line.back(), kSentinel);
    EXPECT_EQ(fused.taps.back(), kSentinel);
  }
}

// Everything one variant computes over a run of filter outputs, tap updates
// and fused passes on the same Gaussian data.
struct VariantRun {
  std::vector<float> outputs;
  std::vector<float> taps;
};

VariantRun runWith(FbblasVariant variant, std::int64_t n) {
  KernelVariantScope scope(variant);
  std::mt19937 rng(17);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  KernelBench bench(n);
  for (std::int64_t k = 0; k < n; ++k) bench.taps[static_cast<std::size_t>(k)] = gauss(rng);
  VariantRun run;
  for (std::int64_t call = 0; call < 2 * n + 5; ++call) {
    run.outputs.push_back(bench.fir(gauss(rng)));
    bench.lms(gauss(rng) * 1e-2f);
    run.outputs.push_back(fbblasUpdateAndFilter(&bench.tapsDescriptor, gauss(rng) * 1e-2f,
                                                &bench.lineDescriptor, n, &bench.pos,
                                                gauss(rng)));
  }
  run.taps = bench.taps;
  return run;
}

// The first index at which two runs differ in any bit, or -1.
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) {
      return static_cast<std::int64_t>(k);
    }
  }
  return -1;
}

// The kernel choice is made by timing, which differs from run to run; the
// wide variants must therefore compute the same bits, or two runs of the
// same recording could give different outputs.
TEST(FbblasVariants, WideVariantsAgreeToTheBit) {
  if (!fbblasVariantSupported(FbblasVariant::avx2) ||
      !fbblasVariantSupported(FbblasVariant::avx512)) {
    GTEST_SKIP() << "processor lacks avx2 or avx512";
  }
  for (std::int64_t n : kTapCounts) {
    SCOPED_TRACE(n);
    const VariantRun avx2 = runWith(FbblasVariant::avx2, n);
    const VariantRun avx512 = runWith(FbblasVariant::avx512, n);
    EXPECT_EQ(firstDifference(avx512.outputs, avx2.outputs), -1) << "output";
    EXPECT_EQ(firstDifference(avx512.taps, avx2.taps), -1) << "tap";
  }
}

TEST(FbblasVariants, SelectionTakesSupportedVariantsOnly) {
  EXPECT_TRUE(fbblasVariantSupported(FbblasVariant::scalar));
  EXPECT_TRUE(fbblasVariantSupported(fbblasBestVariant()));
  for (FbblasVariant variant : test::kAllVariants) {
    SCOPED_TRACE(fbblasVariantName(variant));
    const FbblasKernelChoice before = selectedFbblasKernels();
    KernelVariantScope scope(variant);
    EXPECT_EQ(scope.active(), fbblasVariantSupported(variant));
    const FbblasKernelChoice uniform{variant, variant, variant};
    EXPECT_EQ(selectedFbblasKernels(), scope.active() ? uniform : before);
  }
}

// The kernels begin with the measured choice, never simply the widest.
// (Each test runs in a process of its own under CTest; run together, every
// test restores the choice it found.)
TEST(FbblasVariants, KernelsStartWithTheMeasuredChoice) {
  const FbblasKernelChoice measured = fbblasMeasuredKernels();
  EXPECT_EQ(selectedFbblasKernels(), measured);
  EXPECT_EQ(fbblasMeasuredKernels(), measured);  // measured once
  for (FbblasVariant variant : {measured.filter, measured.update, measured.fused}) {
    EXPECT_TRUE(fbblasVariantSupported(variant)) << fbblasVariantName(variant);
  }
}

TEST(FbblasVariants, FastestVariantPrefersTheNarrowerInANearTie) {
  constexpr double kUntimed = -1.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double nanoseconds[3];  // scalar, avx2, avx512
    FbblasVariant expected;
  };
  const Case cases[] = {
      {"nothing timed", {kUntimed, kUntimed, kUntimed}, FbblasVariant::scalar},
      {"scalar alone", {900.0, kUntimed, kUntimed}, FbblasVariant::scalar},
      {"narrower faster", {kUntimed, 87.0, 103.0}, FbblasVariant::avx2},
      {"wider faster within the margin", {kUntimed, 100.0, 96.0}, FbblasVariant::avx2},
      {"wider faster beyond the margin", {kUntimed, 100.0, 80.0}, FbblasVariant::avx512},
      {"only the wider timed", {kUntimed, kUntimed, 120.0}, FbblasVariant::avx512},
      {"vector beats scalar", {900.0, 100.0, kUntimed}, FbblasVariant::avx2},
      {"undefined time ignored", {kUntimed, 100.0, nan}, FbblasVariant::avx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fbblasFastestVariant(c.nanoseconds), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace howl
