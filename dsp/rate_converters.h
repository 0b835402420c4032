#pragma once

#include "dsp/filter_tables.h"
#include "dsp/stereo_filter.h"
#include "dsp/stereo_frame.h"

namespace howl {

// Rate converters between 48, 16 and 8 kHz. Each instance owns its filter
// state (one state vector per channel) and serves one signal; both channels
// of every frame are filtered, also where the caller uses only one.
// Decimators scale by their factor, interpolators do not, so the round trip
// 48 -> 8 -> 48 kHz has unity gain in the pass band.

struct DecimateBy3State : StereoFilterState<10> {};
struct DecimateBy2State : StereoFilterState<15> {};
struct InterpolateBy2State : StereoFilterState<15> {};
struct InterpolateBy3State : StereoFilterState<10> {};

// Three consecutive 48 kHz frames -> one 16 kHz frame: low-pass each input,
// keep the output of the last step, times 3 in float.
inline void decimate3to1(DecimateBy3State& state, const StereoFrame& a,
                         const StereoFrame& b, const StereoFrame& c,
                         StereoFrame& out) noexcept {
  stereoFilterStep<10>(state, lowpass48kCoefs, a.left, a.right);
  stereoFilterStep<10>(state, lowpass48kCoefs, b.left, b.right);
  const StereoFrame y =
      stereoFilterStep<10>(state, lowpass48kCoefs, c.left, c.right);
  out = {y.left * 3.0f, y.right * 3.0f};
}

inline void decimateBy3(DecimateBy3State& state, const StereoFrame& f0,
                        const StereoFrame& f1, const StereoFrame& f2,
                        const StereoFrame& f3, const StereoFrame& f4,
                        const StereoFrame& f5, StereoFrame& out0,
                        StereoFrame& out1) noexcept {
  decimate3to1(state, f0, f1, f2, out0);
  decimate3to1(state, f3, f4, f5, out1);
}

// Two consecutive 16 kHz frames -> one 8 kHz frame, times 2 in float.
inline void decimateBy2(DecimateBy2State& state, const StereoFrame& a,
                        const StereoFrame& b, StereoFrame& out) noexcept {
  stereoFilterStep<15>(state, lowpass16kCoefs, a.left, a.right);
  const StereoFrame y =
      stereoFilterStep<15>(state, lowpass16kCoefs, b.left, b.right);
  out = {y.left * 2.0f, y.right * 2.0f};
}

// One 8 kHz frame -> two 16 kHz frames: the sample, then a zero, low-passed.
inline void interpolateBy2(InterpolateBy2State& state, const StereoFrame& in,
                           StereoFrame& out0, StereoFrame& out1) noexcept {
  out0 = stereoFilterStep<15>(state, lowpass16kCoefs, in.left, in.right);
  out1 = stereoFilterStep<15>(state, lowpass16kCoefs, 0.0f, 0.0f);
}

// One 16 kHz frame -> three 48 kHz frames: the sample, then two zeros.
inline void interpolate1to3(InterpolateBy3State& state, const StereoFrame& in,
                            StereoFrame& out0, StereoFrame& out1,
                            StereoFrame& out2) noexcept {
  out0 = stereoFilterStep<10>(state, lowpass48kCoefs, in.left, in.right);
  out1 = stereoFilterStep<10>(state, lowpass48kCoefs, 0.0f, 0.0f);
  out2 = stereoFilterStep<10>(state, lowpass48kCoefs, 0.0f, 0.0f);
}

inline void interpolateBy3(InterpolateBy3State& state, const StereoFrame& in0,
                           const StereoFrame& in1, StereoFrame& out0,
                           StereoFrame& out1, StereoFrame& out2,
                           StereoFrame& out3, StereoFrame& out4,
                           StereoFrame& out5) noexcept {
  interpolate1to3(state, in0, out0, out1, out2);
  interpolate1to3(state, in1, out3, out4, out5);
}

}  // namespace howl
