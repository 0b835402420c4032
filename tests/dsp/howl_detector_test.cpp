/*
 * Tests a detector that compares output level with input level over fixed intervals of sample
 * pairs, fed in blocks of any size. Helpers build 1 kHz tones or silence and split them into
 * blocks for process(). Each test prepares a detector, feeds input/output pairs, then reads
 * intervals(), howling() and howlingSeconds(). The cases cover level comparisons, a reference that
 * still holds earlier input, independence from block size, partial intervals, non-finite samples,
 * reset, and a configured rate and interval.
 */
#include "dsp/howl_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace howl {
namespace {

constexpr std::size_t kInterval = 4800;  // 100 ms at 48 kHz

// A 1 kHz tone at the given RMS level in dBFS.
std::vector<float> tone(double dbfs, std::size_t frames) {
  // A sine's RMS is its peak over sqrt(2), so the peak is sqrt(2)·10^(dB/20): -20 dBFS gives RMS
  // 0.1 and peak about 0.141, while 0 dBFS peaks at about 1.414, above full scale.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0);
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * 3.141592653589793 * 1000.0 *
                                                         static_cast<double>(i) / 48000.0));
  }
  return samples;
}

void feed(HowlDetector& detector, const std::vector<float>& input,
          const std::vector<float>& output, std::size_t block) {
  for (std::size_t at = 0; at < input.size(); at += block) {
    // The last block may be short: 3 × 4800 = 14400 frames in blocks of 256 leaves 64 frames after
    // 56 full blocks.
    const std::size_t count = std::min(block, input.size() - at);
    detector.process(input.data() + at, output.data() + at, count);
  }
}

HowlDetector prepared() {
  HowlDetector detector;
  detector.prepare();
  return detector;
}

