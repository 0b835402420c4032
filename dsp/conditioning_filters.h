#pragma once

#include <array>

#include "dsp/nonblocking.h"

namespace howl {

// Fixed 8 kHz filters on both sides of the canceller. State is float (the
// previous inputs and outputs, newest first); each step is evaluated in
// double in a fixed term order and rounded to float once at the end.

struct BiquadState {
  std::array<float, 2> x{};  // x[n-1], x[n-2]
  std::array<float, 2> y{};  // y[n-1], y[n-2]
};

struct QuarticState {
  std::array<float, 4> x{};  // x[n-1] .. x[n-4]
  std::array<float, 4> y{};  // y[n-1] .. y[n-4]
};

struct MicEmphasisState : BiquadState {};
struct SpeakerDeemphasisState : BiquadState {};
struct MicLowPassState : BiquadState {};
struct MicHighPassState : QuarticState {};

// Low-frequency shelf cut: -12 dB at DC, gain 1 at 4 kHz.
float micEmphasis(MicEmphasisState& state, float x) noexcept HOWL_NONBLOCKING;
// Exact inverse of micEmphasis: +12 dB at DC, gain 1 at 4 kHz.
float speakerDeemphasis(SpeakerDeemphasisState& state, float x) noexcept HOWL_NONBLOCKING;
// 4th-order Butterworth high-pass, -3 dB at 250 Hz.
float micHighPass(MicHighPassState& state, float x) noexcept HOWL_NONBLOCKING;
// 2nd-order Butterworth low-pass, -3 dB at about 3.96 kHz, zeros at 4 kHz.
float micLowPass(MicLowPassState& state, float x) noexcept HOWL_NONBLOCKING;

}  // namespace howl
