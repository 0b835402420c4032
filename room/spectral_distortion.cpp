/*
 * Computes frame-by-frame weighted log-spectral distortion of u against v. The constructor builds
 * a periodic Hann window, the per-bin ERB weights over the band and an FFTW real-to-complex plan
 * on the object's own buffers. powerSpectrum windows one frame and turns the in-band bins into
 * floored powers. distortions slides frames by half a frame over both signals and combines their
 * dB differences, and meanDistortionDb then drops pause frames judged by the reference's power.
 * The plan, buffers and power vectors are reused on every call, so calls on one object must not
 * overlap.
 */
#include "room/spectral_distortion.h"

#include <fftw3.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "room/fftw_plans.h"

namespace howl {
namespace {

// For example, 1000 Hz gives 24.7 × 5.37 ≈ 132.6 Hz, so the weights 1 / ERB fall as frequency
// rises.
double equivalentRectangularBandwidth(double hertz) { return 24.7 * (4.37 * hertz / 1000.0 + 1.0); }

}  // namespace

SpectralDistortion::SpectralDistortion(const DistortionSettings& settings)
    : settings_(settings),
      frame_(static_cast<std::size_t>(std::lround(settings.frameSeconds * settings.sampleRate))) {
  // The rate test is written as !(x > 0) so that a NaN rate is refused along with zero and
  // negative rates.
  if (!(frame_ >= 4) || !(settings.sampleRate > 0.0)) {
    throw std::invalid_argument("a distortion frame needs at least 4 samples");
  }
  window_.resize(frame_);
  for (std::size_t i = 0; i < frame_; ++i) {
    // Periodic Hann: half-overlapping frames sum to a constant.
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                      static_cast<double>(frame_));
  }
  // With the defaults, binHz is 48000 / 1920 = 25 Hz and there are 961 bins; the band 100 .. 3900
  // Hz keeps bins 4 .. 156, which is 153 weights.
  const double binHz = settings.sampleRate / static_cast<double>(frame_);
  const std::size_t bins = frame_ / 2 + 1;
  double total = 0.0;
  for (std::size_t b = 0; b < bins; ++b) {
    const double f = static_cast<double>(b) * binHz;
    if (f < settings.lowHz || f > settings.highHz) continue;
    // Bin frequencies only rise, so the kept bins are contiguous and weights_[k] belongs to bin
    // firstBin_ + k.
    if (weights_.empty()) firstBin_ = b;
    weights_.push_back(1.0 / equivalentRectangularBandwidth(f));
    total += weights_.back();
  }
  if (weights_.empty()) throw std::invalid_argument("the distortion band holds no frequency bin");
  // Normalising to a sum of 1 makes a flat gain of x dB give sqrt(x²) = |x| dB.
  for (double& w : weights_) w /= total;

  time_ = FloatBuffer(frame_);
  // The 2 × bins floats hold the complex bins interleaved as re, im, which is the fftwf_complex
  // layout the plan writes.
  bins_ = FloatBuffer(2 * bins);
  {
    // FFTW's planner is not thread-safe, so creating and destroying plans go through the shared
    // lock, while fftwf_execute runs without it.
    std::lock_guard lock(fftwPlannerLock());
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(frame_), time_.data(),
                                  reinterpret_cast<fftwf_complex*>(bins_.data()), FFTW_ESTIMATE);
  }
  if (plan_ == nullptr) throw std::runtime_error("FFTW planning failed");
}

SpectralDistortion::~SpectralDistortion() {
  std::lock_guard lock(fftwPlannerLock());
  if (plan_ != nullptr) fftwf_destroy_plan(asPlan(plan_));
}

double SpectralDistortion::powerSpectrum(const float* samples, std::vector<double>& power) {
  for (std::size_t i = 0; i < frame_; ++i) {
    time_[i] = static_cast<float>(window_[i] * samples[i]);
  }
  // The plan is bound to time_ and bins_: it reads the windowed frame from time_ and writes the
  // spectrum into bins_.
  fftwf_execute(asPlan(plan_));
  // Scaled so that a full-scale sine on a bin has a power of 1/16.
  const double scale = 1.0 / (static_cast<double>(frame_) * static_cast<double>(frame_));
  power.resize(weights_.size());
  double total = 0.0;
  for (std::size_t k = 0; k < weights_.size(); ++k) {
    const std::size_t b = firstBin_ + k;
    const double re = bins_[2 * b], im = bins_[2 * b + 1];
    const double p = (re * re + im * im) * scale;
    total += p;
    // The sum is taken before flooring, so the pause test sees the frame's true power and not the
    // floor.
    power[k] = std::max(p, settings_.floorPower);
  }
  return total;
}

std::vector<double> SpectralDistortion::distortions(std::span<const float> u,
                                                    std::span<const float> v,
                                                    std::vector<double>* referencePowers) {
  if (u.size() != v.size()) {
    throw std::invalid_argument("distortion needs two signals of the same length");
  }
  std::vector<double> result;
  // Frames that would run past the end are dropped, and a signal shorter than frame_ gives none.
  // With the defaults, 48000 samples give starts 0, 960, …, 46080, which is 49 frames.
  for (std::size_t start = 0; start + frame_ <= u.size(); start += hop()) {
    powerSpectrum(u.data() + start, powerU_);
    const double reference = powerSpectrum(v.data() + start, powerV_);
    // Only v's band power is recorded, because pauses are judged by the reference alone.
    if (referencePowers != nullptr) referencePowers->push_back(reference);
    double sum = 0.0;
    for (std::size_t k = 0; k < weights_.size(); ++k) {
      const double db = 10.0 * std::log10(powerU_[k] / powerV_[k]);
      sum += weights_[k] * db * db;
    }
    result.push_back(std::sqrt(sum));
  }
  return result;
}

std::vector<double> SpectralDistortion::frameDistortionsDb(std::span<const float> u,
                                                           std::span<const float> v) {
  return distortions(u, v, nullptr);
}

double SpectralDistortion::meanDistortionDb(std::span<const float> u, std::span<const float> v) {
  std::vector<double> references;
  const std::vector<double> frames = distortions(u, v, &references);
  if (frames.empty()) return std::numeric_limits<double>::quiet_NaN();
  double referenceMean = 0.0;
  for (double r : references) referenceMean += r;
  referenceMean /= static_cast<double>(references.size());
  if (referenceMean == 0.0) {
    // Silence throughout: every frame compares floor with floor or with u.
    double sum = 0.0;
    for (double d : frames) sum += d;
    return sum / static_cast<double>(frames.size());
  }
  // With pauseDb = 40 the threshold is the mean divided by 10⁴; for example, a mean of 1e-3 makes
  // frames below 1e-7 pauses.
  const double pause = referenceMean * std::pow(10.0, -settings_.pauseDb / 10.0);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (references[i] < pause) continue;
    sum += frames[i];
    ++count;
  }
  return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

}  // namespace howl
