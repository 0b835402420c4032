#pragma once

#include <cstddef>

#include "dsp/nonblocking.h"

namespace howl {

// When a closed loop counts as howling. Over the last windowSeconds of a
// run (or of the live signal), in any 100 ms interval, either
//   - the loudspeaker's RMS level exceeds the source's RMS level by more
//     than marginDb: the loop adds far more than the signal path passes on
//     of the source alone (about 0 dB in the pass band), or
//   - more than limitedShare of the loudspeaker samples are compressed by
//     the output limiter by more than 1 dB: the loop has driven the output
//     into its ceiling.
// A howl meets both within a fraction of a second; a stable loop, even
// close to its stability limit, meets neither. Judging each interval, not
// the window's mean, lets no burst of howling pass.
//
// The source's level is its level over the window, or over the whole
// source when that is louder: a source that falls silent in the window (a
// pause after speech) leaves the loudspeaker quiet too, which is no howl,
// although any sound at all is louder than silence.
struct HowlCriterion {
  double windowSeconds = 5.0;
  double marginDb = 10.0;
  double limitedShare = 0.01;
};

inline constexpr std::size_t kHowlIntervalSamples = 4800;  // 100 ms at 48 kHz

// True when the limiter's output sample `speaker` (at the live limit 0.99)
// comes from an input it reduced by more than 1 dB.
bool limiterCompresses(float speaker) noexcept HOWL_NONBLOCKING;

// Sums over one window of 48 kHz samples, and the worst 100 ms interval.
struct LevelWindow {
  double sourceSquares = 0.0;
  double speakerSquares = 0.0;
  std::size_t samples = 0;
  std::size_t limited = 0;
  // The loudest interval's mean square and the largest limited share.
  double peakIntervalSpeaker = 0.0;
  double peakIntervalLimited = 0.0;

  void add(float source, float speaker) noexcept {
    sourceSquares += static_cast<double>(source) * source;
    const double square = static_cast<double>(speaker) * speaker;
    speakerSquares += square;
    intervalSquares_ += square;
    ++samples;
    const bool compressed = limiterCompresses(speaker);
    limited += compressed ? 1 : 0;
    intervalLimited_ += compressed ? 1 : 0;
    if (++intervalSamples_ == kHowlIntervalSamples) closeInterval();
  }
  // Folds a partly filled interval into the peaks (at the end of a window).
  void closeInterval() noexcept HOWL_NONBLOCKING;

 private:
  double intervalSquares_ = 0.0;
  std::size_t intervalSamples_ = 0;
  std::size_t intervalLimited_ = 0;
};

// Closes the window's last interval and judges it; `sourceMeanSquare` is
// the whole source's mean square (0 judges against the window alone).
bool isHowling(LevelWindow& window, const HowlCriterion& criterion,
               double sourceMeanSquare) noexcept HOWL_NONBLOCKING;

// Mean square of samples in double (0 for none).
double meanSquare(const float* samples, std::size_t count) noexcept;

}  // namespace howl
