/*
 * Measures the canceller's view of the feedback path by sending a unit impulse through the live
 * loudspeaker and microphone chains and an AcousticPath at room gain 1, then keeps its spectrum on
 * an FFT grid. From that spectrum the constructor derives the peak gain and the critical gain, the
 * point where the one-sample-delayed loop crosses the positive real axis. The queries compare a
 * canceller's taps with the response, in time for misalignment and in frequency for the residual
 * and frozen margins. The single FFTW plan is made in the constructor and destroyed in the
 * destructor, both under the planner lock, and is executed on each caller's own Spectrum arrays.
 */
#include "room/feedback_path.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <stdexcept>

#include "dsp/loudspeaker_chain.h"
#include "dsp/microphone_chain.h"
#include "dsp/signal_path_config.h"
#include "room/acoustic_path.h"
#include "room/fftw_plans.h"
#include "room/loop_crossing.h"

namespace howl {
namespace {

// Filter tails of the converters and the high-pass have died away (below
// float resolution) well within this many 8 kHz samples after the room's
// last tap.
constexpr std::size_t kTailBlocks = 1024;

// Blocks to run: the round trip plus the room, in whole blocks, plus the tail. Example: a 54-frame
// round trip and a 4800-tap room give (54 + 4800 + 5) / 6 = 809 blocks, plus 1024, for 1833
// response samples.
std::vector<float> measureResponse(const ConvolverKernel& room, std::size_t latencyFrames) {
  const std::size_t blocks =
      (latencyFrames + room.length() + kFramesPerBlock - 1) / kFramesPerBlock + kTailBlocks;
  // The loop's stages outside the canceller, each with fresh state, run
  // by the same code as the live path; the limiter is left out (its slope
  // at 0 is 1).
  auto microphone = std::make_unique<MicrophoneChain>();
  auto loudspeaker = std::make_unique<LoudspeakerChain>();
  AcousticPath acoustic(room, latencyFrames, 1.0f, kFramesPerBlock);
  std::vector<float> response(blocks);
  for (std::size_t n = 0; n < blocks; ++n) {
    // As in a block: the microphone frames first (they carry the echo of
    // earlier blocks only), then this block's loudspeaker frames.
    std::array<float, kFramesPerBlock> mic;
    acoustic.echo(mic.data(), mic.size());
    std::array<StereoFrame, kFramesPerBlock> in;
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) in[i] = {mic[i], 0.0f};
    // The microphone chain makes one desired sample per block, element n of the response.
    response[n] = microphone->process(in.data());

    std::array<StereoFrame, kFramesPerBlock> out;
    // The impulse enters the loudspeaker chain at block 0 only, so response[n] is the desired
    // sample n blocks after it.
    loudspeaker->process(n == 0 ? 1.0f : 0.0f, out.data());
    std::array<float, kFramesPerBlock> played;
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) played[i] = out[i].left;
    acoustic.play(played.data(), played.size());
  }
  return response;
}

}  // namespace

FeedbackPath::FeedbackPath(const ConvolverKernel& room, std::size_t latencyFrames)
    : response_(measureResponse(room, latencyFrames)) {
  // A power of two of at least four times the response and at least 8192; 1833 samples give 7332,
  // raised to 8192.
  fftSize_ = std::bit_ceil(std::max<std::size_t>(4 * response_.size(), 8192));
  // The response energy scales misalignmentDb's error.
  for (float v : response_) energy_ += static_cast<double>(v) * v;
  // Made before the plan because planning needs real arrays of the plan's size; the plan is later
  // run on other Spectrum arrays of the same size.
  Spectrum work(*this);  // needs fftSize_ only
  {
    std::lock_guard lock(fftwPlannerLock());
    forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize_), work.time.data(),
                                     reinterpret_cast<fftwf_complex*>(work.bins.data()),
                                     FFTW_ESTIMATE);
  }
  if (forward_ == nullptr) throw std::runtime_error("FFTW planning failed");
  // The response fits with room to spare (fftSize_ is at least four times its length), and the
  // remaining samples of the zeroed buffer stay 0.
  std::copy(response_.begin(), response_.end(), work.time.data());
  fftwf_execute_dft_r2c(asPlan(forward_), work.time.data(),
                        reinterpret_cast<fftwf_complex*>(work.bins.data()));
  const std::size_t bins = fftSize_ / 2 + 1;
  re_.resize(bins);
  im_.resize(bins);
  double peakSquared = 0.0;
  for (std::size_t b = 0; b < bins; ++b) {
    // The r2c output is interleaved: real part at 2b, imaginary part at 2b + 1.
    re_[b] = work.bins[2 * b];
    im_[b] = work.bins[2 * b + 1];
    const double squared =
        static_cast<double>(re_[b]) * re_[b] + static_cast<double>(im_[b]) * im_[b];
    if (squared > peakSquared) {
      peakSquared = squared;
      // Bin b lies at kCancellerRate * b / fftSize_; with 8192 points and an 8 kHz rate, bin 1024
      // is 1000 Hz. Strict comparison keeps the lowest bin among equal peaks.
      peakFrequency_ = kCancellerRate * static_cast<double>(b) / static_cast<double>(fftSize_);
    }
  }
  peakGain_ = std::sqrt(peakSquared);

  delay_ = std::make_unique<DelayOnGrid>(bins, fftSize_);
  const LoopCrossing crossing = largestCrossing(*delay_, [&](std::size_t b) {
    return std::pair<double, double>{re_[b], im_[b]};
  });
  criticalGain_ = crossing.value;
  criticalFrequency_ = crossing.frequency;
  // A loop that never crosses the positive real axis cannot howl without
  // gain beyond any bound; the peak gives the conservative figure then.
  if (criticalGain_ <= 0.0) {
    criticalGain_ = peakGain_;
    criticalFrequency_ = peakFrequency_;
  }
}

