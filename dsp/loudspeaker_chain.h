#pragma once

#include "dsp/conditioning_filters.h"
#include "dsp/nonblocking.h"
#include "dsp/rate_converters.h"
#include "dsp/stereo_frame.h"

namespace howl {

// The loudspeaker side of the path before the limiter: one 8 kHz sample
// through the de-emphasis, then interpolated by 2 and by 3 to one block of
// 6 frames at 48 kHz. The right channel's 8 kHz input is 0.0, so it comes
// out exactly 0.0. The block processor runs it live; the feedback path
// measurement runs the same stages to know the path the canceller sees.
struct LoudspeakerChain {
  SpeakerDeemphasisState speakerDeemphasisState;
  InterpolateBy2State interpolateBy2State;
  InterpolateBy3State interpolateBy3State;

  // Writes the 6 frames of one block for the 8 kHz sample `sample`.
  void process(float sample, StereoFrame* block) noexcept HOWL_NONBLOCKING;
};

}  // namespace howl
