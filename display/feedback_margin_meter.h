#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "display/fft.h"
#include "dsp/nonblocking.h"

namespace howl {

struct FeedbackMarginConfig {
  double sampleRateHz = 8000.0;  // Hz, of the taps
  // The response is read on a grid this many times finer than the taps'
  // own (8000 / 2048 Hz): a sharp room mode between two bins of the plain
  // transform would read up to about 4 dB low.
  std::size_t refinement = 4;
};

// What the taps W (the estimated loudspeaker-to-microphone path at 8 kHz)
// say about the loop without the canceller.
struct FeedbackMargin {
  bool valid = false;           // false for all-zero or non-finite taps
  double loopGainDb = 0.0;      // 20 log10 max |W(f)| over 0 .. fs/2, dB
  double marginDb = 0.0;        // -loopGainDb: dB from feedback without the canceller
  double ringFrequencyHz = 0.0; // where |W(f)| peaks: the room rings there first
};

// Measures the margin from 2048 taps with the 2048-point transform, once
// per refinement step on the taps turned by a fraction of a bin. Memory is
// taken in the constructor; measuring never allocates, so it may run on a
// worker thread or be spread over several calls (start, then step until it
// returns true). One thread uses an object at a time.
class FeedbackMarginMeter {
 public:
  static constexpr std::size_t kTaps = 2048;

  explicit FeedbackMarginMeter(const FeedbackMarginConfig& config = {});

  FeedbackMargin measure(std::span<const float, kTaps> taps) noexcept HOWL_NONBLOCKING;

  // The same in steps: start() copies the taps, each step() transforms one
  // of the refinement's offsets and returns true once the result is ready.
  void start(std::span<const float, kTaps> taps) noexcept HOWL_NONBLOCKING;
  bool step() noexcept HOWL_NONBLOCKING;
  const FeedbackMargin& result() const noexcept { return result_; }

 private:
  FeedbackMarginConfig config_;
  Fft fft_;
  std::vector<float> taps_;
  std::vector<float> re_, im_;
  // cos and sin of 2 pi n / (2048 refinement), n over one turn.
  std::vector<float> turnCos_, turnSin_;
  std::size_t offset_ = 0;  // next refinement offset to transform
  bool finite_ = true;
  double peakSquare_ = 0.0;
  double peakBin_ = 0.0;  // in bins of the plain transform, fractional
  FeedbackMargin result_;
};

}  // namespace howl
