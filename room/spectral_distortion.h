#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "room/fftw_buffer.h"

namespace howl {

// Frequency-weighted log-spectral distortion between a signal u (the
// loudspeaker) and a reference v (what the forward path makes of the source
// alone), time-aligned and at the same rate. In each frame (Hann window,
// half overlapping) with power spectra U(f), V(f):
//   SD = sqrt( sum over bins f in the band of w(f) (10 log10 U(f) / V(f))^2 )
// with w(f) proportional to 1 / ERB(f), ERB(f) = 24.7 (4.37 f / 1000 + 1)
// Hz (Glasberg and Moore), summing to 1 over the band: every critical band
// weighs the same. Identical signals give 0 dB; u = v times a flat gain of
// x dB gives |x| dB.
struct DistortionSettings {
  double sampleRate = 48000.0;  // Hz
  double frameSeconds = 0.04;
  // The band the signal path passes (high-pass at 250 Hz, low-pass at the
  // 8 kHz rate's 4 kHz), with some room below.
  double lowHz = 100.0;
  double highHz = 3900.0;
  // Bin powers (a full-scale sine on a bin has 1/16) below this count as it, so
  // that a silent bin in one signal gives a large but finite figure and in
  // both gives 0.
  double floorPower = 1e-12;
  // Frames whose reference is this far below the reference's mean frame
  // power are pauses (between syllables, between notes): what the loop
  // adds there is no distortion of a sound, and against silence any
  // residue would give tens of dB. They are left out of the mean.
  double pauseDb = 40.0;
};

// Owns its FFT plan and buffers: one object per thread.
class SpectralDistortion {
 public:
  // Throws std::invalid_argument for a frame shorter than 4 samples or a
  // band that holds no bin.
  explicit SpectralDistortion(const DistortionSettings& settings = {});
  ~SpectralDistortion();
  SpectralDistortion(const SpectralDistortion&) = delete;
  SpectralDistortion& operator=(const SpectralDistortion&) = delete;

  std::size_t frameLength() const noexcept { return frame_; }
  std::size_t hop() const noexcept { return frame_ / 2; }

  // SD of every frame that fits whole, frames starting every hop() samples
  // (pauses included). Throws std::invalid_argument when u and v differ in
  // length.
  std::vector<double> frameDistortionsDb(std::span<const float> u, std::span<const float> v);
  // The mean over the frames that are no pause; NaN when none is, or not
  // one frame fits. Silence in both gives 0.
  double meanDistortionDb(std::span<const float> u, std::span<const float> v);

 private:
  // Returns the frame's power before flooring, summed over the band.
  double powerSpectrum(const float* samples, std::vector<double>& power);
  std::vector<double> distortions(std::span<const float> u, std::span<const float> v,
                                  std::vector<double>* referencePowers);

  DistortionSettings settings_;
  std::size_t frame_;
  std::size_t firstBin_ = 0;
  std::vector<double> window_;
  std::vector<double> weights_;  // bins firstBin_ .. , summing to 1
  FloatBuffer time_, bins_;
  std::vector<double> powerU_, powerV_;
  void* plan_ = nullptr;  // fftwf_plan
};

}  // namespace howl
