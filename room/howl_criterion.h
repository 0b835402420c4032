#pragma once

#include <cstddef>

namespace howl {

// When a closed loop counts as howling. Over the last windowSeconds of a
// run (or of the live signal), either
//   - the loudspeaker's RMS level exceeds the source's by more than
//     marginDb: the loop adds far more than the canceller's path passes on
//     of the source alone (about 0 dB in the pass band), or
//   - more than limitedShare of the loudspeaker samples are compressed by
//     the output limiter by more than 1 dB: the loop has driven the output
//     into its ceiling.
// A growing howl meets both within a fraction of a second; a stable loop,
// even close to its stability limit, meets neither.
struct HowlCriterion {
  double windowSeconds = 5.0;
  double marginDb = 10.0;
  double limitedShare = 0.01;
};

// True when the limiter's output sample `speaker` (at the live limit 0.99)
// comes from an input it reduced by more than 1 dB.
bool limiterCompresses(float speaker) noexcept;

// Sums over one window of 48 kHz samples.
struct LevelWindow {
  double sourceSquares = 0.0;
  double speakerSquares = 0.0;
  std::size_t samples = 0;
  std::size_t limited = 0;

  void add(float source, float speaker) noexcept {
    sourceSquares += static_cast<double>(source) * source;
    speakerSquares += static_cast<double>(speaker) * speaker;
    ++samples;
    limited += limiterCompresses(speaker) ? 1 : 0;
  }
};

bool isHowling(const LevelWindow& window, const HowlCriterion& criterion) noexcept;

}  // namespace howl