struct LevelCase {
  const char* name;
  double inputDbfs;  // -infinity: silence
  double outputDbfs;
  bool howling;
  friend void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<float> level(double dbfs, std::size_t frames) {
  // An infinite level yields zeros instead of a tone.
  return std::isinf(dbfs) ? std::vector<float>(frames, 0.0f) : tone(dbfs, frames);
}

class HowlDetectorLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(HowlDetectorLevels, JudgeOutputAgainstInput) {
  const LevelCase c = GetParam();
  HowlDetector detector = prepared();
  feed(detector, level(c.inputDbfs, 3 * kInterval), level(c.outputDbfs, 3 * kInterval), 256);
  EXPECT_EQ(detector.intervals(), 3u);
  EXPECT_EQ(detector.howling(), c.howling);
  // When all three 100 ms intervals howl, the howling time is 0.3 s.
  EXPECT_DOUBLE_EQ(detector.howlingSeconds(), c.howling ? 0.3 : 0.0);
}

constexpr double kSilence = -std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, HowlDetectorLevels,
    ::testing::Values(LevelCase{"equal", -20.0, -20.0, false},
                      LevelCase{"nine_db_louder", -30.0, -21.0, false},
                      LevelCase{"eleven_db_louder", -30.0, -19.0, true},
                      // A sine peaking near full scale is compressed by the
                      // limiter for far more than 1 % of its samples.
                      LevelCase{"limited_though_input_as_loud", 0.0, -0.5, true},
                      LevelCase{"all_silent", kSilence, kSilence, false},
                      LevelCase{"noise_floor_over_silence", kSilence, -80.0, false},
                      LevelCase{"loud_over_silence", kSilence, -40.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HowlDetector, PauseAfterLoudInputIsNoHowl) {
  // The output rings on at the level the input had a second ago: the
  // reference window still holds that input.
  HowlDetector detector = prepared();
  feed(detector, tone(-20.0, 10 * kInterval), tone(-20.0, 10 * kInterval), 512);
  // Half a second into the pause, the output is 5 dB above the earlier input.
  feed(detector, level(kSilence, 5 * kInterval), tone(-15.0, 5 * kInterval), 512);
  EXPECT_FALSE(detector.howling());
}

TEST(HowlDetector, HowlingTimeRunsAcrossBlocksAndEndsWithAQuietInterval) {
  // Block sizes of one frame, of 37 frames (which does not divide 4800), of exactly one interval,
  // and of more than two intervals must all give the same result.
  for (std::size_t block : {std::size_t{1}, std::size_t{37}, kInterval, std::size_t{10000}}) {
    SCOPED_TRACE(block);
    HowlDetector detector = prepared();
    feed(detector, level(kSilence, 25 * kInterval), tone(-10.0, 25 * kInterval), block);
    // 25 howling intervals of 0.1 s each make 2.5 s.
    EXPECT_NEAR(detector.howlingSeconds(), 2.5, 1e-12);
    // A single quiet interval ends the howl and resets the howling time to zero.
    feed(detector, level(kSilence, kInterval), level(kSilence, kInterval), block);
    EXPECT_FALSE(detector.howling());
    EXPECT_EQ(detector.howlingSeconds(), 0.0);
  }
}

TEST(HowlDetector, PartialIntervalIsNotJudgedYet) {
  HowlDetector detector = prepared();
  // One frame short of an interval, so nothing has been judged yet.
  feed(detector, level(kSilence, kInterval - 1), tone(-10.0, kInterval - 1), 100);
  EXPECT_EQ(detector.intervals(), 0u);
  EXPECT_FALSE(detector.howling());
}

TEST(HowlDetector, RecoversFromNonFiniteSamples) {
  struct Case {
    const char* name;
    float input;
    float output;
    bool badIntervalHowls;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{"nan_output", 0.0f, nan, true}, Case{"inf_output", 0.0f, inf, true},
                       Case{"nan_input", nan, 0.0f, false}, Case{"inf_input", inf, 0.0f, false}}) {
    SCOPED_TRACE(c.name);
    HowlDetector detector = prepared();
    // A normal interval comes first, so the bad interval is judged against a finite reference.
    feed(detector, tone(-20.0, kInterval), tone(-20.0, kInterval), 480);
    feed(detector, std::vector<float>(kInterval, c.input), std::vector<float>(kInterval, c.output),
         480);
    EXPECT_EQ(detector.howling(), c.badIntervalHowls);
    // Afterwards the sums hold nothing of the bad interval.
    feed(detector, tone(-20.0, 2 * kInterval), tone(-20.0, 2 * kInterval), 480);
    EXPECT_FALSE(detector.howling());
    feed(detector, level(kSilence, kInterval), tone(-15.0, kInterval), 480);
    EXPECT_FALSE(detector.howling()) << "the reference level must be finite again";
  }
}

TEST(HowlDetector, ResetForgetsHowlAndReference) {
  HowlDetector detector = prepared();
  feed(detector, tone(-10.0, 3 * kInterval), tone(-10.0, 3 * kInterval), 480);
  // With input at -10 dBFS three intervals back, a 0 dBFS output over silence howls.
  feed(detector, level(kSilence, 3 * kInterval), tone(0.0, 3 * kInterval), 480);
  ASSERT_TRUE(detector.howling());
  detector.reset();
  EXPECT_FALSE(detector.howling());
  EXPECT_EQ(detector.intervals(), 0u);
  // The loud input before the reset no longer covers a moderate output.
  feed(detector, level(kSilence, kInterval), tone(-30.0, kInterval), 480);
  EXPECT_TRUE(detector.howling());
}

TEST(HowlDetector, IntervalAndRateComeFromTheConfiguration) {
  HowlDetectorConfig config;
  config.sampleRateHz = 8000.0;
  config.intervalSeconds = 0.05;
  HowlDetector detector(config);
  detector.prepare();
  // At 8000 Hz, an interval of 0.05 s is 400 frames, so 4000 frames make 10 intervals, all
  // howling, for 0.5 s.
  feed(detector, level(kSilence, 4000), tone(-10.0, 4000), 64);
  EXPECT_EQ(detector.intervals(), 10u);
  EXPECT_NEAR(detector.howlingSeconds(), 0.5, 1e-12);
}

}  // namespace
}  // namespace howl