FeedbackPath::~FeedbackPath() {
  std::lock_guard lock(fftwPlannerLock());
  if (forward_ != nullptr) fftwf_destroy_plan(asPlan(forward_));
}

FeedbackPath::Spectrum::Spectrum(const FeedbackPath& path)
    : time(path.fftSize_), bins(path.fftSize_ + 2) {}

double FeedbackPath::analyticMsgDb() const noexcept {
  // For example, a critical gain of 0.1 gives an analytic maximum stable gain of 20 dB.
  return -20.0 * std::log10(criticalGain_);
}

double FeedbackPath::misalignmentDb(double gain, std::span<const float> taps) const noexcept {
  double error = 0.0;
  // Where the response is longer than the taps, the missing taps count as 0; the next loop counts
  // taps past the response's end in full.
  for (std::size_t k = 0; k < response_.size(); ++k) {
    const double w = k < taps.size() ? static_cast<double>(taps[k]) : 0.0;
    const double d = w - gain * response_[k];
    error += d * d;
  }
  for (std::size_t k = response_.size(); k < taps.size(); ++k) {
    error += static_cast<double>(taps[k]) * taps[k];
  }
  return 10.0 * std::log10(error / (gain * gain * energy_));
}

void FeedbackPath::transformTaps(std::span<const float> taps, Spectrum& work) const noexcept {
  // Taps beyond fftSize_ are dropped, and the rest of the reused buffer is zeroed so an earlier
  // call's taps do not remain.
  const std::size_t n = std::min(taps.size(), fftSize_);
  std::copy_n(taps.begin(), n, work.time.data());
  std::fill(work.time.data() + n, work.time.data() + fftSize_, 0.0f);
  fftwf_execute_dft_r2c(asPlan(forward_), work.time.data(),
                        reinterpret_cast<fftwf_complex*>(work.bins.data()));
}

double FeedbackPath::residualMarginDb(double gain, std::span<const float> taps,
                                      Spectrum& work) const noexcept {
  return frozenMargins(gain, taps, work).magnitudeDb;
}

FeedbackPath::FrozenMargins FeedbackPath::frozenMargins(double gain, std::span<const float> taps,
                                                        Spectrum& work) const noexcept {
  transformTaps(taps, work);
  const auto residual = [&](std::size_t b) {
    // The residual loop g H - W at bin b, with W read from the spectrum transformTaps just wrote.
    return std::pair<double, double>{gain * re_[b] - work.bins[2 * b],
                                     gain * im_[b] - work.bins[2 * b + 1]};
  };
  double peakSquared = 0.0;
  for (std::size_t b = 0; b < re_.size(); ++b) {
    const auto [dr, di] = residual(b);
    peakSquared = std::max(peakSquared, dr * dr + di * di);
  }
  FrozenMargins margins;
  // If the taps cancel g H exactly in every bin, the loop has no gain, and both margins are
  // infinite.
  if (peakSquared == 0.0) {
    margins.magnitudeDb = margins.phaseDb = std::numeric_limits<double>::infinity();
    return margins;
  }
  // -10 log10 of the squared peak equals -20 log10 of the peak; a peak |g H - W| of 0.5 gives 6.02
  // dB.
  margins.magnitudeDb = -10.0 * std::log10(peakSquared);
  const LoopCrossing crossing = largestCrossing(*delay_, residual);
  if (crossing.value > 0.0) {
    margins.phaseDb = -20.0 * std::log10(crossing.value);
    margins.phaseFrequency = crossing.frequency;
  } else {
    // With no crossing of the positive real axis, the phase margin falls back to the magnitude
    // margin, as criticalGain_ falls back to the peak.
    margins.phaseDb = margins.magnitudeDb;
  }
  return margins;
}

}  // namespace howl
