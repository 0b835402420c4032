#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/howl_criterion.h"
#include "dsp/nonblocking.h"

namespace howl {

struct HowlDetectorConfig {
  double sampleRateHz = 48000.0;  // Hz, of both signals fed
  double intervalSeconds = 0.1;   // s, each interval judged on its own
  // marginDb and limitedShare judge each interval as in the simulation;
  // windowSeconds (s) is how far back the input's level counts as the
  // reference, so that a pause in the input after it was loud is no howl.
  HowlCriterion criterion;
  // dBFS (RMS over an interval): an output this quiet never howls, however
  // much louder than a silent input it is (noise, denormals, a fade-out).
  double quietDbfs = -70.0;
};

// Judges whether a running loop howls, from its input (the microphone side:
// what enters the loop) and its output (the loudspeaker, after the
// limiter), with the closed-loop simulation's criterion: an interval
// howls when the output's level exceeds the input's by more than the
// margin, or when more than the limited share of its output samples are
// compressed by the limiter by more than 1 dB. The input's level is its
// level over the interval or its mean over the reference window, whichever
// is louder.
//
// Lifecycle: prepare() allocates (not on the audio thread); process() and
// reset() never allocate, lock or wait. One thread owns the object; a
// reader on another thread gets its figures through a publication of its
// own. Non-finite samples never enter the sums: a non-finite output sample
// counts as limited (the output is broken), a non-finite input sample as
// silence, so one bad block spoils at most its own interval.
class HowlDetector {
 public:
  explicit HowlDetector(const HowlDetectorConfig& config = {});

  void prepare();
  void reset() noexcept HOWL_NONBLOCKING;

  // Any count of frames, intervals running across calls.
  void process(const float* input, const float* output, std::size_t count) noexcept
      HOWL_NONBLOCKING;

  // The verdict on the last finished interval.
  bool howling() const noexcept { return howlingIntervals_ > 0; }
  // How long the output has howled without a break, in seconds: the
  // finished intervals that howled in a row up to the last one.
  double howlingSeconds() const noexcept;
  // Intervals finished since prepare() or reset().
  std::uint64_t intervals() const noexcept { return intervals_; }

  const HowlDetectorConfig& config() const noexcept { return config_; }

 private:
  void finishInterval() noexcept HOWL_NONBLOCKING;

  HowlDetectorConfig config_;
  std::size_t intervalFrames_ = 0;
  double marginRatio_ = 0.0;    // power ratio of marginDb
  double quietSquare_ = 0.0;    // mean square of quietDbfs
  // Input sums of the last intervals, for the reference level.
  std::vector<double> inputHistory_;
  std::size_t historyAt_ = 0;
  std::size_t historyFilled_ = 0;
  // The interval under way.
  double inputSquares_ = 0.0;
  double outputSquares_ = 0.0;
  std::size_t limited_ = 0;
  std::size_t frames_ = 0;
  std::uint64_t intervals_ = 0;
  std::uint64_t howlingIntervals_ = 0;  // in a row, up to the last interval
};

}  // namespace howl
