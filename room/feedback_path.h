#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "room/fftw_buffer.h"
#include "room/partitioned_convolver.h"

namespace howl {

struct DelayOnGrid;  // room/loop_crossing.h

// The feedback path as the canceller sees it, for a room gain of 1: the
// 8 kHz response from the canceller's reference (the shifter's output) to
// its desired signal (the conditioned microphone sample). It is measured by
// driving the live stages themselves with a unit impulse: loudspeaker
// de-emphasis, interpolation to 48 kHz, the limiter's linear region (slope
// 1), the round trip, the room, decimation to 8 kHz, microphone emphasis,
// high-pass and low-pass. Element k is the desired sample k blocks after
// the reference sample, the canceller's tap k.
//
// Built once; afterwards its const members may be used from any thread,
// each with its own Spectrum work space.
class FeedbackPath {
 public:
  FeedbackPath(const ConvolverKernel& room, std::size_t latencyFrames);
  ~FeedbackPath();
  FeedbackPath(const FeedbackPath&) = delete;
  FeedbackPath& operator=(const FeedbackPath&) = delete;

  std::span<const float> response() const noexcept { return response_; }

  // max |H(f)| over 0 .. 4 kHz, on a grid four times finer than the length
  // of the response: the stable-gain margin without cancellation is
  // -20 log10 (g max |H|).
  double peakGain() const noexcept { return peakGain_; }
  double peakFrequency() const noexcept { return peakFrequency_; }  // Hz

  // Without canceller and shifter the loop is g H(f) e^(-j 2 pi f / 8000)
  // (the shifter's output reaches the loudspeaker one sample later). It
  // starts to howl at the gain where this first reaches +1: the critical
  // gain is the largest real part of H(f) e^(-j w) where its imaginary part
  // crosses zero (interpolated between grid points), never more than
  // max |H|. The analytic maximum stable gain without cancellation is
  // -20 log10 of it, in dB of room gain; all relative gains refer to it.
  double criticalGain() const noexcept { return criticalGain_; }
  double criticalFrequency() const noexcept { return criticalFrequency_; }  // Hz
  double analyticMsgDb() const noexcept;

  struct Spectrum {
    explicit Spectrum(const FeedbackPath& path);
    FloatBuffer time;
    FloatBuffer bins;  // interleaved complex
  };

  // 10 log10(|w - g h|^2 / |g h|^2), taps beyond w's length counting as 0.
  double misalignmentDb(double gain, std::span<const float> taps) const noexcept;
  // Margin of the loop with cancellation: -20 log10 max |g H(f) - W(f)|.
  double residualMarginDb(double gain, std::span<const float> taps,
                          Spectrum& work) const noexcept;

  // The loop with the canceller's taps W frozen is K (g H(f) - W(f)) times
  // the one-sample delay, K a broadband gain added in the loop (1 as it
  // runs). Its margins, in dB of K:
  struct FrozenMargins {
    // -20 log10 max |g H - W| over 0 .. 4 kHz: ignores phase, a lower bound.
    double magnitudeDb = 0.0;
    // The K at which the loop first reaches +1, where its phase is a
    // multiple of 2 pi, as the critical gain is found without cancellation;
    // the magnitude margin when it never crosses the positive real axis.
    double phaseDb = 0.0;
    double phaseFrequency = 0.0;  // Hz, where it crosses
  };
  FrozenMargins frozenMargins(double gain, std::span<const float> taps,
                              Spectrum& work) const noexcept;

 private:
  // The taps' spectrum into work.bins.
  void transformTaps(std::span<const float> taps, Spectrum& work) const noexcept;

  std::vector<float> response_;
  std::size_t fftSize_;
  std::vector<float> re_, im_;  // H(f) on the grid, bins 0 .. fftSize_ / 2
  double peakGain_ = 0.0;
  double peakFrequency_ = 0.0;
  double criticalGain_ = 0.0;
  double criticalFrequency_ = 0.0;
  double energy_ = 0.0;
  void* forward_ = nullptr;  // fftwf_plan
  std::unique_ptr<DelayOnGrid> delay_;
};

}  // namespace howl
