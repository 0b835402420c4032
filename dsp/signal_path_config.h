#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "dsp/fbblas.h"
#include "dsp/howl_watch.h"

namespace howl {

// Every constant of the signal path, with its unit. The defaults are the
// live program's path; an engine is built from one of these and keeps it
// for its lifetime. The filters' coefficient tables belong to their filters
// (dsp/filter_tables.h, dsp/conditioning_filters.cpp) and are not settings.

// Sizes fixed by the stream and by the arrays of the path.
inline constexpr std::size_t kFramesPerBlock = 6;      // 48 kHz frames per block
inline constexpr double kDeviceRate = 48000.0;         // Hz
inline constexpr double kCancellerRate = 8000.0;       // Hz, one sample per block
inline constexpr std::int64_t kCancellerTaps = 2048;   // taps at 8 kHz: 256 ms of path
// The shifter's oscillator period: 8000 / 1600 = 5 Hz.
inline constexpr std::int64_t kShiftPeriod = 1600;     // 8 kHz samples

// Running power of the canceller's reference at start (full scale squared).
inline constexpr float kStartReferencePower = 100.0f;

// Smallest divisor of the NLMS step (the regularisation of normalised LMS),
// full scale squared. The running power follows the reference down into
// silence, and a step divided by a power that small turns the first sound
// after it into a tap jump large enough to make the canceller's own loop
// (error -> shifter -> reference -> estimate) run away. Measured offline
// with noise at -20 dBFS after silence, quiet floors and clicks: a floor of
// 1e-8 is the least that keeps everything finite after a -100 dBFS floor;
// full-scale noise after a floor of -80 to -120 dBFS still runs away below
// 3e-7. A reference of -60 dBFS keeps its running power above 3.9e-6, 11 dB
// clear of the floor, so ordinary references see the plain quotient bit for
// bit.
inline constexpr double kStepPowerFloor = 3e-7;

// The output limiter's scale b (full-scale units): the output approaches
// +-b * pi / 2.
inline constexpr float kOutputLimit = 0.99f;

struct CancellerAlgorithm;  // dsp/canceller_algorithm.h

// The prediction-error canceller ("pem", dsp/pem_canceller.h): the source
// is modelled as an autoregressive process from the recent error, and the
// taps adapt on the loudspeaker and error signals prewhitened by the
// inverse of that model. Times are in 8 kHz samples.
struct PemConfig {
  // Prediction coefficients of the source model (1..32). Tonal sources
  // need the higher orders: a partial takes two coefficients.
  std::size_t modelOrder = 32;
  // Error samples each model is estimated from, under a Hann window
  // (modelOrder + 1..1024; 480 is 60 ms).
  std::size_t modelWindow = 480;
  // Samples between model estimates (1..modelWindow; 80 is 10 ms).
  std::size_t modelInterval = 80;
  // Lag 0 of the autocorrelation times 1 + this (dimensionless): a white
  // floor this far below the source's power (1e-2: 20 dB) keeps the
  // recursion well conditioned on tonal sources and bounds how deep the
  // model's inverse notches a partial, or a howl as it builds up, out of
  // the signals the taps adapt on.
  double whiteNoiseCorrection = 1e-2;
  // Mean square of the error (full scale squared) below which there is no
  // model and the signals pass unwhitened.
  double silenceFloor = 1e-12;
  // NLMS step mu on the prewhitened pair: taps += mu * e_w * u_w /
  // (|u_w|^2 + regularisation) (dimensionless, 0..2).
  double stepSize = 0.1;
  // Added to the energy of the 2048 prewhitened reference samples in the
  // step's divisor (full scale squared): 2048 * 1e-6 is a prewhitened
  // reference at -60 dBFS.
  double regularisation = 2048 * 1e-6;
  // A pitch (long-term) predictor 1 - g z^-L on the short-term model's
  // residual, fitted with each model: the lag L searched over
  // pitchShortestLag..pitchLongestLag samples (1..160; 20..160 is 2.5 to
  // 20 ms), the gain g clipped to [0, pitchLargestGain] (below 1), and no
  // predictor where the residual's normalised correlation at the best lag
  // is below pitchThreshold (0..1).
  bool pitchPredictor = true;
  std::size_t pitchShortestLag = 20;
  std::size_t pitchLongestLag = 160;
  double pitchLargestGain = 0.95;
  double pitchThreshold = 0.1;
};

struct CancellerConfig {
  // Which adaptation algorithm estimates the path (dsp/canceller_registry.h
  // lists those built in); null: the normalised LMS (kNlmsCanceller).
  const CancellerAlgorithm* algorithm = nullptr;
  // Running power of the reference: power = forgetting * power +
  // (1 - forgetting) * r * r once per 8 kHz sample (dimensionless factor;
  // 0.999 is a time constant of 1000 samples, 125 ms).
  double powerForgetting = 0.999;
  // NLMS step constant mu: step = e * mu / power (dimensionless).
  double stepConstant = 6e-5;
  // Running power at start and after a restart (full scale squared): large,
  // so the first updates are small.
  float startReferencePower = kStartReferencePower;
  // Smallest divisor of the step (full scale squared); see kStepPowerFloor.
  double stepPowerFloor = kStepPowerFloor;
  // Vector kernels of the filter output and the update; unset: the
  // process's choice when the canceller is built (the fastest measured).
  std::optional<FbblasKernelChoice> kernels;
  // The estimate the canceller starts from, and returns to when a reset is
  // asked for (tap k for a delay of k samples at 8 kHz, full-scale units);
  // unset: all zero. A saved room (a taps file) goes here. After a runaway
  // the canceller starts from zero instead.
  std::optional<std::array<float, static_cast<std::size_t>(kCancellerTaps)>> startTaps;
  // The prediction-error canceller's constants (used by "pem" only).
  PemConfig pem;
};

struct SignalPathConfig {
  CancellerConfig canceller;
  // Shift the error up by kCancellerRate / kShiftPeriod (5 Hz) before the
  // loudspeaker; off, the error goes out unshifted.
  bool shift = true;
  // Output limiter b * atan(v / b): b in full-scale units.
  float outputLimit = kOutputLimit;
  // Input samples beyond this magnitude (full-scale units) come from no
  // audio source and enter as silence.
  float inputCeiling = 1e30f;
  // A canceller error or shifter output beyond this magnitude (full-scale
  // units) means the canceller's own loop has run away: the path restarts.
  float runawayLevel = 1e3f;
  // Howling judged on the input and output, and the kill switch that mutes
  // a howl that goes on (off by default).
  HowlWatchConfig howlWatch;
};

}  // namespace howl
